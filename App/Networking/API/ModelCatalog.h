#pragma once

// What was last learned from each agent server, kept in user defaults so screens can show a model picker, a
// profile picker and home-relative paths before the agent answers: its model catalog, its home directory, the model
// and profile last chosen on it and whether it has profiles. A global copy of the last catalog (without the agent's
// "custom" models) and of the last home directory serves an agent not seen before.
//
// Per-agent keys are a prefix followed by the agent's scope: the host of its URL, with ":" and the port when the URL
// names a port other than its scheme's default (DrevanServerName). A URL without a scope has no per-agent key: its
// reads find nothing there and its writes are skipped, while the global keys still apply.
//
// Beside the caches stand the pure rules every screen uses to choose from what an agent offers. A model choice is
// typically readyModelID of the chosen or remembered id, else defaultModelID's id, else no model.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "App/Networking/API/AgentValues.h"
#include "Platform/UserDefaults.h"

namespace orvek {

inline constexpr std::string_view kModelCatalogKeyPrefix = "drevan.models.catalog.";
inline constexpr std::string_view kLastKnownModelCatalogKey = "drevan.models.catalog.lastKnown";
inline constexpr std::string_view kHomeDirectoryKeyPrefix = "drevan.homeDir.";
inline constexpr std::string_view kLastKnownHomeDirectoryKey = "drevan.homeDir.lastKnown";
inline constexpr std::string_view kLastSelectedModelKeyPrefix = "drevan.model.lastSelected.";
inline constexpr std::string_view kLastSelectedProfileKeyPrefix = "drevan.profile.lastSelected.";
inline constexpr std::string_view kHasProfilesKeyPrefix = "drevan.profile.hasProfiles.";

// ---- Keys: the prefix followed by the agent's scope, or absent without a scope ----

std::optional<std::string> modelCatalogKey(const std::optional<std::string>& agentURL);
std::optional<std::string> homeDirectoryKey(const std::optional<std::string>& agentURL);
// The key under which the conversation model and the new-conversation form remember the model chosen on an agent.
std::optional<std::string> lastSelectedModelKey(const std::optional<std::string>& agentURL);

// ---- Caches ----

// Stores a non-empty catalog as JSON under the agent's key, and its entries whose source is not "custom" under the
// global key when any are left. An empty catalog, or one that cannot be encoded, stores nothing.
void storeModelCatalog(const std::vector<DrevanModelInfo>& catalog, const std::optional<std::string>& agentURL,
                       platform::UserDefaults& defaults);

// The agent's own stored catalog when it holds an entry; else the global catalog without "custom" entries and with
// no entry marked default (a borrowed catalog never names a default model); else empty. Stored data that does not
// decode counts as missing.
std::vector<DrevanModelInfo> cachedModelCatalog(const std::optional<std::string>& agentURL,
                                                platform::UserDefaults& defaults);

// Stores a non-empty path under the agent's key and under the global key.
void storeHomeDirectory(const std::optional<std::string>& path, const std::optional<std::string>& agentURL,
                        platform::UserDefaults& defaults);

// The agent's non-empty stored home directory, else the global one when not empty, else none.
std::optional<std::string> cachedHomeDirectory(const std::optional<std::string>& agentURL,
                                               platform::UserDefaults& defaults);

// The name of the profile last chosen on the agent, as stored (an empty stored name stays empty).
std::optional<std::string> lastSelectedProfileName(const std::optional<std::string>& agentURL,
                                                   platform::UserDefaults& defaults);

// Remembers whether the agent's last profile listing returned any profile.
void rememberHasProfiles(bool hasProfiles, const std::optional<std::string>& agentURL,
                         platform::UserDefaults& defaults);

// Whether the agent has profiles: true until a listing has shown that it has none (also without a scope, and when
// the stored value is not a Boolean).
bool hasProfiles(const std::optional<std::string>& agentURL,
                 platform::UserDefaults& defaults);

// ---- Choice rules ----

// The id when the first catalog entry with that id is ready; none for an absent or empty id, an entry that is not
// ready (a later entry with the same id is not consulted) or an id the catalog lacks.
std::optional<std::string> readyModelID(const std::optional<std::string>& modelID,
                                        const std::vector<DrevanModelInfo>& catalog);

// The default model; never an entry that is not ready: the first ready entry marked default, else the first ready
// entry of the preferred ids (in their order, whatever the catalog order), else the first ready entry.
std::optional<DrevanModelInfo> defaultModelID(const std::vector<DrevanModelInfo>& catalog);

// The first entry with exactly that id, ready or not.
std::optional<DrevanModelInfo> catalogModel(const std::optional<std::string>& modelID,
                                            const std::vector<DrevanModelInfo>& catalog);

// The entry of a present, non-empty id the catalog holds (ready or not); otherwise the catalog's default model.
std::optional<DrevanModelInfo> resolvedModel(const std::optional<std::string>& modelID,
                                             const std::vector<DrevanModelInfo>& catalog);

// The name shown for a model: the resolved entry's display name when not empty, else its id; without a resolved
// entry the id itself when not empty, else none.
std::optional<std::string> modelDisplayName(const std::optional<std::string>& modelID,
                                            const std::vector<DrevanModelInfo>& catalog);

// The profile of that exact name, else the first profile marked default, else the first profile; none for an empty
// list.
std::optional<DrevanProfile> selectedProfile(const std::optional<std::string>& name,
                                             const std::vector<DrevanProfile>& profiles);

}  // namespace orvek

/*
 * Model catalogs, home directories and profile hints are cached in the user defaults under keys
 * scoped to one agent's server name. Catalogs and home directories also have a last-known entry
 * shared by all agents, which is read when the agent's own entry is missing or empty. The
 * remaining functions work on lists passed in by the caller: they choose a model or profile by id,
 * by default mark or by order, and build the settings to save for a profile.
 */
#include "App/Networking/API/ModelCatalog.h"

#include <algorithm>

#include "AppCore/SharedVMCatalog.h"
#include "Platform/Json.h"
#include "App/Networking/NetworkingLog.h"

namespace orvek {

namespace {

// Gives nothing when no server name can be derived from the URL. Callers then skip the scoped
// entry instead of writing under the bare prefix, where different agents would share it.
std::optional<std::string> scopedKey(std::string_view prefix, const std::optional<std::string>& agentURL) {
  auto scope = DrevanServerName::of(agentURL);
  if (!scope) return std::nullopt;
  return std::string(prefix) + *scope;
}

// A missing entry and one that no longer decodes both give nothing, so callers fall back in the
// same way for both.
std::optional<std::vector<DrevanModelInfo>> decodeCatalog(const platform::UserDefaults& defaults,
                                                          std::string_view key) {
  auto data = defaults.dataForKey(key);
  if (!data) return std::nullopt;
  return platform::tryDecodeJson<std::vector<DrevanModelInfo>>(data->toString());
}

std::optional<platform::DefaultsData> encodeCatalog(const std::vector<DrevanModelInfo>& catalog) {
  try {
    return platform::DefaultsData::fromString(platform::encodeJson(catalog));
  } catch (const std::exception&) {
    // Runs before the logging so that a cancellation is passed on and not recorded as an encoding
    // failure.
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(networkingLog(), "encodeCatalog");
    return std::nullopt;
  }
}

bool isCustom(const DrevanModelInfo& model) { return model.source && *model.source == "custom"; }

// The models preferred as the default, in order, when no ready entry is marked default.
constexpr std::string_view kPreferredDefaultModels[] = {"gpt-6.2-sol", "gpt-6.1-sol", "gpt-6-sol", "gpt-5.6-sol"};

// The pointer refers into the caller's vector and is valid only while that vector is unchanged.
// With duplicate ids the first entry wins.
const DrevanModelInfo* firstWithID(std::string_view id, const std::vector<DrevanModelInfo>& catalog) {
  auto it = std::find_if(catalog.begin(), catalog.end(), [&](const DrevanModelInfo& m) { return m.id == id; });
  return it == catalog.end() ? nullptr : &*it;
}

}  // namespace

std::optional<std::string> modelCatalogKey(const std::optional<std::string>& agentURL) {
  return scopedKey(kModelCatalogKeyPrefix, agentURL);
}

std::optional<std::string> homeDirectoryKey(const std::optional<std::string>& agentURL) {
  return scopedKey(kHomeDirectoryKeyPrefix, agentURL);
}

std::optional<std::string> lastSelectedModelKey(const std::optional<std::string>& agentURL) {
  return scopedKey(kLastSelectedModelKeyPrefix, agentURL);
}

void storeModelCatalog(const std::vector<DrevanModelInfo>& catalog, const std::optional<std::string>& agentURL,
                       platform::UserDefaults& defaults) {
  // An empty list leaves the earlier cache in place, so a fetch that returned no models does not
  // erase the last usable catalog.
  if (catalog.empty()) return;
  auto data = encodeCatalog(catalog);
  if (!data) return;
  if (auto key = modelCatalogKey(agentURL)) defaults.set(*key, *data);

  // Custom models stay with their own agent. A catalog of one custom and two other models stores
  // three entries under the agent's key and two under the shared one. If all are custom, the
  // shared entry keeps its previous content.
  std::vector<DrevanModelInfo> shared;
  std::copy_if(catalog.begin(), catalog.end(), std::back_inserter(shared),
               [](const DrevanModelInfo& m) { return !isCustom(m); });
  if (shared.empty()) return;
  if (auto sharedData = encodeCatalog(shared)) defaults.set(kLastKnownModelCatalogKey, *sharedData);
}

std::vector<DrevanModelInfo> cachedModelCatalog(const std::optional<std::string>& agentURL,
                                                platform::UserDefaults& defaults) {
  if (auto key = modelCatalogKey(agentURL)) {
    auto own = decodeCatalog(defaults, *key);
    if (own && !own->empty()) return std::move(*own);
  }
  auto global = decodeCatalog(defaults, kLastKnownModelCatalogKey);
  if (!global) return {};
  std::vector<DrevanModelInfo> out;
  for (auto& model : *global) {
    if (isCustom(model)) continue;
    // The default mark came from whichever agent stored the shared list last, so it says nothing
    // about this agent. The agent's own catalog above keeps its marks.
    model.isDefault = false;
    out.push_back(std::move(model));
  }
  return out;
}

void storeHomeDirectory(const std::optional<std::string>& path, const std::optional<std::string>& agentURL,
                        platform::UserDefaults& defaults) {
  if (!path || path->empty()) return;
  if (auto key = homeDirectoryKey(agentURL)) defaults.set(*key, *path);
  // Written even when the URL gives no scoped key. The latest agent to report a path replaces the
  // shared value.
  defaults.set(kLastKnownHomeDirectoryKey, *path);
}

std::optional<std::string> cachedHomeDirectory(const std::optional<std::string>& agentURL,
                                               platform::UserDefaults& defaults) {
  if (auto key = homeDirectoryKey(agentURL)) {
    auto own = defaults.stringForKey(*key);
    if (own && !own->empty()) return own;
  }
  auto global = defaults.stringForKey(kLastKnownHomeDirectoryKey);
  if (global && !global->empty()) return global;
  return std::nullopt;
}

// There is no shared fallback here, unlike for the home directory: a name remembered for one agent
// is not offered for another.
std::optional<std::string> lastSelectedProfileName(const std::optional<std::string>& agentURL,
                                                   platform::UserDefaults& defaults) {
  auto key = scopedKey(kLastSelectedProfileKeyPrefix, agentURL);
  if (!key) return std::nullopt;
  return defaults.stringForKey(*key);
}

void rememberHasProfiles(bool hasProfiles, const std::optional<std::string>& agentURL,
                         platform::UserDefaults& defaults) {
  if (auto key = scopedKey(kHasProfilesKeyPrefix, agentURL)) defaults.set(*key, hasProfiles);
}

// The answer is true until a Boolean false has been stored for this agent. An unusable URL, a
// missing entry or a value of another type all count as true.
bool hasProfiles(const std::optional<std::string>& agentURL, platform::UserDefaults& defaults) {
  auto key = scopedKey(kHasProfilesKeyPrefix, agentURL);
  if (!key) return true;
  auto stored = defaults.object(*key);
  if (!stored || !stored->is<bool>()) return true;
  return *stored->get<bool>();
}

// Gives the id back only if its first catalog entry is ready. It does not substitute another
// model, which is the job of resolvedModel.
std::optional<std::string> readyModelID(const std::optional<std::string>& modelID,
                                        const std::vector<DrevanModelInfo>& catalog) {
  if (!modelID || modelID->empty()) return std::nullopt;
  const DrevanModelInfo* entry = firstWithID(*modelID, catalog);
  if (entry == nullptr || !entry->ready) return std::nullopt;
  return modelID;
}

std::optional<DrevanModelInfo> defaultModelID(const std::vector<DrevanModelInfo>& catalog) {
  for (const auto& m : catalog) {
    if (m.isDefault && m.ready) return m;
  }
  // The preference list is the outer loop, so its order beats the catalog's. With gpt-6-sol listed
  // before gpt-6.1-sol, both ready and neither marked default, gpt-6.1-sol is chosen. If that one
  // is not ready, gpt-6-sol is.
  for (std::string_view preferred : kPreferredDefaultModels) {
    for (const auto& m : catalog) {
      if (m.id == preferred && m.ready) return m;
    }
  }
  for (const auto& m : catalog) {
    if (m.ready) return m;
  }
  return std::nullopt;
}

std::optional<DrevanModelInfo> catalogModel(const std::optional<std::string>& modelID,
                                            const std::vector<DrevanModelInfo>& catalog) {
  if (!modelID) return std::nullopt;
  const DrevanModelInfo* entry = firstWithID(*modelID, catalog);
  if (entry == nullptr) return std::nullopt;
  return *entry;
}

// A model found by id is returned even when it is not ready, so an existing choice stays visible.
// Only an absent, empty or unknown id leads to the default, which is always a ready entry.
std::optional<DrevanModelInfo> resolvedModel(const std::optional<std::string>& modelID,
                                             const std::vector<DrevanModelInfo>& catalog) {
  if (modelID && !modelID->empty()) {
    if (const DrevanModelInfo* entry = firstWithID(*modelID, catalog)) return *entry;
  }
  return defaultModelID(catalog);
}

std::optional<std::string> modelDisplayName(const std::optional<std::string>& modelID,
                                            const std::vector<DrevanModelInfo>& catalog) {
  if (auto model = resolvedModel(modelID, catalog)) return model->displayLabel();
  // Reached only when the id is unknown and the catalog has no ready model. Otherwise an unknown
  // id shows the label of the default model.
  if (modelID && !modelID->empty()) return modelID;
  return std::nullopt;
}

// The name is tried first, then the first profile marked default, then the first in the list. A
// name that matches no profile is therefore not an error, and only an empty list gives nothing.
std::optional<DrevanProfile> selectedProfile(const std::optional<std::string>& name,
                                             const std::vector<DrevanProfile>& profiles) {
  if (name) {
    for (const auto& p : profiles) {
      if (p.name == *name) return p;
    }
  }
  for (const auto& p : profiles) {
    if (p.isDefault) return p;
  }
  if (profiles.empty()) return std::nullopt;
  return profiles.front();
}

DrevanProfile::Settings DrevanProfile::settingsForSave(const std::optional<std::string>& modelID,
                                                       std::optional<ThinkingLevel> level,
                                                       const std::vector<DrevanModelInfo>& catalog) const {
  Settings out;
  // Reserved keys are left out of the copy, and the model and thinking level are written
  // afterwards so that the arguments replace any copied value. A missing level is stored as an
  // empty string, not left out.
  for (const auto& [key, value] : settings) {
    if (!isReservedKey(key)) out.insert_or_assign(key, value);
  }
  if (modelID) out.insert_or_assign("model", JSONValue(*modelID));
  out.insert_or_assign("thinking_level", JSONValue(level ? std::string(DrevanWire::rawValue(*level)) : std::string()));
  // A profile that names its own model keeps the chosen id as it is, even if that id equals the
  // catalog's default.
  if (!model.empty()) return out;

  // The profile names no model: the catalog's default is stored as "", so the profile follows the agent's default.
  std::optional<std::string> current;
  if (auto it = out.find("model"); it != out.end() && it->second.stringValue() != nullptr) {
    current = *it->second.stringValue();
  }
  if (auto fallback = defaultModelID(catalog)) {
    // If the default is gpt-6-sol, choosing gpt-6-sol stores "", while choosing gpt-5.6-sol stores
    // that id.
    if (current && *current == fallback->id) out.insert_or_assign("model", JSONValue(std::string()));
  } else if (!current) {
    out.insert_or_assign("model", JSONValue(std::string()));
  }
  return out;
}

}  // namespace orvek

#pragma once

// The rows and menus of the new-conversation options card, as values: the value each row shows and the entries of
// the model, reasoning, directory and profile menus. The card renders them and calls the model with what was chosen.
//
//   auto items = NewConversationOptions::modelMenu(model.settings().selectedModel.get(),
//                                                    model.settings().availableModels.get());
//   auto profile = NewConversationOptions::profileMenu(model.settings().availableProfiles.get(), shown, changes, catalog);

#include <optional>
#include <string>
#include <vector>

#include "App/Networking/API/AgentValues.h"
#include "App/Networking/API/ConversationSettings.h"

namespace orvek::NewConversationOptions {

// One entry of a pop-up menu. `value` is what choosing it applies (a model id, a level's wire text, a path); a
// header or separator has no action.
struct MenuItem {
  enum class Kind { item, header, separator };
  Kind kind = Kind::item;
  std::string title;
  bool isChecked = false;
  bool isEnabled = true;
  std::optional<std::string> toolTip;
  std::optional<std::string> value;
  friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

// The model row's value: the display name of the selected (else default) catalog entry, else the selected id; none
// while there is neither ("Loading models…" in the placeholder style).
std::optional<std::string> modelValue(const std::optional<std::string>& selectedModel,
                                      const std::vector<DrevanModelInfo>& catalog);
inline constexpr const char* kLoadingModels = "Loading models\u2026";
// One item per catalog entry: its name, checked for the current model, enabled when ready, the source as tool tip.
std::vector<MenuItem> modelMenu(const std::optional<std::string>& selectedModel,
                                const std::vector<DrevanModelInfo>& catalog);

// The levels a model offers: its listed ones in the enum's order (all six when it lists none), with its default added.
std::vector<ThinkingLevel> offeredLevels(const std::optional<DrevanModelInfo>& model);
// The reasoning row's value: the level's label, or for none the label of the model's default level, else "Auto".
std::string reasoningValue(std::optional<ThinkingLevel> selected, const std::optional<DrevanModelInfo>& model);
// "Auto" (only when the model has no default level) and a separator, then one item per offered level.
std::vector<MenuItem> reasoningMenu(std::optional<ThinkingLevel> selected, const std::optional<DrevanModelInfo>& model);
inline constexpr const char* kAutoValue = "auto";

// The directory row's value and whether it is the placeholder ("Loading…").
struct DirectoryValue {
  std::string text;
  bool isPlaceholder = false;
  friend bool operator==(const DirectoryValue&, const DirectoryValue&) = default;
};
DirectoryValue directoryValue(const std::optional<std::string>& selectedCwd,
                              const std::optional<std::string>& hostHomeDir);
// The effective directory first, the recents, the home last; a separator and "Choose…" (value none) at the end.
std::vector<MenuItem> directoryMenu(const std::optional<std::string>& selectedCwd,
                                    const std::optional<std::string>& hostHomeDir,
                                    const std::vector<std::string>& recentConversationCwds,
                                    const std::vector<std::string>& storedRecents, bool hasAgentURL);
inline constexpr const char* kChooseDirectory = "Choose\u2026";

// The profile row's value ("name" or "name (edited)") and its accessibility value ("name" or "name, edited").
std::string profileValue(const std::string& name, bool edited);
std::string profileAccessibilityValue(const std::string& name, bool edited);
// The profile menu: one item per profile (the shown one checked; value = its name), then, when edited, a header
// "Differs from <name>: <changes>" with Update, Save as New Profile… and Revert (values "update", "save-as-new",
// "revert"), else only Save as New Profile…. Update and Save as New are disabled while a profile request runs.
std::vector<MenuItem> profileMenu(const std::vector<DrevanProfile>& profiles, const std::string& shownName,
                                  const std::vector<ProfileChange>& changes,
                                  const std::vector<DrevanModelInfo>& catalog, bool requestRunning);
inline constexpr const char* kUpdateValue = "update";
inline constexpr const char* kSaveAsNewValue = "save-as-new";
inline constexpr const char* kRevertValue = "revert";
// The name a new profile is saved under: trimmed of spaces and tabs; none when nothing is left.
std::optional<std::string> newProfileName(const std::string& entered);

}  // namespace orvek::NewConversationOptions

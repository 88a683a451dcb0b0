/*
 * Turns the current settings, the agent's catalog and the directory lists into display texts and
 * menu entries. The functions keep no state, so a menu is a snapshot that must be built again when
 * its inputs change. The row texts and the menus follow the same fallbacks (selected value, then
 * default), which keeps the text of a row in step with the entry that is checked. Choosing is left
 * to the caller, which reads an entry's `value`.
 */
#include "App/Conversation/NewConversationOptions.h"

#include <algorithm>

#include "App/Conversation/ProfileChanges.h"
#include "App/Networking/API/ModelCatalog.h"
#include "AppCore/DirectoryRecents.h"

namespace orvek::NewConversationOptions {

namespace {

std::string levelLabel(ThinkingLevel level) { return std::string(DrevanWire::displayName(level)); }

}  // namespace

std::optional<std::string> modelValue(const std::optional<std::string>& selectedModel,
                                      const std::vector<DrevanModelInfo>& catalog) {
  return modelDisplayName(selectedModel, catalog);
}

std::vector<MenuItem> modelMenu(const std::optional<std::string>& selectedModel,
                                const std::vector<DrevanModelInfo>& catalog) {
  // With nothing selected this can still resolve to a catalog entry, whose row is then checked. If
  // it resolves to none, the guard below leaves each row unchecked.
  const auto current = resolvedModel(selectedModel, catalog);
  std::vector<MenuItem> out;
  for (const auto& entry : catalog) {
    MenuItem item;
    item.title = entry.displayLabel();
    item.isChecked = current && current->id == entry.id;
    // An entry that is not ready stays in the menu, greyed out, and can still carry the check mark
    // when it is the current model.
    item.isEnabled = entry.ready;
    item.toolTip = entry.source;
    item.value = entry.id;
    out.push_back(std::move(item));
  }
  return out;
}

std::vector<ThinkingLevel> offeredLevels(const std::optional<DrevanModelInfo>& model) {
  std::vector<ThinkingLevel> listed;
  if (model) {
    for (const auto& raw : model->reasoningLevels) {
      // Unknown level names are dropped here. A model whose names are all unknown therefore ends
      // with an empty `listed` and is treated like one that lists no levels.
      if (auto level = DrevanWire::thinkingLevel(raw)) listed.push_back(*level);
    }
  }
  std::vector<ThinkingLevel> out;
  const auto defaultLevel = modelDefaultThinkingLevel(model);
  // Walking the full enum instead of `listed` gives a fixed order and removes duplicates: "high",
  // "low", "high" yields low, high. The default takes its place in that order, while
  // ReasoningLevels::levels appends a missing default at the end.
  for (ThinkingLevel level : DrevanWire::kAllThinkingLevels) {
    const bool offered = listed.empty() || std::find(listed.begin(), listed.end(), level) != listed.end();
    if (offered || defaultLevel == level) out.push_back(level);
  }
  return out;
}

std::string reasoningValue(std::optional<ThinkingLevel> selected, const std::optional<DrevanModelInfo>& model) {
  if (selected) return levelLabel(*selected);
  if (auto fallback = modelDefaultThinkingLevel(model)) return levelLabel(*fallback);
  // This text appears in just the case where `reasoningMenu` checks its "Auto" entry: no level
  // selected and no default level known.
  return "Auto";
}

std::vector<MenuItem> reasoningMenu(std::optional<ThinkingLevel> selected, const std::optional<DrevanModelInfo>& model) {
  std::vector<MenuItem> out;
  const auto defaultLevel = modelDefaultThinkingLevel(model);
  // With a known default, "no selection" is shown as a check on that default's own entry, so an
  // extra "Auto" entry would stand for the same state twice.
  if (!defaultLevel) {
    out.push_back(MenuItem{MenuItem::Kind::item, "Auto", !selected.has_value(), true, std::nullopt, kAutoValue});
    out.push_back(MenuItem{MenuItem::Kind::separator});
  }
  for (ThinkingLevel level : offeredLevels(model)) {
    // Without a selection and without a default, `defaultLevel == level` is false for each level,
    // so "Auto" holds the only check. With a default of medium and no selection, medium is
    // checked.
    const bool checked = selected ? *selected == level : defaultLevel == level;
    out.push_back(MenuItem{MenuItem::Kind::item, levelLabel(level), checked, true, std::nullopt,
                           std::string(DrevanWire::rawValue(level))});
  }
  return out;
}

DirectoryValue directoryValue(const std::optional<std::string>& selectedCwd,
                              const std::optional<std::string>& hostHomeDir) {
  const auto effective = selectedCwd ? selectedCwd : hostHomeDir;
  // An empty path counts as not yet known, just like a missing one, and yields the placeholder.
  if (!effective || effective->empty()) return DirectoryValue{"Loading\u2026", true};
  return DirectoryValue{abbreviatedPath(effective, hostHomeDir).value_or(*effective), false};
}

std::vector<MenuItem> directoryMenu(const std::optional<std::string>& selectedCwd,
                                    const std::optional<std::string>& hostHomeDir,
                                    const std::vector<std::string>& recentConversationCwds,
                                    const std::vector<std::string>& storedRecents, bool hasAgentURL) {
  const auto effective = selectedCwd ? selectedCwd : hostHomeDir;
  std::optional<std::string> checked;
  // The check mark below compares whole strings, so the effective path is normalized first. While
  // no directory is known `checked` stays none, which equals no path.
  if (effective) checked = DirectoryRecents::normalize(*effective);
  std::vector<std::string> recents;
  // Without an agent URL the recents stay empty, and the stored ones are not offered either; the
  // choices then rest on the effective and home directories.
  if (hasAgentURL) recents = DirectoryRecents::merged(recentConversationCwds, storedRecents, 10);
  const auto choices = DirectoryRecents::choices(effective, recents, hostHomeDir);
  std::vector<MenuItem> out;
  for (const auto& path : choices) {
    MenuItem item;
    item.title = abbreviatedPath(path, hostHomeDir).value_or(path);
    item.isChecked = checked == path;
    // The title may be shortened, so the tool tip and the value carry the full path; choosing an
    // entry must apply that one, not the title.
    item.toolTip = path;
    item.value = path;
    out.push_back(std::move(item));
  }
  // The separator needs entries above it; with no choices the menu is the "Choose" entry alone.
  if (!choices.empty()) out.push_back(MenuItem{MenuItem::Kind::separator});
  out.push_back(MenuItem{MenuItem::Kind::item, kChooseDirectory});
  return out;
}

std::string profileValue(const std::string& name, bool edited) { return edited ? name + " (edited)" : name; }

std::string profileAccessibilityValue(const std::string& name, bool edited) {
  return edited ? name + ", edited" : name;
}

std::vector<MenuItem> profileMenu(const std::vector<DrevanProfile>& profiles, const std::string& shownName,
                                  const std::vector<ProfileChange>& changes,
                                  const std::vector<DrevanModelInfo>& catalog, bool requestRunning) {
  std::vector<MenuItem> out;
  for (const auto& profile : profiles) {
    out.push_back(MenuItem{MenuItem::Kind::item, profile.name, profile.name == shownName, true, std::nullopt,
                           profile.name});
  }
  out.push_back(MenuItem{MenuItem::Kind::separator});
  // Built once because both endings of the menu use it, so its title, value and disabled state
  // cannot drift apart.
  const MenuItem saveAsNew{MenuItem::Kind::item, "Save as New Profile\u2026", false, !requestRunning, std::nullopt,
                           kSaveAsNewValue};
  // The empty change list alone decides that the profile counts as unedited here; no separate flag
  // is passed in that could disagree with the header text.
  if (changes.empty()) {
    out.push_back(saveAsNew);
    return out;
  }
  out.push_back(MenuItem{MenuItem::Kind::header,
                         "Differs from " + shownName + ": " + reasoningLevelsLabel(changes, catalog)});
  out.push_back(MenuItem{MenuItem::Kind::item, "Update \u201c" + shownName + "\u201d", false, !requestRunning,
                         std::nullopt, kUpdateValue});
  out.push_back(saveAsNew);
  // Unlike the two saving entries, Revert stays enabled while a request runs.
  out.push_back(MenuItem{MenuItem::Kind::item, "Revert", false, true, std::nullopt, kRevertValue});
  return out;
}

std::optional<std::string> newProfileName(const std::string& entered) {
  // Trimming moves only the ends of a view into `entered`, and the string is copied once at the
  // end. Inner blanks stay: "  my profile " gives "my profile". Other white space, such as a line
  // break, stops the trimming.
  std::string_view text = entered;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

}  // namespace orvek::NewConversationOptions

/*
 * Maps the level names in a model's catalog entry to known levels, with the model's default
 * filling in for a missing choice. The second half remembers the last choice per server; saving
 * and reading build their settings key through the same function, so they always meet at the same
 * entry.
 */
#include "App/Conversation/ReasoningLevels.h"

#include <algorithm>

#include "AppCore/SharedVMCatalog.h"
#include "Platform/UserDefaults.h"

namespace orvek::ReasoningLevels {

std::optional<ThinkingLevel> modelDefault(const std::optional<DrevanModelInfo>& model) {
  if (!model || !model->defaultReasoningLevel) return std::nullopt;
  const std::string& raw = *model->defaultReasoningLevel;
  if (raw.empty() || raw == "default") return std::nullopt;
  // A default with an unknown name also ends as none, so callers see no difference from a model
  // without a default.
  return DrevanWire::thinkingLevel(raw);
}

std::string label(std::optional<ThinkingLevel> level, const std::optional<DrevanModelInfo>& model) {
  if (!level) level = modelDefault(model);
  return level ? std::string(DrevanWire::displayName(*level)) : std::string("Auto");
}

std::vector<ThinkingLevel> levels(const std::optional<DrevanModelInfo>& model) {
  std::vector<ThinkingLevel> listed;
  if (model) {
    for (const auto& raw : model->reasoningLevels) {
      if (auto level = DrevanWire::thinkingLevel(raw)) listed.push_back(*level);
    }
  }
  std::vector<ThinkingLevel> out;
  for (ThinkingLevel level : DrevanWire::kAllThinkingLevels) {
    // Looping over the known levels rather than the listed ones sets the order and drops
    // duplicates.
    if (listed.empty() || std::find(listed.begin(), listed.end(), level) != listed.end()) out.push_back(level);
  }
  // With an empty `listed` the loop has already added the known levels, so this matters for a
  // model that lists some levels but not its default.
  if (const auto fallback = modelDefault(model); fallback && std::find(out.begin(), out.end(), *fallback) == out.end()) {
    out.push_back(*fallback);
  }
  return out;
}

std::optional<std::string> lastSelectedKey(const std::optional<std::string>& agentURL) {
  const auto server = DrevanServerName::of(agentURL);
  if (!server) return std::nullopt;
  return kLastSelectedKeyPrefix + *server;
}

void saveLastSelected(std::optional<ThinkingLevel> level, const std::optional<std::string>& agentURL,
                      platform::UserDefaults& defaults) {
  const auto key = lastSelectedKey(agentURL);
  // Without a server there is no entry to address, so the choice is not remembered.
  if (!key) return;
  if (level) {
    // The wire text is stored because `lastSelected` parses it back with `thinkingLevel`; stored
    // text that names no level reads as no choice.
    defaults.set(*key, std::string(DrevanWire::rawValue(*level)));
  } else {
    defaults.removeObject(*key);
  }
}

std::optional<ThinkingLevel> lastSelected(const std::optional<std::string>& agentURL,
                                          const platform::UserDefaults& defaults) {
  const auto key = lastSelectedKey(agentURL);
  if (!key) return std::nullopt;
  const auto raw = defaults.stringForKey(*key);
  return raw ? DrevanWire::thinkingLevel(*raw) : std::nullopt;
}

}  // namespace orvek::ReasoningLevels

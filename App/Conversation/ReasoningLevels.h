#pragma once

// The reasoning levels of a model, in one place: the menu label of a chosen (or unchosen) level, the model's default
// level, the levels a model offers, and the last level picked on an agent server, kept in the settings under
// "drevan.thinkingLevel.lastSelected." + the server's name.
//
//   ReasoningLevels::label(std::nullopt, model);          // the default's label, or "Auto"
//   ReasoningLevels::levels(model);                       // ["high","low","high"] with default "medium" -> low, high, medium
//   ReasoningLevels::saveLastSelected(level, agentURL, defaults);   // none removes the entry
//
// Strings that name no level are never an error: they count as no level (dropped from lists, or none).

#include <optional>
#include <string>
#include <vector>

#include "DrevanWire/ChatRequest.h"
#include "DrevanWire/QueuedMessage.h"

namespace platform {
class UserDefaults;
}

namespace orvek::ReasoningLevels {

using DrevanWire::DrevanModelInfo;
using DrevanWire::ThinkingLevel;

inline constexpr const char* kLastSelectedKeyPrefix = "drevan.thinkingLevel.lastSelected.";

// A level's label; no level: the model default's label, else "Auto".
std::string label(std::optional<ThinkingLevel> level, const std::optional<DrevanModelInfo>& model);
// None without a model or default, and for "" and "default".
std::optional<ThinkingLevel> modelDefault(const std::optional<DrevanModelInfo>& model);
// The model's levels in the levels' own order, each once (all six when it names none); its default, when not among
// them, last.
std::vector<ThinkingLevel> levels(const std::optional<DrevanModelInfo>& model);
// The settings key for an agent URL; none when the URL names no server.
std::optional<std::string> lastSelectedKey(const std::optional<std::string>& agentURL);
void saveLastSelected(std::optional<ThinkingLevel> level, const std::optional<std::string>& agentURL,
                      platform::UserDefaults& defaults);
std::optional<ThinkingLevel> lastSelected(const std::optional<std::string>& agentURL,
                                          const platform::UserDefaults& defaults);

}  // namespace orvek::ReasoningLevels

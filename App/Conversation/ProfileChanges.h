#pragma once

// How the current model and reasoning level differ from an agent profile, and the reasoning level a model uses by
// default. Pure functions over the agent's catalog; the conversation model feeds them its composer choices or the
// open conversation's settings.

#include <optional>
#include <string>
#include <vector>

#include "App/Networking/API/AgentValues.h"
#include "App/Networking/API/ConversationSettings.h"

namespace orvek {

// The model's own default level: none without a model, without a default level, or for "" and "default".
std::optional<ThinkingLevel> modelDefaultThinkingLevel(const std::optional<DrevanModelInfo>& model);

// The changes from `profile` to the current settings: a model change first (the profile's model, or the catalog
// default when it names none, against `currentModel`) when both are known and differ; then, when the agent accepts
// reasoning levels and neither model is a catalog entry without reasoning support, a reasoning change when the
// levels differ (each falling back to its model's default level).
std::vector<ProfileChange> profileChanges(const DrevanProfile& profile, const std::optional<std::string>& currentModel,
                                          std::optional<ThinkingLevel> currentLevel,
                                          const std::vector<DrevanModelInfo>& catalog, bool hostSupportsThinkingLevels);

}  // namespace orvek

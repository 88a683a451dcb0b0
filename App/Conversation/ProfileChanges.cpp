/*
 * Compares a profile with the current settings after filling gaps on both sides from the catalog,
 * so that a value left to its default is not reported as a change.
 */
#include "App/Conversation/ProfileChanges.h"

#include "App/Conversation/ReasoningLevels.h"
#include "App/Networking/API/ModelCatalog.h"

namespace orvek {

std::optional<ThinkingLevel> modelDefaultThinkingLevel(const std::optional<DrevanModelInfo>& model) {
  return ReasoningLevels::modelDefault(model);
}

std::vector<ProfileChange> profileChanges(const DrevanProfile& profile, const std::optional<std::string>& currentModel,
                                          std::optional<ThinkingLevel> currentLevel,
                                          const std::vector<DrevanModelInfo>& catalog,
                                          bool hostSupportsThinkingLevels) {
  std::vector<ProfileChange> changes;
  std::optional<std::string> profileModel;
  if (!profile.model.empty()) {
    profileModel = profile.model;
  } else if (auto fallback = defaultModelID(catalog)) {
    profileModel = fallback->id;
  }
  // A side that is still unknown gives no model change, since there is nothing to compare.
  if (profileModel && currentModel && *profileModel != *currentModel) {
    changes.push_back(ProfileChange::model(*profileModel, *currentModel));
  }
  if (!hostSupportsThinkingLevels) return changes;

  const auto profileEntry = profileModel ? catalogModel(profileModel, catalog) : std::nullopt;
  const auto currentEntry = currentModel ? catalogModel(currentModel, catalog) : std::nullopt;
  // Only a model found in the catalog can rule out the reasoning comparison; one missing from it
  // is given the benefit of the doubt.
  if ((profileEntry && !profileEntry->supportsReasoning) || (currentEntry && !currentEntry->supportsReasoning)) {
    return changes;
  }
  auto profileLevel = DrevanWire::thinkingLevel(profile.thinkingLevel);
  if (!profileLevel) profileLevel = modelDefaultThinkingLevel(profileEntry);
  if (!currentLevel) currentLevel = modelDefaultThinkingLevel(currentEntry);
  // Two missing levels compare equal; one missing level is a difference. If the profile names no
  // level, its model defaults to medium and the current level is medium, nothing is added.
  if (profileLevel != currentLevel) changes.push_back(ProfileChange::reasoning(profileLevel, currentLevel));
  return changes;
}

}  // namespace orvek

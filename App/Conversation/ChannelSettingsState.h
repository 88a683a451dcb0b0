#pragma once

// The settings part of the conversation model: the model, reasoning level, agent profile and working directory
// chosen in the composer and those of the open conversation, with what the VM's agent offers (models, profiles,
// reasoning-level support, home folder). Its owner is ChannelViewModel, which is made of its parts.

#include <optional>
#include <string>
#include <vector>

#include "App/Networking/API/AgentValues.h"
#include "DrevanWire/ChatRequest.h"
#include "Platform/Clock.h"
#include "Platform/Observation.h"

namespace orvek {

class ChannelSettingsState {
 public:
  // When and for which agent the host information was last refreshed.
  struct HostInfoRefresh {
    std::string url;
    platform::ContinuousInstant at;
  };

  platform::Observed<std::optional<std::string>> selectedModel;
  platform::Observed<std::optional<ThinkingLevel>> selectedThinkingLevel;
  platform::Observed<bool> hostSupportsThinkingLevels{false};
  platform::Observed<std::optional<ThinkingLevel>> activeThinkingLevel;
  platform::Observed<std::optional<std::string>> activeProfile;
  platform::Observed<bool> activeProfileEdited{false};
  platform::Observed<std::vector<DrevanProfile>> availableProfiles;
  platform::Observed<std::optional<std::string>> profilesListedFor;
  platform::Observed<std::optional<std::string>> selectedProfile;
  platform::Observed<bool> compactInPlaceEnabled{false};
  platform::Observed<std::optional<std::string>> selectedCwd;
  platform::Observed<std::optional<std::string>> activeCwd;
  platform::Observed<std::optional<std::string>> activeModel;
  platform::Observed<std::vector<std::string>> recentConversationCwds;
  platform::Observed<std::vector<DrevanModelInfo>> availableModels;
  platform::Observed<bool> availableModelsAreCached{false};
  platform::Observed<std::optional<std::string>> hostHomeDir;
};

}  // namespace orvek

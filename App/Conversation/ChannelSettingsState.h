#pragma once

// The settings part of the conversation model: the model, reasoning level, agent profile and working directory chosen
// in the composer and those of the open conversation, with what the VM's agent offers (models, profiles,
// reasoning-level support, home folder). Its owner is ChannelViewModel, which holds it and hands it to the views that
// read it.

#include <optional>
#include <string>
#include <vector>

#include "App/Conversation/ProfileChanges.h"
#include "App/Networking/API/AgentValues.h"
#include "DrevanWire/ChatRequest.h"
#include "Platform/Clock.h"
#include "Platform/Observation.h"

namespace platform {
class UserDefaults;
}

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
  // False only while the home directory is being looked up with none kept from an earlier visit: a path under it
  // cannot be shown as the user will see it until the look-up ends, however it ends.
  platform::Observed<bool> hostHomeDirLookedUp{true};

  // The settings a new conversation is created with.
  struct NewConversationOptions {
    std::optional<std::string> model;
    std::optional<std::string> cwd;
    std::optional<std::string> thinkingLevel;  // raw text of a reasoning level
    friend bool operator==(const NewConversationOptions&, const NewConversationOptions&) = default;
  };
  // The composer's model (ready, else the catalog's default), working directory and, where the agent takes one,
  // reasoning level.
  NewConversationOptions newConversationOptions() const;
  // The reasoning level and profile a message carries.
  DrevanWire::ConversationOptionsPayload conversationOptionsPayload() const;

  // What the selected profile would change, and what the open conversation changed from its profile.
  std::vector<ProfileChange> selectedProfileChanges() const;
  std::vector<ProfileChange> activeProfileChanges() const;
  // The composer's settings as the selected profile would save them.
  std::optional<DrevanProfile::Settings> selectedProfileSettings() const;

  static double modelCatalogRetryDelaySeconds(int retriesMade);
  static void saveLastSelectedThinkingLevel(std::optional<ThinkingLevel> level,
                                            const std::optional<std::string>& agentURL, platform::UserDefaults& defaults);

 private:
  // Only the model makes its parts, and only its operations write what they keep private.
  friend class ChannelViewModel;

  ChannelSettingsState() = default;
  ~ChannelSettingsState() = default;

  std::optional<DrevanWire::ConversationOptionsPayload> nonEmptyConversationOptions() const;
  std::optional<std::string> chosenModelForSend() const;
  // The catalog is listed and fresh from the agent (not only cached).
  bool catalogIsFresh() const;
  std::optional<std::string> composerCurrentModelID() const;
  // The given working directory, else the open conversation's, else the composer's.
  std::optional<std::string> commitFilesCwd(const std::optional<std::string>& cwd) const;
};

}  // namespace orvek

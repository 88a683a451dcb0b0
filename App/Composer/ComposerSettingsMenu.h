#pragma once

// The composer bar's settings menu: for the open conversation, the working directory and one pull-down menu for
// the agent profile, the model and the reasoning effort. The rules are pure functions over a snapshot of the
// conversation's settings; the model runs the changes one after another, so the agent keeps the user's last pick,
// and keeps the failure of the last change for the alert.

#include <QCoroTask>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "App/Networking/API/AgentValues.h"
#include "App/Networking/API/ConversationSettings.h"
#include "Platform/Observation.h"
#include "Platform/TaskScope.h"

namespace orvek {

struct ComposerSettingsState {
  std::optional<std::string> conversationID;
  std::optional<std::string> drevanURL;
  bool isWorking = false;
  std::optional<std::string> activeCwd;
  std::optional<std::string> hostHomeDir;
  bool hostHomeDirLookedUp = true;  // false while the home directory is still being looked up
  std::optional<std::string> activeModel;
  std::vector<DrevanModelInfo> availableModels;
  std::vector<DrevanProfile> availableProfiles;
  std::optional<std::string> activeProfile;
  bool activeProfileEdited = false;
  std::optional<ThinkingLevel> activeThinkingLevel;
  bool hostSupportsThinkingLevels = false;
  std::vector<ProfileChange> profileChanges;
  // Whether the agent's profiles were listed (for the agent the screen shows), and, until they are, whether the
  // agent is taken to have any (its last listing found some, or it was never listed).
  bool profilesListed = false;
  bool agentMayHaveProfiles = true;
};

namespace ComposerSettingsRules {

// The catalog entry of the active model, when one matches.
std::optional<DrevanModelInfo> activeEntry(const ComposerSettingsState& s);
// The explicit level, else the active model's default.
std::optional<ThinkingLevel> currentLevel(const ComposerSettingsState& s);
// The reasoning section and the level part show when the agent accepts levels and the model is unknown or reasons.
bool offersReasoning(const ComposerSettingsState& s);
// "profile (edited) · model · level"; none without an active model or before any model catalog is known. The
// profile part shows for the conversation's profile while the agent's profiles are still being listed, unless the
// agent's last listing found none.
std::optional<std::string> summary(const ComposerSettingsState& s);
// What the menu's title reads while a model is active but no catalog is known yet to name it:
// "profile · Loading models… · level"; none otherwise.
std::optional<std::string> pendingSummary(const ComposerSettingsState& s);
// The forms the menu's title takes, the first that fits: the title (the summary, else the pending title) and, when it
// has a profile part, the title without it: short of room the model's name stays readable before the profile's.
// Empty when there is no title.
std::vector<std::string> titleForms(const ComposerSettingsState& s);
// Every title that may fill the pending title's room once the catalog names the model, each with the model's id for
// its name: the title as it stands, the title with the conversation's profile (which a listing that failed, or an
// agent remembered to have none, leaves out until the agent lists its profiles), and, on an agent taken to offer
// reasoning levels and unless a level is chosen, that title with each level (the model's default level shows once
// its entry is known); empty without an active model. Never shown.
std::vector<std::string> titlesOnceNamed(const ComposerSettingsState& s);
// The title as it reads once the agent has said it takes reasoning levels and listed its profiles (the conversation's
// profile shown): what only the user changes of it.
std::optional<std::string> settledSummary(const ComposerSettingsState& s);
// Ready entries not of tier 2 (the active one whatever its tier); and the ready tier-2 entries but the active one.
std::vector<DrevanModelInfo> primaryModels(const ComposerSettingsState& s);
std::vector<DrevanModelInfo> moreModels(const ComposerSettingsState& s);
bool activeIsSaved(const ComposerSettingsState& s);
// The header of the profile actions.
std::string profileStatus(const ComposerSettingsState& s);
// Whether the profile actions section shows: the active profile is not saved, or it is edited.
bool showsProfileActions(const ComposerSettingsState& s);
// The working-directory chip's text (abbreviated against the home directory); none without a directory.
std::optional<std::string> cwdText(const ComposerSettingsState& s);
// The chip's compact form: the last path component of the shown text.
std::string cwdCompactText(const std::string& shown);
bool menuEnabled(const ComposerSettingsState& s);
std::string menuToolTip(const ComposerSettingsState& s);

inline constexpr const char* kChangeModelFailure = "Couldn\u2019t Change Model";
inline constexpr const char* kSwitchProfileFailure = "Couldn\u2019t Switch Profile";
inline constexpr const char* kSaveProfileFailure = "Couldn\u2019t Save Profile";

}  // namespace ComposerSettingsRules

// What the menu's choices do, carried out by the conversation model.
class ComposerSettingsBackend {
 public:
  virtual ~ComposerSettingsBackend() = default;
  virtual ComposerSettingsState state() const = 0;
  virtual QCoro::Task<void> switchModel(std::optional<std::string> model, std::optional<ThinkingLevel> level) = 0;
  virtual QCoro::Task<void> applyProfile(std::string name) = 0;
  virtual QCoro::Task<void> saveProfile(std::string name, bool asNew) = 0;
};

// The text of a failed profile or model change: the server's message when it sent one, else the description.
std::string profileErrorText(const std::exception_ptr& error);

class ComposerSettingsMenuModel {
 public:
  struct Failure {
    std::string title;
    std::string message;
    friend bool operator==(const Failure&, const Failure&) = default;
  };

  explicit ComposerSettingsMenuModel(std::shared_ptr<ComposerSettingsBackend> backend);

  // Menu choices. Each returns at once; the changes run in the order chosen, each after the one before ended.
  void changeModel(std::optional<std::string> model, std::optional<ThinkingLevel> level);
  void switchProfile(std::string name);
  void updateProfile(std::string name);
  void saveNewProfile(std::string name);

  // The new-profile prompt: "" shows it; the prompt hands a trimmed, non-empty name or cancels.
  platform::Observed<std::optional<std::string>> newProfileName;
  platform::Observed<std::optional<Failure>> failure;
  void dismissFailure() { failure.set(std::nullopt); }

  ComposerSettingsBackend& backend() const { return *backend_; }

 private:
  void run(std::string failureTitle, std::function<QCoro::Task<void>()> action);
  QCoro::Task<void> drain();

  std::shared_ptr<ComposerSettingsBackend> backend_;
  std::deque<std::pair<std::string, std::function<QCoro::Task<void>()>>> queue_;
  bool draining_ = false;
  platform::TaskScope tasks_;
};

}  // namespace orvek

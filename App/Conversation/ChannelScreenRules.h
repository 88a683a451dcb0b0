#pragma once

// The rules of the conversation screen, as plain functions of what the screen reads of its conversation model: which
// state fills the screen, whether it takes input, what the bottom bar holds, what the banner slot shows, whether the
// agent-upgrade callout is shown, and the small values its actions hand on. The widgets only render these.
//
//   const auto facts = ChannelScreen::facts(model);        // reads (and so observes) the fields the rules use
//   switch (ChannelScreen::content(facts)) { ... }
//   if (ChannelScreen::showsComposer(facts)) acceptDrop();

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "App/Conversation/ChannelSelectionState.h"
#include "App/Conversation/StatusPillState.h"
#include "App/Networking/API/AgentValues.h"
#include "ChatModel/MessageSnapshot.h"
#include "Platform/Clock.h"
#include "Platform/Instant.h"

namespace orvek {

class ChannelViewModel;

namespace ChannelScreen {

using LoadState = ChannelSelectionState::ConversationLoadState;

// The model's fields the screen's rules read.
struct Facts {
  bool isLoading = false;
  bool isViewingDraft = false;
  bool hasPendingFirstMessage = false;
  std::optional<std::string> error;
  bool errorIsConnectivity = false;
  std::optional<std::string> conversationID;
  bool isArchived = false;
  bool isWorking = false;
  bool isStreamConnected = false;
  bool hasTranscriptMessages = false;
  LoadState conversationLoadState = LoadState::loading;
  std::optional<platform::Instant> streamDisconnectedSince;
  std::int64_t streamAttempt = 1;
  std::optional<std::string> streamErrorKind;
  std::int64_t streamLoadingBytes = 0;
  std::int64_t streamLoadingMessages = 0;
  friend bool operator==(const Facts&, const Facts&) = default;
};

// Reads the facts from the model, registering the reader for each field (call it inside observation tracking).
Facts facts(const ChannelViewModel& model);

// What fills the screen, tested in this order: loading (not a draft, nothing being sent), failed before any
// conversation was chosen, a new conversation (also an open draft), else the conversation column.
enum class Content { loading, unableToLoad, newConversation, conversation };
Content content(const Facts& f);

// Whether the screen takes input (the composer and dropped attachments).
bool showsComposer(const Facts& f);

// What the bottom bar holds: nothing (loading, or failed before a conversation was chosen), the archived bar, or
// the composer.
enum class BottomBar { none, archived, composer };
BottomBar bottomBar(const Facts& f);

// The state of the status pill above the composer: catching up while the agent is idle, the stream is down and the
// transcript holds messages; none during a first send and in every other case.
std::optional<StatusPillState> bottomStatusState(const Facts& f);

// The banner slot above the transcript.
struct Banner {
  enum class Kind { none, signedOut, error, loadFailure };
  Kind kind = Kind::none;
  std::string title;
  std::optional<std::string> detail;
  // The agent could not be reached (the banner's symbol says so); other errors are not about the connection.
  bool connectivity = false;
  friend bool operator==(const Banner&, const Banner&) = default;
};
// `signedOut`: the model's account was signed out (its token was rejected).
Banner banner(const Facts& f, bool signedOut);
// Whether the banner shows its detail line: present, not empty and not the title again.
bool bannerShowsDetail(const Banner& banner);
inline constexpr const char* kUnreachableTitle = "Unable to reach Drevan";
inline constexpr const char* kLoadFailedTitle = "Unable to load conversation";

// The transcript area's overlay while the transcript holds no message (and no draft or first send is shown).
enum class TranscriptOverlay { none, loading, empty, loadError };
TranscriptOverlay transcriptOverlay(const Facts& f);

// The description of the unable-to-load view: the signed-out sentence for a signed-out account, else the error.
std::string unableToLoadDescription(const std::optional<std::string>& signedOutAccountLabel,
                                    const std::optional<std::string>& error);

// The agent-upgrade callout: shown for an unsupported VM unless this screen or any screen of the process (the
// dismissed set) dismissed it.
bool showsUpgradeCallout(bool vmUnsupported, bool dismissedOnScreen, const std::set<std::string>& dismissedVMs,
                         const std::string& vmName);
// The screen's first value of its dismissed flag: in fixture mode dismissed unless the callout switch was given.
bool initialUpgradeCalloutDismissed(bool fixtureMode, const std::vector<std::string>& launchArguments);
inline constexpr const char* kUpgradeCalloutSwitch = "-UITestUpgradeCallout";

// The table-of-contents entry of a jump to a message.
struct JumpEntry {
  std::string id;
  std::string targetID;
  friend bool operator==(const JumpEntry&, const JumpEntry&) = default;
};
JumpEntry jumpEntry(const std::string& messageID);

// The commit whose diff the screen's sheet shows; its identity is the directory, a line feed and the commit.
struct GitInfoDiffTarget {
  std::string commit;
  std::optional<std::string> cwd;
  std::string id() const { return cwd.value_or("") + "\n" + commit; }
  friend bool operator==(const GitInfoDiffTarget&, const GitInfoDiffTarget&) = default;
};
// The directory a commit diff opens on: the request's, else the active one, else the selected one.
std::optional<std::string> diffDirectory(const std::optional<std::string>& requested,
                                         const std::optional<std::string>& activeCwd,
                                         const std::optional<std::string>& selectedCwd);

// Where a commit diff opens in a window with tabs, from the tabs' answer and the click's modifiers.
enum class DiffPlace { asTabsDecide, split, newTab };
DiffPlace diffPlace(bool tabsAnswerCurrent, bool isMouseClick, bool altHeld, bool ctrlHeld);

// The expanded composer's height: container minus above-composer height minus overflow minus 12, when positive.
std::optional<double> expandedComposerHeight(double containerHeight, double aboveComposerHeight, double overflow);

}  // namespace ChannelScreen

namespace LoadingPlaceholderText {
// The progress line under "Loading conversation…".
std::string progressText(std::int64_t bytesDownloaded, std::int64_t messagesReceived,
                         std::optional<std::int64_t> expectedMessageCount, bool isStreamConnected);
// The bar's fraction when the count is known and something arrived (capped at 1); none: an indeterminate spinner.
std::optional<double> progressFraction(std::int64_t messagesReceived, std::optional<std::int64_t> expectedMessageCount);
}  // namespace LoadingPlaceholderText

namespace ConversationHeaderText {
// The model line's label: the catalog's display name of the model, else its id; none without a model id.
std::optional<std::string> modelLabel(const std::optional<std::string>& modelID,
                                      const std::vector<DrevanModelInfo>& availableModels);
// "Model: <label>" and ", reasoning: <level>" when a level is set.
std::string accessibilityLabel(const std::string& modelLabel, std::optional<ThinkingLevel> level);
}  // namespace ConversationHeaderText

namespace AgentStatus {
// What the agent status row reads of the model.
struct Inputs {
  bool hasPendingFirstMessage = false;
  bool isWorking = false;
  bool isCancelling = false;
  bool messageUserEnabled = false;
  bool hasOpenWorkBlock = false;
  std::optional<MessageSnapshot> runningToolMessage;
  std::optional<MessageSnapshot> recentToolMessage;
};
bool isMessageUserCall(const Inputs& in, const std::optional<MessageSnapshot>& message);
std::optional<StatusPillState> pillState(const Inputs& in);
// The pill state unless an open work block shows its own progress (cancelling still shows).
std::optional<StatusPillState> shownState(const Inputs& in);
}  // namespace AgentStatus

}  // namespace orvek

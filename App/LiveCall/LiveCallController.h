#pragma once

// The application's one live voice call: between the user and the agent of one conversation on one VM, carried by a
// LiveCallTransport and steered by the agent through a LiveCallRelay. The root view makes it once and hands it to
// every window through AppServices::liveCall; badges, the call strip, the pill and the VM screen observe it.
//
//   controller.setAuth(auth);                  // the root view, once shown
//   controller.start(request);                 // hangs up a running call first
//   controller.hangUp();
//
// Every call carries a generation (callID) that each callback and task compares, so work of an ended call does
// nothing. Every reset closes the transport it drops, so a replaced or failed call never keeps its pipeline or
// microphone. The transport is the WebRTC one unless the environment makes another (fixture mode plays a canned
// call). No system call service exists on this desktop, so no call is mirrored into one. Main thread only.

#include <QCoroTask>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "AppCore/LiveCallRelay.h"
#include "AppCore/LiveCallTarget.h"
#include "AppCore/LiveCallTransport.h"
#include "App/LiveCall/LiveCallLog.h"
#include "Platform/Cancellation.h"
#include "Platform/Clock.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Observation.h"

namespace platform {
class Scheduler;
}

namespace orvek {

class APIClient;
struct AccountServices;

struct LiveTranscriptTurn {
  std::int64_t id = 0;
  bool fromUser = false;
  std::string text;
  friend bool operator==(const LiveTranscriptTurn&, const LiveTranscriptTurn&) = default;
};

// The chat on screen: VM name and conversation id.
struct LiveVisibleChat {
  std::string vmName;
  std::string conversationID;
  friend bool operator==(const LiveVisibleChat&, const LiveVisibleChat&) = default;
};

class LiveCallController : public std::enable_shared_from_this<LiveCallController> {
 public:
  enum class Phase { idle, connecting, live };
  enum class Status { connecting, listening, speaking, working, muted, reconnecting, interrupted };

  static constexpr const char* accountWillBeRemovedNotification = "accountWillBeRemoved";
  static constexpr const char* openRequestNotification = "liveCallOpenRequest";
  static constexpr const char* selectInDetailNotification = "liveCallSelectInDetail";
  static constexpr std::size_t maxTurns = 60;
  static constexpr double graceSeconds = 30;
  static constexpr const char* lostConnectionText = "The call lost its connection. Try calling again.";
  static constexpr const char* noSessionText = "This account is no longer signed in.";

  // What a call of one account reaches of the agent.
  struct Account {
    std::function<QCoro::Task<LiveSessionAnswer>(const LiveCallTarget& target, std::string offer,
                                                 std::optional<LiveConversationSettings> settings)>
        startSession;
    std::function<std::shared_ptr<LiveCallLink>(const LiveCallTarget& target, const std::string& sessionID)> makeLink;
    // Brings the conversation up to date in the local store; its result is ignored.
    std::function<QCoro::Task<void>(std::string conversationID, std::string vmName)> hydrate;

    // Through the account's APIClient and sync engine.
    static Account of(const AccountServices& services);
  };

  struct Environment {
    // The session of the account; none when it has none.
    std::function<QCoro::Task<std::optional<Account>>(std::string accountID)> session;
    // The WebRTC transport when unset.
    std::function<std::shared_ptr<LiveCallTransport>()> makeTransport;
    platform::NotificationCenter* notifications = nullptr;
    std::unique_ptr<LiveCallLog> log;
    // The clock and timers of the call and of every view that shows it; required, and must outlive the controller.
    platform::Scheduler* scheduler = nullptr;
  };

  // Throws std::invalid_argument without a log or a scheduler.
  explicit LiveCallController(Environment environment);
  ~LiveCallController();
  LiveCallController(const LiveCallController&) = delete;
  LiveCallController& operator=(const LiveCallController&) = delete;

  // The "auth" gate: a call starts only after the root view said who signs the requests.
  void setAuthorized(bool authorized) { authorized_ = authorized; }

  void start(LiveCallRequest request);
  void hangUp();

  // State for the views.
  Status status() const;
  bool isInCall(const std::string& vmName, const std::optional<std::string>& conversationID) const;
  bool isInCall(const std::string& vmName) const;
  bool isChatVisible() const;
  bool showsPill() const;
  bool isSupported(const std::optional<std::string>& agentURL) const;
  // Fills `support` for the URL once; a failed probe stores nothing.
  void probeSupport(const std::shared_ptr<APIClient>& api, const std::string& agentURL);
  void probeSupport(const std::string& agentURL,
                    std::function<QCoro::Task<std::optional<std::vector<std::string>>>()> fetchCapabilities);
  void toggleMute();
  void setMuted(bool muted);
  void openCall();
  void updateTitle(const std::string& vmName, const std::string& conversationID, const std::string& title);

  // User-facing text of a failure to start.
  static std::string userMessage(const std::exception_ptr& error);

  LiveCallLog& log() { return *env_.log; }
  platform::Scheduler& scheduler() const { return *env_.scheduler; }
  const std::optional<LiveCallRequest>& lastRequest() const { return lastRequest_; }
  std::int64_t callID() const { return callID_; }
  bool hasTransport() const { return transport_ != nullptr; }
  bool hasRelay() const { return relay_ != nullptr; }

  platform::Observed<Phase> phase{Phase::idle};
  platform::Observed<std::optional<LiveCallTarget>> target;
  platform::Observed<std::optional<std::string>> error;
  platform::Observed<bool> muted{false};
  platform::Observed<LiveAudioRoute> route{LiveAudioRoute::speaker()};
  platform::Observed<std::vector<LiveRouteOption>> routeOptions;
  platform::Observed<std::optional<platform::ContinuousInstant>> startedAt;
  platform::Observed<LiveAudioLevels> levels;
  platform::Observed<std::vector<LiveTranscriptTurn>> transcript;
  platform::Observed<bool> isHandingOff{false};
  platform::Observed<bool> connectionLost{false};
  platform::Observed<bool> interrupted{false};
  platform::Observed<std::optional<platform::ContinuousInstant>> lastLiveSpeech;
  platform::Observed<bool> transcriptExpanded{false};
  platform::Observed<std::optional<LiveVisibleChat>> visibleChat;
  platform::Observed<std::map<std::string, bool>> support;
  platform::Observed<std::set<std::string>> probing;
  platform::Observed<std::optional<std::string>> detailVM;
  // A request waiting for the user to confirm ending the running call; the controller never reads it.
  platform::Observed<std::optional<LiveCallRequest>> switchRequest;

 private:
  void log(const std::string& message, bool remote, bool warn) { env_.log->log(message, remote, warn); }
  void setTransportCallbacks(LiveCallTransport& transport, std::int64_t id);
  static QCoro::Task<void> connectCall(std::weak_ptr<LiveCallController> weak, std::int64_t id,
                                       LiveCallRequest request, std::shared_ptr<LiveCallTransport> transport,
                                       platform::CancellationToken token);
  static QCoro::Task<std::string> exchangeOffer(std::weak_ptr<LiveCallController> weak, std::int64_t id,
                                                LiveCallRequest request, Account account,
                                                platform::CancellationToken token, std::string offer);
  LiveCallRelay::Host relayHost(std::int64_t id, Account account);
  void handleEvent(const LiveInboundEvent& event, const std::string& bytes);
  void appendTranscript(const std::string& text, bool fromUser);
  void transportClosed(std::optional<std::string> reason);
  void connectionChanged(bool lost);
  void failCall(std::int64_t id, const std::string& message);
  void reset();

  Environment env_;
  bool authorized_ = false;
  std::shared_ptr<LiveCallTransport> transport_;
  std::shared_ptr<LiveCallRelay> relay_;
  platform::TaskHandle<> connectTask_;
  platform::TaskHandle<> connectionLostTimeout_;
  std::vector<platform::ScopedObserver> observers_;
  std::int64_t callID_ = 0;
  std::optional<LiveCallRequest> lastRequest_;
};

}  // namespace orvek

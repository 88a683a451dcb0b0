#pragma once

// The live call over WebRTC: one microphone track out, the agent's audio in and the data channel "oai-events" for
// the session's JSON events, no ICE servers. start asks for the microphone, makes the offer, waits up to 2 s for a
// first local candidate and 0.25 s more, runs the exchange, adds the answer's NAT64 twins off the main thread, applies
// it and waits up to 15 s for "session.started"; then levels are sampled every 0.15 s and every usable network path
// adds the NAT64 candidates the connection lacks. One transport carries one call and is never restarted.
//
//   auto transport = WebRTCLiveTransport::create();         // GStreamer's webrtcbin, the default sound server
//   transport->onEvent = ...;                               // the six callbacks, then
//   co_await transport->start(exchange, token);
//
// Main thread only. The stack calls WebRTCEventProxy on its own threads; the proxy forwards to the main queue only
// while attached, and teardown detaches it, so nothing reaches a torn-down transport.

#include <QCoroTask>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "App/LiveCall/WebRTCStack.h"
#include "AppCore/LiveCallTransport.h"
#include "AppCore/LiveNAT64.h"
#include "Platform/AsyncChannel.h"
#include "Platform/Cancellation.h"

namespace orvek {

// Forwards the stack's reports to the main thread while attached.
class WebRTCEventProxy final : public WebRTCPeerDelegate, public std::enable_shared_from_this<WebRTCEventProxy> {
 public:
  static std::shared_ptr<WebRTCEventProxy> create() { return std::shared_ptr<WebRTCEventProxy>(new WebRTCEventProxy); }

  // Queues `work` on the main queue when attached; dropped otherwise. Any thread.
  void deliver(std::function<void(WebRTCEventProxy&)> work);
  // From here on nothing is queued: a delivery being queued at this moment is finished before this returns.
  void detach();
  bool isAttached() const;

  void dataChannelMessage(std::string bytes) override;
  void dataChannelState(int state) override;
  void connectionState(int state) override;
  void iceCandidate() override;
  void microphoneFailed() override;

  // Set and called on the main thread.
  std::function<void(const std::string&)> onData;
  std::function<void(int)> onChannelState;
  std::function<void(int)> onConnectionState;
  std::function<void()> onCandidate;
  std::function<void()> onMicrophoneFailed;
  std::function<void(double input, double output)> onLevels;

 private:
  WebRTCEventProxy() = default;
  mutable std::mutex lock_;
  bool attached_ = true;
};

// Tells whether the network is usable, on a queue of its own, until cancelled.
class LivePathMonitor {
 public:
  virtual ~LivePathMonitor() = default;
  // Calls `update` once for the current path right after starting and again after every change.
  virtual void start(std::function<void(bool satisfied)> update) = 0;
  virtual void cancel() = 0;

  // Qt's network reachability; one usable path when Qt has no backend for it.
  static std::unique_ptr<LivePathMonitor> system();
};

class WebRTCLiveTransport final : public LiveCallTransport,
                                  public std::enable_shared_from_this<WebRTCLiveTransport> {
 public:
  enum class Wait { ice, start };

  struct Dependencies {
    std::shared_ptr<WebRTCStack> stack;
    // Why there is no stack, when there is none: the call's setup failure says it.
    std::string stackError;
    // The microphone permission; granted when unset (the desktop asks nobody).
    std::function<QCoro::Task<bool>()> requestMicrophone;
    // Blocks; runs off the main thread. LiveNAT64::synthesize when unset.
    LiveNAT64::Synthesizer synthesize;
    // LivePathMonitor::system when unset.
    std::function<std::unique_ptr<LivePathMonitor>()> makePathMonitor;
  };

  static constexpr const char* microphoneOffText =
      "Microphone access is off for Orvek. Turn it on in System Settings \u2192 Privacy & Security \u2192 Microphone "
      "to call.";
  static constexpr const char* setupFailedText = "Couldn't set up the call";
  static constexpr const char* offerFailedText = "Couldn't create the call offer";
  static constexpr const char* notConnectedText = "Live session is not connected";
  static constexpr const char* cancelledText = "Cancelled";
  static constexpr const char* sessionClosedText = "Live session closed";
  static constexpr const char* connectionFailedText = "Call dropped: the connection failed.";
  static constexpr const char* microphoneFailedText = "Call dropped: the microphone could not be opened.";
  static constexpr const char* malformedEventText = "Live session sent a malformed event";
  static constexpr double iceWaitSeconds = 2;
  static constexpr double gatherPauseSeconds = 0.25;
  static constexpr double startWaitSeconds = 15;
  static constexpr double closeDeadlineSeconds = 15;
  static constexpr double levelIntervalSeconds = 0.15;

  // Over GStreamer's webrtcbin with the default microphone and speaker.
  static std::shared_ptr<WebRTCLiveTransport> create();
  static std::shared_ptr<WebRTCLiveTransport> create(Dependencies dependencies);
  ~WebRTCLiveTransport() override;

  QCoro::Task<void> start(Exchange exchange, platform::CancellationToken token) override;
  void send(const std::string& bytes) override;
  void setMuted(bool muted) override;
  void pickRoute(const LiveRouteChoice& choice) override;
  LiveAudioRoute route() const override { return route_; }
  void close() override;

  // One line describing the ICE candidates of an SDP: "udp v4 host ×2, udp v4 srflx ×1", or "none".
  static std::string candidateSummary(const std::string& sdp);
  // The levels of a statistics report: the last audio "media-source" and "inbound-rtp" with a numeric "audioLevel".
  static LiveAudioLevels levelsOf(const WebRTCStatisticsReport& report);
  static std::string connectionStateName(int state);

  bool isClosed() const { return closed_; }
  bool isClosing() const { return closing_; }
  bool hasStarted() const { return started_; }
  const std::set<std::string>& nat64Candidates() const { return nat64Candidates_; }
  const LiveRouteChoice& routeChoice() const { return routeChoice_; }
  bool isMonitoring() const { return levelTimer_.has_value() || pathMonitor_ != nullptr; }

  // Gives the peer connection the candidates it does not have yet; main thread.
  void addNAT64Candidates(const std::vector<std::string>& candidates);

 private:
  using Waiter = platform::AsyncChannel<int>::Producer;

  explicit WebRTCLiveTransport(Dependencies dependencies);

  QCoro::Task<void> setUp(Exchange exchange, platform::CancellationToken token);
  QCoro::Task<std::string> createOffer(std::map<std::string, std::string> mandatory);
  QCoro::Task<void> setRemote(const std::string& sdp);
  QCoro::Task<void> setDescription(bool local, WebRTCSdpType type, const std::string& sdp);
  QCoro::Task<void> wait(Wait which, double timeoutSeconds, std::optional<std::string> what,
                         std::function<bool(const WebRTCLiveTransport&)> ready, platform::CancellationToken token);
  std::optional<Waiter> takeWaiter(Wait which);
  void tearDown();
  void fail(std::optional<std::string> message);
  void handleMessage(const std::string& bytes);
  void handleChannelState(int state);
  void handleConnectionState(int state);
  void handleCandidate();
  void startLevelTimer();
  void startPathMonitor(const std::string& answer);
  void log(const std::string& line) {
    if (onLog) onLog(line);
  }

  Dependencies deps_;
  std::shared_ptr<WebRTCPeerConnection> pc_;
  std::shared_ptr<WebRTCDataChannel> events_;
  std::shared_ptr<WebRTCAudioTrack> mic_;
  std::shared_ptr<WebRTCEventProxy> proxy_;
  bool closed_ = false;
  bool closing_ = false;
  bool started_ = false;
  // A start is between its first step and its return; a failure meanwhile with no waiter to take it is reported
  // through onClosed once the start has returned (the caller is live by then).
  bool starting_ = false;
  std::optional<std::optional<std::string>> closeAfterStart_;
  bool hasCandidate_ = false;
  // A mute chosen before the microphone track exists, applied when it does.
  bool wantsMuted_ = false;
  std::unique_ptr<LivePathMonitor> pathMonitor_;
  std::set<std::string> nat64Candidates_;
  std::optional<Waiter> startWaiter_;
  std::optional<Waiter> iceWaiter_;
  // A stack completion or the answer's rewrite being awaited; teardown ends it with "Cancelled".
  std::optional<platform::AsyncChannel<std::string>::Producer> stackWaiter_;
  platform::TaskHandle<> closeTimer_;
  std::optional<platform::TaskHandle<>> levelTimer_;
  LiveAudioRoute route_ = LiveAudioRoute::speaker();
  LiveRouteChoice routeChoice_{LiveRouteChoice::Automatic{}};
};

}  // namespace orvek

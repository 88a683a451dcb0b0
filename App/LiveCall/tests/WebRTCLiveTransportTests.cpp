// The WebRTC transport's logic over a scripted stack on the virtual clock: the setup sequence with its candidate
// wait, pause and start wait, every way a start fails, messages, channel and connection states after the start, the
// polite close and its deadline, the level sampler and the NAT64 candidates of path changes.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "App/LiveCall/WebRTCLiveTransport.h"
#include "Platform/Cancellation.h"
#include "Platform/MainQueue.h"
#include "Platform/VirtualScheduler.h"

using namespace orvek;
using platform::seconds;

namespace {

constexpr const char* hostCandidate = "a=candidate:1 1 UDP 2122260223 192.0.2.1 5000 typ host";
// Ends the start wait. It is also handed to `onEvent`, so a live call already has one event before
// a test sends its own.
constexpr const char* startedJSON = R"({"type":"session.started"})";
constexpr const char* closedJSON = R"({"type":"session.closed"})";
constexpr const char* deltaJSON = R"({"type":"session.output_transcript.delta","delta":"Hi","start_ms":0,"end_ms":1})";

struct FakeTrack : WebRTCAudioTrack {
  bool enabled = true;
  void setEnabled(bool value) override { enabled = value; }
  bool isEnabled() const override { return enabled; }
};

// The state the transport reads (`now`) and the state changes it is told of are separate here.
// Setting `now` reports nothing, and the harness's `channelState()` reports a change without
// touching `now`, so a test that needs an open channel sets `now` itself.
struct FakeChannel : WebRTCDataChannel {
  int now = connecting;
  std::vector<std::string> sent;
  bool delegateCleared = false;
  bool closed = false;
  int state() const override { return now; }
  bool send(const std::string& bytes, bool binary) override {
    EXPECT_FALSE(binary);
    // Kept in order and always accepted, so a test can compare the whole list and catch a message
    // sent twice, such as a second "session.close".
    sent.push_back(bytes);
    return true;
  }
  void clearDelegate() override { delegateCleared = true; }
  void close() override { closed = true; }
};

// A peer connection that answers offer and description calls at once, inside the call, from the
// values a test put in its fields beforehand. Statistics are the exception: their completions are
// stored until a test runs them.
struct FakePeer : WebRTCPeerConnection {
  std::shared_ptr<WebRTCPeerDelegate> delegate;
  std::shared_ptr<FakeTrack> mic = std::make_shared<FakeTrack>();
  std::shared_ptr<FakeTrack> speaker = std::make_shared<FakeTrack>();
  std::shared_ptr<FakeChannel> channel = std::make_shared<FakeChannel>();
  bool makesChannel = true;
  // With the offer reset and `offerError` left null, `createOffer` hands back neither a
  // description nor an error, which the transport must treat as a failure of its own.
  std::optional<std::string> offer = std::string("v=0\r\ns=offer\r\n");
  std::exception_ptr offerError;
  std::exception_ptr remoteError;
  std::optional<std::string> local;
  std::vector<std::string> localSet;
  std::vector<std::string> remoteSet;
  std::map<std::string, std::string> constraints;
  std::vector<std::string> added;
  // Completions not yet answered. Holding them lets a test count the sampler's ticks and answer
  // one after the call has been torn down.
  std::vector<std::function<void(WebRTCStatisticsReport)>> statistics_;
  // Counted rather than flagged, so a second close of the same connection shows up as 2.
  int closes = 0;

  std::shared_ptr<WebRTCAudioTrack> addAudioTrack(const std::string& id, const std::vector<std::string>& streams) override {
    EXPECT_EQ(id, "mic");
    EXPECT_EQ(streams, std::vector<std::string>{"mic"});
    return mic;
  }
  std::shared_ptr<WebRTCDataChannel> makeDataChannel(const std::string& label) override {
    EXPECT_EQ(label, "oai-events");
    return makesChannel ? channel : nullptr;
  }
  void createOffer(const std::map<std::string, std::string>& mandatory, DescriptionDone done) override {
    constraints = mandatory;
    done(offer, offerError);
  }
  void setLocalDescription(WebRTCSdpType type, const std::string& sdp, Done done) override {
    EXPECT_EQ(type, WebRTCSdpType::offer);
    localSet.push_back(sdp);
    // A local description set by the test beforehand wins over the offer. That stands in for a
    // stack whose description has gained candidates since the offer was made: `localSet` holds the
    // bare offer, while `localDescription()` returns the one with the candidate line.
    if (!local) local = sdp;
    done(nullptr);
  }
  void setRemoteDescription(WebRTCSdpType type, const std::string& sdp, Done done) override {
    EXPECT_EQ(type, WebRTCSdpType::answer);
    // Recorded before the outcome is reported, so waiting for `remoteSet` to fill ends even when
    // `remoteError` makes the call fail.
    remoteSet.push_back(sdp);
    done(remoteError);
  }
  std::optional<std::string> localDescription() const override { return local; }
  void addIceCandidate(const std::string& sdp, int mline, const std::string& mid) override {
    EXPECT_EQ(mline, 0);
    EXPECT_EQ(mid, "0");
    added.push_back(sdp);
  }
  void statistics(std::function<void(WebRTCStatisticsReport)> done) override { statistics_.push_back(std::move(done)); }
  std::vector<std::shared_ptr<WebRTCAudioTrack>> receiverAudioTracks() override { return {speaker}; }
  void close() override { ++closes; }
};

struct FakeStack : WebRTCStack {
  std::shared_ptr<FakePeer> peer = std::make_shared<FakePeer>();
  bool refuses = false;
  int made = 0;
  std::shared_ptr<WebRTCPeerConnection> makePeerConnection(const WebRTCConfiguration& configuration,
                                                           std::shared_ptr<WebRTCPeerDelegate> delegate) override {
    EXPECT_EQ(configuration.sdpSemantics, 1);
    EXPECT_EQ(configuration.gatheringPolicy, 1);
    EXPECT_TRUE(configuration.iceServers.empty());
    // Counted before the refusal, so `made` can be 1 although no peer was handed out. Tests that
    // look at the peer's closes have to check `refuses` as well.
    ++made;
    if (refuses) return nullptr;
    // The delegate is what the harness later speaks through as the stack, so `stackSide()` may be
    // used only after a start has got as far as making the connection.
    peer->delegate = std::move(delegate);
    return peer;
  }
};

// The transport owns the monitor through a unique_ptr, so the cancel is written to a flag in the
// harness, which can still be read once the monitor itself is gone.
struct FakePathMonitor : LivePathMonitor {
  std::function<void(bool)> update;
  bool* cancelled;
  explicit FakePathMonitor(bool* flag) : cancelled(flag) {}
  void start(std::function<void(bool)> u) override { update = std::move(u); }
  void cancel() override { *cancelled = true; }
};

// Runs one transport on a virtual clock with every dependency faked and every report collected.
// `vs` and `installed` come first so that the scheduler is in place before the transport is made
// and goes after it, members being destroyed in reverse order.
struct WebRTCHarness {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  std::shared_ptr<FakeStack> stack = std::make_shared<FakeStack>();
  std::shared_ptr<WebRTCLiveTransport> transport;
  bool granted = true;
  // Shared with the rewrite's thread, which may outlive the harness.
  struct Twins {
    std::mutex lock;
    std::map<std::string, std::string> addresses{{"192.0.2.1", "64:ff9b::c000:201"}};
  };
  std::shared_ptr<Twins> nat64 = std::make_shared<Twins>();
  // Not owned, and null until the transport asks for a monitor. It may be used while the transport
  // keeps the monitor; after a teardown, look at `monitorCancelled` instead.
  FakePathMonitor* monitor = nullptr;
  bool monitorCancelled = false;
  std::vector<std::string> offers;
  std::string answer = std::string("v=0\r\ns=answer\r\n") + hostCandidate + "\r\n";
  // Runs inside the exchange, after the offer was recorded and before the answer is returned. It
  // can throw or cancel the task there, and `offers` still shows that the exchange was reached.
  std::function<QCoro::Task<void>()> duringExchange;
  std::vector<std::string> events;
  std::vector<std::optional<std::string>> closes;
  std::vector<bool> lost;
  std::vector<LiveAudioLevels> levels;
  std::vector<std::string> logs;
  platform::TaskHandle<> task;
  bool done = false;
  std::optional<std::string> failure;
  // Set when the start ended with a CancellationError. A `failure` reading "Cancelled" is
  // something else: another exception carrying that text. The two must not be mixed up, since the
  // transport uses both.
  bool failedWithCancellation = false;

  // Without a stack (`missingStack` says why) as where the media module cannot be loaded.
  explicit WebRTCHarness(std::optional<std::string> missingStack = std::nullopt) {
    WebRTCLiveTransport::Dependencies deps;
    deps.stack = missingStack ? nullptr : stack;
    deps.stackError = missingStack.value_or("");
    // Reads `granted` when the transport asks, so a test may change it any time before `begin()`.
    deps.requestMicrophone = [this]() -> QCoro::Task<bool> { co_return granted; };
    // Captures the shared map and not `this`, as it can be called on the rewrite's thread. The
    // lock is needed because a test replaces an address while the transport is live. An address
    // missing from the map gives no twin.
    deps.synthesize = [twins = nat64](const std::string& ipv4) -> std::optional<std::string> {
      std::lock_guard guard(twins->lock);
      auto found = twins->addresses.find(ipv4);
      return found == twins->addresses.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
    deps.makePathMonitor = [this] {
      auto made = std::make_unique<FakePathMonitor>(&monitorCancelled);
      monitor = made.get();
      return made;
    };
    transport = WebRTCLiveTransport::create(std::move(deps));
    transport->onEvent = [this](const LiveInboundEvent&, const std::string& bytes) { events.push_back(bytes); };
    transport->onClosed = [this](std::optional<std::string> reason) { closes.push_back(std::move(reason)); };
    transport->onConnectionLost = [this](bool value) { lost.push_back(value); };
    transport->onLevels = [this](LiveAudioLevels value) { levels.push_back(value); };
    transport->onLog = [this](const std::string& line) { logs.push_back(line); };
  }
  // On a live call `close()` merely starts the polite close, which waits for an answer that no one
  // here sends. The clock step below is what then brings the teardown, while the callbacks'
  // targets in this harness still exist.
  ~WebRTCHarness() {
    transport->close();
    task.cancel();
    // Past the close deadline, so every timer of the transport has ended before the clock goes.
    vs.advance(WebRTCLiveTransport::closeDeadlineSeconds + 1);
    vs.runUntilIdle();
  }
  FakePeer& peer() { return *stack->peer; }
  FakeChannel& channel() { return *stack->peer->channel; }
  WebRTCPeerDelegate& stackSide() { return *peer().delegate; }

  // Starts the call and runs it to its first wait. With the default fakes that is the wait for a
  // candidate; a failure needing no time, such as a refused microphone, has already set `done` on
  // return.
  void begin() {
    task = platform::TaskHandle<>::startOn(platform::mainExecutor(), [this](platform::CancellationToken token) -> QCoro::Task<void> {
      try {
        co_await transport->start(
            [this](std::string offer) -> QCoro::Task<std::string> {
              offers.push_back(offer);
              if (duringExchange) co_await duringExchange();
              co_return answer;
            },
            token);
      } catch (const platform::CancellationError&) {
        failedWithCancellation = true;
      } catch (const std::exception& e) {
        failure = e.what();
      }
      done = true;
    });
    vs.runUntilIdle();
  }
  // Up to the start wait: a candidate, the pause, the exchange and the rewrite on its own thread.
  void toStartWait() {
    // The channel is opened by setting `now` after `begin()`, without a report. It matters later:
    // with an open channel `close()` sends "session.close" and waits, with a connecting one it
    // tears down at once.
    begin();
    channel().now = WebRTCDataChannel::open;
    stackSide().iceCandidate();
    vs.runUntilIdle();
    // The candidate ended the first wait early, so just the quarter second of pause is left before
    // the exchange.
    vs.advance(0.25);
    // The rewrite of the answer runs on a real thread, which moving the virtual clock does not
    // bring forward, so this waits for its result. `done` is in the condition so that a start that
    // failed ends the wait too.
    ASSERT_TRUE(vs.runUntil([&] { return !peer().remoteSet.empty() || done; }));
  }
  // Leaves `events` holding "session.started" as its one entry, which is why later checks expect a
  // size of 1 where nothing more was delivered.
  void startLive() {
    toStartWait();
    receive(startedJSON);
    ASSERT_TRUE(done);
    ASSERT_FALSE(failure) << *failure;
  }
  // The delegate passes reports on through the main queue, so nothing has reached the transport
  // until the queue has been run. The same holds for `connection()` and `channelState()`.
  void receive(const std::string& bytes) {
    stackSide().dataChannelMessage(bytes);
    vs.runUntilIdle();
  }
  void connection(int state) {
    stackSide().connectionState(state);
    vs.runUntilIdle();
  }
  void channelState(int state) {
    stackSide().dataChannelState(state);
    vs.runUntilIdle();
  }
  bool logged(const std::string& line) const { return std::find(logs.begin(), logs.end(), line) != logs.end(); }
  // Asks for exactly one close of the peer and for the channel's delegate to be cleared as well as
  // the channel closed, so a teardown done twice or by half fails here.
  bool tornDown() { return transport->isClosed() && peer().closes == 1 && channel().closed && channel().delegateCleared; }
};

TEST(WebRTCLiveTransport, SetsUpTheCallAndGoesLiveAtSessionStarted) {
  WebRTCHarness h;
  // Set before the start, so that the fake keeps it when the transport sets its bare offer. The
  // difference between the two shows which description goes to the exchange.
  h.peer().local = std::string("v=0\r\ns=offer\r\n") + hostCandidate + "\r\n";
  h.toStartWait();
  EXPECT_EQ(h.peer().constraints, (std::map<std::string, std::string>{{"OfferToReceiveAudio", "true"}}));
  EXPECT_EQ(h.peer().localSet, std::vector<std::string>{"v=0\r\ns=offer\r\n"});
  ASSERT_EQ(h.offers.size(), 1u);
  EXPECT_EQ(h.offers[0], *h.peer().local) << "the exchange gets the local description, candidates included";
  EXPECT_TRUE(h.logged("local candidates: udp v4 host \u00d71"));
  ASSERT_EQ(h.peer().remoteSet.size(), 1u);
  EXPECT_NE(h.peer().remoteSet[0].find("64:ff9b::c000:201"), std::string::npos) << "the answer gains its NAT64 twin";
  EXPECT_TRUE(h.logged("remote candidates: udp v4 host \u00d71, udp v6 host \u00d71"));
  EXPECT_EQ(h.transport->nat64Candidates().size(), 2u);
  EXPECT_FALSE(h.done);
  EXPECT_FALSE(h.transport->isMonitoring()) << "monitors run only once started";

  h.receive(startedJSON);
  EXPECT_TRUE(h.done);
  EXPECT_FALSE(h.failure);
  EXPECT_TRUE(h.transport->hasStarted());
  EXPECT_TRUE(h.transport->isMonitoring());
  EXPECT_EQ(h.events, std::vector<std::string>{startedJSON});

  h.receive(deltaJSON);
  EXPECT_EQ(h.events.back(), deltaJSON);
  h.transport->send(R"({"type":"x"})");
  EXPECT_EQ(h.channel().sent, std::vector<std::string>{R"({"type":"x"})"});
  h.transport->setMuted(true);
  EXPECT_FALSE(h.peer().mic->enabled);
  h.transport->setMuted(false);
  EXPECT_TRUE(h.peer().mic->enabled);
  h.transport->pickRoute(LiveRouteChoice{LiveRouteChoice::Speaker{}});
  EXPECT_TRUE(h.logged("audio route picked: speaker"));
  EXPECT_EQ(h.transport->route(), LiveAudioRoute::speaker());
}

TEST(WebRTCLiveTransport, WaitsAtMostTwoSecondsForACandidateThenPausesAQuarterSecond) {
  WebRTCHarness h;
  h.begin();
  // Traces both limits to a hundredth of a second: 1.99 + 0.01 ends the candidate wait at 2 s,
  // 0.24 + 0.01 ends the pause at 2.25 s. Other tests advance by 2.25 to reach the exchange
  // without sending a candidate.
  h.vs.advance(1.99);
  EXPECT_TRUE(h.offers.empty());
  h.vs.advance(0.01);
  EXPECT_TRUE(h.offers.empty()) << "the pause follows the candidate wait";
  h.vs.advance(0.24);
  EXPECT_TRUE(h.offers.empty());
  h.vs.advance(0.01);
  ASSERT_EQ(h.offers.size(), 1u) << "no candidate is not a failure";
  EXPECT_TRUE(h.logged("local candidates: none"));
}

TEST(WebRTCLiveTransport, EarlyCandidateAndEarlyStartDoNotWait) {
  WebRTCHarness h;
  h.begin();
  // "session.started" while the candidate wait runs is remembered; a candidate ends that wait at once.
  h.channel().now = WebRTCDataChannel::open;
  h.receive(startedJSON);
  h.stackSide().iceCandidate();
  h.vs.runUntilIdle();
  // Again just the pause. The start message came before there was a start wait, so once the answer
  // is set the call goes live with no further message.
  h.vs.advance(0.25);
  ASSERT_TRUE(h.vs.runUntil([&] { return h.done; }));
  EXPECT_FALSE(h.failure);
  EXPECT_EQ(h.offers.size(), 1u);
}

TEST(WebRTCLiveTransport, StartFailures) {
  // `arrange` changes the fakes before the start, `act` drives the call once it has reached its
  // first wait; an empty function is skipped. `tornDown` is false where the start fails before it
  // has built anything to close.
  struct Case {
    const char* name;
    std::function<void(WebRTCHarness&)> arrange;
    std::function<void(WebRTCHarness&)> act;
    std::string message;
    bool tornDown;
  };
  const std::vector<Case> cases = {
      {"microphone refused", [](WebRTCHarness& h) { h.granted = false; }, nullptr, WebRTCLiveTransport::microphoneOffText,
       false},
      {"no peer connection", [](WebRTCHarness& h) { h.stack->refuses = true; }, nullptr, "Couldn't set up the call", true},
      {"no data channel", [](WebRTCHarness& h) { h.peer().makesChannel = false; }, nullptr, "Couldn't set up the call",
       true},
      {"offer without description or error", [](WebRTCHarness& h) { h.peer().offer.reset(); }, nullptr,
       "Couldn't create the call offer", true},
      {"offer error passes unchanged",
       [](WebRTCHarness& h) { h.peer().offerError = std::make_exception_ptr(std::runtime_error("sdp broke")); }, nullptr,
       "sdp broke", true},
      {"remote description error passes unchanged",
       [](WebRTCHarness& h) { h.peer().remoteError = std::make_exception_ptr(std::runtime_error("bad answer")); },
       [](WebRTCHarness& h) { h.vs.advance(2.25); }, "bad answer", true},
      {"exchange error passes unchanged",
       [](WebRTCHarness& h) {
         h.duringExchange = []() -> QCoro::Task<void> {
           // The co_return after it is never reached but makes the lambda a coroutine, so the
           // error comes out of the awaited task as it would from a real exchange.
           throw std::runtime_error("agent said no");
           co_return;
         };
       },
       [](WebRTCHarness& h) { h.vs.advance(2.25); }, "agent said no", true},
      {"no session.started in 15 s", nullptr,
       [](WebRTCHarness& h) {
         // The 15 s belong to the start wait, so the clock may move on only after the answer has
         // been set: at 14.99 s the call is still waiting, 0.01 s later it fails.
         h.vs.advance(2.25);
         ASSERT_TRUE(h.vs.runUntil([&] { return !h.peer().remoteSet.empty(); }));
         h.vs.advance(14.99);
         EXPECT_FALSE(h.done);
         h.vs.advance(0.01);
       },
       "Timed out waiting for the call to start", true},
      {"connection failed before the start",
       nullptr,
       [](WebRTCHarness& h) {
         h.vs.advance(2.25);
         ASSERT_TRUE(h.vs.runUntil([&] { return !h.peer().remoteSet.empty(); }));
         // State 4 is "failed". Before the start it ends the call with an error; after the start
         // the same state is passed to the controller and the call stays open.
         h.connection(4);
       },
       "Call dropped: the connection failed.", true},
      {"data channel closed during the candidate wait", nullptr, [](WebRTCHarness& h) { h.channelState(3); },
       "Live session closed", true},
      {"malformed event during the candidate wait", nullptr, [](WebRTCHarness& h) { h.receive("nope"); },
       "Live session sent a malformed event", true},
      {"closed by the owner while waiting", nullptr, [](WebRTCHarness& h) { h.transport->close(); }, "Cancelled", true},
      {"cancelled in the candidate wait", nullptr, [](WebRTCHarness& h) { h.task.cancel(); }, "Cancelled", true},
      {"cancelled in the pause", nullptr,
       [](WebRTCHarness& h) {
         // 2.1 s lies between the end of the candidate wait at 2 s and the end of the pause at
         // 2.25 s, so the cancellation falls in the pause.
         h.vs.advance(2.1);
         h.task.cancel();
       },
       "Cancelled", true},
      {"cancelled while the exchange runs and it returns",
       [](WebRTCHarness& h) {
         // The exchange ignores the cancellation and returns an answer all the same, so the
         // transport has to look at the token again afterwards instead of going on with that
         // answer.
         h.duringExchange = [&h]() -> QCoro::Task<void> {
           h.task.cancel();
           co_return;
         };
       },
       [](WebRTCHarness& h) { h.vs.advance(2.25); }, "Cancelled", true},
      {"cancelled while the exchange runs and it fails with the cancellation",
       [](WebRTCHarness& h) {
         // Here the exchange itself throws CancellationError. The case still expects `failure` to
         // be set, so the transport must turn it into its own "Cancelled" error once there is a
         // call to tear down.
         h.duringExchange = [&h]() -> QCoro::Task<void> {
           h.task.cancel();
           throw platform::CancellationError();
           co_return;
         };
       },
       [](WebRTCHarness& h) { h.vs.advance(2.25); }, "Cancelled", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WebRTCHarness h;
    if (c.arrange) c.arrange(h);
    h.begin();
    if (c.act) c.act(h);
    // Some cases end on the rewrite's thread, such as the refused answer, so `done` is waited for
    // even though `act` has already moved the clock.
    ASSERT_TRUE(h.vs.runUntil([&] { return h.done; }));
    ASSERT_TRUE(h.failure);
    EXPECT_EQ(*h.failure, c.message);
    EXPECT_EQ(h.transport->isClosed(), c.tornDown);
    // A stack that refuses has handed out no peer, so there is no close to count in that case.
    if (c.tornDown && h.stack->made > 0 && !h.stack->refuses) {
      EXPECT_EQ(h.peer().closes, 1);
    }
    EXPECT_TRUE(h.closes.empty()) << "a start failure is not a close";
    EXPECT_FALSE(h.transport->isMonitoring());
  }
}

// Where the media module cannot be loaded the call fails to set up, saying why.
TEST(WebRTCLiveTransport, WithoutAStackTheSetupFailureSaysWhy) {
  WebRTCHarness h("the media module /opt/orvek/lib/orvek/liborvek-media.so could not be loaded: libgstwebrtc-1.0.so.0: "
                  "cannot open shared object file");
  h.begin();
  ASSERT_TRUE(h.vs.runUntil([&] { return h.done; }));
  // The stack's own reason follows the usual text after a colon. Where a stack is present but
  // refuses the connection, there is no reason and the text stands alone.
  EXPECT_EQ(h.failure, std::optional<std::string>("Couldn't set up the call: the media module "
                                                  "/opt/orvek/lib/orvek/liborvek-media.so could not be loaded: "
                                                  "libgstwebrtc-1.0.so.0: cannot open shared object file"));
  EXPECT_TRUE(h.transport->isClosed());
  EXPECT_EQ(h.stack->made, 0);
}

TEST(WebRTCLiveTransport, CancelledWhenThePermissionAnswerArrivesFailsWithTheCancellationItself) {
  WebRTCHarness h;
  platform::CancellationToken token;
  // Cancelled before the start is called, while the microphone is still granted, so what stops the
  // call is the check after the permission answer. `start` is called directly because `begin()`
  // would pass its own task's token.
  token.cancel();
  bool cancelled = false;
  platform::TaskHandle<>::start([&]() -> QCoro::Task<void> {
    try {
      co_await h.transport->start([](std::string) -> QCoro::Task<std::string> { co_return ""; }, token);
    } catch (const platform::CancellationError&) {
      cancelled = true;
    }
  });
  h.vs.runUntilIdle();
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(h.stack->made, 0) << "nothing built, nothing torn down";
  EXPECT_FALSE(h.transport->isClosed());
}

TEST(WebRTCLiveTransport, AfterTheStartMessagesAndStatesReachTheController) {
  {
    WebRTCHarness h;
    h.startLive();
    // States 2, 3, 4 and 9 give three reports: connected is false, disconnected and failed are
    // true. The unknown 9 is logged by its number and reported to no one.
    h.connection(2);
    h.connection(3);
    h.connection(4);
    h.connection(9);
    EXPECT_EQ(h.lost, (std::vector<bool>{false, true, true}));
    EXPECT_TRUE(h.logged("connection: connected"));
    EXPECT_TRUE(h.logged("connection: failed"));
    EXPECT_TRUE(h.logged("connection: state 9"));
    EXPECT_FALSE(h.transport->isClosed()) << "a failed connection after the start is the controller's to judge";
    h.receive(closedJSON);
    EXPECT_EQ(h.events.back(), closedJSON) << "session.closed reaches onEvent while not closing";
    EXPECT_TRUE(h.closes.empty());
  }
  {
    WebRTCHarness h;
    h.startLive();
    // Unlike a close by the owner, a malformed message tears the call down at once, with no
    // "session.close" and no wait, and `onClosed` gets the reason.
    h.receive("{not json");
    EXPECT_EQ(h.closes, (std::vector<std::optional<std::string>>{std::string("Live session sent a malformed event")}));
    EXPECT_TRUE(h.tornDown());
    EXPECT_TRUE(h.monitorCancelled);
    EXPECT_THROW(h.transport->send("{}"), LiveCallTransportError);
    h.receive(deltaJSON);
    h.connection(3);
    EXPECT_EQ(h.events.size(), 1u) << "nothing after teardown";
    EXPECT_TRUE(h.lost.empty());
  }
  {
    WebRTCHarness h;
    h.startLive();
    // 3 is the closed state. Before the start this fails with "Live session closed"; after it
    // `onClosed` is called with no reason.
    h.channelState(3);
    EXPECT_EQ(h.closes, (std::vector<std::optional<std::string>>{std::nullopt})) << "no message, not the closed text";
    EXPECT_TRUE(h.tornDown());
  }
}

TEST(WebRTCLiveTransport, PoliteClose) {
  WebRTCHarness h;
  h.startLive();
  h.transport->close();
  // The second call must change nothing: the message list below still has one entry.
  h.transport->close();
  EXPECT_EQ(h.channel().sent, std::vector<std::string>{R"({"type":"session.close"})"}) << "one close message";
  EXPECT_TRUE(h.transport->isClosing());
  EXPECT_FALSE(h.peer().mic->enabled);
  EXPECT_FALSE(h.peer().speaker->enabled);
  EXPECT_THROW(h.transport->send("{}"), LiveCallTransportError) << "even though the channel is still open";
  const auto logsBefore = h.logs.size();
  h.receive(deltaJSON);
  // While closing, even a message that is not JSON is dropped. Treated as malformed, it would end
  // the call early and call `onClosed`, which must stay silent when the owner closes.
  h.receive("garbage");
  h.connection(4);
  EXPECT_EQ(h.events, std::vector<std::string>{startedJSON}) << "events are dropped while closing";
  EXPECT_EQ(h.logs.size(), logsBefore) << "connection states are not even logged";
  EXPECT_FALSE(h.transport->isClosed());
  EXPECT_TRUE(h.transport->isMonitoring()) << "levels flow until teardown";
  h.receive(closedJSON);
  EXPECT_TRUE(h.tornDown());
  EXPECT_TRUE(h.closes.empty());
  EXPECT_FALSE(h.transport->isMonitoring());
}

TEST(WebRTCLiveTransport, CloseEndsByChannelOrDeadlineAndAtOnceWithoutAnOpenChannel) {
  {
    WebRTCHarness h;
    h.startLive();
    h.transport->close();
    // 14.9 + 0.1 reaches the 15 s deadline with no answer from the other side, and the teardown
    // then happens without a report to `onClosed`.
    h.vs.advance(14.9);
    EXPECT_FALSE(h.transport->isClosed());
    h.vs.advance(0.1);
    EXPECT_TRUE(h.tornDown());
    EXPECT_TRUE(h.closes.empty());
  }
  {
    WebRTCHarness h;
    h.startLive();
    h.transport->close();
    h.channelState(3);
    EXPECT_TRUE(h.tornDown());
    EXPECT_TRUE(h.closes.empty());
  }
  {
    WebRTCHarness h;
    // With no connection yet there is nothing to say goodbye to, so the transport is closed at
    // once and a later start is refused as "Cancelled".
    h.transport->close();
    EXPECT_TRUE(h.transport->isClosed()) << "before start";
    h.begin();
    EXPECT_EQ(h.failure, std::optional<std::string>("Cancelled"));
  }
  {
    WebRTCHarness h;
    h.begin();
    h.transport->close();  // the channel is still connecting
    EXPECT_TRUE(h.tornDown());
    EXPECT_TRUE(h.channel().sent.empty());
    EXPECT_TRUE(h.closes.empty());
  }
}

TEST(WebRTCLiveTransport, MuteChosenWhileConnectingIsAppliedToTheTrack) {
  WebRTCHarness h;
  // There is no microphone track yet. The choice has to be remembered and applied when the track
  // is added, or the call would begin with the microphone live.
  h.transport->setMuted(true);
  h.begin();
  EXPECT_FALSE(h.peer().mic->enabled);
}

TEST(WebRTCLiveTransport, SamplesLevelsEveryHundredFiftyMillisecondsUntilTeardown) {
  WebRTCHarness h;
  h.startLive();
  h.vs.advance(0.149);
  EXPECT_TRUE(h.peer().statistics_.empty());
  h.vs.advance(0.001);
  ASSERT_EQ(h.peer().statistics_.size(), 1u);
  // The "media-source" entry gives the first level, what the microphone sends, and "inbound-rtp"
  // the second, what the agent says: 0.4 and 0.7 become {0.4, 0.7}.
  h.peer().statistics_[0]({{"media-source", {{"kind", std::string("audio")}, {"audioLevel", 0.4}}},
                           {"inbound-rtp", {{"kind", std::string("audio")}, {"audioLevel", 0.7}}}});
  h.vs.runUntilIdle();
  ASSERT_EQ(h.levels.size(), 1u);
  EXPECT_EQ(h.levels[0], (LiveAudioLevels{0.4, 0.7}));
  h.vs.advance(0.15);
  ASSERT_EQ(h.peer().statistics_.size(), 2u);
  // The second request is still unanswered when the call is torn down, so its completion below
  // arrives late. The further second of clock would hold six more ticks if the timer were still
  // running.
  h.transport->close();
  h.receive(closedJSON);
  h.peer().statistics_[1]({});
  h.vs.advance(1);
  EXPECT_EQ(h.levels.size(), 1u) << "a completion after teardown delivers nothing";
  EXPECT_EQ(h.peer().statistics_.size(), 2u) << "no tick after teardown";
}

TEST(WebRTCLiveTransport, LevelsOfAReport) {
  using Values = std::map<std::string, std::variant<std::string, double, bool>>;
  // A level counts if its entry's kind is the string "audio" and the level itself is a number: the
  // string "0.5", a kind of `true` and a missing level all give 0. Two inbound entries of 0.2 and
  // 0.3 give 0.3, not their sum.
  const std::string audio = "audio";
  const std::vector<std::pair<WebRTCStatisticsReport, LiveAudioLevels>> cases = {
      {{}, {0, 0}},
      {{{"media-source", Values{{"kind", audio}, {"audioLevel", 0.5}}}}, {0.5, 0}},
      {{{"media-source", Values{{"kind", std::string("video")}, {"audioLevel", 0.5}}}}, {0, 0}},
      {{{"media-source", Values{{"kind", audio}}}}, {0, 0}},
      {{{"media-source", Values{{"kind", audio}, {"audioLevel", std::string("0.5")}}}}, {0, 0}},
      {{{"media-source", Values{{"kind", true}, {"audioLevel", 0.5}}}}, {0, 0}},
      {{{"outbound-rtp", Values{{"kind", audio}, {"audioLevel", 0.5}}}}, {0, 0}},
      {{{"inbound-rtp", Values{{"kind", audio}, {"audioLevel", 0.2}}},
        {"inbound-rtp", Values{{"kind", audio}, {"audioLevel", 0.3}}}},
       {0, 0.3}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(WebRTCLiveTransport::levelsOf(cases[i].first), cases[i].second) << "case " << i;
  }
}

TEST(WebRTCLiveTransport, PathChangesAddOnlyNewNAT64CandidatesOnce) {
  WebRTCHarness h;
  h.startLive();
  ASSERT_NE(h.monitor, nullptr);
  const auto logsBefore = h.logs.size();
  // The twin for this address went in with the rewritten answer, so adding it again would give the
  // peer a duplicate.
  h.monitor->update(true);
  h.vs.runUntilIdle();
  EXPECT_TRUE(h.peer().added.empty()) << "the rewritten answer already gave these";
  h.monitor->update(false);
  h.vs.runUntilIdle();
  EXPECT_EQ(h.logs.size(), logsBefore);
  {
    std::lock_guard guard(h.nat64->lock);
    // Changes the prefix as a move to another network would. The same IPv4 address now has a twin
    // not seen before, and the two updates that follow must add it once between them.
    h.nat64->addresses["192.0.2.1"] = "2001:db8:64::c000:201";
  }
  h.monitor->update(true);
  h.monitor->update(true);
  h.vs.runUntilIdle();
  // The port and type are those of the answer's candidate and the priority is one lower. It is
  // passed without the "a=" that starts the line in a description.
  EXPECT_EQ(h.peer().added, std::vector<std::string>{"candidate:16 1 UDP 2122260222 2001:db8:64::c000:201 5000 typ host"});
  EXPECT_TRUE(h.logged("network changed: adding 1 NAT64 candidates"));
  h.transport->close();
  h.receive(closedJSON);
  EXPECT_TRUE(h.monitorCancelled);
  h.transport->addNAT64Candidates({"candidate:9 1 UDP 1 2001:db8::9 9 typ host"});
  EXPECT_EQ(h.peer().added.size(), 1u) << "ignored after teardown";
}

TEST(WebRTCLiveTransport, CandidateSummary) {
  // A candidate line that ends at "typ" is left out. The transport is put in lower case while the
  // type keeps its spelling, so "TCP" and "HOST" give "tcp v6 HOST". Lines may end in either
  // "\r\n" or "\n", and a doubled space between fields does no harm.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"v=0\r\ns=-\r\n", "none"},
      {"a=candidate:1 1 udp 1 10.0.0.1 5000 typ\r\n", "none"},
      {"a=candidate:1 1 UDP 1 10.0.0.1 5000 typ host\r\na=candidate:2 1 udp 1 10.0.0.2 5001 typ host\n"
       "a=candidate:3 1 udp 1 203.0.113.1 5002 typ srflx raddr 10.0.0.1 rport 5000\r\n",
       "udp v4 host \u00d72, udp v4 srflx \u00d71"},
      {"a=candidate:1 1 TCP 1 fe80::1 9 typ HOST tcptype active\r\na=candidate:2  1 udp 1 ::1 5 typ host\r\n",
       "tcp v6 HOST \u00d71, udp v6 host \u00d71"},
  };
  for (const auto& [sdp, summary] : cases) EXPECT_EQ(WebRTCLiveTransport::candidateSummary(sdp), summary) << sdp;
}

TEST(WebRTCLiveTransport, ConnectionStateNamesAndTheDetachedProxy) {
  // The position in the list is the state's number, so 2 is "connected" and 4 "failed". A number
  // outside 0 to 5 is named by its value.
  const std::vector<std::string> names = {"new", "connecting", "connected", "disconnected", "failed", "closed"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(WebRTCLiveTransport::connectionStateName(i), names[i]);
  EXPECT_EQ(WebRTCLiveTransport::connectionStateName(-1), "state -1");

  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  auto proxy = WebRTCEventProxy::create();
  int data = 0;
  proxy->onData = [&](const std::string&) { ++data; };
  proxy->dataChannelMessage("a");
  vs.runUntilIdle();
  // After the detach the proxy may still be called by the stack but passes nothing on, so `data`
  // stays at the 1 from the first message.
  proxy->detach();
  proxy->dataChannelMessage("b");
  vs.runUntilIdle();
  EXPECT_EQ(data, 1);
}

// A report of a stack thread that is on its way to the main queue while the transport detaches the proxy: detach()
// returns only once it is queued, so nothing of it arrives after the detach (when the queue and the scheduler may
// already be gone). The scheduler below holds that report's hand-over until the detach has returned, or half a
// second has passed.
TEST(WebRTCLiveTransport, AReportOnItsWayWhenTheProxyDetachesIsQueuedBeforeDetachReturns) {
  // Shared by the stack's thread and the main thread; every field is read and written under
  // `mutex`.
  struct Hold {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool detached = false;
    bool arrivedAfterDetach = false;
  };
  class HoldingScheduler final : public platform::Scheduler {
   public:
    HoldingScheduler(platform::VirtualScheduler& inner, Hold& hold) : inner_(inner), hold_(hold) {}
    platform::ContinuousInstant now() const override { return inner_.now(); }
    platform::Instant nowWall() const override { return inner_.nowWall(); }
    double mediaTime() const override { return inner_.mediaTime(); }
    platform::TimerHandle scheduleAt(platform::ContinuousInstant deadline, platform::Executor& executor,
                                     std::function<void()> fn) override {
      return inner_.scheduleAt(deadline, executor, std::move(fn));
    }
    void post(platform::Executor& executor, std::function<void()> fn) override {
      // Posts from the main thread go straight through. Holding those would block the thread that
      // has to call `detach()`.
      if (!platform::isMainThread()) {
        std::unique_lock lock(hold_.mutex);
        hold_.entered = true;
        hold_.changed.notify_all();
        // The time limit is what lets the test end: `detach()` waits for this report, and this
        // report waits for `detach()`. The half second runs out with `detached` still false, the
        // report is queued, and `detach()` can return.
        hold_.changed.wait_for(lock, std::chrono::milliseconds(500), [&] { return hold_.detached; });
        // True if `detach()` returned while this report was still on its way, which is what the
        // test must not see.
        hold_.arrivedAfterDetach = hold_.detached;
      }
      inner_.post(executor, std::move(fn));
    }

   private:
    platform::VirtualScheduler& inner_;
    Hold& hold_;
  };

  platform::VirtualScheduler vs;
  Hold hold;
  HoldingScheduler holding(vs, hold);
  // Declared after everything it relies on, so it is uninstalled before the holding scheduler and
  // the virtual one go.
  platform::ScopedScheduler installed{holding};
  auto proxy = WebRTCEventProxy::create();
  std::vector<int> states;
  proxy->onConnectionState = [&](int state) { states.push_back(state); };
  std::thread stack([&] { proxy->connectionState(2); });
  {
    std::unique_lock lock(hold.mutex);
    // Makes sure the stack's thread is already inside `post` when `detach()` is called. Otherwise
    // the detach could come first, the report would be dropped, and the test would prove nothing.
    ASSERT_TRUE(hold.changed.wait_for(lock, std::chrono::seconds(10), [&] { return hold.entered; }));
  }
  proxy->detach();
  {
    std::lock_guard lock(hold.mutex);
    hold.detached = true;
    hold.changed.notify_all();
  }
  // Joined before the queue is run, so the report has certainly been posted and the state 2 is
  // there to be delivered.
  stack.join();
  vs.runUntilIdle();
  EXPECT_EQ(states, std::vector<int>{2}) << "a report queued before the detach is still delivered";
  std::lock_guard lock(hold.mutex);
  EXPECT_FALSE(hold.arrivedAfterDetach) << "a report reached the scheduler after the proxy was detached";
}

}  // namespace

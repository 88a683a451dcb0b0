// The live-call controller on the virtual clock with a fake transport, account and link: starts and replaced
// calls, hang-up during the preparation, closes while connecting and while live, the 30 s grace, account removal,
// the relay's end, the drafted conversation a retry reuses, and the state the views read.

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "App/LiveCall/LiveCallController.h"
#include "Platform/Cancellation.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/TempDir.h"
#include "FakeLiveCallLink.h"

using namespace orvek;
using platform::seconds;
using CallPhase = LiveCallController::Phase;
using CallStatus = LiveCallController::Status;

namespace {

// Tests the controller against a transport, account and link that record what they are asked and
// answer from memory. A started call gets a new fake transport, whose offer goes through the
// account's `startSession` and whose answer comes back to it; after that, tests push events in
// through the transport and instructions in through the link's streams. Time moves only when a
// test advances the virtual clock, so `runUntilIdle()` alone leaves a sleeping step pending. Tests
// read the outcome from the controller's observable state, its log and the fakes' records.
struct FakeTransport : LiveCallTransport {
  std::vector<std::string> answers;
  std::vector<std::string> sent;
  int closes = 0;
  bool failAfterExchange = false;
  std::optional<bool> mutedNow;
  QCoro::Task<void> start(Exchange exchange, platform::CancellationToken token) override {
    // The answer is recorded before the token is checked, so a call cancelled during the exchange
    // can still leave an answer here.
    answers.push_back(co_await exchange("v=0\r\noffer\r\n"));
    token.throwIfCancelled();
    if (failAfterExchange) throw LiveCallTransportError("ICE failed");
  }
  void send(const std::string& bytes) override {
    if (closes > 0) throw LiveCallTransportError("Live session is not connected");
    sent.push_back(bytes);
  }
  void setMuted(bool m) override { mutedNow = m; }
  void pickRoute(const LiveRouteChoice&) override {}
  LiveAudioRoute route() const override { return LiveAudioRoute::speaker(); }
  void close() override { ++closes; }
  // Goes through the real decoder. Text that does not decode, or an event sent before `onEvent` is
  // set, is dropped without a failure, so a typing slip in a test's JSON shows up only as a
  // missing effect.
  void emit(const std::string& json) {
    if (auto event = LiveInboundEvent::decode(json); event && onEvent) onEvent(*event, json);
  }
};

using livecalltest::FakeLink;

struct Harness {
  platform::VirtualScheduler vs;
  // Declared ahead of the controller so that the sleeps in the fakes and in the controller use
  // `vs`.
  platform::ScopedScheduler installed{vs};
  testsupport::TempDir dir;
  platform::NotificationCenter center;
  // One entry for each transport made, kept after the controller lets go of it, so a test can
  // still read the closes of an earlier call.
  std::vector<std::shared_ptr<FakeTransport>> transports;
  // The same link serves every call of a harness, so its streams, posts and ends add up across
  // calls.
  std::shared_ptr<FakeLink> link = std::make_shared<FakeLink>();
  std::vector<std::string> remote;
  std::vector<std::pair<std::string, std::string>> sessionsAsked;  // target conversation, offer
  std::vector<std::string> hydrated;
  bool hasSession = true;
  // At 0 a call goes live without time passing. A positive value holds it in the connecting phase
  // for that many virtual seconds.
  double answerSeconds = 0;
  std::shared_ptr<LiveCallController> controller;

  Harness() {
    LiveCallController::Environment env;
    // The controller gets plain pointers to the notification centre and the scheduler, so both are
    // declared before it and outlive it.
    env.notifications = &center;
    env.log = std::make_unique<LiveCallLog>(std::filesystem::path(dir.path()) / "live-calls",
                                            [this](bool warn, const std::string& message, const auto&) {
                                              remote.push_back((warn ? "W " : "I ") + message);
                                            },
                                            vs);
    env.scheduler = &vs;
    env.makeTransport = [this] {
      transports.push_back(std::make_shared<FakeTransport>());
      return transports.back();
    };
    // An empty result stands for an account that is no longer signed in. `hasSession` is read when
    // the call asks, so a test must set it before the scheduler runs.
    env.session = [this](std::string) -> QCoro::Task<std::optional<LiveCallController::Account>> {
      if (!hasSession) co_return std::nullopt;
      LiveCallController::Account account;
      account.startSession = [this](const LiveCallTarget& target, std::string offer,
                                    std::optional<LiveConversationSettings>) -> QCoro::Task<LiveSessionAnswer> {
        sessionsAsked.emplace_back(target.conversationID, offer);
        if (answerSeconds > 0) co_await platform::sleep(seconds(answerSeconds));
        co_return LiveSessionAnswer{{"ls-1"}, {"v=0\r\nanswer\r\n"}};
      };
      account.makeLink = [this](const LiveCallTarget&, const std::string&) { return link; };
      account.hydrate = [this](std::string conversationID, std::string) -> QCoro::Task<void> {
        hydrated.push_back(conversationID);
        co_return;
      };
      co_return account;
    };
    controller = std::make_shared<LiveCallController>(std::move(env));
    controller->setAuthorized(true);
  }
  // Hangs up and drops the controller, then runs what is left, all while the members that the
  // callbacks reach through `this` are still alive.
  ~Harness() {
    controller->hangUp();
    controller.reset();
    vs.runUntilIdle();
  }
  static LiveCallRequest request(std::string conversationID = "c1") {
    return LiveCallRequest{LiveCallTarget{"acct", "vm1", "https://vm1.example", std::move(conversationID), "Title", ""},
                           std::nullopt, {}};
  }
  // A failed `ASSERT` leaves only this function; the calling test goes on, so its later checks may
  // fail as a consequence.
  void startLive(LiveCallRequest r = request()) {
    controller->start(std::move(r));
    vs.runUntilIdle();
    ASSERT_EQ(controller->phase.get(), CallPhase::live);
  }
  // Needs at least one started call; with no transport made, `back()` on the empty vector is
  // undefined.
  FakeTransport& transport() { return *transports.back(); }
  const std::vector<std::string>& lines() { return controller->log().lines.get(); }
  // Matches the end of a line because a prefix comes before the message. Only the current call's
  // lines are searched, as a new call clears them.
  bool logged(std::string_view text) {
    return std::any_of(lines().begin(), lines().end(), [&](const auto& l) { return l.ends_with(text); });
  }
};

TEST(LiveCallController, ACallGoesLiveThroughTheOfferExchangeAndTheRelay) {
  Harness h;
  h.startLive();
  EXPECT_EQ(h.sessionsAsked, (std::vector<std::pair<std::string, std::string>>{{"c1", "v=0\r\noffer\r\n"}}));
  EXPECT_EQ(h.transport().answers, (std::vector<std::string>{"v=0\r\nanswer\r\n"}));
  EXPECT_TRUE(h.controller->hasRelay());
  EXPECT_TRUE(h.controller->startedAt.get());
  EXPECT_TRUE(h.logged("call to vm1/c1 (Title)"));
  // The 12 bytes are the fake offer: `v=0` and `offer` make 8, and two CRLF pairs add 4.
  EXPECT_TRUE(h.logged("offer ready (12 bytes); asking Drevan for a session"));
  EXPECT_TRUE(h.logged("live-session answered in 0.0s (session ls-1)"));
  EXPECT_TRUE(h.logged("live (session started)"));
  EXPECT_EQ(h.remote.front(), "I live-call: call to vm1/c1 (Title)");
}

TEST(LiveCallController, StartWhileLiveHangsUpAndClosesTheOldTransport) {
  Harness h;
  h.startLive();
  // A leftover error is planted to prove that a new start clears it.
  h.controller->error.set(std::string("old"));
  h.controller->start(Harness::request("c2"));
  // The scheduler has not run since `start`, so the new transport, the close of the old one and
  // the connecting phase must all happen inside that call.
  EXPECT_EQ(h.transports.size(), 2U);
  EXPECT_GE(h.transports[0]->closes, 1);
  EXPECT_EQ(h.controller->phase.get(), CallPhase::connecting);
  EXPECT_EQ(h.controller->error.get(), std::nullopt);
  // The new call's log starts afresh; the hang-up line went to the previous call's.
  EXPECT_TRUE(h.logged("call to vm1/c2 (Title)"));
  // `remote` is never cleared, so the hang-up line of the first call can still be found there.
  EXPECT_TRUE(std::find(h.remote.begin(), h.remote.end(), "I live-call: hung up") != h.remote.end());
}

TEST(LiveCallController, StartBeforeAuthorizationDoesNothing) {
  Harness h;
  // The harness authorizes the controller when it is built, so this has to be taken back first.
  h.controller->setAuthorized(false);
  h.controller->start(Harness::request());
  h.vs.runUntilIdle();
  EXPECT_TRUE(h.transports.empty());
  EXPECT_EQ(h.controller->phase.get(), CallPhase::idle);
  EXPECT_FALSE(h.controller->target.get());
}

TEST(LiveCallController, AnAccountWithoutASessionFailsTheCall) {
  Harness h;
  h.hasSession = false;
  h.controller->start(Harness::request());
  h.vs.runUntilIdle();
  EXPECT_EQ(h.controller->phase.get(), CallPhase::idle);
  EXPECT_EQ(h.controller->error.get(), std::string(LiveCallController::noSessionText));
  EXPECT_TRUE(h.logged("call failed: This account is no longer signed in."));
  // The transport is made before the account is looked up, which is why there is one to close
  // although no offer was exchanged.
  EXPECT_EQ(h.transport().closes, 1) << "the reset closes the transport it drops";
}

TEST(LiveCallController, HangUpDuringPrepareLeavesNoError) {
  Harness h;
  auto r = Harness::request("");
  // The preparation would finish at 1 s. The hang-up comes at 0.5 s and the clock then runs to 1.5
  // s, so the late conversation ID arrives for a call that is gone and must not lead to a session.
  r.prepare = []() -> QCoro::Task<std::string> {
    co_await platform::sleep(seconds(1));
    co_return std::string("c-new");
  };
  h.controller->start(r);
  h.vs.advance(0.5);
  h.controller->hangUp();
  h.vs.advance(1);
  EXPECT_EQ(h.controller->phase.get(), CallPhase::idle);
  EXPECT_EQ(h.controller->error.get(), std::nullopt);
  EXPECT_TRUE(h.sessionsAsked.empty());
  EXPECT_GE(h.transport().closes, 1);
}

TEST(LiveCallController, ARetryReusesTheDraftedConversation) {
  Harness h;
  auto r = Harness::request("");
  r.prepare = []() -> QCoro::Task<std::string> { co_return std::string("c-new"); };
  h.startLive(r);
  EXPECT_EQ(h.controller->target.get()->conversationID, "c-new");
  ASSERT_TRUE(h.controller->lastRequest());
  EXPECT_EQ(h.controller->lastRequest()->target.conversationID, "c-new");
  // The stored request has the new conversation ID and no `prepare`, so a retry does not draft a
  // second conversation.
  EXPECT_FALSE(h.controller->lastRequest()->prepare);
  EXPECT_TRUE(h.logged("draft c-new created for the call"));
  EXPECT_EQ(h.sessionsAsked.front().first, "c-new");
}

TEST(LiveCallController, TransportCloseCountsOnlyWhileLive) {
  Harness h;
  h.answerSeconds = 1;
  h.controller->start(Harness::request());
  h.vs.advance(0.5);
  // The exchange takes 1 s, so at 0.5 s the call is still connecting and the close is ignored; the
  // call goes live afterwards as if nothing had happened.
  h.transport().onClosed(std::string("peer went away"));
  EXPECT_EQ(h.controller->phase.get(), CallPhase::connecting);
  h.vs.advance(1);
  ASSERT_EQ(h.controller->phase.get(), CallPhase::live);
  h.transport().onClosed(std::string("peer went away"));
  EXPECT_EQ(h.controller->phase.get(), CallPhase::idle);
  EXPECT_EQ(h.controller->error.get(), std::string("peer went away"));
  EXPECT_TRUE(h.logged("session ended by Live/transport: peer went away"));
  EXPECT_TRUE(h.controller->target.get()) << "the target stays for a retry";
}

TEST(LiveCallController, ConnectionLossHasOneThirtySecondGrace) {
  {
    Harness h;
    h.startLive();
    h.transport().onConnectionLost(true);
    EXPECT_EQ(h.controller->status(), CallStatus::reconnecting);
    h.vs.advance(20);
    h.transport().onConnectionLost(false);
    // By now 80 s have passed since the loss, well over the 30 s grace, so the call survives only
    // if regaining the connection cancelled the timer.
    h.vs.advance(60);
    EXPECT_EQ(h.controller->phase.get(), CallPhase::live);
    EXPECT_FALSE(h.controller->connectionLost.get());
  }
  {
    Harness h;
    h.startLive();
    h.transport().onConnectionLost(true);
    h.vs.advance(10);
    h.transport().onConnectionLost(true);  // does not restart the grace
    // 10 + 19.9 = 29.9 s after the first loss the call is still live, and the next 0.1 s ends it.
    // Had the second report restarted the grace, the call would last until 40 s.
    h.vs.advance(19.9);
    EXPECT_EQ(h.controller->phase.get(), CallPhase::live);
    h.vs.advance(0.1);
    EXPECT_EQ(h.controller->phase.get(), CallPhase::idle);
    EXPECT_EQ(h.controller->error.get(), std::string(LiveCallController::lostConnectionText));
    EXPECT_TRUE(h.logged("connection didn't come back"));
  }
}

TEST(LiveCallController, RemovingTheCallsAccountHangsUp) {
  Harness h;
  h.startLive();
  // Another account's removal is posted first, to show that the ID is compared and not just the
  // notification received.
  h.center.post(LiveCallController::accountWillBeRemovedNotification, nullptr, {{"accountID", std::string("other")}});
  h.vs.runUntilIdle();
  EXPECT_EQ(h.controller->phase.get(), CallPhase::live);
  h.center.post(LiveCallController::accountWillBeRemovedNotification, nullptr, {{"accountID", std::string("acct")}});
  h.vs.runUntilIdle();
  EXPECT_EQ(h.controller->phase.get(), CallPhase::idle);
}

TEST(LiveCallController, TheRelaysStopEndsTheCallWithItsMessage) {
  Harness h;
  h.startLive();
  ASSERT_FALSE(h.link->streams.empty());
  h.link->streams.back().yield({1, LiveInstruction{LiveInstruction::Activity{true}}});
  h.vs.runUntilIdle();
  EXPECT_EQ(h.controller->status(), CallStatus::working);
  h.link->streams.back().yield({2, LiveInstruction{LiveInstruction::Activity{false}}});
  h.vs.runUntilIdle();
  // The list holds exactly one entry, so the conversation is hydrated when the hand-off ends and
  // not at the start of the call or of the hand-off.
  EXPECT_EQ(h.hydrated, (std::vector<std::string>{"c1"}));
  h.link->streams.back().yield({3, LiveInstruction{LiveInstruction::Stop{"Drevan ended the call."}}});
  h.vs.runUntilIdle();
  EXPECT_EQ(h.controller->phase.get(), CallPhase::idle);
  EXPECT_EQ(h.controller->error.get(), std::string("Drevan ended the call."));
  // A stop that comes from the relay still ends the link, and does so once.
  EXPECT_EQ(h.link->ends, 1);
}

TEST(LiveCallController, EventsBuildTheTranscriptAndReachTheRelay) {
  Harness h;
  h.startLive();
  // The fractional end time is cut to whole milliseconds in the log: 3400.9 becomes 3400.
  h.transport().emit(R"({"type":"session.input_transcript.delta","delta":"Hel","start_ms":1200,"end_ms":3400.9})");
  // A further delta from the same speaker extends the turn, so `Hel` and `lo` make one turn with
  // ID 1. It also shows that the times are optional.
  h.transport().emit(R"({"type":"session.input_transcript.delta","delta":"lo"})");
  h.transport().emit(R"({"type":"session.output_transcript.delta","delta":"Hi"})");
  // A negative offset is logged as invalid and a missing target as nil; the event is still posted.
  h.transport().emit(R"({"type":"session.delegation.created","delegation":{"id":"d1"},"offset_ms":-4})");
  h.transport().emit(R"({"type":"error","error":{"message":"quota"}})");
  h.vs.runUntilIdle();
  EXPECT_EQ(h.controller->transcript.get(),
            (std::vector<LiveTranscriptTurn>{{1, true, "Hello"}, {2, false, "Hi"}}));
  EXPECT_TRUE(h.logged("user 1200-3400ms | Hel"));
  EXPECT_TRUE(h.logged("event delegation.created d1 target=nil offset=invalid"));
  // An error event sets the message but does not end the call.
  EXPECT_EQ(h.controller->error.get(), std::string("quota"));
  EXPECT_EQ(h.controller->phase.get(), CallPhase::live);
  std::size_t posted = 0;
  // Events may be posted in batches of any size, so the events are counted and not the batches:
  // three transcript deltas and one delegation.
  for (const auto& batch : h.link->posts) posted += batch.size();
  EXPECT_EQ(posted, 4U) << "the error event is not posted";
  // The transcript keeps 60 turns; ids keep counting.
  for (int i = 0; i < 60; ++i) {
    // The speakers alternate, starting with the user after the agent's `Hi`, so each delta opens a
    // new turn. That makes 2 + 60 = 62 turns; the oldest two are dropped, leaving IDs 3 to 62.
    h.transport().emit(i % 2 == 0 ? R"({"type":"session.input_transcript.delta","delta":"u"})"
                                  : R"({"type":"session.output_transcript.delta","delta":"a"})");
  }
  EXPECT_EQ(h.controller->transcript.get().size(), 60U);
  EXPECT_EQ(h.controller->transcript.get().front().id, 3);
  EXPECT_EQ(h.controller->transcript.get().back().id, 62);
}

TEST(LiveCallController, StatusTable) {
  Harness h;
  h.startLive();
  auto& c = *h.controller;
  struct Case {
    double output;
    double spokeAgo;  // < 0: never
    bool muted, lost, handingOff;
    CallStatus expected;
  };
  // The rows fix both limits and the precedence. An output of 0.02 is still silence and 0.021 is
  // speech; speech 1.1 s ago still counts and 1.3 s ago does not. Speaking wins over muted, a lost
  // connection over muted, and a hand-off over speaking.
  const std::vector<Case> cases = {
      {0.02, -1, false, false, false, CallStatus::listening}, {0.02, -1, true, false, false, CallStatus::muted},
      {0.021, -1, true, false, false, CallStatus::speaking},  {0, 1.1, false, false, false, CallStatus::speaking},
      {0, 1.3, false, false, false, CallStatus::listening},   {0, -1, true, true, false, CallStatus::reconnecting},
      {0.5, -1, false, false, true, CallStatus::working},
  };
  for (const auto& k : cases) {
    // Each row sets every input again, so no row depends on the one before it.
    c.levels.set({0, k.output});
    c.muted.set(k.muted);
    c.connectionLost.set(k.lost);
    c.isHandingOff.set(k.handingOff);
    if (k.spokeAgo < 0) {
      c.lastLiveSpeech.set(std::nullopt);
    } else {
      c.lastLiveSpeech.set(h.vs.now() - seconds(k.spokeAgo));
    }
    EXPECT_EQ(c.status(), k.expected) << k.output << " " << k.spokeAgo;
  }
  // The last row's hand-off and loud output are still set, so this also shows that connecting
  // takes precedence over both.
  c.phase.set(CallPhase::connecting);
  EXPECT_EQ(c.status(), CallStatus::connecting);
  // Puts back the phase the call is really in before the harness hangs up.
  c.phase.set(CallPhase::live);
}

TEST(LiveCallController, MuteOnlyWhileLiveAndPredicates) {
  Harness h;
  h.answerSeconds = 1;
  // The request has an empty conversation ID and no `prepare`, so the target keeps the empty ID: a
  // lookup with no conversation matches it, and one for `c1` does not.
  h.controller->start(Harness::request(""));
  h.vs.runUntilIdle();
  h.controller->toggleMute();
  EXPECT_FALSE(h.controller->muted.get()) << "toggleMute while connecting does nothing";
  EXPECT_TRUE(h.controller->isInCall("vm1", std::nullopt));
  EXPECT_FALSE(h.controller->isInCall("vm1", std::string("c1")));
  h.vs.advance(1);
  h.controller->toggleMute();
  EXPECT_TRUE(h.controller->muted.get());
  EXPECT_EQ(h.transport().mutedNow, true);
  EXPECT_TRUE(h.controller->showsPill());
  // The chat is the call's own when both the VM and the empty conversation ID match, and the pill
  // is hidden while that chat is visible.
  h.controller->visibleChat.set(LiveVisibleChat{"vm1", ""});
  EXPECT_TRUE(h.controller->isChatVisible());
  EXPECT_FALSE(h.controller->showsPill());
  h.controller->updateTitle("vm1", "", "New");
  EXPECT_EQ(h.controller->target.get()->title, "New");
}

TEST(LiveCallController, OpenCallPostsByWhereTheVMIsShown) {
  Harness h;
  std::vector<std::string> posted;
  for (const char* name : {LiveCallController::openRequestNotification, LiveCallController::selectInDetailNotification}) {
    (void)h.center.addObserver(name, nullptr, platform::DeliveryQueue::postingThread,
                               [&posted, name](const platform::Notification& n) {
                                 // A notification counts only if it carries the call's target, so
                                 // the test checks the payload as well as the name.
                                 if (n.value<LiveCallTarget>("target")) posted.push_back(name);
                               });
  }
  h.startLive(Harness::request(""));
  // With another VM in the detail view neither notification is posted. Once the call's own VM is
  // shown, only the select request is.
  h.controller->detailVM.set(std::string("other"));
  h.controller->openCall();
  EXPECT_TRUE(posted.empty());
  h.controller->detailVM.set(std::string("vm1"));
  h.controller->openCall();
  EXPECT_EQ(posted, (std::vector<std::string>{"liveCallSelectInDetail"}));
}

TEST(LiveCallController, SupportProbeAsksOnceAndForgetsFailures) {
  Harness h;
  int asked = 0;
  bool fail = true;
  std::optional<std::vector<std::string>> capabilities;
  auto fetch = [&]() -> QCoro::Task<std::optional<std::vector<std::string>>> {
    ++asked;
    co_await platform::sleep(seconds(1));
    // `fail` is read after the sleep, so it must keep its value until the clock has passed the
    // probe's end.
    if (fail) throw std::runtime_error("down");
    co_return capabilities;
  };
  h.controller->probeSupport("u", fetch);
  // The first probe for `u` is still waiting, so this one does not fetch again.
  h.controller->probeSupport("u", fetch);
  h.vs.advance(2);
  EXPECT_EQ(asked, 1);
  // A failure stores nothing, not even a negative answer, which is what lets the later probe of
  // `u` ask again.
  EXPECT_FALSE(h.controller->support.get().contains("u"));
  fail = false;
  h.controller->probeSupport("u", fetch);
  h.vs.advance(2);
  EXPECT_EQ(h.controller->support.get().at("u"), false) << "no capabilities: not supported";
  capabilities = std::vector<std::string>{"live-call-events"};
  // A new key is used because `u` already has a stored answer by now.
  h.controller->probeSupport("v", fetch);
  h.vs.advance(2);
  EXPECT_TRUE(h.controller->isSupported(std::string("v")));
  EXPECT_FALSE(h.controller->isSupported(std::nullopt));
  EXPECT_TRUE(h.controller->probing.get().empty());
}

TEST(LiveCallController, UserMessages) {
  // A transport error's own text reaches the user. Audio errors and all others get fixed
  // sentences, so details such as `busy` or `x` stay out of the message.
  EXPECT_EQ(LiveCallController::userMessage(std::make_exception_ptr(LiveCallTransportError("Cancelled"))), "Cancelled");
  EXPECT_EQ(LiveCallController::userMessage(
                std::make_exception_ptr(LiveAudioDomainError("gst-resource-error-quark", 5, "busy"))),
            "Couldn't set up call audio. Try again.");
  EXPECT_EQ(LiveCallController::userMessage(std::make_exception_ptr(std::runtime_error("x"))),
            "The call couldn't start. Try again.");
}

}  // namespace

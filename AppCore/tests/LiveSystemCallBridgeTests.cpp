// The system call bridge against a fake provider: starts that fail or finish late, ends, and the system's events
// for the active call only.

#include <gtest/gtest.h>

#include <stdexcept>

#include "AppCore/LiveSystemCallBridge.h"
#include "Platform/Cancellation.h"
#include "Platform/VirtualScheduler.h"

using namespace orvek;

namespace {

// Writes each request down as a short text in order of arrival, so a test can compare the whole
// sequence and notice an extra or missing call. Only startCall can take time or fail.
struct FakeProvider : LiveSystemCallProvider {
  LiveSystemCallDelegate* delegate = nullptr;
  std::vector<std::string> calls;
  std::vector<QUuid> started;
  bool refuse = false;
  std::string refusedTitle;
  double startSeconds = 0;
  void setDelegate(LiveSystemCallDelegate* d) override { delegate = d; }
  QCoro::Task<void> startCall(QUuid id, std::string title) override {
    started.push_back(id);
    calls.push_back("start " + title);
    // The outcome is fixed before the wait, so changing refuse or refusedTitle while a start is
    // pending does not affect that start.
    const bool refused = refuse || title == refusedTitle;
    if (startSeconds > 0) co_await platform::sleep(platform::seconds(startSeconds));
    if (refused) throw std::runtime_error("The system refused the call.");
  }
  void reportConnecting(const QUuid&) override { calls.push_back("connecting"); }
  void reportConnected(const QUuid&) override { calls.push_back("connected"); }
  // Every reason other than failed is recorded as "ended remote".
  void reportEnded(const QUuid&, LiveSystemCallEndReason r) override {
    calls.push_back(r == LiveSystemCallEndReason::failed ? "ended failed" : "ended remote");
  }
  void endCall(const QUuid&) override { calls.push_back("end"); }
  void setMuted(const QUuid&, bool muted) override { calls.push_back(muted ? "mute" : "unmute"); }
  void updateTitle(const QUuid&, const std::string& title) override { calls.push_back("title " + title); }
};

// The scheduler is declared before the guard that installs it, and the bridge comes last. Members
// are destroyed in reverse order, so the harness lets go of the bridge while the provider, the
// records and the scheduler still exist.
struct BridgeHarness {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  std::shared_ptr<FakeProvider> provider = std::make_shared<FakeProvider>();
  std::vector<std::string> logs, actions;
  std::shared_ptr<LiveSystemCallBridge> bridge;
  // The actions capture this, so the harness must stay where it was built for as long as the
  // bridge may call them.
  BridgeHarness() {
    LiveSystemCallBridge::Actions a;
    a.hangUp = [this] { actions.push_back("hangUp"); };
    a.setMuted = [this](bool m) { actions.push_back(m ? "muted" : "unmuted"); };
    a.setHeld = [this](bool h) { actions.push_back(h ? "held" : "resumed"); };
    a.audioActivated = [this] { actions.push_back("audio on"); };
    a.audioDeactivated = [this] { actions.push_back("audio off"); };
    a.log = [this](const std::string& l) { logs.push_back(l); };
    bridge = std::make_shared<LiveSystemCallBridge>(provider, std::move(a));
  }
};

TEST(LiveSystemCallBridge, StartConnectsAndEndsByTheirRules) {
  BridgeHarness h;
  EXPECT_EQ(h.provider->delegate, h.bridge.get());
  // Ending with no call active is silent. The full list of provider calls compared further down
  // also begins with the start, so nothing reached the provider here.
  h.bridge->end(true, false);
  EXPECT_TRUE(h.logs.empty());
  h.vs.run(h.bridge->start("Fix the tests"));
  ASSERT_TRUE(h.bridge->callID());
  // The log names a call by the first eight hex digits of its ID, in upper case and without
  // braces.
  const std::string shortID = h.bridge->callID()->toString(QUuid::WithoutBraces).left(8).toUpper().toStdString();
  EXPECT_EQ(h.logs.back(), "system call " + shortID + " connecting");
  h.bridge->setMuted(false);  // the current value does not reach the provider
  h.bridge->setMuted(true);
  h.bridge->update("New title");
  h.bridge->connected();
  // A failed end goes to the provider as reportEnded, while the hang-up in a later test, end(true,
  // false), goes out as endCall.
  h.bridge->end(false, true);
  EXPECT_EQ(h.provider->calls, (std::vector<std::string>{"start Fix the tests", "connecting", "mute", "title New title",
                                                         "connected", "ended failed"}));
  EXPECT_EQ(h.logs.back(), "system call ended (failed)");
  EXPECT_FALSE(h.bridge->callID());
}

// Both starts take one second: "one" runs from 0 to 1 and "two" from 0.5 to 1.5. The refusal of
// "one" therefore arrives while "two" is the current call and still waiting.
TEST(LiveSystemCallBridge, ARefusalAfterANewerStartKeepsTheNewerCall) {
  BridgeHarness h;
  h.provider->startSeconds = 1;
  h.provider->refusedTitle = "one";
  bool firstFailed = false;
  auto first = platform::TaskHandle<>::start([&]() -> QCoro::Task<void> {
    try {
      co_await h.bridge->start("one");
    } catch (const std::runtime_error&) {
      firstFailed = true;
    }
  });
  h.vs.advance(0.5);
  auto second = platform::TaskHandle<>::start([&]() -> QCoro::Task<void> { co_await h.bridge->start("two"); });
  // Runs the work that is ready without moving the clock, so "two" has its ID but its start has
  // not finished.
  h.vs.runUntilIdle();
  const auto secondID = h.bridge->callID();
  ASSERT_TRUE(secondID);
  h.vs.advance(0.5);
  // The refusal is both logged and thrown to whoever awaited the first start, yet it must not
  // clear an ID that now belongs to the second.
  EXPECT_TRUE(firstFailed);
  EXPECT_EQ(h.bridge->callID(), secondID);
  EXPECT_EQ(h.logs, (std::vector<std::string>{"system call refused: The system refused the call."}));
  // The clock reaches 1.5 seconds and "two" goes on to connecting as if the refusal had not
  // happened.
  h.vs.advance(0.5);
  EXPECT_EQ(h.provider->calls.back(), "connecting");
}

TEST(LiveSystemCallBridge, AStartThatSucceedsAfterTheEndReportsNothing) {
  BridgeHarness h;
  h.provider->startSeconds = 1;
  auto task = platform::TaskHandle<>::start([&]() -> QCoro::Task<void> { co_await h.bridge->start("one"); });
  h.vs.runUntilIdle();
  h.bridge->end(true, false);
  // Well past the one second the start needed. If the late success were treated as current,
  // "connecting" would follow "end" in the calls and in the log.
  h.vs.advance(2);
  EXPECT_EQ(h.provider->calls, (std::vector<std::string>{"start one", "end"}));
  EXPECT_EQ(h.logs, (std::vector<std::string>{"system call ended (hung up)"}));
}

TEST(LiveSystemCallBridge, SystemEventsActOnTheActiveCallOnly) {
  BridgeHarness h;
  // With no call active, neither a reset nor an end for an unknown ID may trigger an action.
  h.bridge->systemReset();
  h.bridge->systemEndedCall(QUuid::createUuid());
  EXPECT_TRUE(h.actions.empty());
  h.vs.run(h.bridge->start("one"));
  const QUuid id = *h.bridge->callID();
  // Drops the "connecting" line of the start so that the final comparison holds system events
  // alone.
  h.logs.clear();
  h.bridge->systemSetMuted(id, false);  // already shown unmuted
  h.bridge->systemSetMuted(id, true);
  // Unlike mute, hold is not filtered against the current value: the same request twice gives two
  // actions and two log lines.
  h.bridge->systemSetHeld(id, true);
  h.bridge->systemSetHeld(id, true);
  // An ID that is not the active call's is ignored; otherwise "resumed" would appear among the
  // actions.
  h.bridge->systemSetHeld(QUuid::createUuid(), false);
  h.bridge->systemActivatedAudio();
  h.bridge->systemDeactivatedAudio();
  h.bridge->systemEndedCall(QUuid::createUuid());
  h.bridge->systemEndedCall(id);
  // A reset after the system has ended the call adds neither an action nor a log line, so hangUp
  // runs once.
  h.bridge->systemReset();
  EXPECT_EQ(h.actions,
            (std::vector<std::string>{"muted", "held", "held", "audio on", "audio off", "hangUp"}));
  EXPECT_EQ(h.logs, (std::vector<std::string>{"system muted the call", "system held the call", "system held the call",
                                              "system activated audio", "system deactivated audio",
                                              "system ended the call (car, lock screen or headset)"}));
}

}  // namespace

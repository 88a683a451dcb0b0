// The edge-swipe gesture, the diagnostics overlay's texts and the once-per-process start-up work.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "App/Shell/ConnDiagnosticsOverlay.h"
#include "App/Shell/EdgeSwipePopOverlay.h"
#include "App/Shell/OrvekAppLifecycle.h"
#include "Platform/NotificationCenter.h"
#include "Platform/VirtualScheduler.h"

namespace {

// ---- Edge swipe ----

TEST(EdgeSwipeGestureTest, PopsOnlyForALongEnoughFlatRightwardDrag) {
  struct Case {
    double dx, dy;
    bool pops;
  };
  // The limit on dy grows with dx: at 60, 44 passes and 45 fails, and at 200, 149 still passes,
  // which fits a bound just under three quarters of dx. The sign of dy does not matter. A dx of 60
  // meets the minimum, 59 falls short, and -80 goes the wrong way.
  for (const auto& c : std::vector<Case>{{60, 44, true},
                                        {60, 45, false},
                                        {60, -44, true},
                                        {59, 0, false},
                                        {-80, 0, false},
                                        {200, 149, true}}) {
    EXPECT_EQ(orvek::EdgeSwipeGesture::shouldPop(c.dx, c.dy, 60), c.pops) << c.dx << "," << c.dy;
  }
  // Moving 8 on both axes, about 11.3 in a straight line, is still too little to be a drag.
  EXPECT_FALSE(orvek::EdgeSwipeGesture::isDrag(8, 8));
  EXPECT_TRUE(orvek::EdgeSwipeGesture::isDrag(12, 0));
}

// ---- Diagnostics texts ----

TEST(ConnDiagnosticsTexts, CapsuleRowsBytesAndRates) {
  namespace T = orvek::ConnDiagnosticsText;
  using Kind = orvek::VMStreamStateDisplay::Kind;
  // One input object is changed step by step, so later checks depend on the fields set before
  // them.
  orvek::ConnDiagnosticsInputs in;
  in.vmName = "vm";
  in.isStreamConnected = true;
  in.streamAttempt = 5;
  in.streamErrorKind = "timeout";
  // Being connected wins over the attempt number and the error, even when both are set.
  EXPECT_EQ(T::capsuleStatus(in), "live");
  in.isStreamConnected = false;
  in.streamAttempt = 1;
  in.streamErrorKind.reset();
  EXPECT_EQ(T::capsuleStatus(in), "conn");
  in.streamAttempt = 2;
  in.streamErrorKind = "timeout";
  EXPECT_EQ(T::capsuleStatus(in), "retry 2 timeout");

  // The total appears only when it is known and differs from the rendered count: unknown or equal
  // gives 42m, and 50 gives 42/50m.
  in.renderedMessageCount = 42;
  EXPECT_EQ(T::capsuleCount(in), "42m");
  in.lastKnownMessageCount = 42;
  EXPECT_EQ(T::capsuleCount(in), "42m");
  in.lastKnownMessageCount = 50;
  EXPECT_EQ(T::capsuleCount(in), "42/50m");

  const orvek::VMStreamStateDisplay error{Kind::error, "bad \"gateway\"\n"};
  EXPECT_EQ(T::dotColor(error), orvek::DiagColor::orange);
  // Quotes and the line break are escaped, so the message stays on one line.
  EXPECT_EQ(T::streamCaseName(error), "error(\"bad \\\"gateway\\\"\\n\")");
  EXPECT_EQ(T::connectionRows(in, error)[3], (std::pair<std::string, std::string>{"vm.stream2", T::streamCaseName(error)}));

  // Zero has no unit. The unit is chosen before rounding: 1048575 is one byte short of the next
  // unit, so it is divided by 1024 and rounds up to 1024.0 KB.
  for (const auto& [bytes, text] : std::vector<std::pair<std::int64_t, std::string>>{
           {0, "0"}, {1, "1 B"}, {1023, "1023 B"}, {1024, "1.0 KB"}, {1048575, "1024.0 KB"}, {1048576, "1.0 MB"}}) {
    EXPECT_EQ(T::formatBytes(bytes), text) << bytes;
  }
  EXPECT_EQ(T::sequenceRange(4, 4), "4");
  EXPECT_EQ(T::sequenceRange(4, 9), "4\u20139");
  EXPECT_EQ(T::sequenceRange(std::nullopt, 9), "-");
  // Default inputs must still give these rows, with placeholders for the missing values.
  const auto rows = T::messageRows({});
  EXPECT_EQ(rows[1].second, "?");
  EXPECT_EQ(rows[3].second, "?");
  EXPECT_EQ(rows[4].second, "-");

  // With one decimal 0.04 would print as 0.0, so a rate this small becomes a dot in the secondary
  // colour.
  EXPECT_EQ(T::rateText(0.04), "\u00b7");
  EXPECT_EQ(T::rateColor(0.04), orvek::DiagColor::secondary);
  EXPECT_EQ(T::rateText(1.25), "1.2");  // printf rounds half to even on this value's binary form
  EXPECT_EQ(T::rateColor(5.0), orvek::DiagColor::orange);
  EXPECT_EQ(T::kindColor("fetch"), orvek::DiagColor::secondary);
  EXPECT_EQ(T::kindColor("recv"), orvek::DiagColor::green);
}

// ---- Start-up work ----

class StartupWork : public ::testing::Test {
 protected:
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
};

// Plays the system's sleep and wake events: it raises none by itself, and the test calls onWake to
// act out a wake-up.
class FakeSleepWake final : public orvek::SleepWakeSource {
 public:
  bool isListening() const override { return true; }
};

// The hooks count their calls, so a second startOnce that repeated any of the work would show up
// as a 2.
TEST_F(StartupWork, RunsOncePerAppAndWakeResyncs) {
  int reports = 0, marks = 0, warms = 0, sources = 0, resyncs = 0, reschedules = 0;
  FakeSleepWake* source = nullptr;
  orvek::AppLifecycle::Hooks hooks;
  hooks.reevalReporting = [&](platform::CancellationToken token) -> QCoro::Task<void> {
    ++reports;
    try {
      // The long sleep keeps the task unfinished, so the lifecycle still has a reporting task to
      // show. Catching the cancellation lets a stopped task end without an exception.
      co_await platform::sleep(platform::seconds(3600), token);
    } catch (const platform::CancellationError&) {
    }
  };
  hooks.markSaveObserversStarted = [&] { ++marks; };
  hooks.warmHighlighter = [&] { ++warms; };
  hooks.makeSleepWakeSource = [&]() -> std::unique_ptr<orvek::SleepWakeSource> {
    ++sources;
    auto s = std::make_unique<FakeSleepWake>();
    // Ownership goes to the caller of the hook; this plain pointer is kept only to fire the wake.
    // Starting the second lifecycle further down overwrites it.
    source = s.get();
    return s;
  };
  hooks.reschedulePendingShares = [&]() -> QCoro::Task<void> {
    ++reschedules;
    co_return;
  };
  orvek::AppLifecycle lifecycle(hooks);
  platform::NotificationCenter center;
  orvek::ChatWakeResync wake(center);
  wake.resync = [&] { ++resyncs; };
  lifecycle.startOnce(&wake);
  lifecycle.startOnce(&wake);  // a second window
  vs.runUntilIdle();
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(marks, 1);
  EXPECT_EQ(warms, 1);
  EXPECT_EQ(sources, 1);
  ASSERT_TRUE(lifecycle.reportingTask());

  int announced = 0;
  platform::ScopedObserver observer(center, center.addObserver(orvek::ChatWakeResync::didWakeResyncNotification(),
                                                               nullptr, platform::DeliveryQueue::main,
                                                               [&](const platform::Notification&) { ++announced; }));
  ASSERT_NE(source, nullptr);
  source->onWake();
  // The scheduler is not run after onWake, so both the resync and the notification must happen
  // within that call.
  EXPECT_EQ(resyncs, 1);
  EXPECT_EQ(announced, 1);

  using P = orvek::ScenePhase;
  for (const auto& [from, to, more] : std::vector<std::tuple<P, P, int>>{
           {P::inactive, P::active, 1}, {P::active, P::inactive, 0}, {P::active, P::background, 0},
           {P::background, P::active, 1}}) {
    // Measures the difference, so reschedules from start-up or earlier steps do not count. Only a
    // change into the active phase adds one.
    const int before = reschedules;
    lifecycle.sceneBecameActive(from, to);
    vs.runUntilIdle();
    EXPECT_EQ(reschedules - before, more);
  }

  // Another app in the same process (a second composition) starts its own work: nothing of the first one's start
  // is shared.
  orvek::AppLifecycle other(hooks);
  EXPECT_FALSE(other.didStart());
  EXPECT_FALSE(other.reportingTask());
  orvek::ChatWakeResync otherWake(center);
  other.startOnce(&otherWake);
  vs.runUntilIdle();
  EXPECT_TRUE(other.didStart());
  // Both lifecycles count through the same hooks, so 2 means one start each.
  EXPECT_EQ(reports, 2);
  EXPECT_EQ(marks, 2);
  EXPECT_EQ(sources, 2);
  EXPECT_TRUE(otherWake.isRegistered());
}

// The periodic report counts the main-thread Markdown parses through the hook the composition sets, read at each
// report (a hook set after the loop started still counts); without one it reports 0.
TEST_F(StartupWork, TheReportReadsTheMainThreadParsesAtEachReport) {
  orvek::AppLifecycle lifecycle;
  // Fetched before a hook is set, so the checks below show that the returned function looks the
  // hook up at each call and does not keep a copy from here.
  const auto sources = lifecycle.reportSources();
  ASSERT_TRUE(sources.takeMainThreadParses);
  ASSERT_TRUE(sources.remoteInfo);
  EXPECT_EQ(sources.takeMainThreadParses(), 0);
  std::int64_t parses = 4;
  // Taking the count also resets it, so the next report does not count the same parses again.
  lifecycle.hooks().takeMainThreadParses = [&] { return std::exchange(parses, 0); };
  EXPECT_EQ(sources.takeMainThreadParses(), 4);
  EXPECT_EQ(sources.takeMainThreadParses(), 0);
  parses = 2;
  EXPECT_EQ(lifecycle.reportSources().takeMainThreadParses(), 2);
  // Each lifecycle reads its own hook.
  orvek::AppLifecycle other;
  EXPECT_EQ(other.reportSources().takeMainThreadParses(), 0);
}

// The reporting loop sends what it gathered once more when it is stopped; a lifecycle that goes while its loop runs
// (a composition taken down) leaves that last report the hooks it reads.
TEST_F(StartupWork, TheLastReportOfALifecycleThatWentStillReadsItsHooks) {
  int takes = 0;
  orvek::AppLifecycle::Hooks hooks;
  hooks.takeMainThreadParses = [&takes] {
    ++takes;
    return std::int64_t{0};
  };
  auto lifecycle = std::make_unique<orvek::AppLifecycle>(hooks);
  // Passing no wake handler is allowed, and the reporting loop starts all the same.
  lifecycle->startOnce(nullptr);
  vs.runUntilIdle();
  ASSERT_TRUE(lifecycle->reportingTask());
  EXPECT_EQ(takes, 0) << "no report before its interval";
  // Destroying the lifecycle stops the loop, whose last report still has to call the hook. The
  // loop must not reach the hooks through the destroyed object.
  lifecycle.reset();
  vs.runUntilIdle();
  EXPECT_EQ(takes, 1);
}

}  // namespace

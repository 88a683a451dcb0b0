// The navigation watchdog on a clock the test sets: the last gap's accounting, the deadline and the warning.

#include <gtest/gtest.h>

#include "App/Diagnostics/NavStackHealthMonitor.h"
#include "Platform/VirtualScheduler.h"

using namespace orvek;

namespace {

using orvek::NavStackHealthMonitor;

// One report as the monitor handed it over, kept so that tests can check the message and each
// attribute.
struct Sent {
  std::string message;
  std::map<std::string, std::string> attributes;
};

class NavStackHealthMonitorTest : public ::testing::Test {
 protected:
  double clock = 10;
  int readings = 0;
  std::vector<Sent> sent;
  // Declared after clock, readings and sent because its callbacks use them through this. The two
  // empty arguments leave those settings at their defaults, and the first test pins the resulting
  // timing values.
  NavStackHealthMonitor monitor{[this] {
                                  ++readings;
                                  return clock;
                                },
                                {}, {},
                                [this](const std::string& m, const std::map<std::string, std::string>& a) {
                                  sent.push_back({m, a});
                                }};

  // Places a watch at chosen times, without waiting. The responsive and stalled totals keep their
  // defaults unless a test sets them.
  NavStackHealthMonitor::Watch watch(double armedAt, double lastTick) {
    NavStackHealthMonitor::Watch w;
    w.id = "vm-alpha";
    w.token = 1;
    w.armedAt = armedAt;
    w.lastTick = lastTick;
    return w;
  }
};

TEST_F(NavStackHealthMonitorTest, WithoutAWatchOnlyTheTokenAdvances) {
  EXPECT_EQ(monitor.timeout, 1.0);
  EXPECT_EQ(monitor.pollInterval, 0.1);
  EXPECT_EQ(monitor.tickSlack, 0.05);
  // Cancelling advances the token even when nothing is armed, but it neither reads the clock nor
  // reports.
  monitor.cancelWatch();
  monitor.cancelWatch();
  EXPECT_EQ(monitor.armedToken(), 2);
  EXPECT_EQ(readings, 0);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(monitor.suppressedRecoveryCount.peek(), 0);
}

TEST_F(NavStackHealthMonitorTest, TheDeadlineDecidesTheReport) {
  // The clock stands at 10, so this watch is 0.999 s old, just under the 1.0 s timeout, and is
  // dropped silently. The next one is exactly 1.0 s old and is reported: the deadline itself
  // counts as passed.
  monitor.openWatchForTesting(watch(clock - 0.999, clock - 0.05));
  monitor.cancelWatch();
  EXPECT_TRUE(sent.empty());
  EXPECT_FALSE(monitor.watch());
  EXPECT_EQ(monitor.armedToken(), 1);

  monitor.openWatchForTesting(watch(clock - 1.0, clock - 0.05));
  monitor.cancelWatch();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].message, "nav-stack wedge recovery suppressed");
  EXPECT_EQ(monitor.suppressedRecoveryCount.peek(), 1);
  // The counter goes up before the attributes are built, so the first report already includes
  // itself.
  EXPECT_EQ(sent[0].attributes.at("suppressed_total"), "1");
  EXPECT_EQ(sent[0].attributes.at("outcome"), "suppressed");
  EXPECT_EQ(sent[0].attributes.at("reason"), "cancelled_after_deadline");
  EXPECT_EQ(sent[0].attributes.at("target"), "vm-alpha");
  EXPECT_EQ(sent[0].attributes.at("wall_ms"), "1000");
  EXPECT_EQ(sent[0].attributes.size(), 7u);
  EXPECT_FALSE(monitor.watch());
  EXPECT_EQ(monitor.armedToken(), 2);
}

TEST_F(NavStackHealthMonitorTest, TheLastGapCountsAsResponsiveOrStalled) {
  struct Case {
    double gap;
    const char* responsive;
    const char* stalled;
  };
  // 0.15 s is within the tick interval plus its slack; 0.16 s is a stall beyond the first 0.1 s; no advance keeps
  // the figures as they were.
  const Case cases[] = {{0.15, "650", "250"}, {0.16, "600", "310"}, {0.0, "500", "250"}, {-0.2, "500", "250"}};
  for (const auto& c : cases) {
    sent.clear();
    // The last tick at 0, so the gap is the clock reading exactly.
    clock = c.gap;
    // Armed 2 s before the reading, so every case is past the deadline; otherwise cancelling would
    // send nothing to inspect.
    auto w = watch(clock - 2.0, 0);
    // Starting from 500 ms and 250 ms, a gap of 0.15 s goes wholly to responsive, giving 650. A
    // gap of 0.16 s is split: 100 ms makes responsive 600 and the other 60 ms makes stalled 310.
    w.responsiveElapsed = 0.5;
    w.stalledSeconds = 0.25;
    monitor.openWatchForTesting(w);
    monitor.cancelWatch();
    ASSERT_EQ(sent.size(), 1u) << c.gap;
    EXPECT_EQ(sent[0].attributes.at("responsive_ms"), c.responsive) << c.gap;
    EXPECT_EQ(sent[0].attributes.at("main_stall_ms"), c.stalled) << c.gap;
  }
}

TEST_F(NavStackHealthMonitorTest, MillisecondsRoundHalvesAwayFromZero) {
  auto w = watch(0, 0);
  // 0.0625 has an exact binary form, so this is truly 62.5 ms; rounding halves to even would give
  // 62.
  w.stalledSeconds = 0.0625;
  auto attributes = NavStackHealthMonitor::attributes(w, "r", 0, 3);
  EXPECT_EQ(attributes.at("main_stall_ms"), "63");
  EXPECT_EQ(attributes.at("responsive_ms"), "0");
  EXPECT_EQ(attributes.at("suppressed_total"), "3");
}

TEST(NavStackHealthMonitorClock, TheDefaultClockIsTheSchedulersMediaTime) {
  platform::VirtualScheduler virtualClock;
  platform::ScopedScheduler installed(virtualClock);
  std::vector<Sent> sent;
  NavStackHealthMonitor monitor(virtualClock, {},
                                [&](const std::string& m, const std::map<std::string, std::string>& a) {
                                  sent.push_back({m, a});
                                });
  // Times are taken relative to the current reading, so the test does not depend on where the
  // virtual clock starts.
  const double now = virtualClock.mediaTime();
  NavStackHealthMonitor::Watch w;
  w.armedAt = now;
  w.lastTick = now;
  monitor.openWatchForTesting(w);
  // No tick is recorded on the watch while the clock moves, so the whole 1.2 s is one gap: 100 ms
  // responsive and 1100 ms stalled.
  virtualClock.advance(platform::seconds(1.2));
  monitor.cancelWatch();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].attributes.at("wall_ms"), "1200");
  EXPECT_EQ(sent[0].attributes.at("main_stall_ms"), "1100");
  EXPECT_EQ(sent[0].attributes.at("responsive_ms"), "100");
}

}  // namespace

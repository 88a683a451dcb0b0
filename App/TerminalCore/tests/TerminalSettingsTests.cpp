// Liveness decisions and monitor, the output buffer, and the appearance settings, on a virtual clock.
#include "App/TerminalCore/TerminalAppearance.h"
#include "App/TerminalCore/TerminalLiveness.h"
#include "App/TerminalCore/TerminalOutputBuffer.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/TempDir.h"

#include <gtest/gtest.h>

using namespace orvek;

namespace {

using TerminalLiveness::Action;
using TerminalLiveness::State;
using TerminalLiveness::Trigger;

// The row labels give the order of the State values: connected, ended, failed with an error, time
// of connecting, time of the last data. An ended session wins over every trigger, and a lost one
// reconnects only when it carries an error.
TEST(TerminalLivenessDecision, Table) {
  const auto t = [](double s) { return platform::Instant::fromReference(s); };
  // With now at 1000, the age of the data is 1000 minus the last value: t(999) is 1 s old and
  // needs no ping on activation, t(998) is 2 s old and does.
  const auto now = t(1000);
  struct Case {
    const char* name;
    Trigger trigger;
    State state;
    Action expected;
  };
  // A network change pings even when data came 0.1 s ago. On wake the time of connecting is held
  // against the time of sleep: 400 is before 500, so the socket is replaced although data came 1 s
  // ago, while 600 is after it and a ping is enough. An unknown sleep time is treated like the
  // older connection.
  const std::vector<Case> cases = {
      {"ended", Trigger::networkChanged(), {true, true, false, t(1), t(999)}, Action::none},
      {"lost with error", Trigger::becameActive(), {false, false, true, t(1), std::nullopt}, Action::reconnect},
      {"idle without error", Trigger::wake(t(5)), {false, false, false, t(1), std::nullopt}, Action::none},
      {"network", Trigger::networkChanged(), {true, false, false, t(1), t(999.9)}, Action::ping},
      {"active, data 1 s ago", Trigger::becameActive(), {true, false, false, t(1), t(999)}, Action::none},
      {"active, data 2 s ago", Trigger::becameActive(), {true, false, false, t(1), t(998)}, Action::ping},
      {"active, never data", Trigger::becameActive(), {true, false, false, t(1), std::nullopt}, Action::ping},
      {"wake, connected before sleep", Trigger::wake(t(500)), {true, false, false, t(400), t(999)}, Action::reconnect},
      {"wake, connected after sleep", Trigger::wake(t(500)), {true, false, false, t(600), t(999)}, Action::ping},
      {"wake, sleep unseen", Trigger::wake(std::nullopt), {true, false, false, t(600), t(999)}, Action::reconnect},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TerminalLiveness::decide(c.trigger, c.state, now), c.expected);
  }
}

struct CountingTarget : TerminalLivenessTarget {
  std::vector<Trigger> seen;
  void handleLiveness(const Trigger& trigger) override { seen.push_back(trigger); }
};

TEST(TerminalLivenessMonitorTest, PathChangesAreDebouncedAndSleepFeedsWake) {
  // The scheduler is installed before the monitor is built and, by reverse destruction, is still
  // installed when the monitor goes away.
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  TerminalLivenessMonitor monitor;
  auto target = std::make_shared<CountingTarget>();
  monitor.registerTarget(target);
  // Registering the same target again must not add an entry, or each trigger below would be
  // recorded twice.
  monitor.registerTarget(target);
  EXPECT_EQ(monitor.registeredCount(), 1u);

  monitor.handlePathUpdate(true, {"eth0"});  // the first update only records
  vs.advance(1.0);
  EXPECT_TRUE(target->seen.empty());
  // Changes fall at 0, 0.1 and 0.2 s, and each restarts the 0.3 s wait. At 0.499 s nothing has
  // been sent; at 0.501 s one trigger covers all three. It is sent even though the final
  // interface, eth0, equals the one recorded first.
  monitor.handlePathUpdate(true, {"wlan0"});
  vs.advance(0.1);
  monitor.handlePathUpdate(true, {"wlan0", "eth0"});
  vs.advance(0.1);
  monitor.handlePathUpdate(true, {"eth0"});
  vs.advance(0.299);
  EXPECT_TRUE(target->seen.empty());
  vs.advance(0.002);
  EXPECT_EQ(target->seen, std::vector<Trigger>{Trigger::networkChanged()});
  // Losing the path altogether sends nothing, even after the wait has long passed.
  monitor.handlePathUpdate(false, {});
  vs.advance(1.0);
  EXPECT_EQ(target->seen.size(), 1u);

  target->seen.clear();
  monitor.handleWillSleep();
  // Virtual time stands still between the two calls, so this equals the instant the monitor noted
  // for the sleep.
  const auto sleptAt = vs.nowWall();
  monitor.handleDidWake();
  // The first wake uses up the noted sleep time, so a second wake without a sleep reports nullopt.
  monitor.handleDidWake();
  EXPECT_EQ(target->seen, (std::vector<Trigger>{Trigger::wake(sleptAt), Trigger::wake(std::nullopt)}));

  target.reset();
  monitor.handleDidBecomeActive();  // a released session is never called
  monitor.registerTarget(std::make_shared<CountingTarget>());
}

// ---- Output buffer ----

class TerminalOutputBufferTest : public ::testing::Test {
 protected:
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  // Declared before the buffer because the buffer's warning callback writes here; members are
  // destroyed in reverse, so the list outlives the callback.
  std::vector<TerminalOutputBuffer::Attributes> warnings;
  TerminalOutputBuffer buffer{std::chrono::milliseconds(16),
                              [this](std::string, TerminalOutputBuffer::Attributes a) { warnings.push_back(a); }};
  int flushes = 0;
  // Only counts. The bytes stay in the buffer until a test calls takeAll or reset.
  std::function<void()> flush = [this] { ++flushes; };
};

// The first append starts the 16 ms interval and the second does not restart it: 5 + 10 ms gives
// no flush, 1 ms more gives one with both pieces.
TEST_F(TerminalOutputBufferTest, AppendsCoalesceIntoOneFlush) {
  buffer.append("ab", flush);
  vs.advance(0.005);
  buffer.append("cd", flush);
  vs.advance(0.010);
  EXPECT_EQ(flushes, 0);
  vs.advance(0.001);
  EXPECT_EQ(flushes, 1);
  EXPECT_EQ(buffer.takeAll(), "abcd");
  buffer.append("e", flush);
  vs.advance(0.016);
  EXPECT_EQ(flushes, 2);
  // "e" was flushed but never taken, so reset discards it. The next append must still start a new
  // interval, and takeAll then returns "f" alone.
  buffer.reset();
  buffer.append("f", flush);
  vs.advance(0.016);
  EXPECT_EQ(flushes, 3);
  EXPECT_EQ(buffer.takeAll(), "f");
}

TEST_F(TerminalOutputBufferTest, CapKeepsNewestBytesBehindAMarkerAndWarnsOncePerSecond) {
  const std::size_t cap = TerminalOutputBuffer::kMaxBufferedBytes;
  const std::string& marker = TerminalOutputBuffer::dropMarker();
  std::string chunk(5'000'000, 'x');
  // The Z marks the newest byte of the first chunk, so the last check can tell where the kept old
  // data ends.
  chunk.back() = 'Z';
  buffer.append(chunk, flush);
  EXPECT_EQ(buffer.bufferedBytes(), cap);
  ASSERT_EQ(warnings.size(), 1u);
  // The marker counts towards the cap, so the drop is 5,000,000 - 4,194,304 = 805,696 bytes plus
  // the marker's length.
  EXPECT_EQ(warnings[0].at("bytes_dropped"), std::to_string(5'000'000 - (cap - marker.size())));
  EXPECT_EQ(warnings[0].at("buffered_bytes"), std::to_string(cap));
  EXPECT_EQ(warnings[0].at("max_buffered_bytes"), "4194304");
  EXPECT_EQ(warnings[0].at("kind"), "terminal-output-rate-limit");
  buffer.append(std::string(100, 'y'), flush);
  EXPECT_EQ(warnings.size(), 1u);
  // The flush that runs in this second takes nothing out, so the buffer is still full and the next
  // append drops bytes again, now outside the one-second warning limit.
  vs.advance(1.0);
  buffer.append(std::string(100, 'y'), flush);
  EXPECT_EQ(warnings.size(), 2u);
  const std::string kept = buffer.takeAll();
  EXPECT_EQ(kept.substr(0, marker.size()), marker);
  // 201 bytes are the Z and both runs of 100 y: bytes are dropped from the old end, never from the
  // new one.
  EXPECT_EQ(kept.substr(kept.size() - 201), "Z" + std::string(200, 'y'));
}

// ---- Appearance ----

class TerminalAppearanceTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  // Built from the path of dir and destroyed before it; the suite below is asked for once this
  // root is in place.
  platform::ScopedUserDefaultsRoot root{dir.path()};
  platform::UserDefaults& defaults = platform::UserDefaults::suite("dev.orvek.tests.terminal-appearance");
};

TEST_F(TerminalAppearanceTest, SchemeChoiceTable) {
  struct Case {
    std::optional<std::string> whenLight, whenDark;
    TerminalColorScheme scheme;
    TerminalAppearance expected;
  };
  // A stored choice replaces the scheme's own appearance for that scheme only. "Dark" with a
  // capital is not a known value, so the light scheme falls back to light.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, TerminalColorScheme::light, TerminalAppearance::light},
      {std::nullopt, std::nullopt, TerminalColorScheme::dark, TerminalAppearance::dark},
      {"dark", std::nullopt, TerminalColorScheme::light, TerminalAppearance::dark},
      {"dark", std::nullopt, TerminalColorScheme::dark, TerminalAppearance::dark},
      {"Dark", "light", TerminalColorScheme::light, TerminalAppearance::light},
      {"Dark", "light", TerminalColorScheme::dark, TerminalAppearance::light},
  };
  for (const auto& c : cases) {
    // The suite keeps its values between rows, so a nullopt row would otherwise read the previous
    // row's choice.
    defaults.removeObject(TerminalAppearanceSettings::kWhenLightKey);
    defaults.removeObject(TerminalAppearanceSettings::kWhenDarkKey);
    if (c.whenLight) defaults.set(TerminalAppearanceSettings::kWhenLightKey, *c.whenLight);
    if (c.whenDark) defaults.set(TerminalAppearanceSettings::kWhenDarkKey, *c.whenDark);
    EXPECT_EQ(TerminalAppearanceSettings::forColorScheme(c.scheme, defaults), c.expected);
  }
}

TEST_F(TerminalAppearanceTest, FontSizeIsClampedAndAnnounced) {
  int posts = 0;
  platform::NotificationCenter center;
  auto token = center.addObserver(
      std::string(TerminalAppearanceSettings::kFontSizeChangedNotification), nullptr, platform::DeliveryQueue::postingThread,
      [&](const platform::Notification&) { ++posts; });
  EXPECT_EQ(TerminalAppearanceSettings::terminalFontSize(defaults), 13);
  // 30 is cut to 22 and 4 is raised to 9 before storing. Setting 13.5 a second time changes
  // nothing but still posts, hence four posts.
  for (auto [given, stored] : std::vector<std::pair<double, double>>{{30, 22}, {4, 9}, {13.5, 13.5}, {13.5, 13.5}}) {
    TerminalAppearanceSettings::setTerminalFontSize(given, defaults, center);
    EXPECT_EQ(defaults.doubleForKey(TerminalAppearanceSettings::kFontSizeKey), stored);
    EXPECT_EQ(TerminalAppearanceSettings::terminalFontSize(defaults), stored);
  }
  EXPECT_EQ(posts, 4);
  // Written past the setter, so no clamping took place. Reading gives the default 13, not the
  // lower limit 9.
  defaults.set(TerminalAppearanceSettings::kFontSizeKey, -3.0);
  EXPECT_EQ(TerminalAppearanceSettings::terminalFontSize(defaults), 13);
  center.removeObserver(token);
}

}  // namespace

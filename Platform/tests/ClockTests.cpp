/*
 * Checks durations, instants and clocks against hand-worked numbers and raw system clock readings.
 * Arithmetic tests push values past the int64 range, where results must stop at its ends. Clock
 * tests take a raw reading next to the one under test and compare the two. One test needs three
 * processes, since a time namespace applies to children made after it is set up: the grandchild
 * measures, a pipe carries the result back, and the first process asserts.
 */
#include "Platform/Clock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>

using namespace platform;

namespace {

// 1e-10 s is a tenth of a nanosecond and rounds to 0, while 1e300 s and infinity end at the int64
// limit. Converting an out-of-range double or NaN straight to an integer is undefined in C++, so
// those rows pin down a defined answer, with NaN giving 0.
TEST(Duration, SecondsConversionRoundsAndSaturates) {
  struct Case {
    double in;
    std::int64_t ns;
  };
  const Case cases[] = {
      {0.0, 0},
      {0.05, 50'000'000},
      {75.0, 75'000'000'000},
      {-2.5, -2'500'000'000},
      {1e-10, 0},
      {1e300, std::numeric_limits<std::int64_t>::max()},
      {-1e300, std::numeric_limits<std::int64_t>::min()},
      {std::numeric_limits<double>::infinity(), std::numeric_limits<std::int64_t>::max()},
      {std::nan(""), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(seconds(c.in).count(), c.ns) << c.in;
  EXPECT_DOUBLE_EQ(toSeconds(seconds(46.25)), 46.25);
}

TEST(ContinuousInstant, ArithmeticSaturatesInsteadOfOverflowing) {
  const auto max = std::numeric_limits<std::int64_t>::max();
  const auto min = std::numeric_limits<std::int64_t>::min();
  const ContinuousInstant t{1'000};
  EXPECT_EQ((t + seconds(1)).nanoseconds, 1'000'001'000);
  EXPECT_EQ((t - Duration(500)).nanoseconds, 500);
  EXPECT_EQ((t + Duration(max)).nanoseconds, max);
  // The exact result is 4 below the smallest int64, so it stops at min.
  EXPECT_EQ((ContinuousInstant{-5} - Duration(max)).nanoseconds, min);
  // The smallest int64 has no positive counterpart, so subtracting it cannot be done by negating
  // it and adding.
  EXPECT_EQ((t - Duration(min)).nanoseconds, max);
  EXPECT_EQ((ContinuousInstant{max} - ContinuousInstant{-1}).count(), max);
  EXPECT_EQ((ContinuousInstant{min} - ContinuousInstant{1}).count(), min);
  EXPECT_EQ(saturatingAdd(Duration(max), Duration(1)).count(), max);
  EXPECT_EQ(saturatingSub(Duration(min), Duration(1)).count(), min);
  EXPECT_LT(ContinuousInstant{1}, ContinuousInstant{2});
}

// Both kinds differ from 0, so the reader's zeroed message matches neither of them.
enum : std::int64_t { kTimeNamespaceRefused = 1, kClockMeasured = 2 };

// Writes (kind, value) to the pipe and ends the process; only async-signal-safe calls, as in a child of a
// multi-threaded process.
[[noreturn]] void reportAndExit(int fd, std::int64_t kind, std::int64_t value) {
  const std::int64_t message[2] = {kind, value};
  // Both words go out in one 16-byte write, which a pipe takes whole. A failed write has nowhere
  // to be reported here; the parent notices it as too few bytes.
  [[maybe_unused]] const ssize_t written = ::write(fd, message, sizeof message);
  ::_exit(0);
}

TEST(ContinuousClock, ReadsBootTimeWhichIsNeverBehindMonotonicTime) {
  timespec mono{};
  clock_gettime(CLOCK_MONOTONIC, &mono);
  const ContinuousInstant boot = ContinuousClock::now();
  // Monotonic time is read first, so the time between the two calls can only widen the gap in the
  // expected direction.
  EXPECT_GE(boot.nanoseconds, std::int64_t(mono.tv_sec) * 1'000'000'000 + mono.tv_nsec);
  EXPECT_GE(ContinuousClock::now(), boot);

  // Outside a suspend both clocks may agree, so the check above would also pass on the monotonic clock. In a time
  // namespace whose boot-time clock is set a day ahead, only a clock that reads boot time is a day ahead there.
  constexpr std::int64_t kOffsetSeconds = 86'400;
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  // The namespace calls run in a child so that the test process and its later children keep their
  // own. A forked child also has a single thread, which creating a user namespace requires.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    // The new namespace holds the children made after this call; its offsets may be set until one exists.
    if (::unshare(CLONE_NEWTIME) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWTIME) != 0) {
      // The first attempt needs privileges; the second adds a user namespace that grants them. The
      // errno sent is the second attempt's.
      reportAndExit(report[1], kTimeNamespaceRefused, errno);
    }
    const int offsets = ::open("/proc/self/timens_offsets", O_WRONLY | O_CLOEXEC);
    if (offsets < 0) reportAndExit(report[1], kTimeNamespaceRefused, errno);
    // The seconds here must equal kOffsetSeconds, which the final check uses.
    static constexpr char kOffsets[] = "boottime 86400 0\n";
    if (::write(offsets, kOffsets, sizeof kOffsets - 1) < 0) reportAndExit(report[1], kTimeNamespaceRefused, errno);
    ::close(offsets);
    // The child itself stays in its old time namespace, so a further process has to do the
    // measuring.
    const pid_t grandchild = ::fork();
    if (grandchild < 0) reportAndExit(report[1], kTimeNamespaceRefused, errno);
    if (grandchild == 0) {
      timespec monotonic{};
      clock_gettime(CLOCK_MONOTONIC, &monotonic);
      const std::int64_t continuous = ContinuousClock::now().nanoseconds;
      reportAndExit(report[1], kClockMeasured,
                    continuous - (std::int64_t(monotonic.tv_sec) * 1'000'000'000 + monotonic.tv_nsec));
    }
    int ignored = 0;
    ::waitpid(grandchild, &ignored, 0);
    ::_exit(0);
  }
  ::close(report[1]);
  std::int64_t message[2] = {0, 0};
  std::size_t received = 0;
  // A pipe may hand over fewer bytes than asked for. The parent has closed its own write end, so
  // if no report comes, read returns 0 once the other processes are gone and the loop ends.
  while (received < sizeof message) {
    const ssize_t n = ::read(report[0], reinterpret_cast<char*>(message) + received, sizeof message - received);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    received += static_cast<std::size_t>(n);
  }
  ::close(report[0]);
  int status = 0;
  // The child is reaped before the report is checked, so a failed check leaves no zombie behind.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(received, sizeof message) << "the measuring process ended without a report";
  if (message[0] == kTimeNamespaceRefused) {
    GTEST_SKIP() << "the kernel refused a time namespace with a boot-time offset: " << std::strerror(int(message[1]));
  }
  ASSERT_EQ(message[0], kClockMeasured);
  // A clock that read monotonic time would report only the few nanoseconds between the two calls,
  // far below 86'400 s.
  EXPECT_GE(message[1], kOffsetSeconds * 1'000'000'000) << "the continuous clock does not read boot time";
}

TEST(WallClock, MatchesTheSystemCalendarTime) {
  const double unixNow = static_cast<double>(std::time(nullptr));
  const Instant now = WallClock::now();
  // std::time drops the fraction of a second, so a gap of up to one second is normal.
  EXPECT_NEAR(now.unixSeconds(), unixNow, 2.0);
  // Seconds since 2001-01-01, so well past 25 years' worth by now.
  EXPECT_GT(now.secondsSinceReference, 25 * 365.0 * 86400.0);
}

TEST(MediaClock, FollowsMonotonicTimeInSeconds) {
  timespec before{};
  clock_gettime(CLOCK_MONOTONIC, &before);
  const double media = MediaClock::now();
  timespec after{};
  clock_gettime(CLOCK_MONOTONIC, &after);
  const auto asSeconds = [](const timespec& ts) { return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9; };
  // The microsecond of slack covers rounding when the readings become doubles.
  EXPECT_GE(media, asSeconds(before) - 1e-6);
  EXPECT_LE(media, asSeconds(after) + 1e-6);
  EXPECT_GE(MediaClock::now(), media);
}

TEST(Instant, ConvertsBetweenReferenceAndUnixTime) {
  struct Case {
    double unix;
    double reference;
  };
  const Case cases[] = {
      {978307200.0, 0.0},             // 2001-01-01T00:00:00Z
      {0.0, -978307200.0},            // 1970-01-01T00:00:00Z
      {1767225600.0, 788918400.0},    // 2026-01-01T00:00:00Z
      {978307200.25, 0.25},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(Instant::fromUnix(c.unix).secondsSinceReference, c.reference) << c.unix;
    EXPECT_DOUBLE_EQ(Instant::fromReference(c.reference).unixSeconds(), c.unix) << c.unix;
  }
  const Instant a = Instant::fromReference(100);
  const Instant b = a.addingSeconds(2.5);
  EXPECT_DOUBLE_EQ(b.timeIntervalSince(a), 2.5);
  EXPECT_DOUBLE_EQ(a.timeIntervalSince(b), -2.5);
  EXPECT_LT(a, b);
  // Exact equality holds because 100 and 978307300 are both whole numbers that a double stores
  // exactly.
  EXPECT_EQ(a, Instant::fromUnix(a.unixSeconds()));
}

}  // namespace

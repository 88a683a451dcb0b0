#include "Platform/Clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>

using namespace platform;

namespace {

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
  EXPECT_EQ((ContinuousInstant{-5} - Duration(max)).nanoseconds, min);
  EXPECT_EQ((t - Duration(min)).nanoseconds, max);
  EXPECT_EQ((ContinuousInstant{max} - ContinuousInstant{-1}).count(), max);
  EXPECT_EQ((ContinuousInstant{min} - ContinuousInstant{1}).count(), min);
  EXPECT_EQ(saturatingAdd(Duration(max), Duration(1)).count(), max);
  EXPECT_EQ(saturatingSub(Duration(min), Duration(1)).count(), min);
  EXPECT_LT(ContinuousInstant{1}, ContinuousInstant{2});
}

TEST(ContinuousClock, ReadsBootTimeWhichIsNeverBehindMonotonicTime) {
  timespec mono{};
  clock_gettime(CLOCK_MONOTONIC, &mono);
  const ContinuousInstant boot = ContinuousClock::now();
  EXPECT_GE(boot.nanoseconds, std::int64_t(mono.tv_sec) * 1'000'000'000 + mono.tv_nsec);
  EXPECT_GE(ContinuousClock::now(), boot);
}

TEST(WallClock, MatchesTheSystemCalendarTime) {
  const double unixNow = static_cast<double>(std::time(nullptr));
  const Instant now = WallClock::now();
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
  EXPECT_EQ(a, Instant::fromUnix(a.unixSeconds()));
}

}  // namespace

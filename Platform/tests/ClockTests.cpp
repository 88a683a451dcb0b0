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

}  // namespace

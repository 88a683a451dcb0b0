/*
 * Does time arithmetic in signed 64-bit nanoseconds, clamping to the ends of the range instead of
 * wrapping, and reads the system clocks. Sums and differences of durations and instants go through
 * addSat and subSat. The clock readers keep no state between calls.
 */
#include "Platform/Clock.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>

namespace platform {

namespace {
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

std::int64_t addSat(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  // A sum overflows only when both operands have the same sign, so the sign of b gives the
  // direction.
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kMax : kMin;
  return r;
}

std::int64_t subSat(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  // Here the signs must differ, with zero counting as positive: 0 - kMin has b < 0 and gives kMax.
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? kMax : kMin;
  return r;
}
}  // namespace

Duration seconds(double s) {
  // NaN would pass both range checks below and reach llround.
  if (std::isnan(s)) return Duration::zero();
  const double ns = s * 1e9;
  // 2^63 is exactly representable; anything at or beyond it saturates.
  if (ns >= 9223372036854775807.0) return Duration(kMax);
  if (ns <= -9223372036854775808.0) return Duration(kMin);
  // In range by now, as llround needs; infinities were clamped above. 2.5 gives 2'500'000'000.
  return Duration(static_cast<std::int64_t>(std::llround(ns)));
}

Duration saturatingAdd(Duration a, Duration b) { return Duration(addSat(a.count(), b.count())); }
Duration saturatingSub(Duration a, Duration b) { return Duration(subSat(a.count(), b.count())); }

ContinuousInstant ContinuousInstant::advancedBy(Duration d) const {
  return ContinuousInstant{addSat(nanoseconds, d.count())};
}

ContinuousInstant ContinuousInstant::movedBackBy(Duration d) const {
  return ContinuousInstant{subSat(nanoseconds, d.count())};
}

Duration ContinuousInstant::durationSince(ContinuousInstant earlier) const {
  return Duration(subSat(nanoseconds, earlier.nanoseconds));
}

ContinuousInstant ContinuousClock::now() {
  timespec ts{};
  // The fallback clock does not count time spent suspended.
  if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) clock_gettime(CLOCK_MONOTONIC, &ts);
  return ContinuousInstant{static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec};
}

double MediaClock::now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

Instant WallClock::now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const double unix = std::chrono::duration<double>(since).count();
  return Instant::fromUnix(unix);
}

}  // namespace platform

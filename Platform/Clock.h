#pragma once

// Clocks.
//
// ContinuousClock reads CLOCK_BOOTTIME: it is monotonic and keeps counting while the machine is suspended, so a
// 75-second watchdog that slept through an hour of suspend fires as soon as the process runs again. Every wait,
// debounce and timeout of the app is measured on it. Production code does not read it directly but asks
// `platform::Scheduler::shared().now()`, so tests can substitute a virtual clock.
//
// WallClock::now() is the calendar time as a platform::Instant; use it only where a wall date is wanted (stored or
// wire dates, "last seen" stamps), never to measure intervals.
//
// MediaClock::now() is the monotonic media clock in floating seconds (CLOCK_MONOTONIC: it stops while the machine is
// suspended). Performance intervals and timings are measured on it; code that tests must drive asks
// `platform::Scheduler::shared().mediaTime()` instead.
//
// Durations are std::chrono::nanoseconds. `seconds(2.5)` builds one from floating seconds (saturating, NaN -> 0)
// and `toSeconds(d)` turns one back into a double.

#include <chrono>
#include <compare>
#include <cstdint>

#include "Platform/Instant.h"

namespace platform {

using Duration = std::chrono::nanoseconds;

// Floating seconds -> Duration. Values beyond the representable range saturate; NaN gives zero.
Duration seconds(double s);
// Duration -> floating seconds.
constexpr double toSeconds(Duration d) { return static_cast<double>(d.count()) / 1e9; }

// Saturating Duration arithmetic (no value from outside may overflow a counter).
Duration saturatingAdd(Duration a, Duration b);
Duration saturatingSub(Duration a, Duration b);

// A point on the continuous clock (nanoseconds since boot, suspend included).
struct ContinuousInstant {
  std::int64_t nanoseconds = 0;

  static constexpr ContinuousInstant fromNanoseconds(std::int64_t ns) { return ContinuousInstant{ns}; }

  Duration sinceBoot() const { return Duration(nanoseconds); }
  // Saturating: never overflows whatever the duration.
  ContinuousInstant advancedBy(Duration d) const;
  ContinuousInstant movedBackBy(Duration d) const;
  // Time from `earlier` to this instant (negative when `earlier` is later); saturating.
  Duration durationSince(ContinuousInstant earlier) const;

  friend ContinuousInstant operator+(ContinuousInstant a, Duration d) { return a.advancedBy(d); }
  friend ContinuousInstant operator-(ContinuousInstant a, Duration d) { return a.movedBackBy(d); }
  friend Duration operator-(ContinuousInstant a, ContinuousInstant b) { return a.durationSince(b); }
  friend constexpr bool operator==(ContinuousInstant, ContinuousInstant) = default;
  friend constexpr auto operator<=>(ContinuousInstant, ContinuousInstant) = default;
};

struct ContinuousClock {
  // Reads CLOCK_BOOTTIME directly. Prefer Scheduler::shared().now() in code that tests must drive.
  static ContinuousInstant now();
};

struct WallClock {
  // The calendar time now (CLOCK_REALTIME).
  static Instant now();
};

struct MediaClock {
  // Seconds on CLOCK_MONOTONIC, with nanosecond resolution.
  static double now();
};

}  // namespace platform

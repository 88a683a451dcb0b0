#pragma once

#include <compare>

namespace platform {

// A point in wall-clock time: seconds since 2001-01-01T00:00:00Z, as a double.
// This is the reference date that stored and wire dates are measured against.
struct Instant {
  // Seconds between 1970-01-01T00:00:00Z and 2001-01-01T00:00:00Z.
  static constexpr double kUnixOffset = 978307200.0;

  double secondsSinceReference = 0;

  static constexpr Instant fromUnix(double unixSeconds) { return Instant{unixSeconds - kUnixOffset}; }
  static constexpr Instant fromReference(double seconds) { return Instant{seconds}; }
  constexpr double unixSeconds() const { return secondsSinceReference + kUnixOffset; }
  constexpr double timeIntervalSince(Instant other) const {
    return secondsSinceReference - other.secondsSinceReference;
  }
  constexpr Instant addingSeconds(double seconds) const { return Instant{secondsSinceReference + seconds}; }

  friend constexpr bool operator==(Instant, Instant) = default;
  friend constexpr auto operator<=>(Instant, Instant) = default;
};

}  // namespace platform

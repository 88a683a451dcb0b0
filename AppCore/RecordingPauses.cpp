/*
 * Holds the closed pauses and at most one open one, and sums those that ended before a sample.
 */
#include "AppCore/RecordingPauses.h"

namespace orvek {

void RecordingPauses::pause(Time at) {
  if (!open_) open_ = at;
}

void RecordingPauses::resume(Time at) {
  if (!open_) return;
  if (at > *open_) closed_.emplace_back(*open_, at);
  open_.reset();
}

std::optional<RecordingPauses::Time> RecordingPauses::offset(Time t, Time d) const {
  const Time e = d > Time::zero() ? t + d : t;
  // With a pause open since 10 s, a sample at 8 s lasting 3 s is dropped.
  if (open_ && (e > *open_ || t >= *open_)) return std::nullopt;
  Time total = Time::zero();
  for (const auto& [s, z] : closed_) {
    if (t >= z) {
      total += z - s;
    } else if (e > s || t >= s) {
      return std::nullopt;
    }
  }
  return total;
}

}  // namespace orvek

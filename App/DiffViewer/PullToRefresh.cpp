/*
 * Sums upward scrolling within a gesture and reports the crossing of the threshold once.
 */
#include "App/DiffViewer/PullToRefresh.h"

#include <algorithm>

namespace orvek {

bool PullToRefresh::scrolled(double dy, bool atTop, std::int64_t nowMs) {
  // Must run before lastMs_ is renewed, otherwise the idle time would always be zero and an old
  // pull would carry on.
  expire(nowMs);
  lastMs_ = nowMs;
  if (dy <= 0 || !atTop) {
    // Scrolling down, or up through content still above: no pull.
    ended();
    return false;
  }
  distance_ += dy;
  if (fired_ || distance_ < threshold) return false;
  fired_ = true;
  return true;
}

void PullToRefresh::ended() {
  distance_ = 0;
  fired_ = false;
}

bool PullToRefresh::expire(std::int64_t nowMs) {
  if (distance_ <= 0 && !fired_) return false;
  if (nowMs - lastMs_ < idleMs) return false;
  ended();
  return true;
}

double PullToRefresh::progress() const { return std::clamp(distance_ / threshold, 0.0, 1.0); }

}  // namespace orvek

#pragma once

// Pull to refresh on a desktop: scrolling further up with a touchpad or wheel while a list already shows its top
// pulls; a pull of `threshold` pixels within one gesture starts the refresh, once per gesture. A gesture ends when the
// touchpad says so, when the reader scrolls down, or after `idleMs` without scrolling; the pull then springs back.
//
//   PullToRefresh pull;
//   if (pull.scrolled(dy, atTop, nowMs)) startRefresh();   // dy > 0: toward the top
//   indicator.setProgress(pull.progress());
//
// Plain logic over the times it is given; main thread only.

#include <cstdint>

namespace orvek {

class PullToRefresh {
 public:
  static constexpr double threshold = 96;
  static constexpr std::int64_t idleMs = 350;
  // What one notch of a wheel without pixel deltas counts for.
  static constexpr double pixelsPerNotch = 32;

  // One scroll of `dy` pixels (positive: toward the top) at `nowMs`, `atTop` when the list showed its top before
  // it. True when this scroll completes the pull and the refresh should start.
  bool scrolled(double dy, bool atTop, std::int64_t nowMs);
  // The gesture ended (the touchpad's end phase).
  void ended();
  // Ends a gesture idle since `idleMs` before `nowMs`; true when this changed what is shown.
  bool expire(std::int64_t nowMs);

  double distance() const { return distance_; }
  // 0 to 1: how far the pull is towards starting a refresh.
  double progress() const;
  bool pulling() const { return distance_ > 0; }
  // The pull started a refresh in this gesture.
  bool fired() const { return fired_; }

 private:
  double distance_ = 0;
  bool fired_ = false;
  std::int64_t lastMs_ = 0;
};

}  // namespace orvek

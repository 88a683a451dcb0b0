#pragma once

// Smooth scrolling of the transcript: an ease-out interpolation of 0.18 s from a start position towards a goal that
// is asked again at every step (so a goal that moves is followed), stepped by one repeating 8 ms timer on the main
// thread. It knows nothing of rows: the owner gives it a goal, a way to apply a position and a finish action.
//
//   animator.start(currentY, [] { return targetY(); }, [](double y) { scrollTo(y); }, [] { settle(); });
//   animator.stop();   // ends at once; finish does not run

#include <functional>
#include <memory>
#include <optional>

#include "Platform/Scheduler.h"

namespace orvek {

class TranscriptScrollAnimator {
 public:
  static constexpr double kDuration = 0.18;
  static constexpr double kStepSeconds = 0.008;

  explicit TranscriptScrollAnimator(platform::Scheduler& scheduler);
  ~TranscriptScrollAnimator();
  TranscriptScrollAnimator(const TranscriptScrollAnimator&) = delete;
  TranscriptScrollAnimator& operator=(const TranscriptScrollAnimator&) = delete;

  // Starts from `startY` now. With no timer running, one is started and a step runs at once; otherwise the new
  // values take effect at the timer's next firing.
  void start(double startY, std::function<double()> goal, std::function<void(double)> apply,
             std::function<void()> finish);
  void tick();
  void stop();

  bool isRunning() const { return running_; }
  // The running animation's goal, when there is one.
  std::optional<double> currentGoal() const;
  // Number of timers started so far (one per idle-to-running change).
  int timersStarted() const { return timersStarted_; }

  // Ease-out cubic: 1 - (1 - t)^3 with t clamped to 0...1.
  static double eased(double t);

 private:
  void armTimer();

  platform::Scheduler& scheduler_;
  bool running_ = false;
  platform::ScopedTimer timer_;
  double startY_ = 0;
  double startTime_ = 0;
  std::function<double()> goal_;
  std::function<void()> finish_;
  std::function<void(double)> apply_;
  int timersStarted_ = 0;
  std::shared_ptr<TranscriptScrollAnimator*> self_;
};

}  // namespace orvek

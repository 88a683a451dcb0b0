/*
 * Moves a position towards a goal by applying an eased value at each timer step. A start stores
 * the callbacks and arms the timer; each firing arms the next one and then ticks, until the time
 * is up or stop clears everything. The timer holds only a weak handle, emptied by the destructor.
 */
#include "App/Transcript/TranscriptScrollAnimator.h"

#include <algorithm>

#include "Platform/MainQueue.h"

namespace orvek {

TranscriptScrollAnimator::TranscriptScrollAnimator(platform::Scheduler& scheduler)
    : scheduler_(scheduler), self_(std::make_shared<TranscriptScrollAnimator*>(this)) {}

TranscriptScrollAnimator::~TranscriptScrollAnimator() { *self_ = nullptr; }

double TranscriptScrollAnimator::eased(double t) {
  t = std::clamp(t, 0.0, 1.0);
  const double r = 1 - t;
  return 1 - r * r * r;
}

void TranscriptScrollAnimator::start(double startY, std::function<double()> goal, std::function<void(double)> apply,
                                     std::function<void()> finish) {
  startY_ = startY;
  startTime_ = scheduler_.mediaTime();
  goal_ = std::move(goal);
  apply_ = std::move(apply);
  finish_ = std::move(finish);
  // The timer already running picks up the values just stored, so a restart never runs two timers.
  if (running_) return;
  running_ = true;
  ++timersStarted_;
  // Armed before the step, because the step may call stop; in the other order a finished animation
  // would leave a timer armed.
  armTimer();
  tick();
}

void TranscriptScrollAnimator::armTimer() {
  std::weak_ptr<TranscriptScrollAnimator*> weak = self_;
  timer_ = scheduler_.schedule(platform::seconds(kStepSeconds), platform::mainExecutor(), [weak] {
    const auto self = weak.lock();
    if (!self || !*self) return;
    platform::assertMainThread();
    TranscriptScrollAnimator& animator = **self;
    if (!animator.running_) return;
    animator.armTimer();
    animator.tick();
  });
}

void TranscriptScrollAnimator::tick() {
  if (!goal_ || !apply_) {
    stop();
    return;
  }
  const double t = std::min((scheduler_.mediaTime() - startTime_) / kDuration, 1.0);
  const double target = goal_();
  // Halfway in time, from 100 to a goal of 500, eased gives 0.875 and the position is 450.
  apply_(startY_ + (target - startY_) * eased(t));
  if (t >= 1) {
    // Taken out first because stop clears it, and run last so that it may start a new animation.
    auto finish = std::move(finish_);
    stop();
    if (finish) finish();
  }
}

void TranscriptScrollAnimator::stop() {
  timer_.reset();
  running_ = false;
  goal_ = nullptr;
  finish_ = nullptr;
  apply_ = nullptr;
}

std::optional<double> TranscriptScrollAnimator::currentGoal() const {
  if (!running_ || !goal_) return std::nullopt;
  return goal_();
}

}  // namespace orvek

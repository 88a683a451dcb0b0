/*
 * Each timer entry leaves pending once, under its mutex, so when take and cancel race only one
 * gets the callback; shared() prefers the installed scheduler to the real one.
 */
#include "Platform/Scheduler.h"

#include <atomic>

namespace platform {

namespace detail {

std::function<void()> TimerEntry::take() {
  std::lock_guard lock(mutex);
  if (state != State::pending) return {};
  state = State::running;
  return std::move(fn);
}

bool TimerEntry::cancel() {
  // Outlives the lock below: a captured object whose destructor queries this same timer would
  // otherwise lock a mutex its thread already holds.
  std::function<void()> released;
  {
    std::lock_guard lock(mutex);
    if (state != State::pending) return false;
    state = State::cancelled;
    released = std::move(fn);
  }
  // The callback's captures are destroyed here, outside the lock.
  return true;
}

bool TimerEntry::isPending() const {
  std::lock_guard lock(mutex);
  return state == State::pending;
}

}  // namespace detail

bool TimerHandle::cancel() { return entry_ ? entry_->cancel() : false; }
bool TimerHandle::isPending() const { return entry_ && entry_->isPending(); }

TimerHandle Scheduler::schedule(Duration delay, Executor& executor, std::function<void()> fn) {
  // A delay of -5 ms gives a deadline of now().
  if (delay < Duration::zero()) delay = Duration::zero();
  return scheduleAt(now() + delay, executor, std::move(fn));
}

namespace {

std::atomic<Scheduler*> g_installed{nullptr};

}  // namespace

Scheduler& Scheduler::shared() {
  if (Scheduler* s = g_installed.load(std::memory_order_acquire)) return *s;
  return real();
}

Scheduler* Scheduler::install(Scheduler* scheduler) {
  return g_installed.exchange(scheduler, std::memory_order_acq_rel);
}

}  // namespace platform

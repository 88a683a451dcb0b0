/*
 * Keeps the main work, the timers and a nanosecond clock under one mutex, which is released before
 * a callback runs, so callbacks can post, schedule or read the time themselves. popDue() moves the
 * clock to a timer's deadline, fire() runs the callback or hands it to its executor, and settle()
 * drains the resulting work before the next timer is taken. Real time from steady_clock only
 * limits the waits; it never moves the virtual clock.
 */
#include "Platform/VirtualScheduler.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>

#include <cstdio>

#include "Platform/SerialExecutor.h"

namespace platform {

VirtualScheduler::VirtualScheduler(ContinuousInstant start, Instant wallStart)
    : nowNs_(start.nanoseconds), startNs_(start.nanoseconds), wallStart_(wallStart) {}

VirtualScheduler::~VirtualScheduler() {
  // Uninstalls only itself: a different scheduler installed meanwhile stays in place.
  if (&Scheduler::shared() == this) Scheduler::install(nullptr);
}

ContinuousInstant VirtualScheduler::now() const {
  std::lock_guard lock(mutex_);
  return ContinuousInstant{nowNs_};
}

Instant VirtualScheduler::nowWall() const {
  std::lock_guard lock(mutex_);
  // Wall time is derived from elapsed time, so the two clocks cannot drift apart: started at 1000
  // s and now at 1002.5 s, it reads wallStart_ plus 2.5 s.
  return wallStart_.addingSeconds(toSeconds(ContinuousInstant{nowNs_} - ContinuousInstant{startNs_}));
}

double VirtualScheduler::mediaTime() const {
  std::lock_guard lock(mutex_);
  return toSeconds(Duration(nowNs_));
}

void VirtualScheduler::post(Executor& executor, std::function<void()> fn) {
  if (!executor.isMain()) {
    executor.dispatch(std::move(fn));
    return;
  }
  // Notified under the lock: a driver that sees the work may finish and destroy the scheduler right away.
  std::lock_guard lock(mutex_);
  mainQueue_.push_back(std::move(fn));
  arrived_.notify_all();
}

TimerHandle VirtualScheduler::scheduleAt(ContinuousInstant deadline, Executor& executor, std::function<void()> fn) {
  auto entry = detail::makeTimerEntry(deadline, executor, std::move(fn));
  {
    std::lock_guard lock(mutex_);
    timers_.push(entry);
    arrived_.notify_all();
  }
  return TimerHandle(entry);
}

std::size_t VirtualScheduler::pump() {
  std::size_t count = 0;
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      if (mainQueue_.empty()) break;
      // Taken out before the lock is released, so the callback may post more work; the loop then
      // runs that in this same call.
      fn = std::move(mainQueue_.front());
      mainQueue_.pop_front();
    }
    ++count;
    if (fn) fn();
  }
  return count;
}

// Looks only at the top of the heap. A cancelled timer further down stays until it surfaces, so
// the heap's size is no count of pending timers.
void VirtualScheduler::dropCancelledLocked() const {
  while (!timers_.empty() && !timers_.top()->isPending()) timers_.pop();
}

VirtualScheduler::EntryPtr VirtualScheduler::popDue(ContinuousInstant limit) {
  std::lock_guard lock(mutex_);
  dropCancelledLocked();
  if (timers_.empty() || timers_.top()->deadline > limit) return nullptr;
  EntryPtr e = timers_.top();
  timers_.pop();
  // Never moves the clock back: with the clock at 100, a timer due at 80 fires at 100.
  if (e->deadline.nanoseconds > nowNs_) nowNs_ = e->deadline.nanoseconds;
  return e;
}

void VirtualScheduler::fire(const EntryPtr& e) {
  // Must come before any use of e->executor, which is not to be touched once its owner is gone.
  if (e->executorAlive.expired()) {
    e->cancel();
    return;
  }
  if (e->executor->isMain()) {
    if (auto fn = e->take()) fn();
  } else {
    // Handed to the executor's thread; cancellation stays possible until it runs there.
    e->executor->dispatch([e] {
      if (auto fn = e->take()) fn();
    });
  }
}

void VirtualScheduler::settle() {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    pump();
    if (!waitsForExecutors_) return;
    // Idleness is tested before the queue is counted. In the reverse order, an executor could post
    // after the count and go idle before the test, and its work would be missed.
    if (SerialExecutor::allIdle()) {
      // Work an executor posted to the main queue before it went idle is visible now.
      if (queuedMainWorkCount() == 0) return;
      continue;
    }
    if (std::chrono::steady_clock::now() >= limit) {
      std::fprintf(stderr, "VirtualScheduler: a SerialExecutor stayed busy for 10 s; moving on\n");
      return;
    }
    std::unique_lock lock(mutex_);
    // The predicate sees only main work, so executors going idle are noticed by polling every 200
    // microseconds.
    arrived_.wait_for(lock, std::chrono::microseconds(200), [&] { return !mainQueue_.empty(); });
  }
}

void VirtualScheduler::runUntilIdle() {
  for (;;) {
    settle();
    // With the current time as the limit the clock stays put, yet a timer that a callback sets for
    // this same instant still fires in this call.
    EntryPtr e = popDue(now());
    if (!e) return;
    fire(e);
  }
}

void VirtualScheduler::advance(Duration by) {
  if (by <= Duration::zero()) {
    runUntilIdle();
    return;
  }
  // Fixed before anything runs. Advancing by 5 from 100 with a timer that re-arms every 2 fires it
  // at 102 and 104, and the clock ends at 105.
  const ContinuousInstant target = now() + by;
  settle();
  while (EntryPtr e = popDue(target)) {
    fire(e);
    settle();
  }
  {
    std::lock_guard lock(mutex_);
    // A callback may itself have advanced the clock past the target, hence the test.
    if (target.nanoseconds > nowNs_) nowNs_ = target.nanoseconds;
  }
  runUntilIdle();
}

bool VirtualScheduler::advanceToNextTimer() {
  std::optional<ContinuousInstant> next = nextDeadline();
  if (!next) return false;
  const ContinuousInstant current = now();
  // An overdue deadline gives zero, which runs what is due without moving the clock.
  advance(*next > current ? *next - current : Duration::zero());
  return true;
}

bool VirtualScheduler::pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds realTimeout) {
  const auto deadline = std::chrono::steady_clock::now() + realTimeout;
  for (;;) {
    pump();
    if (done()) return true;
    std::unique_lock lock(mutex_);
    // done() is tested again only after main work arrives; a condition changed by another thread
    // without a post does not end this wait.
    if (!arrived_.wait_until(lock, deadline, [&] { return !mainQueue_.empty(); })) return false;
  }
}

bool VirtualScheduler::runUntil(const std::function<bool()>& done, std::chrono::milliseconds realTimeout) {
  const auto deadline = std::chrono::steady_clock::now() + realTimeout;
  for (;;) {
    runUntilIdle();
    if (done()) return true;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    runUntilIdle();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Wait for work from another thread (main-queue posts, new timers); Qt events are polled between waits.
    std::unique_lock lock(mutex_);
    // The 2 ms cap lets timers added by other threads and Qt events, which the predicate does not
    // cover, be picked up on the next pass.
    arrived_.wait_for(lock, std::chrono::milliseconds(2), [&] { return !mainQueue_.empty(); });
  }
}

std::size_t VirtualScheduler::pendingTimerCount() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  // A priority_queue cannot be iterated, so a copy is emptied instead; it shares the entries and
  // leaves timers_ intact.
  auto copy = timers_;
  while (!copy.empty()) {
    if (copy.top()->isPending()) ++n;
    copy.pop();
  }
  return n;
}

std::optional<ContinuousInstant> VirtualScheduler::nextDeadline() const {
  std::lock_guard lock(mutex_);
  dropCancelledLocked();
  if (timers_.empty()) return std::nullopt;
  return timers_.top()->deadline;
}

std::size_t VirtualScheduler::queuedMainWorkCount() const {
  std::lock_guard lock(mutex_);
  return mainQueue_.size();
}

}  // namespace platform

#pragma once

// The one way production code reaches time and timers.
//
//   auto& s = platform::Scheduler::shared();
//   s.now();                                         // continuous clock (see Clock.h)
//   s.nowWall();                                     // calendar time, only where a wall date is wanted
//   s.mediaTime();                                   // media clock in seconds, for performance timings
//   s.post(executor, fn);                            // run fn soon on the main thread or a SerialExecutor
//   auto t = s.schedule(platform::seconds(0.05), executor, fn);   // run fn after a delay there
//   t.cancel();                                      // from any thread; true when fn had not started
//
// The real scheduler measures deadlines on the continuous clock (CLOCK_BOOTTIME): a timer whose deadline passed
// while the machine slept fires as soon as the process runs again. Tests install a VirtualScheduler
// (VirtualScheduler.h) through ScopedScheduler so waits of minutes run instantly and in a fixed order.
//
// Callbacks scheduled for the same executor run in deadline order; equal deadlines run in the order they were
// scheduled. A TimerHandle does not cancel on destruction (drop it to let the timer run); ScopedTimer does.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "Platform/Clock.h"

namespace platform {

class Executor;

namespace detail {

// One scheduled callback, shared by the scheduler's queue and the handles.
struct TimerEntry {
  ContinuousInstant deadline;
  std::uint64_t sequence = 0;
  Executor* executor = nullptr;
  std::weak_ptr<const void> executorAlive;  // expires with the executor

  enum class State { pending, running, cancelled };

  // Takes the callback for running; empty when the timer was cancelled (or already taken).
  std::function<void()> take();
  // Cancels and releases the callback; true when it had not been taken for running yet.
  bool cancel();
  bool isPending() const;

  std::function<void()> fn;  // guarded by mutex
  State state = State::pending;
  mutable std::mutex mutex;
};

std::shared_ptr<TimerEntry> makeTimerEntry(ContinuousInstant deadline, Executor& executor, std::function<void()> fn);

// Orders entries for a min-heap: earliest deadline first, then earliest scheduled.
struct TimerEntryLater {
  bool operator()(const std::shared_ptr<TimerEntry>& a, const std::shared_ptr<TimerEntry>& b) const {
    if (a->deadline != b->deadline) return a->deadline > b->deadline;
    return a->sequence > b->sequence;
  }
};

}  // namespace detail

// Handle of a scheduled callback; copyable; safe to use from any thread.
class TimerHandle {
 public:
  TimerHandle() = default;
  explicit TimerHandle(std::shared_ptr<detail::TimerEntry> entry) : entry_(std::move(entry)) {}

  // Stops the callback if it has not started; its captures are released at once. True when it was stopped.
  bool cancel();
  // True while the callback is waiting to run.
  bool isPending() const;
  bool isValid() const { return entry_ != nullptr; }

 private:
  std::shared_ptr<detail::TimerEntry> entry_;
};

// A TimerHandle that cancels its timer when reset, reassigned or destroyed. Typical for debounces held by a model.
class ScopedTimer {
 public:
  ScopedTimer() = default;
  ScopedTimer(TimerHandle h) : handle_(std::move(h)) {}  // NOLINT(google-explicit-constructor)
  ScopedTimer(ScopedTimer&&) noexcept = default;
  ScopedTimer& operator=(ScopedTimer&& other) noexcept {
    if (this != &other) {
      handle_.cancel();
      handle_ = std::move(other.handle_);
      other.handle_ = TimerHandle();
    }
    return *this;
  }
  ScopedTimer(const ScopedTimer&) = delete;
  ScopedTimer& operator=(const ScopedTimer&) = delete;
  ~ScopedTimer() { handle_.cancel(); }

  void reset() { handle_.cancel(); handle_ = TimerHandle(); }
  bool isPending() const { return handle_.isPending(); }

 private:
  TimerHandle handle_;
};

class Scheduler {
 public:
  virtual ~Scheduler() = default;

  // The continuous clock.
  virtual ContinuousInstant now() const = 0;
  // Wall-clock time.
  virtual Instant nowWall() const = 0;
  // The monotonic media clock in seconds (performance intervals and timings).
  virtual double mediaTime() const = 0;
  // Runs fn soon on `executor`, after everything posted to it before.
  virtual void post(Executor& executor, std::function<void()> fn) = 0;
  // Runs fn on `executor` once the continuous clock reaches `deadline` (at once when it already has).
  virtual TimerHandle scheduleAt(ContinuousInstant deadline, Executor& executor, std::function<void()> fn) = 0;

  // Runs fn on `executor` after `delay` (negative delays count as zero).
  TimerHandle schedule(Duration delay, Executor& executor, std::function<void()> fn);

  // The scheduler in use: the installed one, else the real one.
  static Scheduler& shared();
  // The scheduler on Qt's event loops and the real continuous clock.
  static Scheduler& real();
  // Installs a scheduler for the whole process (nullptr restores the real one); returns the previous override.
  // Install before starting the work that should use it; it must outlive that work.
  static Scheduler* install(Scheduler* scheduler);
};

// Installs a scheduler for the lifetime of this object (tests).
class ScopedScheduler {
 public:
  explicit ScopedScheduler(Scheduler& s) : previous_(Scheduler::install(&s)) {}
  ~ScopedScheduler() { Scheduler::install(previous_); }
  ScopedScheduler(const ScopedScheduler&) = delete;
  ScopedScheduler& operator=(const ScopedScheduler&) = delete;

 private:
  Scheduler* previous_;
};

}  // namespace platform

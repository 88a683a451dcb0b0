#pragma once

// A scheduler for tests: a virtual continuous clock that only the test moves, timers fired in deadline order
// (equal deadlines in scheduling order), and a main queue that holds posted work until the test pumps it.
//
//   platform::VirtualScheduler vs;
//   platform::ScopedScheduler installed(vs);          // every Scheduler::shared() user now runs on it
//   model.typeSomething();                             // schedules a 50 ms debounce
//   vs.advance(platform::seconds(0.05));               // fires it, and runs the main-queue work it posts
//   auto value = vs.run(someTask());                   // drives a QCoro::Task to its end without real waiting
//
// The driving calls (pump, runUntilIdle, advance, advanceToNextTimer, runUntil, run) belong on the main thread.
// Timers aimed at the main executor run inline inside advance(); timers aimed at a SerialExecutor are handed to its
// thread when due, and advance() then waits until every SerialExecutor is idle and the main queue is empty before
// it moves on, so work on executors happens at its own virtual time too. Work posted to the main queue from other
// threads waits in the virtual queue; runUntil/run block until such work arrives (no fixed sleeps). Coroutine
// sleeps (platform::sleep) resume when the clock passes their deadline. The media clock is the virtual continuous
// clock in seconds. A timer whose SerialExecutor has been destroyed is dropped when it comes due.

#include <QCoroTask>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "Platform/MainQueue.h"
#include "Platform/Scheduler.h"

namespace platform {

class VirtualScheduler final : public Scheduler {
 public:
  // The clock starts at `start` on the continuous clock and at `wallStart` on the wall clock; both move together.
  explicit VirtualScheduler(ContinuousInstant start = ContinuousInstant::fromNanoseconds(1'000'000'000'000),
                            Instant wallStart = Instant::fromReference(800'000'000));
  ~VirtualScheduler() override;

  ContinuousInstant now() const override;
  Instant nowWall() const override;
  // The virtual clock in seconds.
  double mediaTime() const override;
  void post(Executor& executor, std::function<void()> fn) override;
  TimerHandle scheduleAt(ContinuousInstant deadline, Executor& executor, std::function<void()> fn) override;

  // Runs main-queue work until the queue is empty, including work posted meanwhile. Returns how many items ran.
  std::size_t pump();
  // Pumps, waits for busy SerialExecutors and fires the timers due at the current time until none of these is left.
  // The clock does not move.
  void runUntilIdle();
  // Moves the clock forward, firing every timer whose deadline is passed in order (the main queue is pumped
  // before and after each one, so work a timer posts runs at that timer's time). Negative amounts do nothing.
  void advance(Duration by);
  void advance(double bySeconds) { advance(seconds(bySeconds)); }
  // Moves the clock to the earliest pending timer and runs what is due then. False when no timer is pending.
  bool advanceToNextTimer();
  // Pumps the main queue alone until `done()` is true, waiting for work other threads post there: no Qt events
  // and no timers run meanwhile (as while the main thread is busy making a window). False when `realTimeout` passed
  // first.
  bool pumpUntil(const std::function<bool()>& done,
                 std::chrono::milliseconds realTimeout = std::chrono::milliseconds(10'000));
  // Pumps, fires due timers and processes Qt events until `done()` is true, waiting for work from other threads
  // (never moving the clock). False when `realTimeout` passed first.
  bool runUntil(const std::function<bool()>& done,
                std::chrono::milliseconds realTimeout = std::chrono::milliseconds(10'000));

  // Drives a task to its end and returns its value (rethrows its error). Throws std::runtime_error when it does
  // not finish within `realTimeout` without moving the clock; advance the clock first for tasks that wait on time.
  template <typename T>
  T run(QCoro::Task<T>&& task, std::chrono::milliseconds realTimeout = std::chrono::milliseconds(10'000)) {
    // The outcome lives in shared state and the task inside the collecting coroutine, so a task that outlasts the
    // timeout can still finish later without touching this frame.
    auto outcome = std::make_shared<Outcome<T>>();
    auto collector = collect(std::move(task), outcome);
    if (!runUntil([&] { return outcome->done; }, realTimeout)) {
      throw std::runtime_error("VirtualScheduler::run: task did not finish");
    }
    if (outcome->error) std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>) return std::move(*outcome->value);
  }

  // Whether advance() and runUntilIdle() wait for busy SerialExecutors (they do unless told otherwise). A benchmark
  // that times the main thread's frames as the app runs them turns the wait off: work on executors then goes on
  // beside the frames, as in the app, and what it posts to the main queue runs in the first pump after it arrived.
  // Main thread, as the driving calls.
  void setWaitsForExecutors(bool waits) { waitsForExecutors_ = waits; }

  std::size_t pendingTimerCount() const;
  std::optional<ContinuousInstant> nextDeadline() const;
  std::size_t queuedMainWorkCount() const;

 private:
  using EntryPtr = std::shared_ptr<detail::TimerEntry>;

  template <typename T>
  struct Outcome {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
    bool done = false;
  };

  template <typename T>
  static QCoro::Task<void> collect(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome) {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await task;
        outcome->value.emplace(true);
      } else {
        outcome->value.emplace(co_await task);
      }
    } catch (...) {
      outcome->error = std::current_exception();
    }
    outcome->done = true;
  }

  // Pops the earliest pending timer whose deadline is at or before `limit`; moves the clock up to it.
  EntryPtr popDue(ContinuousInstant limit);
  void fire(const EntryPtr& e);
  void dropCancelledLocked() const;
  // Pumps the main queue and waits for the SerialExecutors until both are quiet (only pumps when it is not to wait
  // for them).
  void settle();

  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::int64_t nowNs_;
  std::int64_t startNs_;
  Instant wallStart_;
  std::deque<std::function<void()>> mainQueue_;
  bool waitsForExecutors_ = true;  // main thread only
  mutable std::priority_queue<EntryPtr, std::vector<EntryPtr>, detail::TimerEntryLater> timers_;
};

}  // namespace platform

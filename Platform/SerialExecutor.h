#pragma once

// SerialExecutor: a thread with its own Qt event loop on which one serialized object ("actor") keeps its state.
//
//   platform::SerialExecutor storeExecutor("store");
//   int n = co_await storeExecutor.run([&] { return store.count(); });   // runs there; resumes the caller here
//   co_await platform::resumeOn(storeExecutor);                          // moves this coroutine onto it
//
// run(fn) runs fn on the executor (inline when the caller already is on it) and resumes the awaiting coroutine on
// the caller's own executor, never on another thread; an exception thrown by fn is rethrown to the caller. When fn
// returns a QCoro::Task<T>, the task runs on the executor (it may suspend there) and the caller gets its T:
//
//   auto rows = co_await storeExecutor.run([&]() -> QCoro::Task<Rows> { co_return co_await store.load(); });
//
// resumeOn(executor) is the deliberate hop: the coroutine continues on `executor`. The main thread is an executor
// too (mainExecutor(), MainQueue.h), so `co_await platform::resumeOn(platform::mainExecutor())` returns to it.
// Mind that a QCoro::Task resumes whoever awaits it on the thread where it ends: a task that hops with resumeOn
// must hop back before it returns (or be run through run(), which does that).
//
// Work posted to one executor runs one item at a time in posting order. Long-running coroutines of an actor (a
// stream loop) are started on its executor (TaskHandle::startOn) and stay there; they are re-entrant at every
// co_await, so re-check state after each one. Destroying a SerialExecutor runs the work already queued on it, then
// stops its thread; what that work queues in turn and timers still aimed at it are dropped, and coroutines still
// suspended on it never resume. So cancel and await an actor's tasks before its executor goes, and never post to an
// executor that may already be destroyed.
//
// Qt delivers events only while an application object lives. From the moment that object begins to go (its post
// routines), or when there never was one, destroying an executor stops its thread after the item it is running and
// releases the work still queued, which could no longer run; an executor whose destructor is still waiting for its
// queued work at that moment stops the same way. Qt's global thread pool finishes its jobs just before, while the
// work they queue still runs; a pool of one's own whose jobs may let an executor go should finish its jobs in a post
// routine added after the application object is made (those run earlier).

#include <QCoroTask>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "Platform/MainQueue.h"

class QThread;

namespace platform {

class SerialExecutor final : public Executor {
 public:
  explicit SerialExecutor(std::string name = "serial");
  ~SerialExecutor() override;
  SerialExecutor(const SerialExecutor&) = delete;
  SerialExecutor& operator=(const SerialExecutor&) = delete;

  bool isCurrent() const override;
  QObject* context() const override;
  void dispatch(std::function<void()> fn) override;

  const std::string& name() const { return name_; }
  QThread* thread() const;

  // True when no work dispatched to this executor is queued or running (suspended coroutines do not count).
  bool isIdle() const;
  // True when every live SerialExecutor is idle. The VirtualScheduler waits for this before it moves its clock
  // on, so timers handed to executors take effect at their own virtual time.
  static bool allIdle();
  // Posts `fn` to every executor whose thread has started and that is not going away (it runs there after the work
  // already queued); starts none. From any thread.
  static void postToEachRunning(const std::function<void()>& fn);

  template <typename F>
  auto run(F fn);

 private:
  struct Impl;
  std::string name_;
  std::unique_ptr<Impl> impl_;
};

namespace detail {

// Awaiter of Executor-run: fn on `target`, result back on the caller's executor.
template <typename R, typename F>
class RunOnAwaiter {
  using Stored = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

  struct Shared {
    F fn;
    std::optional<Stored> value;
    std::exception_ptr error;
    explicit Shared(F f) : fn(std::move(f)) {}
    void invoke() {
      try {
        if constexpr (std::is_void_v<R>) {
          fn();
          value.emplace();
        } else {
          value.emplace(fn());
        }
      } catch (...) {
        error = std::current_exception();
      }
    }
  };

 public:
  RunOnAwaiter(Executor& target, F fn) : target_(&target), shared_(std::make_shared<Shared>(std::move(fn))) {}

  bool await_ready() {
    if (!target_->isCurrent()) return false;
    shared_->invoke();
    return true;
  }

  void await_suspend(std::coroutine_handle<> h) {
    Executor& caller = Executor::currentOrThrow("Executor run");
    auto s = shared_;
    Executor* callerPtr = &caller;
    target_->post([s, callerPtr, h]() mutable {
      s->invoke();
      // The caller owns the result from here on: the value or error is destroyed on the caller's thread.
      s.reset();
      callerPtr->post([h] { h.resume(); });
    });
  }

  R await_resume() {
    if (shared_->error) std::rethrow_exception(shared_->error);
    if constexpr (!std::is_void_v<R>) return std::move(*shared_->value);
  }

 private:
  Executor* target_;
  std::shared_ptr<Shared> shared_;
};

class ResumeOnAwaiter {
 public:
  explicit ResumeOnAwaiter(Executor& target) : target_(&target) {}
  bool await_ready() const { return target_->isCurrent(); }
  void await_suspend(std::coroutine_handle<> h) { target_->post([h] { h.resume(); }); }
  void await_resume() const {}

 private:
  Executor* target_;
};

class ResumeOnMainAheadOfPictureAwaiter {
 public:
  bool await_ready() const { return isMainThread(); }
  void await_suspend(std::coroutine_handle<> h) { postToMainAheadOfPicture([h] { h.resume(); }); }
  void await_resume() const {}
};

template <typename T>
struct IsQCoroTask : std::false_type {};
template <typename T>
struct IsQCoroTask<QCoro::Task<T>> : std::true_type {
  using Value = T;
};

// Runs the task that fn makes on `target` and finishes on the caller's executor, so whoever awaits the result
// resumes there.
template <typename T, typename F>
QCoro::Task<T> runTaskOn(Executor& target, F fn) {
  Executor& caller = Executor::currentOrThrow("Executor run");
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  std::optional<Stored> value;
  std::exception_ptr error;
  co_await ResumeOnAwaiter(target);
  try {
    if constexpr (std::is_void_v<T>) {
      co_await fn();
    } else {
      value.emplace(co_await fn());
    }
  } catch (...) {
    error = std::current_exception();
  }
  co_await ResumeOnAwaiter(caller);
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>) co_return std::move(*value);
}

}  // namespace detail

// co_await runOn(executor, fn): runs fn on any executor (the main one included) and returns to the caller's.
// fn may be a plain function or return a QCoro::Task (see SerialExecutor above).
template <typename F>
auto runOn(Executor& executor, F fn) {
  using R = std::invoke_result_t<F&>;
  if constexpr (detail::IsQCoroTask<R>::value) {
    return detail::runTaskOn<typename detail::IsQCoroTask<R>::Value>(executor, std::move(fn));
  } else {
    return detail::RunOnAwaiter<R, F>(executor, std::move(fn));
  }
}

// co_await resumeOn(executor): continues the coroutine on `executor` (at once when already there).
inline detail::ResumeOnAwaiter resumeOn(Executor& executor) { return detail::ResumeOnAwaiter(executor); }

// co_await resumeOnMainAheadOfPicture(): continues the coroutine on the main thread, as resumeOn(mainExecutor())
// does, or sooner, just ahead of the picture of a window that comes into view before its turn
// (postToMainAheadOfPicture): for the hop back with a result that picture should show.
inline detail::ResumeOnMainAheadOfPictureAwaiter resumeOnMainAheadOfPicture() { return {}; }

template <typename F>
auto SerialExecutor::run(F fn) {
  return runOn(*this, std::move(fn));
}

}  // namespace platform

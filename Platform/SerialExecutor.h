#pragma once

// SerialExecutor: a thread with its own Qt event loop on which one serialized object ("actor") keeps its state.
//
//   platform::SerialExecutor storeExecutor("store");
//   int n = co_await storeExecutor.run([&] { return store.count(); });   // runs there; resumes the caller here
//   co_await platform::resumeOn(storeExecutor);                          // moves this coroutine onto it
//
// run(fn) runs fn on the executor (inline when the caller already is on it) and resumes the awaiting coroutine on
// the caller's own executor, never on another thread; an exception thrown by fn is rethrown to the caller.
// resumeOn(executor) is the deliberate hop: the coroutine continues on `executor`. The main thread is an executor
// too (mainExecutor(), MainQueue.h), so `co_await platform::resumeOn(platform::mainExecutor())` returns to it.
//
// Work posted to one executor runs one item at a time in posting order. Long-running coroutines of an actor (a
// stream loop) are started on its executor (TaskHandle::startOn) and stay there; they are re-entrant at every
// co_await, so re-check state after each one. Destroying a SerialExecutor stops its thread; work still queued is
// dropped, so executors must outlive the work aimed at them.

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
    target_->post([s, callerPtr, h] {
      s->invoke();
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

}  // namespace detail

// co_await runOn(executor, fn): runs fn on any executor (the main one included) and returns to the caller's.
template <typename F>
auto runOn(Executor& executor, F fn) {
  using R = std::invoke_result_t<F&>;
  return detail::RunOnAwaiter<R, F>(executor, std::move(fn));
}

// co_await resumeOn(executor): continues the coroutine on `executor` (at once when already there).
inline detail::ResumeOnAwaiter resumeOn(Executor& executor) { return detail::ResumeOnAwaiter(executor); }

template <typename F>
auto SerialExecutor::run(F fn) {
  return runOn(*this, std::move(fn));
}

}  // namespace platform

#pragma once

// The main thread, executors, and posting work to them.
//
// An Executor is a place where work runs one item at a time in posting order: the main thread (mainExecutor()) or
// a SerialExecutor (SerialExecutor.h). Every asynchronous primitive of Platform (sleep, channels, semaphores, task
// handles, executor hops) resumes a waiting coroutine on the executor it was waiting on, never on another thread.
//
//   platform::assertMainThread();                       // debug builds abort when called off the main thread
//   platform::postToMain([] { ... });                    // next main-queue turn
//   platform::postToMainAfter(platform::seconds(2), [] { ... });   // through the scheduler; returns a TimerHandle
//
// All main-queue work goes through Scheduler::shared(), so a test's VirtualScheduler holds it until the test pumps.
// Executor::dispatch is the raw, scheduler-free enqueue that schedulers themselves use.

#include <functional>
#include <memory>
#include <stdexcept>

#include "Platform/Scheduler.h"

class QObject;

namespace platform {

class Executor {
 public:
  virtual ~Executor() = default;

  // True on the executor's own thread.
  virtual bool isCurrent() const = 0;
  virtual bool isMain() const { return false; }
  // An object living on the executor's thread (for Qt parenting and queued calls).
  virtual QObject* context() const = 0;
  // Raw enqueue on the executor's thread, bypassing the scheduler. Callable from any thread.
  virtual void dispatch(std::function<void()> fn) = 0;

  // Runs fn soon on this executor through the shared scheduler. Callable from any thread.
  void post(std::function<void()> fn);
  // Runs fn after `delay` on this executor through the shared scheduler.
  TimerHandle postAfter(Duration delay, std::function<void()> fn);

  // The executor of the calling thread: the main executor on the main thread, the SerialExecutor on its thread,
  // nullptr elsewhere.
  static Executor* current();
  // As current(), but throws std::logic_error naming `what` when the thread has no executor.
  static Executor& currentOrThrow(const char* what);

  // Expires when the executor is being destroyed. Schedulers that hold timers aimed at an executor check it before
  // handing work over, so a timer that outlives its executor is dropped instead of touching freed memory.
  std::weak_ptr<const void> lifetime() const { return alive_; }

 protected:
  // SerialExecutor threads register themselves.
  static void setCurrentForThisThread(Executor* executor);
  // Called first thing by a destructor: from here on no scheduler hands timers to this executor.
  void markDestroyed() { alive_.reset(); }

 private:
  std::shared_ptr<const void> alive_ = std::make_shared<int>(0);
};

// The main thread as an executor.
Executor& mainExecutor();

bool isMainThread();

// Checks that the caller runs on the main thread. Off it, the violation is written to stderr with `where`; debug
// builds then abort.
void assertMainThread(const char* where = __builtin_FUNCTION());

void postToMain(std::function<void()> fn);
TimerHandle postToMainAfter(Duration delay, std::function<void()> fn);

// Work handed back to the main thread whose result the next picture of a window should already show: `fn` runs once
// on the main thread, in its turn of the main queue (as postToMain) or, when a window is about to paint before that
// turn (as it comes into view, or for its next picture), just ahead of that picture (runWorkAheadOfPicture). Callable
// from any thread.
void postToMainAheadOfPicture(std::function<void()> fn);
// Called on the main thread by a window about to paint: runs the work handed over with postToMainAheadOfPicture that
// has not run yet, in the order it was handed over.
void runWorkAheadOfPicture();

}  // namespace platform

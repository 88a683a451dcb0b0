/*
 * Checks cancellation from the token up: handlers and child tokens first, then sleep(), which a
 * token can end early, then TaskHandle, which ties a token to a running coroutine. Sleeps are
 * mostly timed on a VirtualScheduler, where time passes only when a test advances it and
 * main-thread coroutines resume only when it is pumped. A cancel therefore shows in two steps: the
 * token and the timers change inside cancel(), while a waiting coroutine sees the exception on a
 * later turn.
 */
#include "Platform/Cancellation.h"

#include <gtest/gtest.h>

#include <QtCore/QThread>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "Platform/SerialExecutor.h"
#include "Platform/VirtualScheduler.h"

using namespace platform;

namespace {

TEST(CancellationToken, HandlersRunOnceOnCancelAndAtOnceWhenAlreadyCancelled) {
  CancellationToken token;
  int first = 0;
  int late = 0;
  // The registration must be kept: the handler is dropped when it is destroyed.
  auto reg = token.onCancel([&] { ++first; });
  EXPECT_FALSE(token.isCancelled());
  EXPECT_NO_THROW(token.throwIfCancelled());

  token.cancel();
  token.cancel();
  EXPECT_TRUE(token.isCancelled());
  EXPECT_EQ(first, 1);
  EXPECT_THROW(token.throwIfCancelled(), CancellationError);

  // Too late to wait for a cancel, so the handler runs inside onCancel() itself.
  auto lateReg = token.onCancel([&] { ++late; });
  EXPECT_EQ(late, 1);
}

TEST(CancellationToken, RemovedOrDestroyedRegistrationsNeverRun) {
  CancellationToken token;
  int removed = 0;
  int destroyed = 0;
  int kept = 0;
  auto a = token.onCancel([&] { ++removed; });
  a.remove();
  EXPECT_FALSE(a.isActive());
  { auto b = token.onCancel([&] { ++destroyed; }); }
  // The control: it shows that the cancel did run handlers, so the two zeros below mean something.
  auto c = token.onCancel([&] { ++kept; });
  token.cancel();
  EXPECT_EQ(removed, 0);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(kept, 1);
}

TEST(CancellationToken, CopiesShareStateAndCompareByIdentity) {
  CancellationToken a;
  CancellationToken copy = a;
  CancellationToken other;
  EXPECT_EQ(a, copy);
  EXPECT_NE(a, other);
  copy.cancel();
  EXPECT_TRUE(a.isCancelled());
  EXPECT_FALSE(other.isCancelled());
}

TEST(CancellationToken, ChildFollowsParentButNotTheOtherWay) {
  CancellationToken parent;
  CancellationToken child = parent.makeChild();
  CancellationToken sibling = parent.makeChild();
  // Cancelling goes down only: neither the parent nor the other child notices.
  sibling.cancel();
  EXPECT_FALSE(parent.isCancelled());
  EXPECT_FALSE(child.isCancelled());
  int childHandler = 0;
  auto reg = child.onCancel([&] { ++childHandler; });
  parent.cancel();
  EXPECT_TRUE(child.isCancelled());
  EXPECT_EQ(childHandler, 1);
  // A child of an already cancelled token starts cancelled.
  EXPECT_TRUE(parent.makeChild().isCancelled());
}

TEST(CancellationToken, HandlerRunsOnTheCancellingThread) {
  CancellationToken token;
  std::thread::id ranOn;
  // The handler runs inside cancel(), on whichever thread calls it, so what it touches must be
  // usable from there.
  auto reg = token.onCancel([&] { ranOn = std::this_thread::get_id(); });
  std::thread t([&] { token.cancel(); });
  // Taken before join(), after which a std::thread no longer has an id.
  const auto cancellerId = t.get_id();
  t.join();
  EXPECT_EQ(ranOn, cancellerId);
}

TEST(CancellationToken, RacingCancelsRunEachHandlerExactlyOnce) {
  for (int round = 0; round < 20; ++round) {
    CancellationToken token;
    std::atomic<int> runs{0};
    std::vector<CancellationRegistration> regs;
    for (int i = 0; i < 8; ++i) regs.push_back(token.onCancel([&] { ++runs; }));
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        // Holds the threads until all four are started, so that their cancels overlap. Without it
        // the first could be done before the last begins.
        while (!go.load()) {
        }
        token.cancel();
      });
    }
    go = true;
    for (auto& t : threads) t.join();
    // Eight handlers and four cancels give 8 runs, not 32.
    EXPECT_EQ(runs.load(), 8);
  }
}

TEST(CancellationToken, AHandlerMayRemoveItsOwnRegistration) {
  CancellationToken token;
  int runs = 0;
  // Declared before it is assigned, so that the handler can refer to it.
  CancellationRegistration reg;
  reg = token.onCancel([&] {
    ++runs;
    // A remove() that waited for the running handler to end would wait for itself here.
    reg.remove();
  });
  token.cancel();
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(reg.isActive());
}

// Writes the outcome to the log as well as returning it, so a test can tell when the coroutine
// resumed without awaiting the task. The log must outlive the task.
QCoro::Task<std::string> sleepAndReport(Duration d, CancellationToken token, std::vector<std::string>* log) {
  try {
    co_await platform::sleep(d, token);
    log->push_back("woke");
    co_return "woke";
  } catch (const CancellationError&) {
    log->push_back("cancelled");
    co_return "cancelled";
  }
}

TEST(Sleep, ResumesExactlyAtTheDeadlineOfTheVirtualClock) {
  VirtualScheduler vs;
  ScopedScheduler installed(vs);
  std::vector<std::string> log;
  CancellationToken token;
  auto task = sleepAndReport(seconds(75), token, &log);
  // The task ran up to its sleep inside the call, so the timer is there before anything is pumped.
  EXPECT_EQ(vs.pendingTimerCount(), 1u);
  // One millisecond short of 75 seconds must not wake it; the last millisecond then lands exactly
  // on the deadline.
  vs.advance(seconds(74.999));
  EXPECT_TRUE(log.empty());
  vs.advance(seconds(0.001));
  EXPECT_EQ(log, std::vector<std::string>{"woke"});
  EXPECT_EQ(vs.run(std::move(task)), "woke");
}

TEST(Sleep, CancellationBeforeOrDuringTheWaitThrowsAndDropsTheTimer) {
  VirtualScheduler vs;
  ScopedScheduler installed(vs);
  std::vector<std::string> log;

  CancellationToken early;
  early.cancel();
  auto before = sleepAndReport(seconds(300), early, &log);
  // With a token cancelled beforehand no timer is left, and the body has already logged its end.
  EXPECT_EQ(vs.pendingTimerCount(), 0u);
  EXPECT_EQ(vs.run(std::move(before)), "cancelled");

  CancellationToken during;
  auto waiting = sleepAndReport(seconds(300), during, &log);
  vs.advance(seconds(10));
  EXPECT_EQ(vs.pendingTimerCount(), 1u);
  during.cancel();
  EXPECT_EQ(vs.pendingTimerCount(), 0u);
  // The coroutine resumes on its own (main) executor: not inside cancel(), but on the next pump.
  EXPECT_EQ(log.size(), 1u);
  vs.pump();
  EXPECT_EQ(vs.run(std::move(waiting)), "cancelled");
  EXPECT_EQ(log, (std::vector<std::string>{"cancelled", "cancelled"}));
}

TEST(Sleep, RealClockWakesAndCancelFromAnotherThreadEndsAnHourLongWait) {
  // This test installs no virtual scheduler, so the real one must be in place, also after tests
  // that had replaced it.
  ASSERT_EQ(&Scheduler::shared(), &Scheduler::real());
  std::vector<std::string> log;
  const ContinuousInstant start = ContinuousClock::now();
  EXPECT_EQ(QCoro::waitFor(sleepAndReport(seconds(0.002), CancellationToken(), &log)), "woke");
  EXPECT_GE(ContinuousClock::now() - start, seconds(0.002));

  CancellationToken token;
  auto waiting = sleepAndReport(seconds(3600), token, &log);
  // The thread has a copy of the token, which shares its state. If the cancel did not wake the
  // main thread, the next line would wait for the whole hour.
  std::thread canceller([token] { token.cancel(); });
  EXPECT_EQ(QCoro::waitFor(std::move(waiting)), "cancelled");
  canceller.join();
  EXPECT_EQ(log, (std::vector<std::string>{"woke", "cancelled"}));
}

TEST(Sleep, ZeroAndNegativeDurationsDoNotWait) {
  VirtualScheduler vs;
  ScopedScheduler installed(vs);
  std::vector<std::string> log;
  auto zero = sleepAndReport(Duration::zero(), CancellationToken(), &log);
  auto negative = sleepAndReport(seconds(-5), CancellationToken(), &log);
  // Both finished inside their calls, with no pump and no timer.
  EXPECT_EQ(log, (std::vector<std::string>{"woke", "woke"}));
  EXPECT_EQ(vs.pendingTimerCount(), 0u);
}

TEST(Sleep, WithoutAnExecutorIsACallerError) {
  VirtualScheduler vs;
  ScopedScheduler installed(vs);
  std::string message;
  // A plain std::thread has no executor for the coroutine to resume on, so sleep() fails instead
  // of waiting. The message is read only after join(), so it needs no lock.
  std::thread t([&] {
    auto body = []() -> QCoro::Task<void> { co_await platform::sleep(seconds(1)); };
    auto task = body();
    // The error is stored in the task; read it by awaiting the finished task synchronously.
    try {
      task.then([] {}, [&](const std::exception& e) { message = e.what(); });
    } catch (...) {
    }
  });
  t.join();
  EXPECT_NE(message.find("neither the main thread nor a SerialExecutor"), std::string::npos) << message;
}

TEST(TaskHandle, StartsOnTheNextTurnAndDeliversItsValue) {
  VirtualScheduler vs;
  ScopedScheduler installed(vs);
  bool started = false;
  auto handle = TaskHandle<int>::start([&](CancellationToken) -> QCoro::Task<int> {
    started = true;
    co_await platform::sleep(seconds(2));
    co_return 42;
  });
  // start() only queues the body; it first runs in the pump below.
  EXPECT_FALSE(started);
  vs.pump();
  EXPECT_TRUE(started);
  EXPECT_FALSE(handle.isFinished());
  vs.advance(seconds(2));
  EXPECT_TRUE(handle.isFinished());
  auto waiter = [](TaskHandle<int> h) -> QCoro::Task<int> { co_return co_await h; };
  EXPECT_EQ(vs.run(waiter(handle)), 42);
  // Awaiting a finished handle again gives the same value.
  EXPECT_EQ(vs.run(waiter(handle)), 42);
}

TEST(TaskHandle, CancelWakesTheBodyAndAwaitersSeeItsError) {
  VirtualScheduler vs;
  ScopedScheduler installed(vs);
  auto handle = TaskHandle<>::start([](CancellationToken t) -> QCoro::Task<> {
    co_await platform::sleep(seconds(30), t);
  });
  vs.pump();
  std::vector<std::string> seen;
  auto waiter = [](TaskHandle<> h, std::vector<std::string>* seen) -> QCoro::Task<> {
    try {
      co_await h;
      seen->push_back("done");
    } catch (const CancellationError&) {
      seen->push_back("cancelled");
    }
  };
  // Two coroutines await the same handle, and each must be woken with the error.
  auto w1 = waiter(handle, &seen);
  auto w2 = waiter(handle, &seen);
  vs.advance(seconds(5));
  EXPECT_TRUE(seen.empty());
  // The cancel ends the sleep inside the body. The error leaves the body uncaught and is rethrown
  // to both waiters.
  handle.cancel();
  EXPECT_TRUE(handle.isCancelled());
  vs.runUntilIdle();
  EXPECT_TRUE(handle.isFinished());
  EXPECT_EQ(seen, (std::vector<std::string>{"cancelled", "cancelled"}));
  EXPECT_EQ(vs.pendingTimerCount(), 0u);
}

TEST(TaskHandle, RethrowsTheBodysOwnError) {
  VirtualScheduler vs;
  ScopedScheduler installed(vs);
  auto handle = TaskHandle<int>::start([]() -> QCoro::Task<int> {
    throw std::runtime_error("boom");
    // Never reached, but the co_return makes the lambda a coroutine. Without it the throw would
    // leave the call itself instead of being stored in the task.
    co_return 1;
  });
  auto waiter = [](TaskHandle<int> h) -> QCoro::Task<std::string> {
    try {
      co_await h;
      co_return "no error";
    } catch (const std::runtime_error& e) {
      co_return e.what();
    }
  };
  EXPECT_EQ(vs.run(waiter(handle)), "boom");
}

TEST(TaskHandle, CancelledBeforeItStartsTheBodySeesACancelledToken) {
  VirtualScheduler vs;
  ScopedScheduler installed(vs);
  bool sawCancelled = false;
  auto handle = TaskHandle<int>::start([&](CancellationToken t) -> QCoro::Task<int> {
    sawCancelled = t.isCancelled();
    co_await platform::sleep(seconds(60), t);
    co_return 1;
  });
  // A cancel before the start does not skip the body. It still runs, sees the cancelled token, and
  // its sleep throws without leaving a timer.
  handle.cancel();
  auto waiter = [](TaskHandle<int> h) -> QCoro::Task<std::string> {
    try {
      co_await h;
      co_return "value";
    } catch (const CancellationError&) {
      co_return "cancelled";
    }
  };
  EXPECT_EQ(vs.run(waiter(handle)), "cancelled");
  EXPECT_TRUE(sawCancelled);
  EXPECT_EQ(vs.pendingTimerCount(), 0u);
}

TEST(TaskHandle, HandsOverAMoveOnlyValue) {
  VirtualScheduler vs;
  ScopedScheduler installed(vs);
  auto handle = TaskHandle<std::unique_ptr<int>>::start([]() -> QCoro::Task<std::unique_ptr<int>> {
    co_return std::make_unique<int>(7);
  });
  auto waiter = [](TaskHandle<std::unique_ptr<int>> h) -> QCoro::Task<int> { co_return *(co_await h); };
  EXPECT_EQ(vs.run(waiter(handle)), 7);
}

TEST(TaskHandle, AwaitingAnEmptyHandleIsACallerError) {
  VirtualScheduler vs;
  ScopedScheduler installed(vs);
  auto waiter = []() -> QCoro::Task<> { co_await TaskHandle<>(); };
  EXPECT_THROW(vs.run(waiter()), std::logic_error);
  // An empty handle counts as finished although awaiting it throws, so a check for the end must
  // not be taken as leave to await.
  EXPECT_TRUE(TaskHandle<>().isFinished());
  TaskHandle<>().cancel();  // does nothing
}

TEST(TaskHandle, IdentityComparisonAndHashing) {
  VirtualScheduler vs;
  ScopedScheduler installed(vs);
  auto body = [](CancellationToken) -> QCoro::Task<> { co_return; };
  auto a = TaskHandle<>::start(body);
  auto b = TaskHandle<>::start(body);
  TaskHandle<> copyOfA = a;
  EXPECT_EQ(a, copyOfA);
  EXPECT_NE(a, b);
  // Three handles go in and two stay: equality and hash follow the task, not the handle object.
  std::unordered_set<TaskHandle<>> set{a, b, copyOfA};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_FALSE(TaskHandle<>().isValid());
  // Runs the two queued bodies before the scheduler goes away.
  vs.runUntilIdle();
  EXPECT_TRUE(a.isFinished());
}

TEST(TaskHandle, GivenTokenIsTheTasksToken) {
  VirtualScheduler vs;
  ScopedScheduler installed(vs);
  CancellationToken parent;
  auto handle = TaskHandle<>::start(parent.makeChild(), [](CancellationToken t) -> QCoro::Task<> {
    co_await platform::sleep(seconds(100), t);
  });
  vs.pump();
  // The handle was given a child token, so cancelling the parent reaches the task without a call
  // on the handle.
  parent.cancel();
  EXPECT_TRUE(handle.isCancelled());
  vs.runUntilIdle();
  EXPECT_TRUE(handle.isFinished());
}

TEST(Sleep, OnASerialExecutorResumesOnThatExecutorsThread) {
  VirtualScheduler vs;
  ScopedScheduler installed(vs);
  SerialExecutor executor("sleeper");
  // Atomic because the executor's thread writes it while the test runs on the main thread.
  std::atomic<QThread*> resumedOn{nullptr};
  std::atomic<bool> done{false};
  auto handle = TaskHandle<>::startOn(executor, [&](CancellationToken t) -> QCoro::Task<> {
    co_await platform::sleep(seconds(60), t);
    resumedOn = QThread::currentThread();
    done = true;
  });
  // The body starts on another thread in real time. Advancing before its timer is set would shift
  // the deadline: a sleep begun at 59 seconds would end at 119.
  ASSERT_TRUE(vs.runUntil([&] { return vs.pendingTimerCount() == 1; }));
  vs.advance(seconds(59));
  EXPECT_FALSE(done.load());
  vs.advance(seconds(1));
  // The advance makes the timer due, but the body resumes on the executor's thread, so the test
  // has to wait for it.
  ASSERT_TRUE(vs.runUntil([&] { return done.load(); }));
  EXPECT_EQ(resumedOn.load(), executor.thread());
  // The flag is set before the body returns, so the end of the task is awaited separately. The
  // body refers to locals of this test, which must not go before it has ended.
  ASSERT_TRUE(vs.runUntil([&] { return handle.isFinished(); }));
}

}  // namespace

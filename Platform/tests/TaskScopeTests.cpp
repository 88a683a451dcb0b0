/*
 * Drives TaskScope under a VirtualScheduler: a test starts work on a scope, gives it turns with
 * pump and moves virtual time with advance, then ends or destroys the scope and lets leftover work
 * finish. Bodies leave marks in vectors, strings or flags, so a test can tell which steps ran and
 * which were cut off, while the handles show whether a task finished, failed or was cancelled. In
 * each scope test the scheduler is declared first, so it is destroyed last, after the owners and
 * handles that depend on it. The two closing tests need no scope: one sorts exceptions in flight,
 * the other checks the thread rule of an observed field.
 */
#include "Platform/TaskScope.h"

#include <gtest/gtest.h>

#include <QtCore/QThread>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Platform/AsyncChannel.h"
#include "Platform/Logging.h"
#include "Platform/Observation.h"
#include "Platform/SerialExecutor.h"
#include "Platform/VirtualScheduler.h"

using namespace platform;

namespace {

// An owner in the shape of the app's models: state that its tasks write, and the scope as its last member.
struct Owner {
  std::vector<std::string> steps;
  // Members are destroyed in reverse order, so the scope ends while steps still exists.
  TaskScope tasks;
};

// Work that ignores cancellation: it finishes when the test says so.
struct ManualReply {
  // Shared, so the copy a coroutine holds and the copy the test answers are the same channel.
  std::shared_ptr<AsyncChannel<int>> channel = std::make_shared<AsyncChannel<int>>();
  QCoro::Task<int> wait() const {
    // A QCoro::Task starts eagerly, so this copy is made before wait() returns. It keeps the
    // channel alive during the suspension even if this ManualReply has gone.
    auto c = channel;
    auto value = co_await c->next();
    // A channel that ends without a value gives -1, which no test answers with, so it cannot pass
    // for a reply.
    co_return value.value_or(-1);
  }
  void answer(int value) const { (void)channel->producer().yield(value); }
};

// A body of the owner's tasks: notes its start, sleeps for 2 s, notes that it woke and answers 42.
auto sleepsThenAnswers(Owner& owner) {
  // The owner is captured by reference, so nothing after the wait may run once it is gone. The
  // guard ensures that by throwing instead of returning, and the token lets the sleep itself end
  // early.
  return [&owner](CancellationToken token) -> QCoro::Task<int> {
    owner.steps.push_back("started");
    co_await owner.tasks.guard(platform::sleep(seconds(2), token));
    owner.steps.push_back("woke");
    co_return 42;
  };
}

TEST(TaskScope, ATaskStartsOnTheNextTurnAndFinishesNormally) {
  VirtualScheduler vs;
  ScopedScheduler installed(vs);
  Owner owner;
  auto handle = owner.tasks.start(sleepsThenAnswers(owner));
  EXPECT_TRUE(owner.steps.empty());
  vs.pump();
  EXPECT_EQ(owner.steps, (std::vector<std::string>{"started"}));
  vs.advance(seconds(2));
  ASSERT_TRUE(handle.isFinished());
  // The handle is passed as a parameter because parameters are copied into the coroutine's frame;
  // a capture would stay in the temporary lambda.
  EXPECT_EQ(vs.run([](TaskHandle<int> h) -> QCoro::Task<int> { co_return co_await h; }(handle)), 42);
  EXPECT_EQ(owner.steps, (std::vector<std::string>{"started", "woke"}));
  EXPECT_FALSE(handle.isCancelled());
}

TEST(TaskScope, StartHereRunsTheBodyToItsFirstWaitBeforeReturningAndTheRestOnLaterTurns) {
  VirtualScheduler vs;
  ScopedScheduler installed(vs);
  Owner owner;
  auto handle = owner.tasks.startHere(sleepsThenAnswers(owner));
  // No pump has happened yet, so "started" can only come from the call itself.
  EXPECT_EQ(owner.steps, (std::vector<std::string>{"started"}));
  EXPECT_FALSE(handle.isFinished());
  vs.advance(seconds(2));
  ASSERT_TRUE(handle.isFinished());
  EXPECT_EQ(vs.run([](TaskHandle<int> h) -> QCoro::Task<int> { co_return co_await h; }(handle)), 42);
  EXPECT_EQ(owner.steps, (std::vector<std::string>{"started", "woke"}));

  // A body with no wait is over when startHere returns; one started on an ended scope never runs.
  auto done = owner.tasks.startHere([&owner]() -> QCoro::Task<> {
    owner.steps.push_back("at once");
    co_return;
  });
  EXPECT_TRUE(done.isFinished());
  EXPECT_EQ(owner.steps.back(), "at once");
  owner.tasks.end();
  auto late = owner.tasks.startHere([&owner]() -> QCoro::Task<> {
    owner.steps.push_back("after the end");
    co_return;
  });
  // The refused body still yields a finished handle, so waiting for it cannot hang; awaiting it
  // throws CancellationError.
  EXPECT_TRUE(late.isFinished());
  EXPECT_EQ(owner.steps.back(), "at once");
  EXPECT_THROW(vs.run([](TaskHandle<> h) -> QCoro::Task<> { co_await h; }(late)), CancellationError);
}

// The scope belongs to the main thread, and startHere would run the body on the calling thread. A
// call from the actor's thread therefore throws std::logic_error before the body begins.
TEST(TaskScope, StartHereOffTheScopesExecutorIsRefused) {
  VirtualScheduler vs;
  ScopedScheduler installed(vs);
  SerialExecutor executor("actor");
  TaskScope mainScope;
  std::atomic<bool> refused{false};
  std::atomic<bool> ran{false};
  std::atomic<bool> tried{false};
  executor.post([&] {
    try {
      (void)mainScope.startHere([&]() -> QCoro::Task<> {
        ran = true;
        co_return;
      });
    } catch (const std::logic_error&) {
      refused = true;
    }
    // Set last, so once the test sees it, refused and ran have their final values.
    tried = true;
  });
  ASSERT_TRUE(vs.runUntil([&] { return tried.load(); }));
  EXPECT_TRUE(refused.load());
  EXPECT_FALSE(ran.load());
}

TEST(TaskScope, DestroyingTheScopeCancelsItsTasksAndNothingRunsAfterwards) {
  VirtualScheduler vs;
  ScopedScheduler installed(vs);
  // Kept outside the owner, so a body that wrongly ran after the owner's end would be recorded
  // rather than write into freed memory.
  auto steps = std::make_shared<std::vector<std::string>>();
  auto owner = std::make_unique<Owner>();
  ManualReply reply;
  std::vector<TaskHandle<>> handles;
  // One task waits on a cancellable sleep, one on work that ignores cancellation, one never got its first turn.
  handles.push_back(owner->tasks.start([steps](CancellationToken token) -> QCoro::Task<> {
    co_await platform::sleep(seconds(60), token);
    steps->push_back("sleeper");
  }));
  handles.push_back(owner->tasks.start([o = owner.get(), steps, reply]() -> QCoro::Task<> {
    const int value = co_await o->tasks.guard(reply.wait());
    steps->push_back("reply " + std::to_string(value));
  }));
  // Gives the first two tasks their first turn. The third is started after it, so it is still
  // queued when the owner goes.
  vs.pump();
  handles.push_back(owner->tasks.start([steps]() -> QCoro::Task<> {
    steps->push_back("late task ran");
    co_return;
  }));
  owner.reset();
  // The awaited work now completes with 7, but the scope has ended, so the guard throws and "reply
  // 7" is never recorded.
  reply.answer(7);
  // Goes well past the 60 s sleep, so a sleeper that had escaped cancellation would show up in
  // steps.
  vs.advance(seconds(120));
  vs.runUntilIdle();
  EXPECT_TRUE(steps->empty());
  for (const auto& handle : handles) {
    ASSERT_TRUE(handle.isFinished());
    EXPECT_TRUE(handle.isCancelled());
    EXPECT_THROW(vs.run([](TaskHandle<> h) -> QCoro::Task<> { co_await h; }(handle)), CancellationError);
  }
}

TEST(TaskScope, GuardHandsBackValuesAndFailuresWhileTheScopeLivesAndCancellationAfterwards) {
  VirtualScheduler vs;
  ScopedScheduler installed(vs);
  struct Case {
    const char* name;
    bool fails;
    bool endFirst;
    const char* expected;
  };
  const Case cases[] = {
      {"value while active", false, false, "value 5"},
      {"failure while active", true, false, "failure boom"},
      {"value after the end", false, true, "cancelled"},
      {"failure after the end", true, true, "cancelled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TaskScope scope;
    ManualReply reply;
    auto work = [](ManualReply r, bool fails) -> QCoro::Task<int> {
      const int v = co_await r.wait();
      if (fails) throw std::runtime_error("boom");
      co_return v;
    };
    // A member coroutine awaited by someone outside the scope: it sees what the guard hands back.
    auto outcome = std::make_shared<std::string>();
    // This coroutine is not started on the scope. It runs eagerly up to the guard's wait, so the
    // scope ends below while the guard is already waiting.
    auto caller = [](TaskScope& s, QCoro::Task<int> w, std::shared_ptr<std::string> out) -> QCoro::Task<> {
      try {
        *out = "value " + std::to_string(co_await s.guard(std::move(w)));
      } catch (const CancellationError&) {
        *out = "cancelled";
      } catch (const std::exception& e) {
        *out = std::string("failure ") + e.what();
      }
    }(scope, work(reply, c.fails), outcome);
    // With the scope ended first, the outcome of the work no longer matters: both the value 5 and
    // the failure "boom" come out as "cancelled".
    if (c.endFirst) scope.end();
    reply.answer(5);
    vs.runUntilIdle();
    EXPECT_EQ(*outcome, c.expected);
  }
}

TEST(TaskScope, GuardSeesAnOwnerGoThatOnlyTheAwaitedStepKeptAlive) {
  VirtualScheduler vs;
  ScopedScheduler installed(vs);
  struct SharedOwner : std::enable_shared_from_this<SharedOwner> {
    QCoro::Task<> step(ManualReply r) {
      // Lives in the step's frame and is released when the step completes, before its awaiter
      // resumes.
      const auto keepAlive = shared_from_this();
      co_await r.wait();
    }
    TaskScope tasks;
  };
  auto owner = std::make_shared<SharedOwner>();
  ManualReply reply;
  auto outcome = std::make_shared<std::string>();
  auto caller = [](SharedOwner* o, ManualReply r, std::shared_ptr<std::string> out) -> QCoro::Task<> {
    try {
      co_await o->tasks.guard(o->step(r));
      *out = "owner touched";
    } catch (const CancellationError&) {
      *out = "cancelled";
    }
  }(owner.get(), reply, outcome);
  owner.reset();  // the step holds the last reference now
  // The step finishes and drops the last reference, which destroys the owner and its scope. The
  // guard must notice this without reading the owner, as the caller holds only a raw pointer.
  reply.answer(1);
  vs.runUntilIdle();
  EXPECT_EQ(*outcome, "cancelled");
}

TEST(TaskScope, ARefGuardsAfterTheOwnerHasGoneAndLetsTheAwaitedWorkFinish) {
  VirtualScheduler vs;
  ScopedScheduler installed(vs);
  auto owner = std::make_unique<Owner>();
  auto steps = std::make_shared<std::vector<std::string>>();
  ManualReply reply;
  auto handle = owner->tasks.start([o = owner.get(), steps, reply]() -> QCoro::Task<> {
    // Taken while the owner lives and kept in this frame, so it can still be asked after the owner
    // and its scope are gone.
    const auto scope = o->tasks.ref();
    EXPECT_TRUE(scope.isActive());
    // The put-back runs to its end whether or not the owner lives; only what follows depends on it.
    auto putBack = [](ManualReply r, std::shared_ptr<std::vector<std::string>> s) -> QCoro::Task<> {
      s->push_back("put back " + std::to_string(co_await r.wait()));
    };
    co_await scope.guard(putBack(reply, steps));
    // The owner is already destroyed here in this test; the guard's throw is what keeps the line
    // from running.
    o->steps.push_back("owner touched");
  });
  vs.pump();
  owner.reset();
  reply.answer(3);
  vs.runUntilIdle();
  EXPECT_EQ(*steps, (std::vector<std::string>{"put back 3"}));
  ASSERT_TRUE(handle.isFinished());
  EXPECT_THROW(vs.run([](TaskHandle<> h) -> QCoro::Task<> { co_await h; }(handle)), CancellationError);
}

TEST(TaskScope, BoundCallbacksRunOnlyWhileTheScopeLives) {
  VirtualScheduler vs;
  ScopedScheduler installed(vs);
  std::vector<int> seen;
  auto owner = std::make_unique<Owner>();
  auto callback = owner->tasks.bind([&seen](int value) { seen.push_back(value); });
  callback(1);
  postToMain(owner->tasks.bind([&seen] { seen.push_back(2); }));
  postToMain(owner->tasks.bind([&seen] { seen.push_back(3); }));
  vs.pump();
  // Bound and posted while the scope lives but still queued when it ends: the check is made when
  // the callback runs, not when it is bound. The timer below is the same case with a delay.
  postToMain(owner->tasks.bind([&seen] { seen.push_back(4); }));
  auto timer = postToMainAfter(seconds(1), owner->tasks.bind([&seen] { seen.push_back(5); }));
  owner.reset();
  callback(6);
  vs.advance(seconds(2));
  // 1 came from the direct call, 2 and 3 from the pump; 4, 5 and 6 came due after the scope ended.
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

TEST(TaskScope, ATasksOwnFailureIsLoggedAndCancellationIsNot) {
  VirtualScheduler vs;
  ScopedScheduler installed(vs);
  LogCapture capture;
  auto owner = std::make_unique<Owner>();
  auto failing = owner->tasks.start([]() -> QCoro::Task<> {
    throw std::runtime_error("disk full");
    // Never reached, but it makes the lambda a coroutine, so the exception is stored in the task
    // instead of leaving the call.
    co_return;
  });
  auto cancelled = owner->tasks.start([](CancellationToken token) -> QCoro::Task<> {
    co_await platform::sleep(seconds(60), token);
  });
  vs.pump();
  owner.reset();
  vs.runUntilIdle();
  ASSERT_TRUE(failing.isFinished());
  ASSERT_TRUE(cancelled.isFinished());
  // Logging does not consume the failure: whoever awaits the handle still receives it.
  EXPECT_THROW(vs.run([](TaskHandle<> h) -> QCoro::Task<> { co_await h; }(failing)), std::runtime_error);
  EXPECT_EQ(capture.messages("tasks"), (std::vector<std::string>{"Scoped task failed: disk full"}));
}

TEST(TaskScope, OnASerialExecutorTasksRunThereAndEndWithTheScope) {
  VirtualScheduler vs;
  ScopedScheduler installed(vs);
  SerialExecutor executor("actor");
  std::unique_ptr<TaskScope> scope;
  std::atomic<QThread*> ranOn{nullptr};
  std::atomic<int> after{0};
  TaskHandle<> first;
  TaskHandle<> second;
  std::atomic<bool> started{false};
  // The actor makes its scope on its own thread; its tasks run there.
  executor.post([&] {
    scope = std::make_unique<TaskScope>();
    first = scope->start([&]() -> QCoro::Task<> {
      ranOn = QThread::currentThread();
      co_return;
    });
    second = scope->start([&](CancellationToken token) -> QCoro::Task<> {
      started = true;
      co_await platform::sleep(seconds(30), token);
      after.fetch_add(1);
    });
  });
  // The flag is read first on purpose. It is set on a later turn than the one that assigns both
  // handles, so once it is true they can be read from this thread.
  ASSERT_TRUE(vs.runUntil([&] { return started.load() && first.isValid() && first.isFinished(); }));
  EXPECT_EQ(ranOn.load(), executor.thread());
  std::atomic<bool> ended{false};
  executor.post([&] {
    // Destroyed on the actor's thread, where the scope was made and its tasks run.
    scope.reset();
    ended = true;
  });
  ASSERT_TRUE(vs.runUntil([&] { return ended.load() && second.isFinished(); }));
  vs.advance(seconds(60));
  EXPECT_EQ(after.load(), 0);
  EXPECT_TRUE(second.isCancelled());
}

TEST(RethrowIfCancelled, LetsCancellationThroughAndKeepsEveryOtherFailure) {
  struct Case {
    const char* name;
    std::function<void()> thrower;
    bool rethrown;
  };
  const Case cases[] = {
      {"cancellation", [] { throw CancellationError(); }, true},
      {"standard failure", [] { throw std::runtime_error("x"); }, false},
      {"non-standard value", [] { throw 7; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool handled = false;
    bool cancellationSeen = false;
    try {
      try {
        c.thrower();
      } catch (...) {
        // Looks at the exception in flight, so it has to be called inside a catch block.
        cancellationSeen = isCancellation();
        // Leaves the handler only for a cancellation; for the runtime_error and the thrown 7 it
        // returns and handled becomes true.
        rethrowIfCancelled();
        handled = true;
      }
    } catch (const CancellationError&) {
      EXPECT_TRUE(c.rethrown);
    }
    EXPECT_EQ(handled, !c.rethrown);
    EXPECT_EQ(cancellationSeen, c.rethrown);
  }
}

#ifndef NDEBUG
TEST(ObservedDeathTest, ChangingAnObservedFieldOffTheMainThreadStops) {
  // The threadsafe style runs the test binary afresh for the death statement instead of carrying
  // on from a bare fork, which suits a statement that starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Observed<int> field{0};
  field.set(1);  // the main thread may
  EXPECT_DEATH(
      {
        std::thread t([&] { field.set(2); });
        t.join();
      },
      "Observed::set must run on the main thread");
}
#endif

}  // namespace

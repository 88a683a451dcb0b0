/*
 * Checks how a VirtualScheduler, installed for the length of a test, drives main-queue work,
 * timers, sleeping coroutines and SerialExecutor timers. A test schedules work, moves the clock
 * with advance() or advanceToNextTimer(), or runs what is already due, and then compares a log or
 * a list of virtual times. Main-queue callbacks run on the test's own thread inside those calls,
 * whereas executor work runs on another thread, so state shared with it sits behind locks or
 * atomics. ReconnectingReader brings these pieces together in one long-running loop.
 */
#include "Platform/VirtualScheduler.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/AsyncChannel.h"
#include "Platform/Cancellation.h"
#include "Platform/Locked.h"
#include "Platform/MainQueue.h"
#include "Platform/SerialExecutor.h"

using namespace platform;

namespace {

class VirtualSchedulerTest : public ::testing::Test {
 protected:
  VirtualScheduler vs;
  // Declared after vs, so it is destroyed first and the scheduler is still alive while it is being
  // uninstalled.
  ScopedScheduler installed{vs};
  // Has no lock: the callbacks from note() that append to it must run on the main queue, even when
  // another thread posts them.
  std::vector<std::string> log;
  // The callback holds a copy of the text but only a pointer to the fixture, so it must not run
  // after the test has ended.
  std::function<void()> note(std::string s) {
    return [this, s] { log.push_back(s); };
  }
};

TEST_F(VirtualSchedulerTest, SameTimeTimersFireInSchedulingOrder) {
  postToMainAfter(seconds(1), note("a"));
  postToMainAfter(seconds(2), note("late"));
  postToMainAfter(seconds(1), note("b"));
  // Scheduled directly at the same instant as "a" and "b", to show that both ways of adding a
  // timer share one order. "late", added in between, stays pending at 2 s.
  vs.scheduleAt(vs.now() + seconds(1), mainExecutor(), note("c"));
  vs.advance(seconds(1));
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(vs.pendingTimerCount(), 1u);
}

TEST_F(VirtualSchedulerTest, PostedWorkRunsBeforeLaterTimersAndOnlyWhenPumped) {
  postToMainAfter(seconds(2), note("after 2s"));
  postToMainAfter(seconds(1), note("after 1s"));
  postToMain(note("posted"));
  // Posting from the main thread does not run the work inline; it stays queued until the clock is
  // advanced.
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(vs.queuedMainWorkCount(), 1u);
  vs.advance(seconds(2));
  EXPECT_EQ(log, (std::vector<std::string>{"posted", "after 1s", "after 2s"}));
}

TEST_F(VirtualSchedulerTest, PumpUntilRunsTheMainQueueAloneAsOtherThreadsPostToIt) {
  // Work posted from another thread is waited for and run; a due timer and Qt's events are left for later.
  postToMainAfter(seconds(0), note("timer"));
  bool qtEvent = false;
  // The queued call goes to a receiver of this test: one still queued when the test ends goes with it, never to a
  // later test's event processing (where it would write to this frame).
  QObject receiver;
  QMetaObject::invokeMethod(&receiver, [&] { qtEvent = true; }, Qt::QueuedConnection);
  std::thread poster([this] { postToMain(note("from a thread")); });
  EXPECT_TRUE(vs.pumpUntil([&] { return !log.empty(); }, std::chrono::seconds(30)));
  poster.join();
  EXPECT_EQ(log, std::vector<std::string>{"from a thread"});
  EXPECT_FALSE(qtEvent);
  // Nothing comes: false once the time is up.
  EXPECT_FALSE(vs.pumpUntil([] { return false; }, std::chrono::milliseconds(20)));
  // Unlike pumpUntil, this also fires timers that are already due, so the zero-delay timer runs
  // now without the clock moving.
  vs.runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"from a thread", "timer"}));
  // The Qt event was left for Qt's own event processing.
  QCoreApplication::processEvents();
  EXPECT_TRUE(qtEvent);
}

TEST_F(VirtualSchedulerTest, TimerCallbacksSeeTheirOwnDeadlineAndTheirPostsRunAtThatTime) {
  const ContinuousInstant start = vs.now();
  std::vector<double> times;
  postToMainAfter(seconds(0.05), [&] {
    times.push_back(toSeconds(vs.now() - start));
    postToMain([&] { times.push_back(toSeconds(vs.now() - start)); });
    postToMainAfter(seconds(0.25), [&] { times.push_back(toSeconds(vs.now() - start)); });
  });
  postToMainAfter(seconds(0.1), [&] { times.push_back(toSeconds(vs.now() - start)); });
  vs.advance(seconds(300));
  // The post made at 0.05 runs before the clock moves on, and the nested timer counts from its
  // callback's time: 0.05 + 0.25 = 0.3, not 300 + 0.25.
  EXPECT_EQ(times, (std::vector<double>{0.05, 0.05, 0.1, 0.3}));
  EXPECT_DOUBLE_EQ(toSeconds(vs.now() - start), 300.0);
}

TEST_F(VirtualSchedulerTest, WallClockMovesWithTheVirtualClock) {
  const Instant before = vs.nowWall();
  vs.advance(90.5);
  EXPECT_DOUBLE_EQ(vs.nowWall().timeIntervalSince(before), 90.5);
}

TEST_F(VirtualSchedulerTest, AdvanceToNextTimerAndIdleRuns) {
  // With no timer pending there is nothing to advance to, which callers can use to end a loop.
  EXPECT_FALSE(vs.advanceToNextTimer());
  postToMainAfter(seconds(46), note("retry"));
  postToMainAfter(seconds(46), note("retry2"));
  postToMainAfter(Duration::zero(), note("now"));
  vs.runUntilIdle();
  EXPECT_EQ(log, std::vector<std::string>{"now"});
  const ContinuousInstant before = vs.now();
  EXPECT_TRUE(vs.advanceToNextTimer());
  // The clock jumps exactly to the deadline, and one step fires both timers that share it.
  EXPECT_EQ(vs.now() - before, seconds(46));
  EXPECT_EQ(log, (std::vector<std::string>{"now", "retry", "retry2"}));
  EXPECT_EQ(vs.nextDeadline(), std::nullopt);
}

TEST_F(VirtualSchedulerTest, CancelledTimersAreSkipped) {
  auto h = postToMainAfter(seconds(1), note("cancelled"));
  postToMainAfter(seconds(1), note("kept"));
  EXPECT_TRUE(h.cancel());
  // A cancelled timer leaves the count at once, not only when its deadline passes.
  EXPECT_EQ(vs.pendingTimerCount(), 1u);
  vs.advance(seconds(5));
  EXPECT_EQ(log, std::vector<std::string>{"kept"});
}

TEST_F(VirtualSchedulerTest, MainQueueWorkFromOtherThreadsWaitsForThePump) {
  std::atomic<int> posted{0};
  std::thread t([&] {
    for (int i = 0; i < 3; ++i) {
      postToMain(note("from thread " + std::to_string(i)));
      ++posted;
    }
  });
  t.join();
  EXPECT_TRUE(log.empty());
  // The thread was joined first, so all three posts are queued and one pump runs them in posting
  // order; the result is the number of items run.
  EXPECT_EQ(vs.pump(), 3u);
  EXPECT_EQ(log, (std::vector<std::string>{"from thread 0", "from thread 1", "from thread 2"}));
}

TEST_F(VirtualSchedulerTest, CoroutineSleepLadderRunsInstantly) {
  // A back-off ladder as a stream loop would run it: 2, 4, 8, 16, 30, 30 seconds.
  std::vector<double> wokeAt;
  const ContinuousInstant start = vs.now();
  // The coroutine reaches its locals through this lambda's captures, so the lambda has to stay
  // alive until the task is done.
  auto ladder = [&]() -> QCoro::Task<> {
    for (int n = 1; n <= 6; ++n) {
      // Capping the shift at 5 gives 32, which min() lowers to 30, so the sixth delay stays at 30.
      // The running sums are 2, 6, 14, 30, 60 and 90.
      const double delay = std::min(double(1 << std::min(n, 5)), 30.0);
      co_await platform::sleep(seconds(delay));
      wokeAt.push_back(toSeconds(vs.now() - start));
    }
  };
  auto task = ladder();
  // Each sleep adds its timer only after the previous one has woken the coroutine, so the loop
  // steps from deadline to deadline until none is left.
  while (vs.advanceToNextTimer()) {
  }
  // The task has already finished by now; running it would rethrow an error from inside it.
  vs.run(std::move(task));
  EXPECT_EQ(wokeAt, (std::vector<double>{2, 6, 14, 30, 60, 90}));
}

TEST_F(VirtualSchedulerTest, RunUntilWaitsForWorkFromAnExecutor) {
  SerialExecutor executor;
  std::atomic<bool> fired{false};
  executor.postAfter(seconds(75), [&] {
    EXPECT_TRUE(executor.isCurrent());
    postToMain([&] { fired = true; });
  });
  // The timer is added from the executor's post, directly to the virtual heap.
  EXPECT_EQ(vs.pendingTimerCount(), 1u);
  vs.advance(seconds(74));
  // The 20 ms are real time. runUntil does not move the virtual clock, so the timer at 75 s cannot
  // fire while the clock stands at 74.
  EXPECT_FALSE(vs.runUntil([&] { return fired.load(); }, std::chrono::milliseconds(20)));
  vs.advance(seconds(1));
  EXPECT_TRUE(vs.runUntil([&] { return fired.load(); }));
}

TEST_F(VirtualSchedulerTest, ExecutorTimersTakeEffectAtTheirOwnVirtualTime) {
  SerialExecutor executor;
  const ContinuousInstant start = vs.now();
  std::mutex m;
  std::vector<double> times;  // virtual seconds at which each step ran
  // Called from both the executor's thread and the main queue, hence the mutex around the list.
  auto stamp = [&] {
    std::lock_guard lock(m);
    times.push_back(toSeconds(vs.now() - start));
  };
  // A watchdog on the executor re-arms itself 2 s later; its follow-up runs on the main queue.
  executor.postAfter(seconds(75), [&] {
    stamp();
    executor.postAfter(seconds(2), [&] {
      stamp();
      postToMain(stamp);
    });
  });
  postToMainAfter(seconds(76), stamp);
  // One advance has to stop at each deadline and let the executor finish there: the timer for 77 s
  // is only added by the callback at 75 s. Jumping straight to 100 would record later times.
  vs.advance(seconds(100));
  std::lock_guard lock(m);
  EXPECT_EQ(times, (std::vector<double>{75, 76, 77, 77}));
}

TEST_F(VirtualSchedulerTest, RunReturnsValuesAndRethrowsErrors) {
  auto value = []() -> QCoro::Task<std::string> {
    co_await platform::sleep(Duration::zero());
    co_return "value";
  };
  auto failing = []() -> QCoro::Task<int> {
    throw std::runtime_error("failed");
    // Never reached, but it makes the lambda a coroutine, so the exception is kept in the task and
    // comes out of run() rather than out of the call failing().
    co_return 0;
  };
  auto failingLater = [](VirtualScheduler* vs) -> QCoro::Task<> {
    co_await resumeOn(mainExecutor());
    co_await platform::sleep(seconds(0));
    throw std::invalid_argument("later");
  };
  EXPECT_EQ(vs.run(value()), "value");
  EXPECT_THROW(vs.run(failing()), std::runtime_error);
  EXPECT_THROW(vs.run(failingLater(&vs)), std::invalid_argument);
}

TEST_F(VirtualSchedulerTest, RunThrowsForATaskThatWaitsOnTime) {
  auto waiting = []() -> QCoro::Task<> { co_await platform::sleep(seconds(10)); };
  // run() does not advance the clock, so a ten-second virtual sleep can't end within it; after 20
  // ms of real time it gives up with an exception.
  EXPECT_THROW(vs.run(waiting(), std::chrono::milliseconds(20)), std::runtime_error);
  vs.advance(seconds(10));
}

// The watchdog ends a channel with this error, which lets the reading loop tell silence from a
// clean end.
struct Stalled : std::runtime_error {
  Stalled() : std::runtime_error("stalled") {}
};

// A reconnecting reader as an actor would run it: on its own executor, with a silence watchdog and a capped
// exponential back-off, all on the virtual clock.
class ReconnectingReader {
 public:
  explicit ReconnectingReader(VirtualScheduler& vs) : vs_(vs), start_(vs.now()) {}

  void start() {
    loop_ = TaskHandle<>::startOn(executor_, [this](CancellationToken token) { return run(token); });
  }
  // Only asks the loop to stop; the end comes later on the executor, so callers wait for
  // finished().
  void stop() { loop_.cancel(); }
  bool finished() const { return loop_.isFinished(); }
  // Returns the producer of the current attempt. Each reconnect replaces it, so fetch it again
  // after one, and let the loop reach its first connection before using it.
  AsyncChannel<int>::Producer connection() const { return connection_.get(); }
  std::vector<std::string> reports() const { return reports_.get(); }

 private:
  void report(const std::string& what) {
    const double at = toSeconds(vs_.now() - start_);
    // Whole virtual seconds, cut off rather than rounded, followed by the event: "75 connecting".
    reports_.withLock([&](auto& r) { r.push_back(std::to_string(static_cast<int>(at)) + " " + what); });
  }

  // Each pass opens a new channel with its own watchdog, reads until the channel ends, then
  // reconnects at once or after a back-off. Cancellation leaves the loop through the outer catch.
  QCoro::Task<> run(CancellationToken token) {
    int failures = 0;
    try {
      for (;;) {
        token.throwIfCancelled();
        report("connecting");
        AsyncChannel<int> frames;
        auto producer = frames.producer();
        connection_.set(producer);
        // Shared by pointer because the watchdog is a separate task and must not depend on this
        // pass's locals.
        auto lastActivity = std::make_shared<LockedValue<ContinuousInstant>>(vs_.now());
        auto watchdog = TaskHandle<>::startOn(executor_, token.makeChild(),
                                              [producer, lastActivity](CancellationToken t) -> QCoro::Task<> {
                                                for (;;) {
                                                  const auto deadline = lastActivity->get() + seconds(75);
                                                  co_await platform::sleepUntil(deadline, t);
                                                  // Checked again after waking, since a frame may have
                                                  // arrived during the sleep. With a frame at 10 s,
                                                  // the wake at 75 finds a limit of 85 and sleeps on
                                                  // until then.
                                                  if (Scheduler::shared().now() >= lastActivity->get() + seconds(75)) {
                                                    producer.finish(std::make_exception_ptr(Stalled()));
                                                    co_return;
                                                  }
                                                }
                                              });
        bool gotFrame = false;
        std::string kind;
        try {
          // A clean finish gives an empty result and ends the loop with kind empty; a stall
          // arrives as an exception instead.
          while (auto frame = co_await frames.next(token)) {
            lastActivity->set(vs_.now());
            if (!gotFrame) report("connected");
            gotFrame = true;
            failures = 0;
          }
        } catch (const Stalled&) {
          kind = " stalled";
        }
        // Also needed after a clean end, when the watchdog is still asleep and would keep a timer
        // pending.
        watchdog.cancel();
        report("disconnected" + kind);
        // A stall after frames skips the back-off; a clean end always backs off, even if frames
        // came.
        if (!kind.empty() && gotFrame) continue;
        // Attempts that end without a frame add up: the first waits 2 s, the second 4 s, the third
        // 8 s. Any frame sets the count back to 0.
        const int n = failures + 1;
        failures = n;
        co_await platform::sleep(seconds(std::min(double(1 << std::min(n, 5)), 30.0)), token);
      }
    } catch (const CancellationError&) {
      report("stopped");
    }
  }

  VirtualScheduler& vs_;
  ContinuousInstant start_;
  SerialExecutor executor_{"reader"};
  TaskHandle<> loop_;
  // Written on the executor and read by the test's thread, as are the reports.
  LockedValue<AsyncChannel<int>::Producer> connection_;
  LockedValue<std::vector<std::string>> reports_;
};

TEST_F(VirtualSchedulerTest, ReconnectingReaderOnAnExecutorRunsOnTheVirtualClock) {
  ReconnectingReader reader(vs);
  reader.start();
  // Lets the loop open its first channel, so that connection() below returns a live producer.
  vs.runUntilIdle();
  reader.connection().yield(1);
  vs.advance(seconds(74));
  EXPECT_EQ(reader.reports(), (std::vector<std::string>{"0 connecting", "0 connected"}));
  // Silence after frames: stall, then reconnect at once.
  vs.advance(seconds(1));
  EXPECT_EQ(reader.reports(), (std::vector<std::string>{"0 connecting", "0 connected", "75 disconnected stalled",
                                                         "75 connecting"}));
  // Silence without any frame: stall, then back off 2 s; a clean end backs off 4 s.
  vs.advance(seconds(77));
  // The clock is at 152: the silent connection stalled at 75 + 75 = 150 and backed off 2 s. This
  // clean end is the second failure, so the next attempt comes at 156.
  reader.connection().finish();
  vs.runUntilIdle();
  vs.advance(seconds(4));
  // Stopping during a back-off ends the loop at once.
  reader.connection().finish();
  vs.runUntilIdle();
  // The third back-off would last 8 s, from 156 to 164, so the stop at 159 falls inside it.
  vs.advance(seconds(3));
  reader.stop();
  // The loop uses the reader's members, so its end is awaited before the reader goes out of scope.
  ASSERT_TRUE(vs.runUntil([&] { return reader.finished(); }));
  EXPECT_EQ(reader.reports(),
            (std::vector<std::string>{"0 connecting", "0 connected", "75 disconnected stalled", "75 connecting",
                                      "150 disconnected stalled", "152 connecting", "152 disconnected",
                                      "156 connecting", "156 disconnected", "159 stopped"}));
  // Neither the interrupted back-off nor the watchdogs may leave a timer behind.
  EXPECT_EQ(vs.pendingTimerCount(), 0u);
}

}  // namespace

// A benchmark's frames run as the app's do: with the wait for executors off, advancing does not wait for an
// executor's work in progress, and what that work posts to the main queue runs in the first pump after it arrived.
TEST_F(VirtualSchedulerTest, FramesNeedNotWaitForExecutors) {
  SerialExecutor executor;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> begun{false};
  executor.dispatch([&, released] {
    begun = true;
    released.wait();
    postToMain(note("posted by the executor"));
  });
  vs.setWaitsForExecutors(false);
  // Makes sure the executor is already blocked in its work, so the advance below really meets a
  // busy executor.
  ASSERT_TRUE(vs.runUntil([&] { return begun.load(); }));
  postToMainAfter(seconds(0.008), note("frame"));
  testing::internal::CaptureStderr();
  vs.advance(seconds(0.016));
  vs.runUntilIdle();
  // Waiting would have given up on the busy executor after a while, and said so.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(log, (std::vector<std::string>{"frame"}));
  release.set_value();
  EXPECT_TRUE(vs.runUntil([&] { return log.size() == 2; }));
  EXPECT_EQ(log.back(), "posted by the executor");
  vs.setWaitsForExecutors(true);
  vs.runUntilIdle();
}

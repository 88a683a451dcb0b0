/*
 * Checks the scheduler in real time, through the main event loop and a serial executor's thread,
 * and in virtual time that moves only when a test advances it. Real-time tests schedule callbacks
 * that record into locals, then turn the main loop with spinUntil until the records are complete,
 * and only then compare them. The remaining tests install a VirtualScheduler as the shared one for
 * a scope. The first and the override test expect the real scheduler to be the shared one when
 * they begin, so an override must not outlast its test.
 */
#include "Platform/Scheduler.h"

#include <gtest/gtest.h>

#include <QtCore/QEventLoop>
#include <QtCore/QThread>
#include <QtCore/QTimer>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/MainQueue.h"
#include "Platform/SerialExecutor.h"
#include "Platform/VirtualScheduler.h"

using namespace platform;

namespace {

// Runs the main event loop until `done` is set, with a generous safety limit.
void spinUntil(const std::function<bool()>& done) {
  QEventLoop loop;
  QTimer poll;
  // The condition is polled about once a millisecond on this thread, inside the loop, so it may
  // read plain locals that main-thread callbacks write.
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  poll.start(1);
  QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
  // Checked first because a condition that already holds needs no loop. The time limit also ends
  // the loop, without reporting it, so callers must still check their results afterwards.
  if (!done()) loop.exec();
}

TEST(RealScheduler, FiresInDeadlineOrderAndNeverEarly) {
  ASSERT_EQ(&Scheduler::shared(), &Scheduler::real());
  Scheduler& s = Scheduler::real();
  std::vector<std::string> order;
  std::vector<bool> onTime;
  auto record = [&](std::string name, ContinuousInstant deadline) {
    return [&, name, deadline] {
      order.push_back(name);
      onTime.push_back(ContinuousClock::now() >= deadline);
    };
  };
  const ContinuousInstant start = s.now();
  // Scheduled latest first, so insertion order alone would give 6ms, 2ms-a, 2ms-b, now. The two
  // equal deadlines must keep the order in which they were scheduled.
  s.scheduleAt(start + seconds(0.006), mainExecutor(), record("6ms", start + seconds(0.006)));
  s.scheduleAt(start + seconds(0.002), mainExecutor(), record("2ms-a", start + seconds(0.002)));
  s.scheduleAt(start + seconds(0.002), mainExecutor(), record("2ms-b", start + seconds(0.002)));
  s.scheduleAt(start, mainExecutor(), record("now", start));
  spinUntil([&] { return order.size() == 4; });
  EXPECT_EQ(order, (std::vector<std::string>{"now", "2ms-a", "2ms-b", "6ms"}));
  for (bool b : onTime) EXPECT_TRUE(b);
}

TEST(RealScheduler, CancelledTimerNeverRunsAndReleasesItsCapture) {
  Scheduler& s = Scheduler::real();
  auto capture = std::make_shared<int>(1);
  std::weak_ptr<int> weak = capture;
  bool ran = false;
  bool laterRan = false;
  TimerHandle h = s.schedule(seconds(0.001), mainExecutor(), [&ran, capture] { ran = true; });
  // Leaves the timer's closure as the only owner, so the weak pointer shows whether cancel()
  // itself frees the capture.
  capture.reset();
  EXPECT_TRUE(h.isPending());
  EXPECT_TRUE(h.cancel());
  EXPECT_FALSE(h.isPending());
  EXPECT_TRUE(weak.expired());
  EXPECT_FALSE(h.cancel());
  // Due after the cancelled timer's 1 ms deadline, so once it has run, the other would have had
  // its turn. Its handle is discarded, yet it must still fire: dropping a plain handle does not
  // cancel.
  s.schedule(seconds(0.005), mainExecutor(), [&] { laterRan = true; });
  spinUntil([&] { return laterRan; });
  EXPECT_FALSE(ran);
}

TEST(RealScheduler, TimersAimedAtASerialExecutorRunOnItsThread) {
  Scheduler& s = Scheduler::real();
  SerialExecutor executor("timers");
  std::mutex m;
  std::vector<int> order;
  std::vector<QThread*> threads;
  std::atomic<int> count{0};
  // Hold the executor so that both timers reach its queue before either can fire; their order then depends only
  // on their deadlines, not on how fast the scheduling threads ran.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  executor.post([released] { released.wait(); });
  const ContinuousInstant start = s.now();
  // Scheduled from the main thread and from another thread.
  s.scheduleAt(start + seconds(0.003), executor, [&] {
    std::lock_guard lock(m);
    order.push_back(2);
    threads.push_back(QThread::currentThread());
    ++count;
  });
  std::thread other([&] {
    s.scheduleAt(start + seconds(0.002), executor, [&] {
      std::lock_guard lock(m);
      order.push_back(1);
      threads.push_back(QThread::currentThread());
      ++count;
    });
  });
  other.join();
  release.set_value();
  spinUntil([&] { return count.load() == 2; });
  // The count rises while the callback still holds the mutex, so this waits for the last one to
  // let go.
  std::lock_guard lock(m);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  for (QThread* t : threads) EXPECT_EQ(t, executor.thread());
}

TEST(RealScheduler, ClocksComeFromTheSystem) {
  Scheduler& s = Scheduler::real();
  const ContinuousInstant a = ContinuousClock::now();
  const ContinuousInstant b = s.now();
  EXPECT_GE(b, a);
  const double wallDiff = s.nowWall().timeIntervalSince(WallClock::now());
  // The two readings are taken at different moments, so they are compared with a tolerance.
  EXPECT_LT(std::abs(wallDiff), 1.0);
}

TEST(SchedulerInstall, ScopedOverrideRestoresThePreviousScheduler) {
  EXPECT_EQ(&Scheduler::shared(), &Scheduler::real());
  {
    VirtualScheduler outer;
    ScopedScheduler a(outer);
    EXPECT_EQ(&Scheduler::shared(), &outer);
    {
      VirtualScheduler inner;
      ScopedScheduler b(inner);
      EXPECT_EQ(&Scheduler::shared(), &inner);
    }
    EXPECT_EQ(&Scheduler::shared(), &outer);
  }
  EXPECT_EQ(&Scheduler::shared(), &Scheduler::real());
}

TEST(ScopedTimer, CancelsOnResetReassignmentAndDestruction) {
  VirtualScheduler vs;
  ScopedScheduler installed(vs);
  std::vector<std::string> fired;
  {
    ScopedTimer debounce = postToMainAfter(seconds(0.05), [&] { fired.push_back("first"); });
    // Both timers are due at 0.05 s; reassignment must cancel the first, so the advance fires only
    // the second.
    debounce = postToMainAfter(seconds(0.05), [&] { fired.push_back("second"); });
    vs.advance(seconds(0.05));
    EXPECT_EQ(fired, std::vector<std::string>{"second"});
    debounce = postToMainAfter(seconds(0.05), [&] { fired.push_back("third"); });
    debounce.reset();
    EXPECT_FALSE(debounce.isPending());
    debounce = postToMainAfter(seconds(0.05), [&] { fired.push_back("destroyed"); });
  }
  // Goes well past the deadlines of the reset and the destroyed timer, so either would show up
  // here if still scheduled.
  vs.advance(seconds(1));
  EXPECT_EQ(fired, std::vector<std::string>{"second"});
}

}  // namespace

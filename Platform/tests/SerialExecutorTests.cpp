#include "Platform/SerialExecutor.h"

#include <gtest/gtest.h>

#include <future>

#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QThread>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Cancellation.h"
#include "Platform/ExecutorQueue.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/PostedWorkDispatcher.h"

using namespace platform;

namespace {

TEST(SerialExecutor, RunExecutesOnItsThreadAndResumesTheCallerOnMain) {
  SerialExecutor executor("actor");
  QThread* const mainThread = QThread::currentThread();
  QThread* ranOn = nullptr;
  QThread* resumedOn = nullptr;
  auto caller = [&]() -> QCoro::Task<int> {
    int v = co_await executor.run([&] {
      ranOn = QThread::currentThread();
      EXPECT_TRUE(executor.isCurrent());
      EXPECT_EQ(Executor::current(), &executor);
      return 41;
    });
    resumedOn = QThread::currentThread();
    co_return v + 1;
  };
  EXPECT_EQ(QCoro::waitFor(caller()), 42);
  EXPECT_EQ(ranOn, executor.thread());
  EXPECT_NE(ranOn, mainThread);
  EXPECT_EQ(resumedOn, mainThread);
  EXPECT_FALSE(executor.isCurrent());
  EXPECT_EQ(Executor::current(), &mainExecutor());
}

TEST(SerialExecutor, ExceptionsThrownThereReachTheCaller) {
  SerialExecutor executor;
  auto caller = [&]() -> QCoro::Task<std::string> {
    try {
      co_await executor.run([]() -> void { throw std::runtime_error("store failed"); });
      co_return "no error";
    } catch (const std::runtime_error& e) {
      co_return e.what();
    }
  };
  EXPECT_EQ(QCoro::waitFor(caller()), "store failed");
}

TEST(SerialExecutor, CallerOnAnotherExecutorResumesOnItsOwnThread) {
  SerialExecutor store("store");
  SerialExecutor client("client");
  std::atomic<QThread*> resumedOn{nullptr};
  std::atomic<QThread*> ranOn{nullptr};
  auto handle = TaskHandle<int>::startOn(client, [&]() -> QCoro::Task<int> {
    int v = co_await store.run([&] {
      ranOn = QThread::currentThread();
      return 7;
    });
    resumedOn = QThread::currentThread();
    co_return v;
  });
  auto waiter = [](TaskHandle<int> h) -> QCoro::Task<int> { co_return co_await h; };
  EXPECT_EQ(QCoro::waitFor(waiter(handle)), 7);
  EXPECT_EQ(ranOn.load(), store.thread());
  EXPECT_EQ(resumedOn.load(), client.thread());
}

TEST(SerialExecutor, RunFromItsOwnThreadRunsInline) {
  SerialExecutor executor;
  auto handle = TaskHandle<std::vector<int>>::startOn(executor, [&]() -> QCoro::Task<std::vector<int>> {
    std::vector<int> order;
    order.push_back(1);
    co_await executor.run([&] { order.push_back(2); });
    order.push_back(3);
    co_return order;
  });
  auto waiter = [](TaskHandle<std::vector<int>> h) -> QCoro::Task<std::vector<int>> { co_return co_await h; };
  EXPECT_EQ(QCoro::waitFor(waiter(handle)), (std::vector<int>{1, 2, 3}));
}

TEST(SerialExecutor, PostedWorkRunsOneAtATimeInOrder) {
  SerialExecutor executor;
  std::vector<int> order;  // touched only on the executor
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  for (int i = 0; i < 200; ++i) {
    executor.post([&, i] {
      if (inside.fetch_add(1) != 0) overlapped = true;
      order.push_back(i);
      inside.fetch_sub(1);
    });
  }
  auto snapshot = QCoro::waitFor(runOn(executor, [&] { return order; }));
  ASSERT_EQ(snapshot.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(snapshot[i], i);
  EXPECT_FALSE(overlapped.load());
}

// Work posted to each running executor runs once on each one that has started, after what was queued there; one that
// never ran is not started for it, and one whose destructor has run gets nothing.
TEST(SerialExecutor, PostToEachRunningReachesEveryStartedExecutorOnceAndStartsNone) {
  SerialExecutor first("first"), second("second"), unused("unused");
  auto gone = std::make_unique<SerialExecutor>("gone");
  std::atomic<bool> queuedRan{false};
  QCoro::waitFor(runOn(first, [] {}));
  QCoro::waitFor(runOn(*gone, [] {}));
  // The queued work is still running when the post is made: it waits for the gate opened after it.
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  second.post([&queuedRan, opened] {
    opened.wait();
    queuedRan = true;
  });
  gone.reset();
  std::mutex mutex;
  std::vector<std::string> reached;
  bool afterQueued = false;
  SerialExecutor::postToEachRunning([&] {
    std::lock_guard lock(mutex);
    if (first.isCurrent()) reached.push_back("first");
    if (second.isCurrent()) {
      reached.push_back("second");
      afterQueued = queuedRan.load();
    }
    if (unused.isCurrent()) reached.push_back("unused");
  });
  gate.set_value();
  // Each executor's own work after the post runs after it: once both have answered, the post has run on both.
  QCoro::waitFor(runOn(first, [] {}));
  QCoro::waitFor(runOn(second, [] {}));
  std::lock_guard lock(mutex);
  std::sort(reached.begin(), reached.end());
  EXPECT_EQ(reached, (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(afterQueued) << "ran before the work queued ahead of it";
  EXPECT_TRUE(unused.isIdle());
}

TEST(SerialExecutor, ResumeOnHopsThereAndBack) {
  SerialExecutor executor;
  QThread* const mainThread = QThread::currentThread();
  std::vector<QThread*> seen;
  auto body = [&]() -> QCoro::Task<> {
    co_await resumeOn(executor);
    seen.push_back(QThread::currentThread());
    co_await resumeOn(mainExecutor());
    seen.push_back(QThread::currentThread());
    // Already there: no hop.
    co_await resumeOn(mainExecutor());
    seen.push_back(QThread::currentThread());
  };
  QCoro::waitFor(body());
  EXPECT_EQ(seen, (std::vector<QThread*>{executor.thread(), mainThread, mainThread}));
}

TEST(SerialExecutor, MainThreadCanBeTheTargetOfRun) {
  SerialExecutor worker;
  std::atomic<bool> ranOnMain{false};
  std::atomic<QThread*> resumedOn{nullptr};
  auto handle = TaskHandle<>::startOn(worker, [&]() -> QCoro::Task<> {
    co_await runOn(mainExecutor(), [&] { ranOnMain = isMainThread(); });
    resumedOn = QThread::currentThread();
  });
  auto waiter = [](TaskHandle<> h) -> QCoro::Task<> { co_await h; };
  QCoro::waitFor(waiter(handle));
  EXPECT_TRUE(ranOnMain.load());
  EXPECT_EQ(resumedOn.load(), worker.thread());
}

TEST(SerialExecutor, WorksUnderTheVirtualScheduler) {
  VirtualScheduler vs;
  ScopedScheduler installed(vs);
  SerialExecutor executor;
  bool resumedOnMain = false;
  auto caller = [&]() -> QCoro::Task<int> {
    int v = co_await executor.run([] { return 5; });
    resumedOnMain = isMainThread();
    co_return v;
  };
  EXPECT_EQ(vs.run(caller()), 5);
  EXPECT_TRUE(resumedOnMain);
}

TEST(SerialExecutor, RunWithACoroutineBodyRunsItThereAndReturnsToTheCaller) {
  VirtualScheduler vs;
  ScopedScheduler installed(vs);
  SerialExecutor executor("store");
  std::atomic<QThread*> beforeSleep{nullptr};
  std::atomic<QThread*> afterSleep{nullptr};
  QThread* resumedOn = nullptr;
  auto caller = [&]() -> QCoro::Task<int> {
    const int v = co_await executor.run([&]() -> QCoro::Task<int> {
      beforeSleep = QThread::currentThread();
      co_await platform::sleep(seconds(2));
      afterSleep = QThread::currentThread();
      co_return 9;
    });
    resumedOn = QThread::currentThread();
    co_return v;
  };
  auto task = caller();
  ASSERT_TRUE(vs.runUntil([&] { return vs.pendingTimerCount() == 1; }));
  EXPECT_EQ(afterSleep.load(), nullptr);
  vs.advance(seconds(2));
  EXPECT_EQ(vs.run(std::move(task)), 9);
  EXPECT_EQ(beforeSleep.load(), executor.thread());
  EXPECT_EQ(afterSleep.load(), executor.thread());
  EXPECT_EQ(resumedOn, QThread::currentThread());
}

TEST(SerialExecutor, RunWithACoroutineBodyRethrowsOnTheCallersThread) {
  VirtualScheduler vs;
  ScopedScheduler installed(vs);
  SerialExecutor executor;
  bool caughtOnMain = false;
  auto caller = [&]() -> QCoro::Task<std::string> {
    try {
      co_await executor.run([]() -> QCoro::Task<> {
        co_await platform::sleep(Duration::zero());
        throw std::runtime_error("write failed");
      });
      co_return "no error";
    } catch (const std::runtime_error& e) {
      caughtOnMain = isMainThread();
      co_return e.what();
    }
  };
  EXPECT_EQ(vs.run(caller()), "write failed");
  EXPECT_TRUE(caughtOnMain);
}

TEST(SerialExecutor, DestructionRunsTheWorkAlreadyQueued) {
  std::vector<int> done;  // written on the executor, read after its thread has ended
  {
    SerialExecutor executor;
    for (int i = 0; i < 50; ++i) executor.post([&done, i] { done.push_back(i); });
  }
  ASSERT_EQ(done.size(), 50u);
  EXPECT_EQ(done.front(), 0);
  EXPECT_EQ(done.back(), 49);
}

// The program that ends its process in the orders the next test names (SerialExecutorExitProgram.cpp), built beside
// this one.
QString exitOrderProgram() {
  const char* binary = std::getenv("ORVEK_BINARY_DIR");
  return QString::fromLocal8Bit(binary ? binary : ".") + QStringLiteral("/tests/SerialExecutorExitProgram");
}

// An executor destroyed once Qt delivers no more events to its thread (the application object gone, or its stop
// posted while the object lived but reached only after, or no application object at all) lets its process end: the
// work still queued on it, which can no longer run, is released and its thread stops.
TEST(SerialExecutorAtExit, TheProcessEndsWhenAnExecutorGoesAfterEventsStoppedReachingItsThread) {
  const QString program = exitOrderProgram();
  ASSERT_TRUE(QFileInfo(program).isExecutable()) << program.toStdString() << " is not built";
  const std::array<const char*, 3> orders{"released-after-app", "stop-posted-in-time", "no-app"};
  std::array<QProcess, 3> children;
  for (std::size_t i = 0; i < orders.size(); ++i) {
    children[i].setProcessChannelMode(QProcess::MergedChannels);
    children[i].start(program, {QString::fromLatin1(orders[i])});
  }
  // They run side by side; each has two minutes from its start.
  const QDeadlineTimer deadline(120'000);
  for (std::size_t i = 0; i < orders.size(); ++i) {
    SCOPED_TRACE(orders[i]);
    QProcess& child = children[i];
    ASSERT_TRUE(child.waitForStarted(30'000)) << child.errorString().toStdString();
    const bool finished = child.waitForFinished(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)));
    if (!finished) {
      child.kill();
      child.waitForFinished(30'000);
    }
    const std::string output = child.readAll().toStdString();
    EXPECT_TRUE(finished) << "the process still ran after two minutes";
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output;
    EXPECT_EQ(child.exitCode(), 0) << output;
  }
}

// The threads of this process, by id.
std::set<std::string> processThreads() {
  std::set<std::string> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ids.insert(entry.path().filename());
  return ids;
}

TEST(SerialExecutor, ItsThreadStartsWithTheFirstWorkAndOneNeverUsedStillEnds) {
  const auto before = processThreads();
  {
    SerialExecutor unused("never-used");
    SerialExecutor used("first-work");
    const auto constructed = processThreads();
    for (const auto& id : constructed) EXPECT_TRUE(before.count(id)) << "a thread started with no work: " << id;
    std::atomic<bool> ran{false};
    QThread* ranOn = nullptr;
    used.post([&] {
      ranOn = QThread::currentThread();
      ran = true;
    });
    const QDeadlineTimer deadline(30'000);
    while (!ran && !deadline.hasExpired()) QThread::yieldCurrentThread();
    ASSERT_TRUE(ran);
    EXPECT_EQ(ranOn, used.thread());
    std::size_t added = 0;
    for (const auto& id : processThreads()) added += !before.count(id);
    EXPECT_EQ(added, 1u);
  }
}

TEST(SerialExecutor, TimersOutlivingTheirExecutorAreDropped) {
  VirtualScheduler vs;
  ScopedScheduler installed(vs);
  std::atomic<int> fired{0};
  {
    SerialExecutor executor;
    executor.postAfter(seconds(5), [&] { ++fired; });
    postToMainAfter(seconds(5), [&] { ++fired; });
  }
  vs.advance(seconds(10));
  EXPECT_EQ(fired.load(), 1);
  EXPECT_EQ(vs.pendingTimerCount(), 0u);
}

// What an executor thread's event dispatcher saw of its own end.
struct DispatcherWatch : testsupport::PostedWorkState {
  // Armed by a test: the next wakeUp() from another thread holds, after waking the loop, until the dispatcher is
  // deleted or the bound passes, which widens the window in which the thread's end could delete it under the post.
  bool holdNextWakeUp = false;
  int wakeUpsRunning = 0;
  bool destroyed = false;
  bool destroyedDuringWakeUp = false;
};

std::shared_ptr<DispatcherWatch> g_dispatcherWatch;

// A dispatcher for a thread that only takes posted work (no timers, no sockets), and watches its own end.
class WatchedDispatcher final : public testsupport::PostedWorkDispatcher<DispatcherWatch> {
 public:
  using PostedWorkDispatcher::PostedWorkDispatcher;
  ~WatchedDispatcher() override {
    std::lock_guard lock(state_->mutex);
    state_->destroyed = true;
    if (state_->wakeUpsRunning > 0) state_->destroyedDuringWakeUp = true;
    state_->changed.notify_all();
  }

  void wakeUp() override {
    const bool fromAnotherThread = QThread::currentThread() != thread();
    // From here on only the watch is touched: the dispatcher may be deleted while this runs.
    const std::shared_ptr<DispatcherWatch> watch = state_;
    std::unique_lock lock(watch->mutex);
    watch->woken = true;
    watch->changed.notify_all();
    if (!fromAnotherThread || !watch->holdNextWakeUp) return;
    watch->holdNextWakeUp = false;
    ++watch->wakeUpsRunning;
    watch->changed.wait_for(lock, std::chrono::seconds(1), [&watch] { return watch->destroyed; });
    --watch->wakeUpsRunning;
  }

  void registerSocketNotifier(QSocketNotifier*) override { ADD_FAILURE() << "no sockets on this thread"; }
  void registerTimer(int, qint64, Qt::TimerType, QObject*) override { ADD_FAILURE() << "no timers on this thread"; }
};

// An executor whose thread runs on a WatchedDispatcher; executors made later get Qt's own again.
std::unique_ptr<SerialExecutor> watchedExecutor(const std::shared_ptr<DispatcherWatch>& watch) {
  g_dispatcherWatch = watch;
  detail::setExecutorEventDispatcherFactory([]() -> QAbstractEventDispatcher* {
    return new WatchedDispatcher(g_dispatcherWatch);
  });
  auto executor = std::make_unique<SerialExecutor>("watched");
  executor->thread();  // starts it, with the factory's dispatcher
  detail::setExecutorEventDispatcherFactory(nullptr);
  g_dispatcherWatch = nullptr;
  return executor;
}

void armHold(DispatcherWatch& watch) {
  std::lock_guard lock(watch.mutex);
  watch.holdNextWakeUp = true;
}

TEST(SerialExecutorStop, ItsThreadEndsOnlyAfterTheStopsPostHasWokenIt) {
  auto watch = std::make_shared<DispatcherWatch>();
  std::vector<int> done;  // written on the executor, read after its thread has ended
  {
    auto executor = watchedExecutor(watch);
    for (int i = 0; i < 5; ++i) executor->post([&done, i] { done.push_back(i); });
    armHold(*watch);
    // The stop's own post is the one held: its item may run, and the loop end, while the post is still waking it.
    executor.reset();
  }
  std::lock_guard lock(watch->mutex);
  EXPECT_TRUE(watch->destroyed);
  EXPECT_FALSE(watch->holdNextWakeUp) << "the stop never woke the thread from the destroying one";
  EXPECT_FALSE(watch->destroyedDuringWakeUp) << "the thread's end deleted its dispatcher under the stop's post";
  EXPECT_EQ(done, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(SerialExecutorStop, ItsThreadEndsOnlyAfterAnotherThreadsPostHasWokenIt) {
  // Another thread posts the item after which the executor is destroyed; that post may still be waking the thread
  // when the destroyer's stop has run.
  auto watch = std::make_shared<DispatcherWatch>();
  auto executor = watchedExecutor(watch);
  std::mutex mutex;
  std::condition_variable changed;
  bool lastItemRan = false;
  armHold(*watch);
  std::thread poster([&] {
    executor->post([&] {
      std::lock_guard lock(mutex);
      lastItemRan = true;
      changed.notify_all();
    });
  });
  bool ran = false;
  {
    std::unique_lock lock(mutex);
    ran = changed.wait_for(lock, std::chrono::seconds(30), [&] { return lastItemRan; });
  }
  executor.reset();
  poster.join();
  EXPECT_TRUE(ran);
  std::lock_guard lock(watch->mutex);
  EXPECT_TRUE(watch->destroyed);
  EXPECT_FALSE(watch->holdNextWakeUp) << "the other thread's post never woke the executor's thread";
  EXPECT_FALSE(watch->destroyedDuringWakeUp) << "the thread's end deleted its dispatcher under another thread's post";
}

}  // namespace

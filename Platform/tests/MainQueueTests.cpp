/*
 * Checks which thread counts as main, and how work posted from other threads gets back to it. Most
 * of the ordering tests install a virtual scheduler, where posted work waits until the test
 * advances or drains it; one test uses the real scheduler and therefore has to run a Qt event
 * loop. Work can also be handed over ahead of a picture, in which case it runs at whichever comes
 * first, the picture or its normal turn, but not at both.
 */
#include "Platform/MainQueue.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Platform/SerialExecutor.h"
#include "Platform/VirtualScheduler.h"

using namespace platform;

namespace {

TEST(MainQueue, MainThreadIdentity) {
  EXPECT_TRUE(isMainThread());
  EXPECT_EQ(Executor::current(), &mainExecutor());
  EXPECT_TRUE(mainExecutor().isCurrent());
  EXPECT_TRUE(mainExecutor().isMain());
  // Both start with the answer that would fail the test, so the checks pass only if the thread
  // really stored its own results.
  std::atomic<bool> otherIsMain{true};
  std::atomic<Executor*> otherExecutor{&mainExecutor()};
  std::string error;
  std::thread t([&] {
    otherIsMain = isMainThread();
    otherExecutor = Executor::current();
    try {
      Executor::currentOrThrow("work");
    } catch (const std::logic_error& e) {
      error = e.what();
    }
  });
  t.join();
  EXPECT_FALSE(otherIsMain.load());
  EXPECT_EQ(otherExecutor.load(), nullptr);
  // rfind with position 0 is a prefix test. If nothing was thrown, error stays empty, the search
  // gives npos and the check fails.
  EXPECT_EQ(error.rfind("work:", 0), 0u) << error;
  assertMainThread();  // does not fire here
}

#ifdef NDEBUG
TEST(MainQueue, AssertMainThreadReportsACallOffTheMainThread) {
  // With NDEBUG the check reports to stderr and execution goes on, so the output can be captured
  // and searched; in the other build it ends the process, which calls for a death test.
  testing::internal::CaptureStderr();
  std::thread t([] { assertMainThread("Model.reload"); });
  t.join();
  assertMainThread("Model.render");
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("Model.reload must run on the main thread"), std::string::npos) << out;
  EXPECT_EQ(out.find("Model.render"), std::string::npos) << out;
}
#else
TEST(MainQueueDeathTest, AssertMainThreadAbortsOffTheMainThread) {
  // The threadsafe style runs the test binary again for the child process instead of relying on a
  // bare fork, which matters because the statement under test starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        std::thread t([] { assertMainThread("Model.reload"); });
        t.join();
      },
      "Model.reload must run on the main thread");
}
#endif

TEST(MainQueue, PostsFromAnyThreadRunOnMainInOrderWithTheRealScheduler) {
  // The event loop below drives the real scheduler; with a virtual one still installed, the posts
  // would wait for a clock that nobody advances here.
  ASSERT_EQ(&Scheduler::shared(), &Scheduler::real());
  std::vector<int> order;
  std::vector<bool> onMain;
  SerialExecutor executor;
  // The three posts come from a single task on one executor, so 0, 1, 2 is the order in which they
  // were handed over. Both vectors are touched on the main thread alone and need no lock.
  executor.post([&] {
    for (int i = 0; i < 3; ++i) {
      postToMain([&, i] {
        order.push_back(i);
        onMain.push_back(isMainThread());
      });
    }
  });
  QEventLoop loop;
  QTimer poll;
  // Nothing signals that the last post has run, so a 1 ms timer looks for three entries. The 10
  // second shot below ends the loop anyway, turning a lost post into a failed comparison instead
  // of a hang.
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (order.size() == 3) loop.quit();
  });
  poll.start(1);
  QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
  loop.exec();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  for (bool b : onMain) EXPECT_TRUE(b);
}

TEST(MainQueue, PostAfterGoesThroughTheScheduler) {
  VirtualScheduler vs;
  ScopedScheduler installed(vs);
  std::vector<std::string> log;
  // The longer delay is posted first so that the result depends on due time: the work due at 0.3 s
  // runs in the first advance, and the work due at 0.6 s waits for the second.
  postToMainAfter(seconds(0.6), [&] { log.push_back("autosave"); });
  postToMainAfter(seconds(0.3), [&] { log.push_back("refresh"); });
  postToMain([&] { log.push_back("now"); });
  vs.advance(seconds(0.3));
  EXPECT_EQ(log, (std::vector<std::string>{"now", "refresh"}));
  vs.advance(seconds(0.3));
  EXPECT_EQ(log, (std::vector<std::string>{"now", "refresh", "autosave"}));
}

// Work handed back ahead of a picture runs once: ahead of its turn when a window's picture comes first (in the order
// it was handed over, and before work posted the plain way), else in its turn.
TEST(MainQueue, WorkHandedBackAheadOfAPictureRunsOnceAtThePictureOrInItsTurn) {
  VirtualScheduler vs;
  ScopedScheduler installed(vs);
  std::vector<std::string> log;
  std::thread worker([&] {
    postToMain([&] { log.push_back("plain"); });
    postToMainAheadOfPicture([&] { log.push_back("first"); });
    postToMainAheadOfPicture([&] { log.push_back("second"); });
  });
  worker.join();
  EXPECT_EQ(log, std::vector<std::string>{});
  runWorkAheadOfPicture();
  EXPECT_EQ(log, (std::vector<std::string>{"first", "second"}));
  // This second picture finds nothing, as the first one already ran both items. Draining the
  // scheduler then reaches their ordinary turns, which must not run them again, and adds just
  // "plain".
  runWorkAheadOfPicture();
  vs.runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"first", "second", "plain"}));

  // No picture before its turn: the work runs there, once, and a later picture finds nothing left to run.
  log.clear();
  postToMainAheadOfPicture([&] { log.push_back("in its turn"); });
  vs.runUntilIdle();
  runWorkAheadOfPicture();
  EXPECT_EQ(log, std::vector<std::string>{"in its turn"});
}

// Work whose turn is dropped unrun (its scheduler went with it held) is not run ahead of a later picture either.
TEST(MainQueue, WorkHandedBackAheadOfAPictureGoesWithItsDroppedTurn) {
  bool ran = false;
  {
    VirtualScheduler vs;
    // Locals are destroyed in reverse order, so the scheduler is uninstalled before vs itself
    // goes, taking the turn it still holds with it.
    ScopedScheduler installed(vs);
    postToMainAheadOfPicture([&] { ran = true; });
  }
  runWorkAheadOfPicture();
  EXPECT_FALSE(ran);
}

TEST(MainQueue, MediaTimeComesFromTheInstalledScheduler) {
  // The two clocks are read one after the other, hence the tolerance of a second; virtual time
  // moves by exactly what advance is given.
  EXPECT_NEAR(Scheduler::shared().mediaTime(), MediaClock::now(), 1.0);
  VirtualScheduler vs;
  ScopedScheduler installed(vs);
  const double before = Scheduler::shared().mediaTime();
  vs.advance(seconds(0.25));
  EXPECT_DOUBLE_EQ(Scheduler::shared().mediaTime() - before, 0.25);
}

}  // namespace

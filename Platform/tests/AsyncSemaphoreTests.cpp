/*
 * Follows AsyncSemaphore through its slots and its queue of waiters: who gets in, in what order,
 * and what a cancellation does before, during and after the wait. Coroutines write their progress
 * to a log, and the virtual scheduler decides when those waiting on the main thread resume. The
 * last test adds two serial executors and checks the limit with real threads.
 */
#include "Platform/AsyncSemaphore.h"

#include <gtest/gtest.h>

#include <QtCore/QThread>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Platform/SerialExecutor.h"
#include "Platform/VirtualScheduler.h"

using namespace platform;

namespace {

class AsyncSemaphoreTest : public ::testing::Test {
 protected:
  VirtualScheduler vs;
  ScopedScheduler installed{vs};
  std::vector<std::string> log;

  // Takes a slot and keeps it: nothing here calls release(), so the test alone decides when a slot
  // comes back. The call runs at once up to the wait, so with a free slot the log entry is there
  // when it returns.
  QCoro::Task<> worker(AsyncSemaphore& sem, std::string name, std::optional<CancellationToken> token = std::nullopt) {
    try {
      if (token) {
        co_await sem.acquire(*token);
      } else {
        co_await sem.acquire();
      }
      log.push_back(name + " in");
    } catch (const CancellationError&) {
      log.push_back(name + " cancelled");
    }
  }
};

TEST_F(AsyncSemaphoreTest, FreeSlotsAreTakenAtOnceThenWaitersQueueInOrder) {
  AsyncSemaphore sem(2);
  auto a = worker(sem, "a");
  auto b = worker(sem, "b");
  EXPECT_EQ(log, (std::vector<std::string>{"a in", "b in"}));
  EXPECT_EQ(sem.availableSlots(), 0u);
  auto c = worker(sem, "c");
  auto d = worker(sem, "d");
  auto e = worker(sem, "e");
  EXPECT_EQ(sem.waiterCount(), 3u);
  EXPECT_FALSE(sem.tryAcquire());

  sem.release();
  vs.runUntilIdle();
  EXPECT_EQ(log.back(), "c in");
  sem.release();
  sem.release();
  vs.runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"a in", "b in", "c in", "d in", "e in"}));
  // Each of the three releases went to a waiter, so none raised the count. The next one finds the
  // queue empty and does.
  EXPECT_EQ(sem.availableSlots(), 0u);
  sem.release();
  EXPECT_EQ(sem.availableSlots(), 1u);
  EXPECT_TRUE(sem.tryAcquire());
}

TEST_F(AsyncSemaphoreTest, CancelledWaiterLeavesTheQueueWithoutTakingASlot) {
  AsyncSemaphore sem(1);
  auto a = worker(sem, "a");
  CancellationToken bToken;
  auto b = worker(sem, "b", bToken);
  auto c = worker(sem, "c");
  EXPECT_EQ(sem.waiterCount(), 2u);
  bToken.cancel();
  // The waiter leaves the queue inside cancel(), before its coroutine has resumed, so the next
  // release goes to c.
  EXPECT_EQ(sem.waiterCount(), 1u);
  vs.runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"a in", "b cancelled"}));
  sem.release();
  vs.runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"a in", "b cancelled", "c in"}));
  EXPECT_EQ(sem.availableSlots(), 0u);
}

TEST_F(AsyncSemaphoreTest, CancelAfterTheGrantKeepsTheSlot) {
  AsyncSemaphore sem(1);
  auto a = worker(sem, "a");
  CancellationToken bToken;
  auto b = worker(sem, "b", bToken);
  sem.release();   // b is granted; its resumption is queued
  bToken.cancel(); // too late: b owns the slot
  vs.runUntilIdle();
  // If b threw here, the slot already given to it would have no holder left to release it.
  EXPECT_EQ(log, (std::vector<std::string>{"a in", "b in"}));
  EXPECT_EQ(sem.availableSlots(), 0u);
}

TEST_F(AsyncSemaphoreTest, AlreadyCancelledTokenThrowsEvenWithAFreeSlot) {
  AsyncSemaphore sem(1);
  CancellationToken token;
  token.cancel();
  auto a = worker(sem, "a", token);
  // The token is checked before the slots, and the free slot stays free.
  EXPECT_EQ(log, std::vector<std::string>{"a cancelled"});
  EXPECT_EQ(sem.availableSlots(), 1u);
}

TEST_F(AsyncSemaphoreTest, ZeroSlotsWaitsForTheFirstRelease) {
  AsyncSemaphore sem(0);
  auto a = worker(sem, "a");
  vs.runUntilIdle();
  EXPECT_TRUE(log.empty());
  sem.release();
  vs.runUntilIdle();
  EXPECT_EQ(log, std::vector<std::string>{"a in"});
}

TEST_F(AsyncSemaphoreTest, ReleaseFromAnotherThreadResumesTheWaiterOnItsOwnThread) {
  AsyncSemaphore sem(0);
  QThread* resumedOn = nullptr;
  auto waiter = [&]() -> QCoro::Task<> {
    co_await sem.acquire();
    resumedOn = QThread::currentThread();
  };
  auto task = waiter();
  std::thread releaser([&] { sem.release(); });
  releaser.join();
  EXPECT_EQ(resumedOn, nullptr);  // not inside release(), on the main queue
  vs.run(std::move(task));
  EXPECT_EQ(resumedOn, QThread::currentThread());
}

TEST_F(AsyncSemaphoreTest, NeverMoreHoldersThanSlotsAcrossExecutors) {
  constexpr int kSlots = 3;
  constexpr int kWorkers = 24;
  AsyncSemaphore sem(kSlots);
  SerialExecutor a("a");
  SerialExecutor b("b");
  Executor* executors[] = {&mainExecutor(), &a, &b};
  std::atomic<int> holders{0};
  std::atomic<int> most{0};
  std::atomic<int> wrongThread{0};
  std::vector<TaskHandle<>> handles;
  const ContinuousInstant start = vs.now();
  // The 24 workers are dealt out in turn, eight to each executor.
  for (int i = 0; i < kWorkers; ++i) {
    Executor* ex = executors[i % 3];
    handles.push_back(TaskHandle<>::startOn(*ex, [&, ex]() -> QCoro::Task<> {
      co_await sem.acquire();
      if (!ex->isCurrent()) ++wrongThread;
      const int now = ++holders;
      int seen = most.load();
      // Raises most to now unless another thread has stored as much. A failed exchange reloads
      // seen: with now at 2, finding 3 there ends the loop.
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      co_await platform::sleep(seconds(1));
      // Must come before the release. Otherwise the next worker could count itself while this one
      // is still counted, and most would reach 4 with three slots.
      --holders;
      sem.release();
    }));
  }
  const auto allFinished = [&] {
    return std::all_of(handles.begin(), handles.end(), [](const TaskHandle<>& h) { return h.isFinished(); });
  };
  // The limit on rounds makes a stuck worker fail the assertion below instead of looping forever.
  for (int round = 0; round < 100 && !allFinished(); ++round) {
    vs.runUntil([&] { return allFinished() || vs.nextDeadline().has_value(); });
    vs.advanceToNextTimer();
  }
  ASSERT_TRUE(allFinished());
  EXPECT_EQ(most.load(), kSlots);
  EXPECT_EQ(wrongThread.load(), 0);
  EXPECT_EQ(sem.availableSlots(), std::size_t(kSlots));
  // Three slots and one virtual second each: the workers pass in waves.
  EXPECT_EQ(vs.now() - start, seconds(kWorkers / kSlots));
}

}  // namespace

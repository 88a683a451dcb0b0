#include "Platform/AsyncSemaphore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/VirtualScheduler.h"

using namespace platform;

namespace {

class AsyncSemaphoreTest : public ::testing::Test {
 protected:
  VirtualScheduler vs;
  ScopedScheduler installed{vs};
  std::vector<std::string> log;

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
  EXPECT_EQ(log, (std::vector<std::string>{"a in", "b in"}));
  EXPECT_EQ(sem.availableSlots(), 0u);
}

TEST_F(AsyncSemaphoreTest, AlreadyCancelledTokenThrowsEvenWithAFreeSlot) {
  AsyncSemaphore sem(1);
  CancellationToken token;
  token.cancel();
  auto a = worker(sem, "a", token);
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

}  // namespace

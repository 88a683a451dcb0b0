/*
 * Drives a background repair queue and a parse counter with a virtual clock, so time passes and
 * main-queue work runs only when a test asks. Repairs run on a real worker: where order matters, a
 * test parks it on a gate task, queues work, opens the gate, spins until enough repairs completed,
 * then pumps the main queue to deliver wake-ups. The gate is itself a repair, so it counts in the
 * totals awaited. The audit tests need no fixture and compare parses recorded on the test's own
 * thread with those of a short-lived one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "App/Markdown/MarkdownRepair.h"
#include "Platform/Logging.h"
#include "Platform/Observation.h"
#include "Platform/VirtualScheduler.h"

namespace {

using orvek::MarkdownRepair;

class MarkdownRepairFixture : public ::testing::Test {
 protected:
  // Waits (without moving the clock) until `n` repairs finished; pumps nothing on the main queue.
  void waitForCompleted(std::int64_t n) {
    while (repair.completed() < n) std::this_thread::yield();
  }
  // Blocks the worker until the returned promise is set.
  std::promise<void> blockWorker(const std::string& key) {
    std::promise<void> gate;
    // The task keeps its own handle on the shared state, so it stays valid after the promise moves
    // to the caller. If a test ends early and drops the promise unset, the wait still returns.
    auto opened = std::make_shared<std::shared_future<void>>(gate.get_future().share());
    EXPECT_TRUE(repair.enqueue(key, [opened] { opened->wait(); }));
    return gate;
  }

  // Declared first because the other two members hold on to it; members are destroyed in reverse
  // order, so the scheduler goes last.
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  MarkdownRepair repair{vs};
};

TEST_F(MarkdownRepairFixture, SecondEnqueueOfAQueuedKeyAddsNoWork) {
  auto gate = blockWorker("gate");
  std::atomic<int> first{0}, second{0};
  EXPECT_TRUE(repair.enqueue("k", [&] { ++first; }));
  // True here means the key is already pending, not that this closure was kept: only the first one
  // runs.
  EXPECT_TRUE(repair.enqueue("k", [&] { ++second; }));
  gate.set_value();
  waitForCompleted(2);
  vs.pump();
  EXPECT_EQ(first.load(), 1);
  EXPECT_EQ(second.load(), 0);
}

TEST_F(MarkdownRepairFixture, RefusesAKeyForTwoSecondsAfterItLanded) {
  EXPECT_TRUE(repair.enqueue("k", [] {}));
  waitForCompleted(1);
  vs.advance(1.5);
  EXPECT_FALSE(repair.enqueue("k", [] {}));
  // The clock is now 2.5 s past the landing. Had the refusal at 1.5 s restarted the window, only 1
  // s would have passed and this would fail.
  vs.advance(1.0);
  EXPECT_TRUE(repair.enqueue("k", [] {}));
  waitForCompleted(2);
}

TEST_F(MarkdownRepairFixture, RunsInQueueOrderAndDeliversOnce) {
  auto gate = blockWorker("gate");
  std::mutex lock;
  std::vector<std::string> ran;
  for (std::string key : {"a", "b", "c"}) {
    EXPECT_TRUE(repair.enqueue(key, [&, key] {
      std::lock_guard guard(lock);
      ran.push_back(key);
    }));
  }
  int wakes = 0;
  // Registered while the worker is still parked, so no landing can come before the observers
  // exist.
  platform::withObservationTracking(
      [&] {
        repair.tokens().observe("a");
        repair.tokens().observe("c");
      },
      [&] { ++wakes; });
  gate.set_value();
  waitForCompleted(4);
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(vs.queuedMainWorkCount(), 1u);  // one delivery for all landings
  vs.pump();
  EXPECT_EQ(wakes, 1);
  EXPECT_FALSE(repair.tokens().hasToken("a"));
  EXPECT_FALSE(repair.tokens().hasToken("c"));
}

TEST_F(MarkdownRepairFixture, ObserversOfOneKeyShareATokenAndAreWokenOnce) {
  int firstWakes = 0, secondWakes = 0;
  platform::withObservationTracking([&] { repair.tokens().observe("k"); }, [&] { ++firstWakes; });
  platform::withObservationTracking([&] { repair.tokens().observe("k"); }, [&] { ++secondWakes; });
  // Taken before the landing, because delivery removes the token from the table; this handle still
  // shows its generation go from 0 to 1.
  const auto token = repair.tokens().token("k");
  ASSERT_TRUE(token);
  EXPECT_TRUE(repair.enqueue("k", [] {}));
  EXPECT_TRUE(repair.enqueue("unobserved", [] {}));
  waitForCompleted(2);
  vs.pump();
  EXPECT_EQ(firstWakes, 1);
  EXPECT_EQ(secondWakes, 1);
  EXPECT_EQ(token->generation.get(), 1);
  // The next miss starts a new token at generation 0.
  repair.tokens().observe("k");
  EXPECT_EQ(repair.tokens().token("k")->generation.get(), 0);
}

TEST_F(MarkdownRepairFixture, PrunesFinishedKeysOnceTheTableIsFull) {
  for (int i = 0; i < 512; ++i) EXPECT_TRUE(repair.enqueue("k" + std::to_string(i), [] {}));
  waitForCompleted(512);
  EXPECT_EQ(repair.lastRepairedCount(), 512u);
  // Moves past the two-second refusal window, so all 512 entries may be dropped and only "new"
  // remains.
  vs.advance(3.0);
  EXPECT_TRUE(repair.enqueue("new", [] {}));
  waitForCompleted(513);
  EXPECT_EQ(repair.lastRepairedCount(), 1u);
  vs.pump();
}

TEST_F(MarkdownRepairFixture, ManyThreadsQueueEachKeyOnce) {
  std::mutex lock;
  std::map<std::string, int> runs;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        const std::string key = "k" + std::to_string(i);
        // The result is ignored: a thread gets true while the key is queued but false once it has
        // landed. The clock stands still, so the window never ends and 400 calls give 50 runs.
        repair.enqueue(key, [&, key] {
          std::lock_guard guard(lock);
          ++runs[key];
        });
      }
    });
  }
  for (auto& th : threads) th.join();
  waitForCompleted(50);
  vs.pump();
  ASSERT_EQ(runs.size(), 50u);
  for (const auto& [key, n] : runs) EXPECT_EQ(n, 1) << key;
}

TEST(MarkdownParseAudit, CountsMainThreadMissesAndLogsThem) {
  orvek::MarkdownParseAudit audit;
  platform::LogCapture capture;
  std::thread([&] { audit.recordMiss(); }).join();
  EXPECT_EQ(audit.totalMisses(), 1);
  EXPECT_EQ(audit.mainThreadMisses(), 0);
  EXPECT_TRUE(capture.messages("perf").empty());
  audit.recordMiss();
  EXPECT_EQ(audit.totalMisses(), 2);
  EXPECT_EQ(audit.mainThreadMisses(), 1);
  EXPECT_EQ(capture.messages("perf"), std::vector<std::string>{"markdown parsed on MAIN thread (count=1)"});
}

// The periodic report takes the main-thread count and clears both counters; counting then starts again from 0.
TEST(MarkdownParseAudit, TakingTheMainThreadCountClearsBothCounters) {
  orvek::MarkdownParseAudit audit;
  platform::LogCapture capture;
  EXPECT_EQ(audit.takeMainThreadMisses(), 0);
  audit.recordMiss();
  audit.recordMiss();
  std::thread([&] { audit.recordMiss(); }).join();
  // Three parses were recorded but only the two from this thread are returned; the total of three
  // is cleared with them.
  EXPECT_EQ(audit.takeMainThreadMisses(), 2);
  EXPECT_EQ(audit.mainThreadMisses(), 0);
  EXPECT_EQ(audit.totalMisses(), 0);
  EXPECT_EQ(audit.takeMainThreadMisses(), 0);
  audit.recordMiss();
  EXPECT_EQ(audit.totalMisses(), 1);
  EXPECT_EQ(audit.takeMainThreadMisses(), 1);
  // The log line numbers the main-thread parses since the last report.
  EXPECT_EQ(capture.messages("perf").back(), "markdown parsed on MAIN thread (count=1)");
}

}  // namespace

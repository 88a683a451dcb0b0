/*
 * Drives the draft autosaver on virtual time, so delays, retries and cancelling can be checked to
 * the hundredth of a second without real waiting. The harness hands the coordinator a save
 * function that records each attempt, may take time, and may fail. A test schedules values,
 * advances the clock, and compares attempts with completed saves. Time moves only when the test
 * advances it, so the order of those calls is part of each test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AppCore/DraftAutosaveCoordinator.h"
#include "Platform/Cancellation.h"
#include "Platform/VirtualScheduler.h"

using namespace orvek;
using platform::seconds;

namespace {

struct Harness {
  platform::VirtualScheduler vs;
  // Declared after the scheduler it installs and before the coordinator, so it is in place when
  // the coordinator is created and removed before the scheduler is destroyed.
  platform::ScopedScheduler installed{vs};
  std::vector<std::string> attempts;
  std::vector<std::string> saved;
  std::vector<double> attemptTimes;
  int failuresLeft = 0;
  double saveDuration = 0;
  platform::ContinuousInstant start = vs.now();
  std::shared_ptr<DraftAutosaveCoordinator> coordinator;

  Harness() {
    // The base delay is 0.6 seconds and the longest delay after failures is 10.
    coordinator = DraftAutosaveCoordinator::create(
        seconds(0.6), seconds(10), DraftAutosaveCoordinator::schedulerSleep(),
        [this](std::string value) -> QCoro::Task<void> {
          // Attempts are recorded before the wait and the possible failure, saved values only
          // after both, so the two lists differ when a save fails or is still running.
          attempts.push_back(value);
          attemptTimes.push_back(elapsed());
          if (saveDuration > 0) co_await platform::sleep(seconds(saveDuration));
          if (failuresLeft > 0) {
            --failuresLeft;
            throw std::runtime_error("disk full");
          }
          saved.push_back(value);
        });
  }
  // Dropping the coordinator cancels its timer; the cancelled wait ends on the next main-queue turn.
  ~Harness() {
    coordinator.reset();
    // The loop is run here, while the scheduler still exists, so the cancelled wait can finish.
    vs.runUntilIdle();
  }
  double elapsed() const { return platform::toSeconds(vs.now() - start); }
};

}  // namespace

TEST(DraftAutosaveCoordinator, DebouncesToOneSaveOfTheLastValue) {
  Harness h;
  h.coordinator->schedule("a");
  h.vs.advance(0.3);
  h.coordinator->schedule("ab");
  h.vs.advance(0.3);
  h.coordinator->schedule("abc");
  // Each call restarts the delay. The last one came at 0.6, so the save is due at 1.2 and nothing
  // may happen at 1.19.
  h.vs.advance(0.59);
  EXPECT_TRUE(h.saved.empty());
  h.vs.advance(0.01);
  EXPECT_EQ(h.saved, (std::vector<std::string>{"abc"}));
  EXPECT_FALSE(h.coordinator->pendingValue());
  EXPECT_EQ(h.coordinator->lastSaved(), "abc");
}

TEST(DraftAutosaveCoordinator, TheLastSavedValueIsNotSavedAgain) {
  Harness h;
  h.coordinator->schedule("x");
  h.vs.advance(0.6);
  h.coordinator->schedule("x");
  // The repeated value is accepted as pending and only dropped when the timer fires and finds it
  // equal to the last saved one.
  EXPECT_EQ(h.coordinator->pendingValue(), "x");
  h.vs.advance(0.6);
  EXPECT_EQ(h.attempts.size(), 1u);
  EXPECT_FALSE(h.coordinator->pendingValue());
}

TEST(DraftAutosaveCoordinator, AValueTypedDuringASaveIsSavedAfterIt) {
  Harness h;
  h.saveDuration = 1.0;
  h.coordinator->schedule("one");
  h.vs.advance(0.6);  // save starts at 0.6 and runs until 1.6
  EXPECT_TRUE(h.coordinator->inFlight());
  h.coordinator->schedule("two");
  h.vs.advance(0.6);  // the timer fires at 1.2 while the save runs: nothing concurrent
  EXPECT_EQ(h.attempts, (std::vector<std::string>{"one"}));
  // The first save ends at 1.6 and the second value then waits a full delay. Its save starts at
  // 2.2 and ends at 3.2, just as this step does.
  h.vs.advance(2.0);
  EXPECT_EQ(h.saved, (std::vector<std::string>{"one", "two"}));
  ASSERT_EQ(h.attemptTimes.size(), 2u);
  EXPECT_NEAR(h.attemptTimes[1], 1.6 + 0.6, 1e-9);
}

TEST(DraftAutosaveCoordinator, FailuresBackOffAndASuccessResetsTheDelay) {
  Harness h;
  h.failuresLeft = 2;
  h.coordinator->schedule("v");
  h.vs.advance(0.6);    // fails (1)
  EXPECT_EQ(h.coordinator->failureCount(), 1);
  // Each failure doubles the delay: 0.6, 1.2, 2.4. The attempts therefore fall at 0.6, 1.8 and
  // 4.2.
  EXPECT_EQ(h.coordinator->currentDelay(), seconds(1.2));
  h.vs.advance(1.2);    // fails (2)
  EXPECT_EQ(h.coordinator->currentDelay(), seconds(2.4));
  h.vs.advance(2.39);
  EXPECT_EQ(h.attempts.size(), 2u);
  h.vs.advance(0.01);   // four times the base delay after the second failure: succeeds
  EXPECT_EQ(h.saved, (std::vector<std::string>{"v"}));
  EXPECT_EQ(h.coordinator->failureCount(), 0);
  EXPECT_EQ(h.coordinator->currentDelay(), seconds(0.6));
}

TEST(DraftAutosaveCoordinator, DelayIsCappedAfterManyFailures) {
  Harness h;
  h.failuresLeft = 1000;
  h.coordinator->schedule("v");
  // Doubling gives 9.6 after four failures, and the fifth would give 19.2, so the cap applies from
  // there on. The 300 seconds leave room for well over 25 attempts.
  for (int i = 0; i < 30; ++i) h.vs.advance(10.0);
  EXPECT_GE(h.coordinator->failureCount(), 25);
  EXPECT_EQ(h.coordinator->currentDelay(), seconds(10));
  EXPECT_EQ(h.coordinator->pendingValue(), "v");
}

TEST(DraftAutosaveCoordinator, CancelStopsAPendingSaveButNotOneInFlight) {
  Harness h;
  h.coordinator->schedule("dropped");
  h.vs.advance(0.3);
  h.coordinator->cancel();
  h.vs.advance(5);
  EXPECT_TRUE(h.attempts.empty());

  h.saveDuration = 1.0;
  h.coordinator->schedule("kept");
  h.vs.advance(0.6);
  h.coordinator->schedule("newer");
  // The save of "kept" is already running and completes; only the waiting "newer" is dropped.
  h.coordinator->cancel();
  h.vs.advance(5);
  EXPECT_EQ(h.saved, (std::vector<std::string>{"kept"}));
  EXPECT_FALSE(h.coordinator->pendingValue());
}

TEST(DraftAutosaveCoordinator, AReleasedCoordinatorSavesNothing) {
  Harness h;
  h.coordinator->schedule("gone");
  // The waiting timer must not keep the coordinator alive, or the value would still be saved at
  // 0.6.
  h.coordinator.reset();
  h.vs.advance(5);
  EXPECT_TRUE(h.attempts.empty());
}

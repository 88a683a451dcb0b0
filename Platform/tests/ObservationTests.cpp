/*
 * Tests change tracking built on recorded reads. Reading an observed field inside a tracking call
 * registers that call with the field, and the first change to any field it read runs the handler
 * once and uses the tracking up. Following builds on this: a change posts one turn on the
 * scheduler, the reaction runs there, and the reads are then tracked again. A follow lasts as long
 * as its handle is kept and its liveness function returns true, and the later tests check that
 * every way of ending it stops pending reactions and releases captured state.
 */
#include "Platform/Observation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/MainQueue.h"
#include "Platform/VirtualScheduler.h"

using namespace platform;

namespace {

// Gives the tests independent fields, so that reading one and changing another can be told apart.
// derivation stores no value and merely records accesses and announces changes.
struct Model {
  Observed<std::string> title{"a"};
  Observed<int> count{0};
  Observed<std::uint64_t> generation{0};
  Observed<std::optional<std::string>> error;
  ObservationSubject derivation;
};

}  // namespace

TEST(Observation, HandlerRunsOnceOnFirstChangeOfAFieldRead) {
  Model m;
  int calls = 0;
  auto title = withObservationTracking([&] { return m.title.get(); }, [&] { ++calls; });
  EXPECT_EQ(title, "a");
  EXPECT_EQ(calls, 0);

  m.title.set("b");
  EXPECT_EQ(calls, 1);
  m.title.set("c");  // tracking does not re-arm itself
  EXPECT_EQ(calls, 1);
}

TEST(Observation, ApplyMayReturnAReference) {
  Model m;
  int calls = 0;
  const std::string& title =
      withObservationTracking([&]() -> const std::string& { return m.title.get(); }, [&] { ++calls; });
  EXPECT_EQ(&title, &m.title.peek());
  m.title.set("b");
  EXPECT_EQ(calls, 1);
}

TEST(Observation, FieldsNotReadDoNotFire) {
  Model m;
  int calls = 0;
  // Calling the field like a function counts as a read just as get() does, so title is tracked and
  // count is not.
  withObservationTracking([&] { (void)m.title(); }, [&] { ++calls; });
  m.count.set(5);
  m.count.peek();
  EXPECT_EQ(calls, 0);
  m.title.set("z");
  EXPECT_EQ(calls, 1);
}

TEST(Observation, SeveralFieldsFireOnceForTheFirstChange) {
  Model m;
  int calls = 0;
  withObservationTracking(
      [&] {
        (void)m.title.get();
        (void)m.count.get();
        (void)m.title.get();  // read twice, registered once
      },
      [&] { ++calls; });
  EXPECT_EQ(m.title.subject().observerCount(), 1u);
  // Changing count fires the handler and spends the tracking, though title still lists it.
  // Changing title then finds a spent entry, drops it without a call, and leaves its observer
  // count at 0.
  m.count.set(1);
  m.title.set("x");
  EXPECT_EQ(calls, 1);
  // The fired tracking is gone from the other field too once it is touched again.
  EXPECT_EQ(m.title.subject().observerCount(), 0u);
}

TEST(Observation, SetterNotifiesOnlyOnRealChangeUnlessAskedToAlways) {
  struct Case {
    const char* what;
    std::function<void(Model&)> change;
    bool notifies;
  };
  // set compares the values and returns whether they differed. The other forms notify without
  // comparing: setAlways by request, mutate because it does so even when the function it is given
  // changes nothing, and announceMutation because it carries no value.
  const std::vector<Case> cases = {
      {"equal string", [](Model& m) { EXPECT_FALSE(m.title.set("a")); }, false},
      {"different string", [](Model& m) { EXPECT_TRUE(m.title.set("b")); }, true},
      {"setAlways equal", [](Model& m) { m.title.setAlways("a"); }, true},
      {"optional nil to nil", [](Model& m) { m.error.set(std::nullopt); }, false},
      {"optional nil to value", [](Model& m) { m.error.set(std::string("x")); }, true},
      {"in-place mutation", [](Model& m) { m.title.mutate([](std::string&) {}); }, true},
      {"announce without value", [](Model& m) { m.title.announceMutation(); }, true},
  };
  for (const auto& c : cases) {
    // A new model for each case keeps an earlier change from altering the starting values "a" and
    // nil that the cases count on.
    Model m;
    int calls = 0;
    withObservationTracking(
        [&] {
          (void)m.title.get();
          (void)m.error.get();
        },
        [&] { ++calls; });
    c.change(m);
    EXPECT_EQ(calls, c.notifies ? 1 : 0) << c.what;
  }
}

TEST(Observation, CountersWrapAroundAndAlwaysNotify) {
  Observed<std::uint64_t> counter{std::numeric_limits<std::uint64_t>::max()};
  Observed<std::int64_t> signedCounter{std::numeric_limits<std::int64_t>::max()};
  int calls = 0;
  withObservationTracking([&] { (void)counter.get(); }, [&] { ++calls; });
  // The largest unsigned value plus one wraps to 0, which is still a change and notifies.
  counter.increment();
  EXPECT_EQ(counter.peek(), 0u);
  EXPECT_EQ(calls, 1);

  // Adding one to the largest signed value with plain arithmetic is undefined in C++, so increment
  // has to wrap by other means; the result must be the smallest value.
  signedCounter.increment();
  EXPECT_EQ(signedCounter.peek(), std::numeric_limits<std::int64_t>::min());
}

TEST(Observation, SubjectWithoutStoredValueIsObservable) {
  Model m;
  int calls = 0;
  withObservationTracking([&] { m.derivation.access(); }, [&] { ++calls; });
  m.derivation.announceMutation();
  EXPECT_EQ(calls, 1);
}

TEST(Observation, HandlerSeesTheNewValue) {
  Model m;
  std::string seen;
  // The value is stored before the handler runs, so a peek from inside it yields "new" and not
  // "a".
  withObservationTracking([&] { (void)m.title.get(); }, [&] { seen = m.title.peek(); });
  m.title.set("new");
  EXPECT_EQ(seen, "new");
}

TEST(Observation, NestedTrackingRecordsIntoTheInnermostFrame) {
  Model m;
  int outer = 0, inner = 0;
  withObservationTracking(
      [&] {
        (void)m.title.get();
        // The read of count is recorded for this inner call and is not passed outwards. Changing
        // count therefore runs inner alone, and title, read in the outer frame, runs outer.
        withObservationTracking([&] { (void)m.count.get(); }, [&] { ++inner; });
      },
      [&] { ++outer; });
  m.count.set(3);
  EXPECT_EQ(inner, 1);
  EXPECT_EQ(outer, 0);
  m.title.set("t");
  EXPECT_EQ(outer, 1);
}

TEST(Observation, ReadsOutsideTrackingRegisterNothing) {
  Model m;
  (void)m.title.get();
  EXPECT_EQ(m.title.subject().observerCount(), 0u);
}

TEST(Observation, CancelledHandleNeverFires) {
  Model m;
  int calls = 0;
  auto handle = trackObservation([&] { (void)m.title.get(); }, [&] { ++calls; });
  EXPECT_TRUE(handle.isArmed());
  handle.cancel();
  EXPECT_FALSE(handle.isArmed());
  m.title.set("b");
  EXPECT_EQ(calls, 0);
}

TEST(Observation, ThrowingApplyArmsNothing) {
  Model m;
  int calls = 0;
  EXPECT_THROW(withObservationTracking(
                   [&]() -> int {
                     (void)m.title.get();
                     // The read of title has already been recorded when this is thrown. The
                     // exception must reach the caller and the recorded read must be discarded, so
                     // the later change finds no handler.
                     throw std::runtime_error("x");
                   },
                   [&] { ++calls; }),
               std::runtime_error);
  m.title.set("b");
  EXPECT_EQ(calls, 0);
}

TEST(Observation, ReArmingKeepsOneRegistrationPerField) {
  Model m;
  int renders = 0;
  // A named std::function, because the handler has to call render again in order to re-arm the
  // tracking that has just been used up.
  std::function<void()> render = [&] {
    ++renders;
    withObservationTracking(
        [&] {
          (void)m.title.get();
          (void)m.count.get();
        },
        [&] { render(); });
  };
  render();
  // Starts at 1 because count already holds 0 and an equal set would not notify. One initial
  // render and 50 changes give 51. Each render also registers with title, which does not change
  // here, so spent registrations have to be cleared out for the count below to stay at 1 instead
  // of growing to 51.
  for (int i = 1; i <= 50; ++i) m.count.set(i);
  EXPECT_EQ(renders, 51);
  EXPECT_EQ(m.title.subject().observerCount(), 1u);
}

TEST(Observation, RegistrationAndChangesFromManyThreads) {
  Observed<int> field{0};
  std::atomic<int> fired{0};
  constexpr int kThreads = 4, kPerThread = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i) {
        // access() registers without reading the stored value, which leaves the registration list
        // as the one thing these threads contend for.
        withObservationTracking([&] { (void)field.subject().access(); }, [&] { fired.fetch_add(1); });
      }
    });
  }
  for (auto& th : threads) th.join();
  // Each call is a tracking of its own, so nothing is merged: 4 threads times 200 gives 800
  // registrations.
  EXPECT_EQ(field.subject().observerCount(), static_cast<std::size_t>(kThreads * kPerThread));
  std::thread changer([&] { field.announceMutation(); });
  changer.join();
  // The first announcement, made on another thread, has already used up every tracking, so this
  // one must add nothing to the 800.
  field.announceMutation();
  EXPECT_EQ(fired.load(), kThreads * kPerThread);
}

// ---- Following ----

namespace {

// Member order matters: the scheduler must exist before it is installed, and destruction runs
// backwards, so the model goes first and the scheduler is uninstalled before it is destroyed.
struct ObservationFollow : ::testing::Test {
  VirtualScheduler vs;
  ScopedScheduler installed{vs};
  Model m;
};

}  // namespace

TEST_F(ObservationFollow, ReactsOnceOnTheNextTurnAfterEachBatchOfChanges) {
  std::vector<std::string> seen;
  // The three functions are the liveness test, the reads to track and the reaction. The handle has
  // to be kept, since dropping it ends the follow.
  auto handle = followObservation([] { return true; }, [&] { (void)m.title.get(); },
                                  [&] { seen.push_back(m.title.peek()); });
  vs.runUntilIdle();
  EXPECT_TRUE(seen.empty());  // following starts with no reaction

  m.title.set("b");
  // Both changes fall before the next turn, so they share one reaction, and as that reaction reads
  // the field when it runs it sees "c" and not "b".
  m.title.set("c");
  EXPECT_TRUE(seen.empty());  // not while the change is made
  vs.runUntilIdle();
  EXPECT_EQ(seen, std::vector<std::string>{"c"});

  m.title.set("d");  // armed again after the reaction
  vs.runUntilIdle();
  EXPECT_EQ(seen, (std::vector<std::string>{"c", "d"}));
  m.count.set(3);  // a field it did not read
  vs.runUntilIdle();
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_TRUE(handle.isArmed());
}

TEST_F(ObservationFollow, WhatTheReactionWritesIsNotHeardAsAChange) {
  int reactions = 0;
  auto handle = followObservation([] { return true; }, [&] { (void)m.count.get(); }, [&] {
    ++reactions;
    // Tracking is armed again after the reaction, so this write goes unheard. If it were heard,
    // going from 1 to 100 would cause a second reaction, and the count would be 2 where 1 is
    // expected.
    m.count.set(100);
  });
  m.count.set(1);
  vs.runUntilIdle();
  EXPECT_EQ(reactions, 1);
  EXPECT_EQ(m.count.peek(), 100);
  m.count.set(2);
  vs.runUntilIdle();
  EXPECT_EQ(reactions, 2);
}

TEST_F(ObservationFollow, ValueFormReactsWithBeforeAndNowOnlyOnARealChange) {
  std::vector<std::pair<std::string, std::string>> seen;
  // The follow remembers the last value it compared, starting with "a". Going to "b" and back
  // within one turn compares "a" with "a" and reports nothing. After a reported change the
  // remembered value moves on, which is why the second pair is "b", "c" and not "a", "c".
  auto handle = followObservedValue([] { return true; }, [&] { return m.title.get(); },
                                    [&](const std::string& before, const std::string& now) {
                                      seen.emplace_back(before, now);
                                    });
  m.title.set("b");
  m.title.set("a");  // back to the value kept before the turn
  vs.runUntilIdle();
  EXPECT_TRUE(seen.empty());
  m.title.setAlways("a");  // heard, but the same value
  vs.runUntilIdle();
  EXPECT_TRUE(seen.empty());
  m.title.set("b");
  vs.runUntilIdle();
  m.title.set("c");
  vs.runUntilIdle();
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"a", "b"}, {"b", "c"}}));
}

// However the follow ends, no reaction runs afterwards (not even one whose turn was already posted), nothing is armed
// again and what its functions captured is released.
TEST_F(ObservationFollow, EndedFollowNeverReactsAndReleasesWhatItHeld) {
  struct Case {
    const char* what;
    // Chooses the moment of ending: true means before any change, when no turn has been posted;
    // false means after the change, when a reaction is already waiting on the scheduler.
    bool endBeforeTheChange;
    std::function<void(ObservationHandle&, bool& alive)> end;
  };
  const std::vector<Case> cases = {
      {"cancelled", true, [](ObservationHandle& h, bool&) { h.cancel(); }},
      {"cancelled with the turn posted", false, [](ObservationHandle& h, bool&) { h.cancel(); }},
      {"handle dropped", true, [](ObservationHandle& h, bool&) { h = {}; }},
      {"handle dropped with the turn posted", false, [](ObservationHandle& h, bool&) { h = {}; }},
      {"owner gone", true, [](ObservationHandle&, bool& alive) { alive = false; }},
      {"owner gone with the turn posted", false, [](ObservationHandle&, bool& alive) { alive = false; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Model model;  // a fresh one per case
    bool alive = true;
    int reactions = 0;
    auto captured = std::make_shared<int>(0);
    // A weak pointer does not keep the object alive, so it expires exactly when the last owner
    // lets go. Once the local pointer is reset, the follow's copy inside the reaction is what
    // remains.
    std::weak_ptr<int> watched = captured;
    auto handle = followObservation([&alive] { return alive; }, [&] { (void)model.title.get(); },
                                    [&reactions, captured] {
                                      (void)captured;
                                      ++reactions;
                                    });
    captured.reset();
    ASSERT_FALSE(watched.expired());  // held by the follow

    if (c.endBeforeTheChange) c.end(handle, alive);
    model.title.set("b");
    if (!c.endBeforeTheChange) c.end(handle, alive);
    // Lets a turn that was already posted run its course, so a count of 0 shows that the reaction
    // was withheld and not just delayed.
    vs.runUntilIdle();
    EXPECT_EQ(reactions, 0);
    EXPECT_FALSE(handle.isArmed());
    EXPECT_EQ(model.title.subject().observerCount(), 0u);
    model.title.set("c");
    vs.runUntilIdle();
    EXPECT_EQ(reactions, 0);
    // The handle is still in scope here, so in the cancelled and owner-gone cases the captured
    // state must have been released by the ending itself, not by the handle's destructor.
    EXPECT_TRUE(watched.expired());
  }
}

TEST_F(ObservationFollow, AReactionMayEndItsOwnFollow) {
  int reactions = 0;
  ObservationHandle handle;
  handle = followObservation([] { return true; }, [&] { (void)m.title.get(); }, [&] {
    ++reactions;
    // The follow is ended while its own reaction is still running, so that function has to stay
    // alive until it returns, and tracking must not be armed again afterwards. The change to "c"
    // then causes no reaction and title has no observers left.
    handle = {};  // as an owner restarting its follows does
  });
  m.title.set("b");
  vs.runUntilIdle();
  m.title.set("c");
  vs.runUntilIdle();
  EXPECT_EQ(reactions, 1);
  EXPECT_EQ(m.title.subject().observerCount(), 0u);
}

// The smooth-scroll animator on the virtual clock.

#include <gtest/gtest.h>

#include "App/Transcript/TranscriptScrollAnimator.h"
#include "Platform/VirtualScheduler.h"

using namespace orvek;

namespace {

// Runs the animator on a virtual clock, so each test picks the exact moment at which it looks at
// the scroll position. The harness records the positions applied and counts finishes. Its goal is
// a plain field read through a callback, so a test can move it in mid-run.
struct AnimatorHarness {
  // Declared first, so destroyed last: the next two members are built on it.
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  TranscriptScrollAnimator animator{vs};
  std::vector<double> applied;
  int finishes = 0;
  double goal = 600;

  void start(double from) {
    animator.start(
        from, [this] { return goal; }, [this](double y) { applied.push_back(y); }, [this] { ++finishes; });
  }
};

}  // namespace

TEST(TranscriptScrollAnimator, EasesOutAndEndsExactlyOnTheGoal) {
  AnimatorHarness h;
  h.start(0);
  ASSERT_EQ(h.applied.size(), 1u);  // one step at once
  EXPECT_EQ(h.applied[0], 0);
  h.vs.advance(0.088);  // 11 steps of 8 ms: t = 0.489
  h.vs.advance(0.002);
  EXPECT_NEAR(TranscriptScrollAnimator::eased(0.5), 0.875, 1e-12);
  h.vs.advance(0.1);
  EXPECT_EQ(h.finishes, 1);
  EXPECT_EQ(h.applied.back(), 600);
  EXPECT_FALSE(h.animator.isRunning());
  for (std::size_t i = 1; i < h.applied.size(); ++i) EXPECT_GE(h.applied[i], h.applied[i - 1]);
  const std::size_t steps = h.applied.size();
  h.vs.advance(1.0);
  EXPECT_EQ(h.applied.size(), steps);
  EXPECT_EQ(h.finishes, 1);
}

TEST(TranscriptScrollAnimator, HalfwayInTimeIsSevenEighthsOfTheWay) {
  AnimatorHarness h;
  h.start(0);
  h.vs.advance(0.09);
  // The 8 ms steps stop at 0.088 s, so a tick by hand samples t = 0.09 / 0.18 = 0.5, giving 600 *
  // 0.875 = 525.
  h.animator.tick();
  EXPECT_NEAR(h.applied.back(), 525, 1e-6);
}

TEST(TranscriptScrollAnimator, RestartKeepsOneTimerAndFollowsAMovingGoal) {
  AnimatorHarness h;
  h.start(0);
  h.vs.advance(0.1);
  const double reached = h.applied.back();
  h.goal = 1200;
  h.start(reached);
  EXPECT_EQ(h.animator.timersStarted(), 1);
  EXPECT_EQ(h.animator.currentGoal(), 1200);
  // Now 0.27 s after the first start: a run still timed from there would have finished.
  h.vs.advance(0.17);
  EXPECT_EQ(h.finishes, 0);  // the restart runs a full 0.18 s
  h.goal = 1500;             // the goal moves: followed
  h.vs.advance(0.02);
  EXPECT_EQ(h.finishes, 1);
  EXPECT_EQ(h.applied.back(), 1500);
}

TEST(TranscriptScrollAnimator, StopRunsNoFinishAndMissingApplyStopsWithoutAskingTheGoal) {
  AnimatorHarness h;
  h.start(0);
  h.animator.stop();
  h.vs.advance(0.5);
  EXPECT_EQ(h.finishes, 0);
  EXPECT_EQ(h.applied.size(), 1u);

  int goals = 0;
  // The goal callback counts its own calls, so zero shows it was not asked.
  h.animator.start(0, [&] { return static_cast<double>(++goals); }, nullptr, [&] { ++h.finishes; });
  EXPECT_EQ(goals, 0);
  EXPECT_FALSE(h.animator.isRunning());
  EXPECT_EQ(h.finishes, 0);
}

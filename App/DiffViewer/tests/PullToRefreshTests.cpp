/*
 * Feeds timed scroll steps to the pull gesture and checks when it asks for a refresh. Upward steps
 * at the top add to a distance, and crossing the threshold fires once until the gesture ends.
 * Scrolling down or an idle pause resets the distance. Times are passed in as plain milliseconds,
 * so no test waits.
 */
#include <gtest/gtest.h>

#include <vector>

#include "App/DiffViewer/PullToRefresh.h"

using namespace orvek;

namespace {

using orvek::PullToRefresh;

struct Scroll {
  double dy;
  bool atTop;
  std::int64_t at;
  bool fires;
};

struct PullCase {
  const char* name;
  std::vector<Scroll> scrolls;
  double distanceAfter;
};

TEST(PullToRefresh, AFullPullAtTheTopStartsOneRefreshPerGesture) {
  // Steps are written as parts of the threshold, so the cases hold when it is tuned. Two halves
  // fire on the second step; distance keeps growing after that, up to 3t.
  const double t = PullToRefresh::threshold;
  const std::vector<PullCase> cases = {
      {"short pull", {{t / 2, true, 0, false}}, t / 2},
      {"pull in steps", {{t / 2, true, 0, false}, {t / 2, true, 50, true}}, t},
      {"more after the pull fired", {{t, true, 0, true}, {t, true, 50, false}, {t, true, 100, false}}, 3 * t},
      {"up through content above is no pull", {{t * 2, false, 0, false}}, 0},
      {"scrolling down ends the pull", {{t / 2, true, 0, false}, {-5, true, 20, false}, {t / 2, true, 40, false}}, t / 2},
      {"an idle pause ends the gesture", {{t / 2, true, 0, false}, {t / 2, true, PullToRefresh::idleMs + 1, false}}, t / 2},
      {"a new gesture after a pause pulls again",
       {{t, true, 0, true}, {t, true, PullToRefresh::idleMs + 10, true}},
       t},
  };
  for (const auto& c : cases) {
    PullToRefresh pull;
    for (std::size_t i = 0; i < c.scrolls.size(); ++i) {
      const auto& s = c.scrolls[i];
      EXPECT_EQ(pull.scrolled(s.dy, s.atTop, s.at), s.fires) << c.name << ", scroll " << i;
    }
    EXPECT_DOUBLE_EQ(pull.distance(), c.distanceAfter) << c.name;
  }
}

TEST(PullToRefresh, ProgressFillsToOneAndTheGestureEnds) {
  PullToRefresh pull;
  EXPECT_FALSE(pull.pulling());
  pull.scrolled(PullToRefresh::threshold / 4, true, 0);
  EXPECT_DOUBLE_EQ(pull.progress(), 0.25);
  EXPECT_FALSE(pull.expire(PullToRefresh::idleMs - 1));
  // The pause counts as over at exactly idleMs, not one later. Progress stops at 1 even for a pull
  // of twice the threshold.
  EXPECT_TRUE(pull.expire(PullToRefresh::idleMs));
  EXPECT_FALSE(pull.pulling());
  EXPECT_TRUE(pull.scrolled(PullToRefresh::threshold * 2, true, 1000));
  EXPECT_DOUBLE_EQ(pull.progress(), 1.0);
  EXPECT_TRUE(pull.fired());
  pull.ended();
  EXPECT_FALSE(pull.fired());
  EXPECT_DOUBLE_EQ(pull.progress(), 0.0);
}

}  // namespace

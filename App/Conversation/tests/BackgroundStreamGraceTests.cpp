#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "App/Conversation/VMStreamLifecycle.h"
#include "Platform/VirtualScheduler.h"

using namespace orvek;

namespace orvek {
namespace {

struct GraceHooks {
  std::vector<std::int64_t> ended;
  int begun = 0;
};

BackgroundStreamGrace graceWith(GraceHooks& hooks) {
  return BackgroundStreamGrace(
      25.0,
      [&hooks](std::function<void()>) -> std::int64_t {
        ++hooks.begun;
        return 7;
      },
      [&hooks](std::int64_t id) { hooks.ended.push_back(id); });
}

TEST(BackgroundStreamGraceTest, CancelStopsTheTimerAndClosesTheTaskOnce) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed(vs);
  GraceHooks hooks;
  auto grace = graceWith(hooks);
  bool graceRanOut = false;
  grace.timer = platform::TaskHandle<>::start([&graceRanOut](platform::CancellationToken token) -> QCoro::Task<> {
    co_await platform::sleep(platform::seconds(25), token);
    graceRanOut = true;
  });
  grace.taskID = grace.beginBackgroundTask([] {});
  vs.pump();
  ASSERT_TRUE(grace.hasTimer());

  grace.cancel();
  EXPECT_FALSE(grace.hasTimer());
  EXPECT_FALSE(grace.taskID.has_value());
  EXPECT_EQ(hooks.ended, std::vector<std::int64_t>{7});
  vs.advance(30.0);
  EXPECT_FALSE(graceRanOut);

  // A second cancel finds nothing to end.
  grace.cancel();
  EXPECT_EQ(hooks.ended.size(), 1u);
}

TEST(BackgroundStreamGraceTest, CancelWithoutAGraceDoesNothingAndTheAppsOneLastsTwentyFiveSeconds) {
  GraceHooks hooks;
  auto grace = graceWith(hooks);
  EXPECT_FALSE(grace.hasTimer());
  grace.cancel();
  EXPECT_TRUE(hooks.ended.empty());
  EXPECT_EQ(hooks.begun, 0);

  BackgroundStreamGrace shared;
  EXPECT_EQ(shared.seconds, 25.0);
  EXPECT_EQ(shared.beginBackgroundTask([] {}), 0);
  shared.cancel();
  EXPECT_FALSE(shared.hasTimer());
}

}  // namespace
}  // namespace orvek

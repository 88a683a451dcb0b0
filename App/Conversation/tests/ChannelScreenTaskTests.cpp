// The conversation screen's appearing task against fakes: its order, the three loads running together, and the skip
// when the host information is not due.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "App/Conversation/ChannelScreenTask.h"
#include "Platform/Cancellation.h"
#include "Platform/VirtualScheduler.h"

using namespace orvek;

namespace {

struct Recorder {
  std::vector<std::string> events;
  // A load that takes `seconds` of virtual time and notes its start and end.
  std::function<QCoro::Task<void>()> load(std::string name, double seconds) {
    return [this, name, seconds]() -> QCoro::Task<void> {
      events.push_back("start " + name);
      co_await platform::sleep(platform::seconds(seconds));
      events.push_back("end " + name);
    };
  }
};

// Runs the task to its end, moving the virtual clock from timer to timer.
void drive(platform::VirtualScheduler& vs, orvek::ChannelScreenTaskSteps s) {
  bool done = false;
  auto driver = [&done](orvek::ChannelScreenTaskSteps steps) -> QCoro::Task<void> {
    co_await orvek::runChannelScreenTask(std::move(steps));
    done = true;
  };
  auto task = driver(std::move(s));
  for (int i = 0; i < 100 && !done; ++i) {
    vs.runUntilIdle();
    if (!done) vs.advanceToNextTimer();
  }
  ASSERT_TRUE(done);
}

orvek::ChannelScreenTaskSteps steps(Recorder& r, bool connects, bool due) {
  orvek::ChannelScreenTaskSteps s;
  if (connects) s.connectStream = [&r] { r.events.push_back("connect"); };
  s.refreshConversation = r.load("refresh", 1);
  s.shouldRefreshHostInfo = [&r, due] {
    r.events.push_back("due?");
    return due;
  };
  s.refreshThinkingLevelSupport = r.load("levels", 3);
  s.loadHostHomeDir = r.load("home", 1);
  s.loadProfiles = r.load("profiles", 2);
  s.loadModels = r.load("models", 1);
  return s;
}

TEST(ChannelScreenTask, ConnectsRefreshesThenLoadsTheHostInformationTogetherAndTheModelsLast) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  Recorder r;
  drive(vs, steps(r, true, true));
  EXPECT_EQ(r.events, (std::vector<std::string>{"connect", "start refresh", "end refresh", "due?", "start levels",
                                                "start home", "start profiles", "end home", "end profiles",
                                                "end levels", "start models", "end models"}));
}

TEST(ChannelScreenTask, WithoutAStreamOrWhenTheHostInformationIsFreshItDoesLess) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  Recorder noStream;
  drive(vs, steps(noStream, false, true));
  EXPECT_EQ(noStream.events.front(), "start refresh") << "no agent URL or no stream manager: no connection";
  EXPECT_EQ(noStream.events.back(), "end models");

  Recorder fresh;
  drive(vs, steps(fresh, true, false));
  EXPECT_EQ(fresh.events, (std::vector<std::string>{"connect", "start refresh", "end refresh", "due?"}));
}

// A screen closed while a step runs: the task ends when that step does, its later steps never run (they would read
// the screen's world, which may be gone by then).
TEST(ChannelScreenTask, AClosedScreensTaskTakesNoFurtherStep) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  struct Case {
    const char* closedDuring;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {"refresh", {"connect", "start refresh", "end refresh"}},
      {"profiles",
       {"connect", "start refresh", "end refresh", "due?", "start levels", "start home", "start profiles", "end home",
        "end profiles", "end levels"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.closedDuring);
    Recorder r;
    platform::CancellationToken screen;
    auto s = steps(r, true, true);
    s.token = screen;
    auto step = c.closedDuring == std::string("refresh") ? &s.refreshConversation : &s.loadProfiles;
    *step = [&r, &screen, inner = *step]() -> QCoro::Task<void> {
      screen.cancel();
      co_await inner();
    };
    drive(vs, std::move(s));
    EXPECT_EQ(r.events, c.events);
  }
}

}  // namespace

// The record of the conversation on screen: its change test, the clearing of shown notifications and its
// main-thread mirror, written from the main thread and from other threads.

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "App/Conversation/ActiveConversationTracker.h"
#include "Platform/VirtualScheduler.h"

using namespace orvek;

namespace {

using orvek::ActiveConversationTracker;
using Target = ActiveConversationTracker::Target;

struct FakeSink {
  std::mutex mutex;
  std::vector<Target> cleared;
  ActiveConversationTracker::NotificationSink sink() {
    return [this](const Target& t) {
      std::lock_guard lock(mutex);
      cleared.push_back(t);
    };
  }
};

TEST(ActiveConversationTracker, MainThreadWritesPublishAtOnceAndClearOncePerChange) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  FakeSink sink;
  ActiveConversationTracker tracker;
  tracker.setNotificationSink(sink.sink());
  int notified = 0;
  auto& mirror = tracker.openConversation();
  auto observe = [&] {
    platform::withObservationTracking([&] { (void)mirror.target.get(); }, [&] { ++notified; });
  };
  observe();
  EXPECT_TRUE(tracker.setTarget(Target{"dev", "c1"}));
  EXPECT_EQ(mirror.target.peek(), (Target{"dev", "c1"})) << "published before returning";
  EXPECT_EQ(notified, 1);
  observe();
  EXPECT_FALSE(tracker.setTarget(Target{"dev", "c1"}));
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(sink.cleared, (std::vector<Target>{{"dev", "c1"}}));
  EXPECT_TRUE(mirror.isShowing("dev", "c1"));
  EXPECT_FALSE(mirror.isShowing("dev", "c2"));
  EXPECT_FALSE(mirror.isShowing("web", "c1"));
  EXPECT_TRUE(tracker.setTarget(std::nullopt));
  EXPECT_EQ(sink.cleared.size(), 1u) << "none clears nothing";
  EXPECT_FALSE(mirror.isShowing("dev", "c1"));
  vs.runUntilIdle();
}

TEST(ActiveConversationTracker, OtherThreadsPublishTheLatestValueWhateverOrderTheirTurnsRun) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  FakeSink sink;
  ActiveConversationTracker tracker;
  tracker.setNotificationSink(sink.sink());
  std::thread a([&] { tracker.setTarget(Target{"dev", "c1"}); });
  a.join();
  std::thread b([&] { tracker.setTarget(std::nullopt); });
  b.join();
  EXPECT_EQ(tracker.target(), std::nullopt) << "the tracker holds the latest value at once";
  vs.runUntilIdle();
  EXPECT_EQ(tracker.openConversation().target.peek(), std::nullopt);
  EXPECT_EQ(sink.cleared, (std::vector<Target>{{"dev", "c1"}}));

  // Two threads racing: the mirror ends on whatever the tracker holds.
  std::thread c([&] { for (int i = 0; i < 100; ++i) tracker.setTarget(Target{"dev", "c" + std::to_string(i)}); });
  std::thread d([&] { for (int i = 0; i < 100; ++i) tracker.setTarget(Target{"web", "w" + std::to_string(i)}); });
  c.join();
  d.join();
  vs.runUntilIdle();
  EXPECT_EQ(tracker.openConversation().target.peek(), tracker.target());
}

}  // namespace

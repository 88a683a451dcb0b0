/*
 * Drives the wake handling by hand through a scripted source, counting the restarts and the
 * announcements that follow each wake on a virtual clock.
 */
#include <gtest/gtest.h>

#include <memory>

#include "App/Shell/OrvekAppLifecycle.h"
#include "Platform/NotificationCenter.h"
#include "Platform/VirtualScheduler.h"

namespace {

class ScriptedWake final : public orvek::SleepWakeSource {
 public:
  bool isListening() const override { return true; }
};

TEST(WakeResyncing, EveryWakeRestartsAndAnnouncesWithoutCoalescing) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  platform::NotificationCenter center;
  int announced = 0;
  platform::ScopedObserver observer(center, center.addObserver(orvek::ChatWakeResync::didWakeResyncNotification(),
                                                               nullptr, platform::DeliveryQueue::main,
                                                               [&](const platform::Notification&) { ++announced; }));
  orvek::ChatWakeResync wake(center);
  auto first = std::make_unique<ScriptedWake>();
  // Ownership moves to `wake` below, so this plain pointer is how the test fires wakes, and it is
  // good only while `wake` holds the source.
  ScriptedWake* source = first.get();
  wake.registerSource(std::move(first));
  wake.registerSource(std::make_unique<ScriptedWake>());  // already registered: ignored
  ASSERT_TRUE(wake.isRegistered());

  // No signed-in account (nothing to restart): a wake still announces the resync.
  source->onWake();
  // The observer is served on the main queue, so the count is read after pumping.
  vs.pump();
  EXPECT_EQ(announced, 1);

  int restarts = 0;
  wake.resync = [&] { ++restarts; };
  source->onWake();
  // Two wakes with no pump between them still count separately: 2 restarts, and 1 + 2 = 3
  // announcements.
  source->onWake();
  vs.pump();
  EXPECT_EQ(restarts, 2);
  EXPECT_EQ(announced, 3);
}

}  // namespace

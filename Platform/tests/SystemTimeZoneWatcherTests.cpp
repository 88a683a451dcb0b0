#include "Platform/NotificationCenter.h"
#include "Platform/SystemTimeZoneWatcher.h"
#include "TestSupport/Pump.h"
#include "TestSupport/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace platform;

using platform::SystemTimeZoneWatcher;

namespace {

// A zone file of a test: "localtime" linking to one of two zone files, replaced the way timedatectl does it (a new
// link renamed over the old one).
class SystemTimeZoneWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.writeFile("zones/Europe_Paris", "TZif paris");
    dir.writeFile("zones/Asia_Tokyo", "TZif tokyo");
    std::filesystem::create_symlink(dir.filePath("zones/Europe_Paris"), dir.filePath("localtime"));
    token = platform::NotificationCenter::defaultCenter().addObserver(
        SystemTimeZoneWatcher::notificationName(), nullptr, platform::DeliveryQueue::postingThread,
        [this](const platform::Notification&) { ++received; });
  }
  void TearDown() override { platform::NotificationCenter::defaultCenter().removeObserver(token); }

  void pointAt(const std::string& zone) {
    const auto fresh = dir.filePath("localtime.new");
    std::filesystem::remove(fresh);
    std::filesystem::create_symlink(dir.filePath("zones/" + zone), fresh);
    std::filesystem::rename(fresh, dir.filePath("localtime"));
  }

  testsupport::TempDir dir;
  platform::ObserverToken token;
  int received = 0;
};

TEST_F(SystemTimeZoneWatcherTest, PostsOnceForEachRealChange) {
  SystemTimeZoneWatcher watcher(dir.filePath("localtime"));
  EXPECT_FALSE(watcher.check());  // nothing changed
  pointAt("Asia_Tokyo");
  EXPECT_TRUE(watcher.check());
  EXPECT_FALSE(watcher.check());
  EXPECT_EQ(received, 1);

  // Unrelated files in the folder, and a missing zone file in the middle of a replacement, post nothing.
  dir.writeFile("other.conf", "x");
  std::filesystem::remove(dir.filePath("localtime"));
  EXPECT_FALSE(watcher.check());
  std::filesystem::create_symlink(dir.filePath("zones/Asia_Tokyo"), dir.filePath("localtime"));
  EXPECT_FALSE(watcher.check());
  // The zone data rewritten in place is a change too.
  dir.writeFile("zones/Asia_Tokyo", "TZif tokyo, new rules");
  EXPECT_TRUE(watcher.check());
  EXPECT_EQ(received, 2);
  EXPECT_EQ(watcher.postedCount(), 2);
}

TEST_F(SystemTimeZoneWatcherTest, FollowsTheFileAcrossReplacements) {
  SystemTimeZoneWatcher watcher(dir.filePath("localtime"));
  pointAt("Asia_Tokyo");
  ASSERT_TRUE(testsupport::pumpUntil([&] { return received == 1; }));
  // The watcher re-armed itself on the new link: the next replacement is seen too.
  pointAt("Europe_Paris");
  ASSERT_TRUE(testsupport::pumpUntil([&] { return received == 2; }));
  testsupport::pumpPending();
  EXPECT_EQ(received, 2);
}

TEST_F(SystemTimeZoneWatcherTest, PostStandsInForAChange) {
  SystemTimeZoneWatcher::post();
  EXPECT_EQ(received, 1);
}

}  // namespace

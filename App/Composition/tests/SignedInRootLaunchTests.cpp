// The signed-in root as a window shows it: the account's home feed at once when its services are at hand, the launch
// placeholder while the account's cache keeps them waiting, replaced by the feed once they come.

#include <gtest/gtest.h>

#include <QtWidgets/QWidget>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "App/Root/ContentView.h"
#include "DrevanKit/SqliteDatabase.h"
#include "HomeFeedServerSupport.h"
#include "TestSupport/Pump.h"

namespace feedtest {
namespace {

using SignedInRootLaunch = HomeFeedFixture;

// The root's child of that object name while it is shown, else null.
QWidget* shownChild(const QWidget& root, const char* name) {
  auto* child = root.findChild<QWidget*>(QString::fromLatin1(name));
  return child && child->isVisible() ? child : nullptr;
}

TEST_F(SignedInRootLaunch, TheFeedStandsAtOnceWhenTheServicesAreAtHand) {
  signIn({"a"}, "a");
  (void)session("a");
  orvek::AuthenticatedRoot root(services, auth, nullptr, "a");
  root.resize(800, 600);
  root.show();
  ASSERT_TRUE(settle([&] { return root.homeFeed() != nullptr && root.homeFeed()->isVisible(); }));
  EXPECT_TRUE(root.hasSession());
  EXPECT_EQ(root.findChild<QWidget*>(QStringLiteral("authenticated-launch-loading")), nullptr)
      << "a placeholder was made for services that were at hand";
}

TEST_F(SignedInRootLaunch, ServicesThatComeBeforeTheWindowsFirstPictureGiveItTheFeedWithNoPlaceholderMade) {
  signIn({"a"}, "a");
  orvek::AuthenticatedRoot root(services, auth, nullptr, "a");
  root.resize(800, 600);
  // Shown while the account's cache is still opening on its thread.
  root.show();
  ASSERT_FALSE(root.hasSession());
  // The main queue alone, as while the window is made: the services come before the window's first picture.
  ASSERT_TRUE(vs.pumpUntil([&] { return root.hasSession(); }, std::chrono::seconds(30)));
  ASSERT_TRUE(settle([&] { return root.homeFeed() != nullptr && root.homeFeed()->isVisible(); }));
  EXPECT_EQ(root.findChild<QWidget*>(QStringLiteral("authenticated-launch-loading")), nullptr)
      << "a placeholder was made for a picture the feed took";
}

TEST_F(SignedInRootLaunch, ThePlaceholderStandsWhileAHeldCacheKeepsTheServicesWaitingAndTheFeedReplacesIt) {
  signIn({"a"}, "a");
  const auto file = sessions.storeURL("a");
  ASSERT_TRUE(file);
  std::filesystem::create_directories(file->parent_path());
  // Another connection holds the cache file: its open waits until the connection lets go.
  auto held = DrevanKit::SqliteConnection::open(file->string());
  held->execute("PRAGMA journal_mode = WAL");
  held->execute("BEGIN EXCLUSIVE");
  orvek::AuthenticatedRoot root(services, auth, nullptr, "a");
  root.resize(800, 600);
  root.show();
  // The main queue and Qt's events alone: settling would wait for the held open's thread first.
  const bool waiting = testsupport::pumpUntil([&] {
    vs.pump();
    return shownChild(root, "authenticated-launch-loading") != nullptr;
  }, 30000);
  EXPECT_TRUE(waiting) << "no launch placeholder while the services were waited for";
  EXPECT_FALSE(root.hasSession());
  EXPECT_EQ(root.homeFeed(), nullptr);
  held->execute("COMMIT");
  held.reset();
  ASSERT_TRUE(settle([&] { return root.homeFeed() != nullptr && root.homeFeed()->isVisible(); }));
  EXPECT_TRUE(root.hasSession());
  EXPECT_EQ(shownChild(root, "authenticated-launch-loading"), nullptr);
}

}  // namespace
}  // namespace feedtest

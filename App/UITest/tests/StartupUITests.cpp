// The app launched in fixture mode opens on the signed-in root of the fixture account.

#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>

#include <filesystem>

#include "App/HomeFeed/HomeFeedView.h"
#include "App/Root/ContentView.h"
#include "App/Shell/Windows.h"
#include "App/UITest/UITestDriver.h"
#include "FixtureLaunchSupport.h"

namespace {

TEST(StartupUITest, FixtureLaunchOpensTheSignedInRoot) {
  orvek::uitest::FixtureLaunch launch;
  orvek::uitest::UITestDriver app;
  auto rootShown = [&] {
    auto* root = app.find<orvek::AuthenticatedRoot>(QStringLiteral("authenticated-root"));
    // The home feed installs the window shell, which then stands in front of the root box.
    return root && root->hasSession() && root->homeFeed() != nullptr;
  };
  const bool shown = app.waitUntil(rootShown, platform::seconds(20));
  if (!shown) {
    auto* root = app.find<orvek::AuthenticatedRoot>(QStringLiteral("authenticated-root"));
    app.savePicture("startup-signed-in-root-missing");
    ADD_FAILURE() << "sign-in " << (app.find(QStringLiteral("auth-view")) != nullptr) << " root " << (root != nullptr)
                  << " session " << (root && root->hasSession()) << " visible " << (root && root->isVisible());
  }
  ASSERT_TRUE(shown);
  auto* root = app.find<orvek::AuthenticatedRoot>(QStringLiteral("authenticated-root"));
  EXPECT_EQ(root->accountID(), "uitest-fixture-account");
  EXPECT_EQ(app.find(QStringLiteral("auth-view")), nullptr);
  // The signed-in content is the account's home feed, which put the window shell in front.
  auto* feed = (root->homeFeed() ? root->homeFeed()->findChild<orvek::HomeFeedView*>() : nullptr);
  ASSERT_NE(feed, nullptr);
  EXPECT_EQ(feed->model().accountID(), "uitest-fixture-account");
  EXPECT_NE(feed->shell(), nullptr);
  app.settle();
  const auto picture = app.savePicture("startup-signed-in-root");
  EXPECT_TRUE(std::filesystem::exists(picture));
}

}  // namespace

// The app launched in fixture mode opens on the signed-in root of the fixture account.

#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>

#include <filesystem>
#include <memory>

#include "App/Fixtures/UITestHooks.h"
#include "App/Networking/AuthTokenStore.h"
#include "App/Shell/ContentView.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/Shell/OrvekApp.h"
#include "App/Shell/Windows.h"
#include "App/UITest/UITestDriver.h"
#include "Platform/Net/Keychain.h"
#include "Platform/UserDefaults.h"

namespace {

TEST(StartupUITest, FixtureLaunchOpensTheSignedInRoot) {
  auto keychain = std::make_shared<platform::InMemoryKeychain>();
  platform::ScopedKeychainBackend keychainInstalled(keychain);
  orvek::OrvekApp orvekApp(*qApp, orvek::Windows::shared());
  // What the program entry does in fixture mode before the first window's content: the fixture account, kept in
  // memory, and consent given.
  auto makeContent = orvek::Windows::shared().makeContent;
  orvek::Windows::shared().makeContent = [makeContent, keychain] {
    auto blob = orvek::UITestHooks::fixtureAccountsBlob();
    blob.accounts.resize(1);
    keychain->add(orvek::AuthTokenStore::accountsQuery(), blob.encode());
    platform::UserDefaults::standard().registerDefaults({{"chat.ai.consentGranted", true}});
    return makeContent();
  };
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
  auto* feed = qobject_cast<orvek::HomeFeedView*>(root->homeFeed());
  ASSERT_NE(feed, nullptr);
  EXPECT_EQ(feed->model().accountID(), "uitest-fixture-account");
  EXPECT_NE(feed->shell(), nullptr);
  app.settle();
  const auto picture = app.savePicture("startup-signed-in-root");
  EXPECT_TRUE(std::filesystem::exists(picture));
}

}  // namespace

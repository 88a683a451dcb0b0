// The app launched in fixture mode opens on the signed-in root of the fixture account.

#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>

#include <filesystem>
#include <memory>

#include "App/Fixtures/UITestHooks.h"
#include "App/Networking/AuthTokenStore.h"
#include "App/Shell/ContentView.h"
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
    return root && root->isVisible() && root->hasSession() && root->homeFeed() != nullptr;
  };
  ASSERT_TRUE(app.waitUntil(rootShown, platform::seconds(20)));
  auto* root = app.find<orvek::AuthenticatedRoot>(QStringLiteral("authenticated-root"));
  EXPECT_EQ(root->accountID(), "uitest-fixture-account");
  EXPECT_EQ(app.find(QStringLiteral("auth-view")), nullptr);
  app.waitUntil([] { return false; }, platform::seconds(1));  // the feed's first load settles
  const auto picture = app.savePicture("startup-signed-in-root");
  EXPECT_TRUE(std::filesystem::exists(picture));
}

}  // namespace

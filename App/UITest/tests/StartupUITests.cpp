// The app launched in fixture mode opens on the signed-in root of the fixture account.

#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>

#include <memory>

#include "App/Fixtures/UITestHooks.h"
#include "App/Networking/AuthTokenStore.h"
#include "App/Shell/ContentView.h"
#include "App/Shell/MainWindow.h"
#include "App/Shell/OrvekApp.h"
#include "App/UITest/UITestDriver.h"
#include "Platform/Net/Keychain.h"
#include "Platform/UserDefaults.h"

namespace {

TEST(StartupUITest, FixtureLaunchOpensTheSignedInRoot) {
  auto keychain = std::make_shared<platform::InMemoryKeychain>();
  platform::ScopedKeychainBackend keychainInstalled(keychain);
  std::unique_ptr<orvek::OrvekApp> orvekApp;
  QMainWindow* shown = nullptr;
  orvek::uitest::UITestDriver app({}, [&]() -> std::unique_ptr<QMainWindow> {
    // What the program entry does in fixture mode: the fixture account, kept in memory, and consent given.
    auto blob = orvek::UITestHooks::fixtureAccountsBlob();
    blob.accounts.resize(1);
    keychain->add(orvek::AuthTokenStore::accountsQuery(), blob.encode());
    platform::UserDefaults::standard().registerDefaults({{"chat.ai.consentGranted", true}});
    auto window = std::make_unique<orvek::MainWindow>();
    shown = window.get();
    orvek::OrvekApp::WindowRegistry registry;
    registry.active = [&] { return shown; };
    registry.windows = [&] { return std::vector<QMainWindow*>{shown}; };
    orvekApp = std::make_unique<orvek::OrvekApp>(*qApp, registry);
    window->setCentralWidget(orvekApp->makeRootContent(window.get()));
    return window;
  });
  auto rootShown = [&] {
    auto* root = app.find<orvek::AuthenticatedRoot>(QStringLiteral("authenticated-root"));
    return root && root->isVisible() && root->hasSession() && root->homeFeed() && root->homeFeed()->isVisible();
  };
  ASSERT_TRUE(app.waitUntil(rootShown, platform::seconds(20)));
  auto* root = app.find<orvek::AuthenticatedRoot>(QStringLiteral("authenticated-root"));
  EXPECT_EQ(root->accountID(), "uitest-fixture-account");
  EXPECT_EQ(app.find(QStringLiteral("auth-view")), nullptr);
  const auto picture = app.savePicture("startup-signed-in-root");
  EXPECT_TRUE(std::filesystem::exists(picture));
}

}  // namespace

// The share command's sheet and the Ask Drevan sheet in fixture mode: the share sheet with a VM, its last conversation
// and a prompt, and with no VM that can take shares; the Ask Drevan sheet asking for the prompt, and keeping a failed
// run's error on the sheet. Pictures in the light and the dark palette.

#include <gtest/gtest.h>

#include <fstream>

#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

#include "App/Conversation/SharedConversationTarget.h"
#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/FixtureNames.h"
#include "App/Networking/AuthTokenStore.h"
#include "App/Networking/API/SharedVMStore.h"
#include "App/Services/AppServices.h"
#include "App/Sharing/Views/AskDrevanSheet.h"
#include "App/Sharing/Views/ShareSheet.h"
#include "App/UITest/UITestDriver.h"
#include "FixtureLaunchSupport.h"

namespace {

using orvek::uitest::UITestDriver;

orvek::AuthTokenStore::LoadedAccounts fixtureAccount() {
  orvek::AuthTokenStore::LoadedAccounts loaded;
  loaded.accounts.push_back(orvek::AuthAccount{"fixture-account", "t", std::nullopt, std::nullopt});
  loaded.activeID = "fixture-account";
  return loaded;
}

void saveVMs() {
  orvek::SharedVMSummary vm;
  vm.vmName = "fixture-box";
  vm.status = "running";
  vm.emoji = "🦊";
  vm.drevanURL = "https://fixture-box.vm.orvek.example";
  orvek::SharedVMStore::save({vm}, "fixture-account");
  orvek::SharedConversationTarget::update([](orvek::SharedConversationTarget::Map& map) {
    map["fixture-box"] = orvek::SharedConversationTarget{std::string("c-1"), false, platform::Instant::fromReference(1)};
  });
}

TEST(SharingUITest, ShareSheetWithAVMAndWithNone) {
  UITestDriver app;
  saveVMs();
  const auto file = app.storageRoot() / "release-notes.md";
  std::ofstream(file) << "# Notes";
  orvek::ShareComposer composer(fixtureAccount);
  orvek::ShareCommandArguments arguments{std::string("fixture-box"), {file}};
  orvek::ShareSheet sheet(composer, arguments, {});
  sheet.show();
  ASSERT_TRUE(app.type("share-prompt", "Summarise these notes for the changelog."));
  auto* target = app.find<QComboBox>("share-target");
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->currentText(), "Continue the last conversation");
  EXPECT_FALSE(app.find<QLabel>("share-error")->isVisible());
  EXPECT_TRUE(orvek::uitest::saveLightAndDarkPictures(&sheet, "share-sheet"));
  sheet.close();

  orvek::ShareComposer nobody([] { return orvek::AuthTokenStore::LoadedAccounts{}; });
  orvek::ShareSheet empty(nobody, arguments, {});
  empty.show();
  app.settle();
  auto* error = empty.findChild<QLabel*>("share-error");
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(error->isVisible());
  EXPECT_EQ(error->text().toStdString(), orvek::ShareComposer::noVMs);
  EXPECT_FALSE(empty.findChild<QPushButton*>("share-send")->isEnabled());
  EXPECT_TRUE(orvek::uitest::saveLightAndDarkPictures(&empty, "share-sheet-no-vms"));
}

TEST(SharingUITest, AskDrevanAsksForThePromptAndKeepsAFailureOnTheSheet) {
  UITestDriver app;
  saveVMs();
  orvek::DrevanShortcutSupport::Services services;
  services.urlSession = platform::UrlSession::shared();
  services.loadAccounts = fixtureAccount;
  services.loadToken = [](const std::optional<std::string>&) { return std::optional<std::string>("t"); };
  auto support = std::make_shared<const orvek::DrevanShortcutSupport>(services);
  auto& defaults = orvek::uitest::appServices().defaults();
  defaults.set(orvek::StartDrevanConversationIntent::consentKey, false);
  auto intent = std::make_shared<const orvek::StartDrevanConversationIntent>(*support, defaults, nullptr);
  orvek::AskDrevanRequest request;
  request.vm = "fixture-box";
  orvek::AskDrevanSheet sheet(support, intent, request);
  sheet.show();
  ASSERT_TRUE(app.waitUntil([&] { return sheet.isLoaded(); }));
  EXPECT_TRUE(orvek::uitest::saveLightAndDarkPictures(&sheet, "ask-drevan-sheet"));

  ASSERT_TRUE(app.type("ask-drevan-prompt", "Run the test suite and fix what fails."));
  ASSERT_TRUE(app.click("ask-drevan-send"));
  auto* error = app.find<QLabel>("ask-drevan-error");
  ASSERT_TRUE(app.waitUntil([&] { return error->isVisible(); }));
  EXPECT_EQ(error->text(), "Open Orvek and agree to the AI data notice first.");
  EXPECT_TRUE(sheet.isVisible());
  EXPECT_TRUE(app.find<QPushButton>("ask-drevan-send")->isEnabled());
  EXPECT_TRUE(orvek::uitest::saveLightAndDarkPictures(&sheet, "ask-drevan-sheet-error"));
}

// Without a keyring the share sheet says so and what to do, instead of claiming that no VM can take shares.
TEST(SharingUITest, ShareSheetWithoutAKeyringSaysWhatToDo) {
  UITestDriver app;
  saveVMs();
  orvek::ShareComposer composer([]() -> orvek::AuthTokenStore::LoadedAccounts {
    throw orvek::AuthTokenStoreError("read the account list", platform::errSecNotAvailable);
  });
  orvek::ShareCommandArguments arguments{std::string("fixture-box"), {}};
  orvek::ShareSheet sheet(composer, arguments, {});
  sheet.show();
  app.settle();
  auto* error = sheet.findChild<QLabel*>("share-error");
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(error->isVisible());
  EXPECT_EQ(error->text().toStdString(), orvek::ShareComposer::noKeyring);
  // The sheet grew for the lines of the error: none of them runs over the prompt above.
  auto* prompt = sheet.findChild<QWidget*>("share-prompt");
  EXPECT_GE(error->mapTo(&sheet, QPoint(0, 0)).y(), prompt->mapTo(&sheet, QPoint(0, prompt->height())).y());
  EXPECT_FALSE(sheet.findChild<QPushButton*>("share-send")->isEnabled());
  EXPECT_TRUE(orvek::uitest::saveLightAndDarkPictures(&sheet, "share-sheet-no-keyring"));
}

// Ask Drevan on a fixture VM: the new conversation is started and the sheet closes with no error; the agent's
// answer is read as the share protocol gives it.
TEST(SharingUITest, AskDrevanStartsTheConversationOnTheVM) {
  UITestDriver app;
  const std::string vmName = orvek::uitest::fixtureEnv().alphaVMName();
  orvek::SharedVMSummary vm;
  vm.vmName = vmName;
  vm.status = "running";
  vm.emoji = "🦊";
  vm.drevanURL = "https://" + orvek::fixtureVMHost(vmName) + "/drevan";
  orvek::SharedVMStore::save({vm}, "fixture-account");
  orvek::DrevanShortcutSupport::Services services;
  services.urlSession = platform::UrlSession::shared();
  services.loadAccounts = fixtureAccount;
  const std::string token = orvek::uitest::fixtureEnv().appToken();
  services.loadToken = [token](const std::optional<std::string>&) { return std::optional<std::string>(token); };
  auto support = std::make_shared<const orvek::DrevanShortcutSupport>(services);
  auto& defaults = orvek::uitest::appServices().defaults();
  defaults.set(orvek::StartDrevanConversationIntent::consentKey, true);
  std::optional<std::string> opened;
  auto intent = std::make_shared<const orvek::StartDrevanConversationIntent>(
      *support, defaults, [&](const orvek::PushRequest& request) { opened = request.conversationID; });
  orvek::AskDrevanRequest request;
  request.vm = vmName;
  orvek::AskDrevanSheet sheet(support, intent, request);
  sheet.show();
  ASSERT_TRUE(app.waitUntil([&] { return sheet.isLoaded(); }));
  ASSERT_TRUE(app.type("ask-drevan-prompt", "Run the test suite and fix what fails."));
  ASSERT_TRUE(app.click("ask-drevan-send"));
  auto* error = app.find<QLabel>("ask-drevan-error");
  ASSERT_TRUE(app.waitUntil([&] { return !sheet.isVisible() || error->isVisible(); }));
  EXPECT_FALSE(error->isVisible()) << error->text().toStdString();
  EXPECT_TRUE(app.waitUntil([&] { return opened.has_value(); }));
}

}  // namespace

// The share command's sheet and the Ask Drevan sheet in fixture mode: the share sheet with a VM, its last conversation
// and a prompt, and with no VM that can take shares; the Ask Drevan sheet asking for the prompt, and keeping a failed
// run's error on the sheet; the running app refusing queued shares whose staged file or agent is not theirs, and
// sending one queued before it had stored the account's VMs. Pictures in the light and the dark palette.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

#include "App/Conversation/SharedConversationTarget.h"
#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/FixtureNames.h"
#include "App/Networking/AuthTokenStore.h"
#include "App/Networking/BlockingIPC.h"
#include "App/Networking/API/SharedVMStore.h"
#include "App/Services/AppServices.h"
#include "App/Sharing/PendingShareStore.h"
#include "App/Sharing/ShareUploadManager.h"
#include "App/Sharing/Views/AskDrevanSheet.h"
#include "App/Sharing/Views/ShareSheet.h"
#include "App/Sharing/Views/SharingCommands.h"
#include "App/SignIn/SingleInstance.h"
#include "App/UITest/UITestDriver.h"
#include "AppCore/AppEnvironment.h"
#include "FixtureLaunchSupport.h"
#include "Platform/Logging.h"
#include "TestSupport/PlantedFiles.h"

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

  // A signed-in account whose VMs cannot take shares, and a keyring with no account at all: the sheet says which,
  // and so what the user has to do.
  orvek::ShareComposer noVMs([] {
    auto loaded = fixtureAccount();
    loaded.accounts[0].id = "account-without-vms";
    loaded.activeID = "account-without-vms";
    return loaded;
  });
  orvek::ShareComposer nobody([] { return orvek::AuthTokenStore::LoadedAccounts{}; });
  const struct {
    const orvek::ShareComposer& composer;
    const char* text;
    const char* picture;
  } cases[] = {{noVMs, orvek::ShareComposer::noVMs, "share-sheet-no-vms"},
               {nobody, orvek::ShareComposer::notSignedIn, "share-sheet-not-signed-in"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.picture);
    orvek::ShareSheet empty(c.composer, arguments, {});
    empty.show();
    app.settle();
    auto* error = empty.findChild<QLabel*>("share-error");
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text().toStdString(), c.text);
    EXPECT_FALSE(empty.findChild<QPushButton*>("share-send")->isEnabled());
    EXPECT_TRUE(orvek::uitest::saveLightAndDarkPictures(&empty, c.picture));
  }
  EXPECT_STREQ(orvek::ShareComposer::notSignedIn, "Open Orvek and sign in first.");
}

// With no account in the keyring, Ask Drevan says to sign in rather than that the VM is not available.
TEST(SharingUITest, AskDrevanWithoutAnAccountSaysToSignIn) {
  UITestDriver app;
  saveVMs();
  orvek::DrevanShortcutSupport::Services services;
  services.urlSession = platform::UrlSession::shared();
  services.loadAccounts = [] { return orvek::AuthTokenStore::LoadedAccounts{}; };
  services.loadToken = [](const std::optional<std::string>&) { return std::optional<std::string>(); };
  auto support = std::make_shared<const orvek::DrevanShortcutSupport>(services);
  auto intent =
      std::make_shared<const orvek::StartDrevanConversationIntent>(*support, orvek::uitest::appServices().defaults(), nullptr);
  orvek::AskDrevanRequest request;
  request.vm = "fixture-box";
  orvek::AskDrevanSheet sheet(support, intent, request);
  sheet.show();
  ASSERT_TRUE(app.waitUntil([&] { return sheet.isLoaded(); }));
  auto* error = app.find<QLabel>("ask-drevan-error");
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(error->isVisible());
  EXPECT_EQ(error->text(), "Open Orvek and sign in first.");
  EXPECT_FALSE(app.find<QPushButton>("ask-drevan-send")->isEnabled());
  EXPECT_TRUE(orvek::uitest::saveLightAndDarkPictures(&sheet, "ask-drevan-sheet-not-signed-in"));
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

// A share of one staged file for the fixture account's VM, as the share command queues it (not yet saved).
orvek::PendingShareItem queuedShare(const std::string& id, const std::string& vmName, const std::string& drevanURL) {
  orvek::PendingShareItem item;
  item.id = id;
  item.vmName = vmName;
  item.accountID = "uitest-fixture-account";
  item.drevanURL = drevanURL;
  item.prompt = "Look at this";
  item.prefersNewConversation = true;
  item.stage = orvek::PendingShareItem::Stage::uploadPending;
  orvek::PendingAttachment a;
  a.id = "file-1";
  a.filename = "notes.txt";
  a.mimeType = "text/plain";
  a.localFileName = item.id + ".file-1.staged";
  a.multipartBodyFileName = item.id + ".file-1.body";
  std::ofstream(orvek::SharedAppConfiguration::ensurePendingSharesDirectory() / *a.localFileName) << "notes";
  item.attachments.push_back(std::move(a));
  return item;
}

// The desktop's notices as the app posts them.
class NoticeCentre final : public orvek::UserNotificationCenter {
 public:
  void add(const orvek::NotificationRequest& request,
           std::function<void(std::optional<orvek::NotificationError>)> done) override {
    {
      std::lock_guard guard(mutex_);
      added_.push_back(request);
    }
    done(std::nullopt);
  }
  void getNotificationSettings(std::function<void(orvek::NotificationSettings)> done) override { done({}); }
  void requestAuthorization(orvek::NotificationAuthorizationOptions,
                            std::function<void(bool, std::optional<orvek::NotificationError>)> done) override {
    done(true, std::nullopt);
  }
  void removeDeliveredNotifications(const std::vector<std::string>&) override {}
  std::vector<orvek::NotificationRequest> added() {
    std::lock_guard guard(mutex_);
    return added_;
  }

 private:
  std::mutex mutex_;
  std::vector<orvek::NotificationRequest> added_;
};

// Shares queued for the fixture VM and handed to the running app as the share command hands them: one whose staged
// file is a link to a private file elsewhere, one addressed to an agent that is no VM of the account. Nothing of the
// linked file goes up and that share leaves the queue with its files; the other is kept with its files for the user
// to share again; the user is told once, at once, why.
TEST(SharingUITest, TheRunningAppRefusesQueuedSharesItMayNotSendAndSaysSoOnce) {
  auto centre = std::make_shared<NoticeCentre>();
  orvek::BlockingIPC::ScopedNotificationCenter notices{centre};
  UITestDriver app;
  const std::string vmName = orvek::uitest::fixtureEnv().alphaVMName();
  const std::string agent = "https://" + orvek::fixtureVMHost(vmName) + "/drevan";
  orvek::SharedVMSummary vm;
  vm.vmName = vmName;
  vm.status = "running";
  vm.drevanURL = agent;
  orvek::SharedVMStore::save({vm}, "uitest-fixture-account");

  const auto secret = app.storageRoot() / "elsewhere" / "id_ed25519";
  std::filesystem::create_directories(secret.parent_path());
  std::ofstream(secret) << "PRIVATE KEY";
  const auto shares = orvek::SharedAppConfiguration::ensurePendingSharesDirectory();
  const auto linked = queuedShare("s1", vmName, agent);
  const auto staged = shares / *linked.attachments[0].localFileName;
  ASSERT_TRUE(testsupport::plantLink(staged, secret));
  const auto foreign = queuedShare("s2", vmName, "https://elsewhere.example");
  {
    orvek::PendingShareStore::QueueLock lock;
    orvek::PendingShareStore::saveItems({linked, foreign});
  }

  platform::LogCapture log;
  orvek::handleInstanceMessage(orvek::uitest::appServices(), {orvek::InstanceMessage::sharePass, {}}, {});
  ASSERT_TRUE(app.waitUntil([&] { return centre->added().size() >= 2; }));
  std::map<std::string, std::string> bodies;
  for (const auto& notice : centre->added()) {
    EXPECT_EQ(notice.title, "Share not sent");
    bodies[notice.identifier] = notice.body;
  }
  EXPECT_EQ(bodies["share-upload-failed.s1"],
            "A file of this share is not the copy Orvek stored, so the share was not sent. Please share it again.");
  EXPECT_EQ(bodies["share-upload-failed.s2"],
            "This share is addressed to a server that is not one of your VMs, so it was not sent. Its files are kept in " +
                orvek::PendingShareStore::pendingSharesDirectory().string() + "; share them again to one of your VMs.");
  const auto left = orvek::PendingShareStore::loadAll();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, "s2");
  EXPECT_EQ(left[0].sendNeedsReview, true);
  EXPECT_TRUE(std::filesystem::exists(shares / *foreign.attachments[0].localFileName));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(staged)));
  EXPECT_TRUE(std::filesystem::exists(secret));
  for (const auto& line : log.messages()) EXPECT_EQ(line.find("Upload finished"), std::string::npos) << line;

  // The next pass, as at the next launch, has nothing left to refuse or to say.
  bool passed = false;
  auto pass = [&passed](orvek::ShareUploadManager& manager) -> QCoro::Task<void> {
    co_await manager.reschedulePendingShares();
    passed = true;
  };
  auto again = pass(*orvek::uitest::appServices().sharing.shareUploads);
  ASSERT_TRUE(app.waitUntil([&] { return passed; }));
  EXPECT_EQ(centre->added().size(), 2u);
}

// A share queued for the fixture VM before the app stored the account's VM list (a first launch that ended before
// its listing did), handed to the running app as the share command hands it: the app lists the account's VMs, finds
// the share's agent among them and delivers the share into a new conversation, without a notice.
TEST(SharingUITest, TheRunningAppSendsAShareQueuedBeforeItStoredTheVMList) {
  auto centre = std::make_shared<NoticeCentre>();
  orvek::BlockingIPC::ScopedNotificationCenter notices{centre};
  UITestDriver app;
  const std::string vmName = orvek::uitest::fixtureEnv().alphaVMName();
  orvek::SharedAppConfiguration::sharedDefaults().removeObject("cached_vm_summaries.account.uitest-fixture-account");
  ASSERT_TRUE(orvek::SharedVMStore::loadAll({"uitest-fixture-account"}, std::nullopt).empty());

  const auto item = queuedShare("early", vmName, "https://" + orvek::fixtureVMHost(vmName) + "/drevan");
  const auto staged = orvek::SharedAppConfiguration::ensurePendingSharesDirectory() / *item.attachments[0].localFileName;
  {
    orvek::PendingShareStore::QueueLock lock;
    orvek::PendingShareStore::saveItems({item});
  }

  orvek::SharedConversationTarget::update([&](orvek::SharedConversationTarget::Map& map) { map.erase(vmName); });
  orvek::handleInstanceMessage(orvek::uitest::appServices(), {orvek::InstanceMessage::sharePass, {}}, {});
  ASSERT_TRUE(app.waitUntil([&] {
    const auto targets = orvek::SharedConversationTarget::loadAll();
    return orvek::PendingShareStore::loadAll().empty() && targets.contains(vmName) &&
           targets.at(vmName).conversationID.has_value();
  })) << "left in the queue: " << orvek::PendingShareStore::loadAll().size();
  EXPECT_FALSE(std::filesystem::exists(staged));
  EXPECT_TRUE(centre->added().empty()) << centre->added().front().body;
}

}  // namespace

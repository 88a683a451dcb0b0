// Both sides of the instance socket for the desktop's shortcuts and the share command: the share command's process
// stages and queues a share and hands the pass to a running app (one the test starts in a process of its own), or
// starts the app when none runs; the running app acts on each message kind it is handed and drops the rest.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <QtCore/QCoreApplication>
#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

#include "App/Networking/API/SharedVMStore.h"
#include "App/Networking/BlockingIPC.h"
#include "App/Services/AppServices.h"
#include "App/Sharing/DrevanShortcuts.h"
#include "App/Sharing/PendingShareStore.h"
#include "App/Sharing/ShareUploadManager.h"
#include "App/Sharing/Views/ShareSheet.h"
#include "App/Sharing/Views/SharingCommands.h"
#include "App/Voice/VoiceSettings.h"
#include "AppCore/AppEnvironment.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/Pump.h"
#include "TestSupport/TempDir.h"

namespace orvek {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRootVariable = "ORVEK_SHARE_TEST_ROOT";
constexpr const char* kSocketVariable = "ORVEK_SHARE_TEST_SOCKET";

void saveShareableVM() {
  SharedVMSummary vm;
  vm.vmName = "box";
  vm.status = "running";
  vm.drevanURL = "https://box.vm.orvek.example";
  SharedVMStore::save({vm}, "acct");
}

// The share command's account list, as the keychain would give it; counts the reads made on the main thread.
struct Accounts {
  std::atomic<int> reads{0};
  std::atomic<int> mainThreadReads{0};
  std::function<AuthTokenStore::LoadedAccounts()> loader() {
    return [this] {
      ++reads;
      if (platform::isMainThread()) ++mainThreadReads;
      BlockingIPC::check(BlockingIPC::kLoadAccountsLabel);
      AuthTokenStore::LoadedAccounts loaded;
      loaded.accounts.push_back(AuthAccount{"acct", "tok", std::nullopt, std::nullopt});
      loaded.activeID = "acct";
      return loaded;
    };
  }
};

// Answers the share sheet once it is up: types `prompt` and presses Share, or presses Cancel when there is none.
class SheetAnswer {
 public:
  explicit SheetAnswer(std::optional<std::string> prompt) : prompt_(std::move(prompt)) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* sheet = dynamic_cast<ShareSheet*>(QApplication::activeModalWidget());
      if (!sheet) return;
      timer_.stop();
      sawVMs = sheet->findChild<QPushButton*>("share-send")->isEnabled();
      if (!prompt_) {
        sheet->findChild<QPushButton*>("share-cancel")->click();
        return;
      }
      sheet->findChild<QPlainTextEdit*>("share-prompt")->setPlainText(QString::fromStdString(*prompt_));
      sheet->findChild<QPushButton*>("share-send")->click();
    });
    timer_.start();
  }
  bool sawVMs = false;

 private:
  std::optional<std::string> prompt_;
  QTimer timer_;
};

class ShareCommandTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  platform::ScopedUserDefaultsRoot defaultsRoot{dir.path()};
  Accounts accounts;

  fs::path file(const std::string& name, const std::string& text) {
    const auto path = fs::path(dir.path()) / name;
    std::ofstream(path) << text;
    return path;
  }
};

}  // namespace

// Runs only as the share command's process that the test below starts, beside a running app.
TEST(ShareCommandChild, SharesIntoTheRunningApp) {
  const char* root = std::getenv(kRootVariable);
  const char* socket = std::getenv(kSocketVariable);
  if (!root || !socket) return;
  platform::ScopedUserDefaultsRoot defaultsRoot{root};
  Accounts accounts;
  BlockingIPC::ScopedCapture capture;
  SingleInstance instance{fs::path(socket)};
  SheetAnswer answer("have a look");
  int starts = 0;
  const int status = runShareCommand({std::nullopt, {fs::path(root) / "notes.txt"}}, instance,
                                     {accounts.loader(), [&] { return ++starts, true; }});
  EXPECT_TRUE(answer.sawVMs);
  EXPECT_EQ(starts, 0);  // the running app took the pass
  EXPECT_EQ(accounts.reads.load(), 1);
  EXPECT_EQ(accounts.mainThreadReads.load(), 0);
  EXPECT_TRUE(capture.violations().empty());
  std::printf("status %d\n", status);
  std::fflush(stdout);
}

TEST_F(ShareCommandTest, StagesTheShareQueuesItAndHandsThePassToTheRunningApp) {
  saveShareableVM();
  file("notes.txt", "hello");
  const auto socketPath = fs::path(dir.path()) / "instance.sock";
  SingleInstance app{socketPath};
  std::vector<InstanceMessage> received;
  ASSERT_TRUE(app.listen([](const QUrl&) {}));
  app.onMessage([&](const InstanceMessage& message) { received.push_back(message); });

  QProcess command;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert(kRootVariable, QString::fromStdString(dir.path()));
  env.insert(kSocketVariable, QString::fromStdString(socketPath.string()));
  env.insert("QT_QPA_PLATFORM", "offscreen");
  command.setProcessEnvironment(env);
  command.setProcessChannelMode(QProcess::MergedChannels);
  command.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=ShareCommandChild.SharesIntoTheRunningApp"});
  ASSERT_TRUE(testsupport::pumpUntil([&] { return command.state() == QProcess::NotRunning; }, 60000));
  const std::string output = command.readAll().toStdString();
  EXPECT_EQ(command.exitCode(), 0) << output;
  EXPECT_NE(output.find("status 0"), std::string::npos) << output;
  EXPECT_EQ(received, (std::vector<InstanceMessage>{{InstanceMessage::sharePass, ""}}));

  const auto items = PendingShareStore::loadItems();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].vmName, "box");
  EXPECT_EQ(items[0].accountID, "acct");
  EXPECT_EQ(items[0].prompt, "have a look");
  EXPECT_EQ(items[0].stage, PendingShareItem::Stage::uploadPending);
  ASSERT_EQ(items[0].attachments.size(), 1u);
  EXPECT_EQ(items[0].attachments[0].filename, "notes.txt");
  std::ifstream staged(SharedAppConfiguration::pendingSharesDirectoryURL() / *items[0].attachments[0].localFileName);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(staged)), {}), "hello");
}

TEST_F(ShareCommandTest, WithoutARunningAppItStartsOneAndSaysSoWhenItCannot) {
  saveShareableVM();
  const auto notes = file("notes.txt", "hello");
  SingleInstance nobody{fs::path(dir.path()) / "instance.sock"};  // nothing listens there
  struct Case {
    bool starts;
    int status;
  };
  for (const Case c : {Case{true, 0}, Case{false, 1}}) {
    SCOPED_TRACE(c.starts);
    SheetAnswer answer("again");
    int starts = 0;
    EXPECT_EQ(runShareCommand({std::nullopt, {notes}}, nobody, {accounts.loader(), [&] { return ++starts, c.starts; }}),
              c.status);
    EXPECT_EQ(starts, 1);
  }
  // Queued either way: the app's launch pass delivers them.
  EXPECT_EQ(PendingShareStore::loadItems().size(), 2u);
  EXPECT_EQ(accounts.mainThreadReads.load(), 0);
}

TEST_F(ShareCommandTest, ACancelledSheetQueuesNothingAndStartsNothing) {
  saveShareableVM();
  SingleInstance nobody{fs::path(dir.path()) / "instance.sock"};
  SheetAnswer answer(std::nullopt);
  int starts = 0;
  EXPECT_EQ(runShareCommand({std::nullopt, {file("notes.txt", "x")}}, nobody,
                            {accounts.loader(), [&] { return ++starts, true; }}),
            0);
  EXPECT_TRUE(answer.sawVMs);
  EXPECT_EQ(starts, 0);
  EXPECT_TRUE(PendingShareStore::loadItems().empty());
  std::error_code ec;
  EXPECT_TRUE(fs::is_empty(SharedAppConfiguration::pendingSharesDirectoryURL(), ec) || ec);
}

// ---- the running app's side ----

class InstanceMessageTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  platform::ScopedUserDefaultsRoot defaultsRoot{dir.path()};
  platform::VirtualScheduler clock;
  platform::ScopedScheduler installed{clock};
  AppServices services{.platform = platform::AppContext(platform::AppContext::Services{
                           .scheduler = &clock, .standardDefaults = &platform::UserDefaults::standard()})};
  QWidget window;
  std::function<QWidget*()> parentWindow = [this] { return &window; };
  std::atomic<int> tokenReads{0};
  std::unique_ptr<ShareUploadManager> uploads;
  int voiceRequests = 0;
  platform::ObserverToken voiceObserver;

  void SetUp() override {
    ShareUploadManager::Services s;
    s.tokenProvider = [this](const std::optional<std::string>&) {
      ++tokenReads;
      return std::optional<std::string>();
    };
    s.scheduler = &clock;
    s.urlSession = services.platform.urlSession();
    uploads = std::make_unique<ShareUploadManager>(std::move(s));
    services.sharing.shareUploads = uploads.get();
    voiceObserver = services.notifications().addObserver(std::string(StartVoiceModeIntent::notificationName), nullptr,
                                                         platform::DeliveryQueue::postingThread,
                                                         [this](const platform::Notification&) { ++voiceRequests; });
  }
  void TearDown() override { services.notifications().removeObserver(voiceObserver); }

  QDialog* askSheet() { return window.findChild<QDialog*>("ask-drevan-sheet"); }

  // A share waiting for its upload, which a pass fails for want of a token.
  void queueShareWithoutToken() {
    PendingShareItem item;
    item.id = "waiting";
    item.vmName = "box";
    item.accountID = "acct";
    item.drevanURL = "https://box.vm.orvek.example";
    item.stage = PendingShareItem::Stage::uploadPending;
    PendingAttachment a;
    a.id = "a1";
    a.filename = "a.txt";
    a.localFileName = "waiting.a1.staged";
    item.attachments.push_back(a);
    std::ofstream(SharedAppConfiguration::ensurePendingSharesDirectory() / *a.localFileName) << "x";
    PendingShareStore::QueueLock lock;
    PendingShareStore::saveItems({item});
  }
  bool passRan() { return PendingShareStore::item("waiting")->stage == PendingShareItem::Stage::failed; }
};

TEST_F(InstanceMessageTest, EachKnownKindDoesItsJob) {
  queueShareWithoutToken();
  handleInstanceMessage(services, {InstanceMessage::sharePass, ""}, parentWindow);
  ASSERT_TRUE(clock.runUntil([&] { return passRan(); }, std::chrono::seconds(20)));
  EXPECT_GE(tokenReads.load(), 1);
  EXPECT_EQ(voiceRequests, 0);
  EXPECT_EQ(askSheet(), nullptr);

  handleInstanceMessage(services, {InstanceMessage::voiceMode, ""}, parentWindow);
  testsupport::pumpPending();
  clock.advance(platform::seconds(2));
  EXPECT_EQ(voiceRequests, 3);  // now, and again after half a second and after one and a half

  AskDrevanRequest ask;
  ask.vm = "box";
  handleInstanceMessage(services, {InstanceMessage::askDrevan, ask.encode()}, parentWindow);
  QDialog* sheet = askSheet();
  ASSERT_NE(sheet, nullptr);  // over the app's window, asking for the prompt
  EXPECT_TRUE(sheet->isVisible());
  sheet->close();
  testsupport::pumpPending();
}

TEST_F(InstanceMessageTest, UnknownKindsOverlongPayloadsAndUndecodableRequestsAreDropped) {
  queueShareWithoutToken();
  AskDrevanRequest ask;
  ask.vm = "box";
  ask.prompt = std::string(InstanceMessage::maxPayloadBytes, 'p');  // its encoding is longer than the limit
  const std::vector<InstanceMessage> dropped = {
      {"open-url", "https://elsewhere.example/"},
      {"share-pass ", ""},
      {InstanceMessage::sharePass, std::string(InstanceMessage::maxPayloadBytes + 1, 'x')},
      {InstanceMessage::voiceMode, std::string(InstanceMessage::maxPayloadBytes + 1, 'x')},
      {InstanceMessage::askDrevan, ask.encode()},
      {InstanceMessage::askDrevan, "not json"},
  };
  for (const auto& message : dropped) handleInstanceMessage(services, message, parentWindow);
  clock.advance(platform::seconds(5));
  testsupport::pumpPending();
  EXPECT_EQ(tokenReads.load(), 0);
  EXPECT_FALSE(passRan());
  EXPECT_EQ(voiceRequests, 0);
  EXPECT_EQ(askSheet(), nullptr);

  // A payload of exactly the limit still counts.
  ask.prompt.reset();
  ask.directory = std::string(InstanceMessage::maxPayloadBytes - ask.encode().size() - 16, 'd');
  const std::string payload = ask.encode();
  ASSERT_LE(payload.size(), InstanceMessage::maxPayloadBytes);
  handleInstanceMessage(services, {InstanceMessage::askDrevan, payload}, parentWindow);
  ASSERT_NE(askSheet(), nullptr);
  askSheet()->close();
  testsupport::pumpPending();
}

}  // namespace orvek

// A message whose send the app never saw end: the app is killed (SIGKILL, in a child process) while the first message
// of a new chat is sending, and a fresh app starts on the same storage folders. The message is back in the chat it was
// written for, in its composer, said not to have been sent, with the send button to send it again; no other chat has
// it and nothing is sent twice.

#include <gtest/gtest.h>

#include <QtCore/QByteArray>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPlainTextEdit>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "App/Composer/ComposerRow.h"
#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/ComposerDrafts.h"
#include "App/Conversation/LocalDraftStore.h"
#include "App/Conversation/Views/Screen/ChannelView.h"
#include "App/Fixtures/FixtureRouter.h"
#include "App/Look/ComposerTextView.h"
#include "App/Networking/NetInspector.h"
#include "App/Services/AppServices.h"
#include "App/Shell/MainWindow.h"
#include "App/Shell/Windows.h"
#include "App/Tabs/Tab.h"
#include "App/UITest/UITestDriver.h"
#include "HomeFeedUITestSupport.h"
#include "Platform/Scheduler.h"
#include "TestSupport/ChildTest.h"
#include "TestSupport/TempDir.h"

namespace {

using orvek::uitest::UITestDriver;

// The child's part runs when this is set; the others say where it keeps its data, how it leaves the chat and when
// it is killed.
constexpr const char* kChildVariable = "ORVEK_UNSENT_CHILD";
constexpr const char* kFolderVariable = "ORVEK_UNSENT_FOLDER";
constexpr const char* kLeavesVariable = "ORVEK_UNSENT_LEAVES";
constexpr const char* kDelayVariable = "ORVEK_UNSENT_DELAY";
constexpr const char* kKilledLine = "killed while the first message was sending";

const std::string kMessage = "Please rerun the nightly job";
const std::string kNotSent = "Failed to send: The app closed before this message went out.";

// The shown chat that has no conversation yet (a new chat), with its composer built; null when none is shown.
orvek::ChannelView* shownNewChat(UITestDriver& app) {
  for (auto* channel : app.window().findChildren<orvek::ChannelView*>()) {
    if (channel->isVisible() && channel->composerRow() && !channel->model()->selection().conversationID().peek()) return channel;
  }
  return nullptr;
}

std::string shownText(QWidget* root, const QString& name) {
  auto* label = root ? root->findChild<QLabel*>(name) : nullptr;
  return label && label->isVisibleTo(root) ? label->text().toStdString() : std::string();
}

std::string fieldText(QWidget* root) {
  auto* field = root ? root->findChild<orvek::ComposerTextView*>(QStringLiteral("composer")) : nullptr;
  return field ? field->toPlainText().toStdString() : std::string();
}

bool usable(QWidget* root, const QString& name) {
  auto* widget = root ? root->findChild<QWidget*>(name) : nullptr;
  return widget && widget->isVisibleTo(root) && widget->isEnabled();
}

// Clicks the named control of `root` (a chat), as app.click does for the window's first one.
bool clickIn(UITestDriver& app, QWidget* root, const QString& name) {
  auto* widget = root ? root->findChild<QWidget*>(name) : nullptr;
  if (!widget || !widget->isVisible() || !widget->isEnabled()) return false;
  QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
  app.settle();
  return true;
}

// The requests that carry a message to an agent (a new conversation's first message or a chat post), made by this
// launch so far.
int messagePosts() {
  const auto& inspector = *orvek::uitest::appServices().diagnostics.netInspector;
  int count = 0;
  for (const auto* list : {&inspector.inFlight(), &inspector.recent()}) {
    for (const auto& entry : *list) {
      const bool carriesMessage =
          entry.path.ends_with("/api/conversations/new") ||
          (entry.path.find("/api/conversation/") != std::string::npos && entry.path.ends_with("/chat"));
      if (entry.method == "POST" && carriesMessage) ++count;
    }
  }
  return count;
}

// The drafts whose send an earlier launch left marked as running.
std::vector<std::string> markedSends() {
  std::vector<std::string> keys;
  for (const auto& [key, value] : orvek::uitest::appServices().conversations.drafts->suite().dictionaryRepresentation()) {
    if (key.ends_with(".sending")) keys.push_back(key.substr(0, key.size() - 8));
  }
  return keys;
}

// The first launch: a new chat, its first message sent, and the process killed while the agent has not answered
// (the fixture answers a new conversation's first message only after its network delay). With "leaves" set, the user
// opens another new chat in a tab of its own first, so the chat is in a tab that is not shown when the app ends.
void sendAndGetKilled() {
  orvek::uitest::useStorageFolder(std::getenv(kFolderVariable));
  orvek::setFixtureLaunchArgumentsForTesting(std::vector<std::string>{"orvek", "-UITestSlowFirstSend"});
  UITestDriver app;
  app.window().resize(1100, 760);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  ASSERT_TRUE(app.click(QStringLiteral("empty-detail-new-chat")));
  orvek::ChannelView* chat = nullptr;
  ASSERT_TRUE(app.waitUntil([&] { return (chat = shownNewChat(app)) != nullptr; }));
  auto* field = chat->findChild<orvek::ComposerTextView*>(QStringLiteral("composer"));
  ASSERT_NE(field, nullptr);
  field->setFocus(Qt::OtherFocusReason);
  QTest::keyClicks(field, QString::fromStdString(kMessage));
  app.settle();
  QTest::keyClick(field, Qt::Key_Return);
  ASSERT_TRUE(app.waitUntil(
      [&] { return shownText(chat, QStringLiteral("first-send-status")) == "Sending\u2026"; }));
  ASSERT_EQ(markedSends().size(), 1u);
  const std::string chatKey = chat->composerRow()->draftKey();
  if (std::getenv(kLeavesVariable)) {
    ASSERT_TRUE(app.click(QStringLiteral("home-mode-conversations")));
    ASSERT_TRUE(app.click(QStringLiteral("home-create-button")));
    ASSERT_TRUE(app.waitUntil([&] {
      auto* shown = shownNewChat(app);
      return shown && shown->composerRow()->draftKey() != chatKey;
    }));
  }
  auto& clock = platform::Scheduler::shared();
  const auto start = clock.now();
  const auto delay = platform::seconds(std::atof(std::getenv(kDelayVariable)));
  ASSERT_TRUE(app.waitUntil([&] { return clock.now() - start >= delay; }, delay + platform::seconds(1)));
  // Still in flight: the agent has not answered.
  ASSERT_EQ(markedSends(), std::vector<std::string>{chatKey});
  std::printf("%s: %s\n", kKilledLine, chatKey.c_str());
  std::fflush(stdout);
  std::raise(SIGKILL);
}

// Expects the shown chat to be an empty new chat other than the one keyed `chatKey`.
void expectAnotherEmptyNewChat(UITestDriver& app, const std::string& chatKey) {
  orvek::ChannelView* other = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    other = shownNewChat(app);
    return other && other->composerRow()->draftKey() != chatKey;
  }));
  app.settle();
  EXPECT_EQ(fieldText(other), "");
  EXPECT_EQ(shownText(other, QStringLiteral("composer-send-error-message")), "");
}

struct KillCase {
  const char* name;
  bool leavesTheChat;
  double killedAfterSeconds;
};

class UnsentMessageUITest : public ::testing::TestWithParam<KillCase> {};

TEST_P(UnsentMessageUITest, IsBackInItsChatAsNotSentAndSentOnlyWhenTheUserSendsIt) {
  if (std::getenv(kChildVariable)) {
    sendAndGetKilled();
    return;
  }
  const KillCase& c = GetParam();
  testsupport::TempDir folder;
  // The app goes before its folder does (the driver first, then the app, then the folder).
  struct EndAppFirst {
    ~EndAppFirst() { orvek::uitest::endTestApp(); }
  } endAppFirst;
  qputenv(kFolderVariable, QByteArray::fromStdString(folder.path()));
  qputenv(kDelayVariable, QByteArray::number(c.killedAfterSeconds));
  if (c.leavesTheChat) {
    qputenv(kLeavesVariable, "1");
  } else {
    qunsetenv(kLeavesVariable);
  }
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const auto run = testsupport::runTestInChild(
      kChildVariable, QString::fromStdString(std::string(test->test_suite_name()) + "." + test->name()));
  ASSERT_TRUE(run.finished) << run.output;
  ASSERT_FALSE(run.exitedNormally) << run.output;
  // The key of the chat's draft, as the child said last.
  const std::string killed = std::string(kKilledLine) + ": ";
  const auto said = run.output.find(killed);
  ASSERT_NE(said, std::string::npos) << run.output;
  const auto keyStart = said + killed.size();
  const std::string chatKey = run.output.substr(keyStart, run.output.find('\n', keyStart) - keyStart);

  // The next launch, on the same folders.
  orvek::uitest::useStorageFolder(folder.path());
  UITestDriver app;
  app.window().resize(1100, 760);
  ASSERT_NE(homefeedui::loadedFeed(app), nullptr);

  if (c.leavesTheChat) {
    // The tab shown last holds the other new chat; the message is not handed to it.
    expectAnotherEmptyNewChat(app, chatKey);
  } else {
    ASSERT_TRUE(app.waitUntil([&] { return shownNewChat(app) != nullptr; }));
    EXPECT_EQ(shownNewChat(app)->composerRow()->draftKey(), chatKey);
  }
  // Nor to a new chat opened now: the message stays with its chat, and so has one way to be sent.
  ASSERT_TRUE(app.click(QStringLiteral("home-mode-conversations")));
  ASSERT_TRUE(app.click(QStringLiteral("home-create-button")));
  expectAnotherEmptyNewChat(app, chatKey);

  // Its own chat, in the first tab, shows it as not sent.
  auto& tabs = *orvek::uitest::appServices().shell.windows->windows.peek().front()->router().tabs;
  ASSERT_GE(tabs.tabCount(), 2);
  ASSERT_TRUE(app.click(QString::fromStdString("mac-tab-" + orvek::tabIDString(tabs.tabs().front().id))));
  orvek::ChannelView* chat = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    chat = shownNewChat(app);
    return chat && chat->composerRow()->draftKey() == chatKey;
  }));
  ASSERT_TRUE(app.waitUntil([&] { return fieldText(chat) == kMessage; })) << fieldText(chat);
  ASSERT_TRUE(app.waitUntil([&] {
    return shownText(chat, QStringLiteral("composer-send-error-message")) == kNotSent;
  })) << shownText(chat, QStringLiteral("composer-send-error-message"));
  EXPECT_TRUE(usable(chat, QStringLiteral("composer-send-button")));
  app.savePicture(std::string("unsent-message-") + QString::fromUtf8(c.name).toLower().toStdString());
  // Nothing went out on its own.
  EXPECT_EQ(messagePosts(), 0);

  // The user sends it again: it goes once, and the chat shows it sent.
  ASSERT_TRUE(clickIn(app, chat, QStringLiteral("composer-send-button")));
  ASSERT_TRUE(app.waitUntil([&] {
    return messagePosts() == 1 && fieldText(chat).empty() &&
           shownText(chat, QStringLiteral("composer-send-error-message")).empty();
  }));
  auto model = chat->model();
  ASSERT_TRUE(app.waitUntil([&] {
    for (const auto& message : model->transcript().derivation().transcriptMessages().messages) {
      if (message.type() == "user" && message.displayText() == kMessage) return true;
    }
    return false;
  }, platform::seconds(30)));
  EXPECT_EQ(messagePosts(), 1);
  EXPECT_TRUE(markedSends().empty());
}

INSTANTIATE_TEST_SUITE_P(Killed, UnsentMessageUITest,
                         ::testing::Values(KillCase{"OnItsChatAtOnce", false, 0.0},
                                           KillCase{"OnItsChatAfter2s", false, 2.0},
                                           KillCase{"InATabNotShown", true, 1.0}),
                         [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

}  // namespace

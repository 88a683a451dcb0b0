// The conversation screen in fixture mode, reached through the feed: a conversation opened from its feed row, a new
// chat with the options card above the composer, an archived conversation with its bar, "Unable to Load" for a
// failed new chat, and the agent-upgrade callout of a VM whose agent is too old. A picture of each is saved.

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QStackedWidget>

#include "App/Look/ComposerTextView.h"
#include "App/Fixtures/FixtureEnv.h"
#include "App/Conversation/ActiveConversationTracker.h"
#include "App/Conversation/ChannelViewModel.h"
#include "App/Fixtures/FixtureNames.h"
#include "App/Conversation/Views/Screen/ChannelView.h"
#include "App/Look/AppStyle.h"
#include "App/HomeFeed/HomeFeedSidebarListView.h"
#include "App/HomeFeed/HomeFeedSidebarView.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/Services/AppServices.h"
#include "App/SignIn/SessionServices.h"
#include "App/UITest/UITestDriver.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"
#include "Platform/UserDefaults.h"

namespace {

using orvek::uitest::UITestDriver;

// The conversation screen on screen now (the deck keeps other pages hidden).
orvek::ChannelView* shownChannel(UITestDriver& app) {
  for (auto* channel : app.window().findChildren<orvek::ChannelView*>()) {
    if (channel->isVisible()) return channel;
  }
  return nullptr;
}

// The name of the screen's current content page.
QString shownContent(orvek::ChannelView* channel) {
  auto* stack = channel ? channel->findChild<QStackedWidget*>(QStringLiteral("channel-content")) : nullptr;
  return stack && stack->currentWidget() ? stack->currentWidget()->objectName() : QString();
}

bool visibleIn(orvek::ChannelView* channel, const QString& name) {
  auto* widget = channel ? channel->findChild<QWidget*>(name) : nullptr;
  return widget && widget->isVisible();
}

class ChannelViewUITest : public ::testing::Test {
 protected:
  orvek::uitest::FixtureLaunch launch_;
};

TEST_F(ChannelViewUITest, ConversationNewChatArchivedUnableToLoadAndCallout) {
  UITestDriver app;
  app.window().resize(1200, 800);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  auto& model = feed->model();
  const std::string alpha = orvek::uitest::fixtureEnv().alphaVMName();

  // A conversation row of the feed opens the conversation screen in place of the old placeholder.
  const std::string conversation = "conv-alpha-2";
  ASSERT_TRUE(homefeedui::clickConversationRow(app, feed, conversation));
  orvek::ChannelView* channel = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    channel = shownChannel(app);
    return channel && channel->model()->selection().conversationID().peek() == conversation &&
           shownContent(channel) == QStringLiteral("channel-conversation") &&
           !channel->model()->transcript().derivation().transcriptMessages().messages.empty();
  }));
  EXPECT_TRUE(visibleIn(channel, QStringLiteral("composer")));
  EXPECT_FALSE(visibleIn(channel, QStringLiteral("new-conversation-options")));
  EXPECT_FALSE(visibleIn(channel, QStringLiteral("chat-archived-bar")));
  // The conversation on screen is recorded for the rest of the app.
  const auto* services = model.appServices();
  ASSERT_TRUE(services && services->conversations.activeConversation);
  EXPECT_EQ(services->conversations.activeConversation->target(),
            (orvek::ActiveConversationTracker::Target{alpha, conversation}));
  // The composer is reachable from the keyboard.
  auto* composer = channel->findChild<orvek::ComposerTextView*>(QStringLiteral("composer"));
  ASSERT_NE(composer, nullptr);
  EXPECT_NE(composer->focusPolicy() & Qt::TabFocus, 0);
  app.savePicture("channel-conversation");

  // A new chat (in a tab of its own): the welcome fills the screen and the options card stands above the composer.
  model.startNewChat(alpha, true);
  const bool newChatShown = app.waitUntil([&] {
    channel = shownChannel(app);
    return channel && shownContent(channel) == QStringLiteral("channel-welcome") &&
           visibleIn(channel, QStringLiteral("new-conversation-options"));
  });
  if (!newChatShown) app.savePicture("channel-new-chat-missing");
  ASSERT_TRUE(newChatShown) << (channel ? shownContent(channel).toStdString() : std::string("no screen"));
  for (const char* name : {"vm-picker", "model-picker", "dir-picker"}) {
    EXPECT_TRUE(visibleIn(channel, QString::fromUtf8(name))) << name;
  }
  EXPECT_TRUE(visibleIn(channel, QStringLiteral("composer")));
  app.savePicture("channel-new-chat");
  // The cards around the composer follow a change of colour scheme made while they are shown.
  {
    auto* card = channel->findChild<QWidget*>(QStringLiteral("new-conversation-options"));
    ASSERT_NE(card, nullptr);
    const QPalette before = QApplication::palette();
    for (const auto scheme : {orvek::ColorScheme::dark, orvek::ColorScheme::light}) {
      QApplication::setPalette(orvek::paletteFor(scheme));
      app.settle();
      const QImage shot = card->grab().toImage();
      // Beside the rows' text, inside the rounded border.
      const QColor fill = shot.pixelColor(shot.width() / 2, 4);
      EXPECT_EQ(fill.lightnessF() < 0.5, scheme == orvek::ColorScheme::dark)
          << "the options card's fill " << fill.name().toStdString();
    }
    QApplication::setPalette(before);
    app.settle();
  }

  // An archived conversation: the archived bar takes the composer's place.
  orvek::RecentConversation archived;
  archived.vmName = alpha;
  archived.conversationID = "conv-alpha-archived";
  model.openConversation(archived, orvek::OpenDisposition::newTab);
  ASSERT_TRUE(app.waitUntil([&] {
    channel = shownChannel(app);
    return channel && channel->model()->selection().conversationID().peek() == archived.conversationID &&
           visibleIn(channel, QStringLiteral("chat-archived-bar"));
  }));
  EXPECT_FALSE(visibleIn(channel, QStringLiteral("composer")));
  EXPECT_TRUE(visibleIn(channel, QStringLiteral("chat-unarchive")));
  app.savePicture("channel-archived");

  // A new chat whose load failed before any conversation was chosen: "Unable to Load" with its Retry, no composer.
  model.startNewChat(orvek::uitest::fixtureEnv().betaVMName(), true);
  ASSERT_TRUE(app.waitUntil([&] {
    channel = shownChannel(app);
    return channel && channel->model()->selection().vmName == orvek::uitest::fixtureEnv().betaVMName() &&
           !channel->model()->selection().conversationID().peek();
  }));
  channel->model()->selection().setError(std::string("The agent on this VM did not answer."));
  ASSERT_TRUE(app.waitUntil([&] { return shownContent(channel) == QStringLiteral("channel-unable-to-load"); }));
  EXPECT_TRUE(visibleIn(channel, QStringLiteral("channel-load-retry")));
  EXPECT_FALSE(visibleIn(channel, QStringLiteral("channel-load-sign-in")));
  EXPECT_FALSE(visibleIn(channel, QStringLiteral("composer")));
  auto* description = channel->findChild<QLabel*>(QStringLiteral("channel-unable-to-load-description"));
  ASSERT_NE(description, nullptr);
  EXPECT_EQ(description->text(), QStringLiteral("The agent on this VM did not answer."));
  app.savePicture("channel-unable-to-load");
  channel->model()->selection().setError(std::nullopt);

  // The callout: shown in fixture mode only with its switch, for a VM whose agent is too old for the stream.
  // What "-UITestUpgradeCallout 1" leaves in the settings at launch (one test program runs with one set of switches).
  services->defaults().set("UITest.UpgradeCallout", true);
  auto streams = model.vmStreamManager();
  ASSERT_NE(streams, nullptr);
  auto states = streams->connectionStates.peek();
  states[alpha] = orvek::VMStreamManager::ConnectionState::unsupported();
  streams->connectionStates.set(states);
  orvek::RecentConversation other;
  other.vmName = alpha;
  other.conversationID = "conv-alpha-1";
  model.openConversation(other, orvek::OpenDisposition::newTab);
  ASSERT_TRUE(app.waitUntil([&] {
    channel = shownChannel(app);
    return channel && channel->model()->selection().conversationID().peek() == other.conversationID &&
           visibleIn(channel, QStringLiteral("drevan-upgrade-callout"));
  }));
  app.savePicture("channel-upgrade-callout");
  // Every screen has its callout; the one of the screen on show is pressed.
  const auto press = [&](const char* name) {
    auto* button = channel->findChild<QWidget*>(QString::fromUtf8(name));
    if (!button || !button->isVisible()) return false;
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    app.settle();
    return true;
  };
  ASSERT_TRUE(press("drevan-upgrade-callout-button"));
  ASSERT_TRUE(app.waitUntil([&] { return app.find(QStringLiteral("drevan-upgrade-sheet")) != nullptr; }));
  app.savePicture("channel-upgrade-sheet", QStringLiteral("drevan-upgrade-sheet"));
  EXPECT_TRUE(visibleIn(channel, QStringLiteral("drevan-upgrade-callout"))) << "the card stays behind the sheet";
  ASSERT_TRUE(app.click(QStringLiteral("drevan-upgrade-done")));
  ASSERT_TRUE(press("drevan-upgrade-callout-dismiss"));
  EXPECT_FALSE(visibleIn(channel, QStringLiteral("drevan-upgrade-callout")));
  EXPECT_TRUE(
      services->conversations.dismissedUpgradeCallouts->contains(alpha));
  services->defaults().removeObject("UITest.UpgradeCallout");
}

}  // namespace

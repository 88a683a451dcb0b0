// What an open conversation shows at once, in fixture mode: a message sent into an existing conversation stands at
// the end of the transcript as pending the moment it is sent and gives way to the delivered message; a rename from
// the sidebar reaches the conversation's header and the window title at once, not at the next full reload.

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtCore/QStringList>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPlainTextEdit>

#include <string>

#include "App/Look/ComposerTextView.h"
#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/Views/Screen/ChannelView.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/Transcript/SelectableTextView.h"
#include "App/Look/AppStyle.h"
#include "App/Services/AppServices.h"
#include "App/UITest/UITestDriver.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"
#include "App/HomeFeed/HomeFeedActionState.h"
#include "App/HomeFeed/HomeFeedLoadState.h"

namespace {

using orvek::uitest::UITestDriver;

class ConversationUpdatesUITest : public ::testing::Test {
 protected:
  orvek::uitest::FixtureLaunch launch_;
};

// The conversation's screen once its transcript and composer are built; null when it never showed.
orvek::ChannelView* openedConversation(UITestDriver& app, orvek::HomeFeedView* feed, const std::string& id) {
  if (!feed || !homefeedui::clickConversationRow(app, feed, id)) return nullptr;
  orvek::ChannelView* channel = nullptr;
  app.waitUntil([&] {
    channel = homefeedui::visibleChannel(app, id);
    return channel && channel->composerRow() && !channel->model()->selection().isLoading().peek() &&
           !channel->model()->transcript().derivation().transcriptMessages().messages.empty();
  });
  return channel && channel->composerRow() ? channel : nullptr;
}

QString shownText(QWidget* root, const QString& name) {
  auto* label = root ? root->findChild<QLabel*>(name) : nullptr;
  return label && label->isVisibleTo(root) ? label->text() : QString();
}

// The sent text in the pending bubble, when one is shown.
QString pendingText(QWidget* root) {
  auto* bubble = root ? root->findChild<QWidget*>(QStringLiteral("first-send-pending")) : nullptr;
  if (!bubble || !bubble->isVisibleTo(root)) return {};
  QStringList pieces;
  for (auto* piece : bubble->findChildren<orvek::SelectableTextView*>()) pieces << piece->text();
  return pieces.join(QString());
}

// The header scrolls away above a long transcript; its title is read whether or not it is in view.
QString headerTitle(QWidget* root) {
  auto* label = root ? root->findChild<QLabel*>(QStringLiteral("transcript-header-title")) : nullptr;
  return label ? label->text() : QString();
}

// The shown bubble named `name` whose text is `text`, as it lies in the window.
QRect bubbleShowing(QWidget* root, const QString& name, const QString& text) {
  for (auto* bubble : root->findChildren<QWidget*>(name)) {
    if (!bubble->isVisibleTo(root)) continue;
    QStringList pieces;
    for (auto* piece : bubble->findChildren<orvek::SelectableTextView*>()) pieces << piece->text();
    if (pieces.join(QString()) == text) return QRect(bubble->mapTo(root->window(), QPoint(0, 0)), bubble->size());
  }
  return {};
}

bool visibleIn(QWidget* root, const QString& name) {
  auto* widget = root ? root->findChild<QWidget*>(name) : nullptr;
  return widget && widget->isVisibleTo(root);
}

TEST_F(ConversationUpdatesUITest, AMessageSentIntoAnExistingConversationShowsAtOnceUntilItIsDelivered) {
  UITestDriver app;
  app.window().resize(1100, 760);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  const std::string conversation = "conv-alpha-2";
  orvek::ChannelView* channel = openedConversation(app, feed, conversation);
  ASSERT_NE(channel, nullptr);
  auto model = channel->model();
  const std::size_t before = model->transcript().derivation().transcriptMessages().messages.size();
  ASSERT_GT(before, 0u);
  auto* field = channel->findChild<orvek::ComposerTextView*>(QStringLiteral("composer"));
  ASSERT_NE(field, nullptr);
  field->setFocus(Qt::OtherFocusReason);
  const QString text = QStringLiteral("Please rerun the nightly job, then compare the timings of the three slowest "
                                      "suites with last week's and tell me which got slower");
  QTest::keyClicks(field, text);
  app.settle();
  QTest::keyClick(field, Qt::Key_Return);
  // No time passes: the message is on screen the moment it is sent, with its status.
  app.settle();
  EXPECT_EQ(pendingText(channel), text);
  const QString status = shownText(channel, QStringLiteral("first-send-status"));
  EXPECT_TRUE(status == QStringLiteral("Sending\u2026") || status == QStringLiteral("Sent \u00b7 syncing\u2026"))
      << status.toStdString();
  const QRect pending = bubbleShowing(channel, QStringLiteral("first-send-pending"), text);
  ASSERT_FALSE(pending.isEmpty());
  homefeedui::saveWindowSizePictures(app, "conversation-send-pending");
  // The agent takes it: the status says so while the cache has not delivered it.
  ASSERT_TRUE(app.waitUntil([&] {
    return shownText(channel, QStringLiteral("first-send-status")) == QStringLiteral("Sent \u00b7 syncing\u2026") ||
           !visibleIn(channel, QStringLiteral("first-send-pending"));
  }, platform::seconds(2)));
  // Delivered: the transcript's own row takes its place and the pending bubble goes.
  auto delivered = [&] {
    const auto& messages = model->transcript().derivation().transcriptMessages().messages;
    for (std::size_t i = before; i < messages.size(); ++i) {
      if (messages[i].type() == "user" && messages[i].displayText() == text.toStdString()) return true;
    }
    return false;
  };
  ASSERT_TRUE(app.waitUntil(delivered, platform::seconds(30)));
  ASSERT_TRUE(app.waitUntil([&] { return !visibleIn(channel, QStringLiteral("first-send-pending")); }));
  EXPECT_FALSE(model->composer().pendingFirstMessage.peek().has_value());
  // The delivered bubble stands where the pending one stood, its text wrapped the same: nothing jumps.
  app.settle();
  const QRect shown = bubbleShowing(channel, QStringLiteral("user-text-bubble"), text);
  ASSERT_FALSE(shown.isEmpty());
  EXPECT_NEAR(shown.width(), pending.width(), 1) << "pending " << pending.width() << ", delivered " << shown.width();
  EXPECT_NEAR(shown.height(), pending.height(), 1);
  EXPECT_NEAR(shown.right(), pending.right(), 1);
  app.savePicture("conversation-send-delivered");
}

TEST_F(ConversationUpdatesUITest, ARenameReachesTheHeaderAndTheWindowTitleAtOnce) {
  UITestDriver app;
  app.window().resize(1100, 760);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  const std::string conversation = "conv-alpha-2";
  orvek::ChannelView* channel = openedConversation(app, feed, conversation);
  ASSERT_NE(channel, nullptr);
  ASSERT_TRUE(app.waitUntil([&] { return !headerTitle(channel).isEmpty(); }));
  const QString original = headerTitle(channel);
  ASSERT_TRUE(app.waitUntil([&] { return app.window().windowTitle().contains(original); }))
      << app.window().windowTitle().toStdString();

  // Renamed through the sidebar's rename, as its menu item and field do.
  auto& model = feed->model();
  orvek::RecentConversation row;
  for (const auto& item : model.loading().feed.peek()) {
    if (const auto* c = item.asConversation(); c && c->conversationID == conversation) row = *c;
  }
  ASSERT_EQ(row.conversationID, conversation);
  auto sidebarTitle = [&]() -> std::string {
    for (const auto& item : model.loading().feed.peek()) {
      if (const auto* c = item.asConversation(); c && c->conversationID == conversation) return c->title.value_or("");
    }
    return "";
  };
  const std::string before = sidebarTitle();
  model.beginRename(row);
  model.actions().renameText.set("Nightly job follow-up");
  model.commitRename(row);
  // The agent answers with the name it keeps; the sidebar shows it first.
  ASSERT_TRUE(app.waitUntil([&] { return sidebarTitle() != before; }, platform::seconds(30)));
  const QString name = QString::fromStdString(sidebarTitle());
  ASSERT_FALSE(name.isEmpty());
  // The header and the window title follow at once, not at the next full reload.
  ASSERT_TRUE(app.waitUntil([&] {
    return headerTitle(channel) == name && app.window().windowTitle().contains(name);
  }, platform::seconds(2)))
      << name.toStdString() << ": " << headerTitle(channel).toStdString() << " / "
      << app.window().windowTitle().toStdString();
  homefeedui::saveWindowSizePictures(app, "conversation-renamed");
}

}  // namespace

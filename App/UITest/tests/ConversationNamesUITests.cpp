// One conversation shows one name and one last message everywhere, in fixture mode: the window title follows the
// selected tab (a viewer tab's own title while it is selected, the chat's current name once the chat tab is back,
// renamed or not, after the viewer tab closed, after reopening from the sidebar and minutes later), and the sidebar's
// card of a conversation shows the message the conversation ends with after a send, also for a conversation that had
// none and for a voice recording sent into it.

#include <gtest/gtest.h>

#include <QtGui/QTextLayout>
#include <QtTest/QTest>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QToolButton>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "App/Look/ComposerTextView.h"
#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/Views/Screen/ChannelView.h"
#include "App/Fixtures/FixtureEnv.h"
#include "App/HomeFeed/ExpandedConversationRow.h"
#include "App/Recording/ComposerRecorder.h"
#include "App/Recording/RecordingCapture.h"
#include "App/HomeFeed/HomeFeedRename.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/Services/AppServices.h"
#include "App/Tabs/TabsModel.h"
#include "App/Transcript/SelectableTextView.h"
#include "App/UITest/UITestDriver.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"

namespace {

using orvek::uitest::UITestDriver;

class ConversationNamesUITest : public ::testing::Test {
 protected:
  orvek::uitest::FixtureLaunch launch_;
};

// The conversation's screen once it has loaded; null when it never showed.
orvek::ChannelView* loadedConversation(UITestDriver& app, const std::string& id) {
  orvek::ChannelView* channel = nullptr;
  app.waitUntil([&] {
    channel = homefeedui::visibleChannel(app, id);
    return channel && channel->composerRow() && !channel->model()->selection().isLoading().peek();
  }, platform::seconds(20));
  return channel;
}

// Clicks the link to `url` where the transcript draws it; false when no shown piece draws it.
bool clickLink(UITestDriver& app, QWidget* root, const QString& url) {
  orvek::SelectableTextView* shown = nullptr;
  QPoint point;
  const bool found = app.waitUntil([&] {
    for (auto* piece : root->findChildren<orvek::SelectableTextView*>()) {
      if (!piece->isVisible()) continue;
      for (const auto& span : piece->spans()) {
        if (span.link != url) continue;
        const int middle = span.start + span.length / 2;
        const QTextLine line = piece->textLayout().lineForTextPosition(middle);
        if (!line.isValid()) continue;
        const QPoint at(static_cast<int>(line.cursorToX(middle)), static_cast<int>(line.y() + line.height() / 2));
        if (!piece->visibleRegion().contains(at)) continue;
        shown = piece;
        point = at;
        return true;
      }
    }
    return false;
  }, platform::seconds(20));
  if (!found) return false;
  QTest::mouseClick(shown, Qt::LeftButton, {}, point);
  return true;
}

// The tab's chip in the strip, when shown.
QWidget* chip(UITestDriver& app, const QUuid& tab) {
  const QString name = QString::fromStdString("mac-tab-" + orvek::tabIDString(tab));
  for (auto* widget : app.window().findChildren<QWidget*>(name)) {
    if (widget->isVisible()) return widget;
  }
  return nullptr;
}

std::optional<QUuid> firstTabOfKind(const orvek::TabsModel& tabs, orvek::TabKind kind) {
  for (const auto& tab : tabs.tabs()) {
    if (tab.kind == kind) return tab.id;
  }
  return std::nullopt;
}

TEST_F(ConversationNamesUITest, TheWindowTitleFollowsTheSelectedTabAndTheConversationsCurrentName) {
  UITestDriver app;
  app.window().resize(1200, 800);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  auto& tabs = feed->model().workspace().tabs();
  const std::string id = "conv-alpha-1";
  const QString vm = QString::fromStdString(orvek::uitest::fixtureEnv().alphaVMName());
  const QString viewerTitle = QStringLiteral("fixture-notes.md \u2014 ") + vm;
  auto titled = [&](const QString& title) {
    return app.waitUntil([&] { return app.window().windowTitle() == title; }, platform::seconds(10));
  };

  struct Step {
    const char* name;
    std::optional<QString> renameTo;  // none: the conversation keeps the name it has
    QString chatTitle;
  };
  const Step steps[] = {
      {"as listed", std::nullopt, QString::fromStdString(id) + QStringLiteral(" \u2014 ") + vm},
      {"renamed", QStringLiteral("walk-two"), QStringLiteral("walk-two \u2014 ") + vm},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.renameTo) {
      ASSERT_TRUE(homefeedui::renameFromSidebar(app, feed, id, *step.renameTo));
    }
    ASSERT_TRUE(homefeedui::clickConversationRow(app, feed, id));
    orvek::ChannelView* channel = loadedConversation(app, id);
    ASSERT_NE(channel, nullptr);
    EXPECT_TRUE(titled(step.chatTitle)) << app.window().windowTitle().toStdString();

    // A file link opens the file in a viewer tab: the window is titled after that tab.
    ASSERT_TRUE(clickLink(app, channel, QStringLiteral("sandbox:/tmp/fixture-notes.md")));
    ASSERT_TRUE(app.waitUntil([&] {
      const auto selected = tabs.selectedTab();
      return selected && selected->kind == orvek::TabKind::viewer;
    }));
    EXPECT_TRUE(titled(viewerTitle)) << app.window().windowTitle().toStdString();

    // Back on the chat tab, by its chip: the chat's name again.
    const auto chat = firstTabOfKind(tabs, orvek::TabKind::chat);
    ASSERT_TRUE(chat);
    QWidget* chatChip = nullptr;
    ASSERT_TRUE(app.waitUntil([&] { return (chatChip = chip(app, *chat)) != nullptr; }));
    QTest::mouseClick(chatChip, Qt::LeftButton, {}, chatChip->rect().center());
    ASSERT_TRUE(app.waitUntil([&] { return tabs.selection() == chat; }));
    EXPECT_TRUE(titled(step.chatTitle)) << app.window().windowTitle().toStdString();

    // The viewer tab closed by its chip's close button.
    const auto viewer = firstTabOfKind(tabs, orvek::TabKind::viewer);
    ASSERT_TRUE(viewer);
    auto* close = app.window().findChild<QToolButton*>(
        QString::fromStdString("mac-tab-close-" + orvek::tabIDString(*viewer)));
    ASSERT_NE(close, nullptr);
    close->click();
    ASSERT_TRUE(app.waitUntil([&] { return !firstTabOfKind(tabs, orvek::TabKind::viewer); }));
    EXPECT_TRUE(titled(step.chatTitle)) << app.window().windowTitle().toStdString();

    // Reopened from the sidebar, and minutes later.
    ASSERT_TRUE(homefeedui::clickConversationRow(app, feed, id));
    ASSERT_NE(loadedConversation(app, id), nullptr);
    EXPECT_TRUE(titled(step.chatTitle)) << app.window().windowTitle().toStdString();
    auto& clock = orvek::uitest::appServices().scheduler();
    const auto later = clock.now() + platform::seconds(9 * 60);
    ASSERT_TRUE(app.waitUntil([&] { return clock.now() >= later; }, platform::seconds(10 * 60), platform::seconds(5)));
    EXPECT_EQ(app.window().windowTitle().toStdString(), step.chatTitle.toStdString());
  }
  homefeedui::saveWindowSizePictures(app, "window-title-after-viewer-tab");
}

// The text the sidebar's card of the conversation shows ("" while it has none), or none without a card.
std::optional<std::string> cardBody(UITestDriver& app, const std::string& id) {
  for (auto* card : app.window().findChildren<orvek::ExpandedConversationRow*>()) {
    if (!card->isVisible() || card->conversation().conversationID != id) continue;
    return card->preparedBody() ? card->preparedBody()->text : std::string("Loading\u2026");
  }
  return std::nullopt;
}

TEST_F(ConversationNamesUITest, TheSidebarsCardShowsTheLastMessageAfterASend) {
  UITestDriver app;
  app.window().resize(1200, 800);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  struct Case {
    std::string id;
    std::string before;  // what the card shows before the sends
  };
  const Case cases[] = {
      {"conv-beta-1", "Fixture agent reply #9"},
      {"conv-alpha-empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    ASSERT_TRUE(homefeedui::clickConversationRow(app, feed, c.id));
    orvek::ChannelView* channel = loadedConversation(app, c.id);
    ASSERT_NE(channel, nullptr);
    // The cards of the feed, with their bodies, as the conversations mode shows them by default.
    feed->model().storedDefaults().setConversationDensity(orvek::ConversationFeedDensity::full);
    ASSERT_TRUE(app.waitUntil([&] {
      const auto body = cardBody(app, c.id);
      return body && body->starts_with(c.before) && (!c.before.empty() || body->empty());
    })) << cardBody(app, c.id).value_or("(no card)");

    for (const char* text : {"Please rerun the nightly job", "And the weekly one"}) {
      auto* composer = channel->findChild<orvek::ComposerTextView*>(QStringLiteral("composer"));
      ASSERT_NE(composer, nullptr);
      composer->setFocus(Qt::OtherFocusReason);
      QTest::keyClicks(composer, QString::fromUtf8(text));
      QTest::keyClick(composer, Qt::Key_Return);
      const std::string echo = std::string("fixture echo: ") + text;
      ASSERT_TRUE(app.waitUntil([&] {
        for (const auto& message : channel->model()->transcript().derivation().transcriptMessages().messages) {
          if (message.displayText() == echo) return true;
        }
        return false;
      }, platform::seconds(30)));
      // The card follows what the conversation now ends with.
      EXPECT_TRUE(app.waitUntil([&] { return cardBody(app, c.id) == echo; }, platform::seconds(60)))
          << cardBody(app, c.id).value_or("(no card)");
    }
    homefeedui::usePaintedRows(feed);
  }
  feed->model().storedDefaults().setConversationDensity(orvek::ConversationFeedDensity::full);
  homefeedui::saveWindowSizePictures(app, "sidebar-card-after-send");
}

// A voice recording sent from an empty conversation: once the conversation shows it, so does the sidebar's card,
// instead of "No messages yet".
TEST_F(ConversationNamesUITest, ARecordingSentFromAnEmptyConversationReachesItsCard) {
  orvek::uitest::useRecordingCapture([] {
    return std::make_unique<orvek::RecordingCapture>(orvek::CaptureSourceElement{"audiotestsrc", "is-live=true"});
  });
  UITestDriver app;
  app.window().resize(1200, 800);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  const std::string id = "conv-alpha-empty";
  ASSERT_TRUE(homefeedui::clickConversationRow(app, feed, id));
  orvek::ChannelView* channel = loadedConversation(app, id);
  ASSERT_NE(channel, nullptr);
  feed->model().storedDefaults().setConversationDensity(orvek::ConversationFeedDensity::full);
  ASSERT_TRUE(app.waitUntil([&] { return cardBody(app, id) == std::string(); }))
      << cardBody(app, id).value_or("(no card)");

  auto& recorder = *orvek::uitest::appServices().recording.composerRecorder;
  auto* record = channel->findChild<QToolButton*>(QStringLiteral("composer-record-voice"));
  ASSERT_NE(record, nullptr);
  record->click();
  ASSERT_TRUE(app.waitUntil([&] { return recorder.phase.peek() == orvek::ComposerRecorder::Phase::recording; }));
  // The microphone is a real-time source: the recording holds sound once its level bars have moved.
  ASSERT_TRUE(app.waitUntil([&] { return recorder.waveform.peek() != orvek::ComposerRecorder::idleWaveform(); },
                            platform::seconds(30), platform::seconds(0.01)));
  ASSERT_TRUE(app.click(QStringLiteral("composer-recording-send")));
  ASSERT_TRUE(app.waitUntil([&] { return recorder.phase.peek() == orvek::ComposerRecorder::Phase::idle; }));
  ASSERT_FALSE(recorder.sendError.peek().has_value());
  std::string last;
  ASSERT_TRUE(app.waitUntil([&] {
    const auto& messages = channel->model()->transcript().derivation().transcriptMessages().messages;
    last = messages.empty() ? std::string() : messages.back().displayText();
    return !last.empty();
  }, platform::seconds(30)));
  EXPECT_TRUE(app.waitUntil([&] { return cardBody(app, id) == last; }, platform::seconds(60)))
      << last << " / " << cardBody(app, id).value_or("(no card)");
}

}  // namespace

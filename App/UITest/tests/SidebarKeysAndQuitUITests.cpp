// The sidebar and the app menu from the keyboard, in fixture mode: Down in the search field moves into the results
// and Return opens the row; the list is one stop of the Tab walk, and Tab from a card row walks that row's buttons
// before it leaves the list; a card with a long last message keeps its fixed height in the medium density; Quit
// (Ctrl+Q) in the application menu asks first while a recording is being made.

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QToolButton>

#include "App/HomeFeed/ExpandedConversationRow.h"
#include "App/HomeFeed/HomeFeedSidebarListView.h"
#include "App/HomeFeed/HomeFeedSidebarView.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/Recording/ComposerRecorder.h"
#include "App/Services/AppServices.h"
#include "App/Shell/SidebarToolbar.h"
#include "App/UITest/UITestDriver.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"
#include "App/HomeFeed/HomeFeedRoutingState.h"

namespace {

using orvek::uitest::UITestDriver;

bool isInside(const QWidget* widget, const QWidget* ancestor) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    if (w == ancestor) return true;
  }
  return false;
}

class SidebarKeysUITest : public ::testing::Test {
 protected:
  // The window with its feed in the Conversations mode at the medium density (conversation rows are cards).
  orvek::HomeFeedSidebarListView* cardsList(UITestDriver& app) {
    app.window().resize(1200, 760);
    auto* feed = homefeedui::loadedFeed(app);
    if (!feed) return nullptr;
    feed_ = feed;
    app.window().activateWindow();
    feed->model().storedDefaults().setConversationDensity(orvek::ConversationFeedDensity::medium);
    if (!app.click(QStringLiteral("home-mode-conversations"))) return nullptr;
    auto* list = app.find<orvek::HomeFeedSidebarListView>(QStringLiteral("home-sidebar-list"));
    if (!list || !app.waitUntil([&] {
          for (int row = 0; row < list->listModel().rowCount(); ++row) {
            if (list->isKeyboardStop(row) && list->cardWidgetAt(row)) return true;
          }
          return false;
        })) {
      return nullptr;
    }
    app.settle();
    return list;
  }

  std::string opened() const {
    const auto& target = feed_->model().routing().openedVMBox.value.peek();
    return target && target->conversationID ? *target->conversationID : std::string();
  }

  orvek::HomeFeedView* feed_ = nullptr;
  orvek::uitest::FixtureLaunch launch_;
};

TEST_F(SidebarKeysUITest, DownFromTheSearchFieldIntoTheResultsAndReturnOpensTheRow) {
  UITestDriver app;
  auto* list = cardsList(app);
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(app.click(QStringLiteral("home-search-button")));
  orvek::SearchField* field = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    field = app.window().findChild<orvek::SearchField*>();
    return field && field->isVisible() && field->hasFocus();
  }));
  QTest::keyClick(field, Qt::Key_Down);
  app.settle();
  EXPECT_EQ(QApplication::focusWidget(), list);
  ASSERT_GE(list->keyboardRow(), 0);
  EXPECT_TRUE(list->showsKeyboardRing());
  const auto* item = list->listModel().itemAt(list->keyboardRow());
  ASSERT_TRUE(item && item->asConversation());
  const std::string conversation = item->asConversation()->conversationID;
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_TRUE(app.waitUntil([&] { return opened() == conversation; })) << opened();
}

TEST_F(SidebarKeysUITest, TabFromACardRowWalksItsButtonsThenLeavesTheList) {
  UITestDriver app;
  auto* list = cardsList(app);
  ASSERT_NE(list, nullptr);
  // Reached by Tab, then one row down with the arrows: the keyboard row is a card's.
  list->setFocus(Qt::TabFocusReason);
  app.settle();
  QTest::keyClick(list, Qt::Key_Down);
  app.settle();
  ASSERT_GE(list->keyboardRow(), 0);
  QWidget* card = list->cardWidgetAt(list->keyboardRow());
  ASSERT_NE(card, nullptr);
  int cardButtons = 0;
  for (auto* button : card->findChildren<QAbstractButton*>()) {
    if (button->isVisibleTo(card) && button->isEnabled() && !button->objectName().isEmpty()) ++cardButtons;
  }
  ASSERT_GT(cardButtons, 0);

  // Tab walks the row's buttons, each one once, and then leaves the list (no other row's button is a stop).
  std::vector<std::string> stops;
  QWidget* after = nullptr;
  for (int i = 0; i < cardButtons + 1; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    app.settle();
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    if (isInside(focused, card)) {
      stops.push_back(focused->objectName().toStdString());
      continue;
    }
    after = focused;
    break;
  }
  EXPECT_EQ(static_cast<int>(stops.size()), cardButtons);
  ASSERT_NE(after, nullptr);
  EXPECT_FALSE(isInside(after, list)) << after->objectName().toStdString();
  // Shift+Tab comes back to the list, and from a row's button Escape goes back to its row.
  QTest::keyClick(after, Qt::Key_Backtab);
  app.settle();
  EXPECT_EQ(QApplication::focusWidget(), list);
  QTest::keyClick(list, Qt::Key_Tab);
  app.settle();
  ASSERT_TRUE(isInside(QApplication::focusWidget(), card));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  app.settle();
  EXPECT_EQ(QApplication::focusWidget(), list);
  EXPECT_TRUE(list->showsKeyboardRing());
}

TEST_F(SidebarKeysUITest, MediumCardWithALongLastMessageKeepsItsFixedHeight) {
  UITestDriver app;
  auto* list = cardsList(app);
  ASSERT_NE(list, nullptr);
  orvek::ExpandedConversationRow* card = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    for (auto* shown : list->findChildren<orvek::ExpandedConversationRow*>()) {
      if (shown->isVisible() && shown->preparedBody()) card = shown;
    }
    return card != nullptr;
  }));
  // A last message of three hundred lines.
  std::string longReply;
  for (int i = 1; i <= 300; ++i) longReply += "Line " + std::to_string(i) + " of the long reply\n\n";
  auto* caches = feed_->model().markdownCaches();
  ASSERT_NE(caches, nullptr);
  card->setPreparedBody({longReply, "fit-long-card", caches});
  app.settle();
  app.settle();
  EXPECT_TRUE(card->bodyOverflows());
  EXPECT_LE(card->height(), 260) << card->height();
  // Its row in the list is as tall as the card, not as the whole message.
  for (int row = 0; row < list->listModel().rowCount(); ++row) {
    if (list->cardWidgetAt(row) && isInside(card, list->cardWidgetAt(row))) {
      EXPECT_LE(list->visualRect(list->listModel().index(row)).height(), 280);
    }
  }
  EXPECT_EQ(homefeedui::misplacedSidebarCards(list), "");
  homefeedui::savePalettePictures(card, "fit-medium-card-long");
}

class QuitUITest : public ::testing::Test {
 protected:
  orvek::uitest::FixtureLaunch launch_;
};

TEST_F(QuitUITest, QuitInTheAppMenuTakesCtrlQAndAsksWhileARecordingRuns) {
  UITestDriver app;
  app.window().resize(1100, 760);
  QAction* quit = app.window().menuBar()->findChild<QAction*>(QStringLiteral("menu-quit"));
  ASSERT_NE(quit, nullptr);
  EXPECT_EQ(quit->text().remove(QLatin1Char('&')), QStringLiteral("Quit Orvek"));
  EXPECT_EQ(quit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
  EXPECT_TRUE(quit->isEnabled());

  // A recording in the composer: Ctrl+Q asks first, as a sheet on the window; Cancel keeps the app and the recording.
  ASSERT_NE(homefeedui::startComposerRecording(app, "conv-alpha-2"), nullptr);
  auto* recorder = orvek::uitest::appServices().recording.composerRecorder;
  app.window().activateWindow();
  app.settle();
  QTest::keyClick(&app.window(), Qt::Key_Q, Qt::ControlModifier);
  QMessageBox* alert = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    alert = app.find<QMessageBox>(QStringLiteral("quit-recording-alert"));
    return alert && alert->isVisible();
  }));
  EXPECT_EQ(alert->text(), QStringLiteral("Stop recording and quit?"));
  EXPECT_EQ(alert->parentWidget(), &app.window());
  app.savePicture("quit-recording-alert");
  QAbstractButton* cancel = nullptr;
  for (auto* button : alert->buttons()) {
    if (button->text() == QStringLiteral("Cancel")) cancel = button;
  }
  ASSERT_NE(cancel, nullptr);
  cancel->click();
  app.settle();
  EXPECT_EQ(recorder->phase.peek(), orvek::ComposerRecorder::Phase::recording);
  EXPECT_TRUE(app.window().isVisible());
  recorder->discard(recorder->recording.peek()->file);
  ASSERT_TRUE(app.waitUntil([&] { return recorder->phase.peek() == orvek::ComposerRecorder::Phase::idle; }));
}

}  // namespace

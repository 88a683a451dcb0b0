// The main window driven by the keyboard in fixture mode: Tab and Shift+Tab walk every control in order (the sidebar
// bar, the sidebar's header and list, the tab strip, the detail pane), Tab leaves the message field and Ctrl+Tab
// leaves any field, the arrow keys and Return work the sidebar list (also after a click), and the focus ring is the
// accent colour in both palettes. Pictures of the window with focus on several controls are saved in both palettes.

#include <gtest/gtest.h>

#include <QtGui/QWindow>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPlainTextEdit>

#include <algorithm>
#include <string>
#include <vector>

#include "App/Look/ComposerTextView.h"
#include "App/Fixtures/FixtureNames.h"
#include "App/HomeFeed/HomeFeedSidebarListView.h"
#include "App/HomeFeed/HomeFeedSidebarView.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/Look/AppStyle.h"
#include "App/Look/Colors.h"
#include "App/Look/KeyboardFocus.h"
#include "App/UITest/UITestDriver.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"
#include "Platform/UserDefaults.h"
#include "App/Services/AppServices.h"
#include "App/HomeFeed/HomeFeedRoutingState.h"

namespace {

using orvek::uitest::UITestDriver;

// What a focused widget is called in the tables below: its object name, "mac-tab" for any tab chip.
QString keyboardStopName(QWidget* widget) {
  if (widget == nullptr) return QStringLiteral("<none>");
  const QString name = widget->objectName();
  if (name.startsWith(QStringLiteral("mac-tab-")) && name.size() > 30) return QStringLiteral("mac-tab");
  return name.isEmpty() ? QString::fromLatin1(widget->metaObject()->className()) : name;
}

// Presses `key` (Tab or Backtab, with `modifiers`) `count` times at the focused widget and returns the names of the
// widgets focus stopped at.
std::vector<QString> keyboardWalk(UITestDriver& app, int count, Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
  std::vector<QString> stops;
  for (int i = 0; i < count; ++i) {
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &app.window();
    QTest::keyClick(target, key, modifiers);
    app.settle();
    stops.push_back(keyboardStopName(QApplication::focusWidget()));
  }
  return stops;
}

std::string keyboardJoined(const std::vector<QString>& names) {
  std::string out;
  for (const auto& n : names) out += n.toStdString() + " ";
  return out;
}

class KeyboardUITest : public ::testing::Test {
 protected:
  void TearDown() override { orvek::uitest::appServices().defaults().removeObject(orvek::kColorSchemeKey); }

  // The window with its feed loaded, a conversation open (so the message field shows) and keyboard focus inside.
  orvek::HomeFeedView* openWindow(UITestDriver& app) {
    app.window().resize(1200, 760);
    auto* feed = homefeedui::loadedFeed(app);
    if (feed == nullptr) return nullptr;
    app.window().activateWindow();
    if (!homefeedui::openFirstConversationRow(app)) return nullptr;
    if (!app.waitUntil([&] {
          auto* composer = app.find(QStringLiteral("composer"));
          return composer && composer->isVisible();
        })) {
      return nullptr;
    }
    app.settle();
    return feed;
  }

  orvek::uitest::FixtureLaunch launch_;
};

TEST_F(KeyboardUITest, TabAndShiftTabWalkEveryControlInOrder) {
  // The agent has a newer release, so the bar's upgrade button is one of the stops.
  orvek::uitest::appServices().defaults().set("UITest.DrevanUpdate", true);
  UITestDriver app;
  ASSERT_NE(openWindow(app), nullptr);
  homefeedui::usePaintedRows(homefeedui::loadedFeed(app));
  app.settle();
  app.find(QStringLiteral("home-mode-vms"))->setFocus(Qt::TabFocusReason);
  app.settle();

  const auto forward = keyboardWalk(app, 32, Qt::Key_Tab);
  // Every control of the window, in the order they show: the sidebar bar, the sidebar, the tab strip, the detail pane
  // (the transcript one stop in it).
  // (The tab strip's back and forward buttons are disabled with one tab and so not stops.)
  const std::vector<QString> order = {
      QStringLiteral("home-mode-conversations"), QStringLiteral("home-create-button"),
      QStringLiteral("home-voice-button"),       QStringLiteral("home-sidebar-toggle"),
      QStringLiteral("home-account-menu"),       QStringLiteral("home-search-button"),
      QStringLiteral("home-filters"),            QStringLiteral("home-sidebar-list"),
      QStringLiteral("mac-tab"),                 QStringLiteral("mac-tab-new"),
      QStringLiteral("vm-detail-sidebar-toggle"), QStringLiteral("mac-detail-vm-emoji"),
      QStringLiteral("mac-detail-vm-name"),      QStringLiteral("vm-detail-mode-chat"),
      QStringLiteral("mac-bar-diff"),            QStringLiteral("mac-bar-git-graph"),
      QStringLiteral("mac-bar-terminal"),        QStringLiteral("mac-bar-web"),
      QStringLiteral("mac-bar-drevan-web"),      QStringLiteral("toolbar-upgrade-drevan"),
      QStringLiteral("new-conversation"),        QStringLiteral("mac-bar-vm-info"),
      QStringLiteral("top-bar-more"),            QStringLiteral("transcript-list"),
      QStringLiteral("composer"),
      QStringLiteral("composer-plus"),           QStringLiteral("composer-model-menu"),
      QStringLiteral("running-work"),            QStringLiteral("toc-open"),
      QStringLiteral("composer-record-voice"),   QStringLiteral("composer-record-screen"),
      QStringLiteral("home-mode-vms")};
  // One full turn, every stop once and in this order.
  ASSERT_GE(forward.size(), order.size());
  EXPECT_EQ(std::vector<QString>(forward.begin(), forward.begin() + static_cast<std::ptrdiff_t>(order.size())), order)
      << keyboardJoined(forward);

  // Shift+Tab walks the same stops backwards.
  app.find(QStringLiteral("home-mode-vms"))->setFocus(Qt::TabFocusReason);
  app.settle();
  const auto backward = keyboardWalk(app, static_cast<int>(order.size()), Qt::Key_Backtab, Qt::ShiftModifier);
  std::vector<QString> reversed(order.rbegin() + 1, order.rend());
  reversed.push_back(order.back());
  EXPECT_EQ(backward, reversed) << keyboardJoined(backward);

  // With a second tab both chips are stops, in the order they show.
  ASSERT_TRUE(app.click(QStringLiteral("mac-tab-new")));
  app.settle();
  app.find(QStringLiteral("home-sidebar-list"))->setFocus(Qt::TabFocusReason);
  app.settle();
  std::vector<int> chipsAt;
  for (int i = 0; i < 3; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    app.settle();
    QWidget* stop = QApplication::focusWidget();
    ASSERT_EQ(keyboardStopName(stop), i < 2 ? QStringLiteral("mac-tab") : QStringLiteral("mac-tab-new")) << i;
    chipsAt.push_back(stop->mapTo(&app.window(), QPoint(0, 0)).x());
  }
  EXPECT_LT(chipsAt[0], chipsAt[1]);
  EXPECT_LT(chipsAt[1], chipsAt[2]);
  app.savePicture("keyboard-focus-tab-chip");
}

TEST_F(KeyboardUITest, MessageFieldLetsTabAndCtrlTabMoveOn) {
  UITestDriver app;
  ASSERT_NE(openWindow(app), nullptr);
  auto* composer = app.find<orvek::ComposerTextView>(QStringLiteral("composer"));
  ASSERT_NE(composer, nullptr);
  composer->setFocus(Qt::MouseFocusReason);
  app.settle();
  // Tab moves on without typing a tab character; Shift+Tab comes back.
  QTest::keyClicks(composer, QStringLiteral("hi"));
  QTest::keyClick(composer, Qt::Key_Tab);
  app.settle();
  EXPECT_NE(QApplication::focusWidget(), composer);
  EXPECT_EQ(composer->toPlainText(), QStringLiteral("hi"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
  app.settle();
  EXPECT_EQ(QApplication::focusWidget(), composer);

  // Ctrl+Tab and Ctrl+Shift+Tab leave any widget, also one that keeps Tab for itself.
  composer->setTabChangesFocus(false);
  QTest::keyClick(composer, Qt::Key_Tab, Qt::ControlModifier);
  app.settle();
  QWidget* next = QApplication::focusWidget();
  EXPECT_NE(next, composer);
  EXPECT_EQ(composer->toPlainText(), QStringLiteral("hi"));
  QTest::keyClick(next, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
  app.settle();
  EXPECT_EQ(QApplication::focusWidget(), composer);
  QTest::keyClick(composer, Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier);
  app.settle();
  EXPECT_NE(QApplication::focusWidget(), composer);
  EXPECT_NE(QApplication::focusWidget(), next);  // backwards, to the control before the field
  composer->setTabChangesFocus(true);
}

TEST_F(KeyboardUITest, ArrowsAndReturnWorkTheSidebarListAfterAClickAndFromTab) {
  UITestDriver app;
  auto* feed = openWindow(app);
  ASSERT_NE(feed, nullptr);
  // The clicks land on the painted rows.
  homefeedui::usePaintedRows(feed);
  app.settle();
  auto* list = app.find<orvek::HomeFeedSidebarListView>(QStringLiteral("home-sidebar-list"));
  ASSERT_NE(list, nullptr);
  auto& rows = list->listModel();
  // The conversation rows in list order.
  std::vector<int> stops;
  for (int i = 0; i < rows.rowCount(); ++i) {
    if (list->isKeyboardStop(i)) stops.push_back(i);
  }
  ASSERT_GE(stops.size(), 3u);
  auto conversationAt = [&](int row) {
    const auto* item = rows.itemAt(row);
    const auto* conv = item ? item->asConversation() : nullptr;
    return conv ? conv->conversationID : std::string();
  };
  auto opened = [&] {
    const auto& target = feed->model().routing().openedVMBox.value.get();
    return target && target->conversationID ? *target->conversationID : std::string();
  };

  // A click on the second row puts the keyboard row there (no ring after a click); Down and Return open the third.
  const QRect second = list->visualRect(rows.index(stops[1]));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second.center());
  ASSERT_TRUE(app.waitUntil([&] { return opened() == conversationAt(stops[1]); }));
  EXPECT_TRUE(list->hasFocus());
  EXPECT_EQ(list->keyboardRow(), stops[1]);
  EXPECT_FALSE(list->showsKeyboardRing());
  QTest::keyClick(list, Qt::Key_Down);
  EXPECT_EQ(list->keyboardRow(), stops[2]);
  EXPECT_TRUE(list->showsKeyboardRing());
  EXPECT_EQ(opened(), conversationAt(stops[1]));  // moving alone opens nothing
  QTest::keyClick(list, Qt::Key_Return);
  ASSERT_TRUE(app.waitUntil([&] { return opened() == conversationAt(stops[2]); }));

  // Up twice and Return: the first row. Up at the top stays there; Home and End reach the ends.
  QTest::keyClick(list, Qt::Key_Up);
  QTest::keyClick(list, Qt::Key_Up);
  QTest::keyClick(list, Qt::Key_Up);
  EXPECT_EQ(list->keyboardRow(), stops[0]);
  QTest::keyClick(list, Qt::Key_Return);
  ASSERT_TRUE(app.waitUntil([&] { return opened() == conversationAt(stops[0]); }));
  QTest::keyClick(list, Qt::Key_End);
  EXPECT_EQ(list->keyboardRow(), stops.back());
  QTest::keyClick(list, Qt::Key_Home);
  EXPECT_EQ(list->keyboardRow(), stops.front());

  // Reached by Tab, the list rings its keyboard row in the accent colour (and no ring goes round the whole list).
  app.find(QStringLiteral("home-filters"))->setFocus(Qt::TabFocusReason);
  app.settle();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  app.settle();
  ASSERT_EQ(QApplication::focusWidget(), list);
  EXPECT_TRUE(list->showsKeyboardRing());
  auto* ring = app.window().findChild<QWidget*>(QStringLiteral("focus-ring"));
  EXPECT_TRUE(ring == nullptr || !ring->isVisible());
  const QRect ringRect = list->keyboardRingRect();
  const QImage shot = list->viewport()->grab().toImage();
  const QColor accent = orvek::color(orvek::ColorRole::accent, list);
  const QColor edge = shot.pixelColor(ringRect.center().x(), ringRect.top() + 1);
  EXPECT_LT(std::abs(edge.red() - accent.red()) + std::abs(edge.green() - accent.green()) +
                std::abs(edge.blue() - accent.blue()), 40)
      << edge.name().toStdString() << " " << accent.name().toStdString();
  app.savePicture("keyboard-sidebar-row-ring");
}

// The ring round the focused control: the accent colour, 2 points wide just outside the control, in both palettes;
// a click takes it away. Pictures of the window with focus on several controls.
TEST_F(KeyboardUITest, FocusRingIsTheAccentInBothPalettes) {
  UITestDriver app;
  ASSERT_NE(openWindow(app), nullptr);
  // The cards the pictures show stand on their rows, the rows placed by the heights the cards measured.
  EXPECT_EQ(homefeedui::misplacedSidebarCards(app.find<orvek::HomeFeedSidebarListView>(QStringLiteral("home-sidebar-list"))),
            "");
  struct Case {
    const char* scheme;
    const char* control;
  };
  const Case cases[] = {
      {"light", "home-create-button"}, {"light", "home-filters"}, {"light", "mac-tab-new"}, {"light", "composer"},
      {"dark", "home-mode-vms"},       {"dark", "home-search-button"}, {"dark", "home-sidebar-toggle"}, {"dark", "composer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.scheme) + " " + c.control);
    orvek::uitest::appServices().defaults().set(orvek::kColorSchemeKey, std::string(c.scheme));
    app.settle();
    ASSERT_EQ(orvek::paletteIsDark(QApplication::palette()), std::string(c.scheme) == "dark");
    QWidget* control = app.find(QString::fromLatin1(c.control));
    ASSERT_NE(control, nullptr);
    ASSERT_TRUE(control->isVisible());
    // Reached from the control before it with Tab, as a user would.
    control->setFocus(Qt::OtherFocusReason);
    app.settle();
    QTest::keyClick(control, Qt::Key_Backtab, Qt::ShiftModifier);
    app.settle();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    app.settle();
    ASSERT_EQ(QApplication::focusWidget(), control);
    auto* ring = app.window().findChild<QWidget*>(QStringLiteral("focus-ring"));
    ASSERT_NE(ring, nullptr);
    ASSERT_TRUE(ring->isVisible());
    EXPECT_EQ(ring->geometry(), orvek::KeyboardFocus::ringRect(*control));
    EXPECT_TRUE(ring->geometry().contains(QRect(control->mapTo(&app.window(), QPoint(0, 0)), control->size())));

    // The pixel 2 points above the control's middle is the accent, in this palette's accent.
    const QImage shot = app.window().grab().toImage();
    const QPoint top = control->mapTo(&app.window(), QPoint(control->width() / 2, 0));
    const QColor accent = orvek::color(orvek::ColorRole::accent, QApplication::palette());
    const QColor seen = shot.pixelColor(top.x(), std::max(0, top.y() - 2));
    EXPECT_LT(std::abs(seen.red() - accent.red()) + std::abs(seen.green() - accent.green()) +
                  std::abs(seen.blue() - accent.blue()), 40)
        << seen.name().toStdString() << " " << accent.name().toStdString();
    app.savePicture(std::string("keyboard-focus-") + c.scheme + "-" + c.control);

    // A click elsewhere ends keyboard navigation: the ring goes.
    auto* list = app.find<orvek::HomeFeedSidebarListView>(QStringLiteral("home-sidebar-list"));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(2, 2));
    app.settle();
    EXPECT_FALSE(ring->isVisible());
  }
}

}  // namespace

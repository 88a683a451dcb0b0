// Where the window manager puts the app's windows on a real desktop: every top-level the app opens lies inside the
// work area of its screen with its title bar on it, and a dialog stands over the window it belongs to.

#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtGui/QWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>

#include <string>

#include "DesktopJourneySupport.h"
#include "App/Conversation/ChannelViewModel.h"
#include "App/Fixtures/FixtureEnv.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"

namespace {

using orvek::uitest::UITestDriver;

std::string describe(const QRect& r) {
  return "(" + std::to_string(r.x()) + ", " + std::to_string(r.y()) + ") " + std::to_string(r.width()) + "x" +
         std::to_string(r.height());
}

class WindowPlacementJourney : public ::testing::Test {
 protected:
  orvek::uitest::FixtureLaunch launch_;
};

TEST_F(WindowPlacementJourney, TheMainWindowsFrameLiesInsideTheWorkArea) {
  DESKTOP_OR_SKIP(desktop);
  UITestDriver app;
  ASSERT_TRUE(desktopjourney::shownOnDesktop(app, *desktop));
  const auto window = static_cast<std::uint32_t>(app.window().winId());
  const QRect area = desktop->workArea();
  QRect frame;
  // The frame as the server has it, once the window manager has framed the window and it has settled inside.
  EXPECT_TRUE(app.waitUntil([&] {
    frame = desktop->frameGeometry(window);
    return desktop->frameExtents(window).has_value() && area.contains(frame);
  })) << "frame " << describe(frame) << " outside the work area " << describe(area);
  app.savePicture("desktop-main-window-" + std::to_string(desktop->screenSize().width()));
}

// A window or sheet the app opened, once the window manager has framed it: its frame inside the work area, or what
// the frame is.
::testing::AssertionResult framedInside(UITestDriver& app, testsupport::RealDesktop& desktop, QWidget* window) {
  const auto id = static_cast<std::uint32_t>(window->winId());
  const QRect area = desktop.workArea();
  QRect frame;
  const bool inside = app.waitUntil([&] {
    frame = desktop.frameGeometry(id);
    return desktop.frameExtents(id).has_value() && area.contains(frame);
  });
  if (inside) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << window->objectName().toStdString() << " framed at " << describe(frame)
                                       << ", outside the work area " << describe(area);
}

// The context sheet, taller than a small screen would hold, comes framed inside the work area with its body scrolling
// to its end.
TEST_F(WindowPlacementJourney, TheContextSheetIsFramedInsideTheWorkArea) {
  DESKTOP_OR_SKIP(desktop);
  UITestDriver app;
  ASSERT_TRUE(desktopjourney::shownOnDesktop(app, *desktop));
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  ASSERT_TRUE(homefeedui::clickConversationRow(app, feed, "conv-alpha-2"));
  orvek::ChannelView* channel = nullptr;
  ASSERT_TRUE(app.waitUntil([&] { return (channel = homefeedui::visibleChannel(app, "conv-alpha-2")) != nullptr; }));
  QAction* context = homefeedui::popUpContextRow(app, channel);
  ASSERT_NE(context, nullptr);
  QMenu* menu = app.find<QToolButton>(QStringLiteral("top-bar-more"))->menu();
  desktop->click(menu->mapToGlobal(menu->actionGeometry(context).center()));
  QWidget* sheet = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    sheet = app.find(QStringLiteral("context-sheet"));
    return sheet && sheet->isVisible();
  }));
  EXPECT_TRUE(framedInside(app, *desktop, sheet)) << "min " << sheet->minimumSize().height() << " hint "
                                                 << sheet->minimumSizeHint().height() << " size " << sheet->height();
  auto* scroll = sheet->findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  QScrollBar* bar = scroll->verticalScrollBar();
  bar->setValue(bar->maximum());
  app.settle();
  const QWidget* body = scroll->widget();
  const QPoint end = body->mapTo(scroll->viewport(), QPoint(0, body->height() - 1));
  EXPECT_LE(end.y(), scroll->viewport()->height());
  const QRect frame = desktop->frameGeometry(static_cast<std::uint32_t>(sheet->winId()));
  desktop->grab(frame).save(QString::fromStdString(
      (orvek::uitest::picturesFolder() / ("desktop-context-sheet-" + std::to_string(desktop->screenSize().width()) +
                                          ".png")).string()));
  sheet->close();
}

// A confirmation asked from the VM's info pane (Delete VM) opens framed inside the work area and centred over the
// window it belongs to, not in the screen's corner.
TEST_F(WindowPlacementJourney, AConfirmationStandsOverItsWindow) {
  DESKTOP_OR_SKIP(desktop);
  UITestDriver app;
  ASSERT_TRUE(desktopjourney::shownOnDesktop(app, *desktop));
  ASSERT_TRUE(framedInside(app, *desktop, &app.window()));
  ASSERT_NE(desktopjourney::openVMInfo(app, orvek::uitest::fixtureEnv().alphaVMName()), nullptr);
  QWidget* remove = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    remove = app.find(QStringLiteral("vm-info-delete-vm"));
    return remove && remove->isVisible() && remove->isEnabled();
  }));
  // Scrolled into sight, as the user scrolls the info pane to its foot.
  for (QWidget* w = remove->parentWidget(); w; w = w->parentWidget()) {
    if (auto* scroll = qobject_cast<QScrollArea*>(w)) scroll->ensureWidgetVisible(remove);
  }
  ASSERT_TRUE(app.waitUntil([&] { return !remove->visibleRegion().isEmpty(); }));
  desktop->click(remove->mapToGlobal(remove->rect().center()));
  QMessageBox* box = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    box = app.window().findChild<QMessageBox*>(QStringLiteral("vm-info-delete-confirm"));
    return box && box->isVisible();
  }));
  EXPECT_TRUE(framedInside(app, *desktop, box));
  const QRect over = desktop->frameGeometry(static_cast<std::uint32_t>(app.window().winId()));
  const QRect frame = desktop->frameGeometry(static_cast<std::uint32_t>(box->winId()));
  EXPECT_LE((frame.center() - over.center()).manhattanLength(), 40)
      << "the confirmation at " << describe(frame) << " is not over its window at " << describe(over);
  desktop->grabScreen().save(QString::fromStdString(
      (orvek::uitest::picturesFolder() /
       ("desktop-delete-vm-confirm-" + std::to_string(desktop->screenSize().width()) + ".png")).string()));
  box->reject();
}

// The Tell Drevan window, opened from the Window menu's item, comes framed inside the work area with its title bar on
// the screen (it asked for a place at the screen's top, under where a desktop's bar would be).
TEST_F(WindowPlacementJourney, TheTellDrevanWindowIsFramedInsideTheWorkArea) {
  DESKTOP_OR_SKIP(desktop);
  UITestDriver app;
  ASSERT_TRUE(desktopjourney::shownOnDesktop(app, *desktop));
  ASSERT_NE(homefeedui::loadedFeed(app), nullptr);
  QAction* tell = nullptr;
  for (QAction* action : app.window().menuBar()->findChildren<QAction*>()) {
    if (action->text() == QStringLiteral("Tell Drevan\u2026")) tell = action;
  }
  ASSERT_TRUE(tell && tell->isEnabled()) << "no Tell Drevan item in fixture mode";
  tell->trigger();
  QWidget* window = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->isVisible() && top->objectName() == QStringLiteral("tell-drevan-window")) window = top;
    }
    return window != nullptr;
  }));
  EXPECT_TRUE(framedInside(app, *desktop, window));
  app.waitUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); });
  app.settle();
  desktop->grabScreen().save(QString::fromStdString(
      (orvek::uitest::picturesFolder() / ("desktop-tell-drevan-" + std::to_string(desktop->screenSize().width()) +
                                          ".png")).string()));
  window->close();
}

}  // namespace

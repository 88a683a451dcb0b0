// A second main window on a real desktop: Ctrl+N opens it cascaded from the window it was asked from, not over it,
// framed inside the work area, so both windows' title bars show and each is saved at its own place; after the app ends
// and is launched again both come back, each at its own place.

#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtWidgets/QMainWindow>

#include <string>

#include "App/Services/AppServices.h"
#include "App/Shell/MainWindow.h"
#include "App/Shell/Windows.h"
#include "DesktopJourneySupport.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"
#include "TestSupport/TempDir.h"

namespace {

using orvek::uitest::UITestDriver;

class NewWindowJourney : public ::testing::Test {
 protected:
  orvek::uitest::FixtureLaunch launch_;
};

TEST_F(NewWindowJourney, CtrlNCascadesTheNewWindowFromTheFirstInsideTheWorkArea) {
  DESKTOP_OR_SKIP(desktop);
  UITestDriver app;
  ASSERT_TRUE(desktopjourney::shownOnDesktop(app, *desktop));
  ASSERT_NE(homefeedui::loadedFeed(app), nullptr);
  ASSERT_TRUE(desktopjourney::hasKeyboard(app, *desktop, &app.window()));
  const auto firstID = static_cast<std::uint32_t>(app.window().winId());
  const QRect area = desktop->workArea();
  QRect first;
  ASSERT_TRUE(app.waitUntil([&] {
    first = desktop->frameGeometry(firstID);
    return desktop->frameExtents(firstID).has_value() && area.contains(first);
  }));

  desktop->tapKey('n', {0xffe3 /* Control_L */});
  auto& windows = *orvek::uitest::appServices().shell.windows;
  QMainWindow* second = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    second = nullptr;
    for (auto* window : windows.windows.peek()) {
      QMainWindow* qt = window->window();
      if (qt && qt != &app.window() && qt->isVisible()) second = qt;
    }
    return second != nullptr;
  })) << "Ctrl+N opened no window";
  const auto secondID = static_cast<std::uint32_t>(second->winId());
  QRect placed;
  // Framed, inside the work area, and down and to the right of the first window: both title bars show.
  EXPECT_TRUE(app.waitUntil([&] {
    placed = desktop->frameGeometry(secondID);
    first = desktop->frameGeometry(firstID);
    return desktop->frameExtents(secondID).has_value() && area.contains(placed) && placed.left() > first.left() &&
           placed.top() > first.top();
  })) << "the new window framed at " << homefeedui::rectText(placed) << " over the first at "
      << homefeedui::rectText(first) << " in the work area " << homefeedui::rectText(area);
  desktop->grabScreen().save(QString::fromStdString(
      (orvek::uitest::picturesFolder() /
       ("desktop-new-window-cascade-" + std::to_string(desktop->screenSize().width()) + ".png")).string()));
  const QPointer<QMainWindow> closing(second);
  second->close();
  EXPECT_TRUE(app.waitUntil([&] { return !closing || !closing->isVisible(); }));
}

// The frames of the main windows shown now, the first window's first; empty while a shown one is not yet framed.
std::vector<QRect> shownFrames(testsupport::RealDesktop& desktop) {
  std::vector<QRect> out;
  for (auto* window : orvek::uitest::appServices().shell.windows->windows.peek()) {
    QMainWindow* qt = window->window();
    if (!qt || !qt->isVisible()) continue;
    const auto id = static_cast<std::uint32_t>(qt->winId());
    if (!desktop.frameExtents(id)) return {};
    out.push_back(desktop.frameGeometry(id));
  }
  return out;
}

TEST_F(NewWindowJourney, TwoWindowsComeBackEachAtItsOwnPlaceAfterARelaunch) {
  DESKTOP_OR_SKIP(desktop);
  testsupport::TempDir folder;
  std::vector<QRect> before;
  {
    orvek::uitest::useStorageFolder(folder.path());
    UITestDriver app;
    ASSERT_TRUE(desktopjourney::shownOnDesktop(app, *desktop));
    ASSERT_NE(homefeedui::loadedFeed(app), nullptr);
    ASSERT_TRUE(desktopjourney::hasKeyboard(app, *desktop, &app.window()));
    desktop->tapKey('n', {0xffe3 /* Control_L */});
    ASSERT_TRUE(app.waitUntil([&] {
      before = shownFrames(*desktop);
      return before.size() == 2 && before[1].topLeft() != before[0].topLeft();
    })) << "Ctrl+N opened no second window at a place of its own";
  }
  // The app ends with both windows open, as a quit ends it (the quit's own loop is not the test's to end).
  orvek::uitest::endTestApp();

  // The next launch, on the same folder.
  orvek::uitest::useStorageFolder(folder.path());
  struct EndAppFirst {
    ~EndAppFirst() { orvek::uitest::endTestApp(); }
  } endAppFirst;
  UITestDriver app;
  std::vector<QRect> after;
  // Each where it was (give or take the few pixels a window manager may move a frame it places again), not both
  // at one place.
  const auto near = [](const QRect& a, const QRect& b) {
    return (a.topLeft() - b.topLeft()).manhattanLength() <= 8 && a.size() == b.size();
  };
  EXPECT_TRUE(app.waitUntil([&] {
    after = shownFrames(*desktop);
    return after.size() == 2 && near(after[0], before[0]) && near(after[1], before[1]) &&
           after[0].topLeft() != after[1].topLeft();
  })) << "before " << homefeedui::rectText(before[0]) << " and " << homefeedui::rectText(before[1])
      << "; after the relaunch " << after.size() << " framed windows"
      << (after.size() == 2 ? " at " + homefeedui::rectText(after[0]) + " and " + homefeedui::rectText(after[1])
                            : std::string());
  desktop->grabScreen().save(QString::fromStdString(
      (orvek::uitest::picturesFolder() /
       ("desktop-two-windows-relaunched-" + std::to_string(desktop->screenSize().width()) + ".png")).string()));
}

}  // namespace

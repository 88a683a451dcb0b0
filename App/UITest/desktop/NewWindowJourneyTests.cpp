// A second main window on a real desktop: Ctrl+N opens it cascaded from the window it was asked from, not over it,
// framed inside the work area, so both windows' title bars show and each is saved at its own place.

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

}  // namespace

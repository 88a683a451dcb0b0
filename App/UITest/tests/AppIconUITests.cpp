// The app icon picker is reached from the account menu of the window, and shows in both palettes at two sizes.

#include <gtest/gtest.h>

#include <QtGui/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>

#include "App/HomeFeed/HomeFeedAccountMenuButton.h"
#include "App/Look/AppStyle.h"
#include "App/Look/ScreenFit.h"
#include "App/UITest/UITestDriver.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"

namespace {

using orvek::uitest::UITestDriver;

QDialog* shownPicker() {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QDialog*>(top);
    if (dialog && dialog->isVisible() && dialog->findChild<QListWidget*>(QStringLiteral("app-icon-picker-list"))) {
      return dialog;
    }
  }
  return nullptr;
}

TEST(AppIconUITest, TheAccountMenuOpensTheAppIconPicker) {
  orvek::uitest::FixtureLaunch launch;
  UITestDriver app;
  for (const QSize size : {QSize(900, 700), QSize(1920, 1080)}) {
    const std::string tag = std::to_string(size.width()) + "x" + std::to_string(size.height());
    app.window().resize(size);
    ASSERT_NE(homefeedui::loadedFeed(app), nullptr);
    auto* button = app.find<orvek::HomeFeedAccountMenuButton>(QStringLiteral("home-account-menu"));
    ASSERT_NE(button, nullptr);
    ASSERT_NE(button->accountMenu(), nullptr);
    QMenu* menu = button->accountMenu();
    menu->popup(button->mapToGlobal(QPoint(0, button->height())));
    ASSERT_TRUE(app.waitUntil([&] { return menu->isVisible(); }));
    QAction* entry = menu->findChild<QAction*>(QStringLiteral("account-menu-app-icon"));
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->isEnabled());
    homefeedui::savePicture(menu, "app-icon-account-menu-" + tag);
    EXPECT_TRUE(orvek::uitest::saveLightAndDarkPictures(menu, "app-icon-account-menu-" + tag));
    entry->trigger();
    menu->close();
    ASSERT_TRUE(app.waitUntil([] { return shownPicker() != nullptr; }));
    QDialog* picker = shownPicker();
    // The sheet lies over the window and inside the screen's free area, with its list and its Done button. (The
    // offscreen platform does not centre a dialog on its parent, so the sheet's place within the window is not
    // checked here.)
    EXPECT_TRUE(app.window().frameGeometry().intersects(picker->frameGeometry())) << tag;
    EXPECT_TRUE(orvek::ScreenFit::availableArea(picker).contains(picker->frameGeometry())) << tag;
    auto* list = picker->findChild<QListWidget*>(QStringLiteral("app-icon-picker-list"));
    ASSERT_NE(list, nullptr);
    EXPECT_GE(list->count(), 1);
    EXPECT_TRUE(orvek::uitest::saveLightAndDarkPictures(&app.window(), "app-icon-picker-window-" + tag));
    EXPECT_TRUE(orvek::uitest::saveLightAndDarkPictures(picker, "app-icon-picker-" + tag));
    auto* done = picker->findChild<QPushButton*>(QStringLiteral("app-icon-picker-done"));
    ASSERT_NE(done, nullptr);
    done->click();
    ASSERT_TRUE(app.waitUntil([] { return shownPicker() == nullptr; }));
  }
}

}  // namespace

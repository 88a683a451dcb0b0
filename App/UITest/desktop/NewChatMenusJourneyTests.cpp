// The new chat's options card on a real desktop, its window as wide as the screen's free area: each row's menu opens
// at the value the pointer clicked (the VM, the model, the folder; slid left only as far as the screen's edge asks),
// not at the row's far end over its labels, inside the work area, and the VM list is as tall as its rows.

#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>

#include <string>

#include "App/Conversation/Views/Screen/ChannelView.h"
#include "App/Fixtures/FixtureEnv.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "DesktopJourneySupport.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"

namespace {

using orvek::uitest::UITestDriver;

class NewChatMenusJourney : public ::testing::Test {
 protected:
  orvek::uitest::FixtureLaunch launch_;
};

TEST_F(NewChatMenusJourney, EachRowsMenuOpensAtTheValueClicked) {
  DESKTOP_OR_SKIP(desktop);
  UITestDriver app;
  ASSERT_TRUE(desktopjourney::shownOnDesktop(app, *desktop));
  const QRect area = desktop->workArea();
  app.window().resize(area.width(), area.height() - 40);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  feed->model().startNewChat(orvek::uitest::fixtureEnv().alphaVMName(), true);
  orvek::ChannelView* channel = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    channel = nullptr;
    for (auto* view : app.window().findChildren<orvek::ChannelView*>()) {
      if (view->isVisible()) channel = view;
    }
    auto* card = channel ? channel->findChild<QWidget*>(QStringLiteral("new-conversation-options")) : nullptr;
    auto* vm = channel ? channel->findChild<QWidget*>(QStringLiteral("vm-picker")) : nullptr;
    return card && card->isVisible() && vm && vm->isVisible();
  }));
  for (const char* row : {"model-picker", "dir-picker", "vm-picker"}) {
    SCOPED_TRACE(row);
    auto* value = channel->findChild<QLabel*>(QString::fromLatin1(row) + QStringLiteral("-value"));
    ASSERT_NE(value, nullptr);
    ASSERT_TRUE(app.waitUntil([&] { return value->isVisible() && !value->text().isEmpty(); }));
    ASSERT_TRUE(desktopjourney::clickOn(app, *desktop, value));
    const QString popupName = row == std::string("vm-picker") ? QStringLiteral("vm-picker-popover")
                                                                : QString::fromLatin1(row) + QStringLiteral("-menu");
    QWidget* popup = nullptr;
    ASSERT_TRUE(app.waitUntil([&] {
      popup = desktopjourney::shownTopLevel(popupName);
      return popup && desktop->viewable(static_cast<std::uint32_t>(popup->winId()));
    })) << "no menu opened";
    const QPoint clicked = desktopjourney::shownAt(*desktop, value, QPoint(0, 0));
    QRect shown;
    // Where the server shows it, once it stands still.
    EXPECT_TRUE(app.waitUntil([&] {
      shown = desktop->clientGeometry(static_cast<std::uint32_t>(popup->winId()));
      // At the value: over it, or slid left just as far as the screen's edge asks.
      return shown.left() <= clicked.x() + 40 && shown.right() >= clicked.x() && area.contains(shown);
    })) << "the menu shows at " << homefeedui::rectText(shown) << ", the value clicked at " << clicked.x() << ","
        << clicked.y() << ", the work area " << homefeedui::rectText(area);
    if (auto* list = popup->findChild<QListWidget*>(QStringLiteral("vm-picker-list"))) {
      const int below = list->viewport()->height() - list->visualItemRect(list->item(list->count() - 1)).bottom();
      EXPECT_LE(below, list->sizeHintForRow(0)) << below << " pixels of empty room under the last row";
    }
    desktop->grabScreen().save(QString::fromStdString(
        (orvek::uitest::picturesFolder() /
         ("desktop-new-chat-" + std::string(row) + "-" + std::to_string(desktop->screenSize().width()) + ".png"))
            .string()));
    popup->close();
    ASSERT_TRUE(app.waitUntil([&] { return desktopjourney::shownTopLevel(popupName) == nullptr; }));
  }
}

}  // namespace

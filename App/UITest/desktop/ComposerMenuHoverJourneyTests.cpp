// The composer's model label on a real desktop: opened with the pointer, its menu closed with the pointer elsewhere
// (an item chosen, or Escape), the label draws as it did before the pointer came to it, with no hover box.

#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolButton>

#include <string>

#include "App/Conversation/Views/Screen/ChannelView.h"
#include "App/HomeFeed/HomeFeedSidebarListView.h"
#include "DesktopJourneySupport.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"

namespace {

using orvek::uitest::UITestDriver;

class ComposerMenuHoverJourney : public ::testing::Test {
 protected:
  orvek::uitest::FixtureLaunch launch_;
};

constexpr std::uint32_t kEscape = 0xff1b;

// The conversation opened by a click on its sidebar row through the X server; null when it did not open.
orvek::ChannelView* openByPointer(UITestDriver& app, testsupport::RealDesktop& desktop, const std::string& id) {
  if (!desktopjourney::clickConversationRow(app, desktop, id)) return nullptr;
  orvek::ChannelView* channel = nullptr;
  app.waitUntil([&] {
    channel = homefeedui::visibleChannel(app, id);
    return channel && channel->composerRow();
  });
  return channel;
}

// Closes the open menu as the user does, with the pointer away from the label.
enum class Close { escape, choosingAnItem, clickingOutside };

// With the menu open: the pointer off the label, onto the menu's checked model (choosing it changes nothing), then
// the menu closed as `close` says.
void inMenu(UITestDriver& app, testsupport::RealDesktop& desktop, QMenu* menu, QWidget* away, Close close) {
  if (!app.waitUntil([&] { return menu->isVisible() && menu->windowHandle() && menu->windowHandle()->isExposed(); })) {
    ADD_FAILURE() << "the menu never showed";
    return;
  }
  QAction* checked = nullptr;
  for (QAction* action : menu->actions()) {
    if (action->isCheckable() && action->isChecked() && !action->menu()) checked = action;
  }
  if (!checked) {
    ADD_FAILURE() << "no model is checked in the menu";
    return;
  }
  const QPoint onItem = menu->actionGeometry(checked).center();
  if (!desktopjourney::pointAt(app, desktop, menu, onItem)) return;
  if (!app.waitUntil([&] { return menu->activeAction() == checked; })) ADD_FAILURE() << "the item never lit up";
  switch (close) {
    case Close::escape:
      desktop.tapKey(kEscape);
      break;
    case Close::choosingAnItem:
      desktop.click(desktopjourney::shownAt(desktop, menu, onItem));
      break;
    case Close::clickingOutside:
      desktop.click(desktopjourney::shownAt(desktop, away, QPoint(20, 10)));
      break;
  }
  app.waitUntil([&] { return !menu->isVisible(); });
}

TEST_F(ComposerMenuHoverJourney, TheModelLabelDrawsWithoutAHoverBoxOnceItsMenuClosedWithThePointerElsewhere) {
  DESKTOP_OR_SKIP(desktop);
  UITestDriver app;
  ASSERT_TRUE(desktopjourney::shownOnDesktop(app, *desktop));
  auto* channel = openByPointer(app, *desktop, "conv-alpha-1");
  ASSERT_NE(channel, nullptr);
  QToolButton* label = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    label = channel->findChild<QToolButton*>(QStringLiteral("composer-model-menu"));
    return label && label->isVisible() && label->isEnabled() && label->width() > 0 &&
           !channel->model()->settings().availableModels.peek().empty();
  }, platform::seconds(30)));
  // Away from the label: the sidebar's list.
  auto* sidebar = app.find<orvek::HomeFeedSidebarListView>(QStringLiteral("home-sidebar-list"));
  ASSERT_NE(sidebar, nullptr);
  QWidget* away = sidebar->viewport();
  ASSERT_TRUE(desktopjourney::pointAt(app, *desktop, away, QPoint(20, 10)));
  app.settle();
  // The label as it draws with the pointer elsewhere, and (to know the box when it is there) under the pointer.
  const QImage plain = label->grab().toImage();
  ASSERT_TRUE(desktopjourney::pointAt(app, *desktop, label, label->rect().center()));
  ASSERT_TRUE(app.waitUntil([&] { return label->grab().toImage() != plain; }))
      << "the label draws no hover box under the pointer";

  for (const Close close : {Close::escape, Close::choosingAnItem, Close::clickingOutside}) {
    const char* how = close == Close::escape ? "Escape" : close == Close::choosingAnItem ? "an item" : "outside";
    SCOPED_TRACE(how);
    // The label's menu runs its own event loop while it is open: what the user does in it is done from there.
    auto* menu = label->menu();
    ASSERT_NE(menu, nullptr);
    bool done = false;
    QObject::connect(
        menu, &QMenu::aboutToShow, menu,
        [&] {
          QMetaObject::invokeMethod(
              menu,
              [&] {
                inMenu(app, *desktop, menu, away, close);
                // Never left open: the journey would wait in the menu's loop for good.
                if (menu->isVisible()) {
                  ADD_FAILURE() << "the menu did not close";
                  menu->close();
                }
                done = true;
              },
              Qt::QueuedConnection);
        },
        Qt::SingleShotConnection);
    ASSERT_TRUE(desktopjourney::clickOn(app, *desktop, label));
    ASSERT_TRUE(app.waitUntil([&] { return done; }, platform::seconds(60))) << "the menu never opened";
    ASSERT_TRUE(app.waitUntil([&] { return !desktopjourney::shownTopLevel(QStringLiteral("composer-model-menu-items")); }));
    if (close != Close::clickingOutside) {
      // On, as a hand goes on once the menu has closed.
      ASSERT_TRUE(desktopjourney::pointAt(app, *desktop, away, QPoint(40, 10)));
    }
    EXPECT_TRUE(app.waitUntil([&] { return label->grab().toImage() == plain; }))
        << "the label keeps its hover box, under the mouse in Qt: " << (label->underMouse() ? "yes" : "no");
    app.savePicture(std::string("composer-model-menu-closed-") + (close == Close::escape            ? "escape"
                                                                  : close == Close::choosingAnItem ? "item"
                                                                                                    : "outside"));
  }
  // And the pointer back on the label: its hover box again.
  ASSERT_TRUE(desktopjourney::pointAt(app, *desktop, label, label->rect().center()));
  EXPECT_TRUE(app.waitUntil([&] { return label->grab().toImage() != plain; }))
      << "the label draws no hover box under the pointer once its menu was open";
}

}  // namespace

#include "App/Shell/BarOpenMenu.h"

#include "BarsTestSupport.h"

#include <QtGui/QAction>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

namespace orvek {
namespace {

TEST(BarOpenMenuMonitorTest, WhichPressesQualify) {
  struct Case {
    Qt::MouseButton button;
    Qt::KeyboardModifiers modifiers;
    bool qualifies;
  };
  const Case cases[] = {
      {Qt::RightButton, Qt::NoModifier, true},
      {Qt::RightButton, Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier, true},
      {Qt::LeftButton, Qt::MetaModifier, true},
      {Qt::LeftButton, Qt::MetaModifier | Qt::KeypadModifier, true},  // other flags do not matter
      {Qt::LeftButton, Qt::NoModifier, false},
      {Qt::LeftButton, Qt::MetaModifier | Qt::ShiftModifier, false},
      {Qt::LeftButton, Qt::MetaModifier | Qt::AltModifier, false},
      {Qt::LeftButton, Qt::MetaModifier | Qt::ControlModifier, false},
      {Qt::LeftButton, Qt::ControlModifier, false},
      {Qt::MiddleButton, Qt::MetaModifier, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BarOpenMenuMonitor::qualifies(c.button, c.modifiers), c.qualifies)
        << int(c.button) << " " << int(c.modifiers);
  }
}

class BarOpenMenuWidgetTest : public ::testing::Test {
 protected:
  BarOpenMenuWidgetTest() {
    window.resize(200, 80);
    button = new QToolButton(&window);
    button->setText("Diff");
    button->setGeometry(20, 20, 40, 30);
    QObject::connect(button, &QToolButton::clicked, [this] { ++clicks; });
    BarOpenMenu menu;
    menu.shortcut = QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D);
    anchor = attachBarOpenMenu(menus, button, menu, true, [this](OpenPlace p) { opened.push_back(p); });
    window.show();
  }
  ~BarOpenMenuWidgetTest() override { closeMenu(); }

  void closeMenu() {
    if (auto* m = menus.lastMenu()) m->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // A press and release at `pos` of the window (the way a real click arrives, through the widget under it).
  void clickAt(QPoint pos, Qt::MouseButton b = Qt::LeftButton, Qt::KeyboardModifiers m = Qt::NoModifier) {
    barstest::clickAt(&window, pos, b, m);
  }

  // The app's event filter and bar menus, made fresh for each test; the window goes before them.
  platform::AppEventMonitors events;
  BarOpenMenuMonitor menus{events};
  QWidget window;
  QToolButton* button = nullptr;
  BarOpenMenuAnchor* anchor = nullptr;
  int clicks = 0;
  std::vector<OpenPlace> opened;
  int shownCount = 0;
  QMetaObject::Connection counting = QObject::connect(&menus, &BarOpenMenuMonitor::menuShown,
                                                      &window, [this](QMenu*) { ++shownCount; });
};

TEST_F(BarOpenMenuWidgetTest, SecondaryClicksOpenTheMenuAndPlainClicksReachTheButton) {
  clickAt({40, 35});
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(shownCount, 0);

  clickAt({40, 35}, Qt::RightButton, Qt::ShiftModifier);
  EXPECT_EQ(shownCount, 1);
  QMenu* menu = menus.lastMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->isVisible());
  const auto items = menu->actions();
  ASSERT_EQ(items.size(), 3);
  EXPECT_EQ(items[0]->text(), "Open");
  EXPECT_EQ(items[1]->text(), "Open in New Tab");
  EXPECT_EQ(items[2]->text(), "Open in Split View");
  EXPECT_EQ(items[0]->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D));
  EXPECT_TRUE(items[1]->shortcut().isEmpty());
  EXPECT_TRUE(items[2]->shortcut().isEmpty());
  barstest::saveWidget(*menu, "bar-open-menu");
  for (auto* item : items) item->trigger();
  EXPECT_EQ(opened, (std::vector<OpenPlace>{OpenPlace::current, OpenPlace::newTab, OpenPlace::split}));
  closeMenu();

  // Meta-click opens it; Meta with Shift, Alt or Ctrl reaches the button instead.
  clickAt({40, 35}, Qt::LeftButton, Qt::MetaModifier);
  EXPECT_EQ(shownCount, 2);
  closeMenu();
  for (auto extra : {Qt::ShiftModifier, Qt::AltModifier, Qt::ControlModifier}) {
    clickAt({40, 35}, Qt::LeftButton, Qt::MetaModifier | extra);
  }
  EXPECT_EQ(shownCount, 2);
  EXPECT_EQ(clicks, 4);
  EXPECT_EQ(opened.size(), 3u);  // closing a menu without a choice calls nothing
}

TEST_F(BarOpenMenuWidgetTest, DisabledHiddenCoveredOutsideOrOtherWindowClicksPassOn) {
  // Just outside the button.
  clickAt({19, 35}, Qt::RightButton);
  EXPECT_EQ(shownCount, 0);

  // Disabled: the Meta-click reaches the button.
  anchor->update(anchor->menuSpec(), false, [this](OpenPlace p) { opened.push_back(p); });
  clickAt({40, 35}, Qt::LeftButton, Qt::MetaModifier);
  EXPECT_EQ(shownCount, 0);
  EXPECT_EQ(clicks, 1);
  anchor->update(anchor->menuSpec(), true, [this](OpenPlace p) { opened.push_back(p); });

  // Another widget covering the button at the click point takes the click.
  auto* cover = new QWidget(&window);
  cover->setGeometry(30, 20, 40, 30);
  cover->show();
  cover->raise();
  clickAt({50, 35}, Qt::RightButton);
  EXPECT_EQ(shownCount, 0);
  clickAt({25, 35}, Qt::RightButton);  // the uncovered strip still opens it
  EXPECT_EQ(shownCount, 1);
  closeMenu();
  delete cover;

  // A hidden button.
  button->hide();
  clickAt({40, 35}, Qt::RightButton);
  EXPECT_EQ(shownCount, 1);
  button->show();

  // An anchor at the same place in another window does not take this window's clicks.
  QWidget other;
  other.resize(200, 80);
  auto* otherButton = new QToolButton(&other);
  otherButton->setGeometry(100, 20, 40, 30);
  attachBarOpenMenu(menus, otherButton, {}, true, [](OpenPlace) {});
  other.show();
  clickAt({120, 35}, Qt::RightButton);
  EXPECT_EQ(shownCount, 1);
}

TEST_F(BarOpenMenuWidgetTest, OverlappingAnchorsOpenOneMenuAndUpdatesShowNewTitles) {
  auto* inner = new QToolButton(button);
  inner->setGeometry(5, 5, 20, 20);
  inner->show();
  attachBarOpenMenu(menus, inner, {}, true, [](OpenPlace) {});
  clickAt({35, 35}, Qt::RightButton);
  EXPECT_EQ(shownCount, 1);
  closeMenu();

  BarOpenMenu renamed;
  renamed.title = "Open Diff";
  renamed.newTabTitle = "Diff in New Tab";
  renamed.splitTitle = "Diff in Split";
  EXPECT_EQ(attachBarOpenMenu(menus, button, renamed, true, [](OpenPlace) {}), anchor);
  clickAt({50, 45}, Qt::RightButton);
  ASSERT_EQ(shownCount, 2);
  const auto items = menus.lastMenu()->actions();
  EXPECT_EQ(items[0]->text(), "Open Diff");
  EXPECT_EQ(items[2]->text(), "Diff in Split");
  EXPECT_TRUE(items[0]->shortcut().isEmpty());
  // An item without a place opens in the current place.
  anchor->update(renamed, true, [this](OpenPlace p) { opened.push_back(p); });
  anchor->choose(QVariant());
  EXPECT_EQ(opened, std::vector<OpenPlace>{OpenPlace::current});
}

}  // namespace
}  // namespace orvek

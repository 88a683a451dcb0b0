// The pop-up anchor's menus on the offscreen platform: rows, ticks, enabled flags, tool tips and actions.
#include <gtest/gtest.h>

#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>

#include "App/Composer/PopUpAnchor.h"

using namespace orvek;

using orvek::PopUpAnchor;
using orvek::PopUpItem;

// Checks how lists of pop-up items become Qt menus and where those menus belong. The first test
// builds a menu without showing it and compares each row with its item, then triggers rows to see
// their actions run. The second pops menus up with and without a host view.
TEST(PopUpAnchorWidgetTest, MakeMenuKeepsEveryRowAsGiven) {
  int chosen = 0;
  auto built = PopUpAnchor::makeMenu({
      PopUpItem::header("Models"),
      PopUpItem::item("Alpha", true, true, std::string("hosted"), [&] { chosen = 1; }),
      PopUpItem::item("Beta", true, false, std::nullopt, [&] { chosen = 2; }),
      PopUpItem::separator(),
      PopUpItem::item("Choose\u2026", false, true, std::nullopt, [&] { chosen = 3; }),
  });
  // The menu is handed over without an owner here, so the test takes charge of deleting it.
  std::unique_ptr<QMenu> menu(built.menu);
  const auto actions = menu->actions();
  ASSERT_EQ(actions.size(), 5);
  EXPECT_TRUE(actions[0]->isSeparator());  // a section row
  EXPECT_EQ(actions[0]->text(), QStringLiteral("Models"));
  EXPECT_EQ(built.checked, actions[1]);    // the first ticked row positions the menu
  EXPECT_TRUE(actions[2]->isChecked());
  // Ticked and enabled are independent: Beta shows its tick although it cannot be chosen.
  EXPECT_FALSE(actions[2]->isEnabled());
  EXPECT_EQ(actions[1]->toolTip(), QStringLiteral("hosted"));
  EXPECT_TRUE(actions[3]->isSeparator());
  // Triggered out of row order, so each row must run its own action.
  actions[4]->trigger();
  EXPECT_EQ(chosen, 3);
  actions[1]->trigger();
  EXPECT_EQ(chosen, 1);

  auto empty = PopUpAnchor::makeMenu({});
  std::unique_ptr<QMenu> emptyMenu(empty.menu);
  EXPECT_TRUE(emptyMenu->actions().isEmpty());
  EXPECT_EQ(empty.checked, nullptr);
}

TEST(PopUpAnchorWidgetTest, AnAnchorWithoutAViewOnScreenPopsAtTheMouse) {
  PopUpAnchor anchor;
  // Without a view the menu has no parent, so the caller has to delete it.
  QMenu* menu = anchor.popUp({PopUpItem::item("One", false, true, std::nullopt, {})}, true);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->parentWidget(), nullptr);
  delete menu;

  QPushButton button(QStringLiteral("Model"));
  button.resize(80, 24);
  button.show();
  PopUpAnchor hosted(&button);
  QMenu* shown = hosted.popUp({PopUpItem::item("One", true, true, std::nullopt, {})}, false);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->parentWidget(), &button);
  EXPECT_TRUE(shown->isVisible());
  shown->close();
}

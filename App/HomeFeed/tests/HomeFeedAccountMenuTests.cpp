/*
 * Checks the account picker as MenuNode data first and as a real QMenu second, then the account
 * menu's key, texts and symbols as plain results of their flags. The picker reports a choice
 * through the callback it is given, so the test records those calls in a vector.
 */
#include <gtest/gtest.h>

#include <QtWidgets/QMenu>

#include "App/HomeFeed/HomeFeedAccountMenu.h"

namespace orvek {
namespace {

// A row's title is the name, else the email, else "(account)". Empty strings count as missing, as
// account a2 shows.
TEST(HomeFeedAccountPicker, HeaderThenOneUncheckedRowPerAccount) {
  const std::vector<AuthAccount> accounts{
      {"a1", "t1", std::string("one@example.com"), std::string("One")},
      {"a2", "t2", std::string(""), std::string("")},
      {"a3", "t3", std::string("three@example.com"), std::nullopt},
  };
  std::vector<std::string> chosen;
  const auto nodes = accountPickerMenu("Create VM in\u2026", accounts, [&](const std::string& id) { chosen.push_back(id); });
  ASSERT_EQ(nodes.size(), 1u);
  const auto* section = std::get_if<MenuNode::Section>(&nodes[0].value);
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(section->title, "Create VM in\u2026");
  ASSERT_EQ(section->children.size(), 3u);
  std::vector<std::string> titles;
  for (const auto& child : section->children) {
    const auto* action = std::get_if<MenuNode::Action>(&child.value);
    ASSERT_NE(action, nullptr);
    EXPECT_FALSE(action->checked);
    titles.push_back(action->title);
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"One", "(account)", "three@example.com"}));
  EXPECT_TRUE(chosen.empty());  // building the menu chooses nothing
  // The callback must receive the account's id, "a2", not its row number or title.
  std::get<MenuNode::Action>(section->children[1].value).perform();
  EXPECT_EQ(chosen, (std::vector<std::string>{"a2"}));

  // Rendered: a section header and enabled, unchecked items.
  QMenu menu;
  MenuNode::addAll(nodes, menu);
  int items = 0;
  for (auto* action : menu.actions()) {
    // Qt represents a section header as a separator action, so it is left out of the count of
    // three.
    if (action->isSeparator()) continue;
    ++items;
    EXPECT_TRUE(action->isEnabled());
    EXPECT_FALSE(action->isChecked());
  }
  EXPECT_EQ(items, 3);
}

// An unknown third argument gives the same key text as true.
TEST(HomeFeedAccountMenuRules, KeyLabelAndValue) {
  EXPECT_EQ(accountMenuKey("acct", false, std::nullopt), (std::vector<std::string>{"acct", "false", "true"}));
  EXPECT_EQ(accountMenuKey("acct", true, false), (std::vector<std::string>{"acct", "true", "false"}));
  EXPECT_EQ(accountMenuKey("acct", true, true), (std::vector<std::string>{"acct", "true", "true"}));
  // The second argument must change the key even when the account and the third are the same.
  EXPECT_NE(accountMenuKey("acct", false, true), accountMenuKey("acct", true, true));
  EXPECT_EQ(accountMenuAccessibleName(true), "Account menu, All Accounts");
  EXPECT_EQ(accountMenuAccessibleName(false), "Account menu");
  EXPECT_EQ(accountMenuAccessibleValue(true), "An account is signed out");
  EXPECT_EQ(accountMenuAccessibleValue(false), "");
  EXPECT_EQ(accountMenuLabelSymbol(true), "person.2.circle");
  EXPECT_EQ(accountMenuLabelSymbol(false), "person.circle");
}

}  // namespace
}  // namespace orvek

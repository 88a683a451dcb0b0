/*
 * Checks the path from a VM's address strings to menu entries: VMWebLinks::make turns the strings
 * into links, openInBrowserMenuItems turns links and a conversation id into items, and
 * addOpenInBrowserItems puts those into a QMenu. The first test covers the string rules as a
 * table; the second feeds its results through the other two steps.
 */
#include <gtest/gtest.h>

#include <QtWidgets/QMenu>

#include <optional>
#include <string>
#include <vector>

#include "App/Tabs/OpenInBrowserMenuItems.h"

using namespace orvek;

namespace {

// Fully encoded, so that the comparison sees the exact address; "(none)" lets an absent link stand
// in the same table column as a present one.
std::string text(const std::optional<QUrl>& url) {
  return url ? url->toString(QUrl::FullyEncoded).toStdString() : std::string("(none)");
}

TEST(VMWebLinksTest, CleaningRuleTable) {
  struct Case {
    std::optional<std::string> agent;
    std::optional<std::string> site;
    const char* drevan;
    const char* siteURL;
  };
  // The agent's address loses exactly one slash: "/agent//" becomes "/agent/", and a lone "/"
  // becomes empty and so gives no link. The site's address keeps its slash. The last row has an
  // unclosed bracket and a malformed percent escape, neither of which parses.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "(none)", "(none)"},
      {"", "", "(none)", "(none)"},
      {"/", std::nullopt, "(none)", "(none)"},
      {"https://a.example/", std::nullopt, "https://a.example", "(none)"},
      {"https://a.example/agent//", std::nullopt, "https://a.example/agent/", "(none)"},
      {"https://a.example/agent", "https://a.example/", "https://a.example/agent", "https://a.example/"},
      {"http://[bad", "https://a.example/%zz", "(none)", "(none)"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.agent.value_or("-") + " " + k.site.value_or("-"));
    const VMWebLinks links = VMWebLinks::make(k.agent, k.site);
    EXPECT_EQ(text(links.drevan), k.drevan);
    EXPECT_EQ(text(links.site), k.siteURL);
  }
  // Links compare by value, so a trailing slash on the agent's address, or an empty site instead
  // of an absent one, makes no difference.
  EXPECT_EQ(VMWebLinks::make(std::string("https://a.example/"), std::nullopt),
            VMWebLinks::make(std::string("https://a.example"), std::string()));
}

TEST(OpenInBrowserMenuItemsTest, ItemsFollowTheLinksAndTheirIdentifiersTheGivenPrefix) {
  const VMWebLinks both = VMWebLinks::make(std::string("https://a.example/"), std::string("https://site.example/"));
  const auto items = openInBrowserMenuItems(both, std::string("c-1"), "mac-tab");
  // ASSERT rather than EXPECT, as the lines below index the items.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].title, "Open Conversation in Browser");
  EXPECT_EQ(items[0].identifier, "mac-tab-open-conversation-browser");
  EXPECT_EQ(items[0].url.toString().toStdString(), "https://a.example/c/c-1") << "no double slash before /c/";
  EXPECT_EQ(items[1].identifier, "mac-tab-open-drevan-browser");
  EXPECT_EQ(items[1].url.toString().toStdString(), "https://a.example");
  EXPECT_EQ(items[2].identifier, "mac-tab-open-vm-browser");
  EXPECT_EQ(items[2].symbol, "globe");
  EXPECT_EQ(items[2].url.toString().toStdString(), "https://site.example/");

  const VMWebLinks siteOnly = VMWebLinks::make(std::nullopt, std::string("https://site.example"));
  const auto onlySite = openInBrowserMenuItems(siteOnly, std::string("c-1"), "home-conv-menu-c-1");
  ASSERT_EQ(onlySite.size(), 1u) << "no agent: neither the agent nor the conversation item";
  EXPECT_EQ(onlySite[0].identifier, "home-conv-menu-c-1-open-vm-browser");
  // Without a conversation id the agent and site items remain; without links there are none, even
  // with an id.
  EXPECT_EQ(openInBrowserMenuItems(both, std::nullopt, "p").size(), 2u);
  EXPECT_TRUE(openInBrowserMenuItems(VMWebLinks{}, std::string("c"), "p").empty());

  QMenu menu;
  addOpenInBrowserItems(menu, items);
  ASSERT_EQ(menu.actions().size(), 3);
  // The item's identifier becomes the action's object name, in the same order as the items.
  EXPECT_EQ(menu.actions()[2]->objectName().toStdString(), "mac-tab-open-vm-browser");
  EXPECT_EQ(menu.actions()[0]->text().toStdString(), "Open Conversation in Browser");
}

}  // namespace

/*
 * Checks the menus, browser links and swipe actions of feed rows as plain data, and then the
 * transfer of such a menu into a QMenu. The menu tests flatten a menu into identifiers, so order,
 * dividers and enabled state are compared in one step, while kinds, titles and symbols are checked
 * on single items. Expected lists are put together from a shared part and the part that varies
 * with the case.
 */
#include <gtest/gtest.h>

#include <QtGui/QAction>
#include <QtWidgets/QMenu>

#include "App/HomeFeed/FeedMenus.h"
#include "FeedRowsTestSupport.h"

namespace orvek {
namespace {

using namespace feedrowstest;

// Item identifiers in order, dividers as "-", disabled items suffixed with " (off)".
std::vector<std::string> menuShape(const std::vector<FeedMenuItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) {
    if (item.kind == FeedMenuItem::Kind::divider) {
      out.push_back("-");
    } else {
      out.push_back(item.identifier + (item.enabled ? "" : " (off)"));
    }
  }
  return out;
}

TEST(FeedMenusTests, VMContextMenuByShareKindAndShellAccess) {
  using S = std::vector<std::string>;
  // The part up to the first divider is the same for every share kind, so the cases spell out only
  // what follows it.
  const S head = {"home-vm-menu-new-convo-box",  "home-vm-menu-open-box",          "home-vm-menu-open-tab-box",
                  "home-vm-menu-open-split-box", "home-vm-menu-show-convos-box", "home-vm-menu-show-archived-box",
                  "-"};
  auto with = [&](S tail) {
    S all = head;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  struct Case {
    const char* name;
    // Without a value the VM is missing from the list. That differs from being listed without
    // shell access: a missing VM keeps its items but greys them out, while a listed one has the
    // items that don't apply left out.
    std::optional<VMListItem> listed;
    S expected;
  };
  // Three rules show in the tails: copying the name is offered in every case, the copy-vm item
  // needs shell access, and editing tags and deleting belong to own VMs.
  const std::vector<Case> cases = {
      {"own with shell", listedVM("box"),
       with({"home-vm-menu-edit-tags-box", "home-vm-menu-copy-name-box", "home-vm-menu-copy-vm-box", "-",
             "home-vm-menu-delete-box"})},
      {"own without shell", listedVM("box", {}, VMShareKind::own, false),
       with({"home-vm-menu-edit-tags-box", "home-vm-menu-copy-name-box", "-", "home-vm-menu-delete-box"})},
      {"shared directly with shell", listedVM("box", {}, VMShareKind::direct, true),
       with({"home-vm-menu-copy-name-box", "home-vm-menu-copy-vm-box"})},
      {"team share without shell: no shell or copy actions", listedVM("box", {}, VMShareKind::team, false),
       with({"home-vm-menu-copy-name-box"})},
      {"not listed: greyed out", std::nullopt,
       with({"home-vm-menu-edit-tags-box (off)", "home-vm-menu-copy-name-box", "home-vm-menu-copy-vm-box (off)", "-",
             "home-vm-menu-delete-box (off)"})},
      {"a name differing only in case is another VM", listedVM("Box", {}, VMShareKind::team, false),
       with({"home-vm-menu-edit-tags-box (off)", "home-vm-menu-copy-name-box", "home-vm-menu-copy-vm-box (off)", "-",
             "home-vm-menu-delete-box (off)"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<VMListItem> all;
    if (c.listed) all.push_back(*c.listed);
    // The menu is requested for "box" in every case; only the list varies. An entry called "Box"
    // therefore gives the same result as an empty list, because names are matched with their case.
    EXPECT_EQ(menuShape(vmContextMenu(recentVM("box"), all, {})), c.expected);
  }
  // The last argument holds the names whose archived toggle is on. In the head, index 5 is that
  // toggle and index 6 the divider, so index 7 is the first item of the tail, the tag editor.
  const auto menu = vmContextMenu(recentVM("box"), {listedVM("box")}, {"box"});
  EXPECT_EQ(menu[5].kind, FeedMenuItem::Kind::toggle);
  EXPECT_TRUE(menu[5].checked);
  EXPECT_EQ(menu[7].title, "Edit Tags\u2026");
  EXPECT_TRUE(menu.back().destructive);
}

TEST(FeedMenusTests, ConversationContextMenuByState) {
  using S = std::vector<std::string>;
  // Each variant below is a copy of this conversation with one field changed, so a difference in
  // the menu comes from that field.
  auto base = [](std::string id) {
    auto c = recentConv("box", id, 1, "T");
    c.drevanURL = "https://box.example/drevan";
    return c;
  };
  auto browser = [](const std::string& id) {
    return S{"home-conv-menu-" + id + "-open-conversation-browser", "home-conv-menu-" + id + "-open-drevan-browser"};
  };
  // Only the first group depends on the conversation's state and is passed in whole. The two flags
  // remove the rename item and the items that need a URL.
  auto shape = [&](const std::string& id, S first, bool rename, bool urlItems) {
    S out = first;
    out.push_back("-");
    out.push_back("home-conv-menu-open-tab-" + id);
    out.push_back("home-conv-menu-open-split-" + id);
    if (rename) out.push_back("home-conv-menu-rename-" + id);
    out.push_back("home-conv-menu-new-convo-" + id);
    out.push_back("home-conv-menu-show-convos-" + id);
    out.push_back("-");
    if (urlItems) {
      for (auto& b : browser(id)) out.push_back(b);
    }
    // This divider is added even when no browser items came before it, so a conversation without a
    // URL is expected to have two dividers in a row.
    out.push_back("-");
    if (urlItems) out.push_back("home-conv-menu-copy-link-" + id);
    out.push_back("home-conv-menu-copy-title-" + id);
    if (urlItems) {
      out.push_back("home-conv-menu-tags-" + id);
      out.push_back("home-conv-menu-pin-" + id);
    }
    return out;
  };

  auto plain = base("c");
  EXPECT_EQ(menuShape(conversationContextMenu(plain, {})),
            shape("c", {"home-conv-menu-archive-c", "home-conv-menu-mark-unread-c"}, true, true));
  auto unread = plain;
  unread.unread = true;
  EXPECT_EQ(menuShape(conversationContextMenu(unread, {})), shape("c", {"home-conv-menu-archive-c"}, true, true));
  auto draft = plain;
  draft.isDraft = true;
  // For a draft, deletion takes the place of both archive and mark-unread, and the rename item is
  // gone.
  EXPECT_EQ(menuShape(conversationContextMenu(draft, {})), shape("c", {"home-conv-menu-delete-draft-c"}, false, true));
  auto archived = plain;
  archived.isArchived = true;
  EXPECT_EQ(menuShape(conversationContextMenu(archived, {})), shape("c", {"home-conv-menu-unarchive-c"}, true, true));
  auto noURL = plain;
  // An empty string counts as having no URL. Archiving remains, but mark-unread, rename, browser,
  // link, tag and pin items all go.
  noURL.drevanURL = "";
  EXPECT_EQ(menuShape(conversationContextMenu(noURL, {})), shape("c", {"home-conv-menu-archive-c"}, false, false));

  // The VM's site joins the browser items; the pin item follows the pinned state.
  auto listed = listedVM("box");
  listed.httpsURL = "https://box.example";
  auto pinned = plain;
  pinned.isPinned = true;
  const auto menu = conversationContextMenu(pinned, {listed});
  bool site = false;
  // Only the presence of the site item is checked here, not its position.
  for (const auto& item : menu) site |= item.identifier == "home-conv-menu-c-open-vm-browser";
  EXPECT_TRUE(site);
  // The pin item comes last when the conversation has a URL, so back() reaches it.
  EXPECT_EQ(menu.back().title, "Unpin");
  EXPECT_EQ(menu.back().symbol, "pin.slash");
}

TEST(FeedMenusTests, LinksUseOnePathSegment) {
  EXPECT_EQ(conversationLink("https://a.example/", "c1"), "https://a.example//c/c1");  // the URL as stored
  // Slashes and the question mark are percent-encoded, so an ID can't add path segments or start a
  // query. The dots may stay, since they are only part of a longer segment.
  EXPECT_EQ(conversationLink("https://a.example", "a/../b?x"), "https://a.example/c/a%2F..%2Fb%3Fx");
  // Encoding can't help with an ID of just "..", because dots are not escaped, so there is no link
  // at all.
  EXPECT_EQ(conversationLink("https://a.example", ".."), std::nullopt);
  // Here the trailing slash is dropped before joining, unlike in conversationLink. The empty
  // second URL adds no item, which leaves the conversation page and the bare site.
  const auto items = openInBrowserMenuItems(std::string("https://a.example/"), std::string(""), std::string("c 1"), "p");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].url, "https://a.example/c/c%201");
  EXPECT_EQ(items[1].url, "https://a.example");
  // An ID alone gives nothing to open.
  EXPECT_TRUE(openInBrowserMenuItems(std::nullopt, std::nullopt, std::string("c"), "p").empty());
}

TEST(FeedMenusTests, SwipeActions) {
  struct Case {
    const char* name;
    bool draft, archived;
    std::optional<std::string> url;
    std::optional<std::string> identifier;
    bool destructive, blue;
  };
  // The draft state is looked at before the archived one, so a conversation with both is deleted.
  // Deleting a draft needs a URL that isn't empty, while archive and unarchive work without one.
  const std::vector<Case> cases = {
      {"draft with URL", true, false, std::string("u"), std::string("home-conv-swipe-delete-draft-c"), true, false},
      {"draft and archived still deletes", true, true, std::string("u"), std::string("home-conv-swipe-delete-draft-c"),
       true, false},
      {"draft with empty URL", true, false, std::string(""), std::nullopt, false, false},
      {"draft without URL", true, false, std::nullopt, std::nullopt, false, false},
      {"archived", false, true, std::nullopt, std::string("home-conv-swipe-unarchive-c"), false, true},
      {"other", false, false, std::nullopt, std::string("home-conv-swipe-archive-c"), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto conv = recentConv("box", "c", 1);
    conv.isDraft = c.draft;
    conv.isArchived = c.archived;
    conv.drevanURL = c.url;
    const auto action = conversationSwipeAction(conv);
    ASSERT_EQ(action.has_value(), c.identifier.has_value());
    // The assertion above has already matched presence with the case, so a case without an action
    // has nothing more to compare.
    if (!action) continue;
    EXPECT_EQ(action->identifier, *c.identifier);
    EXPECT_EQ(action->destructive, c.destructive);
    EXPECT_EQ(action->tintedBlue, c.blue);
  }
  EXPECT_TRUE(vmSwipeAction(recentVM("box"), false, {listedVM("box")}).has_value());
  // A true second argument withholds the action even from an own, listed VM. The next two lines
  // show that a shared or unlisted VM has none either.
  EXPECT_FALSE(vmSwipeAction(recentVM("box"), true, {listedVM("box")}).has_value());
  EXPECT_FALSE(vmSwipeAction(recentVM("box"), false, {listedVM("box", {}, VMShareKind::direct)}).has_value());
  EXPECT_FALSE(vmSwipeAction(recentVM("box"), false, {}).has_value());
}

TEST(FeedMenusTests, FillsAQMenuThatReportsTheChoice) {
  QMenu menu;
  std::vector<FeedMenuAction> chosen;
  // The VM is left out of the list on purpose, so that the filled menu also has disabled items to
  // check.
  fillFeedMenu(menu, vmContextMenu(recentVM("box"), {}, {"box"}),
               [&](const FeedMenuItem& item) { chosen.push_back(item.action); });
  // The filled actions carry the item identifiers as object names, which is how they are found
  // here.
  auto* copy = menu.findChild<QAction*>("home-vm-menu-copy-name-box");
  ASSERT_NE(copy, nullptr);
  copy->trigger();
  auto* toggle = menu.findChild<QAction*>("home-vm-menu-show-archived-box");
  ASSERT_NE(toggle, nullptr);
  EXPECT_TRUE(toggle->isCheckable());
  EXPECT_TRUE(toggle->isChecked());
  EXPECT_FALSE(menu.findChild<QAction*>("home-vm-menu-delete-box")->isEnabled());
  // Exactly one entry shows that filling the menu reports nothing by itself and that one trigger
  // reports once.
  EXPECT_EQ(chosen, std::vector<FeedMenuAction>{FeedMenuAction::copyName});
}

}  // namespace
}  // namespace orvek

/*
 * Checks how buildSidebarList turns feed items, VM chats, suggestions, errors and archived
 * conversations into one ordered list of rows. Small makers build the items, groupedInputs adds a
 * grouping into two tags, and listShape flattens the result to strings, so that order, keys and
 * the first-conversation mark are compared at once. Both tests keep one inputs value and change it
 * step by step, so an expectation depends on the settings left by the steps before it.
 */
#include <gtest/gtest.h>

#include "App/HomeFeed/HomeFeedSidebarList.h"

namespace orvek {
namespace {

using Kind = SidebarRow::Kind;

RecentFeedItem listConv(const std::string& id, const std::string& vm) {
  RecentConversation c;
  c.conversationID = id;
  c.vmName = vm;
  return RecentFeedItem::conversation(c);
}

RecentFeedItem listVM(const std::string& name) {
  RecentVM vm;
  vm.vmName = name;
  return RecentFeedItem::vm(vm);
}

// "kind:key" per row, with "*" after a row bearing "conversation-row-0".
std::vector<std::string> listShape(const SidebarListContent& content) {
  std::vector<std::string> shape;
  for (const auto& row : content.rows) {
    std::string kind;
    // No default case: a kind missing from the switch would show up as a shape with nothing before
    // its colon.
    switch (row.kind) {
      case Kind::suggestions: kind = "suggest"; break;
      case Kind::refreshError: kind = "error"; break;
      case Kind::creatingVM: kind = "creating"; break;
      case Kind::tagHeader: kind = "header"; break;
      case Kind::feedItem: kind = "item"; break;
      case Kind::vmChat: kind = "chat"; break;
      case Kind::showMore: kind = "more"; break;
      case Kind::state: kind = "state"; break;
      case Kind::archivedToggle: kind = "toggle"; break;
      case Kind::archivedConversation: kind = "archived"; break;
    }
    shape.push_back(kind + ":" + row.key + (row.firstConversation ? "*" : ""));
  }
  return shape;
}

SidebarListInputs groupedInputs() {
  SidebarListInputs in;
  in.groupByTags = true;
  // c2 stands before its own VM "b" on purpose of order: the grouped result must keep the feed's
  // order inside a group, not lift the VM row to the top.
  in.items = {listVM("a"), listConv("c1", "a"), listConv("c2", "b"), listVM("b"), listConv("c3", "b")};
  // Both groups exist before they are filled, and items of any VM other than "a" fall into "#two".
  in.groupByTag = [](const std::vector<RecentFeedItem>& items) {
    std::vector<std::pair<std::string, std::vector<RecentFeedItem>>> groups{{"#one", {}}, {"#two", {}}};
    for (const auto& item : items) groups[sidebarItemVMName(item) == "a" ? 0 : 1].second.push_back(item);
    return groups;
  };
  return in;
}

TEST(HomeFeedSidebarListBuild, GroupsOnlyInVMsModeWithBlankSearchAndMarksFirstConversationPerGroup) {
  auto in = groupedInputs();
  // The mark starts anew under each header, so c1 and c2 both bear it and c3 does not; ungrouped,
  // only c1 does.
  EXPECT_EQ(listShape(buildSidebarList(in)),
            (std::vector<std::string>{"header:tag:#one", "item:vm:a", "item:conv:a|c1*", "header:tag:#two",
                                      "item:conv:b|c2*", "item:vm:b", "item:conv:b|c3"}));
  // Text remains after trimming, so the headers go although groupByTags is still set. The query
  // does not filter here: all five items stay.
  in.searchQuery = " x ";
  EXPECT_EQ(listShape(buildSidebarList(in)),
            (std::vector<std::string>{"item:vm:a", "item:conv:a|c1*", "item:conv:b|c2", "item:vm:b", "item:conv:b|c3"}));
  in.searchQuery = " \n";  // blank: grouped again
  EXPECT_EQ(buildSidebarList(in).rows.front().kind, Kind::tagHeader);
  in.conversationsMode = true;  // never grouped in the conversations mode
  EXPECT_EQ(buildSidebarList(in).rows.front().kind, Kind::feedItem);
  EXPECT_FALSE(sidebarGroupsByTags(true, true, ""));
  EXPECT_TRUE(sidebarGroupsByTags(false, true, "  "));
}

TEST(HomeFeedSidebarListBuild, SectionsInOrderWithChatsCreatingRowsAndArchivedSection) {
  SidebarListInputs in;
  in.suggestions = {"x"};  // ignored in the VMs mode
  in.refreshErrorLabels = {"a@example.com"};
  in.creatingVMNames = {"new2", "new1"};
  in.items = {listVM("a"), listConv("c1", "a")};
  // An empty optional means no chat rows for that VM. For "a" the true brings the "Show more" row,
  // and the 1 is the step that comes back as that row's count.
  in.chatsFor = [](const std::string& vm) -> std::optional<VMChatsShown> {
    if (vm != "a") return std::nullopt;
    RecentConversation one;
    one.conversationID = "k1";
    RecentConversation two;
    two.conversationID = "k2";
    return VMChatsShown{{one, two}, true, 1};
  };
  auto content = buildSidebarList(in);
  // The creating rows come out as new1, new2, not in the order given. Chats sit between their VM
  // and the next feed item and do not take the first-conversation mark, which stays on c1.
  EXPECT_EQ(listShape(content),
            (std::vector<std::string>{"error:refresh-error", "creating:creating:new1", "creating:creating:new2",
                                      "item:vm:a", "chat:vmchat:a|k1", "chat:vmchat:a|k2", "more:more:a",
                                      "item:conv:a|c1*"}));
  EXPECT_FALSE(content.rows[5].endsList);  // "Show more" follows
  EXPECT_EQ(content.rows[6].count, 1) << "the \"Show more\" row carries the step its list was built with";
  EXPECT_EQ(content.rows[0].text, "Couldn\u2019t refresh: a@example.com.");

  // No feed item: the creating rows replace the empty state in the VMs mode only.
  in.items.clear();
  in.refreshErrorLabels.clear();
  EXPECT_EQ(listShape(buildSidebarList(in)),
            (std::vector<std::string>{"creating:creating:new1", "creating:creating:new2"}));
  // With the mode switched, the creating names still set give no rows, so the state row appears,
  // and the suggestions ignored until now come first.
  in.conversationsMode = true;
  in.archivedSectionShown = true;
  // The null check comes before the dereference, and the conversation is copied while the
  // temporary item still lives.
  in.archivedSectionConvs = {listConv("z1", "a").asConversation() ? *listConv("z1", "a").asConversation()
                                                                   : RecentConversation{}};
  content = buildSidebarList(in);
  EXPECT_EQ(listShape(content), (std::vector<std::string>{"suggest:suggestions", "state:state",
                                                          "toggle:archived-toggle"}));
  EXPECT_EQ(content.rows[2].text, "Show 1 archived conversations");
  // Expanding appends the archived rows after the toggle, whose text then drops the count.
  in.archivedSectionExpanded = true;
  content = buildSidebarList(in);
  EXPECT_EQ(listShape(content).back(), "archived:archived:z1");
  EXPECT_EQ(content.rows[2].text, "Hide archived conversations");
}

}  // namespace
}  // namespace orvek

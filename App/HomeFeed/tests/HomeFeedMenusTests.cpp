/*
 * Checks the filter menu by flattening the tree from buildFilterMenu into indented text lines, so
 * that one comparison covers titles, order, nesting and checked marks together. Where only the
 * shape matters the menu is built with empty actions; one test supplies callbacks instead and
 * performs nodes looked up by title. The remaining tests feed plain values to the helpers that
 * decide whether a filter is active, which hosts count as recent and how VM names are ordered.
 */
#include <gtest/gtest.h>

#include "App/HomeFeed/HomeFeedMenus.h"

namespace orvek {
namespace {

// One line per node: "title" for actions ("+" when checked), "[title]" for sections, "title>" for submenus, "--"
// for dividers; children follow indented by two spaces.
void describeMenu(const std::vector<MenuNode>& nodes, const std::string& indent, std::vector<std::string>& out) {
  for (const auto& node : nodes) {
    // The node value is a variant, so one of these lookups at most succeeds; whatever is neither
    // action, section nor submenu is written as a divider.
    if (const auto* a = std::get_if<MenuNode::Action>(&node.value)) {
      out.push_back(indent + a->title + (a->checked ? "+" : ""));
    } else if (const auto* s = std::get_if<MenuNode::Section>(&node.value)) {
      out.push_back(indent + "[" + s->title + "]");
      describeMenu(s->children, indent + "  ", out);
    } else if (const auto* m = std::get_if<MenuNode::Submenu>(&node.value)) {
      out.push_back(indent + m->title + ">" + (m->image ? " (" + *m->image + ")" : ""));
      describeMenu(m->children, indent + "  ", out);
    } else {
      out.push_back(indent + "--");
    }
  }
}

std::vector<std::string> describeMenu(const std::vector<MenuNode>& nodes) {
  std::vector<std::string> out;
  describeMenu(nodes, "", out);
  return out;
}

// Searches depth first and returns the first action with exactly this title, or null when there is
// none. The pointer leads into the given tree, so the menu must outlive it.
const MenuNode::Action* findAction(const std::vector<MenuNode>& nodes, const std::string& title) {
  for (const auto& node : nodes) {
    if (const auto* a = std::get_if<MenuNode::Action>(&node.value); a && a->title == title) return a;
    // Only actions are compared by title; sections and submenus merely supply children to descend
    // into, so a section called "Size" is never returned itself.
    const std::vector<MenuNode>* children = nullptr;
    if (const auto* s = std::get_if<MenuNode::Section>(&node.value)) children = &s->children;
    if (const auto* m = std::get_if<MenuNode::Submenu>(&node.value)) children = &m->children;
    if (children) {
      if (const auto* found = findAction(*children, title)) return found;
    }
  }
  return nullptr;
}

TEST(HomeFeedFilterMenu, BareMenusOfBothModes) {
  FilterMenuState vms;
  EXPECT_EQ(describeMenu(buildFilterMenu(vms, {})),
            (std::vector<std::string>{"Sort>", "  Recent+", "  A\u2013Z", "Group by tags", "Expand all", "Collapse all"}));
  EXPECT_FALSE(filterMenuIsAnyFilterActive(vms));

  FilterMenuState conversations;
  conversations.conversationsMode = true;
  // The index counts from zero: 1 puts the check mark on "Small", the second size.
  conversations.densityIndex = 1;
  EXPECT_EQ(describeMenu(buildFilterMenu(conversations, {})),
            (std::vector<std::string>{"Sort>", "  Recent+", "  A\u2013Z", "--", "[Size]", "  Tiny", "  Small+",
                                      "  Medium", "  Full", "--", "[Status]", "  Any+", "  Running", "  Idle",
                                      "  Unread"}));
}

TEST(HomeFeedFilterMenu, TagsVMsSharedAndClearAll) {
  FilterMenuState s;
  s.allTags = {"a", "b", "c"};
  // Given as b, a, yet the submenu label is expected to read "#a #b". Having a tag selected also
  // brings the "Clear tags" and "Clear all filters" entries, which the bare menu lacks.
  s.filterTags = {"b", "a"};
  EXPECT_EQ(describeMenu(buildFilterMenu(s, {})),
            (std::vector<std::string>{"Sort>", "  Recent+", "  A\u2013Z", "Group by tags", "Expand all",
                                      "Collapse all", "Filter by tag (#a #b)> (tag.fill)", "  #a+", "  #b+", "  #c",
                                      "  --", "  Clear tags", "--", "Clear all filters"}));

  FilterMenuState c;
  c.conversationsMode = true;
  c.showSharedVMs = true;  // stays in the menu with no shared VM listed
  c.allVMNames = {"zeta", "Alpha", "beta", "gamma"};
  // The selected name leads the VM submenu, and the others follow alphabetically without regard to
  // case: gamma, then Alpha, beta, zeta.
  c.filterVMNames = {"gamma"};
  c.recentHostVMNames = {"beta"};
  const auto lines = describeMenu(buildFilterMenu(c, {}));
  // Compares just the last 14 lines, from the divider before the recent hosts on; the sort, size
  // and status entries above them are covered by the bare menu test.
  const std::vector<std::string> tail(lines.end() - 14, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"--", "[Recent hosts]", "  beta", "--", "Shared with me+",
                                            "By VM (1)> (server.rack)", "  gamma+", "  Alpha", "  beta", "  zeta",
                                            "  --", "  Clear VM filter", "--", "Clear all filters"}));

  // Choosing an item runs its action.
  std::vector<std::string> ran;
  // The callbacks write into ran by reference, so the recorded order is the order in which the
  // items were performed.
  FilterMenuActions actions;
  actions.setAlphabetical = [&](bool alpha) { ran.push_back(alpha ? "az" : "recent"); };
  actions.toggleVM = [&](const std::string& name) { ran.push_back("vm:" + name); };
  actions.clearAll = [&] { ran.push_back("clear"); };
  const auto menu = buildFilterMenu(c, actions);
  findAction(menu, "A\u2013Z")->perform();
  // "zeta" sits inside the VM submenu, so this also relies on the search descending, and on the
  // item passing its own name to the shared toggleVM callback.
  findAction(menu, "zeta")->perform();
  findAction(menu, "Clear all filters")->perform();
  EXPECT_EQ(ran, (std::vector<std::string>{"az", "vm:zeta", "clear"}));
}

TEST(HomeFeedFilterMenu, ActiveFlagTable) {
  struct Case {
    const char* name;
    std::function<void(FilterMenuState&)> set;
    bool active;
  };
  // Each case changes one default state. Two settings count in a single mode: the activity filter
  // only for conversations, grouping by tags only for VMs, so both appear twice with opposite
  // results.
  const Case cases[] = {
      {"nothing", [](FilterMenuState&) {}, false},
      {"tag", [](FilterMenuState& s) { s.filterTags = {"t"}; }, true},
      {"vm", [](FilterMenuState& s) { s.filterVMNames = {"v"}; }, true},
      {"activity in vms mode", [](FilterMenuState& s) { s.filterActivity = ConversationActivityFilter::idle; }, false},
      {"activity in conversations mode",
       [](FilterMenuState& s) {
         s.conversationsMode = true;
         s.filterActivity = ConversationActivityFilter::idle;
       },
       true},
      {"a-z", [](FilterMenuState& s) { s.alphabetical = true; }, true},
      {"grouping in vms mode", [](FilterMenuState& s) { s.groupByTags = true; }, true},
      {"grouping in conversations mode",
       [](FilterMenuState& s) {
         s.conversationsMode = true;
         s.groupByTags = true;
       },
       false},
      {"shared", [](FilterMenuState& s) { s.showSharedVMs = true; }, true},
      {"density is no filter", [](FilterMenuState& s) { s.densityIndex = 0; }, false},
  };
  for (const auto& c : cases) {
    FilterMenuState s;
    c.set(s);
    EXPECT_EQ(filterMenuIsAnyFilterActive(s), c.active) << c.name;
  }
}

TEST(HomeFeedFilterMenu, RecentHostsAndVMOrder) {
  // Walked in order: b is dropped for its true flag, the second a as a duplicate and the empty
  // name as no host. That leaves a, c, d, e, f, g, and the limit of five cuts off g.
  const std::vector<std::pair<std::string, bool>> feed{{"a", false}, {"b", true}, {"c", false}, {"a", false},
                                                       {"", false},  {"d", false}, {"e", false}, {"f", false},
                                                       {"g", false}};
  EXPECT_EQ(recentHostVMNamesOf(feed), (std::vector<std::string>{"a", "c", "d", "e", "f"}));
  // The selected names b and D come ahead of the rest. Among the others a precedes C, which shows
  // that case is ignored, since plain byte order would put C first.
  EXPECT_EQ(filterMenuVMOrder({"b", "C", "a", "D"}, {"D", "b"}), (std::vector<std::string>{"b", "D", "a", "C"}));
}

}  // namespace
}  // namespace orvek

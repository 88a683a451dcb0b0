/*
 * Turns a snapshot of the feed's filter state into the nodes of the sort-and-filter menu.
 * buildFilterMenu works from top to bottom and adds just the entries that fit the current mode,
 * reading check marks from the state and wrapping each handler around one function of the actions.
 * The helpers supply the order of the VM names, the tag text of a title and the test for the
 * closing "Clear all filters" entry. No state is kept between calls, so a change shows only in a
 * newly built menu.
 */
#include "App/HomeFeed/HomeFeedMenus.h"

#include <QtCore/QString>

#include <algorithm>

namespace orvek {

namespace {

// Case-insensitive, locale-aware comparison of two names (ties broken by code point so the order is total).
bool menuNameLess(const std::string& a, const std::string& b) {
  // Case folding makes "Web" and "web" compare equal here; the plain comparison below then puts
  // "Web" first, so two different names never count as equal.
  const int c = QString::localeAwareCompare(QString::fromStdString(a).toCaseFolded(),
                                            QString::fromStdString(b).toCaseFolded());
  if (c != 0) return c < 0;
  return a < b;
}

// The tags "web" and "api" give "#api #web"; an empty set gives an empty string.
std::string joinedTags(const std::set<std::string>& tags) {
  std::string text;
  for (const auto& tag : tags) {  // std::set: code point order
    if (!text.empty()) text += " ";
    text += "#" + tag;
  }
  return text;
}

}  // namespace

// Settings that belong to one mode count in that mode alone: an activity filter left set while VMs
// are shown does not make this true, nor does grouping by tags in conversations mode.
bool filterMenuIsAnyFilterActive(const FilterMenuState& s) {
  if (!s.filterTags.empty()) return true;
  if (!s.filterVMNames.empty()) return true;
  if (s.conversationsMode && s.filterActivity != ConversationActivityFilter::any) return true;
  if (s.alphabetical) return true;
  if (!s.conversationsMode && s.groupByTags) return true;
  return s.showSharedVMs;
}

// Takes the names by value, so sorting leaves the caller's list alone. With "zed" filtered, the
// names beta, Alpha, zed come back as zed, Alpha, beta.
std::vector<std::string> filterMenuVMOrder(std::vector<std::string> names, const std::set<std::string>& filtered) {
  std::stable_sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
    const bool fa = filtered.contains(a), fb = filtered.contains(b);
    if (fa != fb) return fa;
    return menuNameLess(a, b);
  });
  return names;
}

std::vector<std::string> recentHostVMNamesOf(const std::vector<std::pair<std::string, bool>>& conversationVMsAndIsChild) {
  std::vector<std::string> names;
  for (const auto& [vm, isChild] : conversationVMsAndIsChild) {
    // Child conversations are dropped before the limit of five is applied, so they use up none of
    // the places.
    if (isChild) continue;
    names.push_back(vm);
  }
  return firstDistinctNonEmpty(names, 5);
}

// Every handler holds its own copy of the function it calls, so the menu stays usable after the
// actions object is gone, and a function left empty makes its entry do nothing.
std::vector<MenuNode> buildFilterMenu(const FilterMenuState& s, const FilterMenuActions& a) {
  std::vector<MenuNode> menu;
  menu.push_back(MenuNode::submenu(
      "Sort", std::nullopt,
      {MenuNode::action("Recent", "clock", !s.alphabetical, [f = a.setAlphabetical] { if (f) f(false); }),
       MenuNode::action("A\u2013Z", "textformat", s.alphabetical, [f = a.setAlphabetical] { if (f) f(true); })}));

  if (!s.conversationsMode) {
    menu.push_back(MenuNode::action("Group by tags", "square.stack.3d.up", s.groupByTags,
                                    [f = a.toggleGroupByTags] { if (f) f(); }));
    menu.push_back(MenuNode::action("Expand all", "rectangle.expand.vertical", false,
                                    [f = a.setAllExpanded] { if (f) f(true); }));
    menu.push_back(MenuNode::action("Collapse all", "rectangle.compress.vertical", false,
                                    [f = a.setAllExpanded] { if (f) f(false); }));
  } else {
    // The row number is the density index compared with the state and passed to setDensity, so
    // reordering rows changes what an index means.
    static const char* const kDensity[4][2] = {{"Tiny", "line.3.horizontal"},
                                               {"Small", "list.bullet"},
                                               {"Medium", "rectangle.grid.1x2"},
                                               {"Full", "rectangle.portrait"}};
    std::vector<MenuNode> size;
    for (int i = 0; i < 4; ++i) {
      size.push_back(MenuNode::action(kDensity[i][0], kDensity[i][1], s.densityIndex == i,
                                      [f = a.setDensity, i] { if (f) f(i); }));
    }
    menu.push_back(MenuNode::divider());
    menu.push_back(MenuNode::section("Size", std::move(size)));

    // Rows pair by position with ConversationActivityFilters::allCases, which the loop runs over,
    // so both must keep the same order and length.
    static const char* const kStatus[4][2] = {
        {"Any", "circle.dashed"}, {"Running", "play.circle"}, {"Idle", "pause.circle"}, {"Unread", "circle.inset.filled"}};
    std::vector<MenuNode> status;
    for (std::size_t i = 0; i < ConversationActivityFilters::allCases.size(); ++i) {
      const auto filter = ConversationActivityFilters::allCases[i];
      status.push_back(MenuNode::action(kStatus[i][0], kStatus[i][1], s.filterActivity == filter,
                                        [f = a.setActivity, filter] { if (f) f(filter); }));
    }
    menu.push_back(MenuNode::divider());
    menu.push_back(MenuNode::section("Status", std::move(status)));

    // These entries use the same toggleVM and filterVMNames as the VM submenu below, so a host
    // listed in both carries the same check mark.
    if (!s.recentHostVMNames.empty()) {
      std::vector<MenuNode> hosts;
      for (const auto& name : s.recentHostVMNames) {
        hosts.push_back(MenuNode::action(name, "server.rack", s.filterVMNames.contains(name),
                                         [f = a.toggleVM, name] { if (f) f(name); }));
      }
      menu.push_back(MenuNode::divider());
      menu.push_back(MenuNode::section("Recent hosts", std::move(hosts)));
    }
  }

  // An active filter keeps its entry even when no shared VM is left, so it can still be switched
  // off here.
  if (s.hasSharedVMs || s.showSharedVMs) {
    menu.push_back(MenuNode::divider());
    menu.push_back(MenuNode::action("Shared with me", "person.2", s.showSharedVMs, [f = a.toggleShared] { if (f) f(); }));
  }

  if (!s.allTags.empty()) {
    std::string title = s.conversationsMode ? "By VM tag" : "Filter by tag";
    // With "api" and "web" filtered in conversations mode, the title reads "By VM tag (#api
    // #web)".
    if (!s.filterTags.empty()) title += " (" + joinedTags(s.filterTags) + ")";
    std::vector<MenuNode> tags;
    for (const auto& tag : s.allTags) {
      tags.push_back(MenuNode::action("#" + tag, std::nullopt, s.filterTags.contains(tag),
                                      [f = a.toggleTag, tag] { if (f) f(tag); }));
    }
    if (!s.filterTags.empty()) {
      tags.push_back(MenuNode::divider());
      tags.push_back(MenuNode::action("Clear tags", "xmark.circle", false, [f = a.clearTags] { if (f) f(); }));
    }
    menu.push_back(MenuNode::submenu(title, s.filterTags.empty() ? "tag" : "tag.fill", std::move(tags)));
  }

  if (s.conversationsMode && !s.allVMNames.empty()) {
    const std::string title =
        s.filterVMNames.empty() ? std::string("Filter by VM") : "By VM (" + std::to_string(s.filterVMNames.size()) + ")";
    std::vector<MenuNode> vms;
    for (const auto& name : filterMenuVMOrder(s.allVMNames, s.filterVMNames)) {
      vms.push_back(MenuNode::action(name, std::nullopt, s.filterVMNames.contains(name),
                                     [f = a.toggleVM, name] { if (f) f(name); }));
    }
    if (!s.filterVMNames.empty()) {
      vms.push_back(MenuNode::divider());
      vms.push_back(MenuNode::action("Clear VM filter", "xmark.circle", false, [f = a.clearVMs] { if (f) f(); }));
    }
    menu.push_back(MenuNode::submenu(title, "server.rack", std::move(vms)));
  }

  // This is also the way out when a filter is active but its submenu is absent, as with tags
  // filtered while allTags is empty.
  if (filterMenuIsAnyFilterActive(s)) {
    menu.push_back(MenuNode::divider());
    menu.push_back(MenuNode::action("Clear all filters", "xmark.circle", false, [f = a.clearAll] { if (f) f(); }));
  }
  return menu;
}

}  // namespace orvek

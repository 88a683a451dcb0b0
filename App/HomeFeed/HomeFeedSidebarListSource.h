#pragma once

// The sidebar list source of a home feed: the rows of the sidebar's list (VMs, conversations, the chats under VM rows,
// tag groups, the archived section and the empty and error states) built from the feed's state and settings, and
// the last list kept while every value it was built from stays equal. The feed (HomeFeedModel) owns one, hands its
// list out through sidebarList() and hands it what the list is built from (HomeFeedSidebarListSourceHost).
//
//   auto rows = sidebarListSource.list();   // the same list again while nothing it reads changed
//
// Main thread only.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "App/HomeFeed/HomeFeedSidebarList.h"
#include "App/HomeFeed/HomeFeedSidebarRules.h"
#include "App/HomeFeed/HomeFeedTypes.h"
#include "Platform/Observation.h"

namespace orvek {

class HomeFeedDefaults;
struct HomeFeedLoadState;
struct HomeFeedSidebarState;

// What the sidebar's list is built from, handed by the feed: its loaded rows and the sidebar's mode, search and
// grouping, the VMs being created and the conversation being renamed, the settings, and the values the feed derives
// from them.
struct HomeFeedSidebarListSourceHost {
  const HomeFeedLoadState& loading;
  const HomeFeedSidebarState& sidebar;
  const platform::Observed<std::set<std::string>>& creatingVMNames;
  const platform::Observed<std::optional<RecentConversation>>& renamingConversation;
  HomeFeedDefaults& defaults;
  std::function<bool()> isViewingAllAccounts;
  std::function<std::vector<std::string>()> vmFilterSuggestions;
  std::function<std::vector<std::string>()> sidebarFailedAccountLabels;
  std::function<VisibleFeedRowSet()> visibleFeedRowSet;
  std::function<std::map<std::string, VMRecentChats>()> vmRecentChats;
  std::function<SidebarStateChoice()> sidebarState;
  std::function<bool()> showsArchivedSection;
  std::function<std::vector<FeedTagGroup>(const std::vector<RecentFeedItem>& items)> groupFeedByTags;
};

class HomeFeedSidebarListSource {
 public:
  explicit HomeFeedSidebarListSource(HomeFeedSidebarListSourceHost feed) : feed_(std::move(feed)) {}
  HomeFeedSidebarListSource(const HomeFeedSidebarListSource&) = delete;
  HomeFeedSidebarListSource& operator=(const HomeFeedSidebarListSource&) = delete;

  // The list's rows. Every value they are built from is read on each call, so an observer hears of each change;
  // while those values stay equal (a keystroke the debounce has not applied yet, a search text that matches the same
  // rows) the last list is handed out again as it is.
  std::shared_ptr<const SidebarListContent> list() const;

 private:
  struct Memo;
  HomeFeedSidebarListSourceHost feed_;
  mutable std::shared_ptr<Memo> memo_;
};

}  // namespace orvek

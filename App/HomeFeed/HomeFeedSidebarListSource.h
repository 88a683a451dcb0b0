#pragma once

// The sidebar list source of a home feed: the rows of the sidebar's list (VMs, conversations, the chats under VM rows,
// tag groups, the archived section and the empty and error states) built from the feed's state and settings, and
// the last list kept while every value it was built from stays equal. The feed (HomeFeedModel) owns one, hands its
// list out through sidebarList() and is its host: what the list is built from (HomeFeedSidebarListSourceHost).
//
//   auto rows = sidebarListSource.list();   // the same list again while nothing it reads changed
//
// Main thread only.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "App/HomeFeed/HomeFeedSidebarList.h"
#include "App/HomeFeed/HomeFeedSidebarRules.h"
#include "App/HomeFeed/HomeFeedTypes.h"

namespace orvek {

struct HomeFeedActionState;
class HomeFeedDefaults;
struct HomeFeedLoadState;
struct HomeFeedSidebarState;

// What the sidebar's list is built from: the feed's state and settings and the values it derives from them.
class HomeFeedSidebarListSourceHost {
 public:
  virtual ~HomeFeedSidebarListSourceHost() = default;

  virtual const HomeFeedLoadState& loading() const = 0;
  virtual const HomeFeedSidebarState& sidebar() const = 0;
  virtual const HomeFeedActionState& actions() const = 0;
  virtual HomeFeedDefaults& storedDefaults() const = 0;
  virtual bool isConversationsMode() const = 0;
  virtual bool isViewingAllAccounts() const = 0;
  virtual std::vector<std::string> vmFilterSuggestions() const = 0;
  virtual std::vector<std::string> sidebarFailedAccountLabels() const = 0;
  virtual VisibleFeedRowSet visibleFeedRowSet() const = 0;
  virtual std::map<std::string, VMRecentChats> vmRecentChats() const = 0;
  virtual SidebarStateChoice sidebarState() const = 0;
  virtual bool showsArchivedSection() const = 0;
  virtual std::vector<FeedTagGroup> groupFeedByTags(const std::vector<RecentFeedItem>& items) const = 0;
};

class HomeFeedSidebarListSource {
 public:
  explicit HomeFeedSidebarListSource(const HomeFeedSidebarListSourceHost& feed) : feed_(feed) {}
  HomeFeedSidebarListSource(const HomeFeedSidebarListSource&) = delete;
  HomeFeedSidebarListSource& operator=(const HomeFeedSidebarListSource&) = delete;

  // The list's rows. Every value they are built from is read on each call, so an observer hears of each change;
  // while those values stay equal (a keystroke the debounce has not applied yet, a search text that matches the same
  // rows) the last list is handed out again as it is.
  std::shared_ptr<const SidebarListContent> list() const;

 private:
  struct Memo;
  const HomeFeedSidebarListSourceHost& feed_;
  mutable std::shared_ptr<Memo> memo_;
};

}  // namespace orvek

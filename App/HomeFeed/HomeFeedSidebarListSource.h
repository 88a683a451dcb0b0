#pragma once

// The sidebar list source of a home feed: the rows of the sidebar's list (VMs, conversations, the chats under VM rows,
// tag groups, the archived section and the empty and error states) built from the feed's state and settings, and
// the last list kept while every value it was built from stays equal. The feed (HomeFeedModel) owns one and hands its
// list out through sidebarList().
//
//   auto rows = sidebarListSource.list();   // the same list again while nothing it reads changed
//
// Main thread only.

#include <memory>

#include "App/HomeFeed/HomeFeedSidebarList.h"

namespace orvek {

class HomeFeedModel;

class HomeFeedSidebarListSource {
 public:
  explicit HomeFeedSidebarListSource(const HomeFeedModel& feed) : feed_(feed) {}
  HomeFeedSidebarListSource(const HomeFeedSidebarListSource&) = delete;
  HomeFeedSidebarListSource& operator=(const HomeFeedSidebarListSource&) = delete;

  // The list's rows. Every value they are built from is read on each call, so an observer hears of each change;
  // while those values stay equal (a keystroke the debounce has not applied yet, a search text that matches the same
  // rows) the last list is handed out again as it is.
  std::shared_ptr<const SidebarListContent> list() const;

 private:
  struct Memo;
  const HomeFeedModel& feed_;
  mutable std::shared_ptr<Memo> memo_;
};

}  // namespace orvek

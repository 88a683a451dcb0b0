#pragma once

// The feed assembly of a home feed: the sidebar's rows in display order (service hits, mode, hidden rows, filters,
// search ranking or sort order with pinned conversations first) built from the feed's state, and kept until one of
// the values they were built from changes; a load that changes a few rows in place moves just those rows, and a
// search text that narrows the last one is matched against that search's rows only. It also keeps the VM order by
// recency and the names of the shared VMs. The feed (HomeFeedModel) owns one over its loading and sidebar state and
// its stored settings, and hands its rows out through visibleFeed(), visibleFeedRows() and visibleFeedRowSet().
//
//   auto rows = assembly.visibleFeedRowSet();   // the kept rows while nothing they read changed
//
// Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "App/HomeFeed/HomeFeedSidebarList.h"
#include "App/Networking/API/VMValues.h"
#include "Platform/KeptDerivedValue.h"

namespace orvek {

class HomeFeedDefaults;
struct HomeFeedLoadState;
struct HomeFeedSidebarState;

class HomeFeedAssembly {
 public:
  // The state the rows are built from; all of it outlives the assembly.
  HomeFeedAssembly(const HomeFeedLoadState& loading, const HomeFeedSidebarState& sidebar,
                   const HomeFeedDefaults& defaults)
      : loading_(loading), sidebar_(sidebar), defaults_(defaults) {}
  HomeFeedAssembly(const HomeFeedAssembly&) = delete;
  HomeFeedAssembly& operator=(const HomeFeedAssembly&) = delete;

  // The sidebar's rows as a list of their own, and as the sidebar list takes them (a search that narrows the last
  // one picks rows of that search's list by index instead of copying them). Every value the rows are built from is
  // read on each call, so an observer hears of each change.
  std::shared_ptr<const std::vector<RecentFeedItem>> visibleFeedRows() const;
  VisibleFeedRowSet visibleFeedRowSet() const;
  bool isVisibleFeedKept() const;
  // Moves the changed rows (before -> after, same identities) within the kept visible feed; false when the kept
  // feed cannot be patched and must be rebuilt.
  bool patchVisibleFeed(const std::vector<RecentFeedItem>& before, const std::vector<RecentFeedItem>& after) const;
  // The VM order by recency, kept until the feed, the VM list or the shared-VMs setting changes (it sorts every VM
  // over the whole feed); each call also reads those inputs for the caller's observer.
  std::shared_ptr<const std::vector<std::string>> vmOrder() const;
  // The names of the shared VMs, kept until the VM list changes (the search field's prompt counts them at every
  // keystroke); each call also reads the list for the caller's observer.
  std::shared_ptr<const std::set<std::string>> sharedVMNamesKept() const;

 private:
  struct VisibleFeedCache;
  struct VisibleSearchMemo;
  // The assembled visible feed, kept until one of the values it was built from changes. A load that only changes
  // some rows in place patches it (changed rows taken out and put back at their new place) instead of rebuilding.
  VisibleFeedRowSet buildVisibleFeed() const;
  // A search's match: the row in `feed`, its rank, and where the rows handed out for the search hold it.
  struct VisibleSearchMatch {
    const RecentFeedItem* item = nullptr;
    int score = 0;
    std::uint32_t shownIndex = 0;
  };
  // The rows of a search's matches (pointers into `feed`, in display order), sharing the shown rows when equal; sets
  // each match's `shownIndex`.
  VisibleFeedRowSet searchRowsOf(std::vector<VisibleSearchMatch>& matches) const;
  // The last search of the assembly: the text and the rows it matched (pointers into `feed`), valid while no input
  // but the search text changed. A text that only narrows it is matched against these rows instead of the feed.
  // Reads every value the assembly depends on except the search texts.
  void touchAssemblyInputsButSearch() const;
  // Keeps the last search for narrowing until an input other than the search text changes.
  void armSearchMemo() const;
  // Reads every value the assembly depends on, so an observer of visibleFeed hears of their changes.
  void touchAssemblyInputs() const;
  void keepVisibleFeed(VisibleFeedRowSet rows, bool armOnInputs) const;
  // Whether a row passes the mode, hidden-row and filter steps of the assembly (no search).
  bool passesVisibleFilters(const RecentFeedItem& item, const std::set<std::string>& shared,
                            const std::optional<std::set<std::string>>& tagged) const;
  // The steps: the row belongs to the mode shown; the rows in the order chosen; the service-side hits of the current
  // debounced query (none for an older query); the VMs carrying a tag of the tag filter (none without one).
  bool matchesMode(const RecentFeedItem& item) const;
  std::vector<const RecentFeedItem*> sortedFeed(std::vector<const RecentFeedItem*> items) const;
  std::vector<RecentConversation> serverSearchHitsForQuery() const;
  std::optional<std::set<std::string>> vmNamesMatchingTagFilter() const;

  const HomeFeedLoadState& loading_;
  const HomeFeedSidebarState& sidebar_;
  const HomeFeedDefaults& defaults_;
  // The assembled visible feed, and the last search of the assembly: the text and the rows it matched (pointers into
  // `feed`), valid while no input but the search text changed.
  mutable std::shared_ptr<VisibleFeedCache> visibleCache_;
  mutable std::shared_ptr<VisibleSearchMemo> searchMemo_;
  platform::KeptDerivedValue<std::vector<std::string>> vmOrderMemo_;
  platform::KeptDerivedValue<std::set<std::string>> sharedNamesMemo_;
};

}  // namespace orvek

#pragma once

// The sidebar list as data: every row the list shows, in order, built once per change of the feed's state. The
// list widget paints only the rows in view, so the cost of a change is this flat build, not painting.
//
// Order: VM filter suggestions; the accounts refresh error; the feed (creating VMs first in the VMs mode, then
// one entry per feed item, in tag groups when grouping applies, each expanded VM followed by its chats and "Show
// more"); or, when there is no feed item, the creating VMs or the empty state; then the archived section.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "App/HomeFeed/HomeFeedSidebarChats.h"
#include "App/HomeFeed/HomeFeedSidebarRules.h"
#include "App/Networking/API/VMValues.h"

namespace orvek {

// An optional value held behind a shared pointer: a list of tens of thousands of rows stays small to build and to
// move, and copies of a row share the one value. Reads like std::optional.
template <typename T>
class SidebarRowShared {
 public:
  SidebarRowShared() = default;
  SidebarRowShared(T value)  // NOLINT(google-explicit-constructor): assigned like an optional
      : value_(std::make_shared<const T>(std::move(value))) {}

  bool has_value() const noexcept { return value_ != nullptr; }
  explicit operator bool() const noexcept { return has_value(); }
  const T& operator*() const noexcept { return *value_; }
  const T* operator->() const noexcept { return value_.get(); }
  T value_or(T fallback) const { return value_ ? *value_ : std::move(fallback); }

  friend bool operator==(const SidebarRowShared& a, const SidebarRowShared& b) {
    if (!a.value_ || !b.value_) return !a.value_ && !b.value_;
    return a.value_ == b.value_ || *a.value_ == *b.value_;
  }

 private:
  std::shared_ptr<const T> value_;
};

using SidebarRowConversation = SidebarRowShared<RecentConversation>;

struct SidebarRow {
  enum class Kind {
    suggestions,           // names: the suggested VMs
    refreshError,          // names: the failed-account labels
    creatingVM,            // vmName
    tagHeader,             // text
    feedItem,              // itemIndex into SidebarListContent::items
    vmChat,                // conversation, vmName; endsList on the last chat without "Show more"
    showMore,              // vmName, count: the paging step the VM's list was built with
    state,                 // state
    archivedToggle,        // count, expanded
    archivedConversation,  // conversation
  };
  Kind kind = Kind::feedItem;
  std::string key;  // identity of the row within the list
  std::int64_t itemIndex = -1;
  SidebarRowConversation conversation;
  std::string vmName;
  std::string text;
  std::vector<std::string> names;
  bool firstConversation = false;  // carries "conversation-row-0"
  bool expandedCard = false;       // a conversation feed row shown as a conversation card (a widget on the row)
  bool cardFixedHeight = false;    // the card's medium height, clipped with "Show more"
  // A VM feed row whose recent chats the list can show under it: whether they are shown (its chats toggle); none
  // for a VM without chats to list, which has no toggle.
  std::optional<bool> chatsExpanded;
  bool endsList = false;
  bool expanded = false;
  std::int64_t count = 0;
  SidebarRowShared<SidebarStateChoice> state;  // set on the state row only
};

// Feed rows in display order: every row of `list`, or, with `picks`, the rows of `list` at those indexes in that
// order. Searches that narrow one another pick rows of one list instead of copying them. Two sets are the same rows
// when they share the list and the picks.
struct VisibleFeedRowSet {
  std::shared_ptr<const std::vector<RecentFeedItem>> list = std::make_shared<std::vector<RecentFeedItem>>();
  std::shared_ptr<const std::vector<std::uint32_t>> picks;

  std::size_t size() const { return picks ? picks->size() : list->size(); }
  bool empty() const { return size() == 0; }
  // The index in `list` of the i-th row.
  std::size_t indexAt(std::size_t i) const { return picks ? (*picks)[i] : i; }
  const RecentFeedItem& operator[](std::size_t i) const { return (*list)[indexAt(i)]; }
  // The rows as a list of their own (`list` itself when every row of it is in the set).
  std::shared_ptr<const std::vector<RecentFeedItem>> rows() const;

  friend bool operator==(const VisibleFeedRowSet& a, const VisibleFeedRowSet& b) {
    return a.list == b.list && a.picks == b.picks;
  }
};

// The most rows a list may hold and still be freed where it is let go; a longer one is freed on the thread pool.
inline constexpr std::size_t kFeedRowsFreedHere = 2000;

// Lets go of `rows`: a long list that this held last is freed on the thread pool, so a keystroke that replaces it
// does not wait milliseconds for that. Rows are plain values.
void releaseFeedRows(VisibleFeedRowSet rows);

struct SidebarListInputs {
  bool conversationsMode = false;
  std::string searchQuery;
  bool groupByTags = false;
  std::vector<std::string> suggestions;
  // Shown when not empty (the caller applies the all-accounts, account-count and empty-feed conditions).
  std::vector<std::string> refreshErrorLabels;
  std::set<std::string> creatingVMNames;
  std::vector<RecentFeedItem> items;  // the assembled feed
  // The assembled feed shared rather than copied; when set it stands for `items`.
  std::shared_ptr<const std::vector<RecentFeedItem>> sharedItems;
  // With `sharedItems`: the feed is the shared items at these indexes, in this order (none: all of them).
  std::shared_ptr<const std::vector<std::uint32_t>> sharedPicks;
  // Groups the items by tag: (header, items) in display order. Used only when grouping applies.
  std::function<std::vector<std::pair<std::string, std::vector<RecentFeedItem>>>(
      const std::vector<RecentFeedItem>&)>
      groupByTag;
  // The chats under a VM row, or nothing for a collapsed VM.
  std::function<std::optional<VMChatsShown>(const std::string& vmName)> chatsFor;
  SidebarStateChoice state;
  bool archivedSectionShown = false;
  bool archivedSectionExpanded = false;
  std::vector<RecentConversation> archivedSectionConvs;
};

struct SidebarListContent {
  // Rows of kind feedItem point here; shared with the feed's assembly when it made them (and then it may hold items
  // that no row shows: a search picks some of them).
  std::shared_ptr<const std::vector<RecentFeedItem>> itemList = std::make_shared<const std::vector<RecentFeedItem>>();
  std::vector<SidebarRow> rows;

  const std::vector<RecentFeedItem>& items() const { return *itemList; }
};

// The row identity of a feed item: "conv:" + VM name + "|" + conversation id, or "vm:" + VM name.
std::string sidebarItemKey(const RecentFeedItem& item);
const std::string& sidebarItemVMName(const RecentFeedItem& item);

// Tag grouping applies only in the VMs mode, with grouping on and a search text that is blank after trimming.
bool sidebarGroupsByTags(bool conversationsMode, bool groupByTags, const std::string& searchQuery);

SidebarListContent buildSidebarList(SidebarListInputs in);

// "Show N archived conversations" collapsed, "Hide archived conversations" expanded.
std::string archivedToggleLabel(std::int64_t count, bool expanded);

}  // namespace orvek

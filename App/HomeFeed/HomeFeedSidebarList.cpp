/*
 * Turns the feed's state into one flat list of keyed rows, appended strictly in display order.
 * Feed rows hold an index into the content's item list instead of a copy, so the rows and that
 * list have to stay together. An ungrouped feed shares the caller's list when one is given, while
 * tag grouping lays out a new list that the indexes then refer to. The input is taken by value and
 * partly moved from while building, so each part is read before it is moved. Long lists are let go
 * through a separate release step that can leave the freeing to another thread.
 */
#include "App/HomeFeed/HomeFeedSidebarList.h"

#include <utility>

#include "Platform/ReleaseOffMain.h"
#include "Platform/Text.h"

namespace orvek {

namespace {

void appendCreatingRows(const std::set<std::string>& names, std::vector<SidebarRow>& rows) {
  for (const auto& name : names) {  // std::set: ascending
    SidebarRow row;
    row.kind = SidebarRow::Kind::creatingVM;
    // The prefix keeps this row apart from a feed row of the same VM: "creating:dev" and "vm:dev"
    // can stand in one list.
    row.key = "creating:" + name;
    row.vmName = name;
    rows.push_back(std::move(row));
  }
}

// One feed entry: the item's row, then an expanded VM's chats and its "Show more". The first conversation row of a
// list or group is marked while `firstConversationPending` holds.
void appendFeedEntry(const SidebarListInputs& in, std::int64_t index, const RecentFeedItem& item,
                     bool& firstConversationPending, std::vector<SidebarRow>& rows) {
  // Made in place: a list of tens of thousands of rows is built at a keystroke.
  SidebarRow& row = rows.emplace_back();
  // `row` refers into `rows`, and a later push_back may move the storage, so it must not be used
  // once the chats below are being added.
  row.kind = SidebarRow::Kind::feedItem;
  row.key = sidebarItemKey(item);
  row.itemIndex = index;
  if (item.asConversation()) {
    // The exchange hands the flag to this row and clears it for the caller too, so the next
    // conversation gets false.
    row.firstConversation = std::exchange(firstConversationPending, false);
    return;
  }
  // An item that is not a conversation is taken to be a VM, and asVM() is used without a check.
  const std::string& vmName = item.asVM()->vmName;
  if (!in.chatsFor) return;
  auto chats = in.chatsFor(vmName);
  if (!chats) return;
  for (std::size_t i = 0; i < chats->shown.size(); ++i) {
    SidebarRow chat;
    chat.kind = SidebarRow::Kind::vmChat;
    chat.key = "vmchat:" + vmName + "|" + chats->shown[i].conversationID;
    chat.vmName = vmName;
    // With three chats and no "Show more", the one at index 2 ends the list; with the button, no
    // chat does.
    chat.endsList = !chats->more && i + 1 == chats->shown.size();
    // Moved only after the key has read the conversation's id. `chats` is this call's own copy, so
    // emptying it affects nobody else.
    chat.conversation = std::move(chats->shown[i]);
    rows.push_back(std::move(chat));
  }
  if (chats->more) {
    SidebarRow more;
    more.kind = SidebarRow::Kind::showMore;
    more.key = "more:" + vmName;
    more.vmName = vmName;
    more.count = chats->step;
    rows.push_back(std::move(more));
  }
}

}  // namespace

std::shared_ptr<const std::vector<RecentFeedItem>> VisibleFeedRowSet::rows() const {
  if (!picks) return list;
  auto out = std::make_shared<std::vector<RecentFeedItem>>();
  out->reserve(picks->size());
  // The indexes are not checked, so each pick must lie within the list. Picks 4, 1 give a copy of
  // item 4 followed by item 1.
  for (const auto index : *picks) out->push_back((*list)[index]);
  return out;
}

void releaseFeedRows(VisibleFeedRowSet rows) {
  rows.picks.reset();
  // The caller has to move its set in: a copy left behind keeps the count at 2 and nothing is
  // handed over. A null list has a count of 0 and returns before its size is read. A list of 2000
  // rows is freed here, one of 2001 on the pool.
  if (rows.list.use_count() != 1 || rows.list->size() <= kFeedRowsFreedHere) return;
  platform::releaseOffMain(std::move(rows.list));
}

std::string sidebarItemKey(const RecentFeedItem& item) {
  std::string key;
  if (const auto* conv = item.asConversation()) {
    // The 6 covers "conv:" and "|", so the key is built with a single allocation at most.
    key.reserve(6 + conv->vmName.size() + conv->conversationID.size());
    key.append("conv:").append(conv->vmName).append("|").append(conv->conversationID);
    return key;
  }
  const auto& name = item.asVM()->vmName;
  key.reserve(3 + name.size());
  key.append("vm:").append(name);
  return key;
}

// The reference points into `item` and is valid only as long as the item is.
const std::string& sidebarItemVMName(const RecentFeedItem& item) {
  if (const auto* conv = item.asConversation()) return conv->vmName;
  return item.asVM()->vmName;
}

bool sidebarGroupsByTags(bool conversationsMode, bool groupByTags, const std::string& searchQuery) {
  return !conversationsMode && groupByTags && platform::trimmed(searchQuery).empty();
}

std::string archivedToggleLabel(std::int64_t count, bool expanded) {
  return expanded ? std::string("Hide archived conversations")
                  : "Show " + std::to_string(count) + " archived conversations";
}

SidebarListContent buildSidebarList(SidebarListInputs in) {
  SidebarListContent content;
  auto& rows = content.rows;

  if (in.conversationsMode && !in.suggestions.empty()) {
    SidebarRow row;
    row.kind = SidebarRow::Kind::suggestions;
    row.key = "suggestions";
    row.names = in.suggestions;
    rows.push_back(std::move(row));
  }
  if (!in.refreshErrorLabels.empty()) {
    SidebarRow row;
    row.kind = SidebarRow::Kind::refreshError;
    row.key = "refresh-error";
    row.names = in.refreshErrorLabels;
    row.text = accountsRefreshErrorText(in.refreshErrorLabels);
    rows.push_back(std::move(row));
  }

  const bool showCreating = !in.conversationsMode && !in.creatingVMNames.empty();
  VisibleFeedRowSet feedRows;
  if (in.sharedItems) {
    feedRows.list = in.sharedItems;
    // Picks count only together with the shared list; without one, `items` is moved out and used
    // whole.
    feedRows.picks = in.sharedPicks;
  } else {
    feedRows.list = std::make_shared<std::vector<RecentFeedItem>>(std::move(in.items));
  }
  // Only an estimate: the chats under expanded VMs can go past it, and the vector then grows.
  rows.reserve(feedRows.size() + 8);
  if (!feedRows.empty()) {
    if (showCreating) appendCreatingRows(in.creatingVMNames, rows);
    if (sidebarGroupsByTags(in.conversationsMode, in.groupByTags, in.searchQuery) && in.groupByTag) {
      // Rows point into one list: the groups' items are laid out one group after another.
      auto groups = in.groupByTag(*feedRows.rows());
      auto items = std::make_shared<std::vector<RecentFeedItem>>();
      items->reserve(feedRows.size());
      for (auto& [header, groupItems] : groups) {
        SidebarRow head;
        head.kind = SidebarRow::Kind::tagHeader;
        head.key = "tag:" + header;
        head.text = header;
        rows.push_back(std::move(head));
        bool first = true;
        for (auto& item : groupItems) {
          // Taken before the push, so it is the position the item is about to get: with 5 items
          // laid out, the next has index 5.
          const auto index = static_cast<std::int64_t>(items->size());
          items->push_back(std::move(item));
          appendFeedEntry(in, index, items->back(), first, rows);
        }
      }
      content.itemList = std::move(items);
    } else {
      content.itemList = feedRows.list;
      bool first = true;
      for (std::size_t i = 0; i < feedRows.size(); ++i) {
        // The row stores the index in the full list, not its place on screen: picks 7, 2 give rows
        // with itemIndex 7 and then 2.
        appendFeedEntry(in, static_cast<std::int64_t>(feedRows.indexAt(i)), feedRows[i], first, rows);
      }
    }
  } else if (showCreating) {
    appendCreatingRows(in.creatingVMNames, rows);
  } else {
    // Reached only when there is neither a feed item nor a creating VM to show. Suggestions or the
    // refresh error may still stand above this row.
    SidebarRow row;
    row.kind = SidebarRow::Kind::state;
    row.key = "state";
    row.state = in.state;
    rows.push_back(std::move(row));
  }

  if (in.archivedSectionShown) {
    SidebarRow toggle;
    toggle.kind = SidebarRow::Kind::archivedToggle;
    toggle.key = "archived-toggle";
    // Counted before the loop below moves the conversations out, and set when collapsed too, as
    // the label needs it.
    toggle.count = static_cast<std::int64_t>(in.archivedSectionConvs.size());
    toggle.expanded = in.archivedSectionExpanded;
    toggle.text = archivedToggleLabel(toggle.count, toggle.expanded);
    rows.push_back(std::move(toggle));
    if (in.archivedSectionExpanded) {
      for (auto& conv : in.archivedSectionConvs) {
        SidebarRow row;
        row.kind = SidebarRow::Kind::archivedConversation;
        // The key and VM name are copied before the conversation is moved into the row. The prefix
        // differs from those of feed and chat rows, so the same conversation listed elsewhere
        // keeps a key of its own.
        row.key = "archived:" + conv.conversationID;
        row.vmName = conv.vmName;
        row.conversation = std::move(conv);
        rows.push_back(std::move(row));
      }
    }
  }
  return content;
}

}  // namespace orvek

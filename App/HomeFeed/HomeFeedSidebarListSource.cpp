#include "App/HomeFeed/HomeFeedSidebarListSource.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "App/HomeFeed/FeedRowList.h"
#include "App/HomeFeed/HomeFeedLoadState.h"
#include "App/HomeFeed/HomeFeedDefaults.h"
#include "App/HomeFeed/HomeFeedSidebarState.h"
#include "App/HomeFeed/HomeFeedSidebarChats.h"
#include "Platform/Observation.h"

namespace orvek {

// The values one sidebar list is built from. Equal values build equal rows, so a list whose values did not change is
// handed out again instead of being rebuilt; the feed rows compare by identity (a new build of them is a new list).
struct HomeFeedSidebarListSource::Memo {
  struct Key {
    bool conversationsMode = false;
    std::vector<std::string> suggestions;
    std::vector<std::string> refreshErrorLabels;
    std::set<std::string> creatingVMNames;
    VisibleFeedRowSet items;
    std::shared_ptr<const std::map<std::string, VMRecentChats>> chats;
    bool expandedByDefault = false;
    std::shared_ptr<const std::set<std::string>> overrides;
    std::map<std::string, int> steps;
    SidebarStateChoice state;
    bool archivedShown = false;
    bool archivedExpanded = false;
    std::vector<RecentConversation> archivedConvs;
    ConversationFeedDensity density = ConversationFeedDensity::small;
    std::optional<std::string> renamingID;

    friend bool operator==(const Key& a, const Key& b) {
      return a.items == b.items && a.conversationsMode == b.conversationsMode && a.suggestions == b.suggestions &&
             a.refreshErrorLabels == b.refreshErrorLabels && a.creatingVMNames == b.creatingVMNames &&
             *a.chats == *b.chats && a.expandedByDefault == b.expandedByDefault && *a.overrides == *b.overrides &&
             a.steps == b.steps && a.state == b.state && a.archivedShown == b.archivedShown &&
             a.archivedExpanded == b.archivedExpanded && a.archivedConvs == b.archivedConvs &&
             a.density == b.density && a.renamingID == b.renamingID;
    }
  };
  // Absent when the last list was grouped by tags (the groups also read every VM's tags): the next one is built.
  std::optional<Key> key;
  std::shared_ptr<const SidebarListContent> content;
  // The chats under the VM rows, kept until a value they were gathered from changes (they walk the whole feed).
  std::shared_ptr<const std::map<std::string, VMRecentChats>> chats;
  bool chatsValid = false;
  platform::ObservationHandle chatsWatch;
};

std::shared_ptr<const SidebarListContent> HomeFeedSidebarListSource::list() const {
  // Every value is read on each call, so an observer of the list hears of a change whether or not it is rebuilt.
  Memo::Key key;
  key.conversationsMode = isConversationsModeRaw(feed_.sidebar.sceneModeRaw.get());
  // The text the rows are filtered by (after the debounce): the raw text would rebuild every row at each key.
  const std::string& searchQueryText = feed_.sidebar.debouncedSearchQuery.get();
  const bool groups = sidebarGroupsByTags(key.conversationsMode, feed_.sidebar.groupByTags.get(), searchQueryText);
  key.suggestions = feed_.vmFilterSuggestions();
  if (feed_.isViewingAllAccounts() && !feed_.loading.feed.get().empty()) {
    key.refreshErrorLabels = feed_.sidebarFailedAccountLabels();
  }
  key.creatingVMNames = feed_.creatingVMNames.get();
  key.items = feed_.visibleFeedRowSet();
  if (!memo_) memo_ = std::make_shared<Memo>();
  {
    auto& memo = *memo_;
    // Gathered under an observation of their own, so a keystroke hands out the kept chats; the values they read are
    // read here too, so this call's observer hears of every change to them.
    (void)feed_.loading.feed.get();
    (void)feed_.loading.locallyArchivedConvIDs.get();
    (void)feed_.loading.vmArchivedChats.get();
    (void)feed_.loading.feedOrder.get();
    (void)feed_.defaults.vmsShowingArchivedSet();
    if (!memo.chatsValid || !memo.chats) {
      memo.chatsWatch.cancel();
      std::weak_ptr<Memo> weak = memo_;
      std::shared_ptr<const std::map<std::string, VMRecentChats>> chats;
      memo.chatsWatch = platform::trackObservation(
          [&] { chats = std::make_shared<const std::map<std::string, VMRecentChats>>(feed_.vmRecentChats()); },
          [weak] {
            if (auto kept = weak.lock()) kept->chatsValid = false;
          });
      memo.chats = std::move(chats);
      memo.chatsValid = true;
    }
    key.chats = memo.chats;
  }
  // The settings every VM row reads are read once for the whole list.
  key.expandedByDefault = feed_.defaults.vmChatsExpandedByDefault();
  key.overrides = std::make_shared<const std::set<std::string>>(feed_.defaults.vmChatsOverrideSet());
  key.steps = feed_.loading.vmChatsStep.get();
  if (key.items.empty()) key.state = feed_.sidebarState();
  key.archivedShown = feed_.showsArchivedSection();
  key.archivedExpanded = feed_.loading.archivedSectionExpanded.get();
  if (key.archivedShown) key.archivedConvs = feed_.loading.archivedSectionConvs.get();
  key.density = feed_.defaults.conversationDensity();
  if (const auto& renaming = feed_.renamingConversation.get()) key.renamingID = renaming->conversationID;

  if (!memo_) memo_ = std::make_shared<Memo>();
  auto& memo = *memo_;
  if (!groups && memo.key && memo.content && *memo.key == key) return memo.content;

  SidebarListInputs in;
  in.conversationsMode = key.conversationsMode;
  in.searchQuery = searchQueryText;
  in.groupByTags = feed_.sidebar.groupByTags.get();
  in.suggestions = key.suggestions;
  in.refreshErrorLabels = key.refreshErrorLabels;
  in.creatingVMNames = key.creatingVMNames;
  in.sharedItems = key.items.list;
  in.sharedPicks = key.items.picks;
  in.groupByTag = [&feed = feed_](const std::vector<RecentFeedItem>& items) {
    std::vector<std::pair<std::string, std::vector<RecentFeedItem>>> groups;
    for (auto& group : feed.groupFeedByTags(items))
      groups.emplace_back(std::move(group.header), std::move(group.items));
    return groups;
  };
  in.chatsFor = [chats = key.chats, expandedByDefault = key.expandedByDefault, overrides = key.overrides,
                 steps = &key.steps](const std::string& vmName) {
    auto it = steps->find(vmName);
    return vmChatsShown(vmName, *chats, expandedByDefault, *overrides, it == steps->end() ? 0 : it->second);
  };
  in.state = key.state;
  in.archivedSectionShown = key.archivedShown;
  in.archivedSectionExpanded = key.archivedExpanded;
  in.archivedSectionConvs = key.archivedConvs;
  auto content = std::make_shared<SidebarListContent>(buildSidebarList(std::move(in)));
  // A VM row whose chats can be listed under it carries their toggle, showing whether they are shown.
  for (auto& row : content->rows) {
    if (key.conversationsMode || !key.chats || key.chats->empty()) break;
    if (row.kind != SidebarRow::Kind::feedItem || row.itemIndex < 0) continue;
    const auto* vm = content->items()[static_cast<std::size_t>(row.itemIndex)].asVM();
    if (vm && key.chats->contains(vm->vmName)) {
      row.chatsExpanded = isVMChatsExpanded(vm->vmName, key.expandedByDefault, *key.overrides);
    }
  }
  // In the medium and full densities conversation rows are shown as cards (the VMs mode lists no conversation).
  const ConversationFeedDensity density = key.density;
  for (auto& row : content->rows) {
    if (!key.conversationsMode) break;
    if (row.kind != SidebarRow::Kind::feedItem || row.itemIndex < 0) continue;
    const auto* conv = content->items()[static_cast<std::size_t>(row.itemIndex)].asConversation();
    if (!conv) continue;
    row.expandedCard = showsExpandedCard(*conv, density, key.renamingID == conv->conversationID);
    row.cardFixedHeight = row.expandedCard && density == ConversationFeedDensity::medium;
  }
  memo.content = std::move(content);
  if (groups) {
    memo.key.reset();
  } else {
    memo.key = std::move(key);
  }
  return memo.content;
}

}  // namespace orvek

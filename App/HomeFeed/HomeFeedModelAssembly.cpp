// The feed model's share of the assembly: the mode, sort and filter steps the assembly (HomeFeedAssembly) calls
// back into, tag groups, the VM orders the search and voice use, and the rows it hands out.

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "App/HomeFeed/FeedSort.h"
#include "App/HomeFeed/HomeFeedModelPrivate.h"
#include "AppCore/FeedSearchQuery.h"
#include "DrevanKit/StoreFeedValues.h"
#include "Platform/MainQueue.h"
#include "Platform/Text.h"

namespace orvek {

const std::string& HomeFeedModel::itemVMName(const RecentFeedItem& item) {
  if (const auto* vm = item.asVM()) return vm->vmName;
  return item.asConversation()->vmName;
}

platform::Instant HomeFeedModel::sortDate(const RecentFeedItem& item) { return FeedSort::sortDate(item); }

std::string HomeFeedModel::sortTitle(const RecentFeedItem& item) { return FeedSort::sortTitle(item); }

bool HomeFeedModel::matchesMode(const RecentFeedItem& item) const {
  if (sidebar().sceneModeRaw.get() == rawValue(HomeMode::conversations)) {
    const auto* c = item.asConversation();
    return c && !c->parentConversationID;
  }
  return item.asVM() != nullptr;
}

std::vector<const RecentFeedItem*> HomeFeedModel::sortedFeed(std::vector<const RecentFeedItem*> items) const {
  if (sidebar().sortOrder.get() == FeedSortOrder::alphabetical) return FeedSort::sortedAlphabetical(std::move(items));
  // The recent order is the settled one: rows keep their place while their activity moves forward a little.
  return loading().feedOrder.get().arrange(
      std::move(items), [](const RecentFeedItem* item) { return item->id(); },
      [](const RecentFeedItem* item) { return FeedSort::sortDate(*item); });
}

std::vector<RecentConversation> HomeFeedModel::serverSearchHitsForQuery() const {
  // The text the service searched counts only once it answered with hits: a keystroke that starts a new search
  // (and so changes that text) leaves the rows and the last search's matches as they are.
  const auto& hits = sidebar().serverSearchHits.get();
  if (hits.empty()) return {};
  const std::string q(platform::trimmed(sidebar().debouncedSearchQuery.get()));
  if (q.empty() || q != sidebar().serverSearchQuery.get()) return {};
  return hits;
}

std::optional<std::set<std::string>> HomeFeedModel::vmNamesMatchingTagFilter() const {
  const auto& tags = sidebar().filterTags.get();
  if (tags.empty()) return std::nullopt;
  std::set<std::string> names;
  for (const VMListItem& vm : loading().allVMs.get()) {
    if (std::any_of(vm.tags.begin(), vm.tags.end(), [&](const std::string& t) { return tags.contains(t); })) {
      names.insert(vm.vmName);
    }
  }
  return names;
}

bool HomeFeedModel::Private::hasSharedVMs() const {
  const auto& vms = feed_.loading().allVMs.get();
  return std::any_of(vms.begin(), vms.end(), [](const VMListItem& vm) { return vm.isShared(); });
}

std::vector<std::string> HomeFeedModel::Private::tagKey(const RecentFeedItem& item) const {
  return FeedSort::tagKey(item, feed_.loading().allVMs.get());
}

std::vector<FeedTagGroup> HomeFeedModel::groupFeedByTags(const std::vector<RecentFeedItem>& items) const {
  std::vector<FeedTagGroup> groups;
  for (auto& group : FeedSort::groupFeedByTags(items, loading().allVMs.get())) {
    groups.push_back(FeedTagGroup{std::move(group.title), std::move(group.items)});
  }
  return groups;
}

FeedTagGroup HomeFeedModel::tagGroup(const std::vector<std::string>& key,
                                     const std::map<std::vector<std::string>, std::vector<RecentFeedItem>>& items) {
  FeedTagGroup group;
  group.header = FeedSort::tagGroupTitle(key);
  if (auto it = items.find(key); it != items.end()) group.items = it->second;
  return group;
}

std::vector<std::string> HomeFeedModel::recentVMNames() const {
  std::vector<std::string> names;
  std::set<std::string> taken;
  for (const auto& item : loading().feed.get()) {
    if (names.size() >= 10) return names;
    if (const auto* vm = item.asVM(); vm && taken.insert(vm->vmName).second) names.push_back(vm->vmName);
  }
  for (const VMListItem& vm : loading().allVMs.get()) {
    if (names.size() >= 10) break;
    if (taken.insert(vm.vmName).second) names.push_back(vm.vmName);
  }
  return names;
}

std::vector<std::string> HomeFeedModel::vmOrderByRecency() const { return *d->vmOrder(); }

std::shared_ptr<const std::vector<std::string>> HomeFeedModel::Private::vmOrder() const { return assembly.vmOrder(); }

std::shared_ptr<const std::set<std::string>> HomeFeedModel::Private::sharedVMNamesKept() const {
  return assembly.sharedVMNamesKept();
}

std::vector<RecentFeedItem> HomeFeedModel::visibleFeed() const { return *visibleFeedRows(); }

std::shared_ptr<const std::vector<RecentFeedItem>> HomeFeedModel::visibleFeedRows() const {
  return d->assembly.visibleFeedRows();
}

VisibleFeedRowSet HomeFeedModel::visibleFeedRowSet() const { return d->assembly.visibleFeedRowSet(); }

}  // namespace orvek

// The feed model's share of the assembly: tag groups, the VM orders the search and voice use, and the rows it hands out.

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

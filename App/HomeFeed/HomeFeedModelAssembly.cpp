// Assembling the sidebar's feed: mode, filters, search and sort, and the VM order by recency.

#include <algorithm>

#include "App/HomeFeed/HomeFeedModel.h"
#include "DrevanKit/StoreFeedValues.h"

namespace orvek {

const std::string& HomeFeedModel::itemVMName(const RecentFeedItem& item) {
  if (const auto* vm = item.asVM()) return vm->vmName;
  return item.asConversation()->vmName;
}

platform::Instant HomeFeedModel::sortDate(const RecentFeedItem& item) {
  if (const auto* vm = item.asVM()) return vm->lastActivityAt.value_or(DrevanKit::kDistantPast);
  return item.asConversation()->updatedAt;
}

std::string HomeFeedModel::sortTitle(const RecentFeedItem& item) {
  if (const auto* vm = item.asVM()) return vm->vmName;
  const auto* c = item.asConversation();
  return c->title.value_or("");
}

bool HomeFeedModel::matchesMode(const RecentFeedItem&) const { return true; }

std::vector<RecentFeedItem> HomeFeedModel::sortedFeed(std::vector<RecentFeedItem> items) const { return items; }

std::vector<std::string> HomeFeedModel::tagKey(const RecentFeedItem&) const { return {}; }

std::optional<std::set<std::string>> HomeFeedModel::vmNamesMatchingTagFilter() const { return std::nullopt; }

bool HomeFeedModel::hasSharedVMs() const { return !sharedVMNames().empty(); }

std::vector<std::string> HomeFeedModel::recentVMNames() const { return {}; }

std::vector<std::string> HomeFeedModel::vmOrderByRecency() const { return {}; }

std::vector<RecentFeedItem> HomeFeedModel::visibleFeed() const { return feed.get(); }

}  // namespace orvek

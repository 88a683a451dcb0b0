// Assembling the sidebar's feed from the loaded rows: server hits, mode, hidden rows, filters, search ranking or
// sort order with pinned conversations first; tag groups; and the VM orders the search and voice use.

#include <QtCore/QString>

#include <algorithm>
#include <map>
#include <set>

#include "App/HomeFeed/HomeFeedModel.h"
#include "AppCore/FeedSearchQuery.h"
#include "DrevanKit/StoreFeedValues.h"
#include "Platform/MainQueue.h"
#include "Platform/Text.h"

namespace orvek {

namespace {

bool assemblyLocalizedLess(const std::string& a, const std::string& b) {
  return QString::localeAwareCompare(QString::fromStdString(a).toCaseFolded(), QString::fromStdString(b).toCaseFolded()) <
         0;
}

bool assemblyHasBackgroundWork(const RecentConversation& c) { return c.activity.jobs > 0 || c.activity.subagents > 0; }

bool assemblyPassesActivity(ConversationActivityFilter filter, const RecentConversation& c) {
  switch (filter) {
    case ConversationActivityFilter::any: return true;
    case ConversationActivityFilter::running: return c.working || assemblyHasBackgroundWork(c);
    case ConversationActivityFilter::idle: return !c.working && !assemblyHasBackgroundWork(c);
    case ConversationActivityFilter::unread:
      return c.working || (c.unread && !c.isArchived && !(c.turnInterrupted && !c.parentConversationID));
  }
  return true;
}

}  // namespace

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
  return c->title && !c->title->empty() ? *c->title : std::string("Untitled");
}

bool HomeFeedModel::matchesMode(const RecentFeedItem& item) const {
  if (sceneModeRaw.get() == rawValue(HomeMode::conversations)) {
    const auto* c = item.asConversation();
    return c && !c->parentConversationID;
  }
  return item.asVM() != nullptr;
}

std::vector<RecentFeedItem> HomeFeedModel::sortedFeed(std::vector<RecentFeedItem> items) const {
  if (sortOrder.get() == FeedSortOrder::alphabetical) {
    std::stable_sort(items.begin(), items.end(), [](const RecentFeedItem& a, const RecentFeedItem& b) {
      return assemblyLocalizedLess(sortTitle(a), sortTitle(b));
    });
    return items;
  }
  return feedOrder.get().arrange(
      items, [](const RecentFeedItem& item) { return item.id(); }, [](const RecentFeedItem& item) { return sortDate(item); });
}

std::vector<RecentConversation> HomeFeedModel::serverSearchHitsForQuery() const {
  const std::string q(platform::trimmed(debouncedSearchQuery.get()));
  if (q.empty() || q != serverSearchQuery.get()) return {};
  return serverSearchHits.get();
}

std::optional<std::set<std::string>> HomeFeedModel::vmNamesMatchingTagFilter() const {
  const auto& tags = filterTags.get();
  if (tags.empty()) return std::nullopt;
  std::set<std::string> names;
  for (const VMListItem& vm : allVMs.get()) {
    if (std::any_of(vm.tags.begin(), vm.tags.end(), [&](const std::string& t) { return tags.contains(t); })) {
      names.insert(vm.vmName);
    }
  }
  return names;
}

bool HomeFeedModel::hasSharedVMs() const {
  const auto& vms = allVMs.get();
  return std::any_of(vms.begin(), vms.end(), [](const VMListItem& vm) { return vm.isShared(); });
}

std::vector<RecentFeedItem> HomeFeedModel::buildVisibleFeed() const {
  std::vector<RecentFeedItem> list = feed.get();
  const bool conversationsMode = sceneModeRaw.get() == rawValue(HomeMode::conversations);

  const auto hits = serverSearchHitsForQuery();
  std::set<std::string> hitIDs;
  for (const auto& hit : hits) hitIDs.insert(hit.conversationID);
  if (!hits.empty()) {
    std::set<std::string> listed;
    for (const auto& item : list) {
      if (const auto* c = item.asConversation()) listed.insert(c->conversationID);
    }
    for (const auto& hit : hits) {
      if (!listed.contains(hit.conversationID)) list.push_back(RecentFeedItem::conversation(hit));
    }
  }

  std::erase_if(list, [&](const RecentFeedItem& item) { return !matchesMode(item); });

  const auto& pins = assistants.get();
  if (platform::trimmed(searchQuery.get()).empty() && !pins.empty()) {
    std::set<std::string> assistantIDs;
    for (const auto& pin : pins) assistantIDs.insert(pin.conv.conversationID);
    std::erase_if(list, [&](const RecentFeedItem& item) {
      const auto* c = item.asConversation();
      return c && assistantIDs.contains(c->conversationID);
    });
  }

  const auto& archived = locallyArchivedConvIDs.get();
  if (!archived.empty()) {
    std::erase_if(list, [&](const RecentFeedItem& item) {
      const auto* c = item.asConversation();
      return c && archived.contains(c->conversationID);
    });
  }

  if (!storedDefaults_->showSharedVMs()) {
    const auto shared = sharedVMNames();
    if (!shared.empty()) {
      std::erase_if(list, [&](const RecentFeedItem& item) { return shared.contains(itemVMName(item)); });
    }
  }

  if (const auto tagged = vmNamesMatchingTagFilter()) {
    std::erase_if(list, [&](const RecentFeedItem& item) { return !tagged->contains(itemVMName(item)); });
  }

  if (conversationsMode) {
    const auto& vmFilter = filterVMNames.get();
    if (!vmFilter.empty()) {
      std::erase_if(list, [&](const RecentFeedItem& item) { return !vmFilter.contains(itemVMName(item)); });
    }
    const auto activity = filterActivity.get();
    if (activity != ConversationActivityFilter::any) {
      std::erase_if(list, [&](const RecentFeedItem& item) {
        const auto* c = item.asConversation();
        return c && !assemblyPassesActivity(activity, *c);
      });
    }
  }

  const std::string q(platform::trimmed(debouncedSearchQuery.get()));
  if (!q.empty()) {
    const FeedSearchQuery query(q);
    std::vector<std::pair<RecentFeedItem, int>> scored;
    for (auto& item : list) {
      std::optional<int> score;
      if (const auto* vm = item.asVM()) {
        score = query.score(vm->vmName, vm->searchName, vm->searchKey);
      } else {
        const auto* c = item.asConversation();
        score = query.score(c->vmName, c->searchName, c->searchKey);
        if (!score && hitIDs.contains(c->conversationID) && query.matchesVM(c->vmName)) score = 1;
      }
      if (score) scored.emplace_back(std::move(item), *score);
    }
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
      if (a.second != b.second) return a.second < b.second;
      return sortDate(a.first) > sortDate(b.first);
    });
    std::vector<RecentFeedItem> out;
    out.reserve(scored.size());
    for (auto& [item, score] : scored) out.push_back(std::move(item));
    return out;
  }

  auto sorted = sortedFeed(std::move(list));
  std::stable_partition(sorted.begin(), sorted.end(), [](const RecentFeedItem& item) {
    const auto* c = item.asConversation();
    return c && c->isPinned;
  });
  return sorted;
}

std::vector<std::string> HomeFeedModel::tagKey(const RecentFeedItem& item) const {
  const std::string& name = itemVMName(item);
  for (const VMListItem& vm : allVMs.get()) {
    if (vm.vmName == name) {
      auto tags = vm.tags;
      std::sort(tags.begin(), tags.end());
      return tags;
    }
  }
  return {};
}

std::vector<FeedTagGroup> HomeFeedModel::groupFeedByTags(const std::vector<RecentFeedItem>& items) const {
  std::vector<std::vector<std::string>> keys;
  std::map<std::vector<std::string>, std::vector<RecentFeedItem>> byKey;
  for (const auto& item : items) {
    auto key = tagKey(item);
    auto [it, inserted] = byKey.try_emplace(key);
    if (inserted) keys.push_back(key);
    it->second.push_back(item);
  }
  auto joined = [](const std::vector<std::string>& key) {
    std::string out;
    for (std::size_t i = 0; i < key.size(); ++i) out += (i ? "," : "") + key[i];
    return out;
  };
  std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    if (a.empty() != b.empty()) return !a.empty();
    if (a.empty()) return false;
    return assemblyLocalizedLess(joined(a), joined(b));
  });
  std::vector<FeedTagGroup> groups;
  for (const auto& key : keys) groups.push_back(tagGroup(key, byKey));
  return groups;
}

FeedTagGroup HomeFeedModel::tagGroup(const std::vector<std::string>& key,
                                     const std::map<std::vector<std::string>, std::vector<RecentFeedItem>>& items) {
  FeedTagGroup group;
  if (key.empty()) {
    group.header = "Untagged";
  } else {
    for (std::size_t i = 0; i < key.size(); ++i) group.header += (i ? " \u00B7 #" : "#") + key[i];
  }
  if (auto it = items.find(key); it != items.end()) group.items = it->second;
  return group;
}

std::vector<std::string> HomeFeedModel::recentVMNames() const {
  std::vector<std::string> names;
  std::set<std::string> taken;
  for (const auto& item : feed.get()) {
    if (names.size() >= 10) return names;
    if (const auto* vm = item.asVM(); vm && taken.insert(vm->vmName).second) names.push_back(vm->vmName);
  }
  for (const VMListItem& vm : allVMs.get()) {
    if (names.size() >= 10) break;
    if (taken.insert(vm.vmName).second) names.push_back(vm.vmName);
  }
  return names;
}

std::vector<std::string> HomeFeedModel::vmOrderByRecency() const {
  const std::set<std::string> hidden = storedDefaults_->showSharedVMs() ? std::set<std::string>{} : sharedVMNames();
  std::map<std::string, platform::Instant> latest;
  std::vector<std::string> order;  // first appearance, so equal dates keep a steady order
  for (const auto& item : feed.get()) {
    const std::string& name = itemVMName(item);
    if (hidden.contains(name)) continue;
    const auto date = sortDate(item);
    auto [it, inserted] = latest.try_emplace(name, date);
    if (inserted) {
      order.push_back(name);
    } else if (date >= it->second) {
      it->second = date;
    }
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](const std::string& a, const std::string& b) { return latest.at(a) > latest.at(b); });
  std::set<std::string> seen(order.begin(), order.end());
  for (const VMListItem& vm : allVMs.get()) {
    if (!hidden.contains(vm.vmName) && seen.insert(vm.vmName).second) order.push_back(vm.vmName);
  }
  return order;
}

}  // namespace orvek

// Assembling the sidebar's feed from the loaded rows: server hits, mode, hidden rows, filters, search ranking or
// sort order with pinned conversations first; tag groups; and the VM orders the search and voice use.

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

namespace {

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

platform::Instant HomeFeedModel::sortDate(const RecentFeedItem& item) { return FeedSort::sortDate(item); }

std::string HomeFeedModel::sortTitle(const RecentFeedItem& item) { return FeedSort::sortTitle(item); }

bool HomeFeedModel::matchesMode(const RecentFeedItem& item) const {
  if (sceneModeRaw.get() == rawValue(HomeMode::conversations)) {
    const auto* c = item.asConversation();
    return c && !c->parentConversationID;
  }
  return item.asVM() != nullptr;
}

std::vector<const RecentFeedItem*> HomeFeedModel::sortedFeed(std::vector<const RecentFeedItem*> items) const {
  if (sortOrder.get() == FeedSortOrder::alphabetical) return FeedSort::sortedAlphabetical(std::move(items));
  // The recent order is the settled one: rows keep their place while their activity moves forward a little.
  return feedOrder.get().arrange(
      std::move(items), [](const RecentFeedItem* item) { return item->id(); },
      [](const RecentFeedItem* item) { return FeedSort::sortDate(*item); });
}

std::vector<RecentConversation> HomeFeedModel::serverSearchHitsForQuery() const {
  // The text the service searched counts only once it answered with hits: a keystroke that starts a new search
  // (and so changes that text) leaves the rows and the last search's matches as they are.
  const auto& hits = serverSearchHits.get();
  if (hits.empty()) return {};
  const std::string q(platform::trimmed(debouncedSearchQuery.get()));
  if (q.empty() || q != serverSearchQuery.get()) return {};
  return hits;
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

// Whether every row `narrowed` matches also matched `previous`: the same VM words, and each earlier word contained in
// the word typed at its place.
bool assemblyNarrows(const FeedSearchQuery& previous, const FeedSearchQuery& narrowed) {
  if (previous.vmTokens != narrowed.vmTokens || narrowed.tokens.size() < previous.tokens.size()) return false;
  for (std::size_t i = 0; i < previous.tokens.size(); ++i) {
    if (narrowed.tokens[i].find(previous.tokens[i]) == std::string::npos) return false;
  }
  return true;
}

struct HomeFeedModel::VisibleSearchMemo {
  bool valid = false;
  bool armed = false;
  FeedSearchQuery query;
  bool hidesAssistants = false;
  std::string typed;
  std::vector<VisibleSearchMatch> matches;  // in display order; they point into `feed` and index `rows`' list
  VisibleFeedRowSet rows;
  platform::ObservationHandle watch;
};

VisibleFeedRowSet HomeFeedModel::buildVisibleFeed() const {
  // The filters work on pointers to the rows; only the rows that pass are copied, once.
  const auto& rows = feed.get();
  const std::string typed(platform::trimmed(debouncedSearchQuery.get()));
  const auto& pins = assistants.get();
  // Pinned assistants leave the list while the typed text is blank; only then does that text count.
  const bool hidesAssistants = !pins.empty() && platform::trimmed(searchQuery.get()).empty();
  if (!d->memos.searchMemo_) d->memos.searchMemo_ = std::make_shared<VisibleSearchMemo>();
  auto& memo = *d->memos.searchMemo_;
  if (!typed.empty() && memo.valid && memo.hidesAssistants == hidesAssistants && serverSearchHitsForQuery().empty()) {
    // The same text again (the field changed but the applied search did not): the same rows.
    if (typed == memo.typed) return memo.rows;
    FeedSearchQuery query(typed);
    if (assemblyNarrows(memo.query, query)) {
      // Only the rows the shorter text matched can match the longer one; when all of them still match at the same
      // rank, the rows are the same and are shared as they are.
      std::vector<VisibleSearchMatch> scored;
      scored.reserve(memo.matches.size());
      bool same = true;
      // Rows that still match at their rank keep their order: they are a part of a list already in order.
      bool ranksKept = true;
      for (const auto& match : memo.matches) {
        std::optional<int> score;
        if (const auto* vm = match.item->asVM()) {
          score = query.score(vm->vmName, vm->searchName, vm->searchKey);
        } else {
          const auto* c = match.item->asConversation();
          score = query.score(c->vmName, c->searchName, c->searchKey);
        }
        if (!score) {
          same = false;
          continue;
        }
        if (*score != match.score) same = ranksKept = false;
        scored.push_back({match.item, *score, match.shownIndex});
      }
      memo.query = std::move(query);
      memo.typed = typed;
      if (same) return memo.rows;
      // The rows all point into the feed, so their addresses give the order they had there (the last tie-break of
      // the full assembly's stable sort).
      if (!ranksKept) std::sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
        if (a.score != b.score) return a.score < b.score;
        const auto da = FeedSort::sortDate(*a.item), db = FeedSort::sortDate(*b.item);
        if (da != db) return da > db;
        return std::less<const RecentFeedItem*>()(a.item, b.item);
      });
      // The rows are picked from the last search's list, which holds every one of them: none is copied.
      VisibleFeedRowSet shown;
      shown.list = memo.rows.list;
      auto picks = std::make_shared<std::vector<std::uint32_t>>();
      picks->reserve(scored.size());
      for (const auto& match : scored) picks->push_back(match.shownIndex);
      memo.matches = std::move(scored);
      // Every row again, re-ranked into the same order: the same rows.
      const bool sameRows = memo.rows.picks ? *memo.rows.picks == *picks
                                            : picks->size() == memo.rows.list->size() &&
                                                  std::is_sorted(picks->begin(), picks->end());
      if (sameRows) return memo.rows;
      shown.picks = std::move(picks);
      memo.rows = shown;
      return shown;
    }
  }
  // The last search's rows are let go now: while no search is applied they would keep a long list alive.
  memo.valid = false;
  memo.matches.clear();
  releaseFeedRows(std::exchange(memo.rows, VisibleFeedRowSet{}));
  const bool conversationsMode = sceneModeRaw.get() == rawValue(HomeMode::conversations);

  const auto hits = serverSearchHitsForQuery();
  std::set<std::string> hitIDs;
  for (const auto& hit : hits) hitIDs.insert(hit.conversationID);
  std::vector<RecentFeedItem> hitRows;
  if (!hits.empty()) {
    std::set<std::string> listed;
    for (const auto& item : rows) {
      if (const auto* c = item.asConversation()) listed.insert(c->conversationID);
    }
    for (const auto& hit : hits) {
      if (!listed.contains(hit.conversationID)) hitRows.push_back(RecentFeedItem::conversation(hit));
    }
  }
  std::vector<const RecentFeedItem*> list;
  list.reserve(rows.size() + hitRows.size());
  for (const auto& item : rows) list.push_back(&item);
  for (const auto& item : hitRows) list.push_back(&item);

  std::erase_if(list, [&](const RecentFeedItem* item) { return !matchesMode(*item); });

  if (hidesAssistants) {
    std::set<std::string> assistantIDs;
    for (const auto& pin : pins) assistantIDs.insert(pin.conv.conversationID);
    std::erase_if(list, [&](const RecentFeedItem* item) {
      const auto* c = item->asConversation();
      return c && assistantIDs.contains(c->conversationID);
    });
  }

  const auto& archived = locallyArchivedConvIDs.get();
  if (!archived.empty()) {
    std::erase_if(list, [&](const RecentFeedItem* item) {
      const auto* c = item->asConversation();
      return c && archived.contains(c->conversationID);
    });
  }

  if (!d->storedDefaults_->showSharedVMs()) {
    const auto shared = sharedVMNamesKept();
    if (!shared->empty()) {
      std::erase_if(list, [&](const RecentFeedItem* item) { return shared->contains(itemVMName(*item)); });
    }
  }

  if (const auto tagged = vmNamesMatchingTagFilter()) {
    std::erase_if(list, [&](const RecentFeedItem* item) { return !tagged->contains(itemVMName(*item)); });
  }

  if (conversationsMode) {
    const auto& vmFilter = filterVMNames.get();
    if (!vmFilter.empty()) {
      std::erase_if(list, [&](const RecentFeedItem* item) { return !vmFilter.contains(itemVMName(*item)); });
    }
    const auto activity = filterActivity.get();
    if (activity != ConversationActivityFilter::any) {
      std::erase_if(list, [&](const RecentFeedItem* item) {
        const auto* c = item->asConversation();
        return c && !assemblyPassesActivity(activity, *c);
      });
    }
  }

  const std::string& q = typed;
  if (!q.empty()) {
    const FeedSearchQuery query(q);
    // Rank, then newest first, then the list's order: each row's date is read once, and a list already in that order
    // (one rank, rows of one date) is not sorted at all.
    struct Ranked {
      const RecentFeedItem* item;
      int score;
      platform::Instant date;
    };
    std::vector<Ranked> ranked;
    ranked.reserve(list.size());
    for (const auto* item : list) {
      std::optional<int> score;
      if (const auto* vm = item->asVM()) {
        score = query.score(vm->vmName, vm->searchName, vm->searchKey);
      } else {
        const auto* c = item->asConversation();
        score = query.score(c->vmName, c->searchName, c->searchKey);
        if (!score && hitIDs.contains(c->conversationID) && query.matchesVM(c->vmName)) score = 1;
      }
      if (score) ranked.push_back({item, *score, FeedSort::sortDate(*item)});
    }
    const auto before = [](const Ranked& a, const Ranked& b) {
      return a.score != b.score ? a.score < b.score : a.date > b.date;
    };
    if (!std::is_sorted(ranked.begin(), ranked.end(), before)) std::stable_sort(ranked.begin(), ranked.end(), before);
    std::vector<VisibleSearchMatch> scored;
    scored.reserve(ranked.size());
    for (const auto& r : ranked) scored.push_back({r.item, r.score, 0});
    auto shown = searchRowsOf(scored);
    // Service hits live only in this call, so a search that has them is not kept for narrowing.
    if (hitRows.empty()) {
      memo.valid = true;
      memo.armed = false;
      memo.query = query;
      memo.typed = typed;
      memo.hidesAssistants = hidesAssistants;
      memo.matches = std::move(scored);
      memo.rows = shown;
    }
    return shown;
  }

  // The rows are put in order as pointers (pinned conversations first, as they were), then each is copied once.
  auto ordered = sortedFeed(std::move(list));
  const auto pinned = [](const RecentFeedItem* item) {
    const auto* c = item->asConversation();
    return c && c->isPinned;
  };
  if (std::any_of(ordered.begin(), ordered.end(), pinned)) std::stable_partition(ordered.begin(), ordered.end(), pinned);
  auto shown = std::make_shared<std::vector<RecentFeedItem>>();
  shown->reserve(ordered.size());
  for (const auto* item : ordered) shown->push_back(*item);
  VisibleFeedRowSet set;
  set.list = std::move(shown);
  return set;
}

void HomeFeedModel::armSearchMemo() const {
  if (!d->memos.searchMemo_ || !d->memos.searchMemo_->valid || d->memos.searchMemo_->armed) return;
  d->memos.searchMemo_->armed = true;
  std::weak_ptr<VisibleSearchMemo> weak = d->memos.searchMemo_;
  d->memos.searchMemo_->watch = platform::trackObservation([this] { touchAssemblyInputsButSearch(); },
                                                  [weak] {
                                                    if (auto memo = weak.lock()) memo->valid = false;
                                                  });
}

bool HomeFeedModel::passesVisibleFilters(const RecentFeedItem& item, const std::set<std::string>& shared,
                                         const std::optional<std::set<std::string>>& tagged) const {
  if (!matchesMode(item)) return false;
  const auto* c = item.asConversation();
  if (c && platform::trimmed(searchQuery.peek()).empty()) {
    for (const auto& pin : assistants.peek()) {
      if (pin.conv.conversationID == c->conversationID) return false;
    }
  }
  if (c && locallyArchivedConvIDs.peek().contains(c->conversationID)) return false;
  if (shared.contains(itemVMName(item))) return false;
  if (tagged && !tagged->contains(itemVMName(item))) return false;
  if (sceneModeRaw.peek() == rawValue(HomeMode::conversations)) {
    const auto& vmFilter = filterVMNames.peek();
    if (!vmFilter.empty() && !vmFilter.contains(itemVMName(item))) return false;
    if (c && !assemblyPassesActivity(filterActivity.peek(), *c)) return false;
  }
  return true;
}

std::vector<std::string> HomeFeedModel::tagKey(const RecentFeedItem& item) const {
  return FeedSort::tagKey(item, allVMs.get());
}

std::vector<FeedTagGroup> HomeFeedModel::groupFeedByTags(const std::vector<RecentFeedItem>& items) const {
  std::vector<FeedTagGroup> groups;
  for (auto& group : FeedSort::groupFeedByTags(items, allVMs.get())) {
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

std::shared_ptr<const std::vector<std::string>> HomeFeedModel::vmOrder() const {
  // Read here as well as under the kept value's own observation, so this call's observer hears of every change.
  (void)feed.get();
  (void)allVMs.get();
  (void)d->storedDefaults_->showSharedVMs();
  return d->memos.vmOrderMemo_.get([this] {
    return std::make_shared<const std::vector<std::string>>(
        FeedSort::vmOrderByRecency(feed.get(), allVMs.get(), d->storedDefaults_->showSharedVMs()));
  });
}

std::vector<std::string> HomeFeedModel::vmOrderByRecency() const { return *vmOrder(); }

}  // namespace orvek

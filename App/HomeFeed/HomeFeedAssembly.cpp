#include "App/HomeFeed/HomeFeedAssembly.h"

#include <algorithm>
#include <functional>
#include <map>
#include <utility>

#include "App/HomeFeed/FeedSort.h"
#include "App/HomeFeed/HomeFeedLoadState.h"
#include "App/HomeFeed/HomeFeedDefaults.h"
#include "App/HomeFeed/HomeFeedSidebarState.h"
#include "AppCore/ConversationActivityFilter.h"
#include "AppCore/FeedSearchQuery.h"
#include "Platform/MainQueue.h"
#include "Platform/Observation.h"
#include "Platform/Text.h"

namespace orvek {

namespace {

// The most rows a load may change and still be patched in place.
constexpr std::size_t kVisiblePatchLimit = 32;

}  // namespace

struct HomeFeedAssembly::VisibleFeedCache {
  bool valid = false;
  VisibleFeedRowSet rows;
  // The rows as a list of their own, made when first asked for (the same list when the set picks none).
  std::shared_ptr<const std::vector<RecentFeedItem>> copied;
  platform::ObservationHandle watch;
};


namespace {

bool assemblyHasBackgroundWork(const RecentConversation& c) { return c.activity.jobs > 0 || c.activity.subagents > 0; }

// The activity filter's rule over a feed conversation: it needs reading when it has unread messages, is not archived,
// is not working, and is not a top-level conversation whose last turn was interrupted.
bool assemblyPassesActivity(ConversationActivityFilter filter, const RecentConversation& c) {
  const bool unread = c.unread && !c.isArchived && !c.working && !(c.turnInterrupted && !c.parentConversationID);
  return ConversationActivityFilters::matches(filter, c.working, assemblyHasBackgroundWork(c), unread);
}

}  // namespace

// Whether every row `narrowed` matches also matched `previous`: the same VM words, and each earlier word contained in
// the word typed at its place.
bool assemblyNarrows(const FeedSearchQuery& previous, const FeedSearchQuery& narrowed) {
  if (previous.vmTokens != narrowed.vmTokens || narrowed.tokens.size() < previous.tokens.size()) return false;
  for (std::size_t i = 0; i < previous.tokens.size(); ++i) {
    if (narrowed.tokens[i].find(previous.tokens[i]) == std::string::npos) return false;
  }
  return true;
}

struct HomeFeedAssembly::VisibleSearchMemo {
  bool valid = false;
  bool armed = false;
  FeedSearchQuery query;
  bool hidesAssistants = false;
  std::string typed;
  std::vector<VisibleSearchMatch> matches;  // in display order; they point into `feed` and index `rows`' list
  VisibleFeedRowSet rows;
  platform::ObservationHandle watch;
};

void HomeFeedAssembly::touchAssemblyInputsButSearch() const {
  (void)loading_.feed.get();
  (void)loading_.feedOrder.get();
  (void)loading_.allVMs.get();
  (void)sidebar_.sceneModeRaw.get();
  (void)sidebar_.filterTags.get();
  (void)sidebar_.filterVMNames.get();
  (void)sidebar_.filterActivity.get();
  (void)sidebar_.sortOrder.get();
  // The searched text counts only with hits (serverSearchHitsForQuery).
  if (!sidebar_.serverSearchHits.get().empty()) (void)sidebar_.serverSearchQuery.get();
  (void)loading_.assistants.get();
  (void)loading_.locallyArchivedConvIDs.get();
  (void)defaults_.showSharedVMs();
}

void HomeFeedAssembly::touchAssemblyInputs() const {
  touchAssemblyInputsButSearch();
  // The typed text counts only for hiding the pinned assistants (while it is blank); the rows follow the text the
  // debounce applied, so a keystroke does not drop the kept rows when no assistant is pinned.
  if (!loading_.assistants.get().empty()) (void)sidebar_.searchQuery.get();
  (void)sidebar_.debouncedSearchQuery.get();
}

bool HomeFeedAssembly::isVisibleFeedKept() const { return visibleCache_ && visibleCache_->valid; }

void HomeFeedAssembly::keepVisibleFeed(VisibleFeedRowSet rows, bool armOnInputs) const {
  if (!visibleCache_) visibleCache_ = std::make_shared<VisibleFeedCache>();
  auto& cache = *visibleCache_;
  cache.watch.cancel();
  cache.rows = std::move(rows);
  cache.copied.reset();
  cache.valid = true;
  if (!armOnInputs) return;
  std::weak_ptr<VisibleFeedCache> weak = visibleCache_;
  cache.watch = platform::trackObservation([this] { touchAssemblyInputs(); },
                                           [weak] {
                                             if (auto kept = weak.lock()) kept->valid = false;
                                           });
}

std::shared_ptr<const std::vector<RecentFeedItem>> HomeFeedAssembly::visibleFeedRows() const {
  const auto rows = visibleFeedRowSet();
  auto& cache = *visibleCache_;
  if (!cache.copied) cache.copied = rows.rows();
  return cache.copied;
}

VisibleFeedRowSet HomeFeedAssembly::visibleFeedRowSet() const {
  platform::assertMainThread();
  // The reads register with any observer of this call, whether the rows are kept or built.
  touchAssemblyInputs();
  if (isVisibleFeedKept()) return visibleCache_->rows;
  if (!visibleCache_) visibleCache_ = std::make_shared<VisibleFeedCache>();
  visibleCache_->watch.cancel();
  visibleCache_->valid = false;
  std::weak_ptr<VisibleFeedCache> weak = visibleCache_;
  VisibleFeedRowSet rows;
  auto watch = platform::trackObservation(
      [&] {
        touchAssemblyInputs();
        rows = buildVisibleFeed();
      },
      [weak] {
        if (auto kept = weak.lock()) kept->valid = false;
      });
  VisibleFeedRowSet copied;
  if (visibleCache_->copied) copied.list = std::exchange(visibleCache_->copied, nullptr);
  releaseFeedRows(std::move(copied));
  releaseFeedRows(std::exchange(visibleCache_->rows, rows));
  visibleCache_->valid = true;
  visibleCache_->watch = std::move(watch);
  armSearchMemo();
  return rows;
}

VisibleFeedRowSet HomeFeedAssembly::searchRowsOf(std::vector<VisibleSearchMatch>& matches) const {
  // A search that matches the rows the list already shows, in their order (the first letter of a name every VM has),
  // hands out those rows again: nothing is copied, and the list after it is kept too.
  if (visibleCache_ && visibleCache_->rows.size() == matches.size()) {
    const auto& shown = visibleCache_->rows;
    bool same = true;
    for (std::size_t i = 0; same && i < matches.size(); ++i) same = shown[i] == *matches[i].item;
    if (same) {
      for (std::size_t i = 0; i < matches.size(); ++i) {
        matches[i].shownIndex = static_cast<std::uint32_t>(shown.indexAt(i));
      }
      return shown;
    }
  }
  auto rows = std::make_shared<std::vector<RecentFeedItem>>();
  rows->reserve(matches.size());
  for (auto& m : matches) {
    m.shownIndex = static_cast<std::uint32_t>(rows->size());
    rows->push_back(*m.item);
  }
  VisibleFeedRowSet set;
  set.list = std::move(rows);
  return set;
}

bool HomeFeedAssembly::patchVisibleFeed(const std::vector<RecentFeedItem>& before,
                                     const std::vector<RecentFeedItem>& after) const {
  if (!visibleCache_ || before.size() != after.size() || before.size() > kVisiblePatchLimit) return false;
  // Only the plain recent order is patched: search ranking, service hits and the alphabetical order rebuild.
  if (!platform::trimmed(sidebar_.debouncedSearchQuery.peek()).empty() ||
      !sidebar_.serverSearchHits.peek().empty() || sidebar_.sortOrder.peek() != FeedSortOrder::recent) {
    return false;
  }
  // Every listed row has its own rank (no repeated identities), so the order is (pinned first, rank).
  const auto& rank = loading_.feedOrder.peek().rank;
  if (rank.size() != loading_.feed.peek().size()) return false;
  auto keyOf = [&](const RecentFeedItem& item) -> std::optional<std::pair<int, int>> {
    auto it = rank.find(item.id());
    if (it == rank.end()) return std::nullopt;
    const auto* c = item.asConversation();
    return std::pair<int, int>{c && c->isPinned ? 0 : 1, it->second};
  };

  if (visibleCache_->rows.picks) return false;
  // The kept rows are stale from here on (the feed changed), so they are taken rather than copied unless a reader
  // still holds them (every kept list is made as a mutable one).
  auto kept = std::move(visibleCache_->rows.list);
  visibleCache_->rows = VisibleFeedRowSet{};
  visibleCache_->copied.reset();
  visibleCache_->valid = false;
  std::vector<RecentFeedItem> rows =
      kept.use_count() == 1 ? std::move(const_cast<std::vector<RecentFeedItem>&>(*kept)) : *kept;
  kept.reset();
  const std::set<std::string> shared =
      defaults_.showSharedVMs() ? std::set<std::string>{} : *sharedVMNamesKept();
  const auto tagged = vmNamesMatchingTagFilter();
  for (const auto& old : before) {
    const auto id = old.id();
    auto found = std::find_if(rows.begin(), rows.end(), [&](const RecentFeedItem& row) { return row.id() == id; });
    if (found != rows.end()) rows.erase(found);
  }
  // The rows left must already stand in their new order; a load that reshuffled them rebuilds.
  std::optional<std::pair<int, int>> previous;
  for (const auto& row : rows) {
    const auto key = keyOf(row);
    if (!key || (previous && !(*previous < *key))) return false;
    previous = key;
  }
  for (const auto& item : after) {
    if (!passesVisibleFilters(item, shared, tagged)) continue;
    const auto key = keyOf(item);
    if (!key) return false;
    auto at =
        std::lower_bound(rows.begin(), rows.end(), *key,
                         [&](const RecentFeedItem& row, const std::pair<int, int>& k) { return *keyOf(row) < k; });
    rows.insert(at, item);
  }
  VisibleFeedRowSet patched;
  patched.list = std::make_shared<std::vector<RecentFeedItem>>(std::move(rows));
  keepVisibleFeed(std::move(patched), true);
  return true;
}

VisibleFeedRowSet HomeFeedAssembly::buildVisibleFeed() const {
  // The filters work on pointers to the rows; only the rows that pass are copied, once.
  const auto& rows = loading_.feed.get();
  const std::string typed(platform::trimmed(sidebar_.debouncedSearchQuery.get()));
  const auto& pins = loading_.assistants.get();
  // Pinned assistants leave the list while the typed text is blank; only then does that text count.
  const bool hidesAssistants = !pins.empty() && platform::trimmed(sidebar_.searchQuery.get()).empty();
  if (!searchMemo_) searchMemo_ = std::make_shared<VisibleSearchMemo>();
  auto& memo = *searchMemo_;
  if (!typed.empty() && memo.valid && memo.hidesAssistants == hidesAssistants &&
      serverSearchHitsForQuery().empty()) {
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
  const bool conversationsMode = sidebar_.sceneModeRaw.get() == rawValue(HomeMode::conversations);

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

  const auto& archived = loading_.locallyArchivedConvIDs.get();
  if (!archived.empty()) {
    std::erase_if(list, [&](const RecentFeedItem* item) {
      const auto* c = item->asConversation();
      return c && archived.contains(c->conversationID);
    });
  }

  if (!defaults_.showSharedVMs()) {
    const auto shared = sharedVMNamesKept();
    if (!shared->empty()) {
      std::erase_if(list,
                    [&](const RecentFeedItem* item) { return shared->contains(FeedSort::itemVMName(*item)); });
    }
  }

  if (const auto tagged = vmNamesMatchingTagFilter()) {
    std::erase_if(list,
                  [&](const RecentFeedItem* item) { return !tagged->contains(FeedSort::itemVMName(*item)); });
  }

  if (conversationsMode) {
    const auto& vmFilter = sidebar_.filterVMNames.get();
    if (!vmFilter.empty()) {
      std::erase_if(list,
                    [&](const RecentFeedItem* item) { return !vmFilter.contains(FeedSort::itemVMName(*item)); });
    }
    const auto activity = sidebar_.filterActivity.get();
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
  if (std::any_of(ordered.begin(), ordered.end(), pinned))
    std::stable_partition(ordered.begin(), ordered.end(), pinned);
  auto shown = std::make_shared<std::vector<RecentFeedItem>>();
  shown->reserve(ordered.size());
  for (const auto* item : ordered) shown->push_back(*item);
  VisibleFeedRowSet set;
  set.list = std::move(shown);
  return set;
}

void HomeFeedAssembly::armSearchMemo() const {
  if (!searchMemo_ || !searchMemo_->valid || searchMemo_->armed) return;
  searchMemo_->armed = true;
  std::weak_ptr<VisibleSearchMemo> weak = searchMemo_;
  searchMemo_->watch = platform::trackObservation([this] { touchAssemblyInputsButSearch(); },
                                                  [weak] {
                                                    if (auto memo = weak.lock()) memo->valid = false;
                                                  });
}

bool HomeFeedAssembly::passesVisibleFilters(const RecentFeedItem& item, const std::set<std::string>& shared,
                                         const std::optional<std::set<std::string>>& tagged) const {
  if (!matchesMode(item)) return false;
  const auto* c = item.asConversation();
  if (c && platform::trimmed(sidebar_.searchQuery.peek()).empty()) {
    for (const auto& pin : loading_.assistants.peek()) {
      if (pin.conv.conversationID == c->conversationID) return false;
    }
  }
  if (c && loading_.locallyArchivedConvIDs.peek().contains(c->conversationID)) return false;
  if (shared.contains(FeedSort::itemVMName(item))) return false;
  if (tagged && !tagged->contains(FeedSort::itemVMName(item))) return false;
  if (sidebar_.sceneModeRaw.peek() == rawValue(HomeMode::conversations)) {
    const auto& vmFilter = sidebar_.filterVMNames.peek();
    if (!vmFilter.empty() && !vmFilter.contains(FeedSort::itemVMName(item))) return false;
    if (c && !assemblyPassesActivity(sidebar_.filterActivity.peek(), *c)) return false;
  }
  return true;
}

std::shared_ptr<const std::vector<std::string>> HomeFeedAssembly::vmOrder() const {
  // Read here as well as under the kept value's own observation, so this call's observer hears of every change.
  (void)loading_.feed.get();
  (void)loading_.allVMs.get();
  (void)defaults_.showSharedVMs();
  return vmOrderMemo_.get([this] {
    return std::make_shared<const std::vector<std::string>>(FeedSort::vmOrderByRecency(
        loading_.feed.get(), loading_.allVMs.get(), defaults_.showSharedVMs()));
  });
}

std::shared_ptr<const std::set<std::string>> HomeFeedAssembly::sharedVMNamesKept() const {
  // Read here as well as under the kept value's own observation, so this call's observer hears of every change.
  (void)loading_.allVMs.get();
  return sharedNamesMemo_.get([this] {
    auto names = std::make_shared<std::set<std::string>>();
    for (const VMListItem& vm : loading_.allVMs.get()) {
      if (vm.isShared()) names->insert(vm.vmName);
    }
    return names;
  });
}

bool HomeFeedAssembly::matchesMode(const RecentFeedItem& item) const {
  if (sidebar_.sceneModeRaw.get() == rawValue(HomeMode::conversations)) {
    const auto* c = item.asConversation();
    return c && !c->parentConversationID;
  }
  return item.asVM() != nullptr;
}

std::vector<const RecentFeedItem*> HomeFeedAssembly::sortedFeed(std::vector<const RecentFeedItem*> items) const {
  if (sidebar_.sortOrder.get() == FeedSortOrder::alphabetical) return FeedSort::sortedAlphabetical(std::move(items));
  // The recent order is the settled one: rows keep their place while their activity moves forward a little.
  return loading_.feedOrder.get().arrange(
      std::move(items), [](const RecentFeedItem* item) { return item->id(); },
      [](const RecentFeedItem* item) { return FeedSort::sortDate(*item); });
}

std::vector<RecentConversation> HomeFeedAssembly::serverSearchHitsForQuery() const {
  // The text the service searched counts only once it answered with hits: a keystroke that starts a new search
  // (and so changes that text) leaves the rows and the last search's matches as they are.
  const auto& hits = sidebar_.serverSearchHits.get();
  if (hits.empty()) return {};
  const std::string q(platform::trimmed(sidebar_.debouncedSearchQuery.get()));
  if (q.empty() || q != sidebar_.serverSearchQuery.get()) return {};
  return hits;
}

std::optional<std::set<std::string>> HomeFeedAssembly::vmNamesMatchingTagFilter() const {
  const auto& tags = sidebar_.filterTags.get();
  if (tags.empty()) return std::nullopt;
  std::set<std::string> names;
  for (const VMListItem& vm : loading_.allVMs.get()) {
    if (std::any_of(vm.tags.begin(), vm.tags.end(), [&](const std::string& t) { return tags.contains(t); })) {
      names.insert(vm.vmName);
    }
  }
  return names;
}

}  // namespace orvek

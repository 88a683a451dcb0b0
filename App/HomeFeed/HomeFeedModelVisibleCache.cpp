// The kept visible feed: visibleFeed builds the sidebar's rows once and serves them until one of the values they
// were built from changes; a load that changes a few rows in place moves just those rows.

#include <algorithm>
#include <utility>

#include "App/HomeFeed/HomeFeedModelPrivate.h"
#include "Platform/MainQueue.h"
#include "Platform/Text.h"

namespace orvek {

namespace {

// The most rows a load may change and still be patched in place.
constexpr std::size_t kVisiblePatchLimit = 32;

}  // namespace

struct HomeFeedModel::VisibleFeedCache {
  bool valid = false;
  VisibleFeedRowSet rows;
  // The rows as a list of their own, made when first asked for (the same list when the set picks none).
  std::shared_ptr<const std::vector<RecentFeedItem>> copied;
  platform::ObservationHandle watch;
};

void HomeFeedModel::touchAssemblyInputsButSearch() const {
  (void)feed.get();
  (void)feedOrder.get();
  (void)allVMs.get();
  (void)sceneModeRaw.get();
  (void)filterTags.get();
  (void)filterVMNames.get();
  (void)filterActivity.get();
  (void)sortOrder.get();
  // The searched text counts only with hits (serverSearchHitsForQuery).
  if (!serverSearchHits.get().empty()) (void)serverSearchQuery.get();
  (void)assistants.get();
  (void)locallyArchivedConvIDs.get();
  (void)d->storedDefaults_->showSharedVMs();
}

void HomeFeedModel::touchAssemblyInputs() const {
  touchAssemblyInputsButSearch();
  // The typed text counts only for hiding the pinned assistants (while it is blank); the rows follow the text the
  // debounce applied, so a keystroke does not drop the kept rows when no assistant is pinned.
  if (!assistants.get().empty()) (void)searchQuery.get();
  (void)debouncedSearchQuery.get();
}

bool HomeFeedModel::isVisibleFeedKept() const { return d->memos.visibleCache_ && d->memos.visibleCache_->valid; }

void HomeFeedModel::keepVisibleFeed(VisibleFeedRowSet rows, bool armOnInputs) const {
  if (!d->memos.visibleCache_) d->memos.visibleCache_ = std::make_shared<VisibleFeedCache>();
  auto& cache = *d->memos.visibleCache_;
  cache.watch.cancel();
  cache.rows = std::move(rows);
  cache.copied.reset();
  cache.valid = true;
  if (!armOnInputs) return;
  std::weak_ptr<VisibleFeedCache> weak = d->memos.visibleCache_;
  cache.watch = platform::trackObservation([this] { touchAssemblyInputs(); },
                                           [weak] {
                                             if (auto kept = weak.lock()) kept->valid = false;
                                           });
}

std::vector<RecentFeedItem> HomeFeedModel::visibleFeed() const { return *visibleFeedRows(); }

std::shared_ptr<const std::vector<RecentFeedItem>> HomeFeedModel::visibleFeedRows() const {
  const auto rows = visibleFeedRowSet();
  auto& cache = *d->memos.visibleCache_;
  if (!cache.copied) cache.copied = rows.rows();
  return cache.copied;
}

VisibleFeedRowSet HomeFeedModel::visibleFeedRowSet() const {
  platform::assertMainThread();
  // The reads register with any observer of this call, whether the rows are kept or built.
  touchAssemblyInputs();
  if (isVisibleFeedKept()) return d->memos.visibleCache_->rows;
  if (!d->memos.visibleCache_) d->memos.visibleCache_ = std::make_shared<VisibleFeedCache>();
  d->memos.visibleCache_->watch.cancel();
  d->memos.visibleCache_->valid = false;
  std::weak_ptr<VisibleFeedCache> weak = d->memos.visibleCache_;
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
  if (d->memos.visibleCache_->copied) copied.list = std::exchange(d->memos.visibleCache_->copied, nullptr);
  releaseFeedRows(std::move(copied));
  releaseFeedRows(std::exchange(d->memos.visibleCache_->rows, rows));
  d->memos.visibleCache_->valid = true;
  d->memos.visibleCache_->watch = std::move(watch);
  armSearchMemo();
  return rows;
}

VisibleFeedRowSet HomeFeedModel::searchRowsOf(std::vector<VisibleSearchMatch>& matches) const {
  // A search that matches the rows the list already shows, in their order (the first letter of a name every VM has),
  // hands out those rows again: nothing is copied, and the list after it is kept too.
  if (d->memos.visibleCache_ && d->memos.visibleCache_->rows.size() == matches.size()) {
    const auto& shown = d->memos.visibleCache_->rows;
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

bool HomeFeedModel::patchVisibleFeed(const std::vector<RecentFeedItem>& before,
                                     const std::vector<RecentFeedItem>& after) const {
  if (!d->memos.visibleCache_ || before.size() != after.size() || before.size() > kVisiblePatchLimit) return false;
  // Only the plain recent order is patched: search ranking, service hits and the alphabetical order rebuild.
  if (!platform::trimmed(debouncedSearchQuery.peek()).empty() || !serverSearchHits.peek().empty() ||
      sortOrder.peek() != FeedSortOrder::recent) {
    return false;
  }
  // Every listed row has its own rank (no repeated identities), so the order is (pinned first, rank).
  const auto& rank = feedOrder.peek().rank;
  if (rank.size() != feed.peek().size()) return false;
  auto keyOf = [&](const RecentFeedItem& item) -> std::optional<std::pair<int, int>> {
    auto it = rank.find(item.id());
    if (it == rank.end()) return std::nullopt;
    const auto* c = item.asConversation();
    return std::pair<int, int>{c && c->isPinned ? 0 : 1, it->second};
  };

  if (d->memos.visibleCache_->rows.picks) return false;
  // The kept rows are stale from here on (the feed changed), so they are taken rather than copied unless a reader
  // still holds them (every kept list is made as a mutable one).
  auto kept = std::move(d->memos.visibleCache_->rows.list);
  d->memos.visibleCache_->rows = VisibleFeedRowSet{};
  d->memos.visibleCache_->copied.reset();
  d->memos.visibleCache_->valid = false;
  std::vector<RecentFeedItem> rows =
      kept.use_count() == 1 ? std::move(const_cast<std::vector<RecentFeedItem>&>(*kept)) : *kept;
  kept.reset();
  const std::set<std::string> shared = d->storedDefaults_->showSharedVMs() ? std::set<std::string>{} : sharedVMNames();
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
    auto at = std::lower_bound(rows.begin(), rows.end(), *key,
                               [&](const RecentFeedItem& row, const std::pair<int, int>& k) { return *keyOf(row) < k; });
    rows.insert(at, item);
  }
  VisibleFeedRowSet patched;
  patched.list = std::make_shared<std::vector<RecentFeedItem>>(std::move(rows));
  keepVisibleFeed(std::move(patched), true);
  return true;
}

}  // namespace orvek

// Loading the home feed: the full reload, cache loads of one account and of all signed-in accounts, applying a
// loaded feed, the debounced cache load and the staleness rule that guards every write after a wait.

#include "App/HomeFeed/HomeFeedLoader.h"

#include <QtCore/QScopeGuard>

#include <algorithm>
#include <exception>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "App/HomeFeed/FeedSort.h"
#include "App/HomeFeed/HomeFeedLog.h"
#include "App/HomeFeed/HomeFeedAssembly.h"
#include "App/HomeFeed/HomeFeedActionState.h"
#include "App/HomeFeed/HomeFeedLoadState.h"
#include "App/HomeFeed/HomeFeedDefaults.h"
#include "App/HomeFeed/HomeFeedRoutingState.h"
#include "App/HomeFeed/HomeFeedSidebarState.h"
#include "App/Networking/API/APIClient.h"
#include "App/Networking/API/SharedVMStore.h"
#include "App/Networking/SyncTiming.h"
#include "App/SignIn/AccountScopedVMEntry.h"
#include "App/SignIn/AuthManager.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "App/SignIn/SessionServices.h"
#include "App/Tabs/TabsModel.h"
#include "App/Workspace/WindowWorkspace.h"
#include "AppCore/SharedVMCatalog.h"
#include "AppCore/SyncEngineSaveNotificationDispatcher.h"
#include "DrevanKit/DrevanClient.h"
#include "DrevanKit/Store.h"
#include "DrevanKit/StreamCoordinator.h"
#include "Platform/Failure.h"
#include "Platform/MainQueue.h"
#include "Platform/SerialExecutor.h"
#include "Platform/Text.h"
#include "Platform/ErrorText.h"

namespace orvek {
HomeFeedLoader::HomeFeedLoader(HomeFeedLoaderHost feed, RefreshTimer* refreshTimer, HomeFeedAssembly& assembly)
    : feed_(std::move(feed)), refreshTimer_(refreshTimer), assembly_(assembly) {}

namespace {

constexpr std::int64_t kFeedLoadLimit = 500;
constexpr double kFeedReloadDebounceSeconds = 0.25;

// The last load of a refresh: when the refresh began with an empty feed it first waits for the conversation lists the
// refresh started (the VM rows were shown meanwhile), so the refresh ends with them listed. False when the model went
// away meanwhile.
QCoro::Task<bool> loadingFeedAfterLists(const HomeFeedLoaderHost& feed, HomeFeedLoader& loader,
                                        platform::TaskHandle<void> lists, bool waitForLists,
                                        platform::CancellationToken token) {
  const auto scope = feed.tasks.ref();
  if (waitForLists) {
    try {
      co_await lists;
    } catch (...) {
      platform::rethrowIfCancelled();
      platform::logCaughtFailure(homeFeedLog(), "refreshRunningVMLists");
    }
    if (!scope.isActive()) co_return false;
  }
  co_await loader.loadFeed(token);
  co_return scope.isActive();
}

// The running VMs' conversation lists of each client, refreshed side by side; a client whose refresh fails is logged
// and leaves the others going. The timer (when there is one) notes each list and finishes once all are in.
platform::TaskHandle<void> refreshListsTogether(std::vector<std::shared_ptr<DrevanKit::DrevanClient>> clients,
                                                RefreshTimer* timer, DrevanKit::ListRefreshBound bound) {
  return platform::TaskHandle<void>::start([clients = std::move(clients), timer, bound]() -> QCoro::Task<void> {
    std::vector<platform::TaskHandle<void>> refreshes;
    for (const auto& client : clients) {
      refreshes.push_back(platform::TaskHandle<void>::start([client, timer, bound]() -> QCoro::Task<void> {
        auto timings = co_await client->refreshRunningVMLists(bound);
        if (timer) timer->noteLists(timings);
      }));
    }
    for (auto& r : refreshes) {
      try {
        co_await r;
      } catch (...) {
        platform::logCaughtFailure(homeFeedLog(), "refreshRunningVMLists");
      }
    }
    if (timer) timer->finish();
  });
}

// Nobody awaits the refresh: it takes the feed's token, so a request still out when the feed ends is cancelled and
// its task lets go of the client rather than holding it (and its cache) past the feed.
void startAssistantRefresh(const std::shared_ptr<DrevanKit::DrevanClient>& client, platform::CancellationToken token) {
  platform::TaskHandle<void>::start([client, token]() -> QCoro::Task<void> {
    try {
      co_await client->refreshAssistant(token);
    } catch (...) {
      platform::rethrowIfCancelled();
      platform::logCaughtFailure(homeFeedLog(), "refreshAssistant");
    }
  });
}

// The lower-cased search texts of a VM row.
void loadingFillSearchText(RecentVM& vm) {
  auto lower = [](const std::string& s) { return platform::lowercased(s); };
  vm.searchName = lower(vm.vmName);
  vm.searchKey = vm.searchName;
  for (const auto& tag : vm.tags) vm.searchKey += "\n" + lower(tag);
  if (vm.comment) vm.searchKey += "\n" + lower(*vm.comment);
}

RecentVM loadingRecentVMOf(const VMListItem& item) {
  RecentVM vm;
  vm.vmName = item.vmName;
  vm.status = item.status;
  vm.httpsURL = item.httpsURL;
  vm.drevanURL = item.drevanURL;
  vm.image = item.image;
  vm.tags = item.tags;
  vm.unreadCount = item.unreadCount;
  vm.emoji = item.emoji;
  vm.comment = item.comment;
  vm.shareKind = item.shareKind;
  vm.ownerEmail = item.ownerEmail;
  vm.hasShellAccess = item.hasShellAccess;
  loadingFillSearchText(vm);
  return vm;
}

SharedVMSummary loadingSummaryOf(const VMListItem& vm, const std::string& accountID,
                                 std::optional<platform::Instant> lastActivityAt) {
  SharedVMSummary s;
  s.vmName = vm.vmName;
  s.status = vm.status;
  s.drevanURL = vm.drevanURL;
  s.emoji = vm.emoji;
  s.hasShellAccess = vm.hasShellAccess;
  s.isOwn = vm.shareKind == VMShareKind::own;
  s.accountID = accountID;
  s.lastActivityAt = lastActivityAt;
  return s;
}

// The cache's feed order on the app's rows: newest first, then by VM name, a VM before its conversations, then by
// conversation id.
bool loadingCacheOrder(const RecentFeedItem& a, const RecentFeedItem& b) {
  const auto da = FeedSort::sortDate(a), db = FeedSort::sortDate(b);
  if (da != db) return da > db;
  const auto* vmA = a.asVM();
  const auto* vmB = b.asVM();
  const std::string& nameA = vmA ? vmA->vmName : a.asConversation()->vmName;
  const std::string& nameB = vmB ? vmB->vmName : b.asConversation()->vmName;
  if (nameA != nameB) return nameA < nameB;
  if ((vmA != nullptr) != (vmB != nullptr)) return vmA != nullptr;
  return !vmA && a.asConversation()->conversationID < b.asConversation()->conversationID;
}

// The feed and VM list a partial load was read against, with the named VMs' rows and list items and every
// conversation row taken from the load: what a whole load would have read.
DrevanKitEngine::FeedLoad loadingMergedFeed(const std::vector<RecentFeedItem>& feed,
                                            const std::vector<VMListItem>& vms, DrevanKitEngine::FeedUpdate update) {
  const std::unordered_set<std::string_view> named(update.vmNames.begin(), update.vmNames.end());
  auto& fresh = update.load;
  DrevanKitEngine::FeedLoad out;
  out.items.reserve(feed.size() + fresh.items.size());
  auto next = fresh.items.begin();
  for (const auto& item : feed) {
    const auto* vm = item.asVM();
    if (!vm || named.contains(vm->vmName)) continue;
    while (next != fresh.items.end() && loadingCacheOrder(*next, item)) out.items.push_back(std::move(*next++));
    out.items.push_back(item);
  }
  for (; next != fresh.items.end(); ++next) out.items.push_back(std::move(*next));

  out.vms.reserve(vms.size() + fresh.vms.size());
  auto listed = fresh.vms.begin();
  for (const auto& vm : vms) {
    if (named.contains(vm.vmName)) continue;
    while (listed != fresh.vms.end() && listed->vmName < vm.vmName) out.vms.push_back(std::move(*listed++));
    out.vms.push_back(vm);
  }
  for (; listed != fresh.vms.end(); ++listed) out.vms.push_back(std::move(*listed));

  // The counters as a whole load counts them; empty when the count of tracked conversations could not be read.
  if (update.trackedConversations) {
    out.stats.totalVMs = static_cast<std::int64_t>(out.vms.size());
    out.stats.trackedConversations = *update.trackedConversations;
    for (const auto& item : out.items) {
      if (const auto* vm = item.asVM(); vm && vm->conversationsFetched) ++out.stats.conversationsLoadedVMs;
    }
  }
  return out;
}

}  // namespace

// ---- The staleness rule ----

bool HomeFeedLoader::isCacheLoadStillCurrent(std::int64_t generation, const std::string& scopeKey,
                                            const platform::CancellationToken& token) const {
  if (token.isCancelled() || !feed_.accounts.auth()) return false;
  const auto active = feed_.accounts.auth()->activeID();
  return active && *active == feed_.accountID && generation > cacheLoadApplied_ &&
         generation <= feed_.loading.cacheReloadGate.peek().generation && feed_.accountScopeKey() == scopeKey;
}

bool HomeFeedLoader::isLoadStillCurrent(std::int64_t generation, const std::string& scopeKey,
                                       const platform::CancellationToken& token) const {
  if (token.isCancelled() || !feed_.accounts.auth()) return false;
  const auto active = feed_.accounts.auth()->activeID();
  return active && *active == feed_.accountID && feed_.loading.refreshGate.peek().isCurrent(generation) &&
         feed_.accountScopeKey() == scopeKey;
}

// ---- Cache loads ----

QCoro::Task<void> HomeFeedLoader::loadFeed() {
  platform::CancellationToken token;
  co_await loadFeed(token, true);
}

std::optional<std::int64_t> HomeFeedLoader::loadedFeedGeneration() const {
  const auto& base = loadedFeedBase_;
  if (!base || base->engine != feed_.syncEngine.get()) return std::nullopt;
  const auto& items = feed_.loading.feed.peek();
  const auto& vms = feed_.loading.allVMs.peek();
  if (items.data() != base->items || items.size() != base->itemCount || vms.data() != base->vms ||
      vms.size() != base->vmCount) {
    return std::nullopt;
  }
  return base->generation;
}

void HomeFeedLoader::noteUnchangedFeedLoad(std::int64_t generation, const std::string& scopeKey,
                                          const platform::CancellationToken& token, std::int64_t journalGeneration) {
  if (!isCacheLoadStillCurrent(generation, scopeKey, token)) return;
  cacheLoadApplied_ = generation;
  noteLoadedFeedBase(journalGeneration);
  if (refreshTimer_) refreshTimer_->noteCached();
}

void HomeFeedLoader::noteLoadedFeedBase(std::int64_t generation) {
  const auto& rows = feed_.loading.feed.peek();
  const auto& vms = feed_.loading.allVMs.peek();
  loadedFeedBase_ =
      LoadedFeedBase{feed_.syncEngine.get(), generation, rows.data(), rows.size(), vms.data(), vms.size()};
}

struct HomeFeedLoader::FeedRead {
  std::optional<std::int64_t> since;
  DrevanKitEngine::FeedUpdate update;
  std::optional<RecentConversation> assistant;
};

QCoro::Task<void> HomeFeedLoader::loadFeed(platform::CancellationToken token, bool whole) {
  co_await loadFeed(std::move(token), whole, nullptr);
}

QCoro::Task<void> HomeFeedLoader::loadFeed(platform::CancellationToken token, bool whole,
                                           std::shared_ptr<FeedRead> read) {
  if (token.isCancelled() || !feed_.accounts.auth()) co_return;
  const auto active = feed_.accounts.auth()->activeID();
  if (!active || *active != feed_.accountID) co_return;
  const std::string scopeKey = feed_.accountScopeKey();
  HomeFeedReloadGate gate = feed_.loading.cacheReloadGate.peek();
  const std::int64_t generation = gate.next();
  feed_.loading.cacheReloadGate.set(gate);
  // A load still waiting out its deadline would read what this one reads, since the saves that asked for it are
  // already in the cache: it is dropped, and a save that comes during this read schedules a new one.
  if (!scheduledLoadReading_ && feed_.loading.pendingFeedReload && !feed_.loading.pendingFeedReload->isFinished())
    feed_.loading.pendingFeedReload->cancel();

  if (feed_.isViewingAllAccounts()) {
    loadedFeedBase_.reset();
    co_await loadFeedOfAllAccounts(generation, scopeKey, token);
    co_return;
  }

  auto engine = feed_.syncEngine;
  // A cache made anew in this run (the first launch) held no VM: an empty feed is what it gave at generation 0, so
  // the feed counts as loaded from it there, and the launch's first load reads nothing until writes add VMs.
  if (!whole && !loadedFeedGeneration() && feed_.loading.feed.peek().empty() &&
      feed_.loading.allVMs.peek().empty()) {
    if (const auto* store = engine->client()->store().get(); store && store->openedEmpty()) noteLoadedFeedBase(0);
  }
  // One read of the cache's VM rows serves the VM list, the feed and its counters. After a load of this feed only
  // the VMs the cache's writes changed since are read, and nothing when none did.
  const auto since = whole ? std::nullopt : loadedFeedGeneration();
  if (read && read->since != since) read.reset();
  if (since && !read) {
    // The journal is looked at here first: with nothing changed the load ends without waiting on a read.
    const auto changes = engine->client()->store()->feedChangesSince(*since);
    if (!changes.everyVM && changes.vmNames.empty()) {
      noteUnchangedFeedLoad(generation, scopeKey, token, changes.generation);
      co_return;
    }
  }
  DrevanKitEngine::FeedUpdate update;
  if (read) {
    update = std::move(read->update);
  } else {
    update = co_await feed_.tasks.guard(engine->feedUpdate(since, kFeedLoadLimit));
  }
  if (!update.whole && (!since || loadedFeedGeneration() != since)) {
    // The feed this part was read against changed meanwhile (another load applied): the feed is read whole.
    update = co_await feed_.tasks.guard(engine->feedUpdate(std::nullopt, kFeedLoadLimit));
  }
  if (!update.whole && update.vmNames.empty()) {
    noteUnchangedFeedLoad(generation, scopeKey, token, update.generation);
    co_return;
  }
  const bool partial = !update.whole;
  if (!partial) ++wholeFeedLoadCount_;
  const auto loadedGeneration = update.generation;
  auto load = partial ? loadingMergedFeed(feed_.loading.feed.peek(), feed_.loading.allVMs.peek(), std::move(update))
                      : std::move(update.load);
  auto vms = std::move(load.vms);
  auto items = std::move(load.items);
  const HomeFeedStats counters = load.stats;
  std::optional<RecentConversation> assistant;
  if (read) {
    assistant = std::move(read->assistant);
  } else {
    assistant = co_await feed_.tasks.guard(engine->assistantConversation());
  }
  if (!isCacheLoadStillCurrent(generation, scopeKey, token)) co_return;
  if (partial && loadedFeedGeneration() != since) {
    // Merged into a feed another load replaced while the assistant was read: the next load reads it whole.
    loadedFeedBase_.reset();
    co_return;
  }

  std::vector<AssistantPin> pins;
  if (assistant) pins.push_back(AssistantPin{feed_.accountID, *assistant});
  feed_.loading.assistants.set(std::move(pins));

  std::unordered_map<std::string_view, platform::Instant> lastActivity;
  lastActivity.reserve(vms.size());
  for (const auto& item : items) {
    if (const auto* vm = item.asVM(); vm && vm->lastActivityAt) lastActivity.emplace(vm->vmName, *vm->lastActivityAt);
  }
  std::vector<SharedVMSummary> summaries;
  summaries.reserve(vms.size());
  for (const auto& vm : vms) {
    auto found = lastActivity.find(vm.vmName);
    summaries.push_back(
        loadingSummaryOf(vm, feed_.accountID,
                         found == lastActivity.end() ? std::nullopt : std::optional<platform::Instant>(found->second)));
  }
  saveSharedSummaries(std::move(summaries), feed_.accountID);

  cacheLoadApplied_ = generation;
  applyFeed(std::move(vms), std::move(items), counters);
  noteLoadedFeedBase(loadedGeneration);
  if (refreshTimer_) refreshTimer_->noteCached();
  co_await feed_.tasks.guard(feed_.loadConversationSummaries());
  co_await feed_.tasks.guard(feed_.closeArchivedTabs());
  co_await refreshOnActivation();
}

QCoro::Task<void> HomeFeedLoader::loadFeedOfAllAccounts(std::int64_t generation, std::string scopeKey,
                                                       platform::CancellationToken token) {
  const auto contexts = feed_.loading.allAccountContexts.peek();
  if (contexts.empty()) co_return;
  // Every read below is awaited even when the feed goes meanwhile; the feed is touched only while it lives.
  const auto scope = feed_.tasks.ref();

  std::map<std::string, RecentConversation> assistantsByAccount;
  std::map<std::string, std::vector<RecentFeedItem>> feedByAccount;
  std::map<std::string, std::vector<VMListItem>> vmsByAccount;
  std::vector<std::vector<AccountScopedVMEntry>> entriesByAccount;
  // Every account's three cache reads start at once, so the waits on the caches' threads overlap; all of them are
  // awaited before anything is applied.
  struct AccountReads {
    QCoro::Task<DrevanKitEngine::FeedLoad> feed;
    QCoro::Task<std::optional<RecentConversation>> assistant;
  };
  std::vector<AccountReads> reads;
  reads.reserve(contexts.size());
  for (const auto& [id, context] : contexts) {
    auto engine = context.syncEngine;
    auto feedRead = engine->feedLoad(kFeedLoadLimit);
    auto assistantRead = engine->assistantConversation();
    reads.push_back(AccountReads{std::move(feedRead), std::move(assistantRead)});
  }
  struct AccountLoaded {
    std::vector<VMListItem> vms;
    std::vector<RecentFeedItem> feed;
    std::optional<RecentConversation> assistant;
  };
  std::vector<AccountLoaded> loaded(reads.size());
  std::exception_ptr failure;
  for (std::size_t i = 0; i < reads.size(); ++i) {
    try {
      auto feed = co_await reads[i].feed;
      loaded[i].vms = std::move(feed.vms);
      loaded[i].feed = std::move(feed.items);
    } catch (...) {
      platform::logCaughtFailure(homeFeedLog(), "loadFeedOfAllAccounts");
      if (!failure) failure = std::current_exception();
    }
    try {
      loaded[i].assistant = co_await reads[i].assistant;
    } catch (...) {
      platform::logCaughtFailure(homeFeedLog(), "loadFeedOfAllAccounts");
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
  if (!scope.isActive()) co_return;

  std::size_t index = 0;
  for (const auto& [id, context] : contexts) {
    auto vms = std::move(loaded[index].vms);
    auto cached = std::move(loaded[index].feed);
    auto assistant = std::move(loaded[index].assistant);
    ++index;
    if (assistant) {
      assistantsByAccount.insert_or_assign(context.accountID, *assistant);
    } else {
      assistantsByAccount.erase(context.accountID);
    }
    if (!isCacheLoadStillCurrent(generation, scopeKey, token)) co_return;

    std::map<std::string, const RecentVM*> recentByName;
    for (const auto& item : cached) {
      if (const auto* vm = item.asVM()) recentByName.emplace(vm->vmName, vm);
    }
    std::vector<AccountScopedVMEntry> entries;
    std::vector<SharedVMSummary> summaries;
    entries.reserve(vms.size());
    for (const auto& vm : vms) {
      auto found = recentByName.find(vm.vmName);
      RecentVM recent = found != recentByName.end() ? *found->second : loadingRecentVMOf(vm);
      const auto last = recent.lastActivityAt;
      summaries.push_back(loadingSummaryOf(vm, context.accountID, last));
      entries.push_back(AccountScopedVMEntry{context.accountID, vm, std::move(recent), last});
    }
    saveSharedSummaries(std::move(summaries), context.accountID);
    feedByAccount.insert_or_assign(context.accountID, std::move(cached));
    vmsByAccount.insert_or_assign(context.accountID, std::move(vms));
    entriesByAccount.push_back(std::move(entries));
  }

  const auto merged = AccountScopedVMEntry::mergedEntries(entriesByAccount, feed_.accounts.auth()->activeID());
  std::map<std::string, std::string> owners;
  HomeFeedStats counters;
  counters.totalVMs = static_cast<std::int64_t>(merged.size());
  std::vector<RecentFeedItem> rows;
  std::vector<VMListItem> mergedVMs;
  mergedVMs.reserve(merged.size());
  for (const auto& entry : merged) {
    owners.insert_or_assign(entry.vm.vmName, entry.accountID);
    if (entry.recent.conversationsFetched) ++counters.conversationsLoadedVMs;
    counters.trackedConversations += entry.recent.activeConversationCount;
    RecentVM row = loadingRecentVMOf(entry.vm);
    row.lastActivityAt = entry.lastActivityAt;
    row.conversationsFetched = entry.recent.conversationsFetched;
    row.activeConversationCount = entry.recent.activeConversationCount;
    rows.push_back(RecentFeedItem::vm(std::move(row)));
    mergedVMs.push_back(entry.vm);
  }
  for (const auto& entry : merged) {
    for (const auto& item : feedByAccount[entry.accountID]) {
      if (const auto* c = item.asConversation(); c && c->vmName == entry.vm.vmName) rows.push_back(item);
    }
  }
  rows = FeedSort::sortedRecent(std::move(rows));

  feed_.loading.accountVMs.setAlways(std::move(vmsByAccount));
  feed_.loading.vmAccountIDs.setAlways(std::move(owners));
  std::vector<AssistantPin> pins;
  for (const auto& account : feed_.accounts.auth()->accounts()) {
    if (auto it = assistantsByAccount.find(account.id); it != assistantsByAccount.end()) {
      pins.push_back(AssistantPin{account.id, it->second});
    }
  }
  feed_.loading.assistants.set(std::move(pins));
  cacheLoadApplied_ = generation;
  applyFeed(std::move(mergedVMs), std::move(rows), counters);
  if (refreshTimer_) refreshTimer_->noteCached();
  co_await feed_.tasks.guard(feed_.loadConversationSummaries());
  co_await refreshOnActivation();
}

void HomeFeedLoader::saveSharedSummaries(std::vector<SharedVMSummary> summaries, const std::string& accountID) {
  // The share extension's copy is written on the store's write thread, so the load does not wait for it; every cache
  // load reaches here, and with thousands of VMs rewriting an unchanged copy each time cost more than the load.
  auto& saved = savedSharedSummaries_[accountID];
  if (saved ? *saved == summaries : summaries.empty()) return;
  saved = std::make_shared<const std::vector<SharedVMSummary>>(std::move(summaries));
  SharedVMStore::saveInBackground(saved, accountID);
}

void HomeFeedLoader::applyFeed(std::vector<VMListItem> vms, std::vector<RecentFeedItem> items, HomeFeedStats counters) {
  // A kept visible feed that only sees rows change in place is patched rather than rebuilt.
  const bool keptBefore = assembly_.isVisibleFeedKept();
  const auto& current = feed_.loading.feed.peek();
  bool feedChanged = current.size() != items.size();
  bool inPlace = !feedChanged;
  std::vector<RecentFeedItem> rowsBefore, rowsAfter;
  if (!feedChanged) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (current[i] == items[i]) continue;
      feedChanged = true;
      if (!inPlace) continue;
      if (!(current[i].id() == items[i].id()) || rowsBefore.size() >= 32) {
        inPlace = false;
        continue;
      }
      rowsBefore.push_back(current[i]);
      rowsAfter.push_back(items[i]);
    }
  }
  const bool vmsChanged = feed_.loading.allVMs.peek() != vms;
  // What the list says of creating VMs and tags is read before the list moves into allVMs.
  std::set<std::string> creating = feed_.creatingVMNames.peek();
  if (!creating.empty()) {
    std::unordered_set<std::string_view> listed;
    listed.reserve(vms.size());
    for (const auto& vm : vms) listed.insert(vm.vmName);
    std::erase_if(creating, [&](const std::string& name) { return listed.contains(name); });
  }
  std::set<std::string> carried;
  for (const auto& vm : vms) carried.insert(vm.tags.begin(), vm.tags.end());
  if (vmsChanged) feed_.loading.allVMs.setAlways(std::move(vms));
  if (feedChanged) {
    std::vector<SettledFeedOrder<RecentFeedItemID>::Item> timeline;
    timeline.reserve(items.size());
    for (const auto& item : items) timeline.push_back({item.id(), FeedSort::sortDate(item)});
    // The order is settled in place: the rows changed, so its observers hear of it with the feed's.
    bool moved = false;
    const auto now = feed_.platform.nowWall();
    feedConversationIDs_.clear();
    for (const auto& item : items) {
      if (const auto* c = item.asConversation()) feedConversationIDs_.insert(c->conversationID);
    }
    feed_.loading.feed.setAlways(std::move(items));
    feed_.loading.feedOrder.mutate(
        [&](SettledFeedOrder<RecentFeedItemID>& order) { moved = order.settle(timeline, now); });
    feedRowsMoved_ = moved;
    if (moved && feed_.environment.animateFeedUpdate) feed_.environment.animateFeedUpdate();
  }
  if (!(feed_.loading.stats.peek() == counters)) feed_.loading.stats.set(counters);
  feed_.creatingVMNames.set(std::move(creating));

  std::set<std::string> kept;
  for (const auto& tag : feed_.filterTags.peek()) {
    if (carried.contains(tag)) kept.insert(tag);
  }
  const bool filtersChanged = feed_.filterTags.set(std::move(kept));
  if (feedChanged && keptBefore && inPlace && !vmsChanged && !filtersChanged)
    assembly_.patchVisibleFeed(rowsBefore, rowsAfter);
}

// ---- The first feed's prefetch ----

class HomeFeedLoader::FirstFeedPrefetch final : public SessionLaunchWork {
 public:
  explicit FirstFeedPrefetch(const std::shared_ptr<DrevanKitEngine>& engine)
      : client_(engine->client()->coordinator()->executor()) {
    // A cache that opened empty gave the feed's first load nothing, at generation 0: the read is made since then.
    refresh_ = platform::TaskHandle<FirstFeedRefresh>::startOn(
        client_, [engine](platform::CancellationToken assistantToken) {
          DrevanKit::ListRefreshBound bound;
          bound.limit = kReloadListRefreshVMs;
          return refreshVMsAndTopLists(engine, std::move(bound), std::int64_t{0}, engine->appContext().scheduler(),
                                       std::move(assistantToken));
        });
  }
  void cancel() override { refresh_.cancel(); }

  // What the refresh brought, on the main thread. One still under way is waited for on the client's thread, so that
  // its outcome comes back as the refresh's own does: ahead of the picture of a window coming into view meanwhile.
  static QCoro::Task<FirstFeedRefresh> result(std::shared_ptr<FirstFeedPrefetch> self) {
    const auto refresh = self->refresh_;
    if (!refresh.isFinished()) {
      co_await platform::resumeOn(self->client_);
      try {
        (void)co_await refresh;
      } catch (...) {
        // Its outcome, a failure too, is taken below on the main thread.
      }
      co_await platform::resumeOnMainAheadOfPicture();
    }
    co_return co_await refresh;
  }

 private:
  platform::Executor& client_;
  platform::TaskHandle<FirstFeedRefresh> refresh_;
};

std::shared_ptr<SessionLaunchWork> HomeFeedLoader::startFirstFeedPrefetch(
    const std::shared_ptr<DrevanKitEngine>& engine) {
  return std::make_shared<FirstFeedPrefetch>(engine);
}

// ---- Reloads ----

QCoro::Task<void> HomeFeedLoader::reload() {
  platform::CancellationToken token;
  co_await reload(token);
}

QCoro::Task<void> HomeFeedLoader::reload(platform::CancellationToken token) {
  if (token.isCancelled() || !feed_.accounts.auth()) co_return;
  const auto active = feed_.accounts.auth()->activeID();
  if (!active || *active != feed_.accountID) co_return;
  const std::string scopeKey = feed_.accountScopeKey();
  HomeFeedReloadGate gate = feed_.loading.refreshGate.peek();
  const std::int64_t generation = gate.next();
  feed_.loading.refreshGate.set(gate);
  feed_.loading.error.set(std::nullopt);

  if (feed_.isViewingAllAccounts()) {
    co_await reloadAllAccounts(generation, scopeKey, token);
    co_return;
  }

  for (const auto& [id, context] : feed_.loading.allAccountContexts.peek()) {
    if (id != feed_.accountID && context.vmStreamManagerBox) context.vmStreamManager()->disconnectAll();
  }
  if (!feed_.loading.allAccountContexts.peek().empty()) feed_.loading.allAccountContexts.setAlways({});
  feed_.loading.vmAccountIDs.set({});

  auto engine = feed_.syncEngine;
  // The refresh the session started when its cache opened empty, if this is the feed that takes it: what it writes
  // is read once, with the lists of the VMs at the top in, rather than the VM list alone first.
  auto prefetch = std::dynamic_pointer_cast<FirstFeedPrefetch>(engine->takeLaunchWork());
  if (!prefetch) co_await feed_.tasks.guard(loadFeed(token));
  if (!isLoadStillCurrent(generation, scopeKey, token)) co_return;
  feed_.loading.isLoading.set(feed_.loading.feed.peek().empty());

  // A feed still empty (the launch, a new account) has its VM list and the lists of the VMs at its top fetched in
  // one go on the client's thread: the main thread, busy with the window's first pictures, takes no turn between.
  std::optional<FirstFeedRefresh> first;
  std::optional<std::string> failure;
  try {
    if (prefetch || feed_.loading.feed.peek().empty()) {
      const auto appliedBefore = cacheLoadApplied_;
      const auto bound = launchListRefreshBound();
      if (prefetch) {
        first = co_await feed_.tasks.guard(FirstFeedPrefetch::result(std::move(prefetch)));
        // The window named VMs the session could not know of (its tabs, its opened VM): their lists follow.
        DrevanKit::ListRefreshBound named{{}, bound.limit, true};
        const std::set<std::string> listed(first->listed.begin(), first->listed.end());
        for (const auto& name : bound.first) {
          if (!listed.contains(name)) named.first.push_back(name);
        }
        if (!first->vmsFailure && !named.first.empty()) {
          try {
            co_await feed_.tasks.guard(engine->client()->refreshRunningVMLists(std::move(named)));
          } catch (...) {
            platform::rethrowIfCancelled();
            platform::logCaughtFailure(homeFeedLog(), "refreshRunningVMLists");
          }
          first->read.reset();
        }
      } else {
        first = co_await feed_.tasks.guard(refreshVMsAndTopLists(engine, bound, loadedFeedGeneration(),
                                                                   feed_.platform.scheduler(),
                                                                   feed_.tasks.token()));
      }
      if (first->vmsFailure) std::rethrow_exception(first->vmsFailure);
      // A cache load applied meanwhile (a save's) may be newer than the read made ahead: the load reads again.
      if (cacheLoadApplied_ != appliedBefore) first->read.reset();
    } else {
      co_await feed_.tasks.guard(engine->refreshVMs());
    }
  } catch (...) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(homeFeedLog(), "refreshVMs");
    failure = platform::currentErrorText();
  }
  if (failure) {
    if (refreshTimer_) refreshTimer_->finish();
    if (!isLoadStillCurrent(generation, scopeKey, token)) co_return;
    feed_.loading.error.set(failure);
    feed_.loading.isLoading.set(false);
    feed_.runSearchStep();
    co_return;
  }

  auto client = engine->client();
  if (first) {
    if (refreshTimer_) {
      refreshTimer_->noteVMs(first->vmsAt);
      refreshTimer_->noteLists(first->lists);
    }
    if (first->listsFailure) {
      try {
        std::rethrow_exception(first->listsFailure);
      } catch (...) {
        platform::logCaughtFailure(homeFeedLog(), "refreshRunningVMLists");
      }
    }
    if (refreshTimer_) refreshTimer_->finish();
    co_await feed_.tasks.guard(loadFeed(token, false, std::move(first->read)));
    if (!isLoadStillCurrent(generation, scopeKey, token)) co_return;
    feed_.loading.isLoading.set(false);
    closeTabsOfGoneVMs();
    feed_.runSearchStep();
    co_return;
  }
  if (refreshTimer_) refreshTimer_->noteVMs();
  startAssistantRefresh(client, feed_.tasks.token());
  // A feed that is still empty is shown once the lists of the VMs at its top are in, so its rows come in the order
  // they keep rather than moving when the lists arrive (the loading state shows meanwhile).
  const bool firstFeed = feed_.loading.feed.peek().empty();
  std::vector<std::string> top;
  if (firstFeed) {
    std::vector<std::shared_ptr<DrevanKitEngine>> engines;
    engines.push_back(engine);
    top = co_await feed_.tasks.guard(cachedTopVMs(std::move(engines)));
    if (!isLoadStillCurrent(generation, scopeKey, token)) co_return;
  }
  auto lists = refreshListsTogether({client}, refreshTimer_, launchListRefreshBound(top));
  const bool stillHere = co_await loadingFeedAfterLists(feed_, *this, lists, firstFeed, token);
  if (!stillHere || !isLoadStillCurrent(generation, scopeKey, token)) co_return;
  feed_.loading.isLoading.set(false);
  closeTabsOfGoneVMs();
  feed_.runSearchStep();
}

namespace {

// The names of the first kReloadListRefreshVMs VMs of a cache load, in the feed's order, after `names`.
void appendTopVMs(DrevanKitEngine::FeedLoad& load, std::vector<std::string>& names) {
  load.items = FeedSort::sortedRecent(std::move(load.items));
  std::size_t taken = 0;
  for (const auto& item : load.items) {
    if (taken >= HomeFeedLoader::kReloadListRefreshVMs) break;
    if (const auto* vm = item.asVM()) {
      names.push_back(vm->vmName);
      ++taken;
    }
  }
}

}  // namespace

QCoro::Task<std::vector<std::string>> HomeFeedLoader::cachedTopVMs(
    std::vector<std::shared_ptr<DrevanKitEngine>> engines) {
  std::vector<std::string> names;
  for (const auto& engine : engines) {
    DrevanKitEngine::FeedLoad load;
    try {
      load = co_await engine->feedLoad(kFeedLoadLimit);
    } catch (...) {
      // The lists are then refreshed in the cache's order; the load after them reports what fails.
      platform::rethrowIfCancelled();
      platform::logCaughtFailure(homeFeedLog(), "cachedTopVMs");
      continue;
    }
    appendTopVMs(load, names);
  }
  co_return names;
}

QCoro::Task<HomeFeedLoader::FirstFeedRefresh> HomeFeedLoader::refreshVMsAndTopLists(
    std::shared_ptr<DrevanKitEngine> engine, DrevanKit::ListRefreshBound bound, std::optional<std::int64_t> since,
    platform::Scheduler& clock, platform::CancellationToken assistantToken) {
  FirstFeedRefresh out;
  const auto client = engine->client();
  platform::Executor& caller = platform::Executor::currentOrThrow("HomeFeedLoader::refreshVMsAndTopLists");
  co_await platform::resumeOn(client->coordinator()->executor());
  try {
    co_await engine->refreshVMs();
  } catch (...) {
    out.vmsFailure = std::current_exception();
  }
  if (!out.vmsFailure) {
    out.vmsAt = clock.mediaTime();
    startAssistantRefresh(client, assistantToken);
    std::vector<std::string> top;
    try {
      auto load = co_await engine->feedLoad(kFeedLoadLimit);
      appendTopVMs(load, top);
    } catch (...) {
      // The lists are then refreshed in the cache's order; the load after them reports what fails.
      platform::logCaughtFailure(homeFeedLog(), "cachedTopVMs");
    }
    std::set<std::string> named(bound.first.begin(), bound.first.end());
    for (auto& name : top) {
      if (!name.empty() && named.insert(name).second) bound.first.push_back(std::move(name));
    }
    out.listed = bound.first;
    try {
      out.lists = co_await client->refreshRunningVMLists(bound);
    } catch (...) {
      out.listsFailure = std::current_exception();
    }
    try {
      auto read = std::make_shared<FeedRead>();
      read->since = since;
      read->update = co_await engine->feedUpdate(since, kFeedLoadLimit);
      read->assistant = co_await engine->assistantConversation();
      out.read = std::move(read);
    } catch (...) {
      // The load reads again on the main thread and reports what fails.
    }
  }
  // A window coming into view meanwhile (at launch, the first one) takes the feed in before its picture, rather
  // than painting the loading state first and the rows a picture later.
  if (caller.isMain()) {
    co_await platform::resumeOnMainAheadOfPicture();
  } else {
    co_await platform::resumeOn(caller);
  }
  co_return out;
}

DrevanKit::ListRefreshBound HomeFeedLoader::launchListRefreshBound(const std::vector<std::string>& cachedTop) const {
  DrevanKit::ListRefreshBound bound;
  bound.limit = kReloadListRefreshVMs;
  std::set<std::string> named;
  auto add = [&](const std::string& name) {
    if (!name.empty() && named.insert(name).second) bound.first.push_back(name);
  };
  if (const auto& opened = feed_.openedTarget.peek()) add(opened->vmName);
  for (const Tab& tab : feed_.tabs.tabs()) add(tab.vmName);
  if (!feed_.defaults.vmChatsExpandedByDefault()) {
    for (const auto& name : feed_.defaults.vmChatsOverrideSet()) add(name);
  }
  for (const auto& item : feed_.loading.feed.peek()) {
    if (bound.first.size() >= kReloadListRefreshVMs) break;
    if (const auto* vm = item.asVM()) add(vm->vmName);
  }
  if (feed_.loading.feed.peek().empty()) {
    for (const auto& name : cachedTop) add(name);
  }
  return bound;
}

void HomeFeedLoader::noteShownVMRows(const std::vector<std::string>& vmNames) {
  for (const auto& name : vmNames) {
    if (shownListRequested_.insert(name).second) shownListQueue_.push_back(name);
  }
  if (shownListQueue_.empty() || (shownListTask_ && !shownListTask_->isFinished())) return;
  shownListTask_ = feed_.tasks.start([this](platform::CancellationToken token) -> QCoro::Task<void> {
    while (!shownListQueue_.empty() && !token.isCancelled()) {
      const auto count = std::min(shownListQueue_.size(), kShownListRefreshBatch);
      std::vector<std::string> batch(shownListQueue_.begin(),
                                     shownListQueue_.begin() + static_cast<std::ptrdiff_t>(count));
      shownListQueue_.erase(shownListQueue_.begin(), shownListQueue_.begin() + static_cast<std::ptrdiff_t>(count));
      // Each account's VMs from its own client.
      std::map<DrevanKit::DrevanClient*, std::pair<std::shared_ptr<DrevanKit::DrevanClient>, std::vector<std::string>>>
          byClient;
      for (const auto& name : batch) {
        const auto context = feed_.accounts.accountContext(name);
        if (!context.syncEngine) continue;
        auto client = context.syncEngine->client();
        auto& entry = byClient[client.get()];
        entry.first = client;
        entry.second.push_back(name);
      }
      for (auto& [key, entry] : byClient) {
        DrevanKit::ListRefreshBound bound{entry.second, entry.second.size(), true};
        try {
          co_await feed_.tasks.guard(entry.first->refreshRunningVMLists(std::move(bound)));
        } catch (...) {
          platform::rethrowIfCancelled();
          platform::logCaughtFailure(homeFeedLog(), "refreshRunningVMLists");
        }
        if (token.isCancelled()) co_return;
      }
      // The debounced load shows them (the store's save notices may also ask for it: one load either way).
      scheduleFeedReload();
    }
  });
}

int HomeFeedLoader::closeTabsOfGoneVMs() {
  if (restoredTabsChecked_) return 0;
  restoredTabsChecked_ = true;
  std::set<std::string> listed;
  for (const auto& vm : feed_.loading.allVMs.peek()) listed.insert(vm.vmName);
  const auto& creating = feed_.creatingVMNames.peek();
  std::vector<QUuid> gone;
  for (const Tab& tab : feed_.tabs.tabs()) {
    if (tab.vmName.empty() || listed.contains(tab.vmName) || creating.contains(tab.vmName)) continue;
    if (tab.accountID && *tab.accountID != feed_.accountID) continue;
    gone.push_back(tab.id);
  }
  int closed = 0;
  for (const auto& id : gone) {
    if (feed_.tabs.closeTab(id, false)) ++closed;
  }
  if (closed > 0) homeFeedLog().info("closed " + std::to_string(closed) + " restored tab(s) of VMs no longer listed");
  return closed;
}

QCoro::Task<void> HomeFeedLoader::reloadAllAccounts(std::int64_t generation, std::string scopeKey,
                                                   platform::CancellationToken token) {
  auto box = std::make_shared<std::map<std::string, HomeAccountContext>>();
  const auto accounts = feed_.accounts.auth()->accounts();
  for (const auto& account : accounts) {
    auto auth = feed_.accounts.auth();
    auto session = co_await feed_.tasks.guard(feed_.environment.accountSession(account.id, auth));
    if (!session) co_return;
    if (!isLoadStillCurrent(generation, scopeKey, token)) co_return;
    HomeAccountContext context{*session, feedAccountLabel(account)};
    box->insert_or_assign(account.id, std::move(context));
  }
  if (!isLoadStillCurrent(generation, scopeKey, token)) co_return;
  feed_.loading.allAccountContexts.setAlways(*box);

  // The refreshes the sessions started when their caches opened empty stand for those accounts' VM list refreshes.
  // A cache that opened empty has nothing to show before them: as for one account, the first feed is then the one
  // made once every VM list is in, rather than a load of what those refreshes have written so far.
  std::map<std::string, std::shared_ptr<FirstFeedPrefetch>> prefetches;
  for (const auto& [id, context] : *box) {
    if (auto prefetch = std::dynamic_pointer_cast<FirstFeedPrefetch>(context.syncEngine->takeLaunchWork())) {
      prefetches.emplace(id, std::move(prefetch));
    }
  }
  if (prefetches.empty()) {
    co_await feed_.tasks.guard(loadFeed(token));
    if (!isLoadStillCurrent(generation, scopeKey, token)) co_return;
  }
  feed_.loading.isLoading.set(feed_.loading.feed.peek().empty());
  // A feed still empty shows once every account's VM list is in. A save meanwhile (a session's refresh of one
  // account) would have a scheduled load show that account's rows alone, and the others' come in around them later.
  bool gatheredLoad = false;
  const auto scope = feed_.tasks.ref();
  if (feed_.loading.feed.peek().empty()) gatheringFirstFeed_ = generation;
  const auto endGathering = qScopeGuard([this, scope, generation, &gatheredLoad] {
    if (!scope.isActive() || gatheringFirstFeed_ != generation) return;
    gatheringFirstFeed_ = 0;
    if (std::exchange(scheduledLoadHeld_, false) && !gatheredLoad) scheduleFeedReload();
  });

  // Every account's VM list at once; the failed ones in the order their failures arrive.
  struct Pending {
    int left = 0;
    std::vector<std::string> failed;
  };
  auto pending = std::make_shared<Pending>();
  std::vector<platform::TaskHandle<void>> children;
  for (const auto& [id, context] : *box) {
    ++pending->left;
    auto engine = context.syncEngine;
    const std::string childID = id;
    std::shared_ptr<FirstFeedPrefetch> prefetch;
    if (auto it = prefetches.find(id); it != prefetches.end()) prefetch = it->second;
    children.push_back(platform::TaskHandle<void>::start([engine, childID, pending, prefetch]() -> QCoro::Task<void> {
      try {
        if (prefetch) {
          // It refreshed the VM list and started the assistant's refresh itself.
          const auto refreshed = co_await FirstFeedPrefetch::result(prefetch);
          if (refreshed.vmsFailure) std::rethrow_exception(refreshed.vmsFailure);
        } else {
          co_await engine->refreshVMs();
          startAssistantRefresh(engine->client(), {});
        }
      } catch (...) {
        platform::logCaughtFailure(homeFeedLog(), "refreshVMs");
        pending->failed.push_back(childID);
      }
      --pending->left;
    }));
  }
  // Every account's refresh is awaited even when the feed goes meanwhile; the feed is touched only while it lives.
  for (auto& child : children) {
    try {
      co_await child;
    } catch (...) {
      platform::logCaughtFailure(homeFeedLog(), "reloadAllAccounts");
    }
  }
  if (!scope.isActive() || !isLoadStillCurrent(generation, scopeKey, token)) co_return;
  if (refreshTimer_) refreshTimer_->noteVMs();
  const std::vector<std::string> failed = pending->failed;

  // A first feed waits for the lists of its top VMs, as for one account.
  const bool firstFeed = feed_.loading.feed.peek().empty();
  std::vector<std::shared_ptr<DrevanKit::DrevanClient>> clients;
  std::vector<std::shared_ptr<DrevanKitEngine>> engines;
  for (const auto& [id, context] : *box) {
    if (std::find(failed.begin(), failed.end(), id) != failed.end()) continue;
    clients.push_back(context.syncEngine->client());
    engines.push_back(context.syncEngine);
  }
  std::vector<std::string> top;
  if (firstFeed) {
    top = co_await feed_.tasks.guard(cachedTopVMs(std::move(engines)));
    if (!scope.isActive() || !isLoadStillCurrent(generation, scopeKey, token)) co_return;
  }
  auto lists = refreshListsTogether(std::move(clients), refreshTimer_, launchListRefreshBound(top));
  const bool stillHere = co_await loadingFeedAfterLists(feed_, *this, lists, firstFeed, token);
  if (!stillHere || !isLoadStillCurrent(generation, scopeKey, token)) co_return;
  gatheredLoad = true;
  feed_.loading.accountRefreshFailures.set(failed);
  if (failed.size() == box->size() && feed_.loading.feed.peek().empty()) {
    feed_.loading.error.set(std::string("None of the signed-in accounts could be refreshed."));
  }
  feed_.loading.isLoading.set(false);
  feed_.runSearchStep();
}

QCoro::Task<void> HomeFeedLoader::rebuildAccountContexts() { co_await reload(); }

// ---- Scope ----

QCoro::Task<void> HomeFeedLoader::runScopeTask(platform::CancellationToken token) {
  const auto previous = feed_.loading.loadedScopeID.peek();
  if (previous && *previous != feed_.accountScopeKey()) resetForScopeChange();
  if (refreshTimer_) refreshTimer_->begin(previous ? "account" : "launch");
  feed_.loading.loadedScopeID.set(feed_.accountScopeKey());
  co_await feed_.tasks.guard(reload(token));
  if (token.isCancelled()) co_return;
  feed_.openLaunchConversationIfRequested();
}

void HomeFeedLoader::startScopeTask() {
  const std::string key = feed_.accountScopeKey();
  if (scopeTask_ && scopeTaskKey_ == key && !scopeTask_->isFinished()) return;
  if (scopeTask_) scopeTask_->cancel();
  scopeTaskKey_ = key;
  // At once: its first step hands the VM list's fetch to the client's thread, which then runs beside whatever the
  // main thread's queued turns hold (at launch, the window's first picture) instead of after them.
  scopeTask_ = feed_.tasks.startHere([this](platform::CancellationToken token) -> QCoro::Task<void> {
    co_await runScopeTask(token);
  });
}

void HomeFeedLoader::resetForScopeChange() {
  HomeFeedReloadGate refresh = feed_.loading.refreshGate.peek();
  refresh.next();
  feed_.loading.refreshGate.set(refresh);
  HomeFeedReloadGate cache = feed_.loading.cacheReloadGate.peek();
  cacheLoadApplied_ = cache.next();
  feed_.loading.cacheReloadGate.set(cache);
  if (feed_.loading.pendingFeedReload) feed_.loading.pendingFeedReload->cancel();
  feed_.resetOpenings();
  feed_.loading.allVMs.set({});
  feedConversationIDs_.clear();
  feed_.loading.feed.set({});
  feed_.loading.feedOrder.set({});
  feed_.loading.vmAccountIDs.set({});
  feed_.loading.accountVMs.set({});
  feed_.loading.accountRefreshFailures.set({});
  feed_.loading.locallyArchivedConvIDs.set({});
  shownListRequested_.clear();
  shownListQueue_.clear();
  savedSharedSummaries_.clear();
  loadedFeedBase_.reset();
  if (shownListTask_) shownListTask_->cancel();
  feed_.loading.isLoading.set(true);
}

void HomeFeedLoader::resetFeedState() { resetForScopeChange(); }

// ---- Scheduled cache loads ----

void HomeFeedLoader::scheduleFeedReload() {
  // A save moves the pending load's deadline on: the waiting task reads it again when it wakes, so a burst of saves
  // costs one deadline each and ends in one load. A burst that never pauses still loads now and then, so the feed
  // shows its progress: first after half a second, then at waits four times as long while the burst goes on. A save
  // that arrives while the load runs has the task wait and load once more.
  feedReloadDue_ = feed_.platform.scheduler().now() + platform::seconds(kFeedReloadDebounceSeconds);
  if (feed_.loading.pendingFeedReload && !feed_.loading.pendingFeedReload->isFinished() &&
      !feed_.loading.pendingFeedReload->isCancelled()) {
    feedSavedDuringLoad_ = true;
    return;
  }
  feed_.loading.pendingFeedReload =
      feed_.tasks.start([this](platform::CancellationToken token) -> QCoro::Task<void> {
        // The load may end (or fail) after the feed went: the loader is then gone with it.
        const auto scope = feed_.tasks.ref();
        while (true) {
          const auto latest = feed_.platform.scheduler().now() + platform::seconds(feedReloadLongestWait_);
          bool quiet = true;
          try {
            while (true) {
              const auto current = feed_.platform.scheduler().now();
              if (current >= feedReloadDue_) break;
              if (current >= latest) {
                quiet = false;
                break;
              }
              co_await platform::sleepUntil(std::min(feedReloadDue_, latest), token);
            }
          } catch (const platform::CancellationError&) {
            co_return;
          }
          if (token.isCancelled()) co_return;
          feedReloadLongestWait_ = quiet ? kFeedReloadFirstLongestWaitSeconds
                                         : std::min(feedReloadLongestWait_ * 4, kFeedReloadLastLongestWaitSeconds);
          const auto vmCount = feed_.loading.allVMs.peek().size();
          const auto spaced =
              feedLoadEnded_ + platform::seconds(kFeedLoadSpacingSecondsPerVM * static_cast<double>(vmCount));
          try {
            if (vmCount > kFeedLoadSpacingFromVMs && feed_.platform.scheduler().now() < spaced) {
              co_await platform::sleepUntil(spaced, token);
            }
          } catch (const platform::CancellationError&) {
            co_return;
          }
          if (token.isCancelled()) co_return;
          if (gatheringFirstFeed_ != 0) {
            scheduledLoadHeld_ = true;
            co_return;
          }
          ++feedReloadCount_;
          feedSavedDuringLoad_ = false;
          scheduledLoadReading_ = true;
          try {
            co_await loadFeed(token);
          } catch (...) {
            if (scope.isActive()) scheduledLoadReading_ = false;
            throw;
          }
          if (!scope.isActive()) co_return;
          scheduledLoadReading_ = false;
          feedLoadEnded_ = feed_.platform.scheduler().now();
          if (!feedSavedDuringLoad_ || token.isCancelled()) co_return;
        }
      });
}

void HomeFeedLoader::handleStoreSave(const platform::Notification& note) {
  namespace Key = SyncEngineSaveNotificationUserInfoKey;
  const auto* kind = note.value<std::string>(Key::kind);
  if (!kind) {
    scheduleFeedReload();
    return;
  }
  if (*kind == "streamConnection" || *kind == "streamProgress" || *kind == "streamHydrationComplete" ||
      *kind == "streamDelta") {
    return;
  }
  if (*kind != "conversation") {
    scheduleFeedReload();
    return;
  }
  const auto* id = note.value<std::string>(Key::conversationID);
  if (!id) {
    scheduleFeedReload();
    return;
  }
  if (feedConversationIDs_.contains(*id)) scheduleFeedReload();
}

void HomeFeedLoader::rejectedTokensChanged(const std::set<std::string>& before, const std::set<std::string>& after) {
  if (std::includes(after.begin(), after.end(), before.begin(), before.end())) return;
  feed_.tasks.start([this]() -> QCoro::Task<void> {
    co_await reload();
  });
}

void HomeFeedLoader::openedTargetChanged(const std::optional<OpenedVMTarget>& before,
                                        const std::optional<OpenedVMTarget>& after) {
  if (!after && feed_.loading.feedReloadPendingWhileHidden.peek()) {
    feed_.loading.feedReloadPendingWhileHidden.set(false);
    scheduleFeedReload();
  }
  if (!before || (after && after->vmName == before->vmName)) return;
  std::optional<HomeAccountContext> context;
  if (before->accountID) context = feed_.accounts.accountContextByID(*before->accountID);
  if (!context) context = feed_.accounts.accountContext(before->vmName);
  if (!context->channelViewModelCache) return;
  context->channelViewModelCache->forgetInitialConversations(before->vmName);
}

// ---- Streams ----

bool HomeFeedLoader::vmBelongsToAccountContext(const std::string& vmName, const HomeAccountContext& context) const {
  if (!feed_.isViewingAllAccounts()) return true;
  const auto& owners = feed_.loading.vmAccountIDs.peek();
  if (auto owner = owners.find(vmName); owner != owners.end() && owner->second == context.accountID) return true;
  const auto& opened = feed_.openedTarget.peek();
  return opened && opened->vmName == vmName && opened->accountID && *opened->accountID == context.accountID;
}

QCoro::Task<void> HomeFeedLoader::refreshOnActivation() {
  const std::string scopeKey = feed_.accountScopeKey();
  // The newest conversation activity of each VM the feed lists chats for.
  std::map<std::string, platform::Instant> latestActivity;
  for (const auto& item : feed_.loading.feed.peek()) {
    const auto* conversation = item.asConversation();
    if (!conversation) continue;
    auto [it, inserted] = latestActivity.try_emplace(conversation->vmName, conversation->updatedAt);
    if (!inserted && conversation->updatedAt.secondsSinceReference > it->second.secondsSinceReference) {
      it->second = conversation->updatedAt;
    }
  }
  std::vector<HomeAccountContext> contexts;
  if (feed_.isViewingAllAccounts()) {
    for (const auto& [id, context] : feed_.loading.allAccountContexts.peek()) contexts.push_back(context);
  } else {
    contexts.push_back(feed_.defaultAccountContext());
  }
  for (const auto& context : contexts) {
    if (!context.syncEngine || !context.vmStreamManagerBox) continue;
    auto engine = context.syncEngine;
    // Only a VM viewed or active lately gets a stream: the others are not read.
    std::vector<std::string> active;
    active.reserve(latestActivity.size());
    for (const auto& [name, at] : latestActivity) active.push_back(name);
    auto snapshots = co_await feed_.tasks.guard(engine->viewedOrNamedVMSnapshots(std::move(active)));
    std::vector<VMStreamManager::VMSnapshot> kept;
    for (auto& snapshot : snapshots) {
      if (vmBelongsToAccountContext(snapshot.vmName, context)) kept.push_back(std::move(snapshot));
    }
    // A scope or account switch while the snapshots were read leaves the streams to the newer scope's refresh.
    if (feed_.accountScopeKey() != scopeKey || !feed_.accounts.auth() || feed_.accounts.auth()->activeID() != feed_.accountID)
      co_return;
    if (!feed_.environment.followStreams) continue;
    // The account's streams follow the feed: recently used VMs stream, the others stop.
    context.vmStreamManager()->reconcile(kept, latestActivity);
  }
}

}  // namespace orvek

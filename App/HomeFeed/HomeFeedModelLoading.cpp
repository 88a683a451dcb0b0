// Loading the home feed: the full reload, cache loads of one account and of all signed-in accounts, applying a
// loaded feed, the debounced cache load and the staleness rule that guards every write after a wait.

#include <algorithm>
#include <exception>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "App/HomeFeed/FeedSort.h"
#include "App/HomeFeed/HomeFeedLog.h"
#include "App/HomeFeed/HomeFeedModelPrivate.h"
#include "App/Networking/API/APIClient.h"
#include "App/Networking/API/SharedVMStore.h"
#include "App/Networking/SyncTiming.h"
#include "App/SignIn/AccountScopedVMEntry.h"
#include "App/SignIn/AuthManager.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "AppCore/SharedVMCatalog.h"
#include "AppCore/SyncEngineSaveNotificationDispatcher.h"
#include "DrevanKit/DrevanClient.h"
#include "DrevanKit/Store.h"
#include "DrevanKit/StreamCoordinator.h"
#include "Platform/Failure.h"
#include "Platform/MainQueue.h"
#include "Platform/Text.h"
#include "Platform/ErrorText.h"

namespace orvek {

namespace {

constexpr std::int64_t kFeedLoadLimit = 500;
constexpr double kFeedReloadDebounceSeconds = 0.25;


// The last load of a refresh: when the refresh began with an empty feed it first waits for the conversation lists the
// refresh started (the VM rows were shown meanwhile), so the refresh ends with them listed. False when the model went
// away meanwhile.
QCoro::Task<bool> loadingFeedAfterLists(HomeFeedModel& model, platform::TaskHandle<void> lists, bool waitForLists,
                                        platform::CancellationToken token) {
  const auto scope = model.tasks().ref();
  if (waitForLists) {
    try {
      co_await lists;
    } catch (...) {
      platform::rethrowIfCancelled();
      platform::logCaughtFailure(homeFeedLog(), "refreshRunningVMLists");
    }
    if (!scope.isActive()) co_return false;
  }
  co_await model.loadFeed(token);
  co_return scope.isActive();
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

bool HomeFeedModel::isCacheLoadStillCurrent(std::int64_t generation, const std::string& scopeKey,
                                            const platform::CancellationToken& token) const {
  if (token.isCancelled() || !d->auth_) return false;
  const auto active = d->auth_->activeID();
  return active && *active == d->accountID_ && generation > d->loads.cacheLoadApplied_ &&
         generation <= cacheReloadGate.peek().generation && accountScopeKey() == scopeKey;
}

bool HomeFeedModel::isLoadStillCurrent(std::int64_t generation, const std::string& scopeKey,
                                       const platform::CancellationToken& token) const {
  if (token.isCancelled() || !d->auth_) return false;
  const auto active = d->auth_->activeID();
  return active && *active == d->accountID_ && refreshGate.peek().isCurrent(generation) && accountScopeKey() == scopeKey;
}

// ---- Cache loads ----

QCoro::Task<void> HomeFeedModel::loadFeed() {
  platform::CancellationToken token;
  co_await loadFeed(token, true);
}

std::optional<std::int64_t> HomeFeedModel::loadedFeedGeneration() const {
  const auto& base = d->loads.loadedFeedBase_;
  if (!base || base->engine != d->syncEngine_.get()) return std::nullopt;
  const auto& items = feed.peek();
  const auto& vms = allVMs.peek();
  if (items.data() != base->items || items.size() != base->itemCount || vms.data() != base->vms ||
      vms.size() != base->vmCount) {
    return std::nullopt;
  }
  return base->generation;
}

void HomeFeedModel::noteUnchangedFeedLoad(std::int64_t generation, const std::string& scopeKey,
                                          const platform::CancellationToken& token, std::int64_t journalGeneration) {
  if (!isCacheLoadStillCurrent(generation, scopeKey, token)) return;
  d->loads.cacheLoadApplied_ = generation;
  noteLoadedFeedBase(journalGeneration);
  if (d->refreshTimer_) d->refreshTimer_->noteCached();
}

void HomeFeedModel::noteLoadedFeedBase(std::int64_t generation) {
  d->loads.loadedFeedBase_ = Private::LoadedFeedBase{d->syncEngine_.get(), generation, feed.peek().data(), feed.peek().size(),
                                   allVMs.peek().data(), allVMs.peek().size()};
}

QCoro::Task<void> HomeFeedModel::loadFeed(platform::CancellationToken token, bool whole) {
  if (token.isCancelled() || !d->auth_) co_return;
  const auto active = d->auth_->activeID();
  if (!active || *active != d->accountID_) co_return;
  const std::string scopeKey = accountScopeKey();
  HomeFeedReloadGate gate = cacheReloadGate.peek();
  const std::int64_t generation = gate.next();
  cacheReloadGate.set(gate);
  // A load still waiting out its deadline would read what this one reads, since the saves that asked for it are
  // already in the cache: it is dropped, and a save that comes during this read schedules a new one.
  if (!d->loads.scheduledLoadReading_ && pendingFeedReload && !pendingFeedReload->isFinished()) pendingFeedReload->cancel();

  if (isViewingAllAccounts()) {
    d->loads.loadedFeedBase_.reset();
    co_await loadFeedOfAllAccounts(generation, scopeKey, token);
    co_return;
  }

  auto engine = d->syncEngine_;
  // One read of the cache's VM rows serves the VM list, the feed and its counters. After a load of this feed only
  // the VMs the cache's writes changed since are read, and nothing when none did.
  const auto since = whole ? std::nullopt : loadedFeedGeneration();
  if (since) {
    // The journal is looked at here first: with nothing changed the load ends without waiting on a read.
    const auto changes = engine->client()->store()->feedChangesSince(*since);
    if (!changes.everyVM && changes.vmNames.empty()) {
      noteUnchangedFeedLoad(generation, scopeKey, token, changes.generation);
      co_return;
    }
  }
  auto update = co_await tasks_.guard(engine->feedUpdate(since, kFeedLoadLimit));
  if (!update.whole && (!since || loadedFeedGeneration() != since)) {
    // The feed this part was read against changed meanwhile (another load applied): the feed is read whole.
    update = co_await tasks_.guard(engine->feedUpdate(std::nullopt, kFeedLoadLimit));
  }
  if (!update.whole && update.vmNames.empty()) {
    noteUnchangedFeedLoad(generation, scopeKey, token, update.generation);
    co_return;
  }
  const bool partial = !update.whole;
  if (!partial) ++d->loads.wholeFeedLoadCount_;
  const auto loadedGeneration = update.generation;
  auto load = partial ? loadingMergedFeed(feed.peek(), allVMs.peek(), std::move(update)) : std::move(update.load);
  auto vms = std::move(load.vms);
  auto items = std::move(load.items);
  const HomeFeedStats counters = load.stats;
  auto assistant = co_await tasks_.guard(engine->assistantConversation());
  if (!isCacheLoadStillCurrent(generation, scopeKey, token)) co_return;
  if (partial && loadedFeedGeneration() != since) {
    // Merged into a feed another load replaced while the assistant was read: the next load reads it whole.
    d->loads.loadedFeedBase_.reset();
    co_return;
  }

  std::vector<AssistantPin> pins;
  if (assistant) pins.push_back(AssistantPin{d->accountID_, *assistant});
  assistants.set(std::move(pins));

  std::unordered_map<std::string_view, platform::Instant> lastActivity;
  lastActivity.reserve(vms.size());
  for (const auto& item : items) {
    if (const auto* vm = item.asVM(); vm && vm->lastActivityAt) lastActivity.emplace(vm->vmName, *vm->lastActivityAt);
  }
  std::vector<SharedVMSummary> summaries;
  summaries.reserve(vms.size());
  for (const auto& vm : vms) {
    auto found = lastActivity.find(vm.vmName);
    summaries.push_back(loadingSummaryOf(
        vm, d->accountID_, found == lastActivity.end() ? std::nullopt : std::optional<platform::Instant>(found->second)));
  }
  saveSharedSummaries(std::move(summaries), d->accountID_);

  d->loads.cacheLoadApplied_ = generation;
  applyFeed(std::move(vms), std::move(items), counters);
  noteLoadedFeedBase(loadedGeneration);
  if (d->refreshTimer_) d->refreshTimer_->noteCached();
  co_await tasks_.guard(loadConversationSummariesForVMs(false));
  co_await tasks_.guard(loadConversationSummariesForVMMap(false));
  co_await tasks_.guard(closeArchivedTabs());
  co_await refreshOnActivation();
}

QCoro::Task<void> HomeFeedModel::loadFeedOfAllAccounts(std::int64_t generation, std::string scopeKey,
                                                       platform::CancellationToken token) {
  const auto contexts = allAccountContexts.peek();
  if (contexts.empty()) co_return;
  // Every read below is awaited even when the feed goes meanwhile; the feed is touched only while it lives.
  const auto scope = tasks_.ref();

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

  const auto merged = AccountScopedVMEntry::mergedEntries(entriesByAccount, d->auth_->activeID());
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
  std::stable_sort(rows.begin(), rows.end(), FeedSort::recentItemComparator);

  accountVMs.setAlways(std::move(vmsByAccount));
  vmAccountIDs.setAlways(std::move(owners));
  std::vector<AssistantPin> pins;
  for (const auto& account : d->auth_->accounts()) {
    if (auto it = assistantsByAccount.find(account.id); it != assistantsByAccount.end()) {
      pins.push_back(AssistantPin{account.id, it->second});
    }
  }
  assistants.set(std::move(pins));
  d->loads.cacheLoadApplied_ = generation;
  applyFeed(std::move(mergedVMs), std::move(rows), counters);
  if (d->refreshTimer_) d->refreshTimer_->noteCached();
  co_await tasks_.guard(loadConversationSummariesForVMs(false));
  co_await tasks_.guard(loadConversationSummariesForVMMap(false));
  co_await refreshOnActivation();
}

void HomeFeedModel::saveSharedSummaries(std::vector<SharedVMSummary> summaries, const std::string& accountID) {
  // The share extension's copy is written on the store's write thread, so the load does not wait for it; every cache
  // load reaches here, and with thousands of VMs rewriting an unchanged copy each time cost more than the load.
  auto& saved = d->loads.savedSharedSummaries_[accountID];
  if (saved ? *saved == summaries : summaries.empty()) return;
  saved = std::make_shared<const std::vector<SharedVMSummary>>(std::move(summaries));
  SharedVMStore::saveInBackground(saved, accountID);
}

void HomeFeedModel::applyFeed(std::vector<VMListItem> vms, std::vector<RecentFeedItem> items, HomeFeedStats counters) {
  // A kept visible feed that only sees rows change in place is patched rather than rebuilt.
  const bool keptBefore = d->assembly.isVisibleFeedKept();
  const auto& current = feed.peek();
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
  const bool vmsChanged = allVMs.peek() != vms;
  // What the list says of creating VMs and tags is read before the list moves into allVMs.
  std::set<std::string> creating = creatingVMNames.peek();
  if (!creating.empty()) {
    std::unordered_set<std::string_view> listed;
    listed.reserve(vms.size());
    for (const auto& vm : vms) listed.insert(vm.vmName);
    std::erase_if(creating, [&](const std::string& name) { return listed.contains(name); });
  }
  std::set<std::string> carried;
  for (const auto& vm : vms) carried.insert(vm.tags.begin(), vm.tags.end());
  if (vmsChanged) allVMs.setAlways(std::move(vms));
  if (feedChanged) {
    std::vector<SettledFeedOrder<RecentFeedItemID>::Item> timeline;
    timeline.reserve(items.size());
    for (const auto& item : items) timeline.push_back({item.id(), sortDate(item)});
    // The order is settled in place: the rows changed, so its observers hear of it with the feed's.
    bool moved = false;
    const auto now = d->platform_.nowWall();
    d->loads.feedConversationIDs_.clear();
    for (const auto& item : items) {
      if (const auto* c = item.asConversation()) d->loads.feedConversationIDs_.insert(c->conversationID);
    }
    feed.setAlways(std::move(items));
    feedOrder.mutate([&](SettledFeedOrder<RecentFeedItemID>& order) { moved = order.settle(timeline, now); });
    d->loads.feedRowsMoved_ = moved;
    if (moved && d->env_.animateFeedUpdate) d->env_.animateFeedUpdate();
  }
  if (!(stats.peek() == counters)) stats.set(counters);
  creatingVMNames.set(std::move(creating));

  std::set<std::string> kept;
  for (const auto& tag : filterTags.peek()) {
    if (carried.contains(tag)) kept.insert(tag);
  }
  const bool filtersChanged = filterTags.set(std::move(kept));
  if (feedChanged && keptBefore && inPlace && !vmsChanged && !filtersChanged) d->assembly.patchVisibleFeed(rowsBefore, rowsAfter);
}

// ---- Reloads ----

QCoro::Task<void> HomeFeedModel::reload() {
  platform::CancellationToken token;
  co_await reload(token);
}

QCoro::Task<void> HomeFeedModel::reload(platform::CancellationToken token) {
  if (token.isCancelled() || !d->auth_) co_return;
  const auto active = d->auth_->activeID();
  if (!active || *active != d->accountID_) co_return;
  const std::string scopeKey = accountScopeKey();
  HomeFeedReloadGate gate = refreshGate.peek();
  const std::int64_t generation = gate.next();
  refreshGate.set(gate);
  error.set(std::nullopt);

  if (isViewingAllAccounts()) {
    co_await reloadAllAccounts(generation, scopeKey, token);
    co_return;
  }

  for (const auto& [id, context] : allAccountContexts.peek()) {
    if (id != d->accountID_ && context.vmStreamManagerBox) context.vmStreamManager()->disconnectAll();
  }
  if (!allAccountContexts.peek().empty()) allAccountContexts.setAlways({});
  vmAccountIDs.set({});

  co_await tasks_.guard(loadFeed(token));
  if (!isLoadStillCurrent(generation, scopeKey, token)) co_return;
  isLoading.set(feed.peek().empty());

  auto engine = d->syncEngine_;
  std::optional<std::string> failure;
  try {
    co_await tasks_.guard(engine->refreshVMs());
  } catch (...) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(homeFeedLog(), "refreshVMs");
    failure = platform::currentErrorText();
  }
  if (failure) {
    if (d->refreshTimer_) d->refreshTimer_->finish();
    if (!isLoadStillCurrent(generation, scopeKey, token)) co_return;
    error.set(failure);
    isLoading.set(false);
    runSearchStep();
    co_return;
  }

  if (d->refreshTimer_) d->refreshTimer_->noteVMs();
  auto client = engine->client();
  platform::TaskHandle<void>::start([client]() -> QCoro::Task<void> {
    try {
      co_await client->refreshAssistant();
    } catch (...) {
      platform::logCaughtFailure(homeFeedLog(), "refreshAssistant");
    }
  });
  // A feed that is still empty shows the VM rows at once, from the list just written, while the lists load (the
  // loading state stays on until they are in).
  const bool firstFeed = feed.peek().empty();
  if (firstFeed) {
    co_await tasks_.guard(loadFeed(token));
    if (!isLoadStillCurrent(generation, scopeKey, token)) co_return;
  }
  auto lists = platform::TaskHandle<void>::start(
      [client, timer = d->refreshTimer_, bound = launchListRefreshBound()]() -> QCoro::Task<void> {
        try {
          auto timings = co_await client->refreshRunningVMLists(bound);
          if (timer) timer->noteLists(timings);
        } catch (...) {
          platform::logCaughtFailure(homeFeedLog(), "refreshRunningVMLists");
        }
        if (timer) timer->finish();
      });
  const bool stillHere = co_await loadingFeedAfterLists(*this, lists, firstFeed, token);
  if (!stillHere || !isLoadStillCurrent(generation, scopeKey, token)) co_return;
  isLoading.set(false);
  closeTabsOfGoneVMs();
  runSearchStep();
}

DrevanKit::ListRefreshBound HomeFeedModel::launchListRefreshBound() const {
  DrevanKit::ListRefreshBound bound;
  bound.limit = kReloadListRefreshVMs;
  std::set<std::string> named;
  auto add = [&](const std::string& name) {
    if (!name.empty() && named.insert(name).second) bound.first.push_back(name);
  };
  if (const auto& opened = openedVMBox.value.peek()) add(opened->vmName);
  for (const Tab& tab : d->tabs_->tabs()) add(tab.vmName);
  if (!d->storedDefaults_->vmChatsExpandedByDefault()) {
    for (const auto& name : d->storedDefaults_->vmChatsOverrideSet()) add(name);
  }
  for (const auto& item : feed.peek()) {
    if (bound.first.size() >= kReloadListRefreshVMs) break;
    if (const auto* vm = item.asVM()) add(vm->vmName);
  }
  return bound;
}

void HomeFeedModel::noteShownVMRows(const std::vector<std::string>& vmNames) {
  for (const auto& name : vmNames) {
    if (d->loads.shownListRequested_.insert(name).second) d->loads.shownListQueue_.push_back(name);
  }
  if (d->loads.shownListQueue_.empty() || (d->loads.shownListTask_ && !d->loads.shownListTask_->isFinished())) return;
  d->loads.shownListTask_ = tasks_.start([this](platform::CancellationToken token) -> QCoro::Task<void> {
    while (!d->loads.shownListQueue_.empty() && !token.isCancelled()) {
      const auto count = std::min(d->loads.shownListQueue_.size(), kShownListRefreshBatch);
      std::vector<std::string> batch(d->loads.shownListQueue_.begin(), d->loads.shownListQueue_.begin() + static_cast<std::ptrdiff_t>(count));
      d->loads.shownListQueue_.erase(d->loads.shownListQueue_.begin(), d->loads.shownListQueue_.begin() + static_cast<std::ptrdiff_t>(count));
      // Each account's VMs from its own client.
      std::map<DrevanKit::DrevanClient*, std::pair<std::shared_ptr<DrevanKit::DrevanClient>, std::vector<std::string>>>
          byClient;
      for (const auto& name : batch) {
        const auto context = accountContext(name);
        if (!context.syncEngine) continue;
        auto client = context.syncEngine->client();
        auto& entry = byClient[client.get()];
        entry.first = client;
        entry.second.push_back(name);
      }
      for (auto& [key, entry] : byClient) {
        DrevanKit::ListRefreshBound bound{entry.second, entry.second.size(), true};
        try {
          co_await tasks_.guard(entry.first->refreshRunningVMLists(std::move(bound)));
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

int HomeFeedModel::closeTabsOfGoneVMs() {
  if (d->following.restoredTabsChecked_) return 0;
  d->following.restoredTabsChecked_ = true;
  std::set<std::string> listed;
  for (const auto& vm : allVMs.peek()) listed.insert(vm.vmName);
  const auto& creating = creatingVMNames.peek();
  std::vector<QUuid> gone;
  for (const Tab& tab : d->tabs_->tabs()) {
    if (tab.vmName.empty() || listed.contains(tab.vmName) || creating.contains(tab.vmName)) continue;
    if (tab.accountID && *tab.accountID != d->accountID_) continue;
    gone.push_back(tab.id);
  }
  int closed = 0;
  for (const auto& id : gone) {
    if (d->tabs_->closeTab(id, false)) ++closed;
  }
  if (closed > 0) homeFeedLog().info("closed " + std::to_string(closed) + " restored tab(s) of VMs no longer listed");
  return closed;
}

QCoro::Task<void> HomeFeedModel::reloadAllAccounts(std::int64_t generation, std::string scopeKey,
                                                   platform::CancellationToken token) {
  auto box = std::make_shared<std::map<std::string, HomeAccountContext>>();
  const auto accounts = d->auth_->accounts();
  for (const auto& account : accounts) {
    auto auth = d->auth_;
    auto session = co_await tasks_.guard(d->env_.accountSession(account.id, auth));
    if (!session) co_return;
    if (!isLoadStillCurrent(generation, scopeKey, token)) co_return;
    HomeAccountContext context{*session, accountLabelOf(account)};
    box->insert_or_assign(account.id, std::move(context));
  }
  if (!isLoadStillCurrent(generation, scopeKey, token)) co_return;
  allAccountContexts.setAlways(*box);

  co_await tasks_.guard(loadFeed(token));
  if (!isLoadStillCurrent(generation, scopeKey, token)) co_return;
  isLoading.set(feed.peek().empty());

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
    children.push_back(platform::TaskHandle<void>::start([engine, childID, pending]() -> QCoro::Task<void> {
      try {
        co_await engine->refreshVMs();
        auto client = engine->client();
        platform::TaskHandle<void>::start([client]() -> QCoro::Task<void> {
          try {
            co_await client->refreshAssistant();
          } catch (...) {
            platform::logCaughtFailure(homeFeedLog(), "refreshAssistant");
          }
        });
      } catch (...) {
        platform::logCaughtFailure(homeFeedLog(), "refreshVMs");
        pending->failed.push_back(childID);
      }
      --pending->left;
    }));
  }
  // Every account's refresh is awaited even when the feed goes meanwhile; the feed is touched only while it lives.
  const auto scope = tasks_.ref();
  for (auto& child : children) {
    try {
      co_await child;
    } catch (...) {
      platform::logCaughtFailure(homeFeedLog(), "reloadAllAccounts");
    }
  }
  if (!scope.isActive() || !isLoadStillCurrent(generation, scopeKey, token)) co_return;
  if (d->refreshTimer_) d->refreshTimer_->noteVMs();
  const std::vector<std::string> failed = pending->failed;

  const bool firstFeed = feed.peek().empty();
  if (firstFeed) {
    co_await tasks_.guard(loadFeed(token));
    if (!isLoadStillCurrent(generation, scopeKey, token)) co_return;
  }
  auto lists = platform::TaskHandle<void>::start([box, failed, timer = d->refreshTimer_,
                                                  bound = launchListRefreshBound()]() -> QCoro::Task<void> {
    std::vector<platform::TaskHandle<void>> refreshes;
    for (const auto& [id, context] : *box) {
      if (std::find(failed.begin(), failed.end(), id) != failed.end()) continue;
      auto client = context.syncEngine->client();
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
  const bool stillHere = co_await loadingFeedAfterLists(*this, lists, firstFeed, token);
  if (!stillHere || !isLoadStillCurrent(generation, scopeKey, token)) co_return;
  accountRefreshFailures.set(failed);
  if (failed.size() == box->size() && feed.peek().empty()) {
    error.set(std::string("None of the signed-in accounts could be refreshed."));
  }
  isLoading.set(false);
  runSearchStep();
}

QCoro::Task<void> HomeFeedModel::rebuildAccountContexts() { co_await reload(); }

void HomeFeedModel::runSearchStep() {
  if (sceneModeRaw.peek() == rawValue(HomeMode::conversations)) {
    startServerSearch(searchQuery.peek());
  } else {
    resetServerSearch();
  }
}

// ---- Scope ----

QCoro::Task<void> HomeFeedModel::runScopeTask(platform::CancellationToken token) {
  const auto previous = loadedScopeID.peek();
  if (previous && *previous != accountScopeKey()) resetForScopeChange();
  if (d->refreshTimer_) d->refreshTimer_->begin(previous ? "account" : "launch");
  loadedScopeID.set(accountScopeKey());
  co_await tasks_.guard(reload(token));
  if (token.isCancelled()) co_return;
  openLaunchConversationIfRequested();
}

void HomeFeedModel::startScopeTask() {
  const std::string key = accountScopeKey();
  if (d->loads.scopeTask_ && d->loads.scopeTaskKey_ == key && !d->loads.scopeTask_->isFinished()) return;
  if (d->loads.scopeTask_) d->loads.scopeTask_->cancel();
  d->loads.scopeTaskKey_ = key;
  d->loads.scopeTask_ = tasks_.start([this](platform::CancellationToken token) -> QCoro::Task<void> {
    co_await runScopeTask(token);
  });
}

void HomeFeedModel::resetForScopeChange() {
  HomeFeedReloadGate refresh = refreshGate.peek();
  refresh.next();
  refreshGate.set(refresh);
  HomeFeedReloadGate cache = cacheReloadGate.peek();
  d->loads.cacheLoadApplied_ = cache.next();
  cacheReloadGate.set(cache);
  if (pendingFeedReload) pendingFeedReload->cancel();
  closeOpenedTarget();
  pushGate = PushPresentationGate{};
  newConvoRequest.set(std::nullopt);
  vmEditingTags.set(std::nullopt);
  if (convEditingTags.peek()) convEditingTags.setAlways(std::nullopt);
  vmCopying.set(std::nullopt);
  vmPendingDelete.set(std::nullopt);
  newVMSheet.set(std::nullopt);
  resetServerSearch();
  allVMs.set({});
  d->loads.feedConversationIDs_.clear();
  feed.set({});
  feedOrder.set({});
  vmAccountIDs.set({});
  accountVMs.set({});
  accountRefreshFailures.set({});
  locallyArchivedConvIDs.set({});
  d->loads.shownListRequested_.clear();
  d->loads.shownListQueue_.clear();
  d->loads.savedSharedSummaries_.clear();
  d->loads.loadedFeedBase_.reset();
  if (d->loads.shownListTask_) d->loads.shownListTask_->cancel();
  isLoading.set(true);
}

void HomeFeedModel::resetFeedState() { resetForScopeChange(); }

// ---- Scheduled cache loads ----

void HomeFeedModel::scheduleFeedReload() {
  // A save moves the pending load's deadline on: the waiting task reads it again when it wakes, so a burst of saves
  // costs one deadline each and ends in one load. A burst that never pauses still loads now and then, so the feed
  // shows its progress: first after half a second, then at waits four times as long while the burst goes on. A save that
  // arrives while the load runs has the task wait and load once more.
  d->loads.feedReloadDue_ = d->platform_.scheduler().now() + platform::seconds(kFeedReloadDebounceSeconds);
  if (pendingFeedReload && !pendingFeedReload->isFinished() && !pendingFeedReload->isCancelled()) {
    d->loads.feedSavedDuringLoad_ = true;
    return;
  }
  pendingFeedReload =
      tasks_.start([this](platform::CancellationToken token) -> QCoro::Task<void> {
        while (true) {
          const auto latest = d->platform_.scheduler().now() + platform::seconds(d->loads.feedReloadLongestWait_);
          bool quiet = true;
          try {
            while (true) {
              const auto current = d->platform_.scheduler().now();
              if (current >= d->loads.feedReloadDue_) break;
              if (current >= latest) {
                quiet = false;
                break;
              }
              co_await platform::sleepUntil(std::min(d->loads.feedReloadDue_, latest), token);
            }
          } catch (const platform::CancellationError&) {
            co_return;
          }
          if (token.isCancelled()) co_return;
          d->loads.feedReloadLongestWait_ = quiet ? kFeedReloadFirstLongestWaitSeconds
                                         : std::min(d->loads.feedReloadLongestWait_ * 4, kFeedReloadLastLongestWaitSeconds);
          const auto vmCount = allVMs.peek().size();
          const auto spaced =
              d->loads.feedLoadEnded_ + platform::seconds(kFeedLoadSpacingSecondsPerVM * static_cast<double>(vmCount));
          try {
            if (vmCount > kFeedLoadSpacingFromVMs && d->platform_.scheduler().now() < spaced) {
              co_await platform::sleepUntil(spaced, token);
            }
          } catch (const platform::CancellationError&) {
            co_return;
          }
          if (token.isCancelled()) co_return;
          ++d->loads.feedReloadCount_;
          d->loads.feedSavedDuringLoad_ = false;
          d->loads.scheduledLoadReading_ = true;
          try {
            co_await loadFeed(token);
          } catch (...) {
            d->loads.scheduledLoadReading_ = false;
            throw;
          }
          d->loads.scheduledLoadReading_ = false;
          d->loads.feedLoadEnded_ = d->platform_.scheduler().now();
          if (!d->loads.feedSavedDuringLoad_ || token.isCancelled()) co_return;
        }
      });
}

void HomeFeedModel::handleStoreSave(const platform::Notification& note) {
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
  if (d->loads.feedConversationIDs_.contains(*id)) scheduleFeedReload();
}

void HomeFeedModel::rejectedTokensChanged(const std::set<std::string>& before, const std::set<std::string>& after) {
  if (std::includes(after.begin(), after.end(), before.begin(), before.end())) return;
  tasks_.start([this]() -> QCoro::Task<void> {
    co_await reload();
  });
}

void HomeFeedModel::openedTargetChanged(const std::optional<OpenedVMTarget>& before,
                                        const std::optional<OpenedVMTarget>& after) {
  if (!after && feedReloadPendingWhileHidden.peek()) {
    feedReloadPendingWhileHidden.set(false);
    scheduleFeedReload();
  }
  if (!before || (after && after->vmName == before->vmName)) return;
  std::optional<HomeAccountContext> context;
  if (before->accountID) context = accountContextByID(*before->accountID);
  if (!context) context = accountContext(before->vmName);
  if (!context->channelViewModelCache) return;
  context->channelViewModelCache->forgetInitialConversations(before->vmName);
}

// ---- Streams ----

bool HomeFeedModel::vmBelongsToAccountContext(const std::string& vmName, const HomeAccountContext& context) const {
  if (!isViewingAllAccounts()) return true;
  const auto& owners = vmAccountIDs.peek();
  if (auto owner = owners.find(vmName); owner != owners.end() && owner->second == context.accountID) return true;
  const auto& opened = openedVMBox.value.peek();
  return opened && opened->vmName == vmName && opened->accountID && *opened->accountID == context.accountID;
}

QCoro::Task<void> HomeFeedModel::refreshOnActivation() {
  const std::string scopeKey = accountScopeKey();
  // The newest conversation activity of each VM the feed lists chats for.
  std::map<std::string, platform::Instant> latestActivity;
  for (const auto& item : feed.peek()) {
    const auto* conversation = item.asConversation();
    if (!conversation) continue;
    auto [it, inserted] = latestActivity.try_emplace(conversation->vmName, conversation->updatedAt);
    if (!inserted && conversation->updatedAt.secondsSinceReference > it->second.secondsSinceReference) {
      it->second = conversation->updatedAt;
    }
  }
  std::vector<HomeAccountContext> contexts;
  if (isViewingAllAccounts()) {
    for (const auto& [id, context] : allAccountContexts.peek()) contexts.push_back(context);
  } else {
    contexts.push_back(defaultAccountContext());
  }
  for (const auto& context : contexts) {
    if (!context.syncEngine || !context.vmStreamManagerBox) continue;
    auto engine = context.syncEngine;
    // Only a VM viewed or active lately gets a stream: the others are not read.
    std::vector<std::string> active;
    active.reserve(latestActivity.size());
    for (const auto& [name, at] : latestActivity) active.push_back(name);
    auto snapshots = co_await tasks_.guard(engine->viewedOrNamedVMSnapshots(std::move(active)));
    std::vector<VMStreamManager::VMSnapshot> kept;
    for (auto& snapshot : snapshots) {
      if (vmBelongsToAccountContext(snapshot.vmName, context)) kept.push_back(std::move(snapshot));
    }
    // A scope or account switch while the snapshots were read leaves the streams to the newer scope's refresh.
    if (accountScopeKey() != scopeKey || !d->auth_ || d->auth_->activeID() != d->accountID_) co_return;
    if (!d->env_.followStreams) continue;
    // The account's streams follow the feed: recently used VMs stream, the others stop.
    context.vmStreamManager()->reconcile(kept, latestActivity);
  }
}

}  // namespace orvek

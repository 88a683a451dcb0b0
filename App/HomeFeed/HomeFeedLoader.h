#pragma once

// The feed loading of a home feed: the full reload (cache, the service's VM lists, cache again) of one account or of
// every signed-in account, the debounced cache load after the store saves, reading only what changed since the last
// load, applying a loaded feed, the scope task, and the staleness rule that guards every write after a wait. The feed
// (HomeFeedModel) owns one and forwards its loading calls to it; what the loads write is the feed's loading state
// (HomeFeedLoadState), and what else they read and run of the feed is handed to them (HomeFeedLoaderHost).
//
//   co_await loader.reload();    // reset for a new scope, load the cache, refresh, load again
//
// Main thread only.

#include <QCoroTask>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "App/HomeFeed/HomeFeedEnvironment.h"
#include "App/HomeFeed/HomeFeedTypes.h"
#include "App/Networking/API/VMValues.h"
#include "App/Tabs/Tab.h"
#include "App/Workspace/WindowRoles.h"
#include "DrevanKit/RequestTiming.h"
#include "DrevanKit/StoreValues.h"
#include "Platform/Cancellation.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Observation.h"
#include "Platform/Scheduler.h"
#include "Platform/TaskScope.h"

namespace platform {
class AppContext;
}

namespace orvek {

class AuthManager;
class DrevanKitEngine;
class HomeFeedAssembly;
class HomeFeedDefaults;
struct HomeFeedLoadState;
class RefreshTimer;
class SessionLaunchWork;
class TabsModel;
struct SharedVMSummary;

// What the feed's loads are handed by their feed: the scope guarding their waits, the state they write and read, the
// account scope they load, and the steps of the feed's other parts that a load starts. The feed fills it once; every
// reference outlives the loader.
struct HomeFeedLoaderHost {
  // The feed's scope: every wait of a load is guarded by it.
  platform::TaskScope& tasks;
  // What a load writes: the loading state, the VMs being created (a listed one no longer is) and the tag filters
  // (a tag no VM carries any more is dropped).
  HomeFeedLoadState& loading;
  platform::Observed<std::set<std::string>>& creatingVMNames;
  platform::Observed<std::set<std::string>>& filterTags;
  // What a load reads besides: the target on screen and the window's tabs (their VMs are refreshed first; the
  // restored tabs of gone VMs are closed), the settings of expanded VMs, the app's clock and the feed's hooks.
  const platform::Observed<std::optional<OpenedVMTarget>>& openedTarget;
  TabsModel& tabs;
  HomeFeedDefaults& defaults;
  const platform::AppContext& platform;
  HomeFeedEnvironment& environment;

  // The accounts in scope: the window's own (its ID and engine) and the contexts serving a VM or an account.
  const WindowAccounts& accounts;
  const std::string& accountID;
  const std::shared_ptr<DrevanKitEngine>& syncEngine;
  std::function<bool()> isViewingAllAccounts;
  std::function<std::string()> accountScopeKey;
  std::function<HomeAccountContext()> defaultAccountContext;

  // What a load starts of the feed's other parts.
  // The conversation summaries of the listed VMs and of the VM map, from the caches.
  std::function<QCoro::Task<void>()> loadConversationSummaries;
  std::function<QCoro::Task<void>()> closeArchivedTabs;
  // The last step of every reload: the service-side search restarts in conversations mode, else it is reset.
  std::function<void()> runSearchStep;
  std::function<void()> openLaunchConversationIfRequested;
  // A new account scope: the shown target closes, the pushed target waiting and the open sheets are dropped and the
  // service-side search is reset.
  std::function<void()> resetOpenings;
};

class HomeFeedLoader {
 public:
  // A reload refreshes the lists of at most this many VMs (see launchListRefreshBound); the shown rows' lists are
  // fetched this many VMs at a time.
  static constexpr std::size_t kReloadListRefreshVMs = 64;
  static constexpr std::size_t kShownListRefreshBatch = 16;

  // The launch work of a session whose cache opened empty (AccountGroupServices::startLaunchWork): the refresh a
  // first feed makes (the VM list, the lists of the VMs at its top, the feed read after them) on the client's thread
  // from then on. The first reload of the account's feed takes it in place of starting that refresh, and the window
  // comes up with its rows rather than waiting for the service after it was made.
  static std::shared_ptr<SessionLaunchWork> startFirstFeedPrefetch(const std::shared_ptr<DrevanKitEngine>& engine);

  // `refreshTimer` times the feed's refreshes (none: they are not timed); `assembly` is the feed's, whose kept rows
  // a load that changes a few rows in place patches.
  HomeFeedLoader(HomeFeedLoaderHost feed, RefreshTimer* refreshTimer, HomeFeedAssembly& assembly);
  HomeFeedLoader(const HomeFeedLoader&) = delete;
  HomeFeedLoader& operator=(const HomeFeedLoader&) = delete;

  bool isCacheLoadStillCurrent(std::int64_t generation, const std::string& scopeKey,
                               const platform::CancellationToken& token) const;
  bool isLoadStillCurrent(std::int64_t generation, const std::string& scopeKey,
                          const platform::CancellationToken& token) const;
  QCoro::Task<void> loadFeed();
  QCoro::Task<void> loadFeed(platform::CancellationToken token, bool whole = false);
  QCoro::Task<void> loadFeedOfAllAccounts(std::int64_t generation, std::string scopeKey,
                                          platform::CancellationToken token);
  void applyFeed(std::vector<VMListItem> vms, std::vector<RecentFeedItem> items, DrevanKit::HomeFeedStats counters);
  QCoro::Task<void> reload();
  QCoro::Task<void> reload(platform::CancellationToken token);
  // The VMs whose lists a reload refreshes first: the shown target, the tabs', the expanded ones, then the top of the
  // feed, or while the feed is still empty `cachedTop` (the top of the feed the cache would give, see cachedTopVMs).
  DrevanKit::ListRefreshBound launchListRefreshBound(const std::vector<std::string>& cachedTop = {}) const;
  void noteShownVMRows(const std::vector<std::string>& vmNames);
  int closeTabsOfGoneVMs();
  QCoro::Task<void> reloadAllAccounts(std::int64_t generation, std::string scopeKey,
                                      platform::CancellationToken token);
  QCoro::Task<void> rebuildAccountContexts();
  QCoro::Task<void> runScopeTask(platform::CancellationToken token);
  void startScopeTask();
  void resetForScopeChange();
  void resetFeedState();
  void scheduleFeedReload();
  void handleStoreSave(const platform::Notification& note);
  void rejectedTokensChanged(const std::set<std::string>& before, const std::set<std::string>& after);
  void openedTargetChanged(const std::optional<OpenedVMTarget>& before,
                           const std::optional<OpenedVMTarget>& after);
  bool vmBelongsToAccountContext(const std::string& vmName, const HomeAccountContext& context) const;
  QCoro::Task<void> refreshOnActivation();

  // How many debounced cache loads have started, and how many cache loads read the whole feed.
  std::int64_t feedReloadCount() const { return feedReloadCount_; }
  std::int64_t wholeFeedLoadCount() const { return wholeFeedLoadCount_; }
  // Whether the last applied feed moved rows that were already listed.
  bool feedRowsMoved() const { return feedRowsMoved_; }
  // The task fetching the shown rows' lists.
  const std::optional<platform::TaskHandle<void>>& shownListTask() const { return shownListTask_; }

 private:
  // The debounced cache load's deadline, and the longest a burst of saves may hold it back: it starts at the first
  // value, grows fourfold each time a burst outlasts it, up to the last, and starts over after a quiet load.
  static constexpr double kFeedReloadFirstLongestWaitSeconds = 0.5;
  static constexpr double kFeedReloadLastLongestWaitSeconds = 16;
  // A scheduled load of a feed with many VMs (each load reads and rebuilds every one of them) starts no sooner than
  // this long per VM after the previous one ended, so a long run of saves (the conversation lists of thousands of
  // VMs arriving in groups) does not keep the feed loading back to back: 20,000 VMs load every 5 s at most. Up to
  // 1,000 VMs the debounce alone decides.
  static constexpr double kFeedLoadSpacingSecondsPerVM = 0.000'25;
  static constexpr std::size_t kFeedLoadSpacingFromVMs = 1'000;
  void noteLoadedFeedBase(std::int64_t generation);
  // A load that found nothing changed since the feed's: it counts as applied, at the journal's newer generation.
  void noteUnchangedFeedLoad(std::int64_t generation, const std::string& scopeKey,
                             const platform::CancellationToken& token, std::int64_t journalGeneration);
  // The journal generation a load of the current feed may read changes since; absent when it must read it whole.
  std::optional<std::int64_t> loadedFeedGeneration() const;

  // The VMs at the top of the feed that `engines`' caches give, in the feed's order (at most
  // kReloadListRefreshVMs of each): read, not shown, so that a first feed is shown once, with their lists in.
  QCoro::Task<std::vector<std::string>> cachedTopVMs(std::vector<std::shared_ptr<DrevanKitEngine>> engines);

  // The cache reads of a load made ahead of it: the feed's changes since `since` (whole when absent) and the
  // assistant's conversation.
  struct FeedRead;
  // As loadFeed, taking `read` instead of reading when it was read since the generation the load reads from.
  QCoro::Task<void> loadFeed(platform::CancellationToken token, bool whole, std::shared_ptr<FeedRead> read);

  // What the refresh of a first feed brought: the VM list's failure (nothing else was done then), or the moment the
  // list was in (`clock`'s media time), the conversation lists' timings or their failure, and the cache's feed read
  // after them (none when that read failed).
  struct FirstFeedRefresh {
    std::exception_ptr vmsFailure;
    double vmsAt = 0;
    std::vector<DrevanKit::ListRefreshTiming> lists;
    std::exception_ptr listsFailure;
    std::shared_ptr<FeedRead> read;
    // The VMs named first to the lists' refresh: the bound's, then those at the top of the cache's feed.
    std::vector<std::string> listed;
  };
  class FirstFeedPrefetch;
  // The VM list refreshed, the assistant's refresh started (cancelled with `assistantToken`), the lists of `bound`'s
  // VMs and of those at the top of the feed the cache then gives refreshed, and the feed read since `since`, all on
  // the client's thread; resumes on the caller's.
  static QCoro::Task<FirstFeedRefresh> refreshVMsAndTopLists(std::shared_ptr<DrevanKitEngine> engine,
                                                             DrevanKit::ListRefreshBound bound,
                                                             std::optional<std::int64_t> since,
                                                             platform::Scheduler& clock,
                                                             platform::CancellationToken assistantToken);

  // Hands the share extension's copy the account's shared VMs (an unchanged list is not written again).
  void saveSharedSummaries(std::vector<SharedVMSummary> summaries, const std::string& accountID);

  // What the feed was last loaded from: the account's engine and its cache's change-journal generation, and the feed
  // and VM list the load left (their storage and size: anything else that sets them leaves the next load whole).
  struct LoadedFeedBase {
    const DrevanKitEngine* engine = nullptr;
    std::int64_t generation = 0;
    const RecentFeedItem* items = nullptr;
    std::size_t itemCount = 0;
    const VMListItem* vms = nullptr;
    std::size_t vmCount = 0;
  };

  HomeFeedLoaderHost feed_;
  RefreshTimer* refreshTimer_;
  HomeFeedAssembly& assembly_;
  // The debounced cache load's deadline and the longest a burst of saves may hold it back.
  platform::ContinuousInstant feedReloadDue_{};
  double feedReloadLongestWait_ = kFeedReloadFirstLongestWaitSeconds;
  // When the last scheduled load ended (see kFeedLoadSpacingSecondsPerVM).
  platform::ContinuousInstant feedLoadEnded_{};
  // The conversation ids of `feed`, kept with it: a store save of a conversation is looked up here rather than by
  // walking the feed, which lists every VM.
  std::unordered_set<std::string> feedConversationIDs_;
  // The newest cache load applied (or the generation of the last scope change): an older load is dropped, a newer
  // one applies even when a still newer one is reading, so a steady run of saves cannot hold every load back.
  std::int64_t cacheLoadApplied_ = 0;
  // The shown VM rows whose lists were asked for in this scope, those waiting, and the task fetching them.
  std::set<std::string> shownListRequested_;
  std::vector<std::string> shownListQueue_;
  std::optional<platform::TaskHandle<void>> shownListTask_;
  std::int64_t feedReloadCount_ = 0;
  std::int64_t wholeFeedLoadCount_ = 0;
  std::optional<LoadedFeedBase> loadedFeedBase_;
  bool feedSavedDuringLoad_ = false;
  // The scheduled load is reading the cache (rather than waiting for its deadline).
  bool scheduledLoadReading_ = false;
  // The reload gathering a first feed of every account (its generation; 0 for none): scheduled loads wait for it. A
  // scheduled load that came due meanwhile is made once the gathering ends without a load of its own.
  std::int64_t gatheringFirstFeed_ = 0;
  bool scheduledLoadHeld_ = false;
  std::optional<platform::TaskHandle<void>> scopeTask_;
  std::string scopeTaskKey_;
  bool feedRowsMoved_ = false;
  // Whether the restored tabs of gone VMs were closed (once per feed).
  bool restoredTabsChecked_ = false;
  // What this feed last handed the share extension's copy, per account. The list is shared with the queued save
  // rather than copied for it.
  std::map<std::string, std::shared_ptr<const std::vector<SharedVMSummary>>> savedSharedSummaries_;
};

}  // namespace orvek

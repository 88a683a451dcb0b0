#pragma once

// The private state of HomeFeedModel: its inputs and the services it was built over, the bookkeeping of its loads,
// what it follows while on screen, and the parts that do a share of its work (the feed assembly, the sidebar list
// source, the window commands). Included only by the
// model's own sources; everything else reaches the feed through HomeFeedModel.h and its state parts.
//
// Main thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "App/HomeFeed/HomeFeedAssembly.h"
#include "App/HomeFeed/HomeFeedModel.h"
#include "App/HomeFeed/HomeFeedSidebarListSource.h"
#include "App/HomeFeed/HomeFeedTargetRouter.h"
#include "App/HomeFeed/HomeFeedWindowCommands.h"

namespace orvek {

struct HomeFeedModel::Private {
  Private(HomeFeedModel& feed, std::shared_ptr<WindowWorkspace> workspace, HomeFeedInputs& inputs,
          HomeFeedDefaults& defaults, Environment environment);

  // ---- Inputs ----
  std::shared_ptr<VMArchiveUndoRelay> archiveUndoRelay_;
  std::shared_ptr<NDVSnapshotCache> diffSnapshots_;
  std::shared_ptr<AuthManager> auth_;
  std::string accountID_;
  const AppServices* app_;  // the app's services; none for a stand-in feed
  // The stopwatches of a feed refresh and of a conversation opening and the event streams' background grace, from
  // the app's services; none for a stand-in feed (its refreshes and openings are not timed, it keeps no grace).
  RefreshTimer* refreshTimer_;
  ChatOpenTimer* chatOpenTimer_;
  BackgroundStreamGrace* streamGrace_;
  std::shared_ptr<APIClient> api_;
  std::shared_ptr<DrevanKitEngine> syncEngine_;
  std::shared_ptr<ChannelViewModelCache> channelViewModelCache_;
  std::shared_ptr<VMStreamManager> vmStreamManager_;
  // The window's own account, as the session store made it.
  AccountServices account_;
  std::shared_ptr<PushManager> pushManager_;
  platform::AppContext platform_;
  HomeFeedDefaults* storedDefaults_;
  Environment env_;
  std::shared_ptr<WindowWorkspace> workspace_;
  // The workspace's tabs, deck and title bar.
  TabsModel* tabs_;
  DetailDeck& deck_;
  TitleBarModel& titleBar_;

  // ---- Loading ----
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
  // The bookkeeping of the feed's loads: the debounced cache load, the scope task and the lists fetched for the
  // rows on screen.
  struct Loads {
    // The debounced cache load's deadline, and the longest a burst of saves may hold it back (see
    // kFeedReloadFirstLongestWaitSeconds).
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
    platform::ObserverToken storeSaveToken_;
    std::optional<platform::TaskHandle<void>> scopeTask_;
    std::string scopeTaskKey_;
    bool feedRowsMoved_ = false;
    // What this feed last handed the share extension's copy, per account: an unchanged list is not written again.
    // The list is shared with the queued save rather than copied for it.
    std::map<std::string, std::shared_ptr<const std::vector<SharedVMSummary>>> savedSharedSummaries_;
  };
  Loads loads;

  // ---- The sidebar ----
  // The search field's debounce and the list's archived loads (made on first use).
  std::shared_ptr<SidebarSide> sidebarSide_;

  // ---- Routing and what the feed follows ----
  struct AppNotificationObservers {
    platform::NotificationCenter* center = nullptr;
    std::vector<platform::ObserverToken> tokens;
    void removeAll();
    ~AppNotificationObservers() { removeAll(); }
  };
  struct Following {
    bool restoredTabsChecked_ = false;
    std::vector<platform::TaskHandle<void>> archiveTasks_;
    AppNotificationObservers appNotificationObservers_;
    std::vector<platform::TaskHandle<void>> handlerTasks_;
    std::vector<platform::ObservationHandle> feedEventTracking_;
    ScenePhase handledPhase_ = ScenePhase::active;
  };
  Following following;

  // ---- Target routing, feed assembly, the sidebar list and window actions ----
  HomeFeedTargetRouter router;
  HomeFeedAssembly assembly;
  HomeFeedSidebarListSource sidebarList;
  HomeFeedWindowCommands commands;
};

}  // namespace orvek

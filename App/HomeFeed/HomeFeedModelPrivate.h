#pragma once

// The private state of HomeFeedModel: its inputs and the services it was built over, what it follows while on
// screen, and the parts that do its work (target routing, the feed assembly, feed loading, the sidebar list source
// and the window commands). Included only by the model's own sources; everything else reaches the feed through
// HomeFeedModel.h and its state parts.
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

#include "App/HomeFeed/HomeFeedActionState.h"
#include "App/HomeFeed/HomeFeedAssembly.h"
#include "App/HomeFeed/HomeFeedLoadState.h"
#include "App/HomeFeed/HomeFeedLoader.h"
#include "App/HomeFeed/HomeFeedModel.h"
#include "App/HomeFeed/HomeFeedRoutingState.h"
#include "App/HomeFeed/HomeFeedSidebarState.h"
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
  const AppServices* app_;  // the app's services; none for a feed made without the app (tests)
  // The stopwatches of a feed refresh and of a conversation opening and the event streams' background grace, from
  // the app's services; none for a feed made without the app, as tests make one (its refreshes and openings are not timed, it keeps no grace).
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

  // The token of the store-save observation (none while the feed is not observing).
  platform::ObserverToken storeSaveToken_;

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
    std::vector<platform::TaskHandle<void>> archiveTasks_;
    AppNotificationObservers appNotificationObservers_;
    std::vector<platform::TaskHandle<void>> handlerTasks_;
    std::vector<platform::ObservationHandle> feedEventTracking_;
    ScenePhase handledPhase_ = ScenePhase::active;
  };
  Following following;

  // ---- Target routing, feed assembly and loading, the sidebar list and window actions ----
  HomeFeedTargetRouter router;
  HomeFeedAssembly assembly;
  HomeFeedLoader loader;
  HomeFeedSidebarListSource sidebarList;
  HomeFeedWindowCommands commands;
};

}  // namespace orvek

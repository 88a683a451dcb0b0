#pragma once

// The loading part of a window's home feed: the account scope it was loaded for, the gates that keep a stale load
// from applying, and what the loads left (the VMs, the feed rows, the archived lists and the settled order). The
// feed model (HomeFeedModel) owns it and runs the loads that write it; the sidebar and the detail pane read it.
//
//   model.loading().feed.get();                     // the rows of the last applied load
//   model.loading().refreshGate.get().generation;   // the newest refresh started
//
// Main thread only.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "App/HomeFeed/HomeFeedTypes.h"
#include "App/Networking/API/VMValues.h"
#include "AppCore/SettledFeedOrder.h"
#include "DrevanKit/StoreValues.h"
#include "Platform/Observation.h"
#include "Platform/Cancellation.h"

namespace orvek {

using DrevanKit::HomeFeedStats;

struct HomeFeedLoadState {
  // ---- Account scope and loading ----
  platform::Observed<std::map<std::string, HomeAccountContext>> allAccountContexts;
  // VM name -> the account serving it. Two accounts may list VMs of the same name: `accountVMs` keeps each
  // account's own list, and actions that know a row's account resolve through `knownAccountContext`.
  platform::Observed<std::map<std::string, std::string>> vmAccountIDs;
  platform::Observed<std::map<std::string, std::vector<VMListItem>>> accountVMs;
  platform::Observed<std::optional<std::string>> loadedScopeID;
  platform::Observed<HomeFeedReloadGate> refreshGate;
  platform::Observed<HomeFeedReloadGate> cacheReloadGate;
  platform::Observed<bool> isLoading{true};
  platform::Observed<std::optional<std::string>> error;
  platform::Observed<std::vector<std::string>> accountRefreshFailures;
  std::optional<platform::TaskHandle<void>> pendingFeedReload;
  platform::Observed<bool> feedReloadPendingWhileHidden{false};
  platform::Observed<HomeFeedStats> stats;

  // ---- Feed data ----
  platform::Observed<std::vector<VMListItem>> allVMs;
  platform::Observed<std::vector<RecentFeedItem>> feed;
  platform::Observed<std::vector<AssistantPin>> assistants;
  platform::Observed<std::set<std::string>> locallyArchivedConvIDs;
  platform::Observed<std::vector<RecentConversation>> archivedSectionConvs;
  platform::Observed<bool> archivedSectionExpanded{false};
  platform::Observed<std::map<std::string, std::vector<RecentConversation>>> vmArchivedChats;
  platform::Observed<std::set<std::string>> archivedHere;
  platform::Observed<std::set<std::string>> tabConvsSeenLive;
  platform::Observed<SettledFeedOrder<RecentFeedItemID>> feedOrder;
  platform::Observed<std::map<std::string, int>> vmChatsStep;
};

}  // namespace orvek

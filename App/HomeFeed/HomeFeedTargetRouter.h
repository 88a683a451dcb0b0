#pragma once

// The target routing of a home feed: what the window's detail pane shows and how an opening gets there. It opens
// targets in tabs (the placement from the feed's next opening), follows the selected tab, its navigation and split
// into the detail deck, replaces a shown target in two steps (nothing now, the new target one main-queue turn
// later) and presents pushed targets. The feed (HomeFeedModel) owns one and forwards its opening calls to it; the
// state it routes (the opened target, the next opening, the shown tab) is the feed's routing state, and what else it
// reads and tells of the feed is handed to it (HomeFeedTargetRouterHost).
//
//   router.openTarget(OpenedVMTarget{.vmName = "dev"});   // a tab opens; the detail pane follows it
//
// Main thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "App/Diagnostics/NavStackHealthMonitor.h"
#include "App/HomeFeed/HomeFeedTarget.h"
#include "App/Networking/API/VMValues.h"
#include "App/Tabs/Tab.h"
#include "App/Workspace/WindowRoles.h"
#include "Platform/Observation.h"
#include "Platform/TaskScope.h"

namespace orvek {

class DetailDeck;
struct HomeFeedRoutingState;
class TabsModel;

// What the target router is handed by its feed: the scope its deferred steps run in, the state it routes, the VMs
// loaded, the accounts serving them and what it tells the feed.
struct HomeFeedTargetRouterHost {
  // The feed's scope: deferred steps run only while it lasts.
  platform::TaskScope& tasks;
  // The state routed (the opened target, the next opening, the shown tab and navigation).
  HomeFeedRoutingState& routing;
  const platform::Observed<std::vector<VMListItem>>& allVMs;
  // The context serving a VM (the default one when the VM's account is not known) fills a target's account.
  const WindowAccounts& accounts;
  // Shows the window's sidebar when it is collapsed.
  std::function<void()> revealSidebar;
  std::function<void(const std::optional<OpenedVMTarget>& before, const std::optional<OpenedVMTarget>& after)>
      openedTargetChanged;
  // Names the tab (its id string) whose chat should take the keyboard next, or none (the window's command router).
  std::function<void(std::optional<std::string> tabID)> chooseChatFocus;
};

class HomeFeedTargetRouter {
 public:
  // Routes into the tabs and deck of the feed's workspace; its navigation watchdog runs on `clock` (the app's).
  HomeFeedTargetRouter(HomeFeedTargetRouterHost feed, TabsModel& tabs, DetailDeck& deck, platform::Scheduler& clock);
  HomeFeedTargetRouter(const HomeFeedTargetRouter&) = delete;
  HomeFeedTargetRouter& operator=(const HomeFeedTargetRouter&) = delete;

  void reopenOpenedTarget(const std::optional<OpenedVMTarget>& target, bool immediate);
  void presentInDetailDeck(const std::optional<OpenedVMTarget>& target);
  void updateDeckLayout();
  bool isKnownVM(const std::string& vmName) const;
  void syncOpenedTargetWithSelectedTab(const std::optional<OpenedVMTarget>& pending, bool force);
  void followSelectedTabAfterVMListChange();
  void openTarget(const OpenedVMTarget& requested);
  std::optional<Tab> overlayTab() const;
  bool isOverlayShown() const;
  void tabListChanged();
  // On the next turn, names the tab's chat as the one to take the keyboard, if the tab is still selected then.
  void focusChatSoon(const QUuid& tabID);
  void startFollowingTabs();
  void openInSelectedTab(const OpenedVMTarget& target);
  void closeOpenedTarget();
  void deferOpenedTarget(const OpenedVMTarget& target);
  void schedulePendingPushCheck(std::int64_t generation);
  void runPendingPush(std::int64_t generation);
  void openPushedTarget(const OpenedVMTarget& target);
  // Stops following the tab model (startFollowingTabs starts over).
  void stopFollowingTabs();
  // The last line written to the switch log by openTarget.
  const std::string& lastSwitchLine() const { return lastSwitchLine_; }

 private:
  HomeFeedTargetRouterHost feed_;
  TabsModel& tabs_;
  DetailDeck& deck_;
  // The navigation stack's watchdog; going home cancels its watch first.
  NavStackHealthMonitor navStackHealth_;
  std::vector<platform::ObservationHandle> tabTracking_;
  std::string lastSwitchLine_;
};

}  // namespace orvek

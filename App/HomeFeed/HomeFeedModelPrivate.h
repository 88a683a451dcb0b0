#pragma once

// The private state of HomeFeedModel: its inputs and the services it was built over, what it follows while on
// screen, and the parts that do its work (target routing, the feed assembly, feed loading, the sidebar list source
// and the window commands), and the feed's own steps that only its sources call. Included only by the model's own
// sources; everything else reaches the feed through HomeFeedModel.h and the headers of its state parts.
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
#include "App/Shell/CommandRegistry.h"

namespace orvek {

struct HomeFeedModel::Private {
  Private(HomeFeedModel& feed, std::shared_ptr<WindowWorkspace> workspace, HomeFeedInputs& inputs,
          HomeFeedDefaults& defaults, Environment environment);

  // ---- Inputs ----
  std::shared_ptr<VMArchiveUndoRelay> archiveUndoRelay_;
  std::shared_ptr<NDVSnapshotCache> diffSnapshots_;
  // The declared commands the palette lists: the app's, else the window's own.
  std::shared_ptr<const CommandRegistry> commandRegistry_;
  std::shared_ptr<AuthManager> auth_;
  std::string accountID_;
  const AppServices* app_;  // the app's services; none for a feed made without the app (tests)
  // Whether the fixture launch conversation was opened: the app's flag (AppServices::fixture), else this feed's own.
  bool& launchConversationOpened();
  bool ownLaunchConversationOpened_ = false;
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

  // What the parts are handed of the feed (filled as they are made: `feed` is being made then).
  HomeFeedTargetRouterHost routerHost(HomeFeedModel& feed);
  HomeFeedLoaderHost loaderHost(HomeFeedModel& feed);
  HomeFeedSidebarListSourceHost sidebarListHost(HomeFeedModel& feed);
  HomeFeedWindowCommandsHost commandsHost(HomeFeedModel& feed);
  // The openings a new account scope drops: the shown target, the pushed target waiting, the open sheets and the
  // service-side search.
  void resetOpenings();

  // ---- The feed's own steps ----
  // The feed these steps work on.
  HomeFeedModel& feed_;
  // Names listed by more than one account in scope.
  std::set<std::string> ambiguousVMNames() const;
  std::optional<HomeMode> homeMode() const;
  bool isKnownVM(const std::string& vmName) const;
  // The deck forgets pages of tabs that are gone.
  void tabListChanged();
  // Once per feed, after its first complete VM list: closes the restored tabs of the window's account whose VM the
  // service no longer lists (and that is not being created). Returns how many closed.
  int closeTabsOfGoneVMs();
  // Starts timing the opening of a conversation, ending an opening still timed as unfinished.
  void startOpenTiming(const std::string& conversationID, std::string cause);
  // The sort-and-filter menu's state.
  FilterMenuState filterMenuState() const;
  // Whether the window's purchase store can sell a subscription; none while the window has no store.
  std::optional<bool> storeCanSubscribe() const;
  std::shared_ptr<const std::vector<std::string>> vmOrder() const;
  std::shared_ptr<const std::set<std::string>> sharedVMNamesKept() const;
  SidebarSide& sidebarSide();
  void applySearchText(const std::string& text);
  // The failure message, shown once the page of the failed VM has closed.
  QCoro::Task<void> showCreateVMErrorLater(std::string message);
  // The account the window acts for: the selected tab's, else the opened target's, else none.
  std::optional<std::string> currentTabAccountID() const;
  // Every context while viewing all accounts, else the default one.
  std::vector<HomeAccountContext> paletteAccountContexts() const;
  // The handlers the window's screens open, bind and close tabs through.
  TabActions::Handlers makeTabActionHandlers();
  void openViewerTab(const ViewedContent& content, const std::string& title);
  void openTerminalSessionTab(const std::string& vmName, const std::optional<std::string>& session);
  // The context whose conversation models back a deck page: the target's account when known, else its VM's.
  HomeAccountContext deckPageContext(const OpenedVMTarget& target) const;
  // Drops the cached conversation model of a deck page (stopping it and releasing its recording claim) and the
  // conversation the page first showed.
  void evictDeckPage(const std::string& key, const OpenedVMTarget& target);
  std::optional<std::string> deckPageConversation(const std::string& key, const OpenedVMTarget& target) const;
  // A feed inside a window acts only while that window is the app's active one; a feed outside a window acts.
  bool isInActiveWindow() const;
  // A new conversation on the VM: a fresh salt, and the VM's screen forgets the conversation it last reopened.
  void newConversationOnVM(const std::string& vmName);
  // The lists a reload refreshes: the VMs of the window's tabs and of what the detail pane shows, the expanded VMs,
  // then the VMs at the top of the feed, up to `kReloadListRefreshVMs` fetched; the other VMs' lists are fetched
  // when their rows are shown. Every running VM of a smaller account is refreshed, as before.
  DrevanKit::ListRefreshBound launchListRefreshBound() const;
  // The access a viewer tab's downloads use: the token of the tab's account (else of its VM's account), sent only to
  // that account's service and agents. None without a token.
  std::optional<ViewerAccess> viewerAccess(const Tab& tab) const;
  // The create-VM action while viewing several accounts presents the create-VM account picker in the workspace;
  // this shows the "Create VM in…" account picker (dismissing that presentation), whose choice opens the new-VM
  // sheet for that account.
  void presentCreateVMAccountPicker();
  // The wake handler: a "wake" refresh (reload, then the streams follow the feed). Two wakes run two refreshes.
  void wakeResync();
  void keepHandlerTask(platform::TaskHandle<void> task);
  QCoro::Task<void> startVoiceForAccount(std::string accountID);
  // Makes one context per signed-in account (sessions from the session store) in the all-accounts scope.
  QCoro::Task<void> rebuildAccountContexts();
  QCoro::Task<void> loadFeedOfAllAccounts(std::int64_t generation, std::string scopeKey,
                                          platform::CancellationToken token);
  QCoro::Task<void> reloadAllAccounts(std::int64_t generation, std::string scopeKey, platform::CancellationToken token);
  void resetFeedState();
  // Replaces the pending debounced cache load (0.25 s).
  void scheduleFeedReload();
  bool vmBelongsToAccountContext(const std::string& vmName, const HomeAccountContext& context) const;
  std::vector<std::string> tagKey(const RecentFeedItem& item) const;
  bool hasSharedVMs() const;
  void updateDeckLayout();
  void followSelectedTabAfterVMListChange();
  std::vector<RecentConversation> sidebarConversations() const;
  std::vector<RecentConversation> listedConversations(const RecentFeedItem& item) const;
  std::vector<std::string> recentHostVMNames() const;
  // What the sidebar's list is built from besides the state: the chats under VM rows, whether the archived section
  // shows, the accounts whose refresh failed (while viewing several) and the empty or error state.
  std::map<std::string, VMRecentChats> vmRecentChats() const;
  bool showsArchivedSection() const;
  std::vector<std::string> sidebarFailedAccountLabels() const;
  SidebarStateChoice sidebarState() const;
  std::vector<std::string> archivedSectionVMNames() const;
  std::vector<std::string> archivedChatsVMNames() const;
  // Asks the agent of each named VM (listed, with an agent URL) for its archived conversations, one VM after the
  // other, and writes them to its account's cache. A failing agent is logged and skipped.
  QCoro::Task<void> finishConversationSummaryLoad(std::vector<std::string> names, platform::CancellationToken token);
  void openFromSidebar(const RecentFeedItem& item, OpenPlace place);
  QCoro::Task<void> reloadAfterCreateFailure();
  // "macShowRecordingTab" (every window): selects the tab whose id (a std::string under the user-info key "object")
  // the notification names.
  void handleShowRecordingTab(const platform::Notification& note);
  // The routed push-open notification (active window only): opens its request for its account.
  void handleRoutedPushOpen(const platform::Notification& note);
  void openFeedItem(const RecentFeedItem& item, ClickPlacement placement);
  // The conversations mode narrowed to one VM.
  void showVMConversations(const std::string& vmName);
  void removeFromArchivedLists(const RecentConversation& conv);
  void setServerSearchHitArchived(const std::string& conversationID, bool archived);
  void archiveFromRow(const RecentConversation& conv);
  void confirmDeleteDraft(const RecentConversation& conv);
  void editConversationTags(const RecentConversation& conv, const std::string& agentURL);
  void schedulePendingPushCheck(std::int64_t generation);
  QCoro::Task<void> finishConversationLink(std::string vmName, std::string slug, std::string agentURL,
                                           HomeAccountContext context, std::string scopeKey, OpenPlace place);
  QCoro::Task<void> forgetDeletedVM(platform::TaskScope::Ref scope, HomeAccountContext context, std::string vmName);
  // The list mode changed: the service-side search starts in conversations mode and is reset in the VMs mode.
  void modeChanged();
  // "macShowVMConversations" (active window only): the conversations of the VM named by the notification (a
  // std::string under the user-info key "object"), with a collapsed sidebar shown.
  void handleShowVMConversations(const platform::Notification& note);
};

}  // namespace orvek

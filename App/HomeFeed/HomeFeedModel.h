#pragma once

// The state and the operations of one main window's home feed: its account scope and the services of each account,
// the feed loaded from the accounts' caches and refreshed from the service, the filters, search and sheets of the
// sidebar, and the opened target. The window's tabs, detail deck, title bar and presented sheet belong to its
// workspace (App/Workspace), which the feed opens targets in and presents sheets through. Widgets (HomeFeedView and
// the sidebar and row widgets) are thin views over it.
//
//   HomeFeedModel model(workspace, inputs, defaults, {});  // inputs of the window's account
//   (App/Shell/HomeFeedInputs.h) co_await model.reload();                     // reset for a new scope, load the cache,
//   refresh, load again model.visibleFeed();                         // the sidebar's rows in display order
//   model.openTarget(OpenedVMTarget{.vmName = "dev"});   // a tab opens; the detail pane follows it
//
// Stored state is kept in public `platform::Observed` fields: `get()` is an observed read, `set()` stores an equal
// value without notifying anyone, so re-running a synchronisation or an unchanged load invalidates nothing.
//
// Loads are protected by a staleness rule: each takes a new generation from its gate (`cacheReloadGate` for cache
// loads, `refreshGate` for refreshes) and remembers the account-scope key; after each wait it applies nothing unless
// its task is not cancelled, the active account is still the window's account, its generation is the newest (for a
// cache load: newer than every cache load applied so far and than the last scope change) and the key is unchanged.
//
// Main thread only.

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "App/Account/Push.h"
#include "App/HomeFeed/FeedMenus.h"
#include "App/HomeFeed/FeedRowList.h"
#include "App/HomeFeed/HomeFeedDefaults.h"
#include "App/HomeFeed/HomeFeedEnvironment.h"
#include "App/HomeFeed/HomeFeedLoader.h"
#include "App/HomeFeed/HomeFeedPalette.h"
#include "App/HomeFeed/HomeFeedMenus.h"
#include "App/HomeFeed/HomeFeedSidebarList.h"
#include "App/HomeFeed/HomeFeedSidebarListSource.h"
#include "App/HomeFeed/HomeFeedSidebarRules.h"
#include "App/HomeFeed/HomeFeedTarget.h"
#include "App/HomeFeed/HomeFeedTargetRouter.h"
#include "App/HomeFeed/HomeFeedTypes.h"
#include "App/HomeFeed/HomeFeedWindowCommands.h"
#include "App/VM/Detail/VMDetailInputs.h"
#include "App/Networking/API/VMValues.h"
#include "App/Shell/HomeFeedInputs.h"
#include "App/SignIn/AccountMenuContent.h"
#include "App/Tabs/Tab.h"
#include "App/Tabs/TabActions.h"
#include "App/Tabs/TabsModel.h"
#include "App/Workspace/WindowRoles.h"
#include "App/Workspace/WindowWorkspace.h"
#include "DrevanKit/StoreValues.h"
#include "Platform/AsyncChannel.h"
#include "Platform/Cancellation.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Observation.h"
#include "Platform/TaskScope.h"

namespace orvek {

struct VMArchiveUndoRelay;
struct HomeFeedActionState;
struct HomeFeedLoadState;
struct HomeFeedRoutingState;
struct HomeFeedSidebarState;

class AuthManager;
class BackgroundStreamGrace;
class ChatOpenTimer;
class CommandRouter;
class MarkdownCaches;
class ChannelViewModel;
struct ConversationSummary;
class StoreKitManager;
class MainWindow;
class PushManager;
class RefreshTimer;

using DrevanKit::HomeFeedStats;

// The feed is one facade over its parts. Its state is in four parts it owns and hands out, each in a header of its
// own: the loading state (`loading()`, HomeFeedLoadState), the sidebar's filters and search (`sidebar()`,
// HomeFeedSidebarState), the routing of openings into the window (`routing()`, HomeFeedRoutingState) and the sheets
// and row actions (`actions()`, HomeFeedActionState); operations that span parts are the feed's own. Its work is done by parts it keeps in HomeFeedModel::Private, which
// only the feed's own sources see (HomeFeedModelPrivate.h): HomeFeedLoader, HomeFeedAssembly, HomeFeedTargetRouter,
// HomeFeedSidebarListSource and HomeFeedWindowCommands; the feed's calls of theirs forward to them. Each of those is
// handed, as it is made, the few parts of the feed's state it reads and writes and the callbacks it runs (its host
// struct: HomeFeedLoaderHost, HomeFeedTargetRouterHost, HomeFeedSidebarListSourceHost, HomeFeedWindowCommandsHost).
// The feed also plays every role of the window that the pages of the other features use (App/Workspace/WindowRoles.h).
class HomeFeedModel : public WindowBasics,
                      public WindowAccounts,
                      public VMScreenHost,
                      public ToolTabHost,
                      public PaletteHost {
 public:
  using ScenePhase = HomeFeedScenePhase;

  // ---- State parts ----
  // The feed's state, one part per concern; a view that reads one part takes that part alone.
  HomeFeedLoadState& loading() { return *loading_; }
  const HomeFeedLoadState& loading() const { return *loading_; }
  HomeFeedSidebarState& sidebar() { return *sidebar_; }
  const HomeFeedSidebarState& sidebar() const { return *sidebar_; }
  HomeFeedRoutingState& routing() { return *routing_; }
  const HomeFeedRoutingState& routing() const { return *routing_; }
  HomeFeedActionState& actions() { return *actions_; }
  const HomeFeedActionState& actions() const { return *actions_; }

  // The archive undo offer of the window's VM screens: archiving in a tab moves the tab to another page, whose
  // screen takes the offer over. Made by the first VM page that needs it.
  std::shared_ptr<VMArchiveUndoRelay>& archiveUndoRelay() override;

  // Hooks into the outside world; tests replace them.
  using Environment = HomeFeedEnvironment;

  // Over the settings `defaults` (which outlive the feed), the app's services and session store (`inputs.app`; none:
  // the process's own services and no sessions), in a workspace of its own (a feed outside a window).
  HomeFeedModel(HomeFeedInputs inputs, HomeFeedDefaults& defaults, Environment environment);
  // The feed of a window: it opens targets in the window's workspace and presents sheets through it.
  HomeFeedModel(std::shared_ptr<WindowWorkspace> workspace, HomeFeedInputs inputs, HomeFeedDefaults& defaults,
                Environment environment);
  ~HomeFeedModel() override;
  HomeFeedModel(const HomeFeedModel&) = delete;
  HomeFeedModel& operator=(const HomeFeedModel&) = delete;

  // ---- Inputs (constant for the life of the feed) ----
  const std::shared_ptr<AuthManager>& auth() const override;
  const std::string& accountID() const;
  const std::shared_ptr<APIClient>& api() const;
  const std::shared_ptr<DrevanKitEngine>& syncEngine() const;
  const std::shared_ptr<ChannelViewModelCache>& channelViewModelCache() const;
  const std::shared_ptr<VMStreamManager>& vmStreamManager() const;
  const std::shared_ptr<PushManager>& pushManager() const;
  const AppServices* appServices() const override;
  HomeFeedDefaults& storedDefaults() const;
  // The app's clock, settings and notification centre.
  const platform::AppContext& platform() const override;
  // The app's Markdown caches; none for a feed made without the app (tests).
  MarkdownCaches* markdownCaches() const override;
  // The app's diff viewer snapshots (a feed without the app's: its own): a diff tab shown again, in this window or
  // another, reopens with its entries, range and page at once.
  const std::shared_ptr<NDVSnapshotCache>& diffSnapshots() const override;
  Environment& environment();
  // The feed's tasks and callbacks (see the end of the class); its views bind their callbacks into the feed to it.
  platform::TaskScope& tasks() override { return tasks_; }

  // ---- Account scope and loading ----
  // How many debounced cache loads have started (a model with nothing changing starts none).
  std::int64_t feedReloadCount() const;
  // How many cache loads read the whole feed rather than only what changed since the one before.
  std::int64_t wholeFeedLoadCount() const;

  // ---- Feed data ----

  // ---- Filters, sort and mode ----

  // ---- Search ----

  // ---- Window, tabs and detail ----
  // The window's workspace: its tabs, detail deck, title bar and presented sheet.
  WindowWorkspace& workspace() override;
  const WindowWorkspace& workspace() const;

  // ---- Sheets, alerts and flows ----

  // ---- Derived values ----
  // Every tag of every VM once, in localized case-insensitive order.
  std::vector<std::string> allTags() const;
  // Names of the VMs shared with the user (directly or through a team).
  std::set<std::string> sharedVMNames() const;
  // Conversations mode with the tiny density.
  bool isTinyConversationFeed() const;

  // ---- Account scope and contexts ----
  // Viewing all accounts: the flag is set and more than one account is signed in.
  bool isViewingAllAccounts() const;
  // "all:" + the sorted signed-in IDs joined with ",", or "one:" + the feed's account.
  std::string accountScopeKey() const;
  HomeAccountContext defaultAccountContext() const;
  // The context serving a VM; the default context when the VM's account is not known or has no context.
  HomeAccountContext accountContext(const std::optional<std::string>& vmName) const override;
  // The context serving a VM only when its account can be told: the given account (when signed in and in scope),
  // else the VM's account when exactly one account in scope lists that name. Destructive actions refuse the rest.
  std::optional<HomeAccountContext> knownAccountContext(const std::string& vmName,
                                                        const std::optional<std::string>& accountID) const;
  std::optional<HomeAccountContext> accountContextByID(const std::string& accountID) const override;
  std::optional<std::string> accountLabel(const HomeAccountContext& context) const;
  std::optional<HomeAccountContext> newVMAccountContext() const;
  QCoro::Task<std::optional<HomeAccountContext>> resolveAccountContext(std::string accountID);
  QCoro::Task<void> showNewVMSheetForAccount(std::string accountID);

  // ---- Loading ----
  // The full reload: load from the cache, refresh the VM list from the service, load again. Never throws; a reload
  // whose token is cancelled or that became stale writes nothing more.
  QCoro::Task<void> reload();
  QCoro::Task<void> reload(platform::CancellationToken token);
  // Loads the feed from the caches of the accounts in scope and applies it when still current. The first form reads
  // the whole feed; the second, after a load of one account's feed, reads only the VMs whose rows the cache's writes
  // changed since (nothing when none did), and merges them into the feed.
  QCoro::Task<void> loadFeed();
  QCoro::Task<void> loadFeed(platform::CancellationToken token, bool whole = false);
  // True only when the token is not cancelled, the window's account is the active one, the generation is the
  // gate's newest and the account-scope key is unchanged.
  bool isCacheLoadStillCurrent(std::int64_t generation, const std::string& scopeKey,
                               const platform::CancellationToken& token) const;
  bool isLoadStillCurrent(std::int64_t generation, const std::string& scopeKey,
                          const platform::CancellationToken& token) const;
  // The feed's scope task: reset on a new scope, reload, then the launch-argument opening. startScopeTask runs it
  // when the window shows the feed and again whenever the scope key changes (cancelling the older run).
  QCoro::Task<void> runScopeTask(platform::CancellationToken token);
  void startScopeTask();
  // Clears the feed for a new account scope.
  void resetForScopeChange();
  // The "SyncEngineDidSave" handler: a save that may concern the feed schedules a cache load.
  void handleStoreSave(const platform::Notification& note);
  // A token that left the rejected set starts a reload.
  void rejectedTokensChanged(const std::set<std::string>& before, const std::set<std::string>& after);
  // Leaving a VM forgets the conversation its pane first showed.
  void openedTargetChanged(const std::optional<OpenedVMTarget>& before,
                           const std::optional<OpenedVMTarget>& after);
  // Lets every account's stream manager follow the feed.
  QCoro::Task<void> refreshOnActivation();
  // Applies a loaded feed (equal values stored silently; the settled order follows the rows).
  void applyFeed(std::vector<VMListItem> vms, std::vector<RecentFeedItem> items, HomeFeedStats stats);
  // Whether the last applied feed moved rows that were already listed.
  bool feedRowsMoved() const;
  // The last step of every reload: the service-side search restarts in conversations mode, else it is reset.
  void runSearchStep();
  void startServerSearch(const std::string& text);
  void resetServerSearch();
  // Opens the conversation named by the fixture launch argument once per process (fixture mode only).
  void openLaunchConversationIfRequested();

  // Operations of the sidebar and the rows that the loads run (stand-ins until those land).
  QCoro::Task<void> loadConversationSummariesForVMs(bool refresh);
  QCoro::Task<void> loadConversationSummariesForVMMap(bool refresh);
  // Starts the service-side search for a trimmed, active query; the running search's handle.
  std::optional<platform::TaskHandle<void>> runServerSearchTask(const std::string& query);

  // ---- Assembly ----
  // The sidebar's items in display order (mode, filters, search, sort).
  std::vector<RecentFeedItem> visibleFeed() const;
  // The same rows without a copy: the kept list itself, shared until the assembly's inputs change.
  std::shared_ptr<const std::vector<RecentFeedItem>> visibleFeedRows() const;
  // The same rows as the sidebar list takes them: a search that narrows the last one picks rows of that search's list
  // by index instead of copying them.
  VisibleFeedRowSet visibleFeedRowSet() const;
  // Groups items (in their shown order) by their VM's tags: tagged groups first, "Untagged" last.
  std::vector<FeedTagGroup> groupFeedByTags(const std::vector<RecentFeedItem>& items) const;
  std::vector<std::string> recentVMNames() const;
  // VM names, most recently active first, then the remaining listed VMs.
  std::vector<std::string> vmOrderByRecency() const;

  // ---- Detail pane ----
  void reopenOpenedTarget(const std::optional<OpenedVMTarget>& target, bool immediate);
  void presentInDetailDeck(const std::optional<OpenedVMTarget>& target);
  void syncOpenedTargetWithSelectedTab(const std::optional<OpenedVMTarget>& pending, bool force);
  // Opens a target in a tab (placement from nextOpen, which it resets) and follows it.
  void openTarget(const OpenedVMTarget& target);
  // Closes the selected tab's target and follows the next tab.
  void closeOpenedTarget();
  // The tool tab on screen: the selected tab, or the selected tab's split partner.
  std::optional<Tab> overlayTab() const;
  bool isOverlayShown() const;
  // Follows the tab model (selection, navigation, tab list, shown split), the VM count and the opened target.
  void startFollowingTabs();
  // The last line written to the switch log by openTarget.
  const std::string& lastSwitchLine() const;

  // ---- Actions ----
  // Opens a new chat on the VM (a new tab when asked).
  void startNewChat(const std::string& vmName, bool inNewTab) override;
  std::optional<std::string> currentVMName() const;
  std::optional<std::string> defaultNewChatVM() const;
  void newChatCommand();
  void newTerminalCommand();
  // Archiving and deleting refuse (with actionError) when the conversation's account cannot be told; a refusal by
  // the agent undoes the local change and is reported the same way.
  void archiveConversation(const std::string& vmName, const std::string& conversationID);
  void archiveFeedConversation(const RecentConversation& conversation);
  void deleteDraft(const RecentConversation& draft);
  // Moves the selected chat tab off the conversation to its neighbour in the sidebar's order.
  void selectNeighbour(const RecentConversation& conversation);
  // The running archive and delete tasks (tests wait for them).
  const std::vector<platform::TaskHandle<void>>& archiveTasks() const;
  QCoro::Task<void> closeArchivedTabs();
  void createVM();

  // ---- Sidebar and search ----
  bool isConversationsMode() const;
  // Search header: chips, visibility and the field's prompt.
  bool hasSearchChips() const;
  bool isSearchVisible() const;
  std::string searchPrompt() const;
  std::vector<SearchChip> searchChips() const;
  void removeSearchChip(const SearchChip& chip);
  // The search button: closes an open, empty field without chips; otherwise opens and focuses the field.
  void toggleSearch();
  // Also the find-in-sidebar command.
  void openSearch();
  // Escape: clears the text and both conversation filters, then closes the field.
  void clearSearch();
  // Return: in the conversations mode, turns resolved "vm:" words into VM filters.
  void commitVMFilterWords();
  // Stores the field's text and runs the search-text handler (chips from "vm:" words, the 0.12 s debounce, the
  // service-side search).
  void setSearchQuery(std::string text);
  void searchFieldFocusChanged(bool focused);
  // The sidebar bar's mode switch and create button.
  void setMode(bool conversations);
  void createFromSidebar();

  // Sort-and-filter menu.
  std::vector<MenuNode> filterMenu();
  bool isAnyFilterActive() const;
  void clearAllFilters();
  void setAllVMChatsExpanded(bool expanded);

  // Chats under VM rows and the archived section.
  // "Show more" under a VM's chats: the VM's step becomes one more than the step its list was built with, so a
  // second click before the list is rebuilt pages no further.
  void showMoreChats(const std::string& vmName, int builtWithStep);
  void toggleArchivedSection();
  // The account cache's archived top-level conversations of a VM (newest first, at most 200).
  QCoro::Task<std::vector<RecentConversation>> archivedSummariesFromCache(std::string vmName);
  // The archived loads with a task's token: with refresh, a cancelled token stops them after the agent fetch.
  QCoro::Task<void> loadConversationSummariesForVMs(bool refresh, platform::CancellationToken token);
  QCoro::Task<void> loadConversationSummariesForVMMap(bool refresh, platform::CancellationToken token);
  // The list's two archived loads with refresh, keyed on archivedSectionVMNames and archivedChatsVMNames: a new
  // key cancels the running load and starts another; an unchanged key does nothing.
  void followArchivedLoadKeys();

  // The sidebar list.
  std::vector<std::string> vmFilterSuggestions() const;
  void chooseFilterSuggestion(const std::string& vmName);
  SidebarListContent sidebarListContent() const;
  // The same rows, shared: while every value they are built from stays equal (a keystroke the debounce has not
  // applied yet, a search text that matches the same rows), the last list is handed out again as it is.
  std::shared_ptr<const SidebarListContent> sidebarList() const;

  // Clicks: placement from the modifiers, timing and trace, then the opening one main-queue turn later.
  void handleSidebarClick(const RecentFeedItem& item, Qt::KeyboardModifiers modifiers);
  // The trace line of the last sidebar click.
  std::string lastSidebarClickLine() const;

  // Draft deletion confirmation.
  void confirmDraftDeletion();
  void cancelDraftDeletion();

  // VM deletion: the account that owns the VM pending deletion, for the confirmation.
  std::optional<std::string> vmPendingDeleteAccountLabel() const;
  void confirmVMDeletion();
  QCoro::Task<void> deleteVM(VMListItem vm);

  // Tags and copies.
  QCoro::Task<std::optional<std::string>> saveConversationTags(TaggingTarget target, std::vector<std::string> tags);
  void vmTagsSaved(const VMListItem& vm);
  void vmCopyCreated(const VMListItem& source, std::string newName, std::optional<std::string> prompt);

  // Voice and the account picker.
  void startVoice();
  void accountPickerMenu(const std::string& title, std::function<void(const std::string&)> handler);

  // Assistant cards at the top of the sidebar: one per pinned assistant conversation while the search text is
  // blank. A card names its account only while two or more pins show (none when the account is gone).
  struct AssistantCardValues {
    AssistantPin pin;
    std::optional<std::string> accountLabel;
    bool current = false;  // the conversation is the opened target
  };
  std::vector<AssistantCardValues> assistantCards() const;
  void openAssistantCard(const AssistantPin& pin, Qt::KeyboardModifiers modifiers);
  // What the voice screen shows while `voiceProvider` is set: its account, that account's VMs and recent VM names,
  // or that the account is unavailable (several accounts shown together and no context for it).
  struct VoiceScreenValues {
    std::string accountID;
    bool accountUnavailable = false;
    std::optional<std::string> userEmail;
    std::vector<VMListItem> vms;
    std::vector<std::string> recentVMNames;
    std::optional<HomeAccountContext> context;
  };
  std::optional<VoiceScreenValues> voiceScreen() const;
  // Closing the voice screen: the session's account and provider are cleared.
  void dismissVoiceScreen();

  // The account menu: rebuild key and content.
  std::vector<std::string> accountMenuKey() const;
  AccountMenuContent accountMenuContent();

 private:
  struct SidebarSide;

 public:

  // ---- Rows and menus ----
  // The VM screen of a detail page. The key: the target, the VM as the context's account lists it (a placeholder
  // record while it is not listed), that account's token, the selected tool tab's title, whether several accounts
  // are in view and the page's slot (none for a shared page).
  VMDetailKey vmDetailKey(const OpenedVMTarget& target, const HomeAccountContext& context,
                          const std::optional<std::string>& channelSlot) const override;
  // The screen's inputs: the key, the context's services, the page's conversation model and the callbacks.
  VMDetailInputs vmDetailInputs(const VMDetailKey& key, const HomeAccountContext& context) override;
  // The page's conversation model from the context's cache (none without a cache). A forced new conversation
  // without a draft gets the draft scope of its salt, so each new-conversation request keeps a draft of its own.
  std::shared_ptr<ChannelViewModel> vmDetailChannel(const VMDetailKey& key, const HomeAccountContext& context);
  // Collapses or expands the sidebar of the hosting window; nothing without one.
  void toggleWindowSidebar();

  // Rows left out of the lists while their archive or draft deletion runs.
  void hideConversationLocally(const std::string& conversationID);
  void unhideConversationLocally(const std::string& conversationID);

  // An archived top-level conversation of the account cache as the VM's chat list shows it; `vm` is the listed VM
  // (null when it is no longer listed: then it counts as running, with no agent and no emoji).
  static RecentConversation archivedChat(const ConversationSummary& summary, const std::string& vmName,
                                         const VMListItem* vm);
  // The archived top-level chats of a VM from its account's cache, newest first, at most 200; none when the cache
  // cannot be read.
  QCoro::Task<std::vector<RecentConversation>> loadVMConversationSummaries(std::string vmName);

  // Asks the agent of each listed VM with an agent URL, one after another, to resend its conversation list into the
  // account's cache; failures are skipped. Reloads nothing.
  QCoro::Task<void> refreshConversationLists(std::vector<std::string> vmNames);
  // A VM that failed to be created: no longer creating, closed when it was shown, the feed reloaded, and the
  // message shown (0.7 s later when the VM was shown, so the pane closes first).
  void showCreateVMFailure(const std::string& hostname, const std::string& message);

  // ---- Actions, sheets and notifications ----
  // (What the palette reaches through the window is the workspace's WindowWorkspace::windowHooks.)
  // Palette entries: tabs, commands, slash commands and VMs, built from the state now.
  std::vector<PaletteItem> paletteBaseItems() override;
  // The cached chats of the accounts the palette searches, context after context, newest first within each.
  QCoro::Task<std::vector<PaletteItem>> loadPaletteChats() override;
  // The palette's search of message text over the accounts in scope: batches of hits that open their conversation.
  std::shared_ptr<platform::AsyncChannel<std::vector<PaletteItem>>> paletteSearchText(
      const std::string& query, const std::map<std::string, std::string>& titles) override;
  void dismissPalette() override;

  // Runs the action with the tab model's open place set to `place` (a new-tab request keeps a split), then
  // restores the place it had.
  void withOpenPlace(OpenPlace place, const std::function<void()>& action) override;
  OpenPlace currentOpenPlace() const;
  // Fills the tab-action box and installs the title bar's new-tab and archive actions and the deck's callbacks.
  void installTabActionsAndHooks();

  // Launch argument and app notifications.
  // Opens the routed request that no window took, when this feed comes on screen.
  void openPendingRoutedPush();
  // Opens a pushed conversation in the window of the active account when the account belongs to the window's
  // scope. A push for an account outside the scope is taken (cleared from the router) and dropped.
  QCoro::Task<void> openPushRequest(PushRouter::Request request, std::optional<std::string> accountID);
  // Presents the pending pushed target (a scene that is not active keeps it for its return to the foreground).
  void presentPushedTarget();
  // Observes the app notifications above while the feed is on screen.
  void startObservingAppNotifications();
  void stopObservingAppNotifications();

  // Run when the feed comes on screen: makes the store over the window's client when there is none, loads its
  // products and starts its refreshes (storePreparation): the billing plan, then the entitlements.
  void prepareStore();
  // How a click on a row places what it opens (Option: split; else Command: new tab; else in place).
  enum class ClickPlacement { plain, newTab, split };


  // The inputs of the row list builder for the items of one list, from the feed's state and settings.
  FeedRowListInputs rowListInputs(const std::vector<RecentFeedItem>& items) const;
  std::vector<FeedMenuItem> vmContextMenu(const RecentVM& vm) const;
  std::vector<FeedMenuItem> conversationContextMenu(const RecentConversation& conv) const;
  void runVMMenuItem(const RecentVM& vm, const FeedMenuItem& item);
  void runConversationMenuItem(const RecentConversation& conv, const FeedMenuItem& item);
  // A click on a row part (the row itself, a VM's chats toggle or badge, a conversation's row actions).
  void runRowHit(const RecentFeedItem& item, FeedRowHit hit, ClickPlacement placement = ClickPlacement::plain);
  void openConversation(const RecentConversation& conv, OpenDisposition disposition);
  void toggleArchivedChats(const std::string& vmName);
  void toggleVMChats(const std::string& vmName);
  void refreshVMConversations(const RecentVM& vm);
  // VM rows the sidebar painted whose conversations were never fetched: their lists are fetched soon, a few VMs at a
  // time, each VM once per feed scope (a reload refreshes only a bounded set of VMs, see `launchListRefreshBound`).
  void noteShownVMRows(const std::vector<std::string>& vmNames);
  // The task fetching the shown rows' lists (tests wait for it).
  const std::optional<platform::TaskHandle<void>>& shownListTask() const;
  static constexpr std::size_t kReloadListRefreshVMs = HomeFeedLoader::kReloadListRefreshVMs;
  static constexpr std::size_t kShownListRefreshBatch = HomeFeedLoader::kShownListRefreshBatch;
  QCoro::Task<void> refreshVMConversationsTask(std::string drevanURL, std::string vmName, HomeAccountContext context);

  void unarchive(const RecentConversation& conv);
  QCoro::Task<void> unarchiveConversationTask(RecentConversation conv, HomeAccountContext context);
  QCoro::Task<void> archiveConversationTask(RecentConversation conv, HomeAccountContext context);
  void setPinned(const RecentConversation& conv, bool pinned);
  QCoro::Task<void> applyConversationTags(std::vector<std::string> tags, std::vector<std::string> previous,
                                          RecentConversation conv, HomeAccountContext context);
  void markUnread(const RecentConversation& conv);
  void beginRename(const RecentConversation& conv);
  void commitRename(const RecentConversation& conv);
  void cancelRename();
  bool isRenaming(const RecentConversation& conv) const;

  // Opens the target in the selected tab (a new tab when that one is held open) and drops any waiting replacement.
  void openInSelectedTab(const OpenedVMTarget& target);
  // Replaces the shown target in two steps: the pane shows nothing now and the target one main-queue turn later,
  // unless a newer replacement, a close or an open in the selected tab comes first.
  void deferOpenedTarget(const OpenedVMTarget& target);
  void runPendingPush(std::int64_t generation);
  // A target a notification asked for: a tab already showing it, or else a new tab.
  void openPushedTarget(const OpenedVMTarget& target);

  // Requests from the VM screen. A pick in its VM chooser starts a new conversation on another VM.
  void selectChooserVM(const std::optional<OpenedVMTarget>& shown, const std::string& vmName);
  void navigateToVM(const OpenedVMTarget& requested, const std::string& shownVMName,
                    const std::string& screenAccountID);
  // The click that followed a conversation link; none when it was followed from the keyboard.
  struct LinkClick {
    Qt::MouseButton button = Qt::LeftButton;
    Qt::KeyboardModifiers modifiers;
  };
  // Where a followed link opens: the tab model's open place when set, else Alt-click a split, Control-click a new
  // tab, anything else in the selected tab.
  OpenPlace linkOpenPlace(const std::optional<LinkClick>& click) const;
  // Resolves the slug through the agent of a listed VM and opens the conversation, unless the feed's scope, the
  // active account or the VM's account changed meanwhile; failures are silent.
  void openConversationLink(const std::string& vmName, const std::string& slug, const std::optional<LinkClick>& click);
  // Closes the shown target, records the VM as deleted in its account's engine and reloads.
  void handleVMDeleted(const std::string& vmName, const HomeAccountContext& context);

  // ---- Tool and overlay tabs ----
  // What a diff or git-graph tab shows: its viewer when its VM is listed with an agent, the unavailable view when
  // the VM is not listed or has no agent, a progress indicator while no VM is listed at all.
  ToolTabDetail toolTabDetail(const Tab& tab) const;
  // What the overlay pane of a tab holds: the tool-tab detail, a viewer tab's document, or nothing.
  OverlayContent overlayContent(const Tab& tab) const override;
  // The comment target of a diff tab: none without a source conversation.
  std::optional<DiffDraftTarget> diffDraftTarget(const Tab& tab) override;
  // Chooses the conversation that receives a diff tab's comments when the tab has none yet: the newest live
  // conversation of the VM in (or around) the tab's directory, from the account's cache. A cancelled binding
  // records nothing.
  QCoro::Task<void> bindDiffTabToChat(Tab tab, platform::CancellationToken token) override;

  // The window's command router: the hosting window's, else the active window's, else the app-wide one.
  CommandRouter& commandRouter() const override;
  bool isSceneActive() const override;
  // The column's on-screen hook: find-in-sidebar, new-chat fallback, new VM and quick open, owned by this feed,
  // then the New Chat command and the New Terminal command while there is a current VM. The off-screen hook
  // withdraws the slots this feed still holds.
  void registerWindowCommands();
  void unregisterWindowCommands();
  // A new chat on the default VM (the create-VM flow when there is none), opened where the next opening goes.
  void newChatInWindow();
  void toggleQuickOpen();
  // The ".createVMDidFail" handler: every window hears it, the active one shows the failure (showCreateVMFailure)
  // from its user-info "hostname" and "message" (both std::string); nothing when one is missing.
  void onCreateVMDidFail(const platform::Notification& note);

  // ---- Rows: sections, chips and creation ----
  // The account label of an archived-section row of the VM (the account serving it), when rows show one.
  std::optional<std::string> archivedRowAccountLabel(const std::string& vmName) const;
  // The archived-section row's context menu ("Unarchive") and the running of its items.
  std::vector<FeedMenuItem> archivedRowMenu(const RecentConversation& conv) const;
  void runArchivedRowMenuItem(const RecentConversation& conv, const FeedMenuItem& item);
  // A click on an archived-section row: the row opens the conversation as any conversation row does, its control
  // unarchives it (archiving does nothing there).
  void runArchivedRowHit(const RecentConversation& conv, FeedRowHit hit, Qt::KeyboardModifiers modifiers = {});
  // The target that shows a VM by itself: a new conversation, no conversation, draft, account or terminal named.
  static OpenedVMTarget plainVMTarget(const std::string& vmName);
  void openPlainVMTarget(const std::string& vmName, const std::function<void(const OpenedVMTarget&)>& opener);
  // A click on the row of a VM being created opens that VM in the detail pane.
  void openCreatingVM(const std::string& vmName);
  // Asks the context's service to create the VM (empty prompt, no waiting for the agent). Success refreshes the
  // account's VM list (a failure of that refresh is dropped); failure removes the cache's placeholder row while it
  // is still being created and posts the creation-failure notification ("hostname", "message") to `center`. It
  // touches no feed state, so it runs to its end when the window is gone.
  static QCoro::Task<void> createVMInBackground(platform::NotificationCenter& center, HomeAccountContext context,
                                                std::string name, std::vector<std::string> tags);
  // Starts the background creation of a VM the feed already shows as being created (the new-VM sheet's: no prompt,
  // no waiting; the new-conversation form's: its prompt, waiting for the agent). It runs to its end even when the
  // feed goes meanwhile.
  void startVMCreation(HomeAccountContext context, std::string name, std::string prompt,
                       std::vector<std::string> tags, bool waitForAgent);
  // Empties the local caches of the accounts in view (every account's while viewing all of several, else the
  // feed's own), one after the other, then reloads once.
  QCoro::Task<void> clearLocalCachesAndReload();
  // A commit's diff opened from the git graph of `source`: Alt in the current mouse event places it in a split,
  // Ctrl in a new tab (or the split when that is the open place already), anything else in the current tab. The
  // open place is restored afterwards.
  void openCommitDiffTab(const Tab& source, const std::optional<std::string>& cwd, const std::string& commit,
                         const std::optional<std::string>& commitTo);
  void openCommitDiffTab(const Tab& source, const std::optional<std::string>& cwd, const std::string& commit,
                         const std::optional<std::string>& commitTo,
                         const std::optional<TabActions::MouseEvent>& event);
  // A chat tab on the VM and account of `source`.
  void openChatTabBeside(const Tab& source, const std::string& conversationID,
                         const std::optional<std::string>& title);

  // Foreground, wake and mode handlers.
  // The scene-phase handler: going to the background flushes the agent clients' list baselines; coming back from
  // the background ends the streams' grace, times a "foreground" (or "foreground-quick") refresh and reloads; every
  // return to active presents a pushed target held meanwhile. Stores the new phase first.
  void sceneChanged(ScenePhase before, ScenePhase now);
  // The refreshes and flushes the handlers started (tests wait for them); finished ones are dropped as new ones
  // start.
  const std::vector<platform::TaskHandle<void>>& handlerTasks() const;
  // Follows the state changes the feed's body reacts to while it is on screen: the list mode and the scene phase
  // (the wake notification, "<bundle id>.chatDidWakeResync", is observed with the app notifications). Again: starts
  // over.
  void startFollowingFeedEvents();
  void stopFollowingFeedEvents();

  // New-VM and new-conversation sheets.
  // The new-VM sheet's create action: records the VM as being created in the context's cache and in the feed (with
  // its account while several accounts are shown), opens a new chat on it, closes the sheet and starts the creation
  // on the service in the background.
  QCoro::Task<void> vmCreateRequested(std::string name, std::vector<std::string> tags, HomeAccountContext context);
  // The new-conversation form's choice: a VM that is not listed is marked as being created; the sheet closes and
  // the target opens.
  void conversationTargetChosen(const OpenedVMTarget& target);
  // The context the new-conversation sheet works in: the one serving its target VM, else the default one.
  HomeAccountContext newConversationContext() const;

 private:
  std::unique_ptr<HomeFeedLoadState> loading_;
  std::unique_ptr<HomeFeedSidebarState> sidebar_;
  std::unique_ptr<HomeFeedRoutingState> routing_;
  std::unique_ptr<HomeFeedActionState> actions_;
  struct Private;
  std::unique_ptr<Private> d;
  // The feed's tasks and callbacks; declared last, so it ends first and none of them runs on a feed being torn down.
  platform::TaskScope tasks_;
};

}  // namespace orvek

/*
 * Builds one window's home feed, connects its parts and answers which account a VM belongs to. The
 * constructor makes the state objects, then Private, whose router, loader, sidebar list and
 * commands each receive a host: a bundle of references and callbacks leading back into the feed.
 * It then offers the feed to the workspace under several interfaces, and the destructor takes
 * those offers back, because the workspace may live longer. Account lookups run from VM name to
 * account id to context, reading a cache that resolveAccountContext adds to after opening a
 * session.
 */
#include "App/HomeFeed/HomeFeedModelPrivate.h"

#include <QtCore/QString>

#include <algorithm>

#include "App/Commands/MenuCommands.h"
#include "App/Conversation/ConversationMachines.h"
#include "App/HomeFeed/FeedSort.h"
#include "App/Networking/API/APIClient.h"
#include "App/Networking/SyncTiming.h"
#include "App/Shell/MainWindow.h"
#include "App/SignIn/AccountSessionStore.h"
#include "App/Services/AppServices.h"
#include "App/SignIn/AuthManager.h"
#include "App/TerminalScreen/TabTerminal.h"
#include "Platform/MainQueue.h"

namespace orvek {

namespace {

// The tabs of a feed's own workspace time openings on the app's stopwatch, know the app's conversation machines and
// follow the terminal's rules for terminal tabs.
std::shared_ptr<WindowWorkspace> feedWorkspace(const HomeFeedInputs& inputs) {
  // Without the app's services the machines and the timer are null, and the workspace is built all
  // the same.
  const auto machines = inputs.app ? inputs.app->terminals.conversationMachines : nullptr;
  TabsModel::Environment tabs{
      .conversationMachineReady = conversationMachineReadiness(machines),
      .observeMachineAnswers = conversationMachineAnswers(machines),
      .openTimer =
          inputs.app ? inputs.app->diagnostics.chatOpenTimer : nullptr};
  // Has to come before the move below, which gives the environment away to the workspace.
  fillTerminalTabs(tabs);
  return std::make_shared<WindowWorkspace>(std::move(tabs));
}

}  // namespace

HomeFeedModel::HomeFeedModel(HomeFeedInputs inputs, HomeFeedDefaults& defaults, Environment environment)
    : HomeFeedModel(feedWorkspace(inputs), std::move(inputs), defaults, std::move(environment)) {}

// Takes the inputs by reference and moves several fields out of them. The feed's constructor still
// reads app, notificationBridge and vmStreamManagerBox from the same object afterwards, so those
// must not be moved here. The order of members matters: tabs_, deck_ and titleBar_ point into
// workspace_, and the host builders read env_, platform_, storedDefaults_ and other members, so
// these must be set before the parts built from them. The builders get the feed as an argument
// because feed_ stands last in this list.
HomeFeedModel::Private::Private(HomeFeedModel& feed, std::shared_ptr<WindowWorkspace> workspace,
                                HomeFeedInputs& inputs, HomeFeedDefaults& defaults, Environment environment)
    : auth_(std::move(inputs.auth)), accountID_(std::move(inputs.accountID)),
      app_(inputs.app),
      refreshTimer_(inputs.app ? inputs.app->diagnostics.refreshTimer : nullptr),
      chatOpenTimer_(inputs.app ? inputs.app->diagnostics.chatOpenTimer : nullptr),
      streamGrace_(inputs.app ? inputs.app->accounts.backgroundStreamGrace : nullptr),
      api_(std::move(inputs.api)), syncEngine_(std::move(inputs.syncEngine)),
      channelViewModelCache_(std::move(inputs.channelViewModelCache)),
      vmStreamManager_(inputs.vmStreamManager()),
      pushManager_(std::move(inputs.pushManager)),
      platform_(inputs.app ? inputs.app->platform : platform::AppContext()),
      storedDefaults_(&defaults), env_(std::move(environment)),
      workspace_(workspace ? std::move(workspace) : feedWorkspace(inputs)),
      tabs_(&workspace_->tabs()), deck_(workspace_->deck),
      titleBar_(workspace_->titleBar),
      router(routerHost(feed), *tabs_, deck_, platform_.scheduler()),
      assembly(feed.loading(), feed.sidebar(), defaults),
      loader(loaderHost(feed), refreshTimer_, assembly),
      sidebarList(sidebarListHost(feed)),
      commands(commandsHost(feed)),
      feed_(feed) {}

// The callbacks look things up when they are called, not when the host is made. revealSidebar
// tests env_ at that moment, so a function put in later through environment() is used, and an
// empty one is skipped.
HomeFeedTargetRouterHost HomeFeedModel::Private::routerHost(HomeFeedModel& feed) {
  return HomeFeedTargetRouterHost{
      .tasks = feed.tasks_,
      .routing = feed.routing(),
      .allVMs = feed.loading().allVMs,
      .accounts = feed,
      .revealSidebar = [this] { if (env_.revealSidebar) env_.revealSidebar(); },
      .openedTargetChanged = [&feed](const std::optional<OpenedVMTarget>& before,
                                     const std::optional<OpenedVMTarget>& after) {
        feed.openedTargetChanged(before, after);
      },
      .chooseChatFocus = [&feed](std::optional<std::string> tabID) {
        feed.commandRouter().setChosenChatFocus(std::move(tabID));
      },
  };
}

// Derived values are passed as callbacks, so the list source gets the answer as it stands at the
// time of asking. Those that capture this rather than the feed call methods of Private.
HomeFeedSidebarListSourceHost HomeFeedModel::Private::sidebarListHost(HomeFeedModel& feed) {
  return HomeFeedSidebarListSourceHost{
      .loading = feed.loading(),
      .sidebar = feed.sidebar(),
      .creatingVMNames = feed.actions().creatingVMNames,
      .renamingConversation = feed.actions().renamingConversation,
      .defaults = *storedDefaults_,
      .isViewingAllAccounts = [&feed] { return feed.isViewingAllAccounts(); },
      .vmFilterSuggestions = [&feed] { return feed.vmFilterSuggestions(); },
      .sidebarFailedAccountLabels = [this] { return sidebarFailedAccountLabels(); },
      .visibleFeedRowSet = [&feed] { return feed.visibleFeedRowSet(); },
      .vmRecentChats = [this] { return vmRecentChats(); },
      .sidebarState = [this] { return sidebarState(); },
      .showsArchivedSection = [this] { return showsArchivedSection(); },
      .groupFeedByTags = [&feed](const std::vector<RecentFeedItem>& items) { return feed.groupFeedByTags(items); },
  };
}

// Window commands come back to the feed through these callbacks. hostingWindow may give null,
// since the window function can be unset or can itself return null.
HomeFeedWindowCommandsHost HomeFeedModel::Private::commandsHost(HomeFeedModel& feed) {
  return HomeFeedWindowCommandsHost{
      .tasks = feed.tasks_,
      .workspace = *workspace_,
      .openedTarget = feed.routing().openedVMBox.value,
      .owner = feed.routing().commandOwner,
      .hostingWindow = [this] { return env_.window ? env_.window() : nullptr; },
      .app = app_,
      .openSearch = [&feed] { feed.openSearch(); },
      .newChatInWindow = [&feed] { feed.newChatInWindow(); },
      .createVM = [&feed] { feed.createVM(); },
      .toggleQuickOpen = [&feed] { feed.toggleQuickOpen(); },
      .newChat = [&feed] { feed.newChatCommand(); },
      .newTerminal = [&feed] { feed.newTerminalCommand(); },
      .accountPickerMenu = [&feed](const std::string& title, std::function<void(const std::string&)> handler) {
        feed.accountPickerMenu(title, std::move(handler));
      },
      .showNewVMSheetForAccount = [&feed](std::string accountID) {
        return feed.showNewVMSheetForAccount(std::move(accountID));
      },
  };
}

// Gives the loader the state it works on and the feed steps it can trigger. It reads workspace,
// defaults, platform and environment members of Private, so it must run after those are set.
HomeFeedLoaderHost HomeFeedModel::Private::loaderHost(HomeFeedModel& feed) {
  return HomeFeedLoaderHost{
      .tasks = feed.tasks_,
      .loading = feed.loading(),
      .creatingVMNames = feed.actions().creatingVMNames,
      .filterTags = feed.sidebar().filterTags,
      .openedTarget = feed.routing().openedVMBox.value,
      .tabs = *tabs_,
      .defaults = *storedDefaults_,
      .platform = platform_,
      .environment = env_,
      .accounts = feed,
      .accountID = accountID_,
      .syncEngine = syncEngine_,
      .isViewingAllAccounts = [&feed] { return feed.isViewingAllAccounts(); },
      .accountScopeKey = [&feed] { return feed.accountScopeKey(); },
      .defaultAccountContext = [&feed] { return feed.defaultAccountContext(); },
      .loadConversationSummaries = [&feed]() -> QCoro::Task<void> {
        // The two loads run one after the other: the second starts only when the first has
        // finished.
        co_await feed.tasks().guard(feed.loadConversationSummariesForVMs(false));
        co_await feed.tasks().guard(feed.loadConversationSummariesForVMMap(false));
      },
      .closeArchivedTabs = [&feed] { return feed.closeArchivedTabs(); },
      .runSearchStep = [&feed] { feed.runSearchStep(); },
      .openLaunchConversationIfRequested = [&feed] { feed.openLaunchConversationIfRequested(); },
      .resetOpenings = [this] { resetOpenings(); },
  };
}

// Brings everything opened from the feed back to nothing: the opened target, the push gate, the
// pending requests and sheets, and the server search. A new kind of opening kept in the action
// state needs its own line here, or it would survive the reset.
void HomeFeedModel::Private::resetOpenings() {
  feed_.closeOpenedTarget();
  feed_.routing().pushGate = PushPresentationGate{};
  HomeFeedActionState& actions = feed_.actions();
  actions.newConvoRequest.set(std::nullopt);
  actions.vmEditingTags.set(std::nullopt);
  // Written only when a value is present, so an already empty state is left untouched.
  if (actions.convEditingTags.peek()) actions.convEditingTags.setAlways(std::nullopt);
  actions.vmCopying.set(std::nullopt);
  actions.vmPendingDelete.set(std::nullopt);
  actions.newVMSheet.set(std::nullopt);
  feed_.resetServerSearch();
}

// The four state objects must exist before Private, because its hosts reach them through
// loading(), sidebar(), routing() and actions() while it is being built. C++ initialises members
// in the order of their declaration, not of this list, so they must stay declared ahead of d.
HomeFeedModel::HomeFeedModel(std::shared_ptr<WindowWorkspace> workspace, HomeFeedInputs inputs,
                             HomeFeedDefaults& defaults, Environment environment)
    : loading_(std::make_unique<HomeFeedLoadState>()),
      sidebar_(std::make_unique<HomeFeedSidebarState>()),
      routing_(std::make_unique<HomeFeedRoutingState>()),
      actions_(std::make_unique<HomeFeedActionState>()),
      d(std::make_unique<Private>(*this, std::move(workspace), inputs, defaults, std::move(environment))) {
  platform::assertMainThread();
  // The app's one cache of diff snapshots; a feed without the app's services keeps none.
  if (d->app_) d->diffSnapshots_ = d->app_->conversations.diffSnapshots;
  // With an app registry the feed shares it; otherwise it makes one of its own and declares the
  // window commands in it, so commandRegistry_ is set either way.
  if (d->app_ && d->app_->shell.commandRegistry) {
    d->commandRegistry_ = d->app_->shell.commandRegistry;
  } else {
    auto own = std::make_shared<CommandRegistry>();
    declareWindowCommands(*own);
    d->commandRegistry_ = std::move(own);
  }
  d->following.appNotificationObservers_.center = &d->platform_.notificationCenter();
  // Built from the members of Private, not from the inputs, where those values were already moved
  // out; the bridge and the stream manager box are still in the inputs and are taken from there.
  d->account_ = AccountServices{d->accountID_,
                                d->api_,
                                d->syncEngine_,
                                inputs.notificationBridge,
                                d->channelViewModelCache_,
                                inputs.vmStreamManagerBox};
  // An accountSession supplied with the environment wins. After this block the function is set in
  // each case, so resolveAccountContext can call it without a test.
  if (!d->env_.accountSession) {
    if (AccountSessionStore* sessions = inputs.app ? inputs.app->accounts.sessions : nullptr) {
      // Captures the store as a plain pointer and keeps nothing alive, so the store must outlive
      // this feed.
      d->env_.accountSession = [sessions](std::string id, std::shared_ptr<AuthManager> auth) {
        return sessions->session(std::move(id), std::move(auth));
      };
    } else {
      // A feed without the app's services (a stand-in) opens no sessions.
      d->env_.accountSession = [](std::string,
                               std::shared_ptr<AuthManager>) -> QCoro::Task<std::optional<AccountServices>> {
        co_return std::nullopt;
      };
    }
  }
  // Gives a window function that answers null, so callers need not test whether one was supplied.
  if (!d->env_.window) d->env_.window = [] { return nullptr; };
  // A window opened later starts in the mode last chosen; this window keeps its own mode afterwards.
  sidebar().sceneModeRaw.setAlways(d->storedDefaults_->modeRaw());
  // The pages and sheets of the window's other features reach the feed, the window's account and its store through
  // its workspace.
  d->workspace_->offer(*this);
  // The same object is offered once for each interface, so a page can ask for the narrow one it
  // needs. Each offer has its matching withdraw in the destructor; add or remove them in pairs.
  d->workspace_->offer<WindowBasics>(*this);
  d->workspace_->offer<WindowAccounts>(*this);
  d->workspace_->offer<VMScreenHost>(*this);
  d->workspace_->offer<ToolTabHost>(*this);
  d->workspace_->offer<PaletteHost>(*this);
  d->workspace_->offer(d->account_);
  d->workspace_->offer(routing().storeKit);
}

// ---- Inputs ----

std::shared_ptr<VMArchiveUndoRelay>& HomeFeedModel::archiveUndoRelay() { return d->archiveUndoRelay_; }
const std::shared_ptr<AuthManager>& HomeFeedModel::auth() const { return d->auth_; }
const std::string& HomeFeedModel::accountID() const { return d->accountID_; }
const std::shared_ptr<APIClient>& HomeFeedModel::api() const { return d->api_; }
const std::shared_ptr<DrevanKitEngine>& HomeFeedModel::syncEngine() const { return d->syncEngine_; }
const std::shared_ptr<ChannelViewModelCache>& HomeFeedModel::channelViewModelCache() const {
  return d->channelViewModelCache_;
}
const std::shared_ptr<VMStreamManager>& HomeFeedModel::vmStreamManager() const { return d->vmStreamManager_; }
const std::shared_ptr<PushManager>& HomeFeedModel::pushManager() const { return d->pushManager_; }
const AppServices* HomeFeedModel::appServices() const { return d->app_; }
HomeFeedDefaults& HomeFeedModel::storedDefaults() const { return *d->storedDefaults_; }
const platform::AppContext& HomeFeedModel::platform() const { return d->platform_; }
const std::shared_ptr<NDVSnapshotCache>& HomeFeedModel::diffSnapshots() const { return d->diffSnapshots_; }
// Returns the live object, not a copy. Callbacks that read env_ when called, such as revealSidebar
// and hostingWindow, pick up a change made here.
HomeFeedModel::Environment& HomeFeedModel::environment() { return d->env_; }
std::int64_t HomeFeedModel::feedReloadCount() const { return d->loader.feedReloadCount(); }
std::int64_t HomeFeedModel::wholeFeedLoadCount() const { return d->loader.wholeFeedLoadCount(); }
WindowWorkspace& HomeFeedModel::workspace() { return *d->workspace_; }
const WindowWorkspace& HomeFeedModel::workspace() const { return *d->workspace_; }
bool HomeFeedModel::feedRowsMoved() const { return d->loader.feedRowsMoved(); }
const std::vector<platform::TaskHandle<void>>& HomeFeedModel::archiveTasks() const {
  return d->following.archiveTasks_;
}
void HomeFeedModel::dismissPalette() { d->workspace_->dismiss(presentations::quickOpen); }
OpenPlace HomeFeedModel::currentOpenPlace() const { return d->tabs_->openPlace; }
const std::optional<platform::TaskHandle<void>>& HomeFeedModel::shownListTask() const {
  return d->loader.shownListTask();
}
const std::vector<platform::TaskHandle<void>>& HomeFeedModel::handlerTasks() const {
  return d->following.handlerTasks_;
}

std::optional<HomeMode> HomeFeedModel::Private::homeMode() const {
  return homeModeFromRaw(feed_.sidebar().sceneModeRaw.get());
}
bool HomeFeedModel::isConversationsMode() const { return isConversationsModeRaw(sidebar_->sceneModeRaw.get()); }

// Null for a feed without the app's services, so callers have to allow for that.
MarkdownCaches *HomeFeedModel::markdownCaches() const {
  return d->app_ ? d->app_->conversations.markdownCaches : nullptr;
}

// The stopwatch belongs to the app and is shared, so a timing still running is finished before the
// next one starts. Without a stopwatch this does nothing.
void HomeFeedModel::Private::startOpenTiming(const std::string& conversationID, std::string cause) {
  if (!chatOpenTimer_) return;
  if (chatOpenTimer_->current()) chatOpenTimer_->finish(true);
  chatOpenTimer_->start(conversationID, std::move(cause));
}

// Undoes the constructor's links to things that can outlive the feed. All of it happens in the
// body, while the state objects and Private still exist; they are destroyed only after the body
// ends.
HomeFeedModel::~HomeFeedModel() {
  d->workspace_->withdraw(*this);
  d->workspace_->withdraw<WindowBasics>(*this);
  d->workspace_->withdraw<WindowAccounts>(*this);
  d->workspace_->withdraw<VMScreenHost>(*this);
  d->workspace_->withdraw<ToolTabHost>(*this);
  d->workspace_->withdraw<PaletteHost>(*this);
  d->workspace_->withdraw(d->account_);
  d->workspace_->withdraw(routing().storeKit);
  // The workspace may outlive the feed: its callbacks into the feed go with it.
  d->deck_.onEvict = nullptr;
  d->deck_.shownConversation = nullptr;
  // These two get functions that do nothing instead of null, so a title bar that lives on can
  // still call them.
  d->titleBar_.onNewTab = [] {};
  d->titleBar_.onArchive = [](const Tab&) {};
  d->workspace_->tabActionsBox->handlers = {};
  // Tasks and router are stopped here because the hosts hold references into state that is about
  // to go away.
  tasks_.end();
  d->router.stopFollowingTabs();
  if (loading().pendingFeedReload) loading().pendingFeedReload->cancel();
  if (sidebar().searchDebounceTask) sidebar().searchDebounceTask->cancel();
  if (sidebar().serverSearchTask) sidebar().serverSearchTask->cancel();
  if (d->storeSaveToken_) d->platform_.notificationCenter().removeObserver(d->storeSaveToken_);
}

// ---- Derived values ----

std::vector<std::string> HomeFeedModel::allTags() const { return FeedSort::allVMTags(loading().allVMs.get()); }


// Returns a copy of the set that Private keeps, so a caller may hold it while the feed changes.
std::set<std::string> HomeFeedModel::sharedVMNames() const { return *d->sharedVMNamesKept(); }

// Finds the VM names that more than one account uses, for which a name alone does not tell the
// account.
std::set<std::string> HomeFeedModel::Private::ambiguousVMNames() const {
  std::map<std::string, int> counts;
  for (const auto& [account, vms] : feed_.loading().accountVMs.get()) {
    // The set makes a name count once per account. If one account lists web twice and db once, and
    // another lists web, the counts are web 2 and db 1, and only web is returned.
    std::set<std::string> names;
    for (const VMListItem& vm : vms) names.insert(vm.vmName);
    for (const std::string& name : names) ++counts[name];
  }
  std::set<std::string> out;
  for (const auto& [name, count] : counts) {
    if (count > 1) out.insert(name);
  }
  return out;
}

// The mode is this window's own, while the density comes from the stored defaults.
bool HomeFeedModel::isTinyConversationFeed() const {
  return sidebar().sceneModeRaw.get() == rawValue(HomeMode::conversations) &&
         d->storedDefaults_->conversationDensity() == ConversationFeedDensity::tiny;
}

// ---- Account scope and contexts ----

bool HomeFeedModel::isViewingAllAccounts() const {
  // Choosing all accounts is not enough: with a single account left, the feed behaves as a
  // one-account feed. A missing auth manager also gives false.
  return d->auth_ && d->auth_->isViewingAllAccounts() && d->auth_->accounts().size() > 1;
}

// Names the set of accounts the feed covers, so that two scopes can be compared as text. Accounts
// b and a viewed together give "all:a,b"; account a alone gives "one:a".
std::string HomeFeedModel::accountScopeKey() const {
  if (!isViewingAllAccounts()) return "one:" + d->accountID_;
  std::vector<std::string> ids;
  for (const AuthAccount& account : d->auth_->accounts()) ids.push_back(account.id);
  // Sorted so that the same accounts in another order give the same key.
  std::sort(ids.begin(), ids.end());
  std::string key = "all:";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) key += ',';
    key += ids[i];
  }
  return key;
}

// The services are those of the window's own account in each case; only the label varies. It is
// taken from the own account if listed, else from the active account, else it stays "(account)".
HomeAccountContext HomeFeedModel::defaultAccountContext() const {
  HomeAccountContext context{d->account_, "(account)"};
  if (!d->auth_) return context;
  const auto& accounts = d->auth_->accounts();
  auto own =
      std::find_if(accounts.begin(), accounts.end(), [&](const AuthAccount& a) { return a.id == d->accountID_; });
  if (own != accounts.end()) {
    context.accountLabel = feedAccountLabel(*own);
  } else if (auto active = d->auth_->activeAccount()) {
    context.accountLabel = feedAccountLabel(*active);
  }
  return context;
}

// Always gives a context: a missing name, an unknown VM or an account whose context is not loaded
// falls back to the window's account. Use knownAccountContext where a wrong account would do harm.
HomeAccountContext HomeFeedModel::accountContext(const std::optional<std::string>& vmName) const {
  if (vmName) {
    const auto& ids = loading().vmAccountIDs.get();
    if (auto id = ids.find(*vmName); id != ids.end()) {
      const auto& contexts = loading().allAccountContexts.get();
      if (auto context = contexts.find(id->second); context != contexts.end()) return context->second;
    }
  }
  return defaultAccountContext();
}

// The strict form of accountContext, which returns nothing instead of guessing. In a one-account
// feed a given id must be the window's own. If two accounts each have a VM named web, the name
// alone gives nothing, while the name with an account id is looked up by that id.
std::optional<HomeAccountContext> HomeFeedModel::knownAccountContext(
    const std::string& vmName, const std::optional<std::string>& accountID) const {
  if (accountID) {
    if (!isViewingAllAccounts()) {
      if (*accountID == d->accountID_) return defaultAccountContext();
      return std::nullopt;
    }
    return accountContextByID(*accountID);
  }
  if (!isViewingAllAccounts()) return defaultAccountContext();
  // Must come before the lookup below, since vmAccountIDs holds a single id per name and would
  // settle on one of the accounts.
  if (d->ambiguousVMNames().contains(vmName)) return std::nullopt;
  const auto& ids = loading().vmAccountIDs.get();
  auto id = ids.find(vmName);
  if (id == ids.end()) return std::nullopt;
  return accountContextByID(id->second);
}

// Looks only at what is already loaded and opens no session; resolveAccountContext does that.
std::optional<HomeAccountContext> HomeFeedModel::accountContextByID(const std::string& id) const {
  if (!d->auth_) return std::nullopt;
  const auto& accounts = d->auth_->accounts();
  // Checked ahead of the cache, so a context kept for an account that is no longer listed is not
  // returned.
  if (std::none_of(accounts.begin(), accounts.end(), [&](const AuthAccount& a) { return a.id == id; })) {
    return std::nullopt;
  }
  if (id == d->accountID_) return defaultAccountContext();
  const auto& contexts = loading().allAccountContexts.get();
  if (auto it = contexts.find(id); it != contexts.end()) return it->second;
  return std::nullopt;
}

std::optional<std::string> HomeFeedModel::accountLabel(const HomeAccountContext& context) const {
  if (isViewingAllAccounts()) return context.accountLabel;
  return std::nullopt;
}

// When all accounts are viewed there is no default: the result stays empty until newVMAccountID
// names a listed account whose context is loaded.
std::optional<HomeAccountContext> HomeFeedModel::newVMAccountContext() const {
  if (!isViewingAllAccounts()) return defaultAccountContext();
  const auto& chosen = actions().newVMAccountID.get();
  if (!chosen) return std::nullopt;
  return accountContextByID(*chosen);
}

// The id is taken by value, so it lives in the coroutine and stays valid across the wait, also for
// the lambda that captures it by reference.
QCoro::Task<std::optional<HomeAccountContext>> HomeFeedModel::resolveAccountContext(std::string id) {
  auto hasAccount = [this, &id] {
    const auto& accounts = d->auth_->accounts();
    return std::any_of(accounts.begin(), accounts.end(), [&](const AuthAccount& a) { return a.id == id; });
  };
  // The test for auth_ must stay first, because hasAccount uses it without checking.
  if (!d->auth_ || !isViewingAllAccounts() || !hasAccount()) co_return std::nullopt;
  if (auto it = loading().allAccountContexts.peek().find(id); it != loading().allAccountContexts.peek().end())
    co_return it->second;

  auto auth = d->auth_;
  auto session = co_await tasks_.guard(d->env_.accountSession(id, auth));
  // Asked again because accounts can be removed, or the view narrowed to one account, while the
  // session was opening. Nothing waits after this point, so the search below is sure to find the
  // account.
  if (!session || !isViewingAllAccounts() || !hasAccount()) co_return std::nullopt;

  const auto& accounts = d->auth_->accounts();
  auto account = std::find_if(accounts.begin(), accounts.end(), [&](const AuthAccount& a) { return a.id == id; });
  HomeAccountContext context{*session, feedAccountLabel(*account)};
  // Kept for later calls, which then return above without opening a session; a context stored
  // during the wait is replaced.
  loading().allAccountContexts.mutate([&](auto& map) { map.insert_or_assign(id, context); });
  co_return context;
}

// Goes on only while a voice provider is pending. If the account cannot be resolved, the voice
// state is left as it was.
QCoro::Task<void> HomeFeedModel::Private::startVoiceForAccount(std::string id) {
  if (!feed_.actions().pendingVoiceProvider.get()) co_return;
  auto context = co_await feed_.tasks_.guard(feed_.resolveAccountContext(id));
  if (!context) co_return;
  feed_.actions().voiceAccountID.set(id);
  feed_.actions().pendingVoiceProvider.set(std::nullopt);
  // Set last, so that whatever reacts to the provider already finds the account chosen.
  feed_.actions().voiceProvider.set(VoiceProviderKind::openai);
}

QCoro::Task<void> HomeFeedModel::showNewVMSheetForAccount(std::string id) {
  auto context = co_await tasks_.guard(resolveAccountContext(id));
  if (!context) co_return;
  // The account goes in before the sheet request, so that newVMAccountContext already answers for
  // it when the sheet appears.
  actions().newVMAccountID.set(id);
  actions().newVMSheet.set(NewVMSheetRequest::make());
}

}  // namespace orvek

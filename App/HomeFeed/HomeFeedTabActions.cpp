// The tab actions the window's screens use (bound to this feed's tab model, adding the account and conversation
// a screen does not know), the open place of one action, and the hooks on the title bar and the detail deck.

#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/ChannelViewModelCacheAccess.h"
#include "App/HomeFeed/HomeFeedModelPrivate.h"
#include "App/SignIn/SessionServices.h"

namespace orvek {

// Sets the open place just while the action runs. Openings made during the call see it, but work
// the action puts off until later finds the previous place again.
void HomeFeedModel::withOpenPlace(OpenPlace place, const std::function<void()>& action) {
  const OpenPlace previous = d->tabs_->openPlace;
  // A request for a new tab inside a split keeps the split. Other combinations take the requested
  // place, so asking for the current place within a split does leave it for the length of the
  // call.
  d->tabs_->openPlace = (place == OpenPlace::newTab && previous == OpenPlace::split) ? OpenPlace::split : place;
  // Restored even when the action throws, so one failed opening does not leave later ones in the wrong place.
  struct Restore {
    TabsModel& tabs;
    OpenPlace place;
    // Nested calls unwind in reverse order, each putting back the place it found on entry.
    ~Restore() { tabs.openPlace = place; }
  } restore{*d->tabs_, previous};
  // An empty action is accepted: the place is set and put back with nothing run in between.
  if (action) action();
}

void HomeFeedModel::Private::openViewerTab(const ViewedContent& content, const std::string& title) {
  std::optional<Tab> source = tabs_->selection() ? tabs_->selectedTab() : std::nullopt;
  // Without a selected tab the last one serves as the source, so the viewer still belongs to a VM
  // that has a tab.
  if (!source && !tabs_->tabs().empty()) source = tabs_->tabs().back();
  const auto& opened = feed_.routing().openedVMBox.value.peek();
  Tab tab;
  tab.id = newTabID();
  tab.vmName = source ? source->vmName : (opened ? opened->vmName : std::string());
  // Name and account fall back separately. A source tab without an account keeps its VM name but
  // takes the account of the opened target, and with neither a tab nor a target the name is empty
  // and the account unset.
  tab.accountID = source && source->accountID ? source->accountID : (opened ? opened->accountID : std::nullopt);
  tab.kind = TabKind::viewer;
  tab.title = title;
  tab.content = content;
  tabs_->open(tab, OpenDisposition::push);
}

void HomeFeedModel::Private::openTerminalSessionTab(const std::string& vmName,
                                                    const std::optional<std::string>& session) {
  // The caller passes no account, so that of the current tab is added here. An unset session is
  // handed on as it is.
  tabs_->openTerminalSession(vmName, currentTabAccountID(), session);
}

TabActions::Handlers HomeFeedModel::Private::makeTabActionHandlers() {
  TabActions::Handlers h;
  // Handlers that merely forward capture this pointer, and those that need the feed or the current
  // account capture the object itself. Neither capture owns anything, so the handlers must not be
  // called once the tab model or this object is gone.
  TabsModel* tabs = tabs_;
  h.bindChat = [tabs](const std::string& vm, const std::optional<std::string>& conversation,
                      const std::optional<std::string>& title) { tabs->bindChat(vm, conversation, title); };
  // The caller supplies the account here, unlike the git, terminal and web handlers below, which
  // look up the current tab's account when they are called.
  h.openKind = [tabs](TabKind kind, const std::string& vm, const std::optional<std::string>& account,
                      const std::optional<std::string>& conversation) {
    tabs->tabForOpening(kind, vm, account, conversation);
  };
  h.openChat = [this](const std::string& vm, const std::optional<std::string>& account,
                      const std::string& conversation) {
    // Goes through the feed's own opening path instead of straight to the tab model.
    feed_.openTarget(OpenedVMTarget{.vmName = vm, .conversationID = conversation, .accountID = account});
  };
  // The place is read at the time of the call, so a new chat started inside `opening` with a new
  // tab or a split passes true, and one in the current place passes false.
  h.newChat = [this](const std::string& vm) { feed_.startNewChat(vm, tabs_->openPlace != OpenPlace::current); };
  h.openViewer = [this](const ViewedContent& content, const std::string& title) { openViewerTab(content, title); };
  h.openGit = [this](TabKind kind, const std::string& vm, const std::optional<std::string>& repoCwd,
                     const std::optional<std::string>& commit, const std::optional<std::string>& to,
                     const std::optional<std::string>& conversation) {
    tabs_->openGit(kind, vm, currentTabAccountID(), repoCwd, commit, to, conversation);
  };
  h.openTerminal = [this](const std::string& vm, const std::optional<std::string>& command,
                          const std::optional<std::string>& folder) {
    // Besides the account, the terminal gets the conversation now shown for that VM, which the
    // calling screen does not pass.
    tabs_->openTerminal(vm, currentTabAccountID(), command, folder, tabs_->shownConversationID(vm));
  };
  h.bindTerminal = [tabs](const std::string& vm, const std::string& session) { tabs->bindTerminal(vm, session); };
  h.closeTerminal = [tabs](const std::string& vm, const std::string& session) {
    // Closes without a replacement session and returns the tab model's answer, whereas
    // closeTerminalSession below can name a replacement and returns nothing.
    return tabs->closeTerminal(vm, session, std::nullopt);
  };
  h.takeTerminalCommand = [tabs](const std::string& vm) { return tabs->takeTerminalCommand(vm); };
  h.openTerminalSession = [this](const std::string& vm, const std::optional<std::string>& session) {
    openTerminalSessionTab(vm, session);
  };
  h.closeTerminalSession = [tabs](const std::string& vm, const std::string& session,
                                  const std::optional<std::string>& replacement) {
    tabs->closeTerminal(vm, session, replacement);
  };
  h.terminalSessionsInTabs = [tabs](const std::string& vm) { return tabs->terminalSessionsInTabs(vm); };
  h.openWeb = [this](const std::string& vm, const std::optional<QUrl>& url) {
    tabs_->openWeb(vm, currentTabAccountID(), url);
  };
  h.takeWebURL = [tabs](const std::string& vm) { return tabs->takeWebURL(vm); };
  h.archiveChat = [this](const std::string& vm, const std::string& conversation) {
    feed_.archiveConversation(vm, conversation);
  };
  // Other handlers called within the action see this place, because they share the one tab model
  // whose place is switched.
  h.opening = [this](OpenPlace place, const std::function<void()>& action) { feed_.withOpenPlace(place, action); };
  h.openPlace = [this] { return feed_.currentOpenPlace(); };
  return h;
}

void HomeFeedModel::installTabActionsAndHooks() {
  // The handlers go into the box before the title bar receives actions built on it, so code that
  // reacts to the new value finds them filled in. The hooks set below capture this model, so they
  // must not be called after it is destroyed.
  d->workspace_->tabActionsBox->handlers = d->makeTabActionHandlers();
  d->titleBar_.tabActions.set(TabActions(d->workspace_->tabActionsBox));
  d->titleBar_.onNewTab = [this] { newChatCommand(); };
  d->titleBar_.onArchive = [this](const Tab& tab) {
    // A tab that has no conversation yet has nothing to archive, so the request is dropped.
    if (tab.conversationID) archiveConversation(tab.vmName, *tab.conversationID);
  };
  d->deck_.onEvict = [this](const std::string& key, const OpenedVMTarget& target) { d->evictDeckPage(key, target); };
  d->deck_.shownConversation = [this](const std::string& key, const OpenedVMTarget& target) {
    return d->deckPageConversation(key, target);
  };
}

HomeAccountContext HomeFeedModel::Private::deckPageContext(const OpenedVMTarget& target) const {
  if (target.accountID) {
    // An account id that no longer resolves is not an error: the lookup falls through to the
    // context of the target's VM, just as for a target without an account.
    if (auto context = feed_.accountContextByID(*target.accountID)) return *context;
  }
  return feed_.accountContext(target.vmName);
}

void HomeFeedModel::Private::evictDeckPage(const std::string& key, const OpenedVMTarget& target) {
  const HomeAccountContext context = deckPageContext(target);
  if (!context.channelViewModelCache) return;
  // The model is taken out of the cache first and then shut down. With no entry under this VM and
  // key, nothing else happens.
  if (auto removed = context.channelViewModelCache->removeModel({target.vmName, key})) {
    // The cache entry does not carry the model's type and the cast is unchecked, so what is stored
    // under these keys has to be a ChannelViewModel.
    if (auto model = std::static_pointer_cast<ChannelViewModel>(removed->model)) model->stopObserving();
    // The claim is released even when the entry held no model, and an entry may come without a
    // release function.
    if (removed->releaseComposerClaim) removed->releaseComposerClaim();
  }
}

// An empty result can mean no cache, no model for the page, or a model without a conversation so
// far, and the deck cannot tell these apart.
std::optional<std::string> HomeFeedModel::Private::deckPageConversation(const std::string& key,
                                                                        const OpenedVMTarget& target) const {
  const HomeAccountContext context = deckPageContext(target);
  if (!context.channelViewModelCache) return std::nullopt;
  const auto model = existingModel(*context.channelViewModelCache, target.vmName, key);
  if (!model) return std::nullopt;
  return model->selection().conversationID().peek();
}

}  // namespace orvek

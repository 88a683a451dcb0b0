// Actions of the home feed: new chats and the New Terminal command, archiving feed conversations and deleting
// drafts, with the neighbour the selected tab moves to.

#include <algorithm>
#include <random>

#include "App/Conversation/ChannelViewModelCacheAccess.h"
#include "App/HomeFeed/FeedSort.h"
#include "App/HomeFeed/HomeFeedLog.h"
#include "App/HomeFeed/HomeFeedModelPrivate.h"
#include "App/TerminalCore/TerminalConnection.h"
#include "App/Networking/API/APIClient.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "App/SignIn/SessionServices.h"
#include "AppCore/ArchiveSuccessor.h"
#include "DrevanKit/DrevanClient.h"
#include "DrevanKit/Store.h"
#include "Platform/Failure.h"
#include "Platform/UserDefaults.h"
#include "Platform/ErrorText.h"

namespace orvek {

namespace {

constexpr const char* kLastUsedNewChatVMKey = "newChat.lastUsedVM";

// Marks a conversation archived (or not) in an account's cache, on the store's own executor.
QCoro::Task<void> actionsSetArchived(std::shared_ptr<DrevanKitEngine> engine, bool archived, std::string id,
                                     std::string vm) {
  auto store = engine->client()->store();
  auto write = [store, archived, id, vm] { store->setArchived(archived, id, vm); };
  co_await store->executor().run(write);
}

}  // namespace


// ---- New chats and terminals ----

void HomeFeedModel::startNewChat(const std::string& vmName, bool inNewTab) {
  actions().newConvSalt.set(actions().newConvSalt.peek() + 1);
  const auto context = accountContext(vmName);
  if (context.channelViewModelCache) context.channelViewModelCache->forgetInitialConversations(vmName);
  routing().nextOpen.set(inNewTab ? OpenDisposition::newTab : OpenDisposition::push);
  OpenedVMTarget target{vmName};
  target.forceNewConversation = true;
  target.salt = actions().newConvSalt.peek();
  openTarget(target);
}

std::optional<std::string> HomeFeedModel::currentVMName() const {
  if (auto tab = d->tabs_->selectedTab(); tab && !tab->vmName.empty()) return tab->vmName;
  if (const auto& opened = routing().openedVMBox.value.peek()) return opened->vmName;
  return std::nullopt;
}

std::optional<std::string> HomeFeedModel::defaultNewChatVM() const {
  std::map<std::string, VMShareKind> kinds;
  for (const VMListItem& vm : loading().allVMs.get()) kinds.try_emplace(vm.vmName, vm.shareKind);
  std::vector<std::pair<std::string, VMShareKind>> feedVMs, listed;
  for (const auto& item : loading().feed.get()) {
    if (const auto* vm = item.asVM()) {
      auto kind = kinds.find(vm->vmName);
      feedVMs.emplace_back(vm->vmName, kind == kinds.end() ? VMShareKind::own : kind->second);
    }
  }
  for (const VMListItem& vm : loading().allVMs.get()) listed.emplace_back(vm.vmName, vm.shareKind);
  return FeedSort::defaultNewChatVMChoice(d->platform_.standardDefaults().stringForKey(kLastUsedNewChatVMKey), feedVMs,
                                          listed);
}

void HomeFeedModel::newChatCommand() {
  if (auto tab = d->tabs_->selectedTab()) {
    startNewChat(tab->vmName, true);
    return;
  }
  if (auto vm = defaultNewChatVM()) {
    startNewChat(*vm, true);
  } else {
    createVM();
  }
}

void HomeFeedModel::newTerminalCommand() {
  const auto vm = currentVMName();
  if (!vm) return;
  // The terminal's commands name the VM; a name that is not a plain host label is refused before any is built.
  if (!TerminalConnection::isValidHostLabel(*vm)) {  // the rule the terminal applies to a host name
    actions().actionError.set("“" + *vm + "” is not a valid VM name, so no terminal was opened.");
    return;
  }
  std::optional<std::string> account;
  if (auto tab = d->tabs_->selectedTab(); tab && tab->accountID) {
    account = tab->accountID;
  } else if (const auto& opened = routing().openedVMBox.value.peek()) {
    account = opened->accountID;
  }
  Tab tab;
  tab.id = newTabID();
  tab.accountID = account;
  tab.vmName = *vm;
  tab.kind = TabKind::terminal;
  tab.newChatSalt = newChatSalt();
  tab.terminalConversationID = d->tabs_->shownConversationID(*vm);
  d->tabs_->open(tab, OpenDisposition::newTab);
}

void HomeFeedModel::createVM() {
  if (isViewingAllAccounts()) {
    // The account picker ("Create VM in…") chooses the account first.
    d->workspace_->present({presentations::createVMAccountPicker});
    return;
  }
  actions().newVMAccountID.set(d->accountID_);
  actions().newVMSheet.set(NewVMSheetRequest::make());
}

// ---- Sidebar order and the neighbour of a conversation ----

std::vector<RecentConversation> HomeFeedModel::Private::listedConversations(const RecentFeedItem& item) const {
  if (const auto* c = item.asConversation()) return {*c};
  const auto* vm = item.asVM();
  const auto overrides = storedDefaults_->vmChatsOverrideSet();
  const bool expanded = storedDefaults_->vmChatsExpandedByDefault() != overrides.contains(vm->vmName);
  if (!expanded) return {};
  const auto& steps = feed_.loading().vmChatsStep.get();
  const int step = [&] {
    auto it = steps.find(vm->vmName);
    return it == steps.end() ? 0 : std::max(it->second, 0);
  }();
  const bool showsArchived = storedDefaults_->vmsShowingArchivedSet().contains(vm->vmName);
  std::size_t count = step == 0 ? 3 : step == 1 ? 6 : step == 2 ? 10 : (showsArchived ? 10 * (step - 1) : 10);
  std::vector<RecentConversation> chats;
  for (const auto& other : feed_.loading().feed.get()) {
    if (chats.size() >= count) break;
    const auto* c = other.asConversation();
    if (c && c->vmName == vm->vmName && !c->parentConversationID &&
        !feed_.loading().locallyArchivedConvIDs.get().contains(c->conversationID)) {
      chats.push_back(*c);
    }
  }
  return chats;
}

std::vector<RecentConversation> HomeFeedModel::Private::sidebarConversations() const {
  auto items = feed_.visibleFeed();
  if (feed_.sidebar().groupByTags.get()) {
    std::vector<RecentFeedItem> grouped;
    for (auto& group : feed_.groupFeedByTags(items))
      grouped.insert(grouped.end(), group.items.begin(), group.items.end());
    items = std::move(grouped);
  }
  std::vector<RecentConversation> out;
  for (const auto& item : items) {
    auto listed = listedConversations(item);
    out.insert(out.end(), listed.begin(), listed.end());
  }
  return out;
}

void HomeFeedModel::selectNeighbour(const RecentConversation& c) {
  const auto tab = d->tabs_->selectedTab();
  if (!tab || tab->kind != TabKind::chat || tab->vmName != c.vmName || tab->conversationID != c.conversationID) return;
  const auto order = d->sidebarConversations();
  std::vector<std::string> ids;
  for (const auto& o : order) ids.push_back(o.conversationID);
  const auto next = ArchiveSuccessor::successor(c.conversationID, ids);
  if (!next) return;
  auto neighbour = std::find_if(order.begin(), order.end(),
                                [&](const RecentConversation& o) { return o.conversationID == *next; });
  routing().nextOpen.set(OpenDisposition::replace);
  openTarget(OpenedVMTarget{neighbour->vmName, neighbour->conversationID});
}

// ---- Archiving and deleting ----

void HomeFeedModel::archiveConversation(const std::string& vmName, const std::string& conversationID) {
  for (const auto& item : loading().feed.peek()) {
    if (const auto* c = item.asConversation(); c && c->conversationID == conversationID) {
      archiveFeedConversation(*c);
      return;
    }
  }
  const auto& vms = loading().allVMs.peek();
  auto vm = std::find_if(vms.begin(), vms.end(), [&](const VMListItem& v) { return v.vmName == vmName; });
  if (vm == vms.end() || !vm->drevanURL) return;
  RecentConversation c;
  c.vmName = vmName;
  c.conversationID = conversationID;
  c.drevanURL = vm->drevanURL;
  archiveFeedConversation(c);
}

void HomeFeedModel::archiveFeedConversation(const RecentConversation& c) {
  const auto context = knownAccountContext(c.vmName, std::nullopt);
  if (!context || !context->syncEngine) {
    // Two accounts list a VM of this name and the conversation's account cannot be told: archiving with the
    // window's own account could touch the wrong VM.
    actions().actionError.set("“" + c.vmName +
                              "” is listed by more than one account, so the conversation was not archived.");
    return;
  }
  loading().archivedHere.mutate([&](auto& ids) { ids.insert(c.conversationID); });
  selectNeighbour(c);
  // The cache follows the agent even when the feed goes meanwhile; the feed is touched only while it lives.
  auto task = [this, scope = tasks_.ref(), c, context = *context]() -> QCoro::Task<void> {
    co_await actionsSetArchived(context.syncEngine, true, c.conversationID, c.vmName);
    if (!scope.isActive()) co_return;
    co_await scope.guard(loadFeed());
    if (!c.drevanURL || !context.api) co_return;
    std::optional<std::string> failure;
    try {
      co_await context.api->archiveConversation(*c.drevanURL, c.conversationID);
    } catch (...) {
      platform::logCaughtFailure(homeFeedLog(), "archiveFeedConversation");
      failure = platform::currentErrorText();
    }
    if (!failure) co_return;
    // The agent kept it: the cache says so again and the user hears why the conversation came back.
    co_await actionsSetArchived(context.syncEngine, false, c.conversationID, c.vmName);
    if (!scope.isActive()) co_return;
    loading().archivedHere.mutate([&](auto& ids) { ids.erase(c.conversationID); });
    actions().actionError.set("The conversation could not be archived: " + *failure);
    co_await loadFeed();
  };
  d->following.archiveTasks_.push_back(platform::TaskHandle<void>::start(std::move(task)));
  std::erase_if(d->following.archiveTasks_, [](const auto& t) { return t.isFinished(); });
}

void HomeFeedModel::deleteDraft(const RecentConversation& draft) {
  if (!draft.drevanURL || draft.drevanURL->empty()) return;
  const auto context = knownAccountContext(draft.vmName, std::nullopt);
  if (!context || !context->syncEngine) {
    actions().actionError.set("“" + draft.vmName +
                              "” is listed by more than one account, so the draft was not deleted.");
    return;
  }
  // The cached conversation models let go of the draft, so no pending autosave recreates it; the slots they answer
  // are the new-chat tabs that were writing it.
  std::set<std::string> draftSlots;
  if (context->channelViewModelCache) {
    for (auto& slot : releaseDraft(*context->channelViewModelCache, draft.conversationID, draft.vmName)) {
      draftSlots.insert(std::move(slot));
    }
  }
  selectNeighbour(draft);
  // New-chat tabs writing the draft and tabs showing it close now; they come back if the agent refuses the deletion.
  std::vector<Tab> closed;
  for (const Tab& tab : d->tabs_->tabs()) {
    if (tab.kind == TabKind::chat && !tab.conversationID && draftSlots.contains(tabIDString(tab.id))) {
      closed.push_back(tab);
    }
  }
  for (const Tab& tab : d->tabs_->tabs()) {
    if (tab.kind == TabKind::chat && tab.conversationID == draft.conversationID) closed.push_back(tab);
  }
  for (const Tab& tab : closed) d->tabs_->closeTab(tab.id, false);
  if (!closed.empty() && d->tabs_->tabs().empty()) startNewChat(draft.vmName, true);
  hideConversationLocally(draft.conversationID);

  // The deletion runs to its end even when the feed goes meanwhile; the feed is touched only while it lives.
  auto task = [this, scope = tasks_.ref(), draft, closed, context = *context]() -> QCoro::Task<void> {
    bool deleted = true;
    try {
      co_await context.syncEngine->client()->deleteConversation(*draft.drevanURL, draft.conversationID, draft.vmName);
    } catch (...) {
      platform::logCaughtFailure(homeFeedLog(), "deleteDraft");
      deleted = false;
    }
    if (!scope.isActive()) co_return;
    if (!deleted) {
      unhideConversationLocally(draft.conversationID);
      for (const Tab& tab : closed) d->tabs_->open(tab, OpenDisposition::newTab);
      actions().actionError.set(std::string("The draft could not be deleted."));
      co_return;
    }
    co_await scope.guard(loadFeed());
    unhideConversationLocally(draft.conversationID);
  };
  d->following.archiveTasks_.push_back(platform::TaskHandle<void>::start(std::move(task)));
  std::erase_if(d->following.archiveTasks_, [](const auto& t) { return t.isFinished(); });
}

QCoro::Task<void> HomeFeedModel::closeArchivedTabs() {
  std::vector<Tab> chats;
  for (const Tab& tab : d->tabs_->tabs()) {
    if (tab.kind == TabKind::chat && tab.conversationID) chats.push_back(tab);
  }
  if (chats.empty()) {
    loading().tabConvsSeenLive.set({});
    co_return;
  }
  std::set<std::string> open;
  std::map<std::string, std::vector<std::string>> byVM;
  std::vector<std::string> vmOrder;
  for (const Tab& tab : chats) {
    open.insert(*tab.conversationID);
    auto [it, inserted] = byVM.try_emplace(tab.vmName);
    if (inserted) vmOrder.push_back(tab.vmName);
    it->second.push_back(*tab.conversationID);
  }
  std::set<std::string> local = loading().locallyArchivedConvIDs.peek();
  local.insert(loading().archivedHere.peek().begin(), loading().archivedHere.peek().end());
  std::set<std::string> archived;
  for (const auto& id : local) {
    if (open.contains(id)) archived.insert(id);
  }
  for (const auto& vm : vmOrder) {
    auto engine = accountContext(vm).syncEngine;
    if (!engine) continue;
    auto ids = byVM[vm];
    auto answer = co_await tasks_.guard(engine->client()->archivedConversationIDs(std::move(ids)));
    archived.insert(answer.begin(), answer.end());
  }
  const auto [close, seenLive] = ArchivedTabSweep::sweep(open, archived, loading().tabConvsSeenLive.peek(), local);
  loading().tabConvsSeenLive.set(seenLive);
  loading().archivedHere.mutate([&](auto& ids) {
    for (const auto& id : local) ids.erase(id);
  });
  if (close.empty()) co_return;
  if (auto vm = d->tabs_->sweepArchivedConversations(close); vm && d->tabs_->tabs().empty()) startNewChat(*vm, true);
}

}  // namespace orvek

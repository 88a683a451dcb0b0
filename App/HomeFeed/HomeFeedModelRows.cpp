// Actions of the feed's rows and menus: opening, the VM and conversation menus, chats toggles and refreshes, and
// the archive, unarchive, tag, rename and mark-unread requests to the agents.

#include <algorithm>

#include <QtCore/QUrl>

#include "App/Conversation/ActiveConversationTracker.h"
#include "App/Conversation/ConversationPin.h"
#include "App/Services/AppServices.h"
#include "App/HomeFeed/FeedSort.h"
#include "App/HomeFeed/HomeFeedSidebarChats.h"
#include "App/HomeFeed/HomeFeedLog.h"
#include "App/HomeFeed/HomeFeedModelPrivate.h"
#include "App/Networking/API/APIClient.h"
#include "App/Networking/Clipboard.h"
#include "App/SignIn/AuthManager.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "App/SignIn/SessionServices.h"
#include "DrevanKit/DrevanClient.h"
#include "Platform/Failure.h"
#include "Platform/Json.h"
#include "Platform/Text.h"
#include "Platform/ErrorText.h"
#include "Platform/Widgets/Desktop.h"

namespace orvek {
namespace {

// False for a missing optional as well as for one holding an empty string, so callers may
// dereference right after a true answer.
bool rowsNonEmpty(const std::optional<std::string>& s) { return s && !s->empty(); }

// A hook that is set takes the text instead of the system clipboard; an empty std::function falls
// through to copyToClipboard.
void rowsCopy(const std::function<void(std::string)>& hook, std::string text) {
  if (hook) {
    hook(std::move(text));
  } else {
    copyToClipboard(std::move(text));
  }
}

void rowsOpenURL(const std::function<void(std::string)>& hook, const std::string& url) {
  if (hook) {
    hook(url);
    return;
  }
  const QUrl parsed(QString::fromStdString(url));
  if (parsed.isValid() && (parsed.scheme() == "https" || parsed.scheme() == "http")) {
    platform::openOrExplain(parsed, "the page in the browser");
  }
}

// Builds the JSON form in which tags are passed to setLocalTags. No tags give "[]", and the tags a
// and b give ["a","b"]; the serializer escapes quotes and backslashes inside a tag.
std::string rowsTagsJSON(const std::vector<std::string>& tags) {
  boost::json::array array;
  for (const auto& tag : tags) array.emplace_back(tag);
  return boost::json::serialize(array);
}

// The text of a failed agent request: an agent too old for it is named in a request to upgrade it; any other
// failure shows its own description. `endpointMissing` tells which errors mean "too old".
std::string rowsFailureText(const std::exception_ptr& error, const std::string& vmName, const std::string& what,
                            bool (*endpointMissing)(const DrevanKit::APIError&)) {
  // The predicate runs only for an APIError. A runtime_error thrown by the tasks below, for
  // example for a missing account, goes straight to its own text.
  if (const auto* e = platform::exceptionAs<DrevanKit::APIError>(error); e && endpointMissing(*e)) {
    return "Drevan on " + vmName + " is too old to " + what + ". Upgrade it and try again.";
  }
  return platform::errorText(error);
}

// For requests without a dedicated "endpoint missing" error: an agent that answers 404 or 405 is
// taken not to know the request. Used for marking unread.
bool rowsUnknownRequest(const DrevanKit::APIError& e) {
  return e.kind() == DrevanKit::APIError::Kind::badStatus && (e.statusCode() == 404 || e.statusCode() == 405);
}

// For requests where the client itself reports the missing endpoint as its own error kind, as
// renaming does; a plain 404 with kind badStatus does not count here.
bool rowsEndpointMissing(const DrevanKit::APIError& e) {
  return e.kind() == DrevanKit::APIError::Kind::drevanEndpointMissing;
}

}  // namespace

// ---- Row list and menus ----

FeedRowListInputs HomeFeedModel::rowListInputs(const std::vector<RecentFeedItem>& items) const {
  // Gathers what the row builder needs into one value. Most fields are copies taken now, but the
  // three callbacks capture `this` and read the model when called, so the result must not outlive
  // the model.
  const HomeFeedDefaults& defaults = storedDefaults();
  FeedRowListInputs in;
  in.allVMs = loading().allVMs.get();
  in.firstConversationID = firstConversationID(items);
  in.deletingVMNames = actions().deletingVMNames.get();
  in.refreshingVMNames = actions().refreshingVMNames.get();
  in.vmRefreshError = actions().vmRefreshError.get();
  in.vmChatsExpandedByDefault = defaults.vmChatsExpandedByDefault();
  in.vmChatsOverrides = defaults.vmChatsOverrideSet();
  in.vmsShowingArchived = defaults.vmsShowingArchivedSet();
  in.density = defaults.conversationDensity();
  in.conversationsMode = sidebar().sceneModeRaw.get() == rawValue(HomeMode::conversations);
  // In the VMs mode every VM lists its recent chats under it.
  if (!in.conversationsMode) {
    for (const auto& item : items) {
      if (const auto* vm = item.asVM()) in.vmsWithListedChats.insert(vm->vmName);
    }
  }
  if (const auto& r = actions().renamingConversation.get()) in.renamingConversationID = r->conversationID;
  in.archivingConversationIDs = actions().archivingConversationIDs.get();
  // Left unset when nothing is open, so no row can match it.
  if (const auto& opened = routing().openedVMBox.value.get())
    in.openedTarget = std::pair(opened->vmName, opened->conversationID);
  // Read once and captured by value: a change of the setting takes effect only when new inputs are
  // built. The callback answers nullopt in three cases: the setting is off, the VM's account has
  // no stream manager, or the manager holds no state for the VM.
  const bool showConnectivity = defaults.showConnectivity();
  in.connectionState = [this, showConnectivity](const std::string& vmName)
      -> std::optional<VMStreamManager::ConnectionState> {
    if (!showConnectivity) return std::nullopt;
    const auto manager = accountContext(vmName).vmStreamManager();
    if (!manager) return std::nullopt;
    const auto& states = manager->connectionStates();
    if (auto it = states.find(vmName); it != states.end()) return it->second;
    return std::nullopt;
  };
  in.accountLabel = [this](const std::string& vmName) { return accountLabel(accountContext(vmName)); };
  // The active conversation tracker decides when the app has one. Otherwise the answer comes from
  // the opened target, where both the VM name and the conversation ID must match.
  in.isShowingOnScreen = [this](const RecentConversation &c) {
    if (d->app_ && d->app_->conversations.activeConversation) {
      return d->app_->conversations.activeConversation->openConversation()
          .isShowing(c.vmName, c.conversationID);
    }
    const auto& opened = routing().openedVMBox.value.get();
    return opened && opened->vmName == c.vmName && opened->conversationID == c.conversationID;
  };
  return in;
}

std::vector<FeedMenuItem> HomeFeedModel::vmContextMenu(const RecentVM& vm) const {
  // The orvek:: qualifier is needed: inside the member function the plain name would find the
  // member itself and hide the free function that builds the menu.
  return orvek::vmContextMenu(vm, loading().allVMs.get(), storedDefaults().vmsShowingArchivedSet());
}

std::vector<FeedMenuItem> HomeFeedModel::conversationContextMenu(const RecentConversation& conv) const {
  // Qualified for the same reason as in vmContextMenu.
  return orvek::conversationContextMenu(conv, loading().allVMs.get());
}

// Opening and chat actions need just the VM's name. Tags, copying and deleting need its full list
// entry, so they do nothing when the VM has left the list between the menu being built and the
// item being chosen.
void HomeFeedModel::runVMMenuItem(const RecentVM& vm, const FeedMenuItem& item) {
  const std::string& name = vm.vmName;
  const VMListItem* listed = findListedVM(loading().allVMs.get(), name);
  switch (item.action) {
    case FeedMenuAction::newConversation:
      d->newConversationOnVM(name);
      break;
    case FeedMenuAction::open:
      d->openFeedItem(RecentFeedItem::vm(vm), ClickPlacement::plain);
      break;
    case FeedMenuAction::openInNewTab:
      d->openFeedItem(RecentFeedItem::vm(vm), ClickPlacement::newTab);
      break;
    case FeedMenuAction::openInSplit:
      d->openFeedItem(RecentFeedItem::vm(vm), ClickPlacement::split);
      break;
    case FeedMenuAction::showConversations:
      d->showVMConversations(name);
      break;
    case FeedMenuAction::toggleArchivedChats:
      toggleArchivedChats(name);
      break;
    case FeedMenuAction::editVMTags:
      // The tag editor and the deletion are limited to VMs that are not shared, whatever the menu
      // offered.
      if (listed && !listed->isShared()) actions().vmEditingTags.set(*listed);
      break;
    case FeedMenuAction::copyName:
      rowsCopy(actions().copyText, name);
      break;
    case FeedMenuAction::copyVM:
      // Copying needs the VM's shell: a VM the user has no shell access to is never copied.
      if (listed && listed->hasShellAccess) actions().vmCopying.set(*listed);
      break;
    case FeedMenuAction::deleteVM:
      // Nothing is deleted here: the VM is recorded in vmPendingDelete and the list stays as it
      // is.
      if (listed && !listed->isShared()) actions().vmPendingDelete.set(*listed);
      break;
    default:
      break;
  }
}

void HomeFeedModel::runConversationMenuItem(const RecentConversation& conv, const FeedMenuItem& item) {
  switch (item.action) {
    case FeedMenuAction::deleteDraft:
      d->confirmDeleteDraft(conv);
      break;
    case FeedMenuAction::unarchive:
      unarchive(conv);
      break;
    case FeedMenuAction::archive:
      d->archiveFromRow(conv);
      break;
    case FeedMenuAction::markUnread:
      markUnread(conv);
      break;
    case FeedMenuAction::openInNewTab:
      openConversation(conv, OpenDisposition::newTab);
      break;
    case FeedMenuAction::openInSplit:
      openConversation(conv, OpenDisposition::split);
      break;
    case FeedMenuAction::rename:
      beginRename(conv);
      break;
    case FeedMenuAction::newConversation:
      d->newConversationOnVM(conv.vmName);
      break;
    case FeedMenuAction::showConversations:
      d->showVMConversations(conv.vmName);
      break;
    case FeedMenuAction::openBrowser:
      // The address comes from the menu item itself, not from the conversation.
      rowsOpenURL(actions().openInBrowser, item.url);
      break;
    case FeedMenuAction::copyLink:
      // A link needs the agent URL, and conversationLink may still yield none; in both cases the
      // clipboard keeps its contents.
      if (rowsNonEmpty(conv.drevanURL)) {
        if (auto link = conversationLink(*conv.drevanURL, conv.conversationID)) rowsCopy(actions().copyText, *link);
      }
      break;
    case FeedMenuAction::copyTitle:
      // The same placeholder is used by beginRename and commitRename; the three must agree on what
      // an untitled conversation is called.
      rowsCopy(actions().copyText, rowsNonEmpty(conv.title) ? *conv.title : std::string("Untitled"));
      break;
    case FeedMenuAction::editConversationTags:
      if (rowsNonEmpty(conv.drevanURL)) d->editConversationTags(conv, *conv.drevanURL);
      break;
    case FeedMenuAction::togglePin:
      setPinned(conv, !conv.isPinned);
      break;
    default:
      break;
  }
}

// Handles a click on a part of a row. VM rows and conversation rows understand different hits, and
// a hit that does not belong to the row's kind falls into `default` and is ignored.
void HomeFeedModel::runRowHit(const RecentFeedItem& item, FeedRowHit hit, ClickPlacement placement) {
  if (const auto* vm = item.asVM()) {
    switch (hit) {
      case FeedRowHit::open:
        // A VM whose deletion is in progress no longer opens, though its chats toggle and badge
        // still work.
        if (!actions().deletingVMNames.get().count(vm->vmName)) d->openFeedItem(item, placement);
        break;
      case FeedRowHit::chatsToggle:
        toggleVMChats(vm->vmName);
        break;
      case FeedRowHit::badge:
        d->showVMConversations(vm->vmName);
        break;
      default:
        break;
    }
    return;
  }
  // Relies on a feed item being either a VM or a conversation: the VM branch has returned by now,
  // so the pointer must be non-null.
  const RecentConversation& c = *item.asConversation();
  switch (hit) {
    case FeedRowHit::open:
      // While the title is being edited, a click on the row must not navigate away from the edit.
      if (!isRenaming(c)) d->openFeedItem(item, placement);
      break;
    case FeedRowHit::togglePin:
      if (rowsNonEmpty(c.drevanURL)) setPinned(c, !c.isPinned);
      break;
    case FeedRowHit::editTags:
      if (rowsNonEmpty(c.drevanURL)) d->editConversationTags(c, *c.drevanURL);
      break;
    case FeedRowHit::archive:
      // Drafts and conversations already archived are left out; for the latter an archive request
      // would have nothing to do.
      if (!c.isDraft && !c.isArchived) d->archiveFromRow(c);
      break;
    case FeedRowHit::unarchive:
      unarchive(c);
      break;
    case FeedRowHit::deleteDraft:
      d->confirmDeleteDraft(c);
      break;
    default:
      break;
  }
}

// ---- Opening ----

void HomeFeedModel::Private::openFeedItem(const RecentFeedItem& item, ClickPlacement placement) {
  // The disposition has to be stored before openTarget is called, since the target itself does not
  // carry it. A plain click maps to push, which replaces any split or newTab left from an earlier
  // open.
  feed_.routing().nextOpen.set(placement == ClickPlacement::split    ? OpenDisposition::split
                               : placement == ClickPlacement::newTab ? OpenDisposition::newTab
                                                                     : OpenDisposition::push);
  OpenedVMTarget target;
  if (const auto* c = item.asConversation()) {
    target.vmName = c->vmName;
    target.conversationID = c->conversationID;
  } else {
    // The conversation ID stays at its default, so the target names the VM alone.
    target.vmName = item.asVM()->vmName;
  }
  feed_.openTarget(target);
}

// Follows the same path as openFeedItem for callers that already know the disposition: store
// nextOpen first, then open the target.
void HomeFeedModel::openConversation(const RecentConversation& conv, OpenDisposition disposition) {
  routing().nextOpen.set(disposition);
  OpenedVMTarget target;
  target.vmName = conv.vmName;
  target.conversationID = conv.conversationID;
  openTarget(target);
}

void HomeFeedModel::Private::newConversationOnVM(const std::string& vmName) {
  // The salt makes each request a distinct target. With a salt of 4, the first request opens the
  // VM with 5 and the next with 6; otherwise two new conversations in a row on one VM would yield
  // identical targets.
  feed_.actions().newConvSalt.set(feed_.actions().newConvSalt.get() + 1);
  // Done before the target opens, so that the cached initial conversations of this VM are gone by
  // then. An account without a cache has nothing to forget.
  if (const auto cache = feed_.accountContext(vmName).channelViewModelCache) cache->forgetInitialConversations(vmName);
  OpenedVMTarget target;
  target.vmName = vmName;
  target.forceNewConversation = true;
  target.salt = feed_.actions().newConvSalt.get();
  feed_.openTarget(target);
}

// Switches to the conversations mode and narrows it to one VM. The mode is written twice, to the
// live sidebar state and to the stored defaults, which must stay in step. The new filter replaces
// the previous one rather than adding to it.
void HomeFeedModel::Private::showVMConversations(const std::string& vmName) {
  feed_.sidebar().searchFieldFocused.set(false);
  const std::string mode(rawValue(HomeMode::conversations));
  feed_.sidebar().sceneModeRaw.set(mode);
  feed_.storedDefaults().setModeRaw(mode);
  feed_.sidebar().filterVMNames.set({vmName});
}

// ---- VM chats ----

void HomeFeedModel::toggleArchivedChats(const std::string& vmName) {
  // Flips the VM's membership in the stored set of VMs that show archived chats, and prunes that
  // set on the way. With 2 accounts signed in and one chosen, nothing is pruned; with 1 account,
  // or with all accounts viewed, names missing from the list go. An empty list prunes nothing, as
  // it would otherwise wipe the whole set.
  HomeFeedDefaults& defaults = storedDefaults();
  auto names = defaults.vmsShowingArchivedSet();
  const std::size_t signedIn = auth() ? auth()->accounts().size() : 0;
  // Names of VMs that are gone are dropped while every VM is listed; with one account of several chosen, the other
  // accounts' VMs are not listed and keep their entries.
  if ((signedIn < 2 || isViewingAllAccounts()) && !loading().allVMs.peek().empty()) {
    std::set<std::string> listed;
    for (const auto& vm : loading().allVMs.peek()) listed.insert(vm.vmName);
    std::erase_if(names, [&](const std::string& name) { return !listed.contains(name); });
  }
  // erase returns the number of names removed. A result of 0 means the archived chats were hidden,
  // so the name is added; a result of 1 means they were shown and are now hidden, and the VM stays
  // expanded or collapsed as it was.
  if (!names.erase(vmName)) {
    names.insert(vmName);
    // Showing the archived chats of a collapsed VM expands it, so they are seen at once.
    if (!isVMChatsExpanded(vmName, defaults.vmChatsExpandedByDefault(), defaults.vmChatsOverrideSet()))
      toggleVMChats(vmName);
  }
  // toggleVMChats above saves a different set, the overrides, so this write does not undo it.
  defaults.setVMsShowingArchived(HomeFeedDefaults::lineList(names));
}

void HomeFeedModel::toggleVMChats(const std::string& vmName) {
  // Any step stored for the VM is dropped on collapse as well as on expansion, so the next
  // expansion does not start from an earlier one.
  auto steps = loading().vmChatsStep.get();
  steps.erase(vmName);
  loading().vmChatsStep.set(std::move(steps));
  const std::size_t signedIn = auth() ? auth()->accounts().size() : 0;
  // With several accounts signed in and one shown, the overrides of the other accounts' VMs must survive.
  const bool prune = signedIn < 2 || isViewingAllAccounts();
  auto names = storedDefaults().vmChatsOverrideSet();
  // The list must hold something before names are compared with it: against an empty list every
  // override would look stale and be erased.
  if (prune && !loading().allVMs.get().empty()) {
    std::set<std::string> listed;
    for (const auto& vm : loading().allVMs.get()) listed.insert(vm.vmName);
    // Erasing from a set invalidates the iterator at hand, so the loop continues from the one that
    // erase returns.
    for (auto it = names.begin(); it != names.end();) it = listed.count(*it) ? std::next(it) : names.erase(it);
  }
  // Whether a VM is expanded is worked out from the default and this set, so toggling means
  // flipping the name's membership: present is removed, absent is added.
  if (!names.erase(vmName)) names.insert(vmName);
  storedDefaults().setVMChatsOverrides(HomeFeedDefaults::lineList(names));
}

void HomeFeedModel::refreshVMConversations(const RecentVM& vm) {
  const std::string& name = vm.vmName;
  // Without an agent URL there is nobody to ask. The error is shown on the VM and the refresh mark
  // is never set, so there is nothing to clear afterwards.
  if (!rowsNonEmpty(vm.drevanURL)) {
    auto errors = actions().vmRefreshError.get();
    errors[name] = "This VM has no Drevan URL.";
    actions().vmRefreshError.set(std::move(errors));
    return;
  }
  // One refresh per VM at a time: a second click while the first runs is ignored. The mark is set
  // here, before the task starts, and removed at the end of refreshVMConversationsTask.
  if (actions().refreshingVMNames.get().count(name)) return;
  auto refreshing = actions().refreshingVMNames.get();
  refreshing.insert(name);
  actions().refreshingVMNames.set(std::move(refreshing));
  auto errors = actions().vmRefreshError.get();
  errors.erase(name);
  actions().vmRefreshError.set(std::move(errors));
  auto context = accountContext(name);
  // The URL and name are captured as copies, because `vm` is the caller's reference and may be
  // gone while the request runs. The task takes its parameters by value for the same reason.
  tasks_.start([this, url = *vm.drevanURL, name, context]() -> QCoro::Task<> {
    co_await refreshVMConversationsTask(url, name, context);
  });
}

QCoro::Task<void> HomeFeedModel::refreshVMConversationsTask(std::string drevanURL, std::string vmName,
                                                           HomeAccountContext context) {
  // The exception is carried out of the handler because C++ does not allow co_await inside a catch
  // block; the work that follows a failure is done after it.
  std::exception_ptr failure;
  try {
    // Thrown inside the try so that a missing account reaches the user the same way as a failed
    // request.
    if (!context.syncEngine) throw std::runtime_error("The account of this VM is not available.");
    platform::CancellationToken token;
    co_await tasks_.guard(context.syncEngine->client()->refreshConversationList(drevanURL, vmName, token));
  } catch (...) {
    // Cancellation leaves the task here and is neither logged nor shown as a failed refresh.
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(homeFeedLog(), "refreshConversationList");
    failure = std::current_exception();
  }
  if (!failure) co_await tasks_.guard(loadFeed());
  if (failure) {
    auto errors = actions().vmRefreshError.get();
    // The predicate answers false for every error, so the "too old" wording is never used for a
    // refresh and the error's own text is shown.
    errors[vmName] = rowsFailureText(failure, vmName, "refresh conversations", [](const DrevanKit::APIError&) {
      return false;
    });
    actions().vmRefreshError.set(std::move(errors));
  }
  // Cleared after the feed has loaded, so the row shows the refresh until the new conversations
  // are in. The set is read again here because refreshes of other VMs may have changed it during
  // the awaits.
  auto refreshing = actions().refreshingVMNames.get();
  refreshing.erase(vmName);
  actions().refreshingVMNames.set(std::move(refreshing));
}

// ---- Archive, unarchive and tags ----

void HomeFeedModel::Private::removeFromArchivedLists(const RecentConversation& conv) {
  // An archived conversation can appear in the archived section, in its VM's archived chats and
  // among the server search hits. It is removed from the first two; the search hit stays in the
  // results and only loses its archived flag.
  const std::string& id = conv.conversationID;
  auto section = feed_.loading().archivedSectionConvs.get();
  std::erase_if(section, [&](const RecentConversation& c) { return c.conversationID == id; });
  feed_.loading().archivedSectionConvs.set(std::move(section));
  auto byVM = feed_.loading().vmArchivedChats.get();
  if (auto it = byVM.find(conv.vmName); it != byVM.end()) {
    std::erase_if(it->second, [&](const RecentConversation& c) { return c.conversationID == id; });
    feed_.loading().vmArchivedChats.set(std::move(byVM));
  }
  setServerSearchHitArchived(id, false);
}

void HomeFeedModel::Private::setServerSearchHitArchived(const std::string& conversationID, bool archived) {
  // Works on a copy and stores it only if the conversation is among the hits, so an unrelated
  // search result list is left untouched.
  auto hits = feed_.sidebar().serverSearchHits.get();
  auto it = std::find_if(hits.begin(), hits.end(),
                         [&](const RecentConversation& c) { return c.conversationID == conversationID; });
  if (it == hits.end()) return;
  it->isArchived = archived;
  feed_.sidebar().serverSearchHits.set(std::move(hits));
}

void HomeFeedModel::unarchive(const RecentConversation& conv) {
  // Only a missing URL stops here; an empty one goes on to the request.
  if (!conv.drevanURL) return;
  auto context = accountContext(conv.vmName);
  auto find = [&](const std::vector<RecentConversation>& list) -> std::optional<RecentConversation> {
    for (const auto& c : list) {
      if (c.conversationID == conv.conversationID) return c;
    }
    return std::nullopt;
  };
  std::optional<RecentConversation> inVMList;
  if (auto it = loading().vmArchivedChats.peek().find(conv.vmName); it != loading().vmArchivedChats.peek().end())
    inVMList = find(it->second);
  // Must precede removeFromArchivedLists, which takes away the rows being saved. Each half is
  // empty if the conversation was not in that list: a row seen only in the archived section is
  // saved as {row, nullopt}, and a failure puts it back there alone.
  actions().unarchiveUndo[conv.conversationID] = {find(loading().archivedSectionConvs.peek()), inVMList};
  d->removeFromArchivedLists(conv);
  tasks_.start([this, conv, context]() -> QCoro::Task<> {
    co_await unarchiveConversationTask(conv, context);
  });
}

QCoro::Task<void> HomeFeedModel::unarchiveConversationTask(RecentConversation conv, HomeAccountContext context) {
  const std::string id = conv.conversationID;
  const std::optional<std::string> vmOf = conv.vmName;
  // The counter is shared with archiveConversationTask. If an archive took 1 and this unarchive
  // takes 2, the archive finds 2 instead of 1 when its answer arrives and stops without touching
  // the rows.
  const std::int64_t generation = ++actions().archiveTaskGeneration[id];
  // An archive request of the conversation that is still running is overtaken: its row no longer shows it.
  if (actions().archivingConversationIDs.peek().contains(id)) {
    // Has to happen here: the overtaken archive returns at its generation check, before the line
    // that would clear its own mark.
    actions().archivingConversationIDs.mutate([&](auto& ids) { ids.erase(id); });
  }
  bool ok = false;
  try {
    if (!context.api) throw std::runtime_error("The account of this VM is not available.");
    const std::string url = conv.drevanURL.value_or("");
    co_await tasks_.guard(context.api->unarchiveConversation(url, id));
    ok = true;
  } catch (...) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(homeFeedLog(), "unarchiveConversation");
  }
  // A newer archive or unarchive of this conversation has started: its outcome decides.
  if (actions().archiveTaskGeneration[id] != generation) co_return;
  if (ok) {
    // Kept until the cache says unarchived too: archived lists read from the cache meanwhile leave the row out.
    if (context.syncEngine) co_await tasks_.guard(context.syncEngine->client()->setArchived(false, id, vmOf));
    // Checked a second time because a newer request may have started during the cache write; the
    // undo entry may then belong to that request and must stay.
    if (actions().archiveTaskGeneration[id] == generation) actions().unarchiveUndo.erase(id);
    co_await loadFeed();
    co_return;
  }
  // Reverses what removeFromArchivedLists did to the search hit. From here on the request has
  // failed and is still the newest one.
  d->setServerSearchHitArchived(id, true);
  // Back into the archived lists it was taken from.
  const auto undo = actions().unarchiveUndo[id];
  actions().unarchiveUndo.erase(id);
  auto contains = [&](const std::vector<RecentConversation>& list) {
    return std::any_of(list.begin(), list.end(), [&](const RecentConversation& c) { return c.conversationID == id; });
  };
  // A feed load during the request may have brought the row back already; the check keeps it from
  // appearing twice.
  if (undo.first && !contains(loading().archivedSectionConvs.peek())) {
    auto section = loading().archivedSectionConvs.peek();
    section.push_back(*undo.first);
    loading().archivedSectionConvs.set(FeedSort::sortedArchived(std::move(section)));
  }
  if (undo.second) {
    auto byVM = loading().vmArchivedChats.peek();
    // operator[] adds an empty list if the VM has none by now. This is a change to the local copy,
    // stored only if the row is really put back.
    auto& list = byVM[conv.vmName];
    if (!contains(list)) {
      list.push_back(*undo.second);
      list = FeedSort::sortedArchived(std::move(list));
      loading().vmArchivedChats.set(std::move(byVM));
    }
  }
}

QCoro::Task<void> HomeFeedModel::archiveConversationTask(RecentConversation conv, HomeAccountContext context) {
  const std::string id = conv.conversationID;
  const std::optional<std::string> vmOf = conv.vmName;
  // Takes the next number of the counter that unarchiving uses too, so of several archive and
  // unarchive requests for one conversation only the last started decides.
  const std::int64_t generation = ++actions().archiveTaskGeneration[id];
  actions().unarchiveUndo.erase(id);  // an unarchive still under way is overtaken
  if (!conv.drevanURL) {
    // No agent to ask: the conversation is archived in the cache only. (An empty agent URL is a request that
    // cannot be sent: it fails below and changes nothing.)
    if (context.syncEngine) co_await tasks_.guard(context.syncEngine->client()->setArchived(true, id, vmOf));
    co_await loadFeed();
    co_return;
  }
  // The row shows the request in progress until the agent answers; the cache says archived only once it agreed.
  auto archiving = actions().archivingConversationIDs.get();
  archiving.insert(id);
  actions().archivingConversationIDs.set(std::move(archiving));
  bool ok = false;
  try {
    if (!context.api) throw std::runtime_error("The account of this VM is not available.");
    // Raised inside the try, so it is logged and handled like a refused request: the mark is
    // cleared and the cache is not changed.
    if (conv.drevanURL->empty()) throw std::runtime_error("This conversation's VM has no Drevan URL.");
    const std::optional<double> noTimeoutOverride;
    co_await tasks_.guard(context.api->archiveConversation(*conv.drevanURL, id, noTimeoutOverride));
    ok = true;
  } catch (...) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(homeFeedLog(), "archiveConversation");
  }
  // The mark is left alone on this path: a newer archive still needs it, and a newer unarchive has
  // already cleared it.
  if (actions().archiveTaskGeneration[id] != generation) co_return;
  // Read again after the await, since other conversations may have been added to or removed from
  // the set meanwhile.
  auto done = actions().archivingConversationIDs.get();
  done.erase(id);
  actions().archivingConversationIDs.set(std::move(done));
  if (ok && context.syncEngine) co_await tasks_.guard(context.syncEngine->client()->setArchived(true, id, vmOf));
  // Runs after a failure as well, so the feed is rebuilt from a cache that still says the
  // conversation is not archived.
  co_await loadFeed();
}

void HomeFeedModel::Private::archiveFromRow(const RecentConversation& conv) {
  // Archiving is destructive: it runs only through the account known to serve the VM.
  auto context = feed_.knownAccountContext(conv.vmName, std::nullopt);
  if (!context) {
    feed_.actions().actionError.set("Couldn\u2019t tell which account serves " + conv.vmName +
                                    ", so nothing was archived.");
    return;
  }
  // The ID is recorded and the selection moved before the request starts, so neither waits for the
  // agent's answer.
  auto here = feed_.loading().archivedHere.get();
  here.insert(conv.conversationID);
  feed_.loading().archivedHere.set(std::move(here));
  feed_.selectNeighbour(conv);
  feed_.tasks_.start(
      [this, conv, context = *context]() -> QCoro::Task<> { co_await feed_.archiveConversationTask(conv, context); });
}

void HomeFeedModel::Private::confirmDeleteDraft(const RecentConversation& conv) {
  // Only records the draft as pending; no draft is deleted by this call.
  feed_.actions().draftPendingDelete.set(conv);
}

void HomeFeedModel::setPinned(const RecentConversation& conv, bool pinned) {
  // Pinning is stored as a change to the conversation's tags, so it travels the same way as a tag
  // edit. If the tags come out the same, the conversation already is in the wanted state and no
  // request is sent.
  auto tags = ConversationPin::tags(conv.parsedTags, pinned);
  if (tags == conv.parsedTags) return;
  auto context = accountContext(conv.vmName);
  tasks_.start(
      [this, tags = std::move(tags), conv, context]() -> QCoro::Task<> {
        // The tags before the change go along as `previous`, to be restored if the agent refuses.
        co_await applyConversationTags(tags, conv.parsedTags, conv, context);
      });
}

QCoro::Task<void> HomeFeedModel::applyConversationTags(std::vector<std::string> tags,
                                                       std::vector<std::string> previous, RecentConversation conv,
                                                       HomeAccountContext context) {
  const std::string id = conv.conversationID;
  const std::optional<std::string> vmOf = conv.vmName;
  // Pinning and then quickly unpinning gives generations 1 and 2. Whatever the first request
  // returns, it stops at the check below and leaves the second one's tags in place.
  const std::int64_t generation = ++actions().tagTaskGeneration[id];
  if (!context.syncEngine) co_return;
  const auto client = context.syncEngine->client();
  const std::string tagsJSON = rowsTagsJSON(tags);
  // The new tags are written locally and the feed loaded before the agent is asked, so the row
  // changes at once instead of after a round trip.
  co_await tasks_.guard(client->setLocalTags(tagsJSON, id, vmOf));
  co_await tasks_.guard(loadFeed());
  bool ok = false;
  try {
    const std::string url = conv.drevanURL.value_or("");
    platform::CancellationToken token;
    co_await tasks_.guard(client->setTags(url, id, conv.vmName, tags, token));
    ok = true;
  } catch (...) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(homeFeedLog(), "setTags");
  }
  // An older request answering late changes nothing: the newest request's tags stand.
  if (actions().tagTaskGeneration[id] != generation) co_return;
  if (!ok) {
    // Reached only by the newest request, so restoring the earlier tags cannot overwrite a later
    // edit. The load that follows shows either the confirmed or the restored tags.
    const std::string previousJSON = rowsTagsJSON(previous);
    co_await tasks_.guard(client->setLocalTags(previousJSON, id, vmOf));
  }
  co_await loadFeed();
}

void HomeFeedModel::Private::editConversationTags(const RecentConversation& conv, const std::string& agentURL) {
  feed_.actions().convEditingTags.setAlways(TaggingTarget{conv, agentURL});
}

// ---- Mark unread and rename ----

void HomeFeedModel::markUnread(const RecentConversation& conv) {
  if (!rowsNonEmpty(conv.drevanURL)) return;
  auto context = accountContext(conv.vmName);
  // Nothing is changed ahead of the answer, so a failure has nothing to undo: it sets the error
  // text and skips the feed load.
  tasks_.start([this, conv, context]() -> QCoro::Task<> {
    std::exception_ptr failure;
    try {
      if (!context.syncEngine) throw std::runtime_error("The account of this VM is not available.");
      platform::CancellationToken token;
      co_await tasks_.guard(
          context.syncEngine->client()->markUnread(*conv.drevanURL, conv.vmName, conv.conversationID, token));
    } catch (...) {
      platform::rethrowIfCancelled();
      platform::logCaughtFailure(homeFeedLog(), "markUnread");
      failure = std::current_exception();
    }
    if (failure) {
      // A 404 or 405 becomes the request to upgrade the agent; any other error shows its own text.
      actions().markUnreadError.set(
          rowsFailureText(failure, conv.vmName, "mark conversations unread", rowsUnknownRequest));
      co_return;
    }
    co_await loadFeed();
  });
}

void HomeFeedModel::beginRename(const RecentConversation& conv) {
  // Renaming goes through the agent, so a draft or a conversation without an agent URL never
  // enters the editing state.
  if (conv.isDraft || !rowsNonEmpty(conv.drevanURL)) return;
  // The text is set before the conversation, so that when the row turns into an editor its initial
  // title is already there.
  actions().renameText.set(rowsNonEmpty(conv.title) ? *conv.title : std::string("Untitled"));
  actions().renamingConversation.set(conv);
}

// The typed text is left behind; beginRename overwrites it before the next edit.
void HomeFeedModel::cancelRename() { actions().renamingConversation.set(std::nullopt); }

bool HomeFeedModel::isRenaming(const RecentConversation& conv) const {
  const auto& r = actions().renamingConversation.get();
  return r && r->conversationID == conv.conversationID;
}

void HomeFeedModel::commitRename(const RecentConversation& conv) {
  // Ends the edit at most once: the state is cleared below, so a second commit for the same row,
  // or one after cancelRename, does nothing.
  if (!isRenaming(conv)) return;
  const std::string newTitle(platform::trimmed(actions().renameText.get()));
  actions().renamingConversation.set(std::nullopt);
  if (newTitle.empty()) return;
  // Compared with the same text that beginRename filled in. An untitled conversation committed
  // unchanged, or as " Untitled " with spaces, sends no request and does not get "Untitled" as a
  // real title.
  const std::string current = rowsNonEmpty(conv.title) ? *conv.title : std::string("Untitled");
  if (newTitle == current) return;
  if (!rowsNonEmpty(conv.drevanURL)) return;
  auto context = accountContext(conv.vmName);
  tasks_.start([this, conv, context, newTitle]() -> QCoro::Task<> {
    std::exception_ptr failure;
    try {
      if (!context.api) throw std::runtime_error("The account of this VM is not available.");
      // The title is not changed locally; it reaches the feed through the conversation list
      // refresh that follows.
      co_await tasks_.guard(context.api->renameConversation(*conv.drevanURL, conv.conversationID, newTitle));
    } catch (...) {
      platform::rethrowIfCancelled();
      platform::logCaughtFailure(homeFeedLog(), "renameConversation");
      failure = std::current_exception();
    }
    if (failure) {
      actions().renameError.set(rowsFailureText(failure, conv.vmName, "rename conversations", rowsEndpointMissing));
      co_return;
    }
    if (context.syncEngine) {
      // The agent has already accepted the new title, so a failure of this refresh is logged and
      // not reported as a failed rename. The feed is loaded either way.
      try {
        platform::CancellationToken token;
        co_await tasks_.guard(
            context.syncEngine->client()->refreshConversationList(*conv.drevanURL, conv.vmName, token));
      } catch (...) {
        platform::rethrowIfCancelled();
        platform::logCaughtFailure(homeFeedLog(), "refreshConversationList");
      }
    }
    co_await loadFeed();
  });
}

}  // namespace orvek

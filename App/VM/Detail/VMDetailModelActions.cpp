// The VM screen's bar and menu actions, its conversation actions (archive with undo, compaction, model and profile
// switches), the agent upgrade notice, the recent drawer's actions and the live call's return.
#include <algorithm>

#include "App/LiveCall/LiveCallController.h"
#include "App/VM/Detail/VMDetailModel.h"
#include "AppCore/VMEmoji.h"
#include "Platform/Cancellation.h"
#include "Platform/ErrorText.h"

namespace orvek {

namespace {

// Takes no argument, so it is called inside a catch block, after rethrowIfCancelled has let a
// cancellation pass on as one.
std::string actionFailureText() { return platform::currentErrorText(); }

// A copy of one of the environment's functions, called in place of it, so the call keeps what it captured.
template <typename F>
F keepAction(const F& function) {
  // The returned temporary lives to the end of the caller's full expression, so across its
  // co_await. Calling the member directly would leave a suspended action dependent on env_ keeping
  // that function.
  return function;
}

// Releases a conversation's lock when the task holding it ends, however it ends.
struct LockHeld {
  std::shared_ptr<platform::AsyncSemaphore> lock;
  ~LockHeld() {
    if (lock) lock->release();
  }
};

// Diff shares the chat kind, so showMode(diff) in a window tab asks for a chat tab. openGit takes
// its kind from the caller instead.
TabKind tabKindOf(VMMode mode) {
  switch (mode) {
    case VMMode::chat:
    case VMMode::diff: return TabKind::chat;
    case VMMode::web: return TabKind::web;
    case VMMode::terminal: return TabKind::terminal;
    case VMMode::info: return TabKind::info;
  }
  // Reached only with a value outside the five modes.
  return TabKind::chat;
}

}  // namespace

// Callers pass lambdas that capture their locals by reference, so the tab's `opening` handler has
// to run `open` before it returns.
void VMDetailModel::openWhereClicked(const std::function<void()>& open) const {
  const auto handlers = tabHandlers();
  // A place already chosen by an outer opening wins: `open` then runs directly and inherits it,
  // whatever keys are held. Without an openPlace handler nothing counts as enclosing.
  const bool enclosing = handlers.openPlace && handlers.openPlace() != OpenPlace::current;
  const auto event = env_.currentMouseEvent ? env_.currentMouseEvent() : std::nullopt;
  const OpenPlace place = TabActions::placeFromEvent(event);
  if (!enclosing && place != OpenPlace::current && handlers.opening) {
    handlers.opening(place, open);
  } else {
    open();
  }
}

// ---- Bar and menu actions ----

void VMDetailModel::showMode(VMMode mode) {
  // While the VM is being created, info is the one mode that can be shown.
  if (isVMBeingCreated() && mode != VMMode::info) return;
  if (!inTab()) {
    switchModeInPlace(mode);
    return;
  }
  const auto handlers = tabHandlers();
  if (!handlers.openKind) return;
  const TabKind kind = tabKindOf(mode);
  // Sent along for each kind, so a terminal or web tab also learns which chat it was opened from;
  // empty when the chat has no conversation.
  const auto conversation = chatConversation();
  openWhereClicked([&] { handlers.openKind(kind, inputs_.vmName, inputs_.accountID, conversation); });
}

void VMDetailModel::switchModeInPlace(VMMode mode) {
  VMScope s = scope();
  if (mode == VMMode::diff) {
    bindDiffToChat(s);
    // Reads back what the binding stored, so the writes below build on it and not on an older
    // copy. A change left only in the local copy is dropped here.
    s = scope();
  }
  if (mode == VMMode::web) {
    // Web opens at the VM's home, not where the pane was last.
    s.webOverrideURL.reset();
    // Stored in two steps, the override first and then the current address. setScope skips a scope
    // equal to the stored one, so a field that was already empty causes no write.
    setScope(s);
    s.webCurrentURL.reset();
    setScope(s);
  }
  s.selectedMode = mode;
  setScope(s);
}

// In a window tab the request goes to the tab's handler, and without that handler nothing happens.
// Outside a tab the chat shows its own git sheet.
void VMDetailModel::openGit(TabKind kind) {
  if (inTab()) {
    const auto handlers = tabHandlers();
    if (!handlers.openGit) return;
    // Folder and conversation are read before anything opens, so they describe the chat that was
    // clicked in.
    const auto cwd = env_.chat ? env_.chat->workingDirectory() : std::nullopt;
    const auto conversation = chatConversation();
    openWhereClicked([&] { handlers.openGit(kind, inputs_.vmName, cwd, std::nullopt, std::nullopt, conversation); });
    return;
  }
  if (env_.chat) env_.chat->showGitSheet(kind);
}

void VMDetailModel::newChat() {
  if (inTab()) {
    const auto handlers = tabHandlers();
    // Both handlers are needed: one picks the place, the other fills it. With either missing the
    // call ends here and this tab's chat stays as it is.
    if (!handlers.newChat || !handlers.opening) return;
    // A new chat always gets a tab of its own: beside this one with Alt held.
    const auto event = env_.currentMouseEvent ? env_.currentMouseEvent() : std::nullopt;
    handlers.opening(TabActions::newTabPlaceFromEvent(event), [&] { handlers.newChat(inputs_.vmName); });
    return;
  }
  VMScope s = scope();
  // A new chat has no parent conversation, so going back must not lead into the earlier subagent
  // chain.
  s.subagentNavStack.clear();
  setScope(s);
  if (env_.chat) env_.chat->newConversation(std::nullopt);
  // Read again after the chat call: storing the copy taken before it would undo any scope change
  // made meanwhile.
  s = scope();
  s.selectedMode = VMMode::chat;
  setScope(s);
}

// Uses the chat's own agent URL, not the one in the VM's row. The result is empty unless that URL
// parses strictly, has a host and uses http or https.
std::optional<QUrl> VMDetailModel::drevanWebURL() const {
  const auto agent = env_.chat ? env_.chat->drevanURL() : std::nullopt;
  if (!agent || agent->empty()) return std::nullopt;
  const QUrl base(QString::fromStdString(*agent), QUrl::StrictMode);
  const QString scheme = base.scheme().toLower();
  if (!base.isValid() || base.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
    return std::nullopt;
  }
  const auto conversation = chatConversation();
  // Without a conversation the agent's start page is the answer, not an empty result.
  if (!conversation) return base;
  // The joined text is parsed strictly again, so an id holding characters a URL may not contain
  // gives no link rather than a repaired one.
  const QUrl page(base.toString(QUrl::FullyEncoded) + QStringLiteral("/c/") + QString::fromStdString(*conversation),
                  QUrl::StrictMode);
  if (!page.isValid()) return std::nullopt;
  return page;
}

std::optional<QUrl> VMDetailModel::openInBrowserURL() const {
  const VMScope s = scope();
  switch (s.selectedMode) {
    case VMMode::chat: return drevanWebURL();
    case VMMode::web: {
      // From most to least specific: the page shown now, the address the pane was sent to, then
      // the VM's site. An empty URL counts as absent and falls through to the next.
      if (s.webCurrentURL && !s.webCurrentURL->isEmpty()) return s.webCurrentURL;
      if (s.webOverrideURL && !s.webOverrideURL->isEmpty()) return s.webOverrideURL;
      const QUrl site(QString::fromStdString(s.currentVM.httpsURL), QUrl::StrictMode);
      if (!site.isValid() || site.host().isEmpty()) return std::nullopt;
      return site;
    }
    // Terminal, info and diff have no page to open.
    default: return std::nullopt;
  }
}

void VMDetailModel::webGoHome() {
  VMScope s = scope();
  s.webOverrideURL.reset();
  setScope(s);
  s.webCurrentURL.reset();
  setScope(s);
  // Raised after both addresses are cleared, so whoever reacts to the token finds them empty. It
  // is also what makes the request visible when the pane had no addresses: those two writes would
  // then store nothing.
  ++s.webHomeToken;
  setScope(s);
}

void VMDetailModel::webReload() {
  VMScope s = scope();
  // A counter rather than a flag: each reload makes the scope differ from the stored one, so a
  // second reload in a row is stored too.
  ++s.webReloadToken;
  setScope(s);
}

void VMDetailModel::openSubagent(const std::string& id) {
  if (inTab()) {
    const auto handlers = tabHandlers();
    if (!handlers.openChat) return;
    openWhereClicked([&] { handlers.openChat(inputs_.vmName, inputs_.accountID, id); });
    return;
  }
  VMScope s = scope();
  // Must run before the chat switches, while chatConversation still names the parent. From A,
  // opening B pushes A; opening A from A pushes nothing, so going back never lands on the same
  // chat.
  if (const auto current = chatConversation(); current && *current != id) s.subagentNavStack.push_back(*current);
  setScope(s);
  if (env_.chat) env_.chat->selectConversation(id);
  s = scope();
  s.selectedMode = VMMode::chat;
  setScope(s);
}

// Unlike openSubagent this empties the back stack: a conversation picked from the list starts a
// chain of its own.
void VMDetailModel::openConversationFromList(const std::string& id) {
  if (inTab()) {
    const auto handlers = tabHandlers();
    if (handlers.openChat) openWhereClicked([&] { handlers.openChat(inputs_.vmName, inputs_.accountID, id); });
    return;
  }
  VMScope s = scope();
  s.subagentNavStack.clear();
  setScope(s);
  if (env_.chat) env_.chat->selectConversation(id);
  s = scope();
  s.selectedMode = VMMode::chat;
  setScope(s);
}

void VMDetailModel::showChats() {
  if (env_.showVMChats) env_.showVMChats(inputs_.vmName);
}

void VMDetailModel::showContextUsage() {
  if (env_.chat) env_.chat->showContextUsage();
}

void VMDetailModel::setMessageUserBrief(bool brief) {
  // The setting is written even when there is no chat to apply it to.
  if (env_.writeSetting) env_.writeSetting("messageUser.viewMode", brief ? "brief" : "all");
  if (env_.chat) env_.chat->setMessageUserBrief(brief);
}

// ---- Conversation actions ----

void VMDetailModel::flashNotice(std::string text) {
  if (noticeTimer_) noticeTimer_->cancel();
  platform::CancellationToken token;
  noticeTimer_ = token;
  notice.set(text);
  start([this, token, text]() -> QCoro::Task<void> {
    try {
      co_await platform::sleep(platform::seconds(kNoticeSeconds), token);
    } catch (...) {
      // A cancelled sleep ends the task without touching the notice, which by then belongs to a
      // newer call.
      co_return;
    }
    // The text is compared because other code can set the notice without this timer; a different
    // message stays.
    if (notice.peek() == text) notice.set(std::string());
  });
}

// Callers take the lock before starting their task and capture it. That copy raises the use count,
// which keeps the entry in the map while a task waits or runs, so a later action on the same
// conversation gets the same lock.
std::shared_ptr<platform::AsyncSemaphore> VMDetailModel::conversationLock(const std::string& id) {
  // An entry goes only when the map is its sole owner and its one slot is free. Dropping one still
  // in use would let the next action create a second lock and run beside the first.
  std::erase_if(conversationLocks_, [](const auto& entry) {
    return entry.second.use_count() == 1 && entry.second->availableSlots() == 1;
  });
  auto& lock = conversationLocks_[id];
  if (!lock) lock = std::make_shared<platform::AsyncSemaphore>(1);
  return lock;
}

void VMDetailModel::offerUndo(ArchiveUndoState state) {
  // Copied first, since the state is moved into the observed value on the next line.
  const QUuid id = state.id;
  archiveUndo.set(std::move(state));
  if (undoTimer_) undoTimer_->cancel();
  platform::CancellationToken token;
  undoTimer_ = token;
  start([this, token, id]() -> QCoro::Task<void> {
    try {
      co_await platform::sleep(platform::seconds(kUndoSeconds), token);
    } catch (...) {
      co_return;
    }
    // Only this archive's toast goes: a newer one stays.
    if (archiveUndo.peek() && archiveUndo.peek()->id == id) archiveUndo.set(std::nullopt);
  });
}

// In a window tab the tab's handler receives the request; elsewhere a task runs it under the
// conversation's lock. The agent URL is taken now, so pointing the screen at another VM does not
// redirect the request.
void VMDetailModel::archiveCurrentConversation() {
  const auto conversation = chatConversation();
  if (!conversation) return;
  const auto agent = scope().currentVM.drevanURL;
  ArchiveUndoState state{QUuid::createUuid(), *conversation, inputs_.vmName,
                         env_.chat ? env_.chat->conversationSlug() : std::nullopt, agent};
  if (inTab()) {
    if (const auto handlers = tabHandlers(); handlers.archiveChat) handlers.archiveChat(inputs_.vmName, *conversation);
  } else {
    auto lock = conversationLock(*conversation);
    start([this, lock, id = *conversation, vm = inputs_.vmName, agent]() -> QCoro::Task<void> {
      co_await tasks_.guard(lock->acquire());
      LockHeld held{lock};
      // False clears the chat's selection without checking which conversation it shows by then.
      co_await archiveTask(id, vm, agent, false);
    });
  }
  // The toast appears at once, without waiting for the archive to finish. An early undo queues
  // behind it on the same lock.
  offerUndo(std::move(state));
}

void VMDetailModel::archiveFromDrawer(const DrawerConversation& c) {
  // A card may be another VM's: its own VM's cache is written.
  ArchiveUndoState state{QUuid::createUuid(), c.conversationID, c.vmName, c.title, c.drevanURL};
  auto lock = conversationLock(c.conversationID);
  start([this, lock, id = c.conversationID, vm = c.vmName, agent = c.drevanURL]() -> QCoro::Task<void> {
    co_await tasks_.guard(lock->acquire());
    LockHeld held{lock};
    // True leaves the chat alone unless it shows this very conversation, since a card is often not
    // the open one.
    co_await archiveTask(id, vm, agent, true);
  });
  offerUndo(std::move(state));
}

// Writes the cache first, then clears the selection, then asks the agent, so the lists change
// before the network answers. Without an agent URL the cache write is all there is. Arguments are
// taken by value because the coroutine outlives its caller.
QCoro::Task<void> VMDetailModel::archiveTask(std::string id, std::string vm, std::optional<std::string> agent,
                                             bool onlyIfOpen) {
  if (env_.setArchived) co_await tasks_.guard(keepAction(env_.setArchived)(true, id, vm));
  if (env_.chat && (!onlyIfOpen || chatConversation() == id)) env_.chat->clearManualSelection();
  if (!agent || !env_.archiveOnAgent) co_return;
  // Carries the error out of the handler: C++ does not allow co_await inside a catch block, and
  // the rollback needs one.
  std::optional<std::string> failure;
  try {
    co_await tasks_.guard(keepAction(env_.archiveOnAgent)(*agent, id));
  } catch (...) {
    // A cancelled task is not a refusal: it leaves here, with no rollback and no notice.
    platform::rethrowIfCancelled();
    failure = actionFailureText();
  }
  if (!failure) co_return;
  // The agent kept it: the cache gives it back and the user hears why.
  if (env_.setArchived) co_await tasks_.guard(keepAction(env_.setArchived)(false, id, vm));
  flashNotice("Couldn\u2019t archive: " + *failure);
}

void VMDetailModel::undoArchive(const ArchiveUndoState& state) {
  if (undoTimer_) undoTimer_->cancel();
  undoTimer_.reset();
  archiveUndo.set(std::nullopt);
  // The undo waits for its archive's request, so the agent ends in the state the user chose last.
  auto lock = conversationLock(state.conversationID);
  start([this, lock, state]() -> QCoro::Task<void> {
    co_await tasks_.guard(lock->acquire());
    LockHeld held{lock};
    co_await undoTask(state);
  });
}

QCoro::Task<void> VMDetailModel::undoTask(ArchiveUndoState state) {
  // An offer that names no VM means the one this screen shows when the task runs.
  const std::string vm = state.vmName.empty() ? inputs_.vmName : state.vmName;
  if (env_.setArchived) co_await tasks_.guard(keepAction(env_.setArchived)(false, state.conversationID, vm));
  if (state.drevanURL && env_.unarchiveOnAgent) {
    std::optional<std::string> failure;
    try {
      co_await tasks_.guard(keepAction(env_.unarchiveOnAgent)(*state.drevanURL, state.conversationID));
    } catch (...) {
      platform::rethrowIfCancelled();
      failure = actionFailureText();
    }
    if (failure) {
      // The agent still has it archived: so does the cache, and the user is told.
      if (env_.setArchived) co_await tasks_.guard(keepAction(env_.setArchived)(true, state.conversationID, vm));
      flashNotice("Couldn\u2019t unarchive: " + *failure);
      // After a refusal the conversation is not opened, as it is still archived.
      co_return;
    }
  }
  // The conversation opens again: here when it is this VM's, else the window goes to its VM.
  if (inputs_.vmName != vm) {
    if (inputs_.onNavigateToVM) {
      OpenedVMTarget target;
      target.vmName = vm;
      target.conversationID = state.conversationID;
      inputs_.onNavigateToVM(target);
    }
    co_return;
  }
  if (env_.chat) env_.chat->selectConversation(state.conversationID);
  VMScope s = scope();
  s.selectedMode = VMMode::chat;
  setScope(s);
}

// Withdraws only the offer; an archive already running carries on.
void VMDetailModel::dismissArchiveUndo() {
  if (undoTimer_) undoTimer_->cancel();
  undoTimer_.reset();
  archiveUndo.set(std::nullopt);
}

void VMDetailModel::compactCurrentConversation() {
  const auto agent = scope().currentVM.drevanURL;
  const auto conversation = chatConversation();
  if (!agent || !conversation) return;
  compactConversation(*agent, *conversation);
}

void VMDetailModel::compactConversation(const std::string& agent, const std::string& id) {
  if (!env_.compactOnAgent) return;
  // Captures copies, because the references may be gone once the task resumes.
  start([this, agent, id]() -> QCoro::Task<void> {
    std::optional<std::string> failure;
    try {
      co_await tasks_.guard(keepAction(env_.compactOnAgent)(agent, id));
    } catch (...) {
      platform::rethrowIfCancelled();
      failure = actionFailureText();
    }
    // Sent once the agent's call has returned, so the success text means the request was accepted.
    flashNotice(failure ? "Couldn\u2019t compact: " + *failure : std::string("Compacting the conversation\u2026"));
  });
}

void VMDetailModel::switchModel(std::optional<std::string> modelID, std::optional<DrevanWire::ThinkingLevel> level) {
  if (!env_.chat) return;
  // The task holds its own share of the chat, which keeps it alive through the wait.
  auto chat = env_.chat;
  start([this, chat, modelID, level]() -> QCoro::Task<void> {
    std::optional<std::string> failure;
    try {
      co_await tasks_.guard(chat->switchModel(modelID, level));
    } catch (...) {
      platform::rethrowIfCancelled();
      failure = actionFailureText();
    }
    if (failure) {
      flashNotice("Couldn\u2019t switch: " + *failure);
    } else if (modelID) {
      flashNotice("Switched to " + *modelID);
    } else if (level) {
      flashNotice("Reasoning: " + std::string(DrevanWire::displayName(*level)));
    }
  });
}

void VMDetailModel::applyProfile(const std::string& name) {
  if (!env_.chat) return;
  auto chat = env_.chat;
  start([this, chat, name]() -> QCoro::Task<void> {
    std::optional<std::string> failure;
    try {
      co_await tasks_.guard(chat->applyProfile(name));
    } catch (...) {
      platform::rethrowIfCancelled();
      failure = actionFailureText();
    }
    flashNotice(failure ? "Couldn\u2019t apply " + name + ": " + *failure : "Profile " + name + " applied");
  });
}

void VMDetailModel::unarchiveCurrent() {
  if (!env_.chat) return;
  auto chat = env_.chat;
  // Needs nothing from the model, so only the chat is captured.
  start([chat]() -> QCoro::Task<void> { co_await chat->unarchive(); });
}

// ---- Agent upgrade notice ----

void VMDetailModel::upgradeSheetPresentationChanged(bool shown) {
  // Only closing matters: it counts as dismissing the latest tag known.
  if (shown) return;
  VMScope s = scope();
  if (s.drevanLatestTag) {
    s.drevanDismissedTag = s.drevanLatestTag;
    setScope(s);
    // The setting's key ends in the VM's name, so dismissing a version on one VM leaves the
    // others' notices alone.
    if (env_.writeSetting) env_.writeSetting("drevanUpgrade.dismissedTag." + inputs_.vmName, *s.drevanLatestTag);
  }
  // Two seconds later the agent is asked again: after an upgrade it reports its new state.
  start([this]() -> QCoro::Task<void> {
    try {
      co_await platform::sleep(platform::seconds(2), tasks_.token());
    } catch (...) {
      // Any other failure of the sleep is dropped and the version check still runs.
      platform::rethrowIfCancelled();
    }
    co_await checkAgentVersion(true);
  });
}

// ---- Drawer ----

double VMDetailModel::recentDrawerWidth(double available) { return std::min(420.0, 0.88 * available); }

bool VMDetailModel::recentDrawerDragCloses(double translation, double predicted, double width) {
  // With a width of 352 the limit is 105.6: a drag of 106 closes, and so does one of 40 predicted
  // to reach 201. A prediction of exactly 200 does not.
  return translation > 0.3 * width || predicted > 200;
}

double VMDetailModel::recentDrawerDimOpacity(double offset, double width) {
  // Avoids dividing by zero before the drawer has a width.
  if (width <= 0) return 0;
  // 0.25 fully open, 0.125 when dragged half its width, 0 from the full width on; the clamp stops
  // it going negative.
  return 0.25 * std::max(0.0, 1 - offset / width);
}

void VMDetailModel::recentDrawerDragChanged(double translation) {
  // Dragging the other way gives a negative translation, held at 0 so the drawer stays at its
  // edge.
  recentDrawerDragOffset.set(std::max(0.0, translation));
}

void VMDetailModel::recentDrawerDragEnded(double translation, double predicted, double width) {
  if (recentDrawerDragCloses(translation, predicted, width)) {
    closeRecentDrawer();
  } else {
    recentDrawerDragOffset.set(0);
  }
}

void VMDetailModel::openRecentDrawer() {
  // Reset before showing, so a leftover drag cannot make the drawer appear partly shifted.
  recentDrawerDragOffset.set(0);
  showingRecentDrawer.set(true);
}

void VMDetailModel::closeRecentDrawer() {
  showingRecentDrawer.set(false);
  recentDrawerDragOffset.set(0);
}

void VMDetailModel::drawerSelect(const DrawerConversation& c) {
  closeRecentDrawer();
  // Another VM's conversation cannot be selected in this chat, so it goes to the host as a
  // navigation target.
  if (c.vmName == inputs_.vmName) {
    if (env_.chat) env_.chat->selectConversation(c.conversationID);
    VMScope s = scope();
    s.selectedMode = VMMode::chat;
    setScope(s);
    return;
  }
  if (inputs_.onNavigateToVM) {
    OpenedVMTarget target;
    target.vmName = c.vmName;
    target.conversationID = c.conversationID;
    inputs_.onNavigateToVM(target);
  }
}

void VMDetailModel::drawerCompact(const DrawerConversation& c) {
  // A card without an agent URL has nowhere to send the request. The drawer stays open.
  if (c.drevanURL) compactConversation(*c.drevanURL, c.conversationID);
}

void VMDetailModel::drawerOpenDiff(const DrawerConversation& c) {
  if (!c.drevanURL) return;
  closeRecentDrawer();
  sheet.present({presentations::recentDrawerDiff, {*c.drevanURL}});
}

void VMDetailModel::drawerOpenGitGraph(const DrawerConversation& c) {
  if (!c.drevanURL) return;
  // Closed before the folder lookup, so the drawer goes at once and the sheet follows when the
  // cache answers.
  closeRecentDrawer();
  start([this, c]() -> QCoro::Task<void> {
    std::optional<std::string> cwd;
    if (env_.fetchCwd) cwd = co_await tasks_.guard(keepAction(env_.fetchCwd)(c.vmName, c.conversationID));
    std::vector<std::string> arguments{*c.drevanURL};
    // The sheet gets one argument or two; a missing second one means the folder is unknown.
    if (cwd) arguments.push_back(*cwd);
    sheet.present({presentations::recentDrawerGitGraph, std::move(arguments)});
  });
}

void VMDetailModel::drawerMarkRead(const DrawerConversation& c) {
  if (!env_.markViewed) return;
  auto mark = env_.markViewed;
  // The card's VM is marked, not the screen's, and the mark covers that whole VM.
  start([mark, vm = c.vmName]() -> QCoro::Task<void> { co_await mark(vm); });
}

void VMDetailModel::drawerCopyLink(const DrawerConversation& c) {
  if (!c.drevanURL || !env_.copyText) return;
  env_.copyText(*c.drevanURL + "/c/" + c.conversationID);
}

void VMDetailModel::drawerCopyName(const DrawerConversation& c) {
  if (!c.title || c.title->empty() || !env_.copyText) return;
  env_.copyText(*c.title);
}

// ---- Live call ----

void VMDetailModel::returnToCall(const std::string& id) {
  VMScope s = scope();
  s.subagentNavStack.clear();
  setScope(s);
  // A conversation already shown is not selected again.
  if (!id.empty() && chatConversation() != id && env_.chat) env_.chat->selectConversation(id);
  s = scope();
  s.selectedMode = VMMode::chat;
  setScope(s);
  if (showingRecentDrawer.peek()) closeRecentDrawer();
}

// Built fresh from the current state on each call and stored nowhere. Every missing condition
// gives an empty result, which means no call is offered.
std::optional<LiveCallRequest> VMDetailModel::startCallRequest() const {
  const auto& call = env_.liveCall;
  if (!call) return std::nullopt;
  const VMScope s = scope();
  const auto& agent = s.currentVM.drevanURL;
  if (!agent || agent->empty() || !s.currentVM.hasShellAccess || !call->isSupported(agent)) return std::nullopt;
  const auto conversation = chatConversation();
  // A call already running for this chat is not offered a second time.
  if (call->isInCall(inputs_.vmName, conversation)) return std::nullopt;
  LiveCallRequest request;
  request.target = LiveCallTarget{inputs_.accountID,
                                  inputs_.vmName,
                                  *agent,
                                  conversation.value_or(""),
                                  env_.chat ? env_.chat->conversationSlug().value_or("") : std::string(),
                                  VMEmoji::display(s.currentVM.emoji, inputs_.vmName)};
  // A draft on show gets the new conversation's options even when the chat still has a saved
  // conversation.
  if (env_.chat && (!conversation || env_.chat->showsDraft())) request.settings = env_.chat->newConversationSettings();
  if (!conversation && env_.chat) {
    // The call needs a conversation to attach to: the chat's draft, made first.
    request.prepare = [chat = env_.chat]() -> QCoro::Task<std::string> {
      std::string id = co_await chat->ensureDraftConversation();
      // An empty id stops the call before it has nothing to attach to. A chat that does not
      // override ensureDraftConversation also ends here.
      if (id.empty()) throw LiveCallTransportError("The chat changed before the call could start. Try calling again.");
      co_return id;
    };
  }
  return request;
}

bool VMDetailModel::isCallActiveHere() const {
  const auto& call = env_.liveCall;
  if (!call) return false;
  const auto agent = scope().currentVM.drevanURL;
  return agent && !agent->empty() && call->isSupported(agent) && call->isInCall(inputs_.vmName, chatConversation());
}

void VMDetailModel::startLiveCall(const LiveCallRequest& request) {
  const auto& call = env_.liveCall;
  if (!call) return;
  if (call->phase.peek() != LiveCallController::Phase::idle) {
    // The running call is not hung up behind the user's back: it offers the switch.
    call->switchRequest.setAlways(std::optional<LiveCallRequest>(request));
    return;
  }
  call->start(request);
}

void VMDetailModel::startLiveCall() {
  // The request is computed again at the click, so a button drawn earlier cannot start a call with
  // old data.
  if (auto request = startCallRequest()) startLiveCall(*request);
}

void VMDetailModel::conversationSlugChanged(const std::optional<std::string>& slug) {
  // Runs before the call checks, because the tab's title follows the slug whether or not a call
  // exists.
  follower_.update(followerInputs());
  const auto conversation = chatConversation();
  // A missing or empty slug leaves the call's present title in place.
  if (!env_.liveCall || !conversation || !slug || slug->empty()) return;
  env_.liveCall->updateTitle(inputs_.vmName, *conversation, *slug);
}

void VMDetailModel::syncCallVisibleChat() {
  const auto& call = env_.liveCall;
  if (!call) return;
  if (mode() == VMMode::chat) {
    // An unsaved chat is reported with an empty conversation id.
    call->visibleChat.set(LiveVisibleChat{inputs_.vmName, chatConversation().value_or("")});
  } else if (const auto& chat = call->visibleChat.peek(); chat && chat->vmName == inputs_.vmName) {
    call->visibleChat.set(std::nullopt);
  }
}

// The VM is a parameter because inputs_ may already name the next one. Values that name another VM
// belong to another screen and stay.
void VMDetailModel::releaseCall(const std::string& vmName) {
  const auto& call = env_.liveCall;
  if (!call) return;
  if (call->detailVM.peek() == vmName) call->detailVM.set(std::nullopt);
  if (const auto& chat = call->visibleChat.peek(); chat && chat->vmName == vmName) call->visibleChat.set(std::nullopt);
}

void VMDetailModel::probeLiveCallSupport() {
  const auto& call = env_.liveCall;
  // Does nothing until the screen has appeared, so a model that was merely created causes no
  // request.
  if (!call || !env_.fetchAgentCapabilities || !appeared_) return;
  const VMScope s = scope();
  // Only an agent the user may reach with a shell is asked.
  const auto& agent = s.currentVM.drevanURL;
  if (!s.currentVM.hasShellAccess || !agent || agent->empty()) return;
  // The callback owns copies of the function and the URL, so it stays usable after this model is
  // gone.
  call->probeSupport(*agent, [fetch = env_.fetchAgentCapabilities, url = *agent]() { return fetch(url); });
}

}  // namespace orvek

/*
 * Runs the screen of one VM: state is kept per VM name in a map of scopes, which methods copy with
 * scope(), edit and hand back to setScope(). That write starts the reactions to a changed mode or
 * creation state, and these may write the scope again, so methods often take a fresh copy before
 * their next edit. New inputs are compared with the old ones in setInputs() to decide what has to
 * restart. Slow work goes through start(); after a wait, the coroutines compare the VM name or a
 * click counter with the one they began with, so a late answer does not land on another VM.
 */
#include "App/VM/Detail/VMDetailModel.h"

#include <algorithm>

#include "Platform/ErrorText.h"
#include "App/LiveCall/LiveCallController.h"
#include "App/TerminalCore/TerminalSessionTab.h"
#include "App/TerminalCore/TerminalViewModel.h"
#include "App/TerminalCore/VMTerminalSessions.h"
#include "App/VM/VMLog.h"
#include "AppCore/VMCreationPolling.h"
#include "AppCore/WebURL.h"
#include "DrevanKit/APIError.h"
#include "Platform/Cancellation.h"
#include "Platform/Clock.h"
#include "Platform/Text.h"
#include "Platform/Failure.h"
#include "Platform/Logging.h"

namespace orvek {

namespace {

// Trimmed of white space and line ends.
std::string vmDetailTrimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n\v\f");
  // Blank text has no first character to keep; without this return, substr would get npos as its
  // start and throw.
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\v\f");
  return text.substr(first, last - first + 1);
}

// The HTTP status an error of the VM-list refresh carries, when it carries one.
std::optional<int> vmDetailHTTPStatus(std::exception_ptr error) {
  using Kind = DrevanKit::APIError::Kind;
  const auto* e = platform::exceptionAs<DrevanKit::APIError>(error);
  // Other kinds of error give no status, which pollCreation() counts as "not a server failure", so
  // they end a run of 5xx answers.
  if (e && (e->kind() == Kind::badStatus || e->kind() == Kind::httpFailure)) return e->statusCode();
  return std::nullopt;
}

std::string vmDetailErrorText(std::exception_ptr error) {
  // A reply's body or a decoder's account is for the log; the screen says the rest in words.
  if (const auto* e = platform::exceptionAs<std::exception>(error)) return platform::errorText(*e);
  return "unknown error";
}

// A copy of one of the environment's functions, called in place of it: the call's coroutine keeps what the function
// captured for as long as it runs, even when the screen (and its environment) goes meanwhile.
template <typename F>
F keep(const F& function) {
  return function;
}

bool vmDetailIsCancellation(std::exception_ptr error) {
  return platform::exceptionAs<platform::CancellationError>(error) != nullptr;
}

// The lower-cased host of an http or https address.
std::optional<std::string> vmDetailWebHost(const std::string& address) {
  const auto parsed = WebURL::parse(address);
  // An address that fails to parse, has another scheme or names no host gives no value, and
  // isOwnSiteLink() then treats every link as foreign to the VM.
  if (!parsed || !parsed->hasWebScheme() || !parsed->hasNonEmptyHost()) return std::nullopt;
  return asciiLower(*parsed->host);
}

}  // namespace

// Members are initialised in the order the class declares them, and both objects_ and
// followerInputs() read env_ while the latter also reads inputs_, so those two must be declared
// ahead of objects_ and follower_.
VMDetailModel::VMDetailModel(VMDetailEnvironment environment, Inputs inputs)
    : env_(std::move(environment)),
      inputs_(std::move(inputs)),
      objects_(env_.vmNamesInTabs, env_.vmTerminals),
      follower_(
          followerInputs(),
          [this](VMMode mode) {
            // Lets setInputs() see that the follower has already chosen a mode during an update.
            // selectMode() applies the tab actions itself, so setInputs() then skips its own call.
            ++followerModeApplications_;
            selectMode(mode, /*focusComposer=*/false);
          },
          [this](const std::optional<std::string>&, const std::optional<std::string>&) { reportChatToTab(); }) {}

TabFollower::Inputs VMDetailModel::followerInputs() const {
  return {inputs_.initialMode, inputs_.vmName, chatConversation(),
          env_.chat ? env_.chat->conversationSlug() : std::nullopt};
}

VMDetailModel::~VMDetailModel() {
  // The creation poll sleeps on this token, so cancelling it cuts the sleep short.
  if (pollToken_) pollToken_->cancel();
  if (vmTaskToken_) vmTaskToken_->cancel();
}

// Counts the task before launching it, so hasRunningTasks() is true as soon as this returns. The
// counter is shared with the coroutine, so the decrement still has a valid target if the model is
// destroyed first, and it sits in a destructor so that it also runs when the body throws or its
// frame is dropped.
void VMDetailModel::start(std::function<QCoro::Task<void>()> body) {
  ++*running_;
  tasks_.start([running = running_, body = std::move(body)]() -> QCoro::Task<void> {
    struct Done {
      std::shared_ptr<int> counter;
      ~Done() { --*counter; }
    } done{running};
    co_await body();
  });
}

bool VMDetailModel::hasRunningTasks() const { return *running_ > 0; }

// ---- Scope ----

VMScope VMDetailModel::scope() const {
  // Returns a copy. A VM without a stored scope gets one derived from initialVM on each call, and
  // nothing is stored until the first setScope().
  const auto& all = scopes.peek();
  if (auto found = all.find(inputs_.vmName); found != all.end()) return found->second;
  return VMScope::initial(inputs_.initialVM);
}

// Returns false and triggers nothing when the stored scope already equals the value. The first
// write for a VM is stored even if it equals the initial scope. The old mode and creation state
// have to be read before the map changes, because both come from scope().
bool VMDetailModel::setScope(const VMScope& value) {
  const auto& all = scopes.peek();
  if (auto found = all.find(inputs_.vmName); found != all.end() && found->second == value) return false;
  const VMMode oldMode = scope().selectedMode;
  const bool wasCreating = isVMBeingCreated();
  scopes.mutate([&](auto& map) { map[inputs_.vmName] = value; });
  scopeWrites.set(scopeWrites.peek() + 1);
  // Runs after the store, so the reaction reads the new mode from scope(). It may call setScope()
  // again, which leaves the caller's copy out of date.
  if (value.selectedMode != oldMode) modeChanged(value.selectedMode);
  // The two tests differ because isVMBeingCreated() also looks at creationStreamDone, while
  // creatingKey_ follows the status. When finishCreation() sets the flag on a VM still "creating",
  // the first test is true, but syncCreationTask() finds its key unchanged and leaves the poll
  // running until the status moves.
  if (wasCreating != isVMBeingCreated() || creatingKey_ != isCreatingStatus(scope().currentVM.status)) {
    syncCreationTask();
  }
  return true;
}

bool VMDetailModel::isVMBeingCreated() const {
  const VMScope s = scope();
  return isCreatingStatus(s.currentVM.status) && !s.creationStreamDone;
}

std::optional<std::string> VMDetailModel::agentURL() const {
  // The chat's address wins over the record's, and an empty string counts as no address in either
  // place.
  if (env_.chat) {
    if (auto url = env_.chat->drevanURL(); url && !url->empty()) return url;
  }
  const auto& vm = scope().currentVM;
  if (vm.drevanURL && !vm.drevanURL->empty()) return vm.drevanURL;
  return std::nullopt;
}

bool VMDetailModel::agentUpgradeWanted() const {
  const VMScope s = scope();
  // A dismissal holds for one tag: once the latest tag differs from the dismissed one, the notice
  // is wanted again.
  return s.drevanShouldNotify && s.drevanLatestTag != s.drevanDismissedTag;
}

// Two requests are equal when VM name and salt match, which is how setInputs() avoids starting a
// chat twice: salt 3 followed by 3 does nothing, 3 followed by 4 starts one. A given conversation
// or draft takes precedence and yields no request.
std::optional<VMDetailModel::NewChatRequest> VMDetailModel::newChatRequest(const Inputs& in) {
  if (!in.forceNewConversation || in.initialConversationID || in.initialDraftMessage) return std::nullopt;
  return NewChatRequest{in.vmName, in.newChatSalt};
}

void VMDetailModel::setInputs(Inputs next) {
  // The swap comes first because everything below, including the methods called from here, reads
  // the new values from inputs_; the old ones remain only in this local.
  Inputs old = std::exchange(inputs_, std::move(next));
  inputsVersion.set(inputsVersion.peek() + 1);
  if (old.vmName != inputs_.vmName) {
    // Needs the old name as an argument, since inputs_ already holds the new one.
    vmDidChange(old.vmName);
    if (appeared_) {
      if (vmTaskToken_) vmTaskToken_->cancel();
      platform::CancellationToken token;
      vmTaskToken_ = token;
      start([this] { return runVMTask(); });
    }
    syncCreationTask();
  }
  // Without a stored scope there is nothing to replace: scope() would start from the new initialVM
  // anyway.
  if (old.vmName == inputs_.vmName && !(old.initialVM == inputs_.initialVM) && scopes.peek().contains(inputs_.vmName)) {
    // The host's newer record of the same VM (its list changed after a save) replaces the one shown.
    VMScope s = scope();
    if (s.currentVM.vmName == inputs_.initialVM.vmName && !(s.currentVM == inputs_.initialVM)) {
      // Kept before the record is overwritten. agentURLChanged() must follow setScope(), because
      // it reads the address back from the scope.
      const auto oldURL = s.currentVM.drevanURL;
      s.currentVM = inputs_.initialVM;
      setScope(s);
      if (oldURL != inputs_.initialVM.drevanURL) agentURLChanged(oldURL, inputs_.initialVM.drevanURL);
    }
  }
  if (inputs_.initialConversationID != old.initialConversationID && inputs_.initialConversationID) {
    selectConversation(*inputs_.initialConversationID, /*focusComposer=*/false);
  }
  // Compared with the request of the old inputs, so an update that changes only other fields does
  // not throw away the chat in progress.
  const auto request = newChatRequest(inputs_);
  if (request && request != newChatRequest(old)) startNewChat();
  // If the counter moves during the update, the follower went through selectMode() and the tab
  // actions have been applied for these inputs. Otherwise a new session, salt or terminal
  // conversation still needs them applied here.
  const int applied = followerModeApplications_;
  follower_.update(followerInputs());
  if (followerModeApplications_ == applied &&
      (inputs_.initialTerminalSession != old.initialTerminalSession || inputs_.newChatSalt != old.newChatSalt ||
       inputs_.initialTerminalConversationID != old.initialTerminalConversationID)) {
    applyTabActions();
  }
  syncMachinesLoad();
}

// ---- Modes and conversations ----

void VMDetailModel::bindDiffToChat(VMScope& s) {
  // The commit shown in the diff belongs to one conversation, so moving to another clears it,
  // while returning to diff mode in the same conversation keeps it. The caller's copy is edited
  // too, but selectMode() reads the scope afresh afterwards.
  const auto conversation = chatConversation();
  if (s.diffModeConversationID == conversation) return;
  s.diffModeConversationID = conversation;
  setScope(s);
  s.diffModeCommit.reset();
  setScope(s);
}

void VMDetailModel::selectMode(VMMode mode, bool focusComposer) {
  VMScope s = scope();
  if (mode == VMMode::diff) bindDiffToChat(s);
  // bindDiffToChat() writes through setScope(), so the scope is read again before the mode is
  // added.
  s = scope();
  s.selectedMode = mode;
  setScope(s);
  // Runs even if the mode was already selected: a tab may hold a new address or command for the
  // mode it is in.
  applyTabActions();
  if (focusComposer) requestComposerFocus();
}

void VMDetailModel::requestComposerFocus() {
  // A page in an inactive slot must not pull the keyboard focus, nor may a mode other than chat.
  if (mode() != VMMode::chat || !slotActive.peek() || !env_.chat) return;
  env_.chat->requestComposerFocus();
}

void VMDetailModel::startNewChat() {
  VMScope s = scope();
  // Marks the initial actions as done so that a later applyInitialActionsIfNeeded(), for example
  // after the first refresh, does not open a second new conversation.
  s.didApplyInitialActions = true;
  s.subagentNavStack.clear();
  setScope(s);
  if (env_.chat) env_.chat->newConversation(std::to_string(inputs_.newChatSalt));
  // Read again so that anything written to the scope while the chat switched conversation is not
  // overwritten by the older copy.
  s = scope();
  s.selectedMode = VMMode::chat;
  setScope(s);
  requestComposerFocus();
}

void VMDetailModel::selectConversation(const std::string& id, bool focusComposer) {
  VMScope s = scope();
  // A conversation picked directly is not a step along subagent links, so the way back is dropped.
  s.subagentNavStack.clear();
  setScope(s);
  if (env_.chat && env_.chat->conversationID() != id) env_.chat->selectConversation(id);
  s = scope();
  s.selectedMode = VMMode::chat;
  setScope(s);
  if (focusComposer) requestComposerFocus();
  if (env_.markViewed) {
    auto mark = env_.markViewed;
    // The name is copied, so the mark goes to this VM even if the inputs move to another before
    // the task runs.
    std::string vm = inputs_.vmName;
    start([mark, vm]() -> QCoro::Task<void> { co_await mark(vm); });
  }
}

bool VMDetailModel::popSubagent() {
  // Undoes one step of openLinkedConversation(). With the stack [A, B] it selects B and leaves
  // [A]; with an empty stack it returns false and the conversation stays as it is.
  VMScope s = scope();
  if (s.subagentNavStack.empty()) {
    setScope(s);
    return false;
  }
  const std::string id = s.subagentNavStack.back();
  s.subagentNavStack.pop_back();
  setScope(s);
  if (env_.chat) env_.chat->selectConversation(id);
  s = scope();
  s.selectedMode = VMMode::chat;
  setScope(s);
  return true;
}

void VMDetailModel::openLinkedConversation(const std::string& id) {
  if (inTab()) {
    const auto handlers = tabHandlers();
    if (!handlers.openChat) return;
    const auto open = [&] { handlers.openChat(inputs_.vmName, inputs_.accountID, id); };
    const OpenPlace place = TabActions::placeFromEvent(env_.currentMouseEvent ? env_.currentMouseEvent() : std::nullopt);
    // A place other than the current one is already in force around this call, so the chat opens
    // directly in it and the mouse event is not consulted to wrap it in a second one.
    const bool enclosing = handlers.openPlace && handlers.openPlace() != OpenPlace::current;
    if (!enclosing && place != OpenPlace::current && handlers.opening) {
      handlers.opening(place, open);
    } else {
      open();
    }
    return;
  }
  VMScope s = scope();
  const auto current = chatConversation();
  // Keeps the stack a path back rather than a history. Opening B from A gives [A]; a link from B
  // back to A pops it to [], while a link from B to C gives [A, B]. A link to the conversation
  // already shown pushes nothing.
  if (!s.subagentNavStack.empty() && s.subagentNavStack.back() == id) {
    s.subagentNavStack.pop_back();
  } else if (current && *current != id) {
    s.subagentNavStack.push_back(*current);
  }
  setScope(s);
  if (env_.chat) env_.chat->selectConversation(id);
  s = scope();
  s.selectedMode = VMMode::chat;
  setScope(s);
}

std::optional<std::string> VMDetailModel::chatConversation() const {
  return env_.chat ? env_.chat->conversationID() : std::nullopt;
}

void VMDetailModel::syncVisibleChat(std::optional<bool> explicitSceneActive) {
  // An inactive slot neither claims nor releases the shared target here; deckActivationChanged()
  // releases it when the slot goes inactive.
  if (!slotActive.peek()) return;
  syncCallVisibleChat();
  if (!env_.tracker) return;
  const bool phaseActive = explicitSceneActive.value_or(sceneActive.peek());
  const auto conversation = chatConversation();
  std::optional<ActiveConversationTracker::Target> ours;
  if (conversation) ours = ActiveConversationTracker::Target{inputs_.vmName, *conversation};
  const bool visible = appeared_ && phaseActive && mode() == VMMode::chat && ours;
  if (visible) {
    // When the call comes from a scene phase change, the chat is told that the target did not
    // change, whatever the tracker held before.
    const bool changed = explicitSceneActive ? false : env_.tracker->target() != ours;
    env_.tracker->setTarget(ours);
    if (env_.chat) env_.chat->markReadIfActive(changed);
  } else if (ours && env_.tracker->target() == ours) {
    // Reached only while the tracker still points at this conversation, so a target set by another
    // screen survives.
    env_.tracker->setTarget(std::nullopt);
  }
}

void VMDetailModel::deckActivationChanged(bool active) {
  if (slotActive.peek() == active) return;
  if (!active) {
    // Gives back what the active slot claimed, only where it still points at this screen.
    const auto conversation = chatConversation();
    if (env_.tracker && conversation &&
        env_.tracker->target() == ActiveConversationTracker::Target{inputs_.vmName, *conversation}) {
      env_.tracker->setTarget(std::nullopt);
    }
    releaseCall(inputs_.vmName);
    slotActive.set(false);
    return;
  }
  // Has to be set before the two calls below, as both return early for an inactive slot.
  slotActive.set(true);
  if (env_.liveCall) env_.liveCall->detailVM.set(inputs_.vmName);
  syncVisibleChat();
  // A conversation the chat switched to while the slot was inactive was not reported then.
  reportChatToTab();
}

void VMDetailModel::appeared() {
  // Set first because syncVisibleChat(), syncCreationTask() and syncMachinesLoad() all test it,
  // and would treat the screen as hidden.
  appeared_ = true;
  if (env_.liveCall && slotActive.peek()) env_.liveCall->detailVM.set(inputs_.vmName);
  syncVisibleChat();
  probeLiveCallSupport();
  VMScope s = scope();
  // A screen that opens directly in a mode has no mode change to react to, so modeChanged() does
  // not get to mark it as shown.
  if (s.selectedMode != VMMode::chat && s.selectedMode != VMMode::diff) {
    s.markShown(s.selectedMode);
    setScope(s);
  }
  if (vmTaskToken_) vmTaskToken_->cancel();
  vmTaskToken_ = platform::CancellationToken();
  start([this] { return runVMTask(); });
  syncCreationTask();
  follower_.appeared();
  syncMachinesLoad();
}

void VMDetailModel::disappeared() {
  const auto conversation = chatConversation();
  // The next screen may have claimed the tracker before this one goes, so the target is cleared
  // only if it is still this one's.
  if (env_.tracker && conversation &&
      env_.tracker->target() == ActiveConversationTracker::Target{inputs_.vmName, *conversation}) {
    env_.tracker->setTarget(std::nullopt);
  }
  releaseCall(inputs_.vmName);
  appeared_ = false;
  // Forgetting the key makes the next appearance load the machines again, even for the same agent
  // and conversation. creatingKey_ is reset below for the same reason: otherwise
  // syncCreationTask() could find its key unchanged and not restart the poll.
  machinesKey_.reset();
  if (pollToken_) pollToken_->cancel();
  pollToken_.reset();
  creatingKey_.reset();
}

void VMDetailModel::reportChatToTab() {
  if (!inTab() || mode() != VMMode::chat || !slotActive.peek()) return;
  if (const auto handlers = tabHandlers(); handlers.bindChat) {
    handlers.bindChat(inputs_.vmName, chatConversation(), env_.chat ? env_.chat->conversationSlug() : std::nullopt);
  }
}

void VMDetailModel::conversationChanged() {
  syncVisibleChat();
  // Passes the new conversation and slug to the follower, which may answer by changing the mode;
  // that is why the mode is tested only afterwards.
  follower_.update(followerInputs());
  syncMachinesLoad();
  if (mode() == VMMode::diff) {
    VMScope s = scope();
    bindDiffToChat(s);
  }
}

void VMDetailModel::modeChanged(VMMode mode) {
  syncVisibleChat();
  if (mode == VMMode::chat) {
    reportChatToTab();
    if (env_.chat) {
      auto chat = env_.chat;
      // Captures the chat pointer instead of this, so the refresh keeps its chat model alive and
      // is not tied to env_.
      start([chat]() -> QCoro::Task<void> {
        co_await chat->refreshConversation(ConversationRefreshReason::chatBecameVisible, false);
      });
    }
    return;
  }
  VMScope s = scope();
  // The write inside leaves the mode as it is, so setScope() does not call back into this method.
  if (!s.hasEverShown(mode)) {
    s.markShown(mode);
    setScope(s);
  }
}

void VMDetailModel::vmDidChange(const std::string& oldVM) {
  if (env_.tracker) {
    // A target or visible chat that names another VM belongs to someone else and is left alone.
    if (const auto target = env_.tracker->target(); target && target->vmName == oldVM) {
      env_.tracker->setTarget(std::nullopt);
    }
  }
  if (const auto& call = env_.liveCall) {
    if (const auto& chat = call->visibleChat.peek(); chat && chat->vmName == oldVM) call->visibleChat.set(std::nullopt);
    call->detailVM.set(inputs_.vmName);
  }
  syncVisibleChat();
  probeLiveCallSupport();
  VMScope s = scope();
  // Each VM has its own scope, so the new one can already be in web mode without passing through
  // modeChanged(), which would otherwise have marked it.
  if (s.selectedMode == VMMode::web && !s.hasEverShownWeb) {
    s.hasEverShownWeb = true;
    setScope(s);
  }
}

// ---- Links ----

bool VMDetailModel::isOwnSiteLink(const QUrl& url) const {
  const std::string scheme = url.scheme().toLower().toStdString();
  if (scheme != "http" && scheme != "https") return false;
  // Only the host is compared, in lower case on both sides; port, path and the choice between http
  // and https make no difference. A VM without a usable web address owns no links.
  const auto site = vmDetailWebHost(scope().currentVM.httpsURL);
  if (!site) return false;
  return url.host().toLower().toStdString() == *site;
}

// The first match wins, so the order matters: approval links and conversation links are also
// addresses and would otherwise end up in the browser or the web view. What remains is either
// outside the VM's site, and leaves the app if its scheme is allowed, or on it, and opens in a tab
// or in this screen's web mode.
VMDetailModel::LinkOutcome VMDetailModel::handleOpenURL(const QUrl& url) {
  const std::string text = url.toString(QUrl::FullyEncoded).toStdString();
  if (const auto parsed = WebURL::parse(text)) {
    if (auto approval = IntegrationApprovalPush::fromURL(*parsed, inputs_.accountID)) {
      if (env_.presentApproval) env_.presentApproval(*approval);
      return LinkOutcome::approval;
    }
  }
  if (const auto slug = DrevanConversationLink::relativeSlug(url)) {
    openConversationLink(inputs_.vmName, *slug);
    return LinkOutcome::conversation;
  }
  if (const auto link = DrevanConversationLink::parse(url)) {
    openConversationLink(link->vmName, link->slugOrID);
    return LinkOutcome::conversation;
  }
  if (!isOwnSiteLink(url)) {
    // Agent-written links reach the desktop's opener only as web pages or mail.
    const std::string scheme = url.scheme().toLower().toStdString();
    if (scheme != "http" && scheme != "https" && scheme != "mailto") {
      notice.set("This link can't be opened: only web and mail links open outside the app.");
      return LinkOutcome::refused;
    }
    if (env_.openExternally) env_.openExternally(url);
    return LinkOutcome::external;
  }
  if (inTab()) {
    const auto handlers = tabHandlers();
    if (handlers.openWeb && handlers.opening) {
      const auto event = env_.currentMouseEvent ? env_.currentMouseEvent() : std::nullopt;
      // Alt asks for a split, and any other click gets a new tab, so the page with the link stays
      // open. The handler is run inside opening(), which supplies the place.
      const OpenPlace place = event && event->alt ? OpenPlace::split : OpenPlace::newTab;
      handlers.opening(place, [&] { handlers.openWeb(inputs_.vmName, url); });
    } else if (handlers.openWeb) {
      handlers.openWeb(inputs_.vmName, url);
    }
    return LinkOutcome::web;
  }
  VMScope s = scope();
  // The address is stored and the last visited one cleared before the mode changes, so the
  // reactions to web mode already find the page to show.
  s.webOverrideURL = url;
  setScope(s);
  s.webCurrentURL.reset();
  setScope(s);
  s.selectedMode = VMMode::web;
  setScope(s);
  return LinkOutcome::web;
}

void VMDetailModel::openConversationLink(const std::string& linkVM, const std::string& slugOrID) {
  // Taken before any early return, so even a click that resolves nothing here makes the answers to
  // earlier clicks void.
  const std::int64_t generation = ++linkGeneration_;
  // The listed record and the inputs can carry the name separately, and a match with either counts
  // as this VM.
  const bool sameVM = linkVM == scope().currentVM.vmName || linkVM == inputs_.vmName;
  if (inTab()) {
    const auto handlers = tabHandlers();
    const OpenPlace requested = handlers.openPlace ? handlers.openPlace() : OpenPlace::current;
    const auto event = env_.currentMouseEvent ? env_.currentMouseEvent() : std::nullopt;
    const bool modified = event && (event->alt || event->ctrl);
    // Alt gives a split even when a new tab was requested; Ctrl with no requested place takes the
    // place from the event; a plain click inside a requested place keeps that place. A plain click
    // with no request falls through and is followed in this screen.
    if (requested != OpenPlace::current || modified) {
      OpenPlace place = requested;
      if (event && event->alt) {
        place = OpenPlace::split;
      } else if (requested == OpenPlace::current) {
        place = TabActions::placeFromEvent(event);
      }
      // With several accounts in view the window follows the link itself, since the name alone
      // does not tell which account the VM belongs to.
      if (!sameVM && inputs_.onNavigateToConversationLink) {
        inputs_.onNavigateToConversationLink(linkVM, slugOrID);
        return;
      }
      start([this, generation, linkVM, slugOrID, place] { return resolveAndOpen(generation, linkVM, slugOrID, place); });
      return;
    }
  }
  if (!sameVM) {
    if (inputs_.onNavigateToConversationLink) {
      inputs_.onNavigateToConversationLink(linkVM, slugOrID);
      return;
    }
    // With no way to show another VM, resolving the slug would have no use.
    if (!inputs_.onNavigateToVM) return;
    start([this, generation, linkVM, slugOrID] { return resolveAndOpen(generation, linkVM, slugOrID, std::nullopt); });
    return;
  }
  const auto agent = env_.chat ? env_.chat->drevanURL() : std::nullopt;
  if (!agent || agent->empty()) return;
  VMScope s = scope();
  // Switches to the chat at once; the conversation follows when the slug has been resolved.
  s.selectedMode = VMMode::chat;
  setScope(s);
  start([this, generation, linkVM, slugOrID] { return resolveAndOpen(generation, linkVM, slugOrID, std::nullopt); });
}

// The strings are taken by value because the coroutine outlives the call that started it, and
// references would dangle after the first wait.
QCoro::Task<void> VMDetailModel::resolveAndOpen(std::int64_t generation, std::string linkVM, std::string slugOrID,
                                                std::optional<OpenPlace> tabPlace) {
  const bool sameVM = linkVM == scope().currentVM.vmName || linkVM == inputs_.vmName;
  std::optional<std::string> agent;
  if (sameVM) agent = agentURL();
  if (!sameVM || !agent) {
    // Another VM's agent address is not known here, and this VM may not have one yet; in both
    // cases the row is read for it, and a row without an address ends the attempt.
    if (!env_.readVM) co_return;
    const auto row = co_await tasks_.guard(keep(env_.readVM)(linkVM));
    if (!row || !row->drevanURL || row->drevanURL->empty()) co_return;
    agent = row->drevanURL;
  }
  if (!env_.resolveSlug) co_return;
  std::string id;
  try {
    id = co_await tasks_.guard(keep(env_.resolveSlug)(*agent, slugOrID));
  } catch (...) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(vmLog(), "resolveSlug");
    co_return;
  }
  // Only the newest click acts, whatever order the answers arrive in.
  if (generation != linkGeneration_) co_return;
  if (tabPlace) {
    const auto handlers = tabHandlers();
    if (!handlers.openChat) co_return;
    // The account is known only for this screen's own VM; for another one it is left open for the
    // handler.
    const std::optional<std::string> account = sameVM ? std::optional(inputs_.accountID) : std::nullopt;
    const std::string vm = linkVM;
    const auto open = [&] { handlers.openChat(vm, account, id); };
    if (handlers.opening) {
      handlers.opening(*tabPlace, open);
    } else {
      open();
    }
    co_return;
  }
  if (!sameVM) {
    if (inputs_.onNavigateToVM) {
      OpenedVMTarget target;
      target.vmName = linkVM;
      target.conversationID = id;
      inputs_.onNavigateToVM(target);
    }
    co_return;
  }
  // The mode was already set by openConversationLink(), so only the conversation remains to be
  // selected.
  if (env_.chat) env_.chat->selectConversation(id);
}

// ---- Terminal ----

bool VMDetailModel::inTab() const { return inputs_.tabActions && inputs_.tabActions->handlers.has_value(); }

TabActions::Handlers VMDetailModel::terminalTabHandlers() const {
  // Outside a tab the window's shared actions stand in. With neither, the result holds no
  // functions, and callers test each one before using it.
  if (inTab()) return tabHandlers();
  const auto& shared = inputs_.sharedTabActions;
  return shared && shared->handlers ? *shared->handlers : TabActions::Handlers{};
}

TabActions::Handlers VMDetailModel::tabHandlers() const {
  return inTab() ? *inputs_.tabActions->handlers : TabActions::Handlers{};
}

std::optional<std::string> VMDetailModel::terminalConversationID() const {
  // Falls back to the chat's conversation when the tab names none. terminalMachine() does not:
  // there, a tab with no bound conversation has no machine, even if its chat has one.
  if (inputs_.tabActions && inputs_.initialTerminalConversationID) return inputs_.initialTerminalConversationID;
  return chatConversation();
}

std::optional<TerminalMachine> VMDetailModel::terminalMachine() const {
  const std::optional<std::string> conversation =
      inputs_.tabActions ? inputs_.initialTerminalConversationID : chatConversation();
  const auto agent = agentURL();
  if (!agent || !conversation || !env_.machine) return std::nullopt;
  const auto record = env_.machine(*agent, *conversation);
  if (!record || !record->isReady || !record->runsTerminals) return std::nullopt;
  std::optional<std::string> cwd;
  // The chat knows the working directory only of its own conversation. For any other, or when it
  // reports none, the machine's recorded directory is used.
  if (conversation == chatConversation() && env_.chat) cwd = env_.chat->workingDirectory();
  return TerminalMachine{*agent, record->conversationID, record->vmName, cwd ? cwd : std::optional(record->dir)};
}

bool VMDetailModel::isAwaitingMachineAnswer() const {
  const std::optional<std::string> conversation =
      inputs_.tabActions ? inputs_.initialTerminalConversationID : chatConversation();
  const auto agent = agentURL();
  if (!conversation || !agent) return false;
  // With no function to ask, nothing is being waited for.
  return env_.machinesAnswered && !env_.machinesAnswered(*agent);
}

std::shared_ptr<VMTerminalSessions> VMDetailModel::terminalSessions() {
  return objects_.terminalSessions(inputs_.vmName, terminalMachine(), env_.terminalEndpoints);
}

void VMDetailModel::applyTabActions() {
  if (!inTab()) {
    if (inputs_.sharedTabActions && mode() == VMMode::terminal) applyTerminalRequests(terminalTabHandlers());
    return;
  }
  const auto handlers = tabHandlers();
  const VMMode current = mode();
  if (current == VMMode::web && handlers.takeWebURL) {
    if (auto url = handlers.takeWebURL(inputs_.vmName)) {
      VMScope s = scope();
      s.webOverrideURL = *url;
      setScope(s);
      s.webCurrentURL.reset();
      setScope(s);
    }
    return;
  }
  if (current != VMMode::terminal) return;
  applyTerminalRequests(handlers);
}

void VMDetailModel::applyTerminalRequests(const TabActions::Handlers& handlers) {
  // A terminal tab bound to a conversation whose machine is not known yet binds no session and types nothing: the
  // answer gives the tab the VM's own session or the conversation's machine (loadConversationMachines applies it).
  if (const auto agent = agentURL();
      inputs_.initialTerminalConversationID && agent && env_.machinesAnswered && !env_.machinesAnswered(*agent)) {
    return;
  }
  auto sessions = terminalSessions();
  VMTerminalSessions::TabPtr tab;
  if (inputs_.initialTerminalSession) {
    for (const auto& t : sessions->tabs.peek()) {
      if (t->name.peek() == *inputs_.initialTerminalSession) {
        tab = t;
        break;
      }
    }
    // The session is named by the tab but not listed yet, so it is added and marked as one that
    // should already exist on the server.
    if (!tab) {
      tab = sessions->addNamedSession(*inputs_.initialTerminalSession);
      if (!tab->isExpectedOnServer.peek()) tab->isExpectedOnServer.set(true);
    }
    // Focus is requested only when the active session really changes, so applying the same inputs
    // again does not take the focus back.
    if (sessions->activeID.peek() != tab->id) {
      sessions->activeID.set(tab->id);
      sessions->pendingFocusID.set(tab->id);
    }
  } else {
    // A salt asks for a new session only in a tab that opened as a terminal; a chat tab's salt is its new chat's,
    // and its terminal mode shows the session the VM showed last.
    if (inputs_.initialMode == VMMode::terminal && inputs_.newChatSalt != 0 &&
        inputs_.newChatSalt != handledTerminalSalt_) {
      // Remembers the salt so that each one adds a single session. With salt 5 and nothing
      // handled, a session is added and 5 is kept; the next call with 5 uses the active session.
      handledTerminalSalt_ = inputs_.newChatSalt;
      tab = sessions->addSession();
    } else {
      tab = sessions->activeTab();
    }
    if (tab && handlers.bindTerminal) handlers.bindTerminal(inputs_.vmName, tab->name.peek());
  }
  if (!handlers.takeTerminalCommand) return;
  const auto command = handlers.takeTerminalCommand(inputs_.vmName);
  auto active = sessions->activeTab();
  if (!command || !active) return;
  // The carriage return stands for the Enter key, so the command runs at once. A terminal that is
  // not connected holds the command until it is.
  if (active->viewModel->isConnected.peek()) {
    active->viewModel->sendInput(*command + "\r");
    active->viewModel->scrollToBottom();
  } else {
    active->viewModel->pendingInitialCommand.set(*command);
  }
}

void VMDetailModel::activeTerminalRenamed(const std::optional<std::string>& oldName,
                                          const std::optional<std::string>& newName) {
  // Only a change away from a name with this prefix is passed on, so that the tab's binding
  // follows the session to its new name; other renames leave the tab alone.
  if (!oldName || !newName || !oldName->starts_with("drevan-new-")) return;
  if (mode() != VMMode::terminal) return;
  if (const auto handlers = terminalTabHandlers(); handlers.bindTerminal) {
    handlers.bindTerminal(inputs_.vmName, *newName);
  }
}

void VMDetailModel::closeEndedTerminals() {
  const auto handlers = terminalTabHandlers();
  if (!handlers.closeTerminal) return;
  auto sessions = terminalSessions();
  // Collected first, because closing a session changes the list being walked. A session is closed
  // only when the handler agrees by returning true.
  std::vector<VMTerminalSessions::TabPtr> ended;
  for (const auto& tab : sessions->tabs.peek()) {
    if (tab->viewModel->sessionEnded.peek()) ended.push_back(tab);
  }
  for (const auto& tab : ended) {
    if (handlers.closeTerminal(inputs_.vmName, tab->name.peek())) sessions->closeTab(tab);
  }
}

void VMDetailModel::runShellCommand(const std::string& command) {
  const auto cwd = env_.chat ? env_.chat->workingDirectory() : std::nullopt;
  if (inTab()) {
    if (const auto handlers = tabHandlers(); handlers.openTerminal) {
      // The tab receives the directory separately and an empty command as none, so nothing is
      // quoted on this path.
      handlers.openTerminal(inputs_.vmName, command.empty() ? std::nullopt : std::optional(command), cwd);
    }
    return;
  }
  if (!command.empty()) {
    std::string full = command;
    if (cwd && !cwd->empty()) {
      // Single quotes keep the shell from expanding anything in the path, and a quote within it is
      // closed, escaped and reopened: it's becomes 'it'\''s'. The -- stops a directory that begins
      // with a dash from being read as an option, and && keeps the command from running in the
      // wrong directory if cd fails.
      std::string quoted = "'";
      for (char c : *cwd) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
      quoted += "'";
      full = "cd -- " + quoted + " && " + command;
    }
    // The command is queued before the mode changes, so the terminal finds it when it is shown. An
    // empty command only switches to the terminal.
    auto tab = terminalSessions()->addSession();
    tab->viewModel->pendingInitialCommand.set(full);
  }
  VMScope s = scope();
  s.selectedMode = VMMode::terminal;
  setScope(s);
}

std::string VMDetailModel::machinesLoadKey() const {
  // A missing part is left empty, so conversation c1 without an agent gives "|c1", and the arrival
  // of the agent's address changes the key and starts a new load.
  return agentURL().value_or("") + "|" + terminalConversationID().value_or("");
}

void VMDetailModel::syncMachinesLoad() {
  if (!appeared_) return;
  std::string key = machinesLoadKey();
  if (machinesKey_ == key) return;
  // Stored before the load starts, so further calls with the same key do not start another while
  // it runs.
  machinesKey_ = std::move(key);
  start([this]() -> QCoro::Task<void> { co_await loadConversationMachines(); });
}

QCoro::Task<void> VMDetailModel::loadConversationMachines() {
  const auto conversation = terminalConversationID();
  const auto agent = agentURL();
  if (!conversation || !agent || !env_.refreshMachines) co_return;
  co_await tasks_.guard(keep(env_.refreshMachines)(*agent, *conversation));
  // A ready machine leaves the tab as it is: its terminal binds now. Without one the tab itself changes (it lets go
  // of the conversation, maybe for the VM's session) and the new inputs bind it.
  if (mode() == VMMode::terminal && terminalMachine()) applyTabActions();
}

// ---- Lifecycle ----

QCoro::Task<void> VMDetailModel::runVMTask() {
  // Kept for the checks after each wait: if the inputs have moved to another VM, that VM has a
  // task of its own and this one stops.
  const std::string vm = inputs_.vmName;
  if (env_.markViewed) co_await tasks_.guard(keep(env_.markViewed)(vm));
  if (inputs_.vmName != vm) co_return;
  const auto url = scope().currentVM.drevanURL;
  if (url && !url->empty() && env_.connectStream) env_.connectStream(vm, *url);
  co_await refreshCurrentVM();
  if (inputs_.vmName != vm) co_return;
  // Follows the refresh because a draft can be sent only once the agent's address is known, and
  // the fresh row may have brought it.
  applyInitialActionsIfNeeded();
  loadDismissedUpgradeTag();
  co_await checkAgentVersion(false);
}

QCoro::Task<void> VMDetailModel::refreshCurrentVM() {
  if (!env_.readVM) co_return;
  const std::string vm = inputs_.vmName;
  const auto row = co_await tasks_.guard(keep(env_.readVM)(vm));
  // A missing row keeps the record on display, and a row that arrives after a change of VM is
  // dropped.
  if (!row || inputs_.vmName != vm) co_return;
  VMScope s = scope();
  if (row->vmName != s.currentVM.vmName) co_return;
  const auto oldURL = s.currentVM.drevanURL;
  s.currentVM = *row;
  setScope(s);
  if (oldURL != row->drevanURL) agentURLChanged(oldURL, row->drevanURL);
  // The row may have brought the agent or shell access the probe needs.
  probeLiveCallSupport();
}

void VMDetailModel::applyInitialActionsIfNeeded() {
  VMScope s = scope();
  if (s.didApplyInitialActions) return;
  const auto& draft = inputs_.initialDraftMessage;
  // A draft of only white space counts as blank: it can still open a new conversation, but nothing
  // is sent.
  const bool blankDraft = !draft || vmDetailTrimmed(*draft).empty();
  const auto& url = s.currentVM.drevanURL;
  // Leaves the flag unset, so agentURLChanged() can try again when the address arrives.
  if (!blankDraft && (!url || url->empty())) return;
  // Set before anything acts, so a nested or later call does not send the draft twice.
  s.didApplyInitialActions = true;
  setScope(s);
  // With a conversation given, the draft goes into it. Otherwise a new one is opened, provided
  // there is a draft or a new conversation was asked for.
  if (!inputs_.initialConversationID) {
    if (!draft && !inputs_.forceNewConversation) return;
    if (env_.chat) env_.chat->newConversation(std::nullopt);
    requestComposerFocus();
  }
  if (blankDraft) return;
  s = scope();
  s.selectedMode = VMMode::chat;
  setScope(s);
  if (env_.chat) {
    auto chat = env_.chat;
    std::string text = *draft;
    start([chat, text]() -> QCoro::Task<void> { co_await chat->sendMessage(text); });
  }
}

void VMDetailModel::agentURLChanged(const std::optional<std::string>&, const std::optional<std::string>& newURL) {
  probeLiveCallSupport();
  // The chat keeps its own copy of the address, which can already match; resetting it and the
  // model catalog is then skipped.
  if (env_.chat && env_.chat->drevanURL() != newURL) {
    env_.chat->setDrevanURL(newURL);
    env_.chat->applyCachedModelCatalog();
  }
  if (newURL && env_.chat) {
    auto chat = env_.chat;
    start([chat]() -> QCoro::Task<void> { co_await chat->reloadHostInfo(); });
    if (mode() == VMMode::chat) {
      start([chat]() -> QCoro::Task<void> {
        co_await chat->refreshConversation(ConversationRefreshReason::chatBecameVisible, true);
      });
    }
  }
  start([this]() -> QCoro::Task<void> { co_await checkAgentVersion(false); });
  // Picks up a draft that was held back while the VM had no agent address.
  if (!scope().didApplyInitialActions && newURL && !newURL->empty()) applyInitialActionsIfNeeded();
  syncMachinesLoad();
}

QCoro::Task<void> VMDetailModel::checkAgentVersion(bool refresh) {
  const auto url = scope().currentVM.drevanURL;
  if (!url || url->empty() || !env_.checkAgentVersion) co_return;
  const std::string vm = inputs_.vmName;
  std::pair<bool, std::optional<std::string>> answer;
  try {
    answer = co_await tasks_.guard(keep(env_.checkAgentVersion)(*url, refresh));
  } catch (...) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(vmLog(), "checkAgentVersion");
    co_return;
  }
  // The answer belongs to the VM it was asked for and must not mark another one's agent for an
  // upgrade.
  if (inputs_.vmName != vm) co_return;
  VMScope s = scope();
  s.drevanShouldNotify = answer.first;
  s.drevanLatestTag = answer.second;
  setScope(s);
}

void VMDetailModel::loadDismissedUpgradeTag() {
  if (!env_.readSetting) return;
  VMScope s = scope();
  // The setting is stored per VM name, so dismissing the notice on one VM leaves it in place on
  // others.
  s.drevanDismissedTag = env_.readSetting("drevanUpgrade.dismissedTag." + inputs_.vmName);
  setScope(s);
}

void VMDetailModel::syncCreationTask() {
  const bool key = appeared_ && isCreatingStatus(scope().currentVM.status);
  // The same state keeps the running poll, along with its attempt count; only a change cancels it
  // and perhaps starts another.
  if (creatingKey_ == key) return;
  creatingKey_ = key;
  if (pollToken_) pollToken_->cancel();
  pollToken_.reset();
  if (!key) return;
  platform::CancellationToken token;
  // The member and the coroutine hold copies of the same token, so cancelling through the member
  // stops this poll and not a later one.
  pollToken_ = token;
  start([this, token]() -> QCoro::Task<void> { co_await pollCreation(token); });
}

QCoro::Task<void> VMDetailModel::pollCreation(platform::CancellationToken token) {
  const std::string vm = inputs_.vmName;
  // Also turns false when the screen moves to another VM, which ends this poll without touching
  // the other VM's state.
  const auto creating = [this, vm] { return inputs_.vmName == vm && isCreatingStatus(scope().currentVM.status); };
  const auto warnLog = [this](const std::string& message, const std::map<std::string, std::string>& attributes) {
    if (env_.warn) env_.warn(message, attributes);
  };
  const auto setError = [this, vm](std::optional<std::string> text) {
    // An error for the old VM must not be written into the scope of the new one.
    if (inputs_.vmName != vm) return;
    VMScope s = scope();
    s.creationPollingError = std::move(text);
    setScope(s);
  };
  const auto timedOut = [&] {
    if (!token.isCancelled() && creating()) {
      warnLog("VM creation poll timed out", {{"vm", vm}});
      setError(VMCreationPolling::timeoutMessage(vm, VMCreationPolling::maxStatusPollAttempts));
    }
  };
  // Clears the message of an earlier poll, so a restarted one does not begin by showing a failure.
  setError(std::nullopt);
  if (token.isCancelled()) co_return;
  int attempt = 1;
  std::int64_t serverFailures = 0;
  bool isLastCheck = false;
  if (!creating()) co_return;
  while (true) {
    std::exception_ptr failure;
    try {
      co_await platform::sleep(platform::seconds(VMCreationPolling::statusPollDelaySeconds), token);
      if (token.isCancelled() || !creating()) co_return;
      if (env_.refreshVMs) co_await tasks_.guard(keep(env_.refreshVMs)());
    } catch (...) {
      // The exception is carried out of the handler so that a failed refresh is counted and logged
      // in one place below, and a cancelled sleep ends there too.
      failure = std::current_exception();
    }
    if (!failure) {
      co_await refreshCurrentVM();
      // The refreshed row is what ends a successful poll: once its status is no longer a creating
      // one, there is nothing left to wait for.
      if (!creating()) co_return;
      if (isLastCheck) {
        timedOut();
        co_return;
      }
      if (token.isCancelled()) co_return;
      ++attempt;
      // Flags the check that is about to run. If the limit were 3, checks 1 and 2 would continue
      // the loop and the third, still finding the VM in creation, would report the timeout.
      isLastCheck = attempt == VMCreationPolling::maxStatusPollAttempts;
      serverFailures = 0;
      if (!creating()) co_return;
      continue;
    }
    if (vmDetailIsCancellation(failure)) co_return;
    const auto status = vmDetailHTTPStatus(failure);
    // Counts only consecutive server failures: 500, 502, 404 gives 1, 2, 0. A failure without a
    // status also resets the run.
    serverFailures = status && *status >= 500 && *status <= 599 ? serverFailures + 1 : 0;
    warnLog("VM creation poll failed", {{"vm", vm},
                                        {"attempt", std::to_string(attempt)},
                                        {"error", vmDetailErrorText(failure)},
                                        {"status_code", status ? std::to_string(*status) : std::string()}});
    // Some failures end the poll before the attempts run out; the status and the length of the run
    // decide, and the message replaces the wait on screen.
    if (auto message = VMCreationPolling::terminalFailureMessage(vm, status, serverFailures)) {
      setError(std::move(message));
      co_return;
    }
    if (isLastCheck) {
      timedOut();
      co_return;
    }
    if (token.isCancelled()) co_return;
    ++attempt;
    isLastCheck = attempt == VMCreationPolling::maxStatusPollAttempts;
    if (!creating()) co_return;
  }
}

QCoro::Task<void> VMDetailModel::refreshListThenRow() {
  if (env_.refreshVMs) {
    try {
      co_await tasks_.guard(keep(env_.refreshVMs)());
    } catch (...) {
      // The cache keeps the list it has; the row is read from it all the same.
      platform::rethrowIfCancelled();
      platform::logCaughtFailure(vmLog(), "refreshVMs");
    }
  }
  co_await refreshCurrentVM();
}

void VMDetailModel::finishCreation() {
  VMScope s = scope();
  // Ends isVMBeingCreated() at once, even if the listed row still says it is creating; the refresh
  // then brings the finished record.
  s.creationStreamDone = true;
  setScope(s);
  start([this] { return refreshListThenRow(); });
}

// ---- Reactions ----

void VMDetailModel::storeDidSave(const std::optional<std::string>& kind) {
  // A save without a kind also differs from "vms" and is ignored.
  if (kind != "vms") return;
  start([this]() -> QCoro::Task<void> { co_await refreshCurrentVM(); });
}

void VMDetailModel::didWake() {
  if (mode() != VMMode::chat) return;
  start([this]() -> QCoro::Task<void> {
    // The row comes first: if it brings a new agent address, agentURLChanged() hands it to the
    // chat before the conversation is refreshed.
    co_await refreshCurrentVM();
    if (auto chat = env_.chat) co_await chat->refreshConversation(ConversationRefreshReason::appBecameActive, false);
  });
}

void VMDetailModel::infoChanged() {
  start([this] { return refreshListThenRow(); });
}

void VMDetailModel::infoDeleted() {
  if (inputs_.onDeleted) inputs_.onDeleted();
}

void VMDetailModel::scenePhaseChanged(bool active) {
  sceneActive.set(active);
  // Passes the phase on explicitly, which makes syncVisibleChat() treat the return to the app as
  // no change of target.
  syncVisibleChat(active);
  if (!active || mode() != VMMode::chat) return;
  start([this]() -> QCoro::Task<void> {
    try {
      // The wait ends early if the model's tasks are cancelled, and the rethrow then skips the
      // refresh; any other failure of the sleep lets it go ahead.
      co_await platform::sleep(platform::seconds(0.5), tasks_.token());
    } catch (...) {
      platform::rethrowIfCancelled();
    }
    co_await refreshCurrentVM();
    if (auto chat = env_.chat) co_await chat->refreshConversation(ConversationRefreshReason::appBecameActive, false);
  });
}

}  // namespace orvek

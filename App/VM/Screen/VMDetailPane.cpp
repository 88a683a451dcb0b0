/*
 * Shows one VM's page: a header with name, status and account, and below it the detail screen with
 * its chat, terminal, web, info and diff panes. follow() recomputes the page's key when something
 * it read changes; present() turns a new key into inputs_, fills the header, then runs
 * showDetail() and syncMenuRegistration(), both of which read inputs_. showDetail() updates the
 * existing screen while the conversation model is the same object, and otherwise deletes the view,
 * then its model, and makes both again. The panes reach services through callbacks built here, and
 * most hold the page by QPointer because they can be called after it has gone. Menu commands are
 * registered while the page is visible and its slot active, and an archive's undo offer passes
 * between pages through a relay kept by the window's screens.
 */
#include "App/VM/Screen/VMDetailPane.h"

#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "App/Approval/IntegrationApprovals.h"
#include "App/Commands/MenuCommands.h"
#include "App/Conversation/ActiveConversationTracker.h"
#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/ConversationMachines.h"
#include "App/Conversation/Views/Screen/ChannelView.h"
#include "App/Account/AuthManagerAccounts.h"
#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/VM/Screen/RecentConversationsDrawerView.h"
#include "App/Conversation/ConversationCompaction.h"
#include "App/DiffViewer/TolverDiffViewerView.h"
#include "App/Composer/DiffViewerHost.h"
#include "App/VM/Screen/VMDiffModePane.h"
#include "App/GitGraph/GitGraphView.h"
#include "App/Look/Sheet.h"
#include "App/Shell/BarIconButton.h"
#include "AppCore/LiveCallTarget.h"
#include "App/Shell/OverlayBar.h"
#include "App/Shell/Windows.h"
#include "App/LiveCall/LiveCallController.h"
#include "App/LiveCall/LiveCallViewState.h"
#include "App/LiveCall/Views/LiveCallPill.h"
#include "App/LiveCall/Views/LiveCallStrip.h"
#include "App/LiveCall/Views/LiveCallToolbar.h"
#include "App/Look/PulsingDot.h"
#include "App/Services/AppServices.h"
#include "App/Shell/MainWindow.h"
#include "App/SignIn/AccountServices.h"
#include "App/TerminalScreen/VMTerminalScreenHost.h"
#include "App/Networking/API/AgentMaintenance.h"
#include "App/Networking/RemoteLog.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "App/SignIn/SessionServices.h"
#include "App/VM/Detail/VMDetailChannelChat.h"
#include "App/VM/Detail/VMDetailModel.h"
#include "App/VM/Detail/VMDetailView.h"
#include "App/VM/Info/VMInfoView.h"
#include "App/VM/Detail/VMDetailWebPane.h"
#include "App/Terminal/APITerminalEndpoints.h"
#include "App/Shell/OrvekAppLifecycle.h"
#include "App/Workspace/WindowRoles.h"
#include "App/Workspace/WindowWorkspace.h"
#include "AppCore/SyncEngineSaveNotificationDispatcher.h"
#include "DrevanKit/DrevanClient.h"
#include "DrevanKit/Store.h"
#include "Platform/Widgets/Desktop.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {
namespace {

// "running" -> "Running"; an empty status says nothing.
QString vmDetailStatusText(const std::string& status) {
  // Only the first character changes, so "shutting down" becomes "Shutting down". The empty check
  // has to come first, because text[0] needs a character to refer to.
  QString text = QString::fromStdString(status);
  if (!text.isEmpty()) text[0] = text[0].toUpper();
  return text;
}

void vmDetailSecondary(QLabel* label) { setTextRole(label, ColorRole::secondaryText); }

// VM, account and conversation names come from the service and the agent: plain text, never markup.
QLabel* vmDetailLabel(const char* objectName, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(objectName));
  label->setTextFormat(Qt::PlainText);
  return label;
}

}  // namespace

// The tracker of the conversation on screen, which the page's screen keeps and the page clears as it goes.
struct VMDetailPane::OnScreen {
  // Not owned. It stays null when the window has no app services, so the destructor tests it
  // before use.
  ActiveConversationTracker* tracker = nullptr;
};

// A page without a slot, or one in a shared slot, gives no key; a page with a slot of its own
// gives the slot's id. follow() passes the result into the VM detail key, so this decides whether
// that key is tied to one slot.
std::optional<std::string> VMDetailPane::channelSlotKey(const std::shared_ptr<DeckSlot>& slot) {
  if (!slot || DetailDeck::isShared(slot->id())) return std::nullopt;
  return slot->id();
}

// The labels, the layout and onScreen_ are made before follow(), since its first run calls
// present(), which writes to the labels and adds the detail view to the layout. The menu and
// app-event observers come after it and so find the inputs and the model already in place.
VMDetailPane::VMDetailPane(Window window, OpenedVMTarget target, HomeAccountContext context,
                           std::shared_ptr<DeckSlot> slot, QWidget* parent)
    : QWidget(parent),
      window_(window.basics),
      accounts_(window.accounts),
      screens_(window.screens),
      target_(std::move(target)), context_(std::move(context)), slot_(std::move(slot)) {
  setObjectName(QStringLiteral("vm-detail"));
  setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(this);

  auto* header = new QHBoxLayout();
  sidebarToggle_ = new BarIconButton({tr("Toggle Sidebar"), std::nullopt, QStringLiteral("sidebar.left"),
                                      QStringLiteral("vm-detail-sidebar-toggle"), false},
                                     nullptr, nullptr, [this] {
                                       // inputs_ is read at the click, so a later present()
                                       // changes what the button does without the button being
                                       // made again. Without a callback the click does nothing.
                                       if (inputs_.onToggleSplitSidebar) inputs_.onToggleSplitSidebar();
                                     }, this);
  header->addWidget(sidebarToggle_);
  title_ = vmDetailLabel("vm-detail-title", this);
  setAppFont(title_, AppFont::title2());
  header->addWidget(title_);
  status_ = vmDetailLabel("vm-detail-status", this);
  setAppFont(status_, AppFont::footnote());
  vmDetailSecondary(status_);
  header->addWidget(status_);
  header->addStretch(1);
  account_ = vmDetailLabel("vm-detail-account", this);
  setAppFont(account_, AppFont::footnote());
  vmDetailSecondary(account_);
  header->addWidget(account_);
  layout->addLayout(header);

  toolTitle_ = vmDetailLabel("vm-detail-tool-title", this);
  setAppFont(toolTitle_, AppFont::footnote());
  vmDetailSecondary(toolTitle_);
  layout->addWidget(toolTitle_);

  onScreen_ = std::make_shared<OnScreen>();
  if (const auto *app = window_.appServices())
    onScreen_->tracker = app->conversations.activeConversation;
  follow();
  platform::observeRendering(this, [this] { syncMenuRegistration(); });
  followAppEvents();
}

void VMDetailPane::followAppEvents() {
  // The screen re-reads its VM when the account's VM list was saved, refreshes its chat after the machine woke,
  // and half a second after the window became active again.
  auto& center = window_.platform().notificationCenter();
  // The observers below capture this pointer and not `this`: it turns null when the page is
  // destroyed, so a notification delivered afterwards returns at the first test.
  QPointer<VMDetailPane> self(this);
  saveObserver_ = platform::ScopedObserver(
      center, center.addObserver(SyncEngineSaveNotificationDispatcher::syncEngineDidSave(), nullptr,
                                 platform::DeliveryQueue::main, [self](const platform::Notification& note) {
                                   if (!self || !self->detailModel_) return;
                                   // A save without a kind is still passed on, as nullopt, so the
                                   // model hears of every save and decides itself what a missing
                                   // kind means.
                                   const auto* kind = note.value<std::string>(SyncEngineSaveNotificationUserInfoKey::kind);
                                   self->detailModel_->storeDidSave(kind ? std::optional(*kind) : std::nullopt);
                                 }));
  wakeObserver_ = platform::ScopedObserver(
      center, center.addObserver(ChatWakeResync::didWakeResyncNotification(), nullptr, platform::DeliveryQueue::main,
                                 [self](const platform::Notification&) {
                                   if (self && self->detailModel_) self->detailModel_->didWake();
                                 }));
  // Returning to the live call: only the screen in the active window answers, for the call's VM.
  callObserver_ = platform::ScopedObserver(
      center, center.addObserver("liveCallSelectInDetail", nullptr, platform::DeliveryQueue::main,
                                 [self](const platform::Notification& note) {
                                   if (!self || !self->detailModel_ || !self->isVisible()) return;
                                   if (!self->window()->isActiveWindow()) return;
                                   const auto* target = note.value<LiveCallTarget>("target");
                                   if (!target || target->vmName != self->detailModel_->vmName()) return;
                                   self->detailModel_->returnToCall(target->conversationID);
                                 }));
  // The recording panel's "show the chat": the screen of the recording's tab goes back to its conversation from
  // whatever mode it shows (its window selects the tab).
  recordingTabObserver_ = platform::ScopedObserver(
      center, center.addObserver("macShowRecordingTab", nullptr, platform::DeliveryQueue::main,
                                 [self](const platform::Notification& note) {
                                   if (!self || !self->detailModel_ || !self->slot_) return;
                                   const auto* tab = note.value<std::string>("object");
                                   // Both the notification and the slot must name a tab. A page
                                   // whose slot has no tab id does not answer, even when it is the
                                   // one showing that conversation.
                                   const auto& mine = self->slot_->tabID();
                                   if (!tab || !mine || *tab != *mine) return;
                                   if (self->detailModel_->mode() != VMMode::chat) {
                                     self->detailModel_->selectMode(VMMode::chat);
                                   }
                                 }));
  platform::observeRendering(this, [this] {
    // sceneActive_ is empty at the first run, so that value goes in through sceneActive.set(). If
    // it was true and now turns false, scenePhaseChanged(false) runs instead. A rerun with an
    // unchanged value takes the set() branch again and does not count as a phase change.
    const bool active = window_.isSceneActive();
    // Changes only: the first value is where the screen starts.
    if (sceneActive_ && *sceneActive_ != active && detailModel_) {
      detailModel_->scenePhaseChanged(active);
    } else if (detailModel_) {
      detailModel_->sceneActive.set(active);
    }
    // Remembered even when there is no model, because showDetail() hands this value to the next
    // model it makes.
    sceneActive_ = active;
  });
}

// QWidget's destructor deletes child widgets after this class's members are gone, which would
// leave detail_ with a dead model for a moment. Deleting it by hand here, while detailModel_ still
// exists, keeps the order right. The menu entries are withdrawn first, while all that their
// removal uses is still there.
VMDetailPane::~VMDetailPane() {
  unregisterMenuActions();
  // The screen goes before its model.
  delete detail_;
  detail_ = nullptr;
  channel_ = nullptr;
  // Going away: the conversation on screen is no longer this page's VM's.
  if (onScreen_->tracker) {
    // The tracker is shared with other pages, so it is cleared only while it names this page's VM;
    // a target that has already moved to another VM stays as it is.
    const auto current = onScreen_->tracker->target();
    if (current && current->vmName == target_.vmName) onScreen_->tracker->setTarget(std::nullopt);
  }
}

// Visibility is not an observed value, so the show and hide events call syncMenuRegistration()
// themselves. Becoming visible is also a moment to pick up an undo offer that another page
// published while this one was hidden.
void VMDetailPane::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  syncMenuRegistration();
  takeArchiveUndo();
}

void VMDetailPane::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  syncMenuRegistration();
}

// The address is the agent's URL, then "/c/", then the conversation id. A missing or empty part
// gives no address at all, so the menu is not offered half a link. The tracked get() reads let an
// observer that calls this rerun when the agent or the conversation changes.
std::optional<std::string> VMDetailPane::browserAddress() const {
  const auto& model = inputs_.channelViewModel;
  if (!model) return std::nullopt;
  const auto agent = model->drevanURL.get();
  const auto conversation = model->selection().conversationID().get();
  if (!agent || agent->empty() || !conversation || conversation->empty()) return std::nullopt;
  return *agent + "/c/" + *conversation;
}

// Takes a snapshot of what the menu actions depend on, for syncMenuRegistration() to compare with
// the last one. Absent values become empty strings at fixed positions: a VM "box" with no
// conversation model and no call gives "box" and five empty strings. A new input to
// registerMenuActions() needs an entry here too, or its change will not cause a new registration.
std::vector<std::string> VMDetailPane::menuState() const {
  const auto& model = inputs_.channelViewModel;
  const auto agent = model ? model->drevanURL.get() : std::nullopt;
  const auto conversation = model ? model->selection().conversationID().get() : std::nullopt;
  // The call's offer and state: the menu's call command follows them.
  std::string call, active;
  if (detailModel_ && detailModel_->liveCall()) {
    if (detailModel_->startCallRequest()) call = "call";
    if (detailModel_->liveCall()->phase.get() != LiveCallController::Phase::idle) active = "active";
  }
  return {inputs_.key.vm.vmName, agent.value_or(""), conversation.value_or(""), browserAddress().value_or(""), call,
          active};
}

// Decides between registering, unregistering and leaving the menu alone. It runs from an observer,
// from the show and hide events, and from present() with rebuilt set; the tracked reads come
// before any early return, so that the observer stays subscribed while the page is hidden or
// inactive.
void VMDetailPane::syncMenuRegistration(bool rebuilt) {
  // Read first, so a change of any of them brings this back (the slot's activity, the model's agent and
  // conversation).
  const bool slotActive = !slot_ || slot_->isActive.get();
  auto state = menuState();
  // The mode on screen: the View menu's check mark follows it.
  if (detailModel_) {
    (void)detailModel_->scopes.get();
    // With a model the state has seven entries, the last being the mode's name. Going from chat to
    // terminal changes that entry alone, which is enough to make the comparison below fail and
    // register again.
    state.emplace_back(VMDetailView::modeObjectName(detailModel_->mode()));
  }
  // Unregistering also clears registeredState_, so the next time the page is visible and active
  // counts as an activation, even if nothing else has changed.
  if (!isVisible() || !slotActive) {
    unregisterMenuActions();
    return;
  }
  // An equal state needs no work unless the screen was rebuilt: then the strings may match while
  // the conversation model behind them is another object, and the registered actions were made
  // from the old inputs.
  if (!rebuilt && registeredState_ == state) return;
  // New inputs may bring a new conversation model and VM record: registered again as on activation.
  const bool activated = rebuilt || !registeredState_.has_value();
  registeredState_ = std::move(state);
  // The page that becomes the active one also makes its conversation the one the conversation commands act on.
  if (activated && inputs_.channelViewModel) window_.commandRouter().current<ChannelViewModel>().set(inputs_.channelViewModel);
  registerMenuActions();
}

// Makes the full set of VM actions from the current inputs and puts it in the router in one go.
// Actions that do not apply are left unset, for example openGit while the agent's URL is unknown.
// The callbacks look up detailModel_ when they run, so they reach the model the page has at that
// time.
void VMDetailPane::registerMenuActions() {
  auto& router = window_.commandRouter();
  // The VM record in the key may have no name, in which case the name the page was opened with is
  // used. makeChannelView() and showDetail() apply the same rule, so the menu, the chat and the
  // model agree on the VM.
  const std::string vmName = inputs_.key.vm.vmName.empty() ? target_.vmName : inputs_.key.vm.vmName;
  QPointer<VMDetailPane> self(this);
  router.setSlot(commands::newChatInVM, commandOwner_, [self, vmName] {
    if (self) self->screens_.startNewChat(vmName, false);
  });

  VMActions actions;
  actions.owner = commandOwner_;
  actions.vmName = vmName;
  const VMListItem& vm = inputs_.key.vm;
  if (vm.hasShellAccess) {
    // Only the host part of the URL is kept, without scheme, port or path. A URL that yields no
    // host leaves sshHost unset, as does a VM without shell access.
    const QString host = QUrl(QString::fromStdString(vm.httpsURL)).host();
    if (!host.isEmpty()) actions.sshHost = host.toStdString();
  }
  actions.selectedMode = detailModel_ ? detailModel_->mode() : VMMode::chat;
  // View › Chat, Web, Terminal and VM Info show the mode as the bar's Terminal, Web and VM Info buttons do: in a
  // window with tabs, a tab of that kind opens where the menu asks (the split items lend the tabs the split place).
  actions.selectMode = [self](VMMode mode) {
    if (self && self->detailModel_) self->detailModel_->showMode(mode);
  };
  const auto& model = inputs_.channelViewModel;
  if (model && model->drevanURL.peek()) {
    // View › Diff and Git Graph open what the bar's Diff and Git Graph buttons open: the chat's folder and
    // conversation, in a tab.
    actions.openGit = [self](TabKind kind) {
      if (self && self->detailModel_) self->detailModel_->openGit(kind);
    };
  }
  if (detailModel_ && detailModel_->liveCall()) {
    // Starting a call is offered in chat mode, and only while the model has a request to make.
    // Both conditions are judged now and not at the click; menuState() carries them, so a change
    // in either brings a new registration.
    if (detailModel_->mode() == VMMode::chat && detailModel_->startCallRequest()) {
      actions.startCall = [self] {
        if (self && self->detailModel_) self->detailModel_->startLiveCall();
      };
    }
    actions.callIsActive = detailModel_->liveCall()->phase.peek() != LiveCallController::Phase::idle;
  }
  if (const auto address = browserAddress()) {
    // The address is copied into the action, so it opens the conversation that was current at
    // registration. When the conversation changes, the state differs and the action is replaced.
    actions.openInBrowser = [url = *address] {
      platform::openOrExplain(QUrl(QString::fromStdString(url)), "the page in the browser");
    };
  }
  router.vm.setAlways(std::move(actions));
}

void VMDetailPane::unregisterMenuActions() {
  // registeredState_ doubles as the mark that this page has entries in the router. Without it
  // there is nothing to withdraw, so repeated calls from hiding, deactivation and destruction do
  // nothing. commandOwner_ tells the router whose entries are meant.
  if (!registeredState_) return;
  registeredState_.reset();
  auto& router = window_.commandRouter();
  router.unregister(commands::newChatInVM, commandOwner_);
  router.unregisterVM(commandOwner_);
}

// Makes the chat pane for the detail view, which calls it through panes.chat. The host gathers
// what the conversation needs from the window, the account and this page, and the view is kept in
// channel_ so that showDetail() can give it a new token without making it again.
ChannelView* VMDetailPane::makeChannelView(QWidget* parent) {
  const auto& model = inputs_.channelViewModel;
  ChannelViewHost host;
  host.services = window_.appServices();
  if (accounts_.auth()) host.accounts = std::make_shared<AuthManagerAccounts>(accounts_.auth());
  if (inputs_.vmChooser.listCandidates) host.vmChooser = inputs_.vmChooser;
  host.vmStreamManager = context_.vmStreamManager();
  host.slot = slot_;
  host.router = &window_.commandRouter();
  host.hostIdentity = this;
  // The token goes only to the conversation's subtree; its views send it to the agent's own origin only.
  host.authToken = inputs_.key.token;
  QPointer<VMDetailPane> self(this);
  host.openLinkedConversation = [self](const std::string& id) {
    if (self && self->detailModel_) self->detailModel_->openLinkedConversation(id);
  };
  // The composer's shell commands and the transcript's links go through the VM screen.
  const std::string vmName = inputs_.key.vm.vmName.empty() ? target_.vmName : inputs_.key.vm.vmName;
  host.runShellCommand = EnvironmentAction<std::string>{
      ActionId(std::string("VMDetailView.runShellCommand.") + vmName), [self](const std::string& command) {
        if (self && self->detailModel_) self->detailModel_->runShellCommand(command);
      }};
  host.openURL = EnvironmentAction<std::string>{
      ActionId(std::string("VMDetailView.openURL.") + vmName), [self](const std::string& url) {
        if (self && self->detailModel_) self->detailModel_->handleOpenURL(QUrl(QString::fromStdString(url)));
      }};
  if (const auto& box = window_.workspace().tabActionsBox; box && box->handlers) host.tabActions = TabActions(box);
  if (host.services)
    host.dismissedUpgradeCallouts =
        host.services->conversations.dismissedUpgradeCallouts;
  if (host.services)
    host.transcriptList = host.services->conversations.transcriptList;
  channel_ = new ChannelView(model, std::move(host), parent);
  channel_->setAuthToken(inputs_.key.token);
  // The screen may drop its chat pane (the VM lost its shell access): forget it with it.
  connect(channel_, &QObject::destroyed, this, [this, made = channel_](QObject*) {
    // The destroyed view is compared with the current one because a replacement may already be
    // stored in channel_ when the old view's signal arrives; clearing without the test would lose
    // the new one.
    if (channel_ == made) channel_ = nullptr;
  });
  return channel_;
}

// Fills the model's environment with callbacks over whatever services exist. A missing engine, API
// client or app service leaves its callbacks unset, so the model has to cope with empty ones.
// Shared pointers to the engine and the client are captured, while several app-wide objects are
// held weakly so that a page does not prolong their life.
VMDetailEnvironment VMDetailPane::detailEnvironment() {
  VMDetailEnvironment env;
  env.chat = std::make_shared<VMDetailChannelChat>(inputs_.channelViewModel);
  const auto engine = context_.syncEngine;
  const auto api = context_.api;
  if (const auto* app = window_.appServices()) {
    env.tracker = app->conversations.activeConversation;
    // Approval links clicked on the screen show in the front window's sheet, for the VM's account.
    if (const std::weak_ptr<IntegrationApprovals> approvals = app->integrations.approvals; !approvals.expired()) {
      // The approvals object is locked at each push; once it has gone, the push is dropped.
      env.presentApproval = [approvals](const IntegrationApprovalPush& push) {
        if (const auto held = approvals.lock()) held->present(push);
      };
    }
    env.vmNamesInTabs = app->shell.vmNamesInTabs;
    platform::UserDefaults* defaults = &app->defaults();
    // Keeps a plain pointer to the defaults, as writeSetting does further down, so the app's
    // services must outlive the model that holds this environment.
    env.readSetting = [defaults](const std::string& key) { return defaults->stringForKey(key); };
    if (const std::weak_ptr<ConversationMachines> machines =
            app->terminals.conversationMachines;
        !machines.expired()) {
      env.machine = [machines](const std::string& agentURL,
                               const std::string& conversationID) -> std::optional<VMDetailMachineRecord> {
        const auto held = machines.lock();
        const auto found = held ? held->machine(agentURL, conversationID) : std::nullopt;
        if (!found) return std::nullopt;
        // A machine without a known folder is reported with an empty dir, while an unknown machine
        // gives no record at all. The model can therefore tell "no machine" from "machine without
        // a folder".
        return VMDetailMachineRecord{found->conversationID, found->vmName, found->dir.value_or(std::string()),
                                     found->isReady, found->runsTerminals};
      };
      env.machinesAnswered = [machines](const std::string& agentURL) {
        const auto held = machines.lock();
        return held && held->answered.get().contains(agentURL);  // a tracked read: the screen follows answers
      };
      if (api) {
        // The refresh does not hold the app's machines while it waits: they end with the app, and their fetch then
        // stores nothing.
        env.refreshMachines = [machines, api](std::string agentURL, std::string conversationID) -> QCoro::Task<void> {
          // The optional lets the task be made while the machines are locked and awaited after the
          // lock has ended: `held` lives only as long as the if statement. Awaiting inside that
          // statement would keep the machines alive for the whole fetch.
          std::optional<QCoro::Task<void>> refreshing;
          if (const auto held = machines.lock())
            refreshing.emplace(held->refresh(api, std::move(agentURL), std::move(conversationID), false));
          if (refreshing) co_await std::move(*refreshing);
        };
      }
    }
  }
  if (engine) {
    // The coroutine callbacks take their strings by value, because value parameters are moved into
    // the coroutine's frame and last across co_await, while a reference could point to a caller's
    // string that has gone by then. The first row with the name is returned; no match gives
    // nullopt.
    env.readVM = [engine](std::string vmName) -> QCoro::Task<std::optional<VMListItem>> {
      const auto rows = co_await engine->vmListItems();
      for (const auto& row : rows) {
        if (row.vmName == vmName) co_return row;
      }
      co_return std::nullopt;
    };
    env.refreshVMs = [engine]() -> QCoro::Task<void> { co_await engine->refreshVMs(); };
    env.markViewed = [engine](std::string vmName) -> QCoro::Task<void> {
      // With no client the call completes without doing anything and reports no error; setArchived
      // below behaves the same way.
      if (const auto& client = engine->client()) co_await client->markVMViewed(std::move(vmName));
    };
  }
  if (auto streams = context_.vmStreamManager()) {
    env.connectStream = [streams](const std::string& vm, const std::string& url) { streams->connect(vm, url); };
  }
  if (api) {
    env.resolveSlug = [api](std::string agentURL, std::string slug) -> QCoro::Task<std::string> {
      const auto conversation = co_await api->resolveConversationSlug(std::move(agentURL), std::move(slug));
      co_return conversation.conversationID;
    };
    env.checkAgentVersion = [api](std::string agentURL,
                                  bool refresh) -> QCoro::Task<std::pair<bool, std::optional<std::string>>> {
      const auto info = co_await api->checkAgentVersion(std::move(agentURL), refresh);
      // The first value says whether to notify the user, the second is the newest tag, which may
      // be absent.
      co_return std::pair<bool, std::optional<std::string>>{info.shouldNotify, info.latestTag};
    };
  }
  // Only web pages and mail reach the desktop's opener; the screen refuses every other scheme itself.
  env.openExternally = [self = QPointer<VMDetailPane>(this)](const QUrl& url) {
    platform::openOrExplain(url, "the link", self.data());
  };
  env.currentMouseEvent = [] { return TabActions::currentMouseEvent(); };
  if (engine) {
    env.setArchived = [engine](bool archived, std::string id, std::string vm) -> QCoro::Task<void> {
      if (const auto& client = engine->client()) co_await client->setArchived(archived, std::move(id), std::move(vm));
    };
    env.fetchCwd = [engine](std::string vm, std::string id) -> QCoro::Task<std::optional<std::string>> {
      const auto& client = engine->client();
      if (!client) co_return std::nullopt;
      // The store is taken into a local before the coroutine suspends, and the client is not used
      // afterwards. The closure given to the store's executor can refer to cwd, vm and id because
      // they belong to this coroutine's frame, which waits until run() has finished. No client
      // gives nullopt.
      auto store = client->store();
      std::optional<std::string> cwd;
      co_await store->executor().run([&] { cwd = store->cwd(vm, id); });
      co_return cwd;
    };
  }
  // These act on the agent itself, found by its URL through the API client, whereas setArchived
  // above goes through the sync engine's client and names the VM. They depend on different
  // services, so one set can be present without the other.
  if (api) {
    env.archiveOnAgent = [api](std::string agent, std::string id) -> QCoro::Task<void> {
      co_await api->archiveConversation(std::move(agent), std::move(id));
    };
    env.unarchiveOnAgent = [api](std::string agent, std::string id) -> QCoro::Task<void> {
      co_await api->unarchiveConversation(std::move(agent), std::move(id));
    };
    env.compactOnAgent = [api](std::string agent, std::string id) -> QCoro::Task<void> {
      co_await compactConversation(*api, std::move(agent), std::move(id));
    };
  }
  if (const auto* app = window_.appServices()) {
    platform::UserDefaults* defaults = &app->defaults();
    env.writeSetting = [defaults](const std::string& key, const std::string& value) { defaults->set(key, value); };
    platform::NotificationCenter* center = &app->notifications();
    env.showVMChats = [center](const std::string& vm) {
      center->post(kShowVMConversationsNotification, nullptr, {{"object", vm}});
    };
  }
  env.copyText = [](const std::string& text) { QGuiApplication::clipboard()->setText(QString::fromStdString(text)); };
  if (const auto *app = window_.appServices();
      app && app->terminals.terminalScreens) {
    // One set of terminals per VM of the account for all its screens, kept beyond them: a tab's chat page and
    // terminal page show the same sessions, and so does a page made again for the VM.
    const std::weak_ptr<TerminalScreenServices> shared =
        app->terminals.terminalScreens;
    // The account id is copied into the callback, so the terminals are looked up by account and VM
    // together: the same VM name under two accounts is asked for separately. A null result means
    // that the terminal services have gone.
    env.vmTerminals = [shared, account = context_.accountID](const std::string& vm) {
      const auto held = shared.lock();
      return held ? held->vmTerminals(account, vm) : nullptr;
    };
  }
  if (const auto* app = window_.appServices(); app && app->voice.liveCall) {
    env.liveCall = app->voice.liveCall;
    // Capabilities can be fetched only when there is both a call controller and an API client.
    // With the controller alone, liveCall is set and this callback stays empty.
    if (api) {
      env.fetchAgentCapabilities = [api](std::string agentURL) -> QCoro::Task<std::optional<std::vector<std::string>>> {
        const auto version = co_await api->fetchAgentVersion(std::move(agentURL));
        co_return version.capabilities;
      };
    }
  }
  env.warn = [](const std::string& message, const std::map<std::string, std::string>& attributes) {
    RemoteLog::warn(message, RemoteLog::Attributes(attributes.begin(), attributes.end()));
  };
  return env;
}

// Brings the screen in line with inputs_. The conversation model's identity picks the path: the
// same object keeps the widgets and passes on new inputs, another object means a full rebuild, and
// none leaves the page with its header alone.
void VMDetailPane::showDetail() {
  const auto& model = inputs_.channelViewModel;
  VMDetailModel::Inputs in;
  in.vmName = inputs_.key.vm.vmName.empty() ? target_.vmName : inputs_.key.vm.vmName;
  in.accountID = inputs_.key.accountID;
  in.initialVM = inputs_.key.vm;
  const OpenedVMTarget& target = inputs_.key.target;
  in.initialConversationID = target.conversationID;
  in.initialDraftMessage = target.draft;
  in.forceNewConversation = target.forceNewConversation;
  in.newChatSalt = target.salt;
  in.initialMode = target.mode;
  in.initialTerminalSession = target.terminalSession;
  in.initialTerminalConversationID = target.terminalConversationID;
  in.tabTitle = inputs_.key.tabTitle;
  // A page with a slot of its own gets the tab actions as its own, a page in a shared slot gets
  // them as sharedTabActions, and a page without a slot gets neither. In every case the box must
  // already have its handlers.
  if (const auto& box = window_.workspace().tabActionsBox; box && box->handlers && slot_ && !DetailDeck::isShared(slot_->id())) {
    in.tabActions = box;
  } else if (box && box->handlers && slot_) {
    in.sharedTabActions = box;
  }
  in.onNavigateToVM = inputs_.onNavigateToVM;
  in.onNavigateToConversationLink = inputs_.onNavigateToConversationLink;
  in.onDeleted = inputs_.onDeleted;

  if (detailModel_ && detailChat_ == model) {
    // The chat view was given the token when it was made and does not read inputs_, so a renewed
    // token has to be handed to it here. The return keeps the mode, the panes and the observers
    // made for this screen.
    if (channel_) channel_->setAuthToken(inputs_.key.token);
    detailModel_->setInputs(std::move(in));
    return;
  }
  // An archive's undo offer outlives the screen it was made on (archiving in a tab moves the tab to another
  // conversation, which brings a new screen).
  const auto undo = detailModel_ ? detailModel_->archiveUndo.peek() : std::nullopt;
  // The view holds a reference to the model, so it goes first. channel_ lived inside that view and
  // is forgotten with it.
  delete detail_;
  detail_ = nullptr;
  channel_ = nullptr;
  detailModel_.reset();
  detailChat_ = model;
  if (!model) return;
  detailModel_ = std::make_unique<VMDetailModel>(detailEnvironment(), std::move(in));
  // The offer keeps its id. followArchiveUndo() compares that id with offeredUndo_, so an offer
  // this page has already published is not published a second time by the new model.
  if (undo) detailModel_->offerUndo(*undo);
  // The page's present activity goes into the model before the view is built on it. Without the
  // scene value the new model would miss it, because that observer reports when its own readings
  // change and not when a model is replaced.
  if (slot_) detailModel_->slotActive.set(slot_->isActive.peek());
  if (sceneActive_) detailModel_->sceneActive.set(*sceneActive_);
  VMDetailPanes panes;
  if (const auto* services = window_.appServices()) panes.app = services->platform;
  QPointer<VMDetailPane> self(this);
  // The pane factories below go through the page, so each tests that it still exists and returns
  // no widget when it does not. The makers they call may also return null when a service they need
  // is absent.
  panes.chat = [self](VMDetailModel&, QWidget* parent) -> QWidget* {
    return self ? self->makeChannelView(parent) : nullptr;
  };
  panes.terminal = [self](VMDetailModel& detail, QWidget* parent) -> QWidget* {
    return self ? self->makeTerminalView(detail, parent) : nullptr;
  };
  panes.info = [self](VMDetailModel& detail, QWidget* parent) -> QWidget* {
    return self ? self->makeInfoView(detail, parent) : nullptr;
  };
  panes.diff = [self](VMDetailModel& detail, QWidget* parent) -> QWidget* {
    return self ? self->makeDiffPane(detail, parent) : nullptr;
  };
  if (const auto *services = window_.appServices();
      services && services->web.vmWebDataStores) {
    VMDetailWebPane::Services web;
    if (const auto api = context_.api) {
      // The endpoints keep the account's client alive.
      auto held = std::make_shared<std::pair<std::shared_ptr<APIClient>, APITerminalEndpoints>>(api, *api);
      // This shared pointer points at the endpoints but shares ownership of the whole pair, so the
      // client the endpoints were built from lives as long as anyone holds web.api.
      web.api = std::shared_ptr<const TerminalEndpoints>(held, &held->second);
    }
    if (services->terminals.terminalScreens)
      web.sessions = services->terminals.terminalScreens->webSessions;
    web.stores = services->web.vmWebDataStores;
    web.platform = services->platform;
    web.accountID = context_.accountID;
    web.recorder = services->recording.browserActivity;
    // The services are copied into the factory, so it needs no test of the page. Without web data
    // stores this block is skipped and panes.web stays unset.
    panes.web = [web](VMDetailModel& detail, QWidget* parent) -> QWidget* {
      return new VMDetailWebPane(detail, web, parent);
    };
  }
  if (const auto api = context_.api) {
    panes.openCreationStream = [api](std::string hostname) { return api->creationStream(std::move(hostname)); };
    panes.fetchCreationLog = [api](std::string hostname) { return api->fetchCreationLog(std::move(hostname)); };
  }
  panes.api = context_.api;
  panes.syncEngine = context_.syncEngine;
  panes.bar.channel = model;
  panes.bar.deckSlot = slot_;
  panes.bar.app = panes.app;
  if (const auto* services = window_.appServices(); services && services->shell.windows) {
    panes.bar.barMenus = &services->shell.windows->barMenus();
  }
  if (auto streams = context_.vmStreamManager()) {
    const std::string vm = detailModel_->vmName();
    panes.bar.agentUnsupported = [streams, vm] {
      // A tracked read, so the bar follows changes in the connection. A VM with no entry yet
      // counts as supported; only an explicit unsupported state gives true.
      const auto& states = streams->connectionStates.get();
      const auto found = states.find(vm);
      return found != states.end() && found->second.kind == VMStreamManager::ConnectionState::Kind::unsupported;
    };
  }
  panes.bar.openInBrowser = [self](const QUrl& url) {
    platform::openOrExplain(url, "the page in the browser", self.data());
  };
  // The bar's flag and the factory below rest on the same condition; they must change together, or
  // the bar would announce a drawer that cannot be made.
  panes.bar.hasRecentDrawer = static_cast<bool>(context_.syncEngine);
  if (context_.syncEngine) {
    panes.recentDrawer = [self](VMDetailModel& detail, QWidget* parent) -> QWidget* {
      return self ? self->makeRecentDrawer(detail, parent) : nullptr;
    };
  }
  // A drawer card's sheets: its agent, then its folder when known.
  panes.sheets.add(presentations::recentDrawerDiff, {.make = [self](const VMSheetRequest& request) -> QDialog* {
    const auto& arguments = request.presentation.arguments;
    return self && !arguments.empty() ? self->makeDiffSheet(arguments[0], request.parent) : nullptr;
  }});
  panes.sheets.add(presentations::recentDrawerGitGraph, {.make = [self](const VMSheetRequest& request) -> QDialog* {
    const auto& arguments = request.presentation.arguments;
    if (!self || arguments.empty()) return nullptr;
    // One argument opens the graph with no folder given, two pass the second as the folder. An
    // empty list has already returned null above, since there would be no agent to ask.
    const auto folder = arguments.size() > 1 ? std::optional(arguments[1]) : std::nullopt;
    return self->makeGitGraphSheet(arguments[0], folder, request.parent);
  }});
  detail_ = new VMDetailView(*detailModel_, std::move(panes), this);
  // Has to follow the making of detail_, because the call's button, pill and strip go into slots
  // of its bar and columns.
  installCallViews(model);

  // The cast holds because the constructor gave this page a QVBoxLayout. The stretch of 1 gives
  // the screen the height left over by the header.
  static_cast<QVBoxLayout*>(layout())->addWidget(detail_, 1);
  // The conversation the chat shows changed: the screen's bookkeeping (visible chat, diff binding, the tab) follows.
  platform::observeRendering(detail_, [self, model, shown = std::optional<std::optional<std::string>>()]() mutable {
    // `shown` has two levels: the outer one is empty until the first run, the inner one is empty
    // when there is no conversation. A first value "a" is just stored; a later "b", or no
    // conversation, differs from it and is reported. With a single level, starting without a
    // conversation would look the same as not having run yet.
    const auto conversation = model->selection().conversationID().get();
    if (shown && *shown != conversation && self && self->detailModel_) self->detailModel_->conversationChanged();
    shown = conversation;
  });
  followArchiveUndo();
  // The window tab of this page is named after the mode its screen shows: the page's own tab, or for the shared
  // page the selected tab, while the page is the one on screen.
  if (slot_ && (slot_->tabID() || slot_->id() == "shared" || slot_->id().starts_with("shared|"))) {
    platform::observeRendering(detail_, [self, slot = slot_] {
      // An inactive page reports nothing, so pages kept behind the visible one do not rename its
      // tab. A shared page has no tab id and uses the selected tab, and with no tab selected it
      // reports nothing. The mode and the conversation are read under observation, so a change of
      // either runs this again.
      if (!self || !self->detailModel_ || !slot->isActive.get()) return;
      std::optional<std::string> tab = slot->tabID();
      if (!tab) {
        const auto& selected = self->window_.workspace().tabs().selection();
        if (!selected) return;
        tab = tabIDString(*selected);
      }
      (void)self->detailModel_->scopes.get();
      self->reportShownKind(*tab, self->detailModel_->mode());
      const auto& chat = self->inputs_.channelViewModel;
      self->reportShownConversation(*tab, chat ? chat->selection().conversationID().get() : std::nullopt);
    });
  }
  if (slot_) {
    // Tied to detail_, so this ends with the screen and the next screen gets an observer of its
    // own. The model is looked up at each run because the page may have replaced it.
    platform::observeRendering(detail_, [self, slot = slot_] {
      const bool active = slot->isActive.get();
      if (self && self->detailModel_) self->detailModel_->deckActivationChanged(active);
    });
  }
}

void VMDetailPane::reportShownKind(const std::string& tab, VMMode mode) {
  TabKind kind = TabKind::chat;
  // There is no default branch, so a compiler that checks enum switches can point out a mode added
  // later; until it is mapped, such a mode counts as chat.
  switch (mode) {
    case VMMode::chat: kind = TabKind::chat; break;
    case VMMode::web: kind = TabKind::web; break;
    case VMMode::terminal: kind = TabKind::terminal; break;
    case VMMode::info: kind = TabKind::info; break;
    case VMMode::diff: kind = TabKind::diff; break;
  }
  auto& shown = window_.workspace().titleBar.shownKinds;
  // An unchanged kind is not written. This runs inside an observer, and each mutation would wake
  // whatever follows the map for no reason.
  if (const auto it = shown.peek().find(tab); it != shown.peek().end() && it->second == kind) return;
  // Kept after the page goes: the tab's next page reports its own mode as soon as it is made.
  shown.mutate([&](auto& kinds) { kinds[tab] = kind; });
}

void VMDetailPane::reportShownConversation(const std::string& tab, const std::optional<std::string>& conversation) {
  auto& shown = window_.workspace().titleBar.shownConversations;
  const auto it = shown.peek().find(tab);
  // Nothing is written when the map already agrees. With conversation "a" that means the tab's
  // entry is "a"; with none it means the tab has no entry. Otherwise the entry is set or erased,
  // so a tab without a conversation is absent from the map and not stored as empty.
  if (conversation ? (it != shown.peek().end() && it->second == *conversation) : it == shown.peek().end()) return;
  shown.mutate([&](auto& conversations) {
    if (conversation) {
      conversations[tab] = *conversation;
    } else {
      conversations.erase(tab);
    }
  });
}

void VMDetailPane::installCallViews(const std::shared_ptr<ChannelViewModel>& chat) {
  LiveCallController* call = detailModel_ ? detailModel_->liveCall().get() : nullptr;
  if (!call || !detail_) return;
  // The button and the strip share this object, and both get the same header widget with it, so
  // their frames are recorded against one reference. The page owns it, and the views using it
  // belong to detail_, which is deleted first both on a rebuild and at the end.
  callGeometry_ = std::make_unique<LiveCallMorphGeometry>();
  QWidget* header = detail_->topColumn();
  VMDetailModel* detail = detailModel_.get();
  auto* button =
      new LiveCallToolbarButton(call, [detail] { return detail->startCallRequest(); }, nullptr, reduceMotionRequested);
  detail_->bar()->callButtonSlot()->setContent(button);
  button->trackFrame(callGeometry_.get(), header);
  detail_->callPillSlot()->setContent(new LiveCallPillSlot(call, nullptr, reduceMotionRequested));
  const std::string vm = detail->vmName();
  // A plain starting value for the button and the strip; the observer below keeps both up to date
  // as the chat selects another conversation.
  const auto conversation = chat ? chat->selection().conversationID().peek() : std::nullopt;
  // The button stands in for the strip of the chat on screen (its request names no chat while the call is in it).
  button->setChat(vm, conversation);
  auto* strip = new LiveCallStripSlot({call, vm, conversation, callGeometry_.get(), header, reduceMotionRequested});
  detail_->callStripSlot()->setContent(strip);
  // The chat on screen changed: the button asks for the new chat and the strip follows it.
  QPointer<LiveCallToolbarButton> buttonRef(button);
  QPointer<LiveCallStripSlot> stripRef(strip);
  if (chat) {
    // The observer belongs to the strip but also drives the button, which may be deleted
    // separately; hence a guarded pointer for each.
    platform::observeRendering(strip, [chat, buttonRef, stripRef, vm] {
      const auto conversation = chat->selection().conversationID().get();
      if (stripRef) stripRef->setChat(vm, conversation);
      if (buttonRef) buttonRef->setChat(vm, conversation);
    });
  }
}

QWidget* VMDetailPane::makeInfoView(VMDetailModel& detail, QWidget* parent) {
  if (!context_.api) return nullptr;
  const auto* services = window_.appServices();
  ShareViewModel::InfoLog log;
  if (services && services->networking.remoteLog) {
    log = [remote = services->networking.remoteLog](std::string message,
                                                    std::map<std::string, std::string> attributes) {
      remote->post(RemoteLog::Level::info, std::move(message), std::move(attributes));
    };
  }
  // The sheet reports its changes to the screen, which refreshes the list and hands the new row back here. Its
  // commands may end after the screen went: they then report to nobody.
  QPointer<VMDetailPane> self(this);
  VMDetailModel* screen = &detail;
  // The model's address is compared before it is used: when the page has gone or holds another
  // model, the result of the info view's command is dropped and the old pointer is not followed.
  auto alive = [self, screen] { return self && self->detailModel_.get() == screen; };
  auto* info = VMInfoView::make(
      detail.scope().currentVM, context_.api,
      [alive, screen] {
        if (alive()) screen->infoChanged();
      },
      [alive, screen] {
        if (alive()) screen->infoDeleted();
      },
      std::move(log), parent);
  // Reading scopes subscribes to the model's changes, so the info view gets the fresh VM record
  // after each one. Without that read the view would keep the record it was made with.
  platform::observeRendering(info, [info, &detail] {
    (void)detail.scopes.get();
    info->setVM(detail.scope().currentVM);
  });
  return info;
}

QWidget* VMDetailPane::makeDiffPane(VMDetailModel& detail, QWidget* parent) {
  const auto* services = window_.appServices();
  // The pane borrows settings and notifications from the app's services and loads through the API
  // client, so without either there is no pane.
  if (!services || !context_.api) return nullptr;
  VMDiffModePane::Services diff;
  diff.api = context_.api;
  diff.chat = inputs_.channelViewModel;
  diff.settings = &services->defaults();
  diff.notifications = &services->notifications();
  diff.eventMonitors = services->shell.eventMonitors;
  diff.rowCache = services->conversations.diffRows;
  diff.diffDraftSends = services->conversations.diffDraftSends;
  diff.drafts = services->conversations.drafts;
  return new VMDiffModePane(detail, std::move(diff), parent);
}

QWidget* VMDetailPane::makeTerminalView(VMDetailModel& detail, QWidget* parent) {
  const auto* services = window_.appServices();
  // Unlike the diff pane, the terminal is still made when there are no app services: it gets an
  // empty app context and null for the shared terminal objects.
  const platform::AppContext app = services ? services->platform : platform::AppContext{};
  auto in = vmTerminalScreenInputs(
      app, detail.inputs().vmName, context_.api, context_.accountID,
      services ? services->terminals.terminalBackends : nullptr,
      services ? services->terminals.terminalScreens.get() : nullptr);
  // The screen keeps each VM's sessions (and the one a window tab names) across rebuilds of its panes.
  if (auto sessions = detail.terminalSessions()) in.sessions = std::move(sessions);
  if (const auto& box = window_.workspace().tabActionsBox; box && box->handlers) in.tabActions = TabActions(box);
  return new VMTerminalView(std::move(in), parent);
}

void VMDetailPane::followArchiveUndo() {
  auto& relay = screens_.archiveUndoRelay();
  // The relay is held by the window's screens, and the first page to need it makes it. The lambdas
  // below capture it by value, so each observer holds a share of the relay and not a reference to
  // the place where it is stored.
  if (!relay) relay = std::make_shared<VMArchiveUndoRelay>();
  QPointer<VMDetailPane> self(this);
  // The page on screen publishes its screen's offer (and its end) to the window...
  platform::observeRendering(detail_, [self, relay] {
    if (!self || !self->detailModel_) return;
    // A new offer is the user's own act on this page (the tab may already have moved on); an ended one clears the
    // window's only while it is still this page's.
    const auto offer = self->detailModel_->archiveUndo.get();
    // Read with peek(), so this observer runs when the model's own offer changes and not when
    // another page writes the relay. Say page A makes offer 7: its id is stored and the offer
    // published. Page B takes it over and also remembers 7. When B's offer ends while B is
    // visible, the ids match and the window's offer is cleared; A's ending while hidden leaves it
    // alone.
    const auto current = relay->offer.peek();
    if (offer && offer->id != self->offeredUndo_) {
      self->offeredUndo_ = offer->id;
      relay->offer.set(offer);
    } else if (!offer && current && self->offeredUndo_ == current->id && self->isVisible()) {
      relay->offer.set(std::nullopt);
    }
  });
  // ...and takes over an offer another page made once it is the one on screen.
  platform::observeRendering(detail_, [self, relay] {
    // The results are unused here: reading the relay and the slot's activity subscribes to them,
    // while takeArchiveUndo() itself only peeks. A new offer, or this page becoming active, then
    // runs the takeover.
    relay->offer.get();
    if (self && self->slot_) self->slot_->isActive.get();
    if (self) self->takeArchiveUndo();
  });
}

void VMDetailPane::takeArchiveUndo() {
  const auto& relay = screens_.archiveUndoRelay();
  if (!relay || !detailModel_) return;
  const auto offer = relay->offer.peek();
  const bool onScreen = isVisible() && (!slot_ || slot_->isActive.peek());
  if (!onScreen || !offer) return;
  const auto shown = detailModel_->archiveUndo.peek();
  // An offer the model already shows is not offered again. The remembered id also covers one that
  // this page has shown and ended, which would otherwise come back while the relay still holds it.
  if ((shown && shown->id == offer->id) || offeredUndo_ == offer->id) return;
  // Stored before offerUndo(), because the observer in followArchiveUndo() takes an offer with an
  // unknown id for a new one and would publish it again.
  offeredUndo_ = offer->id;
  detailModel_->offerUndo(*offer);
}

QWidget* VMDetailPane::makeRecentDrawer(VMDetailModel& detail, QWidget* parent) {
  RecentDrawerModel::Inputs in;
  in.services = RecentDrawerServices::of(context_.syncEngine, context_.api);
  in.currentVMName = detail.vmName();
  // The active conversation is read once, when the drawer is made; this function sets up no
  // observer to update it.
  if (inputs_.channelViewModel) in.activeConversationID = inputs_.channelViewModel->selection().conversationID().peek();
  if (const auto* services = window_.appServices()) {
    in.defaults = &services->defaults();
  } else {
    in.defaults = &window_.platform().standardDefaults();
  }
  in.scheduler = &window_.platform().scheduler();
  // The handlers use this pointer without a test, so the drawer must not outlive the detail model.
  // The deletion order in showDetail() and the destructor, view first and model second, is what
  // upholds this.
  VMDetailModel* screen = &detail;
  // Reduces a drawer card to the four values the screen's drawer commands take. Every handler but
  // the dismissal converts through it, so a new field for those commands is added here once.
  const auto row = [](const RecentConversation& c) {
    return DrawerConversation{c.conversationID, c.vmName, c.title, c.drevanURL};
  };
  auto& h = in.handlers;
  h.onSelect = [screen, row](const RecentConversation& c) { screen->drawerSelect(row(c)); };
  h.onDismiss = [screen] { screen->closeRecentDrawer(); };
  h.onArchive = [screen, row](const RecentConversation& c) { screen->archiveFromDrawer(row(c)); };
  h.onDistill = [screen, row](const RecentConversation& c) { screen->drawerCompact(row(c)); };
  h.onOpenDiffViewer = [screen, row](const RecentConversation& c) { screen->drawerOpenDiff(row(c)); };
  h.onOpenGitGraph = [screen, row](const RecentConversation& c) { screen->drawerOpenGitGraph(row(c)); };
  h.onMarkAsRead = [screen, row](const RecentConversation& c) { screen->drawerMarkRead(row(c)); };
  h.onCopyLink = [screen, row](const RecentConversation& c) { screen->drawerCopyLink(row(c)); };
  h.onCopyName = [screen, row](const RecentConversation& c) { screen->drawerCopyName(row(c)); };
  return new RecentConversationsDrawerView(std::make_shared<RecentDrawerModel>(std::move(in)), parent);
}

// Builds the diff viewer for an agent other than necessarily the page's own, since a drawer card
// may belong to another VM. The dialog is returned without being shown, and null means that the
// app's services or the API client are missing.
QDialog* VMDetailPane::makeDiffSheet(const std::string& agentURL, QWidget* parent) {
  const auto* services = window_.appServices();
  if (!services || !context_.api) return nullptr;
  auto* dialog = new QDialog(parent);
  SheetScaffold sheet(dialog, {.objectName = QStringLiteral("vm-detail-diff-sheet"), .title = tr("Diff"),
                               .minimumWidth = 560});
  TolverDiffViewerModel::Inputs in;
  in.api = context_.api;
  in.drevanURL = agentURL;
  in.rowCache = services->conversations.diffRows;
  auto host = makeDiffViewerHost({.api = context_.api, .drevanURL = agentURL}, services->defaults());
  auto* viewer = new TolverDiffViewerView(std::move(in), services->defaults(), nullptr, std::move(host), dialog);
  viewer->setMinimumSize(720, 480);
  sheet.body()->addWidget(viewer, 1);
  auto* close = sheet.addPrimaryButton(tr("Close"), QStringLiteral("vm-detail-diff-sheet-close"));
  connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
  // Called last, when the body and the close button are both in the sheet.
  sheet.finish();
  return dialog;
}

QDialog* VMDetailPane::makeGitGraphSheet(const std::string& agentURL, const std::optional<std::string>& cwd,
                                         QWidget* parent) {
  if (!context_.api) return nullptr;
  auto* dialog = new QDialog(parent);
  SheetScaffold sheet(dialog, {.objectName = QStringLiteral("vm-detail-git-graph-sheet"), .title = tr("Git Graph"),
                               .minimumWidth = 560});
  GitGraphModel::Inputs in;
  in.source = GitGraphSource::agent(context_.api, agentURL, std::nullopt);
  in.cwd = cwd;
  in.copyToClipboard = [](const std::string& text) { QGuiApplication::clipboard()->setText(QString::fromStdString(text)); };
  GitGraphViewOptions options;
  // The graph's own close action and the sheet's Close button both accept the dialog, so it ends
  // with the same result either way.
  options.close = [dialog] { dialog->accept(); };
  auto* graph = new GitGraphView(std::make_shared<GitGraphModel>(std::move(in)), std::move(options), dialog);
  graph->setMinimumSize(720, 480);
  sheet.body()->addWidget(graph, 1);
  auto* close = sheet.addPrimaryButton(tr("Close"), QStringLiteral("vm-detail-git-graph-sheet-close"));
  connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
  sheet.finish();
  return dialog;
}

void VMDetailPane::follow() {
  platform::observeRendering(this, [this] {
    const VMDetailKey key = screens_.vmDetailKey(target_, context_, channelSlotKey(slot_));
    // The first run always presents, even if the new key happens to equal the default one in
    // inputs_. Later runs return when the key is the same, so a change in some value read along
    // the way costs a comparison and not a rebuild.
    if (builds_ > 0 && key == inputs_.key) return;
    present(key);
  });
}

void VMDetailPane::present(const VMDetailKey& key) {
  // Building the inputs makes (or reuses) the page's conversation model.
  inputs_ = screens_.vmDetailInputs(key, context_);
  // A reused model may have learnt its agent since: the agent's cached models and home folder show at once.
  if (inputs_.channelViewModel) inputs_.channelViewModel->applyCachedHostInfo();
  // From here on inputs_.key counts as a presented key, which follow() may compare with the next
  // one.
  ++builds_;
  const VMListItem& vm = key.vm;
  const std::string emoji = vm.emoji.value_or("");
  // An emoji goes before the name with a space between; with none, or an empty one, the name
  // stands alone without a leading space.
  title_->setText(QString::fromStdString(emoji.empty() ? vm.vmName : emoji + " " + vm.vmName));
  status_->setText(vmDetailStatusText(vm.status));
  account_->setVisible(key.showsAllAccounts);
  account_->setText(QString::fromStdString(context_.accountLabel));
  toolTitle_->setVisible(key.tabTitle.has_value());
  if (key.tabTitle) {
    // A tool tab titled "Diff" with subtitle "repo" reads "Diff — repo". Without a tab title the
    // label is hidden and its old text does not matter.
    toolTitle_->setText(QString::fromStdString(key.tabTitle->title + " \u2014 " + key.tabTitle->subtitle));
  }
  // The screen comes first, because the menu's state includes the model's mode and call;
  // registering before it would describe the previous model.
  showDetail();
  syncMenuRegistration(/*rebuilt=*/true);
}

}  // namespace orvek

#include "moc_VMDetailPane.cpp"

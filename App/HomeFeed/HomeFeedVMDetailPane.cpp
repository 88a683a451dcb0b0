/*
 * Shows one VM in the detail pane: a header line above either the conversation view or the
 * terminal. An observer derives a key from the model, and whenever the key changes the page
 * fetches new inputs, refreshes the header and shows the matching body. Two further observers keep
 * shared state in step with the page: the tracker of the conversation on screen, and the menu
 * actions in the command router. Both count the page as active only while it is visible and its
 * slot, if it has one, is active.
 */
#include "App/HomeFeed/HomeFeedVMDetailPane.h"

#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "App/Conversation/ActiveConversationTracker.h"
#include "App/Conversation/ChannelViewModel.h"
#include "App/HomeFeed/ChannelView.h"
#include "App/HomeFeed/HomeFeedAccountMenu.h"
#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/HomeFeed/HomeFeedModel.h"
#include "App/Services/AppServices.h"
#include "App/Shell/MainWindow.h"
#include "App/SignIn/AccountServices.h"
#include "App/TerminalScreen/VMTerminalScreenHost.h"
#include "App/Workspace/WorkspaceModel.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {
namespace {

// "running" -> "Running"; an empty status says nothing.
QString vmDetailStatusText(const std::string& status) {
  QString text = QString::fromStdString(status);
  if (!text.isEmpty()) text[0] = text[0].toUpper();
  return text;
}

void vmDetailSecondary(QLabel* label) { setTextRole(label, ColorRole::secondaryText); }

}  // namespace

// What the page last recorded as the conversation on screen.
struct VMDetailPane::OnScreen {
  // Stays null when the model has no app services; recording then does nothing.
  ActiveConversationTracker* tracker = nullptr;
  // Kept so that the page later clears the tracker only while it still holds this page's own
  // value.
  std::optional<ActiveConversationTracker::Target> written;
};

// A page without a slot, or in a shared one, gets no slot key. follow() passes the result on into
// the detail key.
std::optional<std::string> VMDetailPane::channelSlotKey(const std::shared_ptr<DeckSlot>& slot) {
  if (!slot || DetailDeck::isShared(slot->id())) return std::nullopt;
  return slot->id();
}

VMDetailPane::VMDetailPane(HomeFeedModel& model, OpenedVMTarget target, HomeAccountContext context,
                           std::shared_ptr<DeckSlot> slot, QWidget* parent)
    : QWidget(parent), model_(model), target_(std::move(target)), context_(std::move(context)), slot_(std::move(slot)) {
  setObjectName(QStringLiteral("vm-detail"));
  setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(this);

  auto* header = new QHBoxLayout();
  sidebarToggle_ = new QToolButton(this);
  sidebarToggle_->setObjectName(QStringLiteral("vm-detail-sidebar-toggle"));
  sidebarToggle_->setIcon(Icons::icon("sidebar.left"));
  sidebarToggle_->setToolTip(tr("Toggle Sidebar"));
  sidebarToggle_->setAutoRaise(true);
  connect(sidebarToggle_, &QToolButton::clicked, this, [this] {
    if (inputs_.onToggleSplitSidebar) inputs_.onToggleSplitSidebar();
  });
  header->addWidget(sidebarToggle_);
  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("vm-detail-title"));
  setAppFont(title_, AppFont::title2());
  header->addWidget(title_);
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("vm-detail-status"));
  setAppFont(status_, AppFont::footnote());
  vmDetailSecondary(status_);
  header->addWidget(status_);
  header->addStretch(1);
  account_ = new QLabel(this);
  account_->setObjectName(QStringLiteral("vm-detail-account"));
  setAppFont(account_, AppFont::footnote());
  vmDetailSecondary(account_);
  header->addWidget(account_);
  layout->addLayout(header);

  toolTitle_ = new QLabel(this);
  toolTitle_->setObjectName(QStringLiteral("vm-detail-tool-title"));
  setAppFont(toolTitle_, AppFont::footnote());
  vmDetailSecondary(toolTitle_);
  layout->addWidget(toolTitle_);

  onScreen_ = std::make_shared<OnScreen>();
  if (const auto* app = model_.appServices()) onScreen_->tracker = app->activeConversation;
  // Must come before the two observers below: it fills inputs_, from which they read the
  // conversation model, and it needs the header labels and onScreen_ made above.
  follow();
  platform::observeRendering(this, [this] { recordOnScreen(); });
  platform::observeRendering(this, [this] { syncMenuRegistration(); });
}

VMDetailPane::~VMDetailPane() {
  unregisterMenuActions();
  // Going away: the conversation on screen is no longer this page's VM's.
  if (onScreen_->tracker) {
    const auto current = onScreen_->tracker->target();
    // A target that names another VM is left alone, as another page may have recorded it.
    if (current && current->vmName == target_.vmName) onScreen_->tracker->setTarget(std::nullopt);
  }
}

void VMDetailPane::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Visibility is plain widget state that the observers are not told about, so showing and hiding
  // call both updates by hand. Qt has already changed isVisible() when these events arrive.
  recordOnScreen();
  syncMenuRegistration();
}

void VMDetailPane::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  recordOnScreen();
  syncMenuRegistration();
}

// Agent "A" and conversation "42" give "A/c/42". A missing or empty half gives no address, so the
// menu gets no browser action for a conversation that has no id yet.
std::optional<std::string> VMDetailPane::browserAddress() const {
  const auto& model = inputs_.channelViewModel;
  if (!model) return std::nullopt;
  const auto agent = model->drevanURL.get();
  const auto conversation = model->conversationID().get();
  if (!agent || agent->empty() || !conversation || conversation->empty()) return std::nullopt;
  return *agent + "/c/" + *conversation;
}

// The values the registered actions depend on, compared as a whole to decide whether to register
// again. Absent parts become empty strings; with no conversation model only the VM name can be
// filled.
std::vector<std::string> VMDetailPane::menuState() const {
  const auto& model = inputs_.channelViewModel;
  const auto agent = model ? model->drevanURL.get() : std::nullopt;
  const auto conversation = model ? model->conversationID().get() : std::nullopt;
  return {inputs_.key.vm.vmName, agent.value_or(""), conversation.value_or(""), browserAddress().value_or("")};
}

// Brings the router in line with the page: unregisters when the page is hidden or its slot
// inactive, does nothing when the state is unchanged, and registers otherwise. `rebuilt` forces a
// registration even if the four strings are equal.
void VMDetailPane::syncMenuRegistration(bool rebuilt) {
  // Read first, so a change of any of them brings this back (the slot's activity, the model's agent and
  // conversation).
  const bool slotActive = !slot_ || slot_->isActive.get();
  auto state = menuState();
  if (!isVisible() || !slotActive) {
    unregisterMenuActions();
    return;
  }
  if (!rebuilt && registeredState_ == state) return;
  // New inputs may bring a new conversation model and VM record: registered again as on activation.
  const bool activated = rebuilt || !registeredState_.has_value();
  registeredState_ = std::move(state);
  // The page that becomes the active one also makes its conversation the one the conversation commands act on.
  if (activated && inputs_.channelViewModel) model_.commandRouter().activeChannel.set(inputs_.channelViewModel);
  registerMenuActions();
}

void VMDetailPane::registerMenuActions() {
  auto& router = model_.commandRouter();
  // The target's name stands in while the inputs carry no VM name.
  const std::string vmName = inputs_.key.vm.vmName.empty() ? target_.vmName : inputs_.key.vm.vmName;
  // The router keeps these closures outside the page, so they hold a guarded pointer and do
  // nothing once the page is gone.
  QPointer<VMDetailPane> self(this);
  router.setSlot(&CommandRouter::newChatInVM, commandOwner_, [self, vmName] {
    if (self) self->model_.startNewChat(vmName, false);
  });

  VMActions actions;
  actions.owner = commandOwner_;
  actions.vmName = vmName;
  const VMListItem& vm = inputs_.key.vm;
  if (vm.hasShellAccess) {
    // Only the host part of the URL is used, without scheme, port or path. If the URL has no host,
    // sshHost stays unset.
    const QString host = QUrl(QString::fromStdString(vm.httpsURL)).host();
    if (!host.isEmpty()) actions.sshHost = host.toStdString();
  }
  actions.selectedMode = VMMode::chat;
  const auto& model = inputs_.channelViewModel;
  // Reads with peek, without subscribing; menuState() already reads the agent with get, so a
  // change of it still leads back here.
  if (model && model->drevanURL.peek()) {
    actions.openGit = [self, vmName](TabKind kind) {
      if (!self) return;
      const auto& box = self->model_.workspace().tabActionsBox;
      if (!box || !box->handlers || !box->handlers->openGit) return;
      const auto& channel = self->inputs_.channelViewModel;
      // The conversation is looked up when the command runs, not when it is registered, so the
      // action uses the one shown at that moment.
      const auto conversation = channel ? channel->conversationID().peek() : std::nullopt;
      box->handlers->openGit(kind, vmName, std::nullopt, std::nullopt, std::nullopt, conversation);
    };
  }
  if (const auto address = browserAddress()) {
    // The address is copied into the closure. It stays current because the address is part of
    // menuState(), whose change registers the actions again.
    actions.openInBrowser = [url = *address] { QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); };
  }
  router.vm.setAlways(std::move(actions));
}

void VMDetailPane::unregisterMenuActions() {
  // registeredState_ doubles as the "is registered" flag, so repeated calls, such as hiding
  // followed by destruction, reach the router once.
  if (!registeredState_) return;
  registeredState_.reset();
  auto& router = model_.commandRouter();
  router.unregister(&CommandRouter::newChatInVM, commandOwner_);
  router.unregisterVM(commandOwner_);
}

// Writes the page's conversation to the tracker while the page is active and withdraws it
// otherwise. A set target implies a model, since the conversation id comes from it.
void VMDetailPane::recordOnScreen() {
  if (!onScreen_->tracker) return;
  const auto& model = inputs_.channelViewModel;
  const bool active = !slot_ || slot_->isActive.get();
  const auto conversation = model ? model->conversationID().get() : std::nullopt;
  std::optional<ActiveConversationTracker::Target> target;
  if (isVisible() && active && conversation) target = ActiveConversationTracker::Target{model->vmName, *conversation};
  if (target) {
    const bool changed = onScreen_->tracker->setTarget(target);
    model->markReadIfActive(changed);
  } else if (onScreen_->written && onScreen_->tracker->target() == onScreen_->written) {
    onScreen_->tracker->setTarget(std::nullopt);
  }
  onScreen_->written = target;
}

void VMDetailPane::showChannel() {
  const auto& model = inputs_.channelViewModel;
  // The view is bound to one model: a different or missing model discards it, while the same model
  // keeps the existing view across rebuilds.
  if (channel_ && (!model || channel_->model() != model)) {
    delete channel_;
    channel_ = nullptr;
  }
  if (!model || channel_) return;
  ChannelViewHost host;
  host.services = model_.appServices();
  if (model_.auth()) host.accounts = std::make_shared<AuthManagerAccounts>(model_.auth());
  if (inputs_.vmChooser.listCandidates) host.vmChooser = inputs_.vmChooser;
  host.vmStreamManager = context_.vmStreamManager();
  host.slot = slot_;
  host.router = &model_.commandRouter();
  host.hostIdentity = this;
  // The token goes only to the conversation's subtree; its views send it to the agent's own origin only.
  host.authToken = inputs_.key.token;
  host.openLinkedConversation = [navigate = inputs_.onNavigateToVM, vm = model->vmName](const std::string& id) {
    if (navigate) navigate(OpenedVMTarget{vm, id});
  };
  if (const auto& box = model_.workspace().tabActionsBox; box && box->handlers) host.tabActions = TabActions(box);
  if (host.services) host.dismissedUpgradeCallouts = host.services->dismissedUpgradeCallouts;
  if (host.services) host.transcriptList = host.services->transcriptList;
  channel_ = new ChannelView(model, std::move(host), this);
  static_cast<QVBoxLayout*>(layout())->addWidget(channel_, 1);
}

void VMDetailPane::showTerminal() {
  // The terminal is built once and kept, so later key changes do not restart it.
  if (terminal_) return;
  const auto* services = model_.appServices();
  const platform::AppContext app = services ? services->platform : platform::AppContext{};
  auto in = vmTerminalScreenInputs(app, target_.vmName, context_.api, context_.accountID,
                                   services ? services->terminalBackends : nullptr);
  // The requested session is added and made active before the view is built from these inputs.
  if (target_.terminalSession) {
    auto tab = in.sessions->addNamedSession(*target_.terminalSession);
    in.sessions->activeID.set(tab->id);
  }
  if (const auto& box = model_.workspace().tabActionsBox; box && box->handlers) in.tabActions = TabActions(box);
  terminal_ = new VMTerminalView(std::move(in), this);
  static_cast<QVBoxLayout*>(layout())->addWidget(terminal_, 1);
}

void VMDetailPane::follow() {
  platform::observeRendering(this, [this] {
    const VMDetailKey key = model_.vmDetailKey(target_, context_, channelSlotKey(slot_));
    // The builds_ test lets the first run build the page even if the key happens to equal the
    // default one in inputs_. Afterwards an equal key leaves the widgets untouched.
    if (builds_ > 0 && key == inputs_.key) return;
    present(key);
  });
}

// Applies a new key. The inputs are replaced first because the body, the tracker and the menu
// registration all read them.
void VMDetailPane::present(const VMDetailKey& key) {
  // Building the inputs makes (or reuses) the page's conversation model.
  inputs_ = model_.vmDetailInputs(key, context_);
  ++builds_;
  const VMListItem& vm = key.vm;
  const std::string emoji = vm.emoji.value_or("");
  title_->setText(QString::fromStdString(emoji.empty() ? vm.vmName : emoji + " " + vm.vmName));
  status_->setText(vmDetailStatusText(vm.status));
  const auto& target = key.target;
  account_->setVisible(key.showsAllAccounts);
  account_->setText(QString::fromStdString(context_.accountLabel));
  toolTitle_->setVisible(key.tabTitle.has_value());
  if (key.tabTitle) {
    toolTitle_->setText(QString::fromStdString(key.tabTitle->title + " \u2014 " + key.tabTitle->subtitle));
  }
  if (target.mode == VMMode::terminal) {
    showTerminal();
  } else {
    showChannel();
  }
  // A view kept from an earlier build got its token when it was created, so a changed token has to
  // be handed over here.
  if (channel_) channel_->setAuthToken(key.token);
  // Called directly because replacing inputs_ is a plain assignment, which by itself does not run
  // the observers.
  recordOnScreen();
  syncMenuRegistration(/*rebuilt=*/true);
  if (slot_) slot_->windowTitle.set(DeckWindowTitle{target.vmName, target.conversationID.value_or("")});
}

}  // namespace orvek

#include "App/HomeFeed/HomeFeedView.h"

#include "App/HomeFeed/HomeFeedLoadState.h"
#include "App/HomeFeed/HomeFeedModel.h"
#include "App/HomeFeed/HomeFeedRoutingState.h"
#include "App/HomeFeed/HomeFeedSheetsCopyVM.h"
#include "App/HomeFeed/HomeFeedSidebarState.h"
#include "App/Workspace/WorkspaceView.h"
#include "App/HomeFeed/HomeFeedSheetsConvTags.h"
#include "App/HomeFeed/HomeFeedSheetsCreate.h"
#include "App/HomeFeed/HomeFeedSheetsVMTags.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <set>
#include <string_view>

#include "App/Look/AppFont.h"
#include "App/Look/Icons.h"
#include "App/HomeFeed/HomeFeedAccountMenuButton.h"
#include "App/HomeFeed/HomeFeedCommandsColumn.h"
#include "App/Shell/MainWindow.h"
#include "App/Shell/ShellContent.h"
#include "App/Shell/ShellController.h"
#include "App/SignIn/AuthManager.h"
#include "AppCore/SyncEngineSaveNotificationDispatcher.h"
#include "Platform/BundleInfo.h"
#include "Platform/MainQueue.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

HomeFeedView::HomeFeedView(WorkspaceView& workspace, const HomeFeedInputs& inputs,
                           std::shared_ptr<HomeFeedDefaults> defaults)
    : HomeFeedView(workspace, std::make_unique<HomeFeedModel>(workspace.sharedModel(), inputs, *defaults,
                                                              HomeFeedModel::Environment())) {
  defaults_ = std::move(defaults);
}

HomeFeedView::HomeFeedView(WorkspaceView& workspace, std::unique_ptr<HomeFeedModel> model)
    : QWidget(&workspace), workspace_(workspace), model_(std::move(model)) {
  setObjectName(QStringLiteral("home-feed"));
}

ShellView* HomeFeedView::shell() const { return workspace_.shell(); }

HomeFeedView::~HomeFeedView() {
  tasks_.end();
  model_->stopFollowingFeedEvents();
  model_->stopObservingAppNotifications();
  scopeWatch_.cancel();
  rejectedWatch_.cancel();
  for (auto token : notificationTokens_) model_->platform().notificationCenter().removeObserver(token);
  delete sidebar_.data();
  delete overlay_.data();
  if (setUp_) model_->unregisterWindowCommands();
}

void HomeFeedView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!setUp_) setUpWindow();
  installWindowCommands();
}


void HomeFeedView::setUpWindow() {
  auto* window = MainWindow::of(this);
  if (setUp_ || !window || !window->content()) return;
  auto& m = *model_;
  // The tab actions handed to the screens, the tab strip's new-tab and archive actions and the deck's callbacks.
  m.installTabActionsAndHooks();
  // The window's tabs are kept per account scope: those of every account together, or those of the feed's account.
  if (!workspace_.setUpWindow(m.isViewingAllAccounts() ? std::string("all") : m.accountID())) return;
  setUp_ = true;
  window_ = window;
  auto* tabs = &m.workspace().tabs();

  QPointer<MainWindow> guarded = window;
  m.environment().window = [guarded] { return guarded.data(); };
  m.environment().revealSidebar = [guarded] {
    if (guarded && guarded->shell().sidebarCollapsed.peek() && guarded->shell().controller) {
      guarded->shell().controller->toggleSidebar();
    }
  };
  m.environment().animateFeedUpdate = [guarded] {
    if (guarded && guarded->window()) guarded->window()->update();
  };

  // The feed's loading starts before the window's parts are made: the VM list's fetch goes to the client's thread
  // meanwhile.
  model_->startScopeTask();
  sidebar_ = makeSidebar();
  installColumnNotices();
  buildEmptyDetail();
  refreshShell();
  // The sidebar bar shows the list mode; rows and commands change it too ("Show Conversations" of a VM).
  platform::observeRendering(this, [this] {
    const bool conversations = model_->sidebar().sceneModeRaw.get() == rawValue(HomeMode::conversations);
    if (conversations == shellShowsConversations_) return;
    platform::postToMain(tasks_.bind([this] { refreshShell(); }));
  });

  m.startFollowingTabs();
  m.syncOpenedTargetWithSelectedTab(std::nullopt, false);
  m.presentInDetailDeck(m.routing().openedVMBox.value.peek());
  if (tabs->tabs().empty() && m.environment().revealSidebar) m.environment().revealSidebar();

  wireEvents();
  // The emojis follow the VM list alone, under an observation of their own: a feed change that leaves the list as it
  // was (with thousands of VMs) neither makes them again nor compares or copies the list.
  platform::observeRendering(this, [this] { pushTitleBarEmojis(); });
  platform::observeRendering(this, [this] { pushTitleBarValues(); });
  watchScope();
  // A routed push that no window took opens here; the window's subscription store gets ready; the feed's sheets
  // show while the model asks for them (the workspace presents the tool sheets).
  m.openPendingRoutedPush();
  m.prepareStore();
  presentFeedSheets(m, this);
  presentCopyVMSheet(m, this);
  presentConversationTagsSheet(m, this);
  presentVMTagsSheet(m, this);
}

void HomeFeedView::refreshShell() {
  if (!setUp_) return;
  auto& m = *model_;
  // The feed's side of the shell; the workspace adds the pages from its registry.
  ShellContent content;
  content.sidebar = sidebar_;
  content.overlay = overlay_;
  content.overlayShown = [this] { return model_->isOverlayShown(); };
  content.accountMenu = [this]() -> QWidget* {
    if (!model_->auth()) return nullptr;
    return new HomeFeedAccountMenuButton(*model_, /*showsLabel=*/false, 34);
  };
  content.accountMenuKey = m.accountMenuKey();
  shellShowsConversations_ = m.sidebar().sceneModeRaw.peek() == rawValue(HomeMode::conversations);
  content.sidebarControls.mode = shellShowsConversations_ ? HomeMode::conversations : HomeMode::vms;
  content.sidebarControls.setMode = [this](HomeMode mode) {
    const std::string raw(rawValue(mode));
    model_->sidebar().sceneModeRaw.set(raw);
    model_->storedDefaults().setModeRaw(raw);
    model_->runSearchStep();
    refreshShell();
  };
  // "New Chat" in the conversations mode, "New VM" in the VMs mode.
  content.sidebarControls.create = [this] { model_->createFromSidebar(); };
  content.sidebarControls.voice = [this] { model_->startVoice(); };
  workspace_.update(std::move(content), m.pushManager().get());
}

void HomeFeedView::buildEmptyDetail() {
  auto* pane = new QWidget();
  pane->setObjectName(QStringLiteral("home-empty-detail"));
  pane->setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(pane);
  layout->addStretch(1);
  auto* icon = new QLabel(pane);
  icon->setObjectName(QStringLiteral("empty-detail-symbol"));
  Icons::showSymbol(icon, "bubble.left.and.bubble.right", 40);
  icon->setAlignment(Qt::AlignCenter);
  layout->addWidget(icon);
  auto* title = new QLabel(tr("No conversation selected"), pane);
  title->setObjectName(QStringLiteral("empty-detail-title"));
  title->setAlignment(Qt::AlignCenter);
  setAppFont(title, AppFont::title2());
  layout->addWidget(title);
  auto* description = new QLabel(tr("Choose a VM or conversation from the sidebar."), pane);
  description->setAlignment(Qt::AlignCenter);
  description->setWordWrap(true);
  setAppFont(description, AppFont::subheadline());
  layout->addWidget(description);
  auto* newChat = new QPushButton(Icons::icon("square.and.pencil"), tr("New Chat"), pane);
  newChat->setObjectName(QStringLiteral("empty-detail-new-chat"));
  newChat->setToolTip(tr("New Chat"));
  newChat->setDefault(true);
  connect(newChat, &QPushButton::clicked, this, [this] { emptyDetailNewChat(); });
  auto* showSidebar = new QPushButton(Icons::icon("sidebar.left"), tr("Show Sidebar"), pane);
  showSidebar->setObjectName(QStringLiteral("empty-detail-sidebar-toggle"));
  connect(showSidebar, &QPushButton::clicked, this, [this] {
    if (window_ && window_->shell().controller) window_->shell().controller->toggleSidebar();
  });
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(newChat);
  buttons->addWidget(showSidebar);
  buttons->addStretch(1);
  layout->addLayout(buttons);
  layout->addStretch(1);
  platform::observeRendering(pane, [this, pane, showSidebar] {
    const bool empty = !model_->routing().openedVMBox.value.get().has_value();
    for (auto* child : pane->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) child->setVisible(empty);
    showSidebar->setVisible(empty && window_ && window_->shell().sidebarCollapsed.get());
  });
  overlay_ = pane;
}

void HomeFeedView::emptyDetailNewChat() {
  const auto vm = model_->defaultNewChatVM();
  if (!vm) {
    model_->createVM();
    return;
  }
  OpenedVMTarget target{*vm};
  target.forceNewConversation = true;
  model_->openTarget(target);
}

void HomeFeedView::wireEvents() {
  auto& center = model_->platform().notificationCenter();
  const auto scope = tasks_.ref();
  model_->startObservingAppNotifications();
  model_->startFollowingFeedEvents();
  // The window's scene phase drives the feed's foreground handlers.
  if (window_) {
    QPointer<MainWindow> phaseWindow = window_;
    platform::observeRendering(this, [this, phaseWindow] {
      if (!phaseWindow) return;
      switch (phaseWindow->phase().value.get()) {
        case ScenePhase::active:
          model_->routing().scenePhase.set(HomeFeedModel::ScenePhase::active);
          break;
        case ScenePhase::inactive:
          model_->routing().scenePhase.set(HomeFeedModel::ScenePhase::inactive);
          break;
        case ScenePhase::background:
          model_->routing().scenePhase.set(HomeFeedModel::ScenePhase::background);
          break;
      }
    });
  }
  notificationTokens_.push_back(center.addObserver(
      SyncEngineSaveNotificationDispatcher::syncEngineDidSave(), nullptr, platform::DeliveryQueue::main,
      tasks_.bind([this](const platform::Notification& note) { model_->handleStoreSave(note); })));
  notificationTokens_.push_back(center.addObserver(
      platform::BundleInfo::identifier() + ".openTerminalSession", nullptr, platform::DeliveryQueue::main,
      tasks_.bind([this](const platform::Notification& note) {
        const auto* vm = note.value<std::string>("vmName");
        const auto* session = note.value<std::string>("session");
        // A tap on a terminal's notification selects the tab of that session, or opens it in a new tab: it never
        // replaces what the selected tab shows.
        if (vm && session) model_->workspace().tabs().focusTerminalSession(*vm, *session);
      })));

  // A token that leaves the rejected set (the account signed in again) reloads the feed.
  auto auth = model_->auth();
  if (!auth) return;
  rejectedWatch_ = platform::followObservedValue(
      [scope] { return scope.isActive(); }, [auth] { return auth->rejectedTokens(); },
      [this](const std::set<std::string>& before, const std::set<std::string>& now) {
        model_->rejectedTokensChanged(before, now);
      });
}

void HomeFeedView::watchScope() {
  // The scope task (started as the window was set up) runs again whenever the account-scope key changes.
  scopeWatch_ = platform::followObservation(
      [scope = tasks_.ref()] { return scope.isActive(); }, [this] { (void)model_->accountScopeKey(); },
      [this] {
        model_->startScopeTask();
        refreshShell();
      });
}

void HomeFeedView::pushTitleBarEmojis() {
  std::map<std::string, std::string> emojis;
  for (const VMListItem& vm : model_->loading().allVMs.get()) {
    if (vm.emoji && !vm.emoji->empty()) emojis.insert_or_assign(emojis.end(), vm.vmName, *vm.emoji);
  }
  model_->workspace().titleBar.vmEmojis.set(std::move(emojis));
}

void HomeFeedView::pushTitleBarValues() {
  auto& m = *model_;
  auto& titleBar = m.workspace().titleBar;
  const auto& vms = m.loading().allVMs.get();
  // Links only for the VMs of open tabs, the only ones the tab strip shows them for: with thousands of VMs, parsing
  // every VM's addresses on each change of the list cost more than the rest of the push.
  std::set<std::string_view> tabVMs;
  for (const Tab& tab : m.workspace().tabs().tabs()) {
    if (!tab.vmName.empty()) tabVMs.insert(tab.vmName);
  }
  std::map<std::string, VMWebLinks> links;
  if (!tabVMs.empty()) {
    for (const VMListItem& vm : vms) {
      if (tabVMs.contains(vm.vmName)) links.insert_or_assign(vm.vmName, VMWebLinks::make(vm.drevanURL, vm.httpsURL));
    }
  }
  if (titleBar.vmWebLinks.peek() != links) titleBar.vmWebLinks.set(std::move(links));
  std::map<std::string, std::string> titles;
  std::set<std::string> working;
  for (const auto& item : m.loading().feed.get()) {
    if (const auto* c = item.asConversation()) {
      titles[c->conversationID] = c->title && !c->title->empty() ? *c->title : std::string("Untitled");
      if (c->working) working.insert(c->conversationID);
    }
  }
  std::set<std::string> assistantIDs;
  for (const auto& pin : m.loading().assistants.get()) {
    titles[pin.conv.conversationID] = "Assistant";
    assistantIDs.insert(pin.conv.conversationID);
  }
  titleBar.conversationTitles.set(std::move(titles));
  titleBar.workingConversations.set(std::move(working));
  titleBar.assistantConversations.set(std::move(assistantIDs));
}

// ---- Window commands ----

void HomeFeedView::installWindowCommands() {
  if (!setUp_ || !tasks_.isActive()) return;
  auto* m = model_.get();
  m->registerWindowCommands();
  m->workspace().windowHooks.runCommand = [m](CommandID command) { m->commandRouter().run(command); };
  if (createVMFailureToken_) return;
  createVMFailureToken_ = m->platform().notificationCenter().addObserver(
      platform::BundleInfo::identifier() + ".createVMDidFail", nullptr, platform::DeliveryQueue::main,
      tasks_.bind([this](const platform::Notification& note) { model_->onCreateVMDidFail(note); }));
  notificationTokens_.push_back(createVMFailureToken_);
}

void HomeFeedView::installColumnNotices() {
  // The signed-out notices go under the column's header row.
  auto* column = sidebar_ ? qobject_cast<QVBoxLayout*>(sidebar_->layout()) : nullptr;
  if (!column) return;
  column->insertWidget(1, new HomeFeedColumnNotices(*model_, sidebar_));
}

}  // namespace orvek

#include "moc_HomeFeedView.cpp"

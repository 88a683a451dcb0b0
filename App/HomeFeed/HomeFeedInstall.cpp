// What the home feed plugs into the workspace: the window content, the VM screen of every detail target and the
// pages of the tool tabs.

#include "App/HomeFeed/HomeFeedAccountMenu.h"
#include "App/HomeFeed/ChannelTranscriptList.h"
#include "App/HomeFeed/HomeFeedInstall.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "App/Conversation/ConversationMachines.h"
#include "App/DiffViewer/TolverDiffViewerModel.h"
#include "App/HomeFeed/HomeFeedSidebarView.h"
#include "App/HomeFeed/HomeFeedToolTabs.h"
#include "App/HomeFeed/HomeFeedVMDetailPane.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/Look/AppFont.h"
#include "App/Look/Icons.h"
#include "App/Services/AppServices.h"
#include "App/Networking/RemoteLog.h"
#include "App/TerminalCore/TerminalSystemLivenessSources.h"
#include "App/TerminalScreen/TabTerminal.h"
#include "App/TerminalScreen/VMTerminalScreenHost.h"
#include "App/VMWeb/VMWebDataStores.h"
#include "App/Workspace/WorkspaceRegistry.h"
#include "App/Workspace/WorkspaceView.h"

namespace orvek {

namespace {

// The page of a target whose account signed out: says so instead of showing the VM with another account's services.
QWidget* accountUnavailablePage() {
  auto* page = new QWidget();
  page->setObjectName(QStringLiteral("home-detail-account-unavailable"));
  page->setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(page);
  layout->addStretch(1);
  auto* icon = new QLabel(page);
  icon->setPixmap(Icons::icon("person.crop.circle.badge.exclamationmark").pixmap(40, 40));
  icon->setAlignment(Qt::AlignCenter);
  layout->addWidget(icon);
  auto* title = new QLabel(QObject::tr("Account Unavailable"), page);
  title->setAlignment(Qt::AlignCenter);
  setAppFont(title, AppFont::title2());
  layout->addWidget(title);
  layout->addStretch(1);
  return page;
}

// The VM screen of a deck entry, served by the target's account (else the account serving its VM).
QWidget* vmScreenPage(WorkspaceModel& workspace, const DetailDeck::Entry& entry) {
  auto* feed = workspace.find<HomeFeedModel>();
  if (!feed) return nullptr;
  const OpenedVMTarget& target = entry.target;
  std::optional<HomeAccountContext> context;
  if (target.accountID) {
    context = feed->accountContextByID(*target.accountID);
    if (!context) return accountUnavailablePage();
  } else {
    context = feed->accountContext(target.vmName);
  }
  return new VMDetailPane(*feed, target, *context, entry.slot);
}

}  // namespace

void installHomeFeed(AppServices& services, WorkspaceRegistry& registry) {
  installTranscriptList(services);
  // One status notifier, one cache of terminal web sessions and one liveness monitor (over the system's sleep, wake,
  // activation and network reports) for the VM terminal screens of every window.
  if (!services.terminalScreens) {
    services.terminalScreens = std::make_shared<TerminalScreenServices>(
        services.platform, std::make_shared<TerminalSystemLivenessSources>());
  }
  // One website data store per account and VM for the web panes of every window; an account's removal purges its
  // stores and its web sessions, which the terminals share.
  if (!services.vmWebDataStores) {
    VMWebDataStores::Environment stores;
    stores.defaults = &services.defaults();
    stores.folder = services.platform.applicationSupport() / "VMWebDataStores";
    stores.sessions = services.terminalScreens->webSessions;
    stores.configureProfile = [&services](QWebEngineProfile* profile) {
      if (services.configureWebProfile) services.configureWebProfile(profile);
    };
    stores.webAddressOf = [&services](const QUrl& url) -> std::optional<QUrl> {
      return services.webAddressOf ? services.webAddressOf(url) : std::nullopt;
    };
    stores.warn = [](const std::string& message, const std::map<std::string, std::string>& attributes) {
      RemoteLog::warn(message, RemoteLog::Attributes(attributes.begin(), attributes.end()));
    };
    services.vmWebDataStores = std::make_shared<VMWebDataStores>(std::move(stores));
  }
  // One cache of diff viewer states for the diff tabs of every window.
  if (!services.diffSnapshots) services.diffSnapshots = std::make_shared<NDVSnapshotCache>();
  // One directory of conversation machines for the tabs and VM screens of every window.
  if (!services.conversationMachines) services.conversationMachines = std::make_shared<ConversationMachines>(services.scheduler());
  // The tabs of every window ask the app's conversation machines whether a conversation's machine is ready.
  // Their terminal tabs name new sessions, show live titles and type command lines by the terminal's rules.
  registry.addTabsEnvironment([](TabsModel::Environment& tabs, const HomeFeedInputs& inputs) {
    tabs.conversationMachineReady =
        conversationMachineReadiness(inputs.app ? inputs.app->conversationMachines : nullptr);
    fillTerminalTabs(tabs);
  });
  // The feed settings every window shares, made over the app's standard store when the first feed is.
  auto defaults = std::make_shared<std::shared_ptr<HomeFeedDefaults>>();
  // "Create VM in…" is the feed's own account picker menu.
  registry.registerMenuPresentation(presentations::createVMAccountPicker);
  // The account menu's entries open the sheets of other features, and the palette key the commands' overlay.
  for (const PresentationKind kind : accountMenuPresentations()) registry.expectPresentation(kind);
  registry.expectPresentation(presentations::quickOpen);
  registry.registerContent([&services, defaults](WorkspaceView& workspace, const HomeFeedInputs& inputs) -> QWidget* {
    if (!*defaults) *defaults = std::make_shared<HomeFeedDefaults>(services.defaults());
    return new HomeFeedView(workspace, inputs, *defaults);
  });
}

void installVMScreens(AppServices&, WorkspaceRegistry& registry) {
  for (VMMode mode : {VMMode::chat, VMMode::web, VMMode::terminal, VMMode::info, VMMode::diff}) {
    registry.registerDetailPage(mode, vmScreenPage);
  }
  for (TabKind kind : {TabKind::viewer, TabKind::diff, TabKind::gitGraph}) {
    registry.registerTabPage(kind, [](WorkspaceModel& workspace, const Tab& tab) -> QWidget* {
      auto* feed = workspace.find<HomeFeedModel>();
      return feed ? new HomeFeedToolTabView(*feed, tab.id) : nullptr;
    });
  }
}

QWidget* HomeFeedView::makeSidebar() { return new HomeFeedSidebarView(*model_); }

}  // namespace orvek

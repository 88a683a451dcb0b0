// What the home feed plugs into the workspace: the window content (the feed and its sidebar).

#include "App/HomeFeed/HomeFeedAccountMenu.h"
#include "App/HomeFeed/HomeFeedInstall.h"

#include "App/Conversation/ConversationMachines.h"
#include "App/DiffViewer/TolverDiffViewerModel.h"
#include "App/HomeFeed/HomeFeedModel.h"
#include "App/HomeFeed/HomeFeedSidebarView.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/Services/AppServices.h"
#include "App/Networking/RemoteLog.h"
#include "App/TerminalCore/TerminalSystemLivenessSources.h"
#include "App/TerminalScreen/TabTerminal.h"
#include "App/TerminalScreen/VMTerminalScreenHost.h"
#include "App/VMWeb/VMWebViewDataStores.h"
#include "App/Workspace/WorkspaceRegistry.h"
#include "App/Workspace/WorkspaceView.h"

namespace orvek {

void installHomeFeed(const platform::AppContext& platform, TerminalServices& terminals, WebContentServices& web,
                     ConversationServices& conversations, WorkspaceRegistry& registry) {
  // One status notifier, one cache of terminal web sessions and one liveness monitor (over the system's sleep, wake,
  // activation and network reports) for the VM terminal screens of every window.
  if (!terminals.terminalScreens) {
    terminals.terminalScreens =
        std::make_shared<TerminalScreenServices>(
            platform,
            std::make_shared<TerminalSystemLivenessSources>());
  }
  // One website data store per account and VM for the web panes of every window; an account's removal purges its
  // stores and its web sessions, which the terminals share.
  if (!web.vmWebDataStores) {
    VMWebViewDataStores::Environment stores;
    stores.defaults = &platform.standardDefaults();
    stores.folder = platform.applicationSupport() / "VMWebViewDataStores";
    stores.sessions = terminals.terminalScreens->webSessions;
    stores.configureProfile = [&web](QWebEngineProfile *profile) {
      if (web.configureWebProfile)
        web.configureWebProfile(profile);
    };
    stores.webAddressOf = [&web](const QUrl &url) -> std::optional<QUrl> {
      return web.webAddressOf ? web.webAddressOf(url)
                                       : std::nullopt;
    };
    stores.warn = [](const std::string& message, const std::map<std::string, std::string>& attributes) {
      RemoteLog::warn(message, RemoteLog::Attributes(attributes.begin(), attributes.end()));
    };
    web.vmWebDataStores =
        std::make_shared<VMWebViewDataStores>(std::move(stores));
  }
  // One cache of diff viewer states for the diff tabs of every window.
  if (!conversations.diffSnapshots)
    conversations.diffSnapshots = std::make_shared<NDVSnapshotCache>();
  // One directory of conversation machines for the tabs and VM screens of every window.
  if (!terminals.conversationMachines)
    terminals.conversationMachines =
        std::make_shared<ConversationMachines>(platform.scheduler());
  // The tabs of every window ask the app's conversation machines whether a conversation's machine is ready, and
  // hear of each of their answers.
  // Their terminal tabs name new sessions, show live titles and type command lines by the terminal's rules.
  registry.addTabsEnvironment(
      [](TabsModel::Environment &tabs, const HomeFeedInputs &inputs) {
        const auto machines = inputs.app ? inputs.app->terminals.conversationMachines : nullptr;
        tabs.conversationMachineReady = conversationMachineReadiness(machines);
        tabs.observeMachineAnswers = conversationMachineAnswers(machines);
        fillTerminalTabs(tabs);
      });
  // The feed settings every window shares, made over the app's standard store when the first feed is.
  auto defaults = std::make_shared<std::shared_ptr<HomeFeedDefaults>>();
  // "Create VM in…" is the feed's own account picker menu.
  registry.registerMenuPresentation(presentations::createVMAccountPicker);
  // The account menu's entries open the sheets of other features, and the palette key the commands' overlay.
  for (const PresentationKind kind : accountMenuPresentations()) registry.expectPresentation(kind);
  registry.expectPresentation(presentations::quickOpen);
  registry.registerContent([&platform, defaults](WorkspaceView& workspace, const HomeFeedInputs& inputs) -> QWidget* {
    if (!*defaults) *defaults = std::make_shared<HomeFeedDefaults>(platform.standardDefaults());
    return new HomeFeedView(workspace, inputs, *defaults);
  });
}

QWidget* HomeFeedView::makeSidebar() { return new HomeFeedSidebarView(*model_); }

}  // namespace orvek

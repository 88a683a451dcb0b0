#include "App/GitGraph/Tab/GitGraphTab.h"

#include <QtWidgets/QVBoxLayout>

#include <vector>

#include "App/GitGraph/GitGraphScreen.h"
#include "App/Look/Metrics.h"
#include "App/Tabs/TabsModel.h"
#include "App/Workspace/ToolTabPane.h"
#include "App/Workspace/WindowRoles.h"
#include "App/Workspace/WindowWorkspace.h"
#include "App/Workspace/WorkspaceRegistry.h"

namespace orvek {

namespace {

QWidget* gitGraphTabPage(WindowBasics& window, const OverlayContent& content, const Tab& tab) {
  if (content.kind != OverlayContent::Kind::tool || content.tool.kind != ToolTabDetail::Kind::gitGraph) return nullptr;
  const ToolTabDetail& detail = content.tool;
  if (!detail.context.api) {
    return centredToolTabPage(
        "home-git-graph-tab", "arrow.triangle.branch", QStringLiteral("Git Graph"),
        {{"tool-tab-vm", QString::fromStdString(tab.vmName)},
         {"tool-tab-directory", tab.repoCwd ? QString::fromStdString(*tab.repoCwd) : QString()}});
  }
  // A commit range picked in the graph opens as a diff tab of this window.
  WindowWorkspace* workspace = &window.workspace();
  auto openDiff = [workspace, tabID = tab.id, vmName = tab.vmName, accountID = tab.accountID,
                   conversationID = tab.sourceConversationID](const std::optional<std::string>& cwd,
                                                              const std::string& from,
                                                              const std::optional<std::string>& to) {
    TabsModel& tabs = workspace->tabs();
    // The folder chosen in the graph goes into the tab before the diff is pushed onto it, so that Back shows the
    // graph of that folder again.
    if (cwd) tabs.showGitFolder(tabID, *cwd);
    tabs.openGit(TabKind::diff, vmName, accountID, cwd, from, to, conversationID);
  };
  // A folder picked in the graph is the tab's from then on, and its title names it.
  auto folderChosen = [workspace, tabID = tab.id](const std::string& cwd) {
    workspace->tabs().showGitFolder(tabID, cwd);
  };
  auto* page = new QWidget();
  page->setObjectName(QStringLiteral("home-git-graph-tab"));
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(Metrics::noMargins);
  layout->addWidget(makeGitGraphScreen({.api = detail.context.api,
                                        .drevanURL = detail.drevanURL,
                                        .cwd = tab.repoCwd,
                                        .conversationID = tab.sourceConversationID,
                                        .settings = &window.platform().standardDefaults(),
                                        .embeddedInWindow = true,
                                        .openDiff = std::move(openDiff),
                                        .folderChosen = std::move(folderChosen)},
                                       page));
  return page;
}

}  // namespace

ToolTabPageMaker gitGraphTabPages(WindowBasics& window) {
  return [&window](const OverlayContent& content, const Tab& tab) { return gitGraphTabPage(window, content, tab); };
}

void installGitGraphTab(WorkspaceRegistry& registry) {
  registry.registerTabPage(TabKind::gitGraph, [](WindowWorkspace& workspace, const Tab& tab) -> QWidget* {
    auto* window = workspace.find<WindowBasics>();
    auto* tools = workspace.find<ToolTabHost>();
    return window && tools ? new ToolTabPane(workspace, *tools, tab.id, gitGraphTabPages(*window)) : nullptr;
  });
}

}  // namespace orvek

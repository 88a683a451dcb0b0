/*
 * Registers how a diff tab is shown: the registry's callback creates a pane and hands it a maker,
 * which builds the page from the tab's content when called. The page wraps a viewer whose inputs
 * come from the tab and its tool detail. A tab without a source conversation also starts a task
 * that binds it to one.
 */
#include "App/DiffViewer/Tab/DiffTab.h"

#include <QtWidgets/QVBoxLayout>

#include "App/DiffViewer/TolverDiffViewerModel.h"
#include "App/DiffViewer/TolverDiffViewerView.h"
#include "App/Composer/DiffViewerHost.h"
#include "App/Look/Metrics.h"
#include "App/Workspace/ToolTabPane.h"
#include "App/Services/AppServices.h"
#include "App/Workspace/WindowRoles.h"
#include "App/Workspace/WindowWorkspace.h"
#include "App/Workspace/WorkspaceRegistry.h"

namespace orvek {

namespace {

QWidget* diffTabPage(WindowBasics& window, ToolTabHost& tools, const OverlayContent& content, const Tab& tab) {
  // Content of another kind gives no page, so the caller must expect null.
  if (content.kind != OverlayContent::Kind::tool || content.tool.kind != ToolTabDetail::Kind::diff) return nullptr;
  const ToolTabDetail& detail = content.tool;
  platform::UserDefaults& settings = window.platform().standardDefaults();
  platform::AppEventMonitors* eventMonitors = window.eventMonitors();
  auto* page = new QWidget();
  page->setObjectName(QStringLiteral("home-diff-tab"));
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(Metrics::noMargins);
  TolverDiffViewerModel::Inputs in;
  in.api = detail.context.api;
  in.drevanURL = detail.drevanURL;
  in.initialCwd = tab.repoCwd;
  in.initialCommit = tab.diffCommit;
  in.initialTo = tab.diffTo;
  in.conversationID = tab.machineConversationID;
  in.draftTarget = tools.diffDraftTarget(tab);
  in.embeddedInWindow = true;
  in.snapshotKey = toolTabKey(tab);
  // Without app services the row cache keeps its default.
  if (const AppServices* app = window.appServices()) in.rowCache = app->conversations.diffRows;
  auto host = makeDiffViewerHost({.api = detail.context.api,
                                  .drevanURL = detail.drevanURL,
                                  .conversationID = tab.machineConversationID,
                                  .eventMonitors = eventMonitors},
                                 settings);
  layout->addWidget(new TolverDiffViewerView(std::move(in), settings, tools.diffSnapshots(), std::move(host), page));
  // A tab opened without a chat is bound to one while its page lives.
  if (!tab.sourceConversationID) {
    ToolTabHost* host = &tools;
    // The tab is copied into the task because the reference belongs to the caller and the task can
    // run after this function returns. The tool host is held by pointer and has to outlive the
    // task.
    auto binding = window.tasks().start([host, value = tab](platform::CancellationToken token) -> QCoro::Task<void> {
      if (token.isCancelled()) co_return;
      co_await host->bindDiffTabToChat(value, token);
    });
    // Destroying the page cancels the binding; the check at the start of the task covers a
    // cancellation that comes before it runs.
    QObject::connect(page, &QObject::destroyed, [binding] { binding.cancel(); });
  }
  return page;
}

}  // namespace

ToolTabPageMaker diffTabPages(WindowBasics& window, ToolTabHost& tools) {
  // Window and tools are captured by reference, so both must outlive the returned maker.
  return [&window, &tools](const OverlayContent& content, const Tab& tab) {
    return diffTabPage(window, tools, content, tab);
  };
}

void installDiffTab(WorkspaceRegistry& registry) {
  registry.registerTabPage(TabKind::diff, [](WindowWorkspace& workspace, const Tab& tab) -> QWidget* {
    auto* window = workspace.find<WindowBasics>();
    auto* tools = workspace.find<ToolTabHost>();
    // Both services are needed; if the workspace lacks either, no pane is created.
    return window && tools ? new ToolTabPane(workspace, *tools, tab.id, diffTabPages(*window, *tools)) : nullptr;
  });
}

}  // namespace orvek

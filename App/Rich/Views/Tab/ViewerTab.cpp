/*
 * Registers a factory that builds the page of each viewer tab. It looks up the window's basics and
 * tool tab host, wraps the tab in a ToolTabPane, and hands the pane a callback that turns the
 * tab's content into a ViewerTabModel with a ViewerTabView over it.
 */
#include "App/Rich/Views/Tab/ViewerTab.h"

#include "App/Rich/Views/ViewerTabView.h"
#include "App/Workspace/ToolTabPane.h"
#include "App/Workspace/WindowRoles.h"
#include "App/Workspace/WindowWorkspace.h"
#include "App/Workspace/WorkspaceRegistry.h"

namespace orvek {

namespace {

// The page of a viewer tab's document (the window's viewer content of that tab).
QWidget* viewerTabPage(WindowBasics& window, const OverlayContent& content) {
  // Content of another kind, or with no document in it, gets no page.
  if (content.kind != OverlayContent::Kind::viewer || !content.content) return nullptr;
  auto model = std::make_shared<ViewerTabModel>(*content.content, content.title, content.access, content.net);
  auto* viewer = new ViewerTabView(std::move(model), window.platform().standardDefaults(), window.markdownCaches());
  viewer->setObjectName(QStringLiteral("home-viewer-tab"));
  return viewer;
}

}  // namespace

void installViewerTab(WorkspaceRegistry& registry) {
  registry.registerTabPage(TabKind::viewer, [](WindowWorkspace& workspace, const Tab& tab) -> QWidget* {
    auto* window = workspace.find<WindowBasics>();
    auto* tools = workspace.find<ToolTabHost>();
    // Both are needed: the host carries the pane, the basics supply settings and Markdown caches.
    if (!window || !tools) return nullptr;
    return new ToolTabPane(workspace, *tools, tab.id,
                           [window](const OverlayContent& content, const Tab&) { return viewerTabPage(*window, content); });
  });
}

}  // namespace orvek

#include "App/Rich/Views/Tab/ViewerTab.h"

#include "App/Rich/Views/ViewerTabView.h"
#include "App/Workspace/ToolTabPane.h"
#include "App/Workspace/WindowContext.h"
#include "App/Workspace/WindowWorkspace.h"
#include "App/Workspace/WorkspaceRegistry.h"

namespace orvek {

QWidget* makeViewerTabPage(WindowContext& window, const OverlayContent& content, const Tab&) {
  if (content.kind != OverlayContent::Kind::viewer || !content.content) return nullptr;
  auto model = std::make_shared<ViewerTabModel>(*content.content, content.title, content.access, content.net);
  auto* viewer = new ViewerTabView(std::move(model), window.platform().standardDefaults(), window.markdownCaches());
  viewer->setObjectName(QStringLiteral("home-viewer-tab"));
  return viewer;
}

void installViewerTab(WorkspaceRegistry& registry) {
  registry.registerTabPage(TabKind::viewer, [](WindowWorkspace& workspace, const Tab& tab) -> QWidget* {
    auto* window = workspace.find<WindowContext>();
    return window ? new ToolTabPane(*window, tab.id, makeViewerTabPage) : nullptr;
  });
}

}  // namespace orvek

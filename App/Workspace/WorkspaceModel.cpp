#include "App/Workspace/WorkspaceModel.h"

#include "Platform/MainQueue.h"

namespace orvek {

WorkspaceModel::WorkspaceModel(TabsModel::Environment tabs) : tabs_(std::make_unique<TabsModel>(std::move(tabs))) {
  platform::assertMainThread();
  titleBar.tabActions.set(TabActions(tabActionsBox));
}

WorkspaceModel::~WorkspaceModel() = default;

void WorkspaceModel::present(Presentation request) { presentation.set(request); }

void WorkspaceModel::dismiss() { presentation.set(std::nullopt); }

void WorkspaceModel::dismiss(PresentationKind kind) {
  const auto& shown = presentation.peek();
  if (shown && shown->kind == kind) presentation.set(std::nullopt);
}

bool WorkspaceModel::isPresenting(PresentationKind kind) const {
  const auto& shown = presentation.get();
  return shown && shown->kind == kind;
}

void WorkspaceModel::toggle(PresentationKind kind) {
  const auto& shown = presentation.peek();
  if (shown && shown->kind == kind) {
    presentation.set(std::nullopt);
  } else {
    presentation.set(Presentation{kind});
  }
}

}  // namespace orvek

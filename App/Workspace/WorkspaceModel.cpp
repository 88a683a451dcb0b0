/*
 * Takes over the caller's environment for its tab model, then gives the title bar actions made
 * from tabActionsBox.
 */
#include "App/Workspace/WorkspaceModel.h"

#include "Platform/MainQueue.h"

namespace orvek {

WorkspaceModel::WorkspaceModel(TabsModel::Environment tabs) : tabs_(std::make_unique<TabsModel>(std::move(tabs))) {
  platform::assertMainThread();
  titleBar.tabActions.set(TabActions(tabActionsBox));
}

WorkspaceModel::~WorkspaceModel() = default;

}  // namespace orvek

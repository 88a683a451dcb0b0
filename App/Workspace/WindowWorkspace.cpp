/*
 * Builds the tab model from the given environment and hands the title bar actions made over
 * tabActionsBox.
 */
#include "App/Workspace/WindowWorkspace.h"

#include "Platform/MainQueue.h"

namespace orvek {

WindowWorkspace::WindowWorkspace(TabsModel::Environment tabs) : tabs_(std::make_unique<TabsModel>(std::move(tabs))) {
  platform::assertMainThread();
  titleBar.tabActions.set(TabActions(tabActionsBox));
}

WindowWorkspace::~WindowWorkspace() = default;

}  // namespace orvek

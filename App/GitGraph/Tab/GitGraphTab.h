#pragma once

// The git-graph tab's page: the git graph of the tab's directory on its VM, embedded in the window; a range picked in
// it opens as a diff tab of the window (the graph stays in the tab's back history).
//
//   installGitGraphTab(registry);   // the page of every git-graph tab, over the window's basics
//
// Main thread only.

#include "App/Workspace/ToolTabPane.h"

namespace orvek {

class WindowBasics;
class WorkspaceRegistry;

void installGitGraphTab(WorkspaceRegistry& registry);

// The pages of the git-graph tabs whose VM serves their agent (the window's tool content of each tab).
ToolTabPageMaker gitGraphTabPages(WindowBasics& window);

}  // namespace orvek

#pragma once

// The diff tab's page: the diff viewer of the tab's range on its VM, embedded in the window, with the tool-tab key as
// its snapshot key and its review comments reaching the chat the tab is bound to (a tab opened without one is bound
// to the chat of its directory while its page lives).
//
//   installDiffTab(registry);   // the page of every diff tab, over the window's basics and its tool tabs
//
// Main thread only.

#include "App/Workspace/ToolTabPane.h"

namespace orvek {

class WindowBasics;
class WorkspaceRegistry;

void installDiffTab(WorkspaceRegistry& registry);

// The pages of the diff tabs whose VM serves their agent (the window's tool content of each tab).
ToolTabPageMaker diffTabPages(WindowBasics& window, ToolTabHost& tools);

}  // namespace orvek

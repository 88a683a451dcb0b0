#pragma once

// The git-graph tab's page: the git graph of the tab's directory on its VM, embedded in the window; a range picked in
// it opens as a diff tab of the window (the graph stays in the tab's back history).
//
//   installGitGraphTab(registry);   // the page of every git-graph tab, over the window's context
//
// Main thread only.

class QWidget;

namespace orvek {

class WindowContext;
class WorkspaceRegistry;
struct OverlayContent;
struct Tab;

void installGitGraphTab(WorkspaceRegistry& registry);

// The page of a git-graph tab whose VM serves its agent (the window's tool content of that tab).
QWidget* makeGitGraphTabPage(WindowContext& window, const OverlayContent& content, const Tab& tab);

}  // namespace orvek

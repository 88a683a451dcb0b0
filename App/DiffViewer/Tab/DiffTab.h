#pragma once

// The diff tab's page: the diff viewer of the tab's range on its VM, embedded in the window, with the tool-tab key as
// its snapshot key and its review comments reaching the chat the tab is bound to (a tab opened without one is bound
// to the chat of its directory while its page lives).
//
//   installDiffTab(registry);   // the page of every diff tab, over the window's context
//
// Main thread only.

class QWidget;

namespace orvek {

class WindowContext;
class WorkspaceRegistry;
struct OverlayContent;
struct Tab;

void installDiffTab(WorkspaceRegistry& registry);

// The page of a diff tab whose VM serves its agent (the window's tool content of that tab).
QWidget* makeDiffTabPage(WindowContext& window, const OverlayContent& content, const Tab& tab);

}  // namespace orvek

#pragma once

// The viewer tab's page: the tab's document with the access its downloads may use, its settings in the app's
// standard settings and Markdown formatted through the window's caches.
//
//   installViewerTab(registry);   // the page of every viewer tab, over the window's context
//
// Main thread only.

class QWidget;

namespace orvek {

class WindowContext;
class WorkspaceRegistry;
struct OverlayContent;
struct Tab;

void installViewerTab(WorkspaceRegistry& registry);

// The page of a viewer tab's document (the window's viewer content of that tab).
QWidget* makeViewerTabPage(WindowContext& window, const OverlayContent& content, const Tab& tab);

}  // namespace orvek

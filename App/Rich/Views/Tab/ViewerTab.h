#pragma once

// The viewer tab's page: the tab's document with the access its downloads may use, its settings in the app's
// standard settings and Markdown formatted through the window's caches.
//
//   installViewerTab(registry);   // the page of every viewer tab, over the window's basics
//
// Main thread only.

namespace orvek {

class WorkspaceRegistry;

void installViewerTab(WorkspaceRegistry& registry);

}  // namespace orvek

#pragma once

// Gives the window's Diff menu to the diff viewer embedded in it: every diff viewer screen embedded in a main window
// registers its command handler with the window's diff keys (DiffKeysRegistration) when it first shows, so the Diff
// menu's items are enabled while it is on screen in the selected diff tab, and act on it.
//
//   auto link = linkEmbeddedDiffViewers(monitors);   // kept for as long as the menus live
//
// Main thread only.

#include "Platform/Widgets/AppEventMonitors.h"

class QObject;

namespace orvek {

class DiffKeysRegistration;

platform::AppEventMonitorRegistration linkEmbeddedDiffViewers(platform::AppEventMonitors& monitors);
// Links one widget when it is an embedded diff viewer in a main window not linked yet; answers its registration.
DiffKeysRegistration* linkDiffViewer(QObject* widget);

}  // namespace orvek

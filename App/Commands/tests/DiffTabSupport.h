#pragma once

// Widget tests of the diff keys: a window whose router shows one diff tab, as the workspace does.

#include <QtCore/QUuid>

#include "App/Shell/MainWindow.h"
#include "App/Tabs/TabsModel.h"
#include "Platform/VirtualScheduler.h"

namespace commandstest {

// Opens a diff tab of the VM "dev" in `tabs`, makes it the window's tabs and lets the window settle.
inline void showDiffTab(orvek::MainWindow& window, orvek::TabsModel& tabs, platform::VirtualScheduler& clock) {
  window.content()->updateRootVisibility(false);
  orvek::Tab tab;
  tab.id = QUuid::createUuid();
  tab.kind = orvek::TabKind::diff;
  tab.vmName = "dev";
  tabs.open(tab, orvek::OpenDisposition::newTab);
  window.router().tabs = &tabs;
  clock.runUntilIdle();
}

}  // namespace commandstest

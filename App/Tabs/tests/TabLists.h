#pragma once

// Tab lists for the tests of the tab model and of what drives it.

#include <vector>

#include "App/Tabs/Tab.h"

namespace orvek {

// `count` fresh tabs on the VM "vm".
inline std::vector<Tab> tabsOnOneVM(int count) {
  std::vector<Tab> tabs;
  for (int i = 0; i < count; ++i) {
    Tab t;
    t.id = newTabID();
    t.vmName = "vm";
    tabs.push_back(t);
  }
  return tabs;
}

}  // namespace orvek

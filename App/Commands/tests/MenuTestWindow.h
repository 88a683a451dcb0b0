#pragma once

// The window state the menu tests build their menus from: a command router, the window's tabs, the diff keys and the
// menu inputs wired to them. What the menus run, copy and launch is noted.

#include <string>
#include <vector>

#include "App/Commands/DiffKeys.h"
#include "App/Commands/MenuCommands.h"
#include "App/Commands/MenuModel.h"
#include "App/Shell/MainWindow.h"

namespace orvek::menutest {

inline std::vector<Tab> someTabs(int n, TabKind kind = TabKind::chat) {
  std::vector<Tab> tabs;
  for (int i = 0; i < n; ++i) {
    Tab t;
    t.id = newTabID();
    t.vmName = "vm1";
    t.kind = kind;
    tabs.push_back(t);
  }
  return tabs;
}

struct MenuTestWindow {
  CommandRouter router;
  TabsModel tabs{[] {
    TabsModel::Environment env;
    env.beep = [] {};
    return env;
  }()};
  DiffKeys diff{router};
  std::vector<std::string> ran;
  std::vector<std::string> copied;
  std::vector<SshLaunch::Plan> launched;
  MenuInputs in;

  MenuTestWindow() {
    in.router = [this]() -> CommandRouter& { return router; };
    in.hasActiveWindow = true;
    in.sidebarCollapsed = false;
    in.diffKeys = &diff;
    in.copy = [this](std::string text) { copied.push_back(std::move(text)); };
    in.launchTerminal = [this](const SshLaunch::Plan& plan) { launched.push_back(plan); };
    in.closeKeyWindow = [this] { ran.push_back("close-window"); };
    in.storeTextScale = [this](double v) { ran.push_back("scale " + std::to_string(v).substr(0, 4)); };
    diff.modalOpen = [] { return false; };
  }
};

}  // namespace orvek::menutest

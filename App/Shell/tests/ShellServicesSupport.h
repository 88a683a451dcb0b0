#pragma once

// A window shell's services made of a test's own objects: its settings and clock, a notification centre, an event
// filter and the bar menus' monitor of their own, built fresh for each test instead of the app's.

#include "App/Shell/BarOpenMenu.h"
#include "App/Shell/ShellServices.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Scheduler.h"
#include "Platform/UserDefaults.h"
#include "Platform/Widgets/AppEventMonitors.h"

namespace shelltest {

struct OwnShellServices {
  OwnShellServices(platform::UserDefaults& defaults, platform::Scheduler& scheduler)
      : services{defaults, scheduler, notifications, events, barMenus} {}

  platform::NotificationCenter notifications;
  platform::AppEventMonitors events;
  orvek::BarOpenMenuMonitor barMenus{events};
  orvek::ShellServices services;
};

}  // namespace shelltest

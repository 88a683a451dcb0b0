#pragma once

// What a window's shell uses of the app: its settings, clock and in-process notifications, the application's one
// event filter and the context menus of its bar buttons. The window registry hands them out (Windows::shell());
// tests fill one from their own objects.
//
//   auto* shell = new ShellController(deck, tabs, titleBar, window.registry().shell());

namespace platform {
class AppEventMonitors;
class NotificationCenter;
class Scheduler;
class UserDefaults;
}  // namespace platform

namespace orvek {

class BarOpenMenuMonitor;

struct ShellServices {
  platform::UserDefaults& defaults;
  platform::Scheduler& scheduler;
  platform::NotificationCenter& notifications;
  platform::AppEventMonitors& events;
  BarOpenMenuMonitor& barMenus;
};

}  // namespace orvek

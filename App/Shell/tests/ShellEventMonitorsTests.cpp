#include <QtWidgets/QToolButton>
#include <QtWidgets/QWidget>
#include <gtest/gtest.h>

#include <memory>

#include "App/Shell/BarOpenMenu.h"
#include "App/Shell/ShellContent.h"
#include "App/Shell/ShellDetail.h"
#include "App/Tabs/TabKeyMonitor.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualScheduler.h"

namespace {

// The detail pane's click routing, the bar open menus and a window's tab keys share the application's one event
// filter: each registers with it while it lives instead of installing a filter of its own.
TEST(ShellEventMonitorsShared, TheClickRoutingBarMenusAndTabKeysRegisterWhileTheyLive) {
  platform::VirtualScheduler clock;
  platform::ScopedScheduler installed(clock);
  orvek::ShellEventMonitors monitors;
  orvek::BarOpenMenuMonitor menus(monitors);
  platform::NotificationCenter center;
  orvek::ShellServices shell{platform::UserDefaults::standard(), clock, center, monitors, menus};
  // Anchors left by windows of earlier tests keep the menus' registration; then it does not change here.
  const bool menusBefore = !menus.anchors().empty();
  EXPECT_EQ(menus.isRegistered(), menusBefore);
  const std::size_t menusAdded = menusBefore ? 0 : 1;
  const auto before = monitors.count();

  orvek::DetailDeck deck;
  orvek::TabsModel tabs;
  orvek::TitleBarModel bar;
  auto detail = std::make_unique<orvek::DetailController>(deck, tabs, bar, shell);
  EXPECT_EQ(monitors.count(), before + 1);

  QWidget window;
  auto* first = new QToolButton(&window);
  auto* second = new QToolButton(&window);
  orvek::attachBarOpenMenu(menus, first, {}, true, [](orvek::OpenPlace) {});
  orvek::attachBarOpenMenu(menus, second, {}, true, [](orvek::OpenPlace) {});
  EXPECT_TRUE(menus.isRegistered());
  EXPECT_EQ(monitors.count(), before + 1 + menusAdded);  // one registration serves every anchor

  auto keys = std::make_unique<orvek::TabKeyMonitor>(monitors, clock);
  keys->install();
  keys->install();
  EXPECT_TRUE(keys->isInstalled());
  EXPECT_EQ(monitors.count(), before + 2 + menusAdded);

  keys.reset();
  EXPECT_EQ(monitors.count(), before + 1 + menusAdded);
  delete first;
  EXPECT_TRUE(menus.isRegistered());
  delete second;  // the last anchor ends the menus' registration
  EXPECT_EQ(menus.isRegistered(), menusBefore);
  EXPECT_EQ(monitors.count(), before + 1);
  detail.reset();
  EXPECT_EQ(monitors.count(), before);
}

}  // namespace

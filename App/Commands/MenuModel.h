#pragma once

// The menu bar as a model: the application menu, File, View, Window, Chat, Diff and VM, each a list of items with
// title, key, enabled and checked state and an action, derived from the active window's state (and section headers). Building reads the
// state through observed reads, so a caller that builds inside observation tracking hears of every change that
// would alter a title or an enabled state. An item whose target is missing is disabled, never hidden; only the
// Close group and "Toggle Viewed" change shape.
//
//   MenuInputs in = MenuInputs::forWindow(...);     // or filled by hand in tests
//   std::vector<MenuModel::Menu> menus = MenuModel::build(in);
//   MenuModel::find(menus, "menu-new-chat")->enabled;
//
// Ctrl stands for Command, Alt for Option, Meta for Control.

#include <QtCore/QUuid>
#include <QtGui/QKeySequence>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Commands/SshLaunch.h"
#include "AppCore/Git/DiffNavigation.h"
#include "Transcript/MessageUserCall.h"

namespace orvek {

class CommandRegistry;
class CommandRouter;
class DiffKeys;

struct MenuItem {
  std::string id;  // the action's object name
  std::string title;
  QKeySequence key;
  bool enabled = true;
  bool checkable = false;
  bool checked = false;
  bool separator = false;
  std::vector<MenuItem> submenu;
  std::function<void()> action;

  static MenuItem divider() {
    MenuItem item;
    item.separator = true;
    return item;
  }
  // A section header: a divider that carries a title.
  static MenuItem header(std::string title) {
    MenuItem item = divider();
    item.title = std::move(title);
    return item;
  }
};

// What the menus read of the app and the active window, and what they do outside the router.
struct MenuInputs {
  // The router of the active main window, else the process-wide one; resolved again when a slot item is chosen.
  std::function<CommandRouter&()> router;
  // The declared commands that fill the menus' groups; none: the window's own commands (declareWindowCommands).
  std::shared_ptr<const CommandRegistry> commands;
  bool hasActiveWindow = false;
  // The active window's shell state: none without an active window.
  std::optional<bool> sidebarCollapsed;
  std::function<void()> toggleSidebar;
  DiffKeys* diffKeys = nullptr;  // the active window's
  bool showViewed = false;
  std::string appName = "Orvek";
  std::function<void()> showAbout;
  // "Check for Updates…": what choosing it does (none leaves it out), and whether a check may start now.
  std::function<void()> checkForUpdates;
  bool canCheckForUpdates = true;
  // Asks the app to quit (with its questions while a recording is made or sent); none leaves Quit disabled.
  std::function<void()> quit;
  std::function<void()> newWindow;
  std::function<void(const QUuid&)> moveTabToNewWindow;
  std::function<void()> closeKeyWindow;
  std::function<void(std::string)> copy;
  std::function<void(const SshLaunch::Plan&)> launchTerminal;
  bool sshHandlerExists = false;
  // Scrolls the active transcript to its top (true) or bottom; none while no transcript can scroll.
  std::function<void(bool top)> scrollTranscript;
  // Text size: the stored scale, whether the active window's image viewer is open, and where a new scale goes.
  double storedTextScale = 1.0;
  bool viewerOpen = false;
  std::function<void(double)> storeTextScale;
  // While the viewer is open, Bigger, Smaller and Actual Size zoom its image instead (1 in, -1 out, 0 back to fit).
  std::function<void(int step)> zoomViewer;
};

namespace MenuModel {

struct Menu {
  std::string id;
  std::string title;
  std::vector<MenuItem> items;
};

// The seven menus in order: application, File, View, Window, Chat, Diff, VM (ending in the Brevity section while
// the active conversation has messages to the user).
std::vector<Menu> build(const MenuInputs& inputs);

// The VM menu's "Brevity" section (a header, "See All" and "See Chat Only"), shown while the conversation on screen
// has messages to the user: the current mode's item carries the check; choosing one calls onSet with its mode.
std::vector<MenuItem> brevityItems(MessageUserViewMode current, std::function<void(MessageUserViewMode)> onSet);

// The item with this id anywhere in the menus (submenus included); nullptr when absent.
const MenuItem* find(const std::vector<Menu>& menus, std::string_view id);

// Whether the conversation commands that scroll the transcript apply: with tabs, the selected tab is a chat;
// without, a conversation is active.
bool showsTranscript(CommandRouter& router);

}  // namespace MenuModel
}  // namespace orvek

#pragma once

// Puts the menu commands into the app: every main window gets its menu bar (built from the menu model against the
// active window), the hidden Ctrl+= shortcut of the text size and its diff keys; the quick-open presentation of a
// window's workspace becomes the palette overlay, fed by the window's feed.
//
//   orvek::AppCommands commands(services, windows, registry);   // in main, before the first window opens

#include <memory>

#include "App/Commands/MenuModel.h"

namespace orvek {

struct AppServices;
class CommandRouter;
class MainWindow;
class Windows;
class WorkspaceModel;
class WorkspaceRegistry;

class AppCommands {
 public:
  AppCommands(AppServices& services, Windows& windows, WorkspaceRegistry& registry);
  ~AppCommands();
  AppCommands(const AppCommands&) = delete;
  AppCommands& operator=(const AppCommands&) = delete;

  // What the menus read now (observed reads of the active window's state).
  MenuInputs menuInputs();
  // Adds the menu bar and the text-size shortcut to a main window.
  void decorate(MainWindow& window);

 private:
  AppServices& services_;
  Windows& windows_;
  CommandRouter& shared_;
  std::unique_ptr<CommandRouter> ownShared_;
};

// Opens a terminal on the host of `plan`: the desktop's ssh handler for the URL, else the terminal emulator with
// ssh and its arguments (no shell).
void launchSshTerminal(const SshLaunch::Plan& plan);

}  // namespace orvek

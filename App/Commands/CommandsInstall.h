#pragma once

// Puts the menu commands into the app: every main window gets its menu bar (built from the menu model against the
// active window), the hidden Ctrl+= shortcut of the text size and its diff keys; the quick-open presentation of a
// window's workspace becomes the palette overlay, fed by the window's roles.
//
//   orvek::AppCommands commands(services, windows, registry);   // in main, before the first window opens

#include <QtCore/QPointer>

#include <memory>
#include <string>

#include "App/Account/AboutView.h"
#include "App/Account/AppUpdater.h"
#include "App/Commands/MenuModel.h"
#include "Platform/TaskScope.h"
#include "Platform/Widgets/BlockedWindows.h"
#include "Platform/Widgets/AppEventMonitors.h"

class QWidget;

namespace platform {
class Scheduler;
}

namespace orvek {

struct AppServices;
class CommandRegistry;
class CommandRouter;
class MainWindow;
class Windows;
class WindowWorkspace;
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

  // The app's one quit request, once the app object exists; the application menu's Quit runs it.
  std::function<void()> requestQuit;

 private:
  AppServices& services_;
  Windows& windows_;
  CommandRouter& shared_;
  std::unique_ptr<CommandRouter> ownShared_;
  // The app's declared commands; the window's own are declared here.
  std::shared_ptr<CommandRegistry> commands_;
  QPointer<AboutView> about_;
  // The app's one updater, behind the application menu's "Check for Updates…".
  AppUpdater updater_;
  // Embedded diff viewers take the Diff menu of their window.
  platform::AppEventMonitorRegistration diffViewers_;
  // Ctrl+Q quits from a sheet or dialog too, where the window's menu bar does not see the key.
  platform::AppEventMonitorRegistration quitKey_;
  // Ctrl+Q and the window manager's close of a window that a modal one blocks (on an X desktop).
  std::unique_ptr<platform::BlockedWindowsHandling> blockedWindows_;
  platform::TaskScope tasks_;  // last: ends first
};

// The version the About window shows in parentheses: the build number ("?" when unknown) and, when known, the
// commit, joined by " \u00b7 ".
std::string aboutVersion();
// What the About window of the application menu shows: the app's name, "Version <short version> (<aboutVersion>)",
// the licences; the version line carries the build facts, so there is no separate build line.
AboutInfo aboutWindowInfo();
// Shows the About window (one at a time: while `open` holds one, that one is raised) with the eyes over its icon,
// moving on `clock`; answers the window, which deletes itself when closed.
AboutView* showAboutWindow(QPointer<AboutView>& open, QWidget* parent, platform::Scheduler& clock);

// Opens a terminal on the host of `plan`: the desktop's ssh handler for the URL, else the terminal emulator with
// ssh and its arguments (no shell). When neither can be had, an alert over the active window says so and why.
void launchSshTerminal(const SshLaunch::Plan& plan);

}  // namespace orvek

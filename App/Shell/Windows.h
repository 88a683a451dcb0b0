#pragma once

// The registry of main windows and the saved window list.
//
//   Windows windows(services.platform, eventMonitors);   // the program entry's one registry (AppServices::windows)
//   windows.makeContent = [] { return new ContentView(...); };   // once, before any window exists
//   windows.restoreWindows();                          // at launch: the windows listed in "macWindows.v1"
//   windows.openWindow();                              // "New Window"
//   windows.showOrCreateWindow();                      // reopen, opened URLs, the Window menu
//
// Window ids are the empty string (the window made when no list was saved) or 8 upper-case hexadecimal digits. The
// saved list "macWindows.v1" (standard settings, array of ids in window order) is rewritten whole when a window
// opens and when a closed window is forgotten; quitting leaves it alone, so the windows open at quit come back.
// Ids read back from the list are checked before they name anything: entries that are not valid ids, and repeats,
// are skipped. A new id never equals the id of a registered or listed window.
//
// A window closed while no other main window is visible stays registered (with its list entry and tab state) and
// comes back with new content on showOrCreateWindow().
//
// Main thread only.

#include <QtCore/QRect>
#include <QtWidgets/QApplication>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Shell/MainWindow.h"
#include "App/Shell/ShellServices.h"
#include "Platform/Net/AppContext.h"
#include "Platform/Observation.h"

class QMainWindow;
class QWidget;

namespace platform {
class AppEventMonitors;
class UserDefaults;
}  // namespace platform

namespace orvek {

class BarOpenMenuMonitor;

class Windows : public MainWindowHost {
 public:
  static constexpr const char* savedListKey = "macWindows.v1";

  // A registry on the context's standard settings and clock, whose windows register their key commands and clicks
  // with `events` (the application's one event filter).
  Windows(platform::AppContext context, platform::AppEventMonitors& events);
  ~Windows() override;
  Windows(const Windows&) = delete;
  Windows& operator=(const Windows&) = delete;

  // Builds the root content of a main window; windows open empty while it is not set.
  std::function<QWidget*()> makeContent;
  // Gives a main window its status bar (the storage notice), at once or once it has something to show; none when not
  // set.
  std::function<void(QMainWindow&)> installStatusBar;
  // Adds what every main window carries besides its content (the menu bar); none when not set.
  std::function<void(MainWindow&)> decorateWindow;
  // Every registered window, in creation order.
  platform::Observed<std::vector<MainWindow*>> windows;
  // The window that most recently became key.
  platform::Observed<MainWindow*> active{nullptr};

  // What the windows' phases read of the application; Qt's application state unless a test replaces it.
  std::function<ApplicationState()> applicationState = [] { return ApplicationState::ofApplication(); };

  // The refusal sound; the application's beep unless a test replaces it.
  std::function<void()> beep = [] { QApplication::beep(); };

  platform::UserDefaults& defaults() const override { return context_.standardDefaults(); }
  const platform::AppContext& context() const override { return context_; }
  platform::AppEventMonitors& eventMonitors() const override { return events_; }
  // The context menus of the windows' bar buttons.
  BarOpenMenuMonitor& barMenus() const { return *barMenus_; }
  // What the windows' shells use of the app.
  ShellServices shell() const;
  // Makes this registry the one that opens a new window for a tab dragged out of every window (the program entry
  // calls it once); the opener goes with the registry.
  void openWindowsForDraggedTabs();

  void restoreWindows();
  void showOrCreateWindow();
  MainWindow* openWindow(std::optional<TabsModel::Moving> adopting = std::nullopt,
                         std::optional<QRect> frame = std::nullopt);
  // Moves one tab (without its split partner) of `tabs`, or of the active window's tab model, to a new window.
  // Beeps and opens nothing when there is nothing to move.
  void moveTabToNewWindow(const QUuid& tabID, TabsModel* tabs = nullptr);
  MainWindow* window(const QUuid& containingTab) const;
  // Called by a main window after its window closed and dropped its content.
  void windowClosed(MainWindow* window) override;
  // Makes the window (and its content) when needed, brings it front and recomputes its phase.
  void show(MainWindow* window);

  // Whether a text read back from the saved list is a window id.
  static bool isValidID(const std::string& id);
  // A new id: 8 upper-case hexadecimal digits of a random UUID, different from every id in `taken`.
  static std::string makeID(const std::vector<std::string>& taken);

  // Closes and forgets every window without touching the saved list (tests and the UI test driver).
  void discardAllForTesting();

 private:
  // What its windows ask of it (MainWindowHost).
  Windows& registry() override { return *this; }
  ApplicationState currentApplicationState() const override;
  const std::function<QWidget*()>& contentBuilder() const override { return makeContent; }
  const std::function<void(QMainWindow&)>& statusBarInstaller() const override { return installStatusBar; }
  const std::function<void(MainWindow&)>& windowDecorator() const override { return decorateWindow; }
  void windowBecameKey(MainWindow* window) override { active.set(window); }

  void writeSavedList();
  std::vector<std::string> savedIDs() const;
  MainWindow* registerWindow(std::string id);

  platform::AppContext context_;
  platform::AppEventMonitors& events_;
  std::unique_ptr<BarOpenMenuMonitor> barMenus_;
  bool opensDraggedTabs_ = false;
  std::vector<std::unique_ptr<MainWindow>> owned_;
};

}  // namespace orvek

#pragma once

// The application object: the app's one account manager and push manager, the application delegate, the root
// content of every main window, the auxiliary windows "Network" and "Profiler", the window menu's items and the
// tray icon that stands in for the Dock icon (a click shows a window, its menu is the Dock menu).
//
//   OrvekApp app(qapp, services);                          // installs the root content of every main window
//   app.applicationDidFinishLaunching();                   // restores the windows, tray icon, background work
//   app.delegate().requestQuit();                          // the one way to quit
//
// The account manager is made on first use, when the first window's content is built (or an opened URL needs it),
// on the services' service address; the program entry applies the fixture switches to the services before that, so
// they are in effect for the first manager.

#include <QtCore/QMargins>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QRect>
#include <QtCore/QSize>
#include <QtGui/QKeySequence>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Root/AppDelegate.h"
#include "AppCore/AuthAccounts.h"

class QApplication;
class QMainWindow;
class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace orvek::TellDrevan {
class Feature;
}

namespace orvek {
class Windows;
struct AppServices;
}

namespace orvek {

class AuthManager;
class IntegrationApprovals;
class LiveCallController;
class PushManager;
class StorageNoticeModel;
class StorageWriteRetry;

// One item of the window menu's app group.
struct WindowMenuItem {
  std::string title;
  std::string identifier;  // object name of the action
  QKeySequence shortcut;
  friend bool operator==(const WindowMenuItem&, const WindowMenuItem&) = default;
};

// An auxiliary window the app declares.
struct AuxWindowScene {
  std::string title;
  std::string id;
  int width = 0;
  int height = 0;
};

class OrvekApp : public QObject {
  Q_OBJECT
 public:
  static constexpr std::int64_t urlCacheMemoryBytes = 16 * 1024 * 1024;
  static constexpr std::int64_t urlCacheDiskBytes = 256 * 1024 * 1024;
  static constexpr const char* textScaleKey = "app.textScale";
  static constexpr const char* showViewedKey = "TolverDiffViewer.showViewed";
  static constexpr const char* lookAroundKey = "dockEyes.enabled";

  // Over the app's services (their window registry, session store and service address); they outlive the app.
  OrvekApp(QApplication& application, AppServices& services);
  ~OrvekApp() override;

  std::shared_ptr<AuthManager> auth();
  // The approvals of integration requests (the services' `integrations.approvals`), made on first use over the
  // account manager. The composition asks for them as soon as the app is connected, so every transcript's approval
  // cards have them from its first window on.
  std::shared_ptr<IntegrationApprovals> integrationApprovals();
  std::shared_ptr<PushManager> pushManager();
  // The app's one live call, made on first use (fixture mode plays the fixture transport).
  std::shared_ptr<LiveCallController> liveCall();
  AppDelegate& delegate() { return *delegate_; }

  // The root content of a main window: the root view with the start-up work and the window's scene phase.
  QWidget* makeRootContent();

  // Starts opening the cache of the account the first window will show (signed in, with the chat consent given),
  // beside what the start-up does before that window: the window then finds the account's session made.
  void prepareFirstWindowSession();
  // The launch steps once the event loop runs.
  void applicationDidFinishLaunching();

  // The declared auxiliary windows, in order.
  static const std::vector<AuxWindowScene>& auxWindowScenes();
  // Opens (or brings forward) the auxiliary window of that id; null for an unknown id. A new window opens whole on
  // the screen of the active window (else the one under the pointer): its declared size, or less on a small screen.
  QWidget* openAuxWindow(const std::string& id);
  // Where a new auxiliary window of client size `wanted` goes on a screen whose free area is `available`: centred,
  // shrunk so that the client area and a window frame of `frame` margins fit inside.
  static QRect auxWindowGeometry(QSize wanted, const QRect& available, const QMargins& frame);

  // The app group of the window menu: "Orvek", then the network console and profiler items in in-house builds,
  // then "Tell Drevan…" when quick feedback is configured.
  static std::vector<WindowMenuItem> windowMenuItems(bool inHouse, bool tellDrevanAvailable);
  // Adds the app group to a window's menu bar (its "Window" menu).
  void installWindowMenu(QMainWindow* window);
  // The tray menu (the Dock menu): the "Look Around at Launch" toggle.
  void fillDockMenu(QMenu* menu);

 private:
  // The tray icon, once the first window's content is on the screen.
  void showTrayIcon();
  void runWindowMenuItem(const std::string& identifier);
  bool anyMainWindowVisible() const;
  bool activeWindowVisible() const;
  void presentQuitAlert(const QuitPrompt& prompt, bool asSheet, std::function<void(bool)> answer);

  QApplication& application_;
  AppServices& services_;
  Windows& windows_;
  std::shared_ptr<AuthManager> auth_;
  std::shared_ptr<PushManager> push_;
  std::unique_ptr<AppDelegate> delegate_;
  std::map<std::string, QPointer<QWidget>> auxWindows_;
  QSystemTrayIcon* tray_ = nullptr;
  QMenu* trayMenu_ = nullptr;
  bool launched_ = false;
  std::shared_ptr<StorageNoticeModel> storageNotice_;
  std::unique_ptr<StorageWriteRetry> storageRetry_;
  std::unique_ptr<TellDrevan::Feature> tellDrevan_;
};

}  // namespace orvek

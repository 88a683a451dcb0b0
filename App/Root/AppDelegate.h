#pragma once

// The application delegate: the launch steps after the event loop starts, opened URLs, reopening a window from the
// tray icon, the tray icon's menu (in place of the Dock menu), tapped desktop notifications, and quitting.
//
// Quitting goes through one requestQuit() (the Quit command, the last window closed, the session ending). While a
// recording is starting, running, stopping or being sent it asks first; when the user confirms it waits for the
// recorder to finish, at most 10 seconds, and then quits anyway.
//
//   AppDelegate delegate(AppDelegate::Environment{...});
//   delegate.requestQuit();                      // quits now, or asks and quits later
//   delegate.openURLs({QUrl("orvek-app://auth?token=...&state=...")});

#include <QtCore/QUrl>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>

#include "App/Networking/UserNotificationCenter.h"
#include "Platform/Cancellation.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Scheduler.h"
#include "Platform/TaskScope.h"

namespace orvek {

// The phase of the composer recorder.
enum class RecorderPhase { idle, starting, recording, stopped, sending, stopping };

struct QuitPrompt {
  static constexpr const char* informativeText =
      "The recording is kept. Orvek offers to send it when you open it again.";
  static constexpr const char* cancelTitle = "Cancel";
  std::string message;
  std::string confirmTitle;
  friend bool operator==(const QuitPrompt&, const QuitPrompt&) = default;
};

// The question asked before quitting in this phase; none when the app quits at once.
std::optional<QuitPrompt> quitPromptFor(RecorderPhase phase);

// How a notification arriving while the app runs is presented.
struct NotificationPresentation {
  bool banner = true;
  bool list = true;
  bool sound = true;
  friend bool operator==(const NotificationPresentation&, const NotificationPresentation&) = default;
};

class AppDelegate {
 public:
  static constexpr double maxRecordingWaitSeconds = 10;

  enum class QuitAnswer { now, cancel, later };

  struct Environment {
    // The recorder's phase, and the wait for it to end its recording (or its stop) before termination.
    std::function<RecorderPhase()> recorderPhase;
    std::function<QCoro::Task<void>()> finishRecording;
    // Shows the question; `asSheet` on the visible active main window, else on its own. Calls `answer` with true
    // for the confirming button and false for Cancel.
    std::function<void(const QuitPrompt& prompt, bool asSheet, std::function<void(bool)> answer)> presentQuitAlert;
    // Whether the active main window exists and is visible.
    std::function<bool()> activeWindowVisible;
    // Whether any main window is visible (not closed, not minimised).
    std::function<bool()> anyMainWindowVisible;
    std::function<void()> showOrCreateWindow;
    // Ends the event loop.
    std::function<void()> terminate;
    // The sign-in callback handler of the account manager.
    std::function<void(const QUrl&)> handleAuthCallback;
    // Brings the application forward.
    std::function<void()> activate;
    // Where a tapped terminal-status notification's open request is posted (the app's notification centre, which
    // outlives the delegate); none: nowhere.
    platform::NotificationCenter* notifications = nullptr;
  };

  explicit AppDelegate(Environment environment);
  ~AppDelegate();
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // Decides and, unless it answers cancel, quits now or later. While a quit is pending, a second request only
  // reports later.
  QuitAnswer requestQuit();
  bool isQuitPending() const { return quitPending_; }

  // A click on the tray icon (Dock reopen): shows a main window unless one is visible. Always false, so no
  // platform reopen handling follows.
  bool handleReopen(bool hasVisibleWindows);

  // Opened URLs: one main window shows, and every URL goes to the sign-in handler, in order.
  void openURLs(const std::vector<QUrl>& urls);

  // A notification arriving while the app runs.
  static NotificationPresentation willPresentNotification();
  // Makes this delegate the receiver of the desktop notification centre's responses (a call on the notification
  // queue). From then on every tap reaches didReceiveNotificationResponse on the main thread, until the delegate is
  // gone. Called once launching has finished.
  void becomeNotificationDelegate();
  // A tapped notification: a terminal-status notification opens its terminal session. `completion` runs at once.
  void didReceiveNotificationResponse(const platform::UserInfo& userInfo, const std::function<void()>& completion);
  // The same for a response of the notification centre: its request's user info is routed.
  void didReceiveNotificationResponse(const NotificationResponse& response);
  // The terminal session named by a notification's user info ("terminalStatusVM", "terminalStatusSession").
  static std::optional<std::pair<std::string, std::string>> terminalTarget(const platform::UserInfo& userInfo);
  // The notification name of a terminal-session open request: the bundle identifier + ".openTerminalSession".
  static std::string openTerminalSessionNotification();

 private:
  void confirmQuit(bool confirmed);
  void finishQuit();

  Environment env_;
  bool quitPending_ = false;
  bool terminated_ = false;
  platform::ScopedTimer capTimer_;
  platform::TaskScope tasks_;  // last: ends first
};

}  // namespace orvek

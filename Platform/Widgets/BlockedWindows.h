#pragma once

// What the user asks of a window that a modal window blocks (the main window clicked while a sheet is open, so that
// the window manager gives it the keyboard). Qt hands such a window no key and drops the window manager's close of
// it, so Ctrl+Q and the close would do nothing. On an X desktop this takes both before Qt drops them:
// - Ctrl+Q calls `quitKey` (on the next turn of the event loop), as Ctrl+Q anywhere else asks to quit;
// - the window manager's close cancels the modal windows that block the window (a dialog is rejected, as its Cancel
//   would; another window is closed) and then closes the window as its own close would, once the dialogs' event
//   loops have ended.
//
// The app that wants this keeps the handling for as long as it runs (its commands do):
//
//   platform::BlockedWindowsHandling blockedWindows([this] { requestQuit(); });
//
// The handling made last is asked first, so of two apps in one process the newer one's action is the one used.

#include <functional>
#include <memory>

namespace platform {

class BlockedWindowsHandling {
 public:
  // Installs the handling on the application that runs now; nothing without an application or off an X desktop.
  explicit BlockedWindowsHandling(std::function<void()> quitKey);
  // Removes it from that application, when it still runs.
  ~BlockedWindowsHandling();
  BlockedWindowsHandling(const BlockedWindowsHandling&) = delete;
  BlockedWindowsHandling& operator=(const BlockedWindowsHandling&) = delete;

 private:
  struct Installed;
  std::unique_ptr<Installed> installed_;
};

}  // namespace platform

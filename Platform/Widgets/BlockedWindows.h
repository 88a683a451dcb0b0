#pragma once

// What the user asks of a window that a modal window blocks (the main window clicked while a sheet is open, so that
// the window manager gives it the keyboard). Qt hands such a window no key and drops the window manager's close of
// it, so Ctrl+Q and the close would do nothing. On an X desktop this takes both before Qt drops them:
// - Ctrl+Q calls `quitKey` (on the next turn of the event loop), as Ctrl+Q anywhere else asks to quit;
// - the window manager's close cancels the modal windows that block the window (a dialog is rejected, as its Cancel
//   would; another window is closed) and then closes the window as its own close would, once the dialogs' event
//   loops have ended.
//
//   platform::handleBlockedWindows([this] { requestQuit(); });   // the latest call's action is the one used

#include <functional>

namespace platform {

void handleBlockedWindows(std::function<void()> quitKey);

}  // namespace platform

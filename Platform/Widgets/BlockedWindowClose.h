#pragma once

// The window manager's close of a window that a modal window blocks: the user clicked the main window while a sheet
// was open, and closed it from its title bar or with the window manager's key. Qt drops a close request to a blocked
// window, so without this the close does nothing. With it, on an X desktop, the modal windows that block the window
// are cancelled (a dialog is rejected, as its Cancel would; another window is closed) and the window is then closed
// as its own close would close it, once the dialogs' event loops have ended.
//
//   platform::closeBlockedWindowsOnRequest();  // once, after the application is made

namespace platform {

void closeBlockedWindowsOnRequest();

}  // namespace platform

#pragma once

// The desktop entry each of the app's windows belongs to, told to an X desktop. On Wayland the desktop file name is
// the windows' app id; on X the class hint alone leaves task bars and window lists to guess, so every top-level the
// app shows also carries the entry's name in the properties desktops read for it (_GTK_APPLICATION_ID,
// _KDE_NET_WM_DESKTOP_FILE), set before the window is mapped.
//
//   QGuiApplication::setDesktopFileName("dev.orvek.app");
//   platform::nameWindowsAfterDesktopEntry(app);   // once, before the first window shows

class QApplication;

namespace platform {

// From now on each window the app shows on an X display names QGuiApplication::desktopFileName(); does nothing on
// other platforms or while that name is empty.
void nameWindowsAfterDesktopEntry(QApplication& app);

}  // namespace platform

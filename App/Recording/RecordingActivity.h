#pragma once

// Keeps the desktop from blanking the screen or suspending while a recording runs: the session's
// org.freedesktop.ScreenSaver Inhibit, ended with UnInhibit. Calls never block the main thread; a bus without the
// service leaves nothing held.
//
//   auto hold = orvek::screenSaverActivity(QDBusConnection::sessionBus());
//   auto end = hold();   // while recording
//   end();               // once, when it stops

#include <QtDBus/QDBusConnection>

#include <functional>

namespace orvek {

std::function<std::function<void()>()> screenSaverActivity(QDBusConnection bus);

}  // namespace orvek

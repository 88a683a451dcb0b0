/*
 * Subscribes to logind's sleep signal over D-Bus and forwards its flag to the handler.
 */
#include "App/TerminalCore/TerminalSleepWatcher.h"

#include <QtDBus/QDBusConnection>

namespace orvek {

TerminalSleepWatcher::TerminalSleepWatcher(std::function<void(bool)> handler) : handler_(std::move(handler)) {
  // The slot is looked up by its text at run time, so its name and parameter must match the
  // declaration.
  QDBusConnection::systemBus().connect("org.freedesktop.login1", "/org/freedesktop/login1",
                                       "org.freedesktop.login1.Manager", "PrepareForSleep", this,
                                       SLOT(prepareForSleep(bool)));
}

void TerminalSleepWatcher::prepareForSleep(bool sleeping) {
  if (handler_) handler_(sleeping);
}

}  // namespace orvek

#include "moc_TerminalSleepWatcher.cpp"

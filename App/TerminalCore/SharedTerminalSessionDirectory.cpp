/*
 * Builds the directory on the first call, seeded with the current activation, and posts later
 * activation changes to the default notification centre.
 */
#include "App/TerminalCore/SharedTerminalSessionDirectory.h"

#include <QtGui/QGuiApplication>

#include "Platform/NotificationCenter.h"

namespace orvek {

namespace {

// The application's activation, told to the directory through the process's notification centre.
bool followApplicationState() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  // Without a GUI application there is nothing to follow, so the directory starts as active.
  if (!app) return true;
  QObject::connect(app, &QGuiApplication::applicationStateChanged, app, [](Qt::ApplicationState state) {
    auto& center = platform::NotificationCenter::defaultCenter();
    center.post(std::string(state == Qt::ApplicationActive ? kApplicationDidBecomeActive
                                                           : kApplicationDidResignActive));
  });
  return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

}  // namespace

TerminalSessionDirectory& sharedTerminalSessionDirectory() {
  // The static initialiser runs once, so the signal is connected once; the application object must
  // exist by then.
  static TerminalSessionDirectory directory(followApplicationState());
  return directory;
}

}  // namespace orvek

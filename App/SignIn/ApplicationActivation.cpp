/*
 * Forwards Qt's switch to the active state to the notification center by reference, dropping other
 * states, with the application as both sender and context so the connection ends when it is
 * destroyed.
 */
#include "App/SignIn/ApplicationActivation.h"

#include <QtGui/QGuiApplication>

#include "App/SignIn/AuthManager.h"
#include "Platform/NotificationCenter.h"

namespace orvek {

QMetaObject::Connection postApplicationActivation(QGuiApplication& app, platform::NotificationCenter& center) {
  return QObject::connect(&app, &QGuiApplication::applicationStateChanged, &app,
                          [&center](Qt::ApplicationState state) {
                            if (state == Qt::ApplicationActive) {
                              center.post(AuthManager::applicationDidBecomeActiveNotification);
                            }
                          });
}

}  // namespace orvek

#include "App/SignIn/ApplicationActivation.h"

#include <QtGui/QGuiApplication>

#include "App/SignIn/AuthManager.h"
#include "Platform/NotificationCenter.h"

namespace orvek {

QMetaObject::Connection postApplicationActivation(QGuiApplication& app) {
  return QObject::connect(&app, &QGuiApplication::applicationStateChanged, &app, [](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) {
      platform::NotificationCenter::defaultCenter().post(AuthManager::applicationDidBecomeActiveNotification);
    }
  });
}

}  // namespace orvek

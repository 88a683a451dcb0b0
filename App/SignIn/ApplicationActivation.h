#pragma once

// Posts the account manager's did-become-active notification each time the application becomes active.

#include <QtCore/QMetaObject>

class QGuiApplication;

namespace platform {
class NotificationCenter;
}

namespace orvek {

// On `center`, which must outlive the application object's connection.
QMetaObject::Connection postApplicationActivation(QGuiApplication& app, platform::NotificationCenter& center);

}  // namespace orvek

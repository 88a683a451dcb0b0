#pragma once

// Posts the account manager's did-become-active notification each time the application becomes active.

#include <QtCore/QMetaObject>

class QGuiApplication;

namespace orvek {

QMetaObject::Connection postApplicationActivation(QGuiApplication& app);

}  // namespace orvek

#pragma once

// What the VM detail's mode switcher calls each mode: the title shown and the object name of its control.

#include <QtCore/QString>

#include "App/Tabs/Tab.h"

namespace orvek {

QString vmModeTitle(VMMode mode);
const char* vmModeObjectName(VMMode mode);

}  // namespace orvek

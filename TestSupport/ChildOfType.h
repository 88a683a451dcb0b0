// Finding a widget, or any object, by its C++ type. findChild<T*> matches on the meta-object, so for a class without
// Q_OBJECT of its own it returns the first child of the nearest base that has one (for a widget, any widget); this
// checks the type itself.
#pragma once

#include <QtCore/QObject>

namespace testsupport {

// The first object of type T under `root` (in findChildren's order), or null.
template <typename T>
T* childOfType(const QObject* root) {
  for (QObject* child : root->findChildren<QObject*>()) {
    if (auto* found = dynamic_cast<T*>(child)) return found;
  }
  return nullptr;
}

}  // namespace testsupport

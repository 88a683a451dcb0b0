// Finding a widget by its C++ type. findChild<T*> matches on the meta-object, so for a widget class without
// Q_OBJECT of its own it returns the first widget of any kind; this checks the type itself.
#pragma once

#include <QtWidgets/QWidget>

namespace testsupport {

// The first widget of type T under `root` (in findChildren's order), or null.
template <typename T>
T* childOfType(const QWidget* root) {
  for (QWidget* child : root->findChildren<QWidget*>()) {
    if (auto* found = dynamic_cast<T*>(child)) return found;
  }
  return nullptr;
}

}  // namespace testsupport

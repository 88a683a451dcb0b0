#pragma once

// The "New Profile" prompt shared by the profile menus: a name field ("profile-new-name"), "Save"
// ("profile-new-save", enabled while the name is not blank) and "Cancel". Save hands the name, blanks trimmed (line
// breaks kept), to `onSave`; every way of closing calls `onClose` first.
//
//   openNewProfileSheet(this, [model](std::string name) { model->saveNewProfile(name); },
//                       [model] { model->newProfileName.set(std::nullopt); });

#include <functional>
#include <string>

class QDialog;
class QWidget;

namespace orvek {

QDialog* openNewProfileSheet(QWidget* parent, std::function<void(std::string name)> onSave,
                             std::function<void()> onClose = {});

}  // namespace orvek

#pragma once

// The start-up's claim of the one running app (SingleInstance), with a window when the instance folder keeps this
// launch from starting: a folder that cannot be written (a read-only file system, a full disk), one of another user,
// one open to others. Without that window the launch would end with only a line on stderr, which a launch from the
// desktop never shows. The window says what is wrong and what to do; the launch then ends with status 1, so no second
// app runs beside one that may already be running without a lock anybody can see.
//
//   if (auto status = orvek::claimInstanceOrExplain(instance, urls, messages)) return *status;

#include <optional>
#include <vector>

#include <QtCore/QUrl>

#include "App/SignIn/SingleInstance.h"

class QMessageBox;

namespace orvek {

// The window for a folder problem: a critical alert ("instance-problem-alert") with one "Quit" button. Not shown.
QMessageBox* makeInstanceProblemAlert(const InstanceFolderProblem& problem);

// SingleInstance::claim; when the folder is what stopped this launch, the alert shows (modal) until the user closes
// it, and then claim's status is returned.
std::optional<int> claimInstanceOrExplain(SingleInstance& instance, const std::vector<QUrl>& urls,
                                          const std::vector<InstanceMessage>& messages);

}  // namespace orvek

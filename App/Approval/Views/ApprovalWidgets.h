#pragma once

// Pieces the approval sheet and the approval cards share.

#include <QCoroTask>

#include <memory>
#include <string>

#include "App/Approval/IntegrationApprovalModel.h"

class QButtonGroup;
class QWidget;

namespace orvek::approvalwidgets {

// Runs "approve" or "deny" on the model in a task of its own, so that a closed view still sees the outcome land.
void startAction(const std::shared_ptr<IntegrationApprovalModel>& model, const std::string& label);

// Keeps one checkable segment per offered duration in `container` (rebuilt only when the offer changes), the
// chosen one checked and drawn in the accent fill. `shown` remembers the offer last built.
void showDurationSegments(QWidget* container, QButtonGroup* group, std::string& shown, const IntegrationApprovalInfo& info,
                          const std::string& chosen, const QString& namePrefix);

}  // namespace orvek::approvalwidgets

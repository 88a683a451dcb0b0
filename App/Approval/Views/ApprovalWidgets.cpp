/*
 * Starts an approve or deny action on a shared approval model, and keeps a row of duration buttons
 * in step with what a request offers. The action's task holds its own share of the model, so it
 * does not depend on the view that started it. The buttons are rebuilt only when the offer differs
 * from the caller's record, while colors and the checked state are set on every call.
 */
#include "App/Approval/Views/ApprovalWidgets.h"

#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QLayout>
#include <QtWidgets/QPushButton>

#include "App/Approval/IntegrationApprovalTexts.h"
#include "App/Look/Colors.h"
#include "Platform/Cancellation.h"

namespace orvek::approvalwidgets {

namespace {

QCoro::Task<> runAction(std::shared_ptr<IntegrationApprovalModel> model, std::string label) {
  IntegrationApprovalModel::Action action = [model, label](const IntegrationApprovalModel::Approver& a) {
    // Any label but "approve" denies, so an unknown one cannot grant the request.
    return label == "approve" ? model->approve(a) : model->deny(a);
  };
  co_await model->perform(label, std::move(action));
}

}  // namespace

void startAction(const std::shared_ptr<IntegrationApprovalModel>& model, const std::string& label) {
  platform::TaskHandle<>::start([model, label] { return runAction(model, label); });
}

void showDurationSegments(QWidget* container, QButtonGroup* group, std::string& shown, const IntegrationApprovalInfo& info,
                          const std::string& chosen, const QString& namePrefix) {
  std::string signature;
  // The control characters keep the fields apart: without them value "1" with label "2h" would
  // read the same as "12" with "h".
  for (const auto& d : info.durations) signature += d.value + '\x1f' + d.label + '\x1e';
  if (signature != shown) {
    shown = signature;
    for (auto* b : group->buttons()) {
      group->removeButton(b);
      delete b;
    }
    for (const auto& d : info.durations) {
      auto* b = new QPushButton(approvaltexts::durationTitle(d.value, d.label), container);
      b->setCheckable(true);
      b->setObjectName(namePrefix + QString::fromStdString(d.value));
      b->setProperty("durationValue", QString::fromStdString(d.value));
      group->addButton(b);
      container->layout()->addWidget(b);
    }
  }
  setRoleStyleSheet(container, [](const QPalette& p) {
    return QStringLiteral("QPushButton:checked { background: %1; color: %2; border: none; }")
        .arg(cssColor(color(ColorRole::accent, p)), cssColor(color(ColorRole::onAccent, p)));
  });
  // setChecked() does not emit buttonClicked, so marking the choice here is not taken for a user's
  // click.
  for (auto* b : group->buttons()) b->setChecked(b->property("durationValue").toString().toStdString() == chosen);
}

}  // namespace orvek::approvalwidgets

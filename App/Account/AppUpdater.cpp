#include "App/Account/AppUpdater.h"

#include "Platform/Widgets/ObservationWidgets.h"

#include <QtGui/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QWidget>

namespace orvek {

UpdateCheckResult AppUpdater::checkForUpdates() {
  canCheckForUpdates.set(false);
  const auto result = UpdateCheckResult::noUpdateAvailable;
  lastResult.setAlways(result);
  canCheckForUpdates.set(true);
  return result;
}

namespace CheckForUpdatesMenuButton {

namespace {

void presentInMessageBox(QWidget* parent, UpdateCheckResult) {
  auto* box = new QMessageBox(QMessageBox::Information, QString::fromUtf8(AppUpdater::kNoUpdateTitle),
                              QString::fromUtf8(AppUpdater::kNoUpdateTitle), QMessageBox::Ok, parent);
  box->setObjectName(QStringLiteral("update-result"));
  box->setInformativeText(QString::fromUtf8(AppUpdater::kNoUpdateText));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

}  // namespace

QAction* makeAction(AppUpdater& updater, QObject* parent, Presenter presenter) {
  auto* action = new QAction(QStringLiteral("Check for Updates\u2026"), parent);
  action->setObjectName(QStringLiteral("check-for-updates"));
  action->setMenuRole(QAction::ApplicationSpecificRole);
  if (!presenter) presenter = presentInMessageBox;
  platform::observeRendering(action, [action, &updater] { action->setEnabled(updater.canCheckForUpdates.get()); });
  QObject::connect(action, &QAction::triggered, action, [&updater, presenter, action] {
    const auto result = updater.checkForUpdates();
    presenter(QApplication::activeWindow() ? QApplication::activeWindow() : qobject_cast<QWidget*>(action->parent()),
              result);
  });
  return action;
}

}  // namespace CheckForUpdatesMenuButton

}  // namespace orvek

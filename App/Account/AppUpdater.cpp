/*
 * Answers a check at once with a fixed result and hands it to a presenter, by default a message
 * box. The result is also stored in observable state between turning availability off and on
 * again.
 */
#include "App/Account/AppUpdater.h"

#include <QtWidgets/QMessageBox>
#include <QtWidgets/QWidget>

namespace orvek {

UpdateCheckResult AppUpdater::checkForUpdates() {
  canCheckForUpdates.set(false);
  const auto result = UpdateCheckResult::noUpdateAvailable;
  // Stored before availability returns, so an observer that sees it return finds the result in
  // place.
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
  // open() returns at once, so the box lives on the heap and deletes itself when closed.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

}  // namespace

void check(AppUpdater& updater, QWidget* parent, Presenter presenter) {
  if (!updater.canCheckForUpdates.peek()) return;
  // Calling an empty std::function would throw.
  if (!presenter) presenter = presentInMessageBox;
  presenter(parent, updater.checkForUpdates());
}

}  // namespace CheckForUpdatesMenuButton

}  // namespace orvek

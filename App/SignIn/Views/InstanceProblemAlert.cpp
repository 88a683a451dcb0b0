/*
 * Claims the running instance and, when the folder prevents that, explains it in a modal alert
 * before returning the status.
 */
#include "App/SignIn/Views/InstanceProblemAlert.h"

#include <QtWidgets/QMessageBox>

namespace orvek {

// The box has no parent, so the caller must delete it.
QMessageBox* makeInstanceProblemAlert(const InstanceFolderProblem& problem) {
  auto* box = new QMessageBox();
  box->setObjectName(QStringLiteral("instance-problem-alert"));
  box->setIcon(QMessageBox::Critical);
  box->setWindowTitle(QStringLiteral("Orvek"));
  box->setText(QString::fromStdString("Orvek cannot start: the folder " + problem.folder.string() + " " +
                                      problem.cause + "."));
  box->setInformativeText(QString::fromStdString(
      "Orvek keeps a lock there so that only one copy of it runs at a time, and does not start without it. " +
      problem.remedy));
  box->addButton(QStringLiteral("Quit"), QMessageBox::AcceptRole);
  return box;
}

std::optional<int> claimInstanceOrExplain(SingleInstance& instance, const std::vector<QUrl>& urls,
                                          const std::vector<InstanceMessage>& messages) {
  auto status = instance.claim(urls, messages);
  // A status alone is not enough: a successful hand-over gives 0 and an unanswered one 1, both
  // without a folder problem and so without a window.
  if (status && instance.folderProblem()) {
    QMessageBox* box = makeInstanceProblemAlert(*instance.folderProblem());
    box->exec();
    delete box;
  }
  return status;
}

}  // namespace orvek

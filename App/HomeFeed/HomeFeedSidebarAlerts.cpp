/*
 * Builds alerts as plain values and turns such a value into a message box. The builders only fill
 * in texts, roles and callbacks, so they need no widget. presentAlert copies the callbacks into
 * the box's connections, and a shared scope lets just the first of them run.
 */
#include "App/HomeFeed/HomeFeedSidebarAlerts.h"

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include <memory>

#include "Platform/TaskScope.h"

namespace orvek {

// The cancel callback is stored twice, as the button's action and as the dismissal, so both ways
// out end alike. The button takes a copy first, because the last line moves the callback away.
AlertContent draftDeleteAlert(std::function<void()> onDelete, std::function<void()> onCancel) {
  AlertContent content;
  content.title = "Delete Draft?";
  content.message = "This can\u2019t be undone.";
  content.buttons.push_back({"Cancel", AlertButton::Role::cancel, "", onCancel});
  content.buttons.push_back({"Delete", AlertButton::Role::destructive, "home-delete-draft-confirm", std::move(onDelete)});
  content.dismissed = std::move(onCancel);
  return content;
}

// With the name "dev" the title is "Delete dev?" and the message names "dev" too; without a name
// they say "Delete VM?" and "the VM".
AlertContent vmDeleteAlert(const std::optional<std::string>& vmName, const std::optional<std::string>& accountLabel,
                        std::function<void()> onDelete, std::function<void()> onKeep) {
  AlertContent content;
  content.title = vmName ? "Delete " + *vmName + "?" : std::string("Delete VM?");
  content.message = "This permanently deletes " + vmName.value_or("the VM") + " and all its data. This can\u2019t be undone.";
  // An empty label counts as unknown and adds no account line.
  if (accountLabel && !accountLabel->empty()) content.message += "\n\nAccount: " + *accountLabel;
  content.buttons.push_back({"Keep VM", AlertButton::Role::cancel, "", onKeep});
  content.buttons.push_back({"Delete forever", AlertButton::Role::destructive, "home-vm-delete-confirm", std::move(onDelete)});
  content.dismissed = std::move(onKeep);
  return content;
}

AlertContent failureAlert(std::string title, std::string message, std::function<void()> onOK) {
  AlertContent content;
  content.title = std::move(title);
  content.message = std::move(message);
  content.buttons.push_back({"OK", AlertButton::Role::cancel, "", onOK});
  content.dismissed = std::move(onOK);
  return content;
}

AlertContent cacheClearedAlert(std::string message, std::function<void()> onOK) {
  AlertContent content;
  content.title = "Local Cache Cleared";
  content.message = std::move(message);
  content.buttons.push_back({"OK", AlertButton::Role::cancel, "home-cache-cleared-ok", onOK});
  content.dismissed = std::move(onOK);
  content.informational = true;
  return content;
}

// Returns as soon as the box is open. The pointer is good only until the box closes, since closing
// deletes it.
QMessageBox* presentAlert(const AlertContent& content, QWidget* parent) {
  auto* box = new QMessageBox(parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->setIcon(content.informational ? QMessageBox::Information : QMessageBox::Warning);
  box->setText(QString::fromStdString(content.title));
  box->setInformativeText(QString::fromStdString(content.message));
  // VM names and failure messages go into these texts, so anything in them that resembles markup
  // is shown as typed.
  box->setTextFormat(Qt::PlainText);
  // Exactly one of the actions runs: the chosen button's, or the dismissal when none was chosen.
  auto answer = std::make_shared<platform::TaskScope>();  // ends with the first action that runs
  for (const auto& button : content.buttons) {
    const auto role = button.role == AlertButton::Role::cancel        ? QMessageBox::RejectRole
                      : button.role == AlertButton::Role::destructive ? QMessageBox::DestructiveRole
                                                                      : QMessageBox::AcceptRole;
    QPushButton* b = box->addButton(QString::fromStdString(button.title), role);
    if (!button.objectName.empty()) b->setObjectName(QString::fromStdString(button.objectName));
    // The cancel button answers both Escape and Enter, so a stray key press does not choose the
    // destructive button.
    if (button.role == AlertButton::Role::cancel) {
      box->setEscapeButton(b);
      box->setDefaultButton(b);
    }
    QObject::connect(b, &QAbstractButton::clicked, box, [answer, action = button.action] {
      if (!answer->isActive()) return;
      // Ended before the action runs, so whatever the action sets off, even the destruction of the
      // box, finds the answer already given.
      answer->end();
      if (action) action();
    });
  }
  // Reached after each close, because the box deletes itself. After a button click the scope has
  // ended and nothing happens; closing by the window's title bar clicks no button, so the
  // dismissal runs here. The lambda owns its copies and does not touch the box, which is already
  // being destroyed.
  QObject::connect(box, &QObject::destroyed, [answer, dismissed = content.dismissed] {
    if (!answer->isActive()) return;
    answer->end();
    if (dismissed) dismissed();
  });
  box->open();
  return box;
}

}  // namespace orvek

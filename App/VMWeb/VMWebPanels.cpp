/*
 * Builds the three dialogs and blocks in exec(), which runs a nested event loop until the user
 * answers, so timers and other events of the application go on meanwhile. Alert and confirm share
 * one message box builder, while prompt lays out its own dialog because it needs a text field.
 */
#include "App/VMWeb/VMWebPanels.h"
#include "App/Look/LineField.h"

#include <QtWidgets/QDialog>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace orvek::VMWebPanels {

namespace {

// Window modality blocks the windows above the dialog in the parent chain, so the pane's top-level
// window becomes the parent; with no parent the dialog stands alone.
QWidget* windowOf(QWidget* parent) { return parent ? parent->window() : nullptr; }

// The box is returned without buttons and not yet shown; the caller adds them, runs it and deletes
// it.
QMessageBox* panelBox(QWidget* parent, const QUrl& origin, const QString& message, const char* objectName) {
  auto* box = new QMessageBox(windowOf(parent));
  box->setObjectName(QString::fromLatin1(objectName));
  box->setWindowModality(Qt::WindowModal);
  box->setWindowTitle(originText(origin));
  box->setIcon(QMessageBox::NoIcon);
  // Page text, never markup.
  box->setTextFormat(Qt::PlainText);
  box->setText(message);
  return box;
}

}  // namespace

QString originText(const QUrl& origin) {
  const QUrl url = origin.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment |
                                   QUrl::RemoveUserInfo);
  const QString text = url.toString();
  return text.isEmpty() ? QObject::tr("This page") : text;
}

void alert(QWidget* parent, const QUrl& origin, const QString& message) {
  QMessageBox* box = panelBox(parent, origin, message, "vm-web-panel-alert");
  box->addButton(QObject::tr("OK"), QMessageBox::AcceptRole)->setObjectName(QStringLiteral("vm-web-panel-ok"));
  box->exec();
  delete box;
}

bool confirm(QWidget* parent, const QUrl& origin, const QString& message) {
  QMessageBox* box = panelBox(parent, origin, message, "vm-web-panel-confirm");
  QPushButton* ok = box->addButton(QObject::tr("OK"), QMessageBox::AcceptRole);
  ok->setObjectName(QStringLiteral("vm-web-panel-ok"));
  box->addButton(QObject::tr("Cancel"), QMessageBox::RejectRole)->setObjectName(QStringLiteral("vm-web-panel-cancel"));
  box->setDefaultButton(ok);
  box->exec();
  // Comparing with the OK button makes every other way out, Escape included, count as a refusal.
  // The comparison has to come before the box is deleted, since the box owns the button.
  const bool accepted = box->clickedButton() == ok;
  delete box;
  return accepted;
}

std::optional<QString> prompt(QWidget* parent, const QUrl& origin, const QString& message, const QString& defaultText) {
  // The dialog lives on the stack and takes its child widgets with it on return, so the text is
  // copied out first.
  QDialog dialog(windowOf(parent));
  dialog.setObjectName(QStringLiteral("vm-web-panel-prompt"));
  dialog.setWindowModality(Qt::WindowModal);
  dialog.setWindowTitle(originText(origin));
  auto* layout = new QVBoxLayout(&dialog);
  auto* label = new QLabel(&dialog);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setText(message);
  layout->addWidget(label);
  auto* field = new LineField(&dialog);
  field->setObjectName(QStringLiteral("vm-web-panel-field"));
  field->setText(defaultText);
  field->setMinimumSize(240, 24);
  layout->addWidget(field);
  auto* buttons = new QDialogButtonBox(&dialog);
  QPushButton* ok = buttons->addButton(QObject::tr("OK"), QDialogButtonBox::AcceptRole);
  ok->setObjectName(QStringLiteral("vm-web-panel-ok"));
  ok->setDefault(true);
  buttons->addButton(QObject::tr("Cancel"), QDialogButtonBox::RejectRole)
      ->setObjectName(QStringLiteral("vm-web-panel-cancel"));
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout->addWidget(buttons);
  field->setFocus();
  // None means the prompt was dismissed; OK with an empty field still returns a string, an empty
  // one.
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return field->text();
}

}  // namespace orvek::VMWebPanels

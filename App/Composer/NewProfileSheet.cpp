/*
 * Builds a non-blocking dialog that asks for a profile name and reports through two callbacks. The
 * Save button follows the field's text, using the same trimming that later produces the name
 * handed over. The Save click and the dialog's `finished` signal both run one shared close step,
 * which lets `onClose` through only once.
 */
#include "App/Composer/NewProfileSheet.h"

#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <memory>

#include "App/Conversation/ProfileKnob.h"
#include "App/Look/Sheet.h"
#include "App/Look/LineField.h"
#include "Platform/TaskScope.h"

namespace orvek {

QDialog* openNewProfileSheet(QWidget* parent, std::function<void(std::string name)> onSave,
                             std::function<void()> onClose) {
  auto* dialog = new QDialog(parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  SheetScaffold sheet(dialog, {.objectName = QStringLiteral("profile-new-sheet"), .title = QStringLiteral("New Profile")});
  auto* message = new QLabel(QStringLiteral("Saves the current model, reasoning, tools and system prompt."), dialog);
  message->setWordWrap(true);
  sheet.body()->addWidget(message);
  auto* field = new LineField(dialog);
  field->setObjectName(QStringLiteral("profile-new-name"));
  field->setPlaceholderText(QStringLiteral("Name"));
  sheet.body()->addWidget(field);
  sheet.addCancelButton(QStringLiteral("Cancel"), QStringLiteral("profile-new-cancel"));
  auto* save = sheet.addPrimaryButton(QStringLiteral("Save"), QStringLiteral("profile-new-save"));
  save->setEnabled(false);
  sheet.finish();
  QObject::connect(field, &LineField::textChanged, save, [save](const QString& text) {
    save->setEnabled(!ProfileKnob::trimmedName(text.toStdString()).empty());
  });
  // Closing first (the caller's prompt state), then saving, as the prompt goes away before the save starts.
  auto closing = std::make_shared<platform::TaskScope>();  // ends at the first close
  // The scope serves as a shared flag: both connections hold copies of this lambda, and the copies
  // share one scope. After Save, `accept()` emits `finished` and lands here again, where the ended
  // scope stops a second `onClose`.
  auto close = [closing, onClose] {
    if (!closing->isActive()) return;
    closing->end();
    if (onClose) onClose();
  };
  QObject::connect(save, &QPushButton::clicked, dialog, [dialog, field, onSave, close] {
    // Read before closing, so nothing `onClose` does can change the name.
    const std::string name = ProfileKnob::trimmedName(field->text().toStdString());
    close();
    dialog->accept();
    if (!name.empty() && onSave) onSave(name);
  });
  QObject::connect(dialog, &QDialog::finished, dialog, [close] { close(); });
  dialog->open();
  return dialog;
}

}  // namespace orvek

/*
 * Builds the tag editing dialog over a shared model and keeps its buttons, busy bar and error line
 * in step with it. The constructor lays out the widgets, hooks Save to the model's startSave(),
 * gives the model a way to close the sheet, and last of all registers render() to follow the
 * model's state. The picker is bound directly to the model's tags, so the sheet keeps no copy of
 * the edits.
 */
#include "App/VM/EditVMTagsSheet.h"

#include <QtCore/QPointer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "App/Look/Sheet.h"
#include "App/VM/TagPickerField.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

EditVMTagsSheet::EditVMTagsSheet(std::shared_ptr<EditVMTagsModel> model, QWidget* parent)
    : QDialog(parent), model_(std::move(model)) {
  SheetScaffold sheet(this, {.objectName = QStringLiteral("edit-vm-tags"),
                             .title = tr("Edit Tags"),
                             .header = SheetHeader::toolbar,
                             .scrolls = true,
                             .scrollObjectName = QStringLiteral("edit-vm-tags-content"),
                             .bodyMargins = QMargins(16, 16, 16, 16),
                             .bodySpacing = 14});
  // Toolbar: Cancel on the leading side, the title, Save on the trailing side.
  sheet.addCancelButton(tr("Cancel"), QStringLiteral("edit-vm-tags-cancel"));
  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("edit-vm-tags-progress"));
  // A range of 0 to 0 makes Qt draw a busy indicator, as a save reports no steps to count.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setFixedSize(48, 10);
  progress_->hide();
  sheet.addToButtonRow(progress_);
  save_ = sheet.addPrimaryButton(tr("Save"), QStringLiteral("edit-vm-tags-save"));

  QWidget* content = sheet.bodyWidget();
  QVBoxLayout* stack = sheet.body();

  auto* vmRow = new QHBoxLayout();
  vmRow->setSpacing(Metrics::snug);
  auto* symbol = new QLabel(content);
  symbol->setPixmap(Icons::pixmap("server.rack", 14, color(ColorRole::secondaryText, this)));
  vmRow->addWidget(symbol);
  auto* name = new QLabel(QString::fromStdString(model_->vmName()), content);
  name->setObjectName(QStringLiteral("edit-vm-tags-vm-name"));
  name->setTextFormat(Qt::PlainText);
  setAppFont(name, AppFont::body().monospaced());
  setTextRole(name, ColorRole::secondaryText);
  vmRow->addWidget(name, 1);
  stack->addLayout(vmRow);

  // The picker's callback holds the model weakly, so it does not keep it alive; with the model
  // gone it gets an empty list.
  const std::weak_ptr<EditVMTagsModel> weak = model_;
  picker_ = new TagPickerField(TagPickerBinding::of(model_->tags,
                                                    [weak] {
                                                      const auto m = weak.lock();
                                                      return m ? m->summaries.get()
                                                               : std::vector<TagIntegrationSummary>{};
                                                    }),
                               220, content);
  stack->addWidget(picker_);

  error_ = sheet.addErrorLabel(QStringLiteral("edit-vm-tags-error"));
  sheet.finish();

  // Cancel closes at once and sends nothing; a save already running goes on and still reports to the feed.
  connect(save_, &QPushButton::clicked, this, [this] { model_->startSave(); });
  // A save task owns the model and may finish after the sheet is destroyed; the QPointer is then
  // null and dismiss does nothing.
  QPointer<EditVMTagsSheet> self = this;
  model_->dismiss = [self] {
    if (self) self->accept();
  };
  // Comes after every widget that render() touches has been made, since render() uses them without
  // null checks.
  platform::observeRendering(this, [this] { render(); });
}

void EditVMTagsSheet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Typing goes into the tag field from the start.
  picker_->focusSearch();
  model_->startLoad();
}

void EditVMTagsSheet::render() {
  // Save and the busy bar trade places. After a failed save the button returns, still enabled
  // because the edits are kept.
  const bool saving = model_->isSaving.get();
  save_->setVisible(!saving);
  progress_->setVisible(saving);
  save_->setEnabled(model_->canSave());
  SheetScaffold::showError(error_, model_->error.get());
}

}  // namespace orvek

#include "App/VM/EditVMTagsSheet.h"

#include <QtCore/QPointer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include "App/Look/AppFont.h"
#include "App/Look/Icons.h"
#include "App/VM/TagPickerField.h"
#include "App/VM/TagPickerStyle.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

EditVMTagsSheet::EditVMTagsSheet(std::shared_ptr<EditVMTagsModel> model, QWidget* parent)
    : QDialog(parent), model_(std::move(model)) {
  setObjectName(QStringLiteral("edit-vm-tags"));
  setWindowTitle(tr("Edit Tags"));
  setWindowModality(Qt::WindowModal);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // Toolbar: Cancel on the leading side, the title, Save on the trailing side.
  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("edit-vm-tags-toolbar"));
  auto* barRow = new QHBoxLayout(bar);
  barRow->setContentsMargins(12, 10, 12, 10);
  barRow->setSpacing(8);
  auto* cancel = new QPushButton(tr("Cancel"), bar);
  cancel->setObjectName(QStringLiteral("edit-vm-tags-cancel"));
  cancel->setAccessibleName(QStringLiteral("edit-vm-tags-cancel"));
  cancel->setAutoDefault(false);
  barRow->addWidget(cancel);
  barRow->addStretch(1);
  auto* title = new QLabel(tr("Edit Tags"), bar);
  title->setObjectName(QStringLiteral("edit-vm-tags-title"));
  setAppFont(title, AppFont::headline());
  barRow->addWidget(title);
  barRow->addStretch(1);
  progress_ = new QProgressBar(bar);
  progress_->setObjectName(QStringLiteral("edit-vm-tags-progress"));
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setFixedSize(48, 10);
  progress_->hide();
  barRow->addWidget(progress_);
  save_ = new QPushButton(tr("Save"), bar);
  save_->setObjectName(QStringLiteral("edit-vm-tags-save"));
  save_->setAccessibleName(QStringLiteral("edit-vm-tags-save"));
  save_->setAutoDefault(false);
  setAppFont(save_, AppFont::body().withWeight(AppFont::Weight::semibold));
  barRow->addWidget(save_);
  column->addWidget(bar);

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("edit-vm-tags-content"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget(scroll);
  auto* stack = new QVBoxLayout(content);
  stack->setContentsMargins(16, 16, 16, 16);
  stack->setSpacing(14);

  auto* vmRow = new QHBoxLayout();
  vmRow->setSpacing(6);
  auto* symbol = new QLabel(content);
  symbol->setPixmap(Icons::pixmap("server.rack", 14, TagPickerStyle::secondary(palette())));
  vmRow->addWidget(symbol);
  auto* name = new QLabel(QString::fromStdString(model_->vmName()), content);
  name->setObjectName(QStringLiteral("edit-vm-tags-vm-name"));
  name->setTextFormat(Qt::PlainText);
  setAppFont(name, AppFont::body().monospaced());
  TagPickerStyle::setTextColor(name, TagPickerStyle::secondary(palette()));
  vmRow->addWidget(name, 1);
  stack->addLayout(vmRow);

  const std::weak_ptr<EditVMTagsModel> weak = model_;
  picker_ = new TagPickerField(TagPickerBinding::of(model_->tags,
                                                    [weak] {
                                                      const auto m = weak.lock();
                                                      return m ? m->summaries.get()
                                                               : std::vector<TagIntegrationSummary>{};
                                                    }),
                               220, content);
  stack->addWidget(picker_);

  error_ = new QLabel(content);
  error_->setObjectName(QStringLiteral("edit-vm-tags-error"));
  error_->setWordWrap(true);
  error_->setTextFormat(Qt::PlainText);
  error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  setAppFont(error_, AppFont::caption());
  TagPickerStyle::setTextColor(error_, TagPickerStyle::error(palette()));
  error_->hide();
  stack->addWidget(error_);
  stack->addStretch(1);
  scroll->setWidget(content);
  column->addWidget(scroll, 1);

  // Cancel closes at once and sends nothing; a save already running goes on and still reports to the feed.
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(save_, &QPushButton::clicked, this, [this] { model_->startSave(); });
  QPointer<EditVMTagsSheet> self = this;
  model_->dismiss = [self] {
    if (self) self->accept();
  };
  platform::observeRendering(this, [this] { render(); });
}

void EditVMTagsSheet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  model_->startLoad();
}

void EditVMTagsSheet::render() {
  const bool saving = model_->isSaving.get();
  save_->setVisible(!saving);
  progress_->setVisible(saving);
  save_->setEnabled(model_->canSave());
  const auto& error = model_->error.get();
  error_->setVisible(error.has_value());
  error_->setText(QString::fromStdString(error.value_or(std::string())));
}

}  // namespace orvek

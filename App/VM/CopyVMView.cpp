#include "App/VM/CopyVMView.h"

#include <QtCore/QPointer>
#include <QtGui/QShowEvent>
#include <QtGui/QTextDocument>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "App/Look/AppFont.h"
#include "App/Look/AppStyle.h"
#include "App/Look/Icons.h"
#include "Platform/Cancellation.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

namespace {

QColor copyVMSecondaryColor(const QPalette& palette) {
  QColor c = palette.color(QPalette::Text);
  c.setAlphaF(0.6f);
  return c;
}

// A red that stays readable on the light and the dark window background.
QColor copyVMErrorColor(const QPalette& palette) {
  return paletteIsDark(palette) ? QColor(0xff, 0x6b, 0x6b) : QColor(0xc6, 0x28, 0x28);
}

void copyVMSetTextColor(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  widget->setPalette(palette);
}

QLabel* copyVMSectionHeader(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  setAppFont(label, AppFont::subheadline().withWeight(AppFont::Weight::semibold));
  copyVMSetTextColor(label, copyVMSecondaryColor(parent->palette()));
  return label;
}

QLabel* copyVMSectionFooter(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  setAppFont(label, AppFont::footnote());
  copyVMSetTextColor(label, copyVMSecondaryColor(parent->palette()));
  return label;
}

QLabel* copyVMSymbol(std::string_view symbol, const QColor& color, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(Icons::pixmap(symbol, 14, color));
  label->setFixedSize(16, 16);
  label->setAlignment(Qt::AlignCenter);
  return label;
}

constexpr int kCopyVMPromptMinLines = 3;
constexpr int kCopyVMPromptMaxLines = 8;

}  // namespace

CopyVMView::CopyVMView(std::shared_ptr<APIClient> api, std::string sourceVMName,
                       CopyVMModel::CreatedHandler onCreated, QWidget* parent)
    : QDialog(parent), model_(CopyVMModel::make(std::move(api), std::move(sourceVMName), std::move(onCreated))) {
  setObjectName(QStringLiteral("copy-vm-sheet"));
  setWindowTitle(tr("Copy VM"));
  QPointer<CopyVMView> self = this;
  model_->dismiss = [self] {
    if (self) self->dismiss();
  };
  build();
}

void CopyVMView::dismiss() {
  dismissing_ = true;
  QDialog::reject();
  dismissing_ = false;
}

void CopyVMView::reject() {
  if (model_->isCopying.peek() && !dismissing_) return;
  QDialog::reject();
}

void CopyVMView::showEvent(QShowEvent* event) {
  if (!event->spontaneous()) model_->appear();
  QDialog::showEvent(event);
}

void CopyVMView::build() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 16, 20, 16);
  layout->setSpacing(6);

  auto* title = new QLabel(tr("Copy VM"), this);
  title->setObjectName(QStringLiteral("copy-vm-title"));
  setAppFont(title, AppFont::title3());
  layout->addWidget(title);
  layout->addSpacing(6);

  // Source.
  layout->addWidget(copyVMSectionHeader(tr("Source"), this));
  auto* sourceRow = new QHBoxLayout();
  sourceRow->setSpacing(6);
  sourceRow->addWidget(copyVMSymbol("doc.on.doc", copyVMSecondaryColor(palette()), this));
  auto* source = new QLabel(QString::fromStdString(model_->sourceVMName()), this);
  source->setObjectName(QStringLiteral("copy-vm-source"));
  source->setTextFormat(Qt::PlainText);
  setAppFont(source, AppFont::body().monospaced());
  copyVMSetTextColor(source, copyVMSecondaryColor(palette()));
  sourceRow->addWidget(source, 1);
  layout->addLayout(sourceRow);
  layout->addSpacing(10);

  // New name.
  layout->addWidget(copyVMSectionHeader(tr("New Name"), this));
  auto* name = new QLineEdit(this);
  name->setObjectName(QStringLiteral("copy-vm-name-field"));
  name->setPlaceholderText(tr("VM Name"));
  setAppFont(name, AppFont::body().monospaced());
  layout->addWidget(name);
  auto* validation = new QLabel(this);
  validation->setObjectName(QStringLiteral("copy-vm-name-validation"));
  validation->setTextFormat(Qt::PlainText);
  validation->setWordWrap(true);
  setAppFont(validation, AppFont::caption());
  copyVMSetTextColor(validation, copyVMErrorColor(palette()));
  validation->hide();
  layout->addWidget(validation);
  layout->addWidget(copyVMSectionFooter(tr("Lowercase letters, numbers, and hyphens."), this));
  layout->addSpacing(10);

  // Prompt: grows with its text from three to eight lines.
  layout->addWidget(copyVMSectionHeader(tr("Prompt"), this));
  auto* prompt = new QPlainTextEdit(this);
  prompt->setObjectName(QStringLiteral("copy-vm-prompt-field"));
  prompt->setPlaceholderText(tr("What should Drevan do after copying?"));
  prompt->setTabChangesFocus(true);
  setAppFont(prompt, AppFont::body());
  layout->addWidget(prompt);
  auto fitPrompt = [prompt] {
    const double lines = std::clamp(prompt->document()->size().height(), double(kCopyVMPromptMinLines),
                                    double(kCopyVMPromptMaxLines));
    const int lineHeight = prompt->fontMetrics().lineSpacing();
    const int frame = 2 * prompt->frameWidth() + int(std::ceil(2 * prompt->document()->documentMargin())) +
                      prompt->contentsMargins().top() + prompt->contentsMargins().bottom();
    prompt->setFixedHeight(int(std::ceil(lines * lineHeight)) + frame);
  };
  fitPrompt();
  QObject::connect(prompt->document(), &QTextDocument::contentsChanged, prompt, fitPrompt);
  layout->addWidget(copyVMSectionFooter(tr("Optional. Drevan will run this after the copy completes."), this));

  // The error of the last attempt.
  auto* errorBox = new QWidget(this);
  errorBox->setObjectName(QStringLiteral("copy-vm-error"));
  auto* errorRow = new QHBoxLayout(errorBox);
  errorRow->setContentsMargins(0, 10, 0, 0);
  errorRow->setSpacing(6);
  errorRow->addWidget(copyVMSymbol("exclamationmark.triangle.fill", copyVMErrorColor(palette()), errorBox), 0,
                      Qt::AlignTop);
  auto* errorText = new QLabel(errorBox);
  errorText->setObjectName(QStringLiteral("copy-vm-error-text"));
  errorText->setTextFormat(Qt::PlainText);
  errorText->setWordWrap(true);
  errorText->setTextInteractionFlags(Qt::TextSelectableByMouse);
  copyVMSetTextColor(errorText, copyVMErrorColor(palette()));
  setAppFont(errorText, AppFont::body());
  errorRow->addWidget(errorText, 1);
  errorBox->hide();
  layout->addWidget(errorBox);

  layout->addStretch(1);
  layout->addSpacing(12);

  // Cancel and Copy; Return in a field presses neither.
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  auto* cancel = new QPushButton(tr("Cancel"), this);
  cancel->setObjectName(QStringLiteral("copy-vm-cancel"));
  cancel->setAutoDefault(false);
  buttons->addWidget(cancel);
  auto* copy = new QPushButton(tr("Copy"), this);
  copy->setObjectName(QStringLiteral("copy-vm-copy"));
  copy->setAutoDefault(false);
  buttons->addWidget(copy);
  auto* progress = new QProgressBar(this);
  progress->setObjectName(QStringLiteral("copy-vm-progress"));
  progress->setRange(0, 0);
  progress->setTextVisible(false);
  progress->setFixedWidth(copy->sizeHint().width());
  progress->hide();
  buttons->addWidget(progress);
  layout->addLayout(buttons);

  const std::weak_ptr<CopyVMModel> weak = model_;
  QObject::connect(name, &QLineEdit::textChanged, this, [weak](const QString& text) {
    if (auto model = weak.lock()) model->setHostname(text.toStdString());
  });
  QObject::connect(prompt, &QPlainTextEdit::textChanged, this, [weak, prompt] {
    if (auto model = weak.lock()) model->setPrompt(prompt->toPlainText().toStdString());
  });
  QObject::connect(cancel, &QPushButton::clicked, this, [this] { dismiss(); });
  QObject::connect(copy, &QPushButton::clicked, this, [weak] {
    auto model = weak.lock();
    if (!model || !model->canCopy()) return;
    // The copy keeps its model alive and finishes even if the sheet closes first.
    platform::TaskHandle<void>::start([model]() -> QCoro::Task<void> { co_await model->copy(); });
  });

  platform::observeRendering(this, [this, name, prompt, validation, errorBox, errorText, copy, progress] {
    const std::string& hostname = model_->hostname.get();
    if (name->text().toStdString() != hostname) name->setText(QString::fromStdString(hostname));
    const std::string& promptText = model_->prompt.get();
    if (prompt->toPlainText().toStdString() != promptText) prompt->setPlainText(QString::fromStdString(promptText));
    const auto& refusal = model_->hostnameValidation.get();
    validation->setText(QString::fromStdString(refusal.value_or(std::string())));
    validation->setVisible(refusal.has_value());
    const auto& error = model_->error.get();
    errorText->setText(QString::fromStdString(error.value_or(std::string())));
    errorBox->setVisible(error.has_value());
    const bool copying = model_->isCopying.get();
    copy->setVisible(!copying);
    copy->setEnabled(!hostname.empty());
    progress->setVisible(copying);
  });
  resize(440, sizeHint().height());
}

}  // namespace orvek

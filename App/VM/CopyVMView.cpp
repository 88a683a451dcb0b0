/*
 * Builds the copy sheet's widgets once and keeps them in step with a CopyVMModel. Edits go from
 * the fields to the model's setters, and one rendering block carries the model's values back to
 * the widgets. Pressing Copy starts the model's copy in a task that holds the model, so the model
 * can outlive the dialog. On success the model closes the sheet through its dismiss callback,
 * which gets past the guard in reject() that keeps the sheet open during a copy.
 */
#include "App/VM/CopyVMView.h"

#include <QtCore/QPointer>
#include <QtGui/QShowEvent>
#include <QtGui/QTextDocument>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "App/Look/Sheet.h"
#include "App/Look/LineField.h"
#include "Platform/Cancellation.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

namespace {

QLabel* copyVMSectionHeader(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  setAppFont(label, AppFont::subheadline().withWeight(AppFont::Weight::semibold));
  setTextRole(label, ColorRole::secondaryText);
  return label;
}

QLabel* copyVMSectionFooter(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  setAppFont(label, AppFont::footnote());
  setTextRole(label, ColorRole::secondaryText);
  return label;
}

// The symbol is drawn at 14 and centred in a fixed 16 by 16 box, so the text beside it starts at
// the same place whichever symbol is used.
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
  // The model may still be copying after the dialog is destroyed. QPointer turns null then, so the
  // callback does nothing instead of reaching a dead dialog.
  QPointer<CopyVMView> self = this;
  model_->dismiss = [self] {
    if (self) self->dismiss();
  };
  build();
}

// A successful copy() calls this while isCopying is still true, so the guard in reject() has to be
// bypassed. The qualified call skips the override, and the flag lets through a reject() that
// arrives while the dialog is closing.
void CopyVMView::dismiss() {
  dismissing_ = true;
  QDialog::reject();
  dismissing_ = false;
}

void CopyVMView::reject() {
  // Returning without closing leaves the dialog visible, and QDialog then ignores the close event
  // of the window's close button too.
  if (model_->isCopying.peek() && !dismissing_) return;
  QDialog::reject();
}

void CopyVMView::showEvent(QShowEvent* event) {
  // Spontaneous show events come from the window system, for example when a minimised window is
  // restored. They must not replace a name the user has already typed.
  if (!event->spontaneous()) model_->appear();
  QDialog::showEvent(event);
}

void CopyVMView::build() {
  SheetScaffold sheet(this, {.objectName = QStringLiteral("copy-vm-sheet"),
                             .title = tr("Copy VM"),
                             .titleObjectName = QStringLiteral("copy-vm-title"),
                             .titleFont = AppFont::title3(),
                             .width = 440});
  QVBoxLayout* layout = sheet.body();

  // Source.
  layout->addWidget(copyVMSectionHeader(tr("Source"), this));
  auto* sourceRow = new QHBoxLayout();
  sourceRow->setSpacing(Metrics::snug);
  sourceRow->addWidget(copyVMSymbol("doc.on.doc", color(ColorRole::secondaryText, this), this));
  auto* source = new QLabel(QString::fromStdString(model_->sourceVMName()), this);
  source->setObjectName(QStringLiteral("copy-vm-source"));
  // Plain text keeps QLabel from guessing the format, so a name containing markup characters
  // appears literally. The labels for the refusal and the error do the same with text that can
  // come from the service.
  source->setTextFormat(Qt::PlainText);
  setAppFont(source, AppFont::body().monospaced());
  setTextRole(source, ColorRole::secondaryText);
  sourceRow->addWidget(source, 1);
  layout->addLayout(sourceRow);
  layout->addSpacing(10);

  // New name.
  layout->addWidget(copyVMSectionHeader(tr("New Name"), this));
  auto* name = new LineField(this);
  name->setObjectName(QStringLiteral("copy-vm-name-field"));
  name->setPlaceholderText(tr("VM Name"));
  setAppFont(name, AppFont::body().monospaced());
  layout->addWidget(name);
  auto* validation = new QLabel(this);
  validation->setObjectName(QStringLiteral("copy-vm-name-validation"));
  validation->setTextFormat(Qt::PlainText);
  validation->setWordWrap(true);
  setAppFont(validation, AppFont::caption());
  setTextRole(validation, ColorRole::error);
  validation->hide();
  layout->addWidget(validation);
  layout->addWidget(copyVMSectionFooter(tr("Lowercase letters, numbers, and hyphens."), this));
  layout->addSpacing(10);

  // Prompt: grows with its text from three to eight lines.
  layout->addWidget(copyVMSectionHeader(tr("Prompt"), this));
  auto* prompt = new QPlainTextEdit(this);
  prompt->setObjectName(QStringLiteral("copy-vm-prompt-field"));
  prompt->setPlaceholderText(tr("What should Drevan do after copying?"));
  // Tab moves on to the next control, so it types no tab character into the prompt.
  prompt->setTabChangesFocus(true);
  setAppFont(prompt, AppFont::body());
  layout->addWidget(prompt);
  auto fitPrompt = [prompt] {
    // QPlainTextEdit's document gives its height in lines, not pixels, and wrapped lines count as
    // well. That is why the value can be clamped against line counts and multiplied by the line
    // height below.
    const double lines = std::clamp(prompt->document()->size().height(), double(kCopyVMPromptMinLines),
                                    double(kCopyVMPromptMaxLines));
    const int lineHeight = prompt->fontMetrics().lineSpacing();
    // Everything around the text: frame, document margin and contents margins, on both sides. With
    // a line spacing of 17 and 10 for this sum, one line of text is clamped to three and gives 61
    // pixels, while twenty lines are clamped to eight and give 146; beyond that the field scrolls.
    const int frame = 2 * prompt->frameWidth() + int(std::ceil(2 * prompt->document()->documentMargin())) +
                      prompt->contentsMargins().top() + prompt->contentsMargins().bottom();
    prompt->setFixedHeight(int(std::ceil(lines * lineHeight)) + frame);
  };
  // The empty field has sent no change signal yet, so its first height is set by hand.
  fitPrompt();
  QObject::connect(prompt->document(), &QTextDocument::contentsChanged, prompt, fitPrompt);
  layout->addWidget(copyVMSectionFooter(tr("Optional. Drevan will run this after the copy completes."), this));

  // The error of the last attempt.
  auto* errorBox = new QWidget(this);
  errorBox->setObjectName(QStringLiteral("copy-vm-error"));
  auto* errorRow = new QHBoxLayout(errorBox);
  errorRow->setContentsMargins(Metrics::none, Metrics::medium, Metrics::none, Metrics::none);
  errorRow->setSpacing(Metrics::snug);
  errorRow->addWidget(copyVMSymbol("exclamationmark.triangle.fill", color(ColorRole::error, this), errorBox), 0,
                      Qt::AlignTop);
  auto* errorText = new QLabel(errorBox);
  errorText->setObjectName(QStringLiteral("copy-vm-error-text"));
  errorText->setTextFormat(Qt::PlainText);
  errorText->setWordWrap(true);
  errorText->setTextInteractionFlags(Qt::TextSelectableByMouse);
  setTextRole(errorText, ColorRole::error);
  setAppFont(errorText, AppFont::body());
  errorRow->addWidget(errorText, 1);
  errorBox->hide();
  layout->addWidget(errorBox);

  // Cancel and Copy; Return in a field presses neither.
  auto* cancel = sheet.addCancelButton(tr("Cancel"), QStringLiteral("copy-vm-cancel"), false);
  auto* copy = sheet.addPrimaryButton(tr("Copy"), QStringLiteral("copy-vm-copy"));
  auto* progress = new QProgressBar(this);
  progress->setObjectName(QStringLiteral("copy-vm-progress"));
  // An empty range makes the bar a busy indicator, as the copy reports no progress.
  progress->setRange(0, 0);
  progress->setTextVisible(false);
  // As wide as Copy, so the button row does not shift when one takes the other's place.
  progress->setFixedWidth(copy->sizeHint().width());
  progress->hide();
  sheet.addToButtonRow(progress);
  sheet.finish();

  const std::weak_ptr<CopyVMModel> weak = model_;
  QObject::connect(name, &LineField::textChanged, this, [weak](const QString& text) {
    if (auto model = weak.lock()) model->setHostname(text.toStdString());
  });
  QObject::connect(prompt, &QPlainTextEdit::textChanged, this, [weak, prompt] {
    if (auto model = weak.lock()) model->setPrompt(prompt->toPlainText().toStdString());
  });
  // Goes to dismiss() rather than reject(), so Cancel works during a copy too. It only closes the
  // sheet; the command already sent is not stopped.
  QObject::connect(cancel, &QPushButton::clicked, this, [this] { dismiss(); });
  QObject::connect(copy, &QPushButton::clicked, this, [weak] {
    auto model = weak.lock();
    if (!model || !model->canCopy()) return;
    // The copy keeps its model alive and finishes even if the sheet closes first.
    platform::TaskHandle<void>::start([model]() -> QCoro::Task<void> { co_await model->copy(); });
  });

  // Placed last because it needs every widget above to exist.
  platform::observeRendering(this, [this, name, prompt, validation, errorBox, errorText, copy, progress] {
    const std::string& hostname = model_->hostname.get();
    // Written only when different, so typing is not overwritten by its own echo. A random name
    // from appear() does get written; if the field's change signal then calls setHostname with
    // that same text, it returns early and the refusal stays.
    if (name->text().toStdString() != hostname) name->setText(QString::fromStdString(hostname));
    const std::string& promptText = model_->prompt.get();
    // setPlainText would reset the cursor and the undo history, so it must not run for text the
    // user has just typed.
    if (prompt->toPlainText().toStdString() != promptText) prompt->setPlainText(QString::fromStdString(promptText));
    const auto& refusal = model_->hostnameValidation.get();
    validation->setText(QString::fromStdString(refusal.value_or(std::string())));
    validation->setVisible(refusal.has_value());
    const auto& error = model_->error.get();
    errorText->setText(QString::fromStdString(error.value_or(std::string())));
    errorBox->setVisible(error.has_value());
    // Turns true only once the name check has passed, so Copy stays available during the check and
    // a second press can start over.
    const bool copying = model_->isCopying.get();
    copy->setVisible(!copying);
    copy->setEnabled(!hostname.empty());
    progress->setVisible(copying);
  });
}

}  // namespace orvek

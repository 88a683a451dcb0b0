/*
 * Builds the dialog's widgets once and from then on redraws them from the NewVMInlineSheet model.
 * User input goes into the model, and render() carries the model's state back to the widgets
 * whenever a value it reads changes. Showing the dialog starts the model's prepare() in
 * appearance_ and hiding it cancels that task, while a submission runs in a task that holds the
 * model and not the dialog. Every way of closing passes through the model's cancel(), which calls
 * back through `dismiss` to close the window.
 */
#include "App/VM/NewVMSheet.h"

#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtGui/QShowEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "App/Look/Sheet.h"
#include "App/VM/TagPickerField.h"
#include "App/Look/LineField.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

namespace {

// The name card: a rounded box in the grouped background, painted afresh so it follows the scheme.
class NewVMNameCard : public QWidget {
 public:
  explicit NewVMNameCard(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color(ColorRole::groupedBackground, this));
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
  }
};

// The button shows only a symbol, so the label serves as both its tooltip and its accessible name.
QToolButton* newVMSymbolButton(const char* symbol, const QString& label, const QString& id, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(id);
  button->setAccessibleName(label);
  button->setToolTip(label);
  button->setAutoRaise(true);
  button->setCursor(Qt::PointingHandCursor);
  setButtonRole(button, ColorRole::secondaryText, symbol);
  return button;
}

}  // namespace

NewVMSheet::NewVMSheet(std::shared_ptr<NewVMInlineSheet> model, QWidget* parent)
    : QDialog(parent), model_(std::move(model)) {
  SheetScaffold sheet(this, {.objectName = QStringLiteral("home-sheet-new-vm"),
                             .title = tr("New VM"),
                             .header = SheetHeader::toolbar,
                             .scrolls = true,
                             .scrollObjectName = QStringLiteral("new-vm-content"),
                             .bodyMargins = QMargins(16, 16, 16, 16),
                             .bodySpacing = 14,
                             .width = 440,
                             .height = 420});
  auto* cancel = sheet.addCancelButton(tr("Cancel"), QStringLiteral("new-vm-cancel"), false);
  spinner_ = new QProgressBar(this);
  spinner_->setObjectName(QStringLiteral("new-vm-progress"));
  // An empty range turns the bar into a busy indicator, as the length of the check is not known.
  spinner_->setRange(0, 0);
  spinner_->setTextVisible(false);
  spinner_->setFixedSize(48, 10);
  spinner_->hide();
  sheet.addToButtonRow(spinner_);
  create_ = sheet.addPrimaryButton(tr("Create"), QStringLiteral("new-vm-create"));
  QFont bold = create_->font();
  bold.setWeight(QFont::DemiBold);
  create_->setFont(bold);

  QWidget* content = sheet.bodyWidget();
  QVBoxLayout* stack = sheet.body();

  auto* card = new NewVMNameCard(content);
  card->setObjectName(QStringLiteral("new-vm-name-card"));
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(Metrics::medium, Metrics::medium, Metrics::medium, Metrics::medium);
  row->setSpacing(Metrics::compact);
  auto* symbol = new QLabel(card);
  symbol->setPixmap(Icons::pixmap("server.rack", 14, color(ColorRole::secondaryText, this)));
  row->addWidget(symbol);
  name_ = new LineField(card);
  name_->setObjectName(QStringLiteral("new-vm-hostname"));
  name_->setPlaceholderText(QStringLiteral("vm-name"));
  name_->setFrame(false);
  name_->setBackgroundVisible(false);
  name_->setAccessibleName(tr("VM name"));
  name_->setAttribute(Qt::WA_MacShowFocusRect, false);
  name_->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
  setAppFont(name_, AppFont::body().monospaced());
  row->addWidget(name_, 1);
  clear_ = newVMSymbolButton("xmark.circle.fill", tr("Clear name"), QStringLiteral("new-vm-clear-name"), card);
  row->addWidget(clear_);
  auto* random = newVMSymbolButton("shuffle", tr("Random name"), QStringLiteral("new-vm-random-name"), card);
  row->addWidget(random);
  stack->addWidget(card);

  error_ = new QLabel(content);
  error_->setObjectName(QStringLiteral("new-vm-hostname-error"));
  // A refusal can carry text from the service; as plain text, any markup in it is shown literally
  // and not interpreted by the label.
  error_->setTextFormat(Qt::PlainText);
  error_->setWordWrap(true);
  setAppFont(error_, AppFont::caption());
  setTextRole(error_, ColorRole::error);
  error_->hide();
  stack->addWidget(error_);

  // The callbacks given to the picker and the name field hold the model weakly, so they do not
  // prolong its life; once it is gone the picker sees no tags and edits are dropped.
  const std::weak_ptr<NewVMInlineSheet> weak = model_;
  picker_ = new TagPickerField(TagPickerBinding::of(model_->tags,
                                                    [weak] {
                                                      const auto m = weak.lock();
                                                      return m ? m->tagSummaries.get()
                                                               : std::vector<TagIntegrationSummary>{};
                                                    }),
                               220, content);
  picker_->hide();
  stack->addWidget(picker_);
  stack->addStretch(1);
  sheet.finish();

  // A running task can keep the model alive after the dialog is destroyed, so the hooks stored in
  // the model check for the dialog before touching it.
  QPointer<NewVMSheet> self = this;
  model_->focusHostname = [self] {
    if (self) self->name_->setFocus(Qt::OtherFocusReason);
  };
  model_->dismiss = [self] {
    // Calls the base class by name: the override would call cancel() on the model, which calls
    // `dismiss` again, without end.
    if (self) self->QDialog::reject();
  };
  // textEdited reports only the user's edits, so the setText in render() does not come back here
  // as a change of the name.
  connect(name_, &LineField::textEdited, this, [weak](const QString& text) {
    if (auto m = weak.lock()) m->setHostname(text.toStdString());
  });
  connect(name_, &LineField::returnPressed, this, [this] { submit(); });
  // The emptied name makes render() hide this button, so the focus is put back into the field for
  // typing on.
  connect(clear_, &QToolButton::clicked, this, [this] {
    model_->clearHostname();
    name_->setFocus(Qt::OtherFocusReason);
  });
  connect(random, &QToolButton::clicked, this, [this] { model_->randomizeHostname(); });
  connect(cancel, &QPushButton::clicked, this, [this] { model_->cancel(); });
  connect(create_, &QPushButton::clicked, this, [this] { submit(); });
  // The values render() reads with get() decide when it runs again.
  platform::observeRendering(this, [this] { render(); });
}

void NewVMSheet::submit() {
  // Return in the name field arrives here even while Create is disabled or hidden, so the state is
  // checked before a task is started.
  if (!model_->canSubmit()) return;
  // The submission keeps its model alive; Cancel ends it through the model.
  platform::TaskHandle<void>::start([model = model_]() -> QCoro::Task<void> { co_await model->submit(); });
}

// Escape and the window's close button reach QDialog through reject(), so they end a running
// submission just as Cancel does. The window itself closes when the model calls `dismiss`.
void NewVMSheet::reject() { model_->cancel(); }

void NewVMSheet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Spontaneous show events come from the window system, for instance when a minimised window is
  // restored. Preparing again then would take the focus and fill a name the user had cleared.
  if (event->spontaneous()) return;
  appearance_.cancel();
  appearance_ = platform::TaskHandle<void>::start([model = model_]() -> QCoro::Task<void> { co_await model->prepare(); });
}

void NewVMSheet::hideEvent(QHideEvent* event) {
  // Ends only the preparation, such as a tag load still waiting; a submission is ended by the
  // model's cancel() and not by hiding.
  appearance_.cancel();
  QDialog::hideEvent(event);
}

void NewVMSheet::render() {
  const std::string& hostname = model_->hostname.get();
  // Written only when it differs, because setText moves the cursor to the end. After a keystroke
  // the model already holds the same text, so someone inserting a letter in the middle of "devbox"
  // keeps their place.
  if (name_->text().toStdString() != hostname) name_->setText(QString::fromStdString(hostname));
  clear_->setVisible(!hostname.empty());
  const auto& refusal = model_->hostnameError.get();
  error_->setText(QString::fromStdString(refusal.value_or(std::string())));
  error_->setVisible(refusal.has_value());
  picker_->setVisible(!model_->tagSummaries.get().empty());
  const bool submitting = model_->isSubmitting.get();
  create_->setVisible(!submitting);
  spinner_->setVisible(submitting);
  // canSubmit() reads with peek(), so this line is brought up to date by the get() calls on
  // hostname and isSubmitting above; removing those would leave the button stale. A name of two
  // spaces shows the clear button but leaves Create disabled.
  create_->setEnabled(model_->canSubmit());
}

}  // namespace orvek

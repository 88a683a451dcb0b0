#include "App/Composer/ComposerRowView.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtGui/QTextDocument>
#include <QtWidgets/QApplication>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "App/Composer/ComposerRecordingViews.h"
#include "App/Composer/ComposerRow.h"
#include "App/Composer/ComposerStatusViews.h"
#include "App/Composer/ComposerTextEditor.h"
#include "App/Composer/ShrinkableWidth.h"
#include "App/Conversation/ChannelDeliveryState.h"
#include "App/Conversation/ChannelStreamMirror.h"
#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "App/Networking/Clipboard.h"
#include "App/Networking/ReevalCounters.h"
#include "App/Transcript/ComposerQuickReplies.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The round send button: a white arrow on an accent circle, grey while sending is not possible.
class SendButton : public QToolButton {
 public:
  explicit SendButton(QWidget* parent) : QToolButton(parent) {
    setObjectName(QStringLiteral("composer-send-button"));
    setAccessibleName(QStringLiteral("Send message"));
    setFixedSize(26, 26);
    setCursor(Qt::PointingHandCursor);
    setContextMenuPolicy(Qt::CustomContextMenu);
    // A keyboard stop (Space sends) that a click does not focus.
    setFocusPolicy(Qt::TabFocus);
  }
  void setReady(bool ready) {
    if (ready_ == ready) return;
    ready_ = ready;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (isDown()) p.setOpacity(0.7);
    const QColor fill = ready_ ? color(ColorRole::accent, this) : color(ColorRole::inactiveFill, false);
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    p.setPen(Qt::NoPen);
    p.setBrush(ready_ ? fill : (dark ? color(ColorRole::inactiveFill, true) : fill));
    p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    const QPixmap arrow = Icons::pixmap("arrow.up", 14, color(ColorRole::onTint, this));
    p.drawPixmap((width() - 14) / 2, (height() - 14) / 2, arrow);
    if (hasFocus()) {
      p.setBrush(Qt::NoBrush);
      // The focus ring: a light ring inside a dark one reads on the accent fill and on the grey one in both schemes.
      p.setPen(QPen(color(ColorRole::onTint, palette(), 230 / 255.0), 1.5));
      p.drawEllipse(QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5));
      p.setPen(QPen(color(ColorRole::primaryText, this), 1.5));
      p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
  }

 private:
  bool ready_ = false;
};

QToolButton* roundButton(const char* name, const char* symbol, const QString& help, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setAutoRaise(true);
  setButtonRole(b, ColorRole::secondaryText, symbol);
  b->setIconSize(QSize(16, 16));
  b->setFixedSize(26, 26);
  b->setToolTip(help);
  b->setAccessibleName(help);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

QWidget* slotHolder(const char* name, QWidget* parent) {
  auto* holder = new QWidget(parent);
  holder->setObjectName(QString::fromLatin1(name));
  auto* layout = new QHBoxLayout(holder);
  layout->setContentsMargins(Metrics::noMargins);
  layout->setSpacing(Metrics::snug);
  return holder;
}

}  // namespace

ComposerRowView::ComposerRowView(ComposerRow& row, QWidget* parent) : QFrame(parent), row_(row) {
  setObjectName(QStringLiteral("composer-row"));
  copyToClipboard = [](const std::string& text) { orvek::copyToClipboard(text); };
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(Metrics::noMargins);
  outer->setSpacing(Metrics::small);

  viewDraftLabel_ = new QLabel(this);
  viewDraftLabel_->setObjectName(QStringLiteral("view-draft"));
  setAppFont(viewDraftLabel_, AppFont::caption());
  setTextRole(viewDraftLabel_, ColorRole::secondaryText);
  viewDraftLabel_->setContentsMargins(Metrics::compact, Metrics::nudge, Metrics::compact, Metrics::nudge);
  outer->addWidget(viewDraftLabel_, 0, Qt::AlignLeft);

  card_ = new QFrame(this);
  card_->setObjectName(QStringLiteral("composer-card"));
  card_->setAttribute(Qt::WA_TranslucentBackground);
  auto* cardLayout = new QVBoxLayout(card_);
  cardLayout->setContentsMargins(Metrics::noMargins);
  cardLayout->setSpacing(Metrics::none);
  errorBlock_ = makeErrorBlock();
  cardLayout->addWidget(errorBlock_);
  auto* fieldArea = new QWidget(card_);
  auto* fieldLayout = new QVBoxLayout(fieldArea);
  fieldLayout->setContentsMargins(Metrics::regular, Metrics::medium, Metrics::regular, Metrics::snug);
  editor_ = new ComposerTextEditor(fieldArea);
  editor_->setLineLimits(1, 12);
  setAppFont(editor_, AppFont::points(15));
  // The field lies wholly on the card's fill: painting that fill itself keeps a keystroke from repainting the card.
  editor_->viewport()->setAutoFillBackground(true);
  fieldLayout->addWidget(editor_);
  cardLayout->addWidget(fieldArea);
  controls_ = makeControls();
  cardLayout->addWidget(controls_);
  recordingBarSlot_ = new QWidget(card_);
  recordingBarSlot_->setObjectName(QStringLiteral("composer-recording-slot"));
  auto* barLayout = new QVBoxLayout(recordingBarSlot_);
  barLayout->setContentsMargins(Metrics::medium, Metrics::none, Metrics::medium, Metrics::compact);
  barLayout->setSpacing(Metrics::none);
  recordingBarSlot_->hide();
  cardLayout->addWidget(recordingBarSlot_);
  outer->addWidget(card_);

  // The editor reports to the row.
  connect(editor_, &ComposerTextView::textChanged, this, [this] { reportText(); });
  connect(editor_, &ComposerTextEditor::submitted, this, [this] { row_.submit(false, false); });
  connect(editor_, &ComposerTextEditor::menuMoved, this, [this](int d) { row_.moveMenuSelection(d); });
  connect(editor_, &ComposerTextEditor::menuChosen, this, [this] { row_.chooseMenuSelection(); });
  connect(editor_, &ComposerTextEditor::menuCompleted, this, [this] { row_.completeMenuSelection(); });
  connect(editor_, &ComposerTextEditor::menuDismissed, this, [this] { row_.dismissMenu(); });
  connect(editor_, &ComposerTextEditor::slashInserted, this, [this] { row_.slashInserted(); });
  connect(editor_, &ComposerTextEditor::focusChanged, this, [this](bool focused) {
    row_.setFieldFocused(focused);
    update();
  });
  connect(editor_, &ComposerTextEditor::attachmentDragChanged, this, &ComposerRowView::attachmentDragChanged);

  // The field follows the row. It runs on every keystroke; the field repaints itself where a setter changes it, so
  // the render schedules no repaint of its own (that would repaint the card behind the field on every key).
  platform::observeRendering(static_cast<QObject*>(editor_), [this] {
    countEvaluation();
    // A text the editor reported is already shown; one the row wrote itself is copied in.
    const std::string& text = row_.text.get();
    if (!row_.textCameFromEditor()) editor_->setTextIfDifferent(qs(text));
    editor_->setPlaceholder(qs(row_.placeholderText()));
    editor_->setTabTypesPlaceholder(row_.showsSuggestionPlaceholder());
    editor_->setMenuNavigationActive(row_.menuNavigationActive());
    const bool editable = !row_.isSending.get() && row_.draftIsEditable();
    editor_->setReadOnly(!editable);
  });
  // Focus requests.
  auto lastFocusTick = std::make_shared<std::int64_t>(row_.focusTick.peek());
  platform::observeRendering(this, [this, lastFocusTick] {
    countEvaluation();
    const auto tick = row_.focusTick.get();
    if (tick == *lastFocusTick) return;
    *lastFocusTick = tick;
    if (!isVisible()) return;
    QWidget* focused = QApplication::focusWidget();
    if (row_.lastFocusRequestIsGentle() && focused && focused->window() == window()) return;
    editor_->setFocus(Qt::OtherFocusReason);
  });
  platform::observeRendering(viewDraftLabel_, [this] {
    countEvaluation();
    const bool shown = row_.hasViewDraftLabel();
    viewDraftLabel_->setVisible(shown);
    if (shown) viewDraftLabel_->setText(tr("From %1").arg(qs(row_.viewDraftSource())));
  });
  platform::observeRendering(errorBlock_, [this] {
    countEvaluation();
    const auto& error = row_.sendError.get();
    errorBlock_->setVisible(error.has_value());
    update();
    if (!error) return;
    errorText_->setText(tr("Failed to send: %1").arg(qs(*error)));
    const auto& details = row_.sendErrorDetails.get();
    detailsButton_->setVisible(details.has_value());
    const bool open = details && row_.showSendErrorDetails.get();
    detailsButton_->setText(open ? tr("Hide") : tr("Details"));
    detailsBox_->setVisible(open);
    if (open) {
      detailsText_->setText(qs(details->description()));
      copyTraceButton_->setVisible(details->traceID && !details->traceID->empty());
    }
  });
  // The controls follow the text on every keystroke; renderControls repaints the card only when they change.
  platform::observeRendering(static_cast<QObject*>(this), [this] {
    countEvaluation();
    renderControls();
  });
  platform::observeRendering(quickReplies_, [this] {
    countEvaluation();
    renderQuickReplies();
  });
}

void ComposerRowView::countEvaluation() const {
  if (ReevalCounters* counters = row_.inputs().counters) counters->bump("ComposerRow");
}

ComposerRowView::~ComposerRowView() {
  // The row reads a text it has not read yet while the field is still there.
  row_.fieldText();
  // ~QWidget deletes the field after this view is gone, and a focused field loses its focus then: its signals stop
  // here, and the row learns now that the field no longer has focus.
  const bool fieldFocused = editor_->hasFocus();
  editor_->disconnect(this);
  if (fieldFocused) row_.setFieldFocused(false);
}

void ComposerRowView::reportText() {
  // A short text, or one that may open a menu, goes to the row whole; a long one is read by the row when it needs it,
  // so a keystroke in a long paste costs no more than in a short text.
  // While a long paste goes in the row reads the field as the whole paste leaves it.
  if (!editor_->pasteInProgress() && (editor_->length() + 1 <= kLongTextCharacters || editor_->paragraphText(0).startsWith(u'/'))) {
    row_.editText(editor_->toPlainText().toStdString());
    return;
  }
  const auto leading = editor_->leading();
  row_.editLongText(
      [editor = QPointer<ComposerTextEditor>(editor_)] {
        return editor ? editor->wholeText().toStdString() : std::string();
      },
      {.hasContent = leading.hasContent, .commandLike = leading.commandLike});
}

QWidget* ComposerRowView::slot(Slot which) const { return slots_[static_cast<int>(which)]; }

QWidget* ComposerRowView::makeErrorBlock() {
  auto* block = new QWidget(card_);
  block->setObjectName(QStringLiteral("composer-send-error"));
  auto* layout = new QVBoxLayout(block);
  layout->setContentsMargins(Metrics::roomy, Metrics::medium, Metrics::roomy, Metrics::snug);
  layout->setSpacing(Metrics::small);
  auto* line = new QHBoxLayout();
  line->setSpacing(Metrics::snug);
  auto* icon = new QLabel(block);
  icon->setPixmap(Icons::pixmap("exclamationmark.circle.fill", 12, color(ColorRole::error, this)));
  line->addWidget(icon, 0, Qt::AlignTop);
  errorText_ = new QLabel(block);
  errorText_->setObjectName(QStringLiteral("composer-send-error-message"));
  errorText_->setWordWrap(true);
  setAppFont(errorText_, AppFont::caption());
  setTextRole(errorText_, ColorRole::error);
  line->addWidget(errorText_, 1);
  detailsButton_ = new QPushButton(block);
  detailsButton_->setObjectName(QStringLiteral("composer-send-error-details"));
  detailsButton_->setFlat(true);
  detailsButton_->setCursor(Qt::PointingHandCursor);
  setAppFont(detailsButton_, AppFont::caption2().withWeight(AppFont::Weight::medium));
  setTextRole(detailsButton_, ColorRole::error);
  connect(detailsButton_, &QPushButton::clicked, this,
          [this] { row_.showSendErrorDetails.set(!row_.showSendErrorDetails.peek()); });
  line->addWidget(detailsButton_, 0, Qt::AlignTop);
  layout->addLayout(line);

  detailsBox_ = new QFrame(block);
  detailsBox_->setObjectName(QStringLiteral("composer-send-error-box"));
  auto* box = new QVBoxLayout(detailsBox_);
  box->setContentsMargins(Metrics::compact, Metrics::compact, Metrics::compact, Metrics::compact);
  box->setSpacing(Metrics::snug);
  detailsText_ = new QLabel(detailsBox_);
  detailsText_->setObjectName(QStringLiteral("composer-send-error-details-text"));
  detailsText_->setWordWrap(true);
  detailsText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  setAppFont(detailsText_, AppFont::caption2().monospaced());
  setTextRole(detailsText_, ColorRole::secondaryText);
  box->addWidget(detailsText_);
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(Metrics::medium);
  auto* copy = new QPushButton(tr("Copy"), detailsBox_);
  copy->setObjectName(QStringLiteral("composer-send-error-copy"));
  copyTraceButton_ = new QPushButton(tr("Copy Trace ID"), detailsBox_);
  copyTraceButton_->setObjectName(QStringLiteral("composer-send-error-copy-trace"));
  for (auto* b : {copy, copyTraceButton_}) {
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    setAppFont(b, AppFont::caption2());
    setButtonRole(b, ColorRole::error, b == copy ? "doc.on.doc" : "number");
    buttons->addWidget(b);
  }
  buttons->addStretch(1);
  connect(copy, &QPushButton::clicked, this, [this] {
    if (const auto& d = row_.sendErrorDetails.peek()) copyToClipboard(d->description());
  });
  connect(copyTraceButton_, &QPushButton::clicked, this, [this] {
    if (const auto& d = row_.sendErrorDetails.peek(); d && d->traceID) copyToClipboard(*d->traceID);
  });
  box->addLayout(buttons);
  setRoleStyleSheet(detailsBox_, [](const QPalette& p) {
    QColor tint = color(ColorRole::error, p);
    tint.setAlphaF(0.08f);
    return QStringLiteral("QFrame#composer-send-error-box { background: %1; border-radius: 8px; }").arg(cssColor(tint));
  });
  layout->addWidget(detailsBox_);
  block->hide();
  return block;
}

QWidget* ComposerRowView::makeControls() {
  auto* controls = new QWidget(card_);
  controls->setObjectName(QStringLiteral("composer-controls"));
  auto* layout = new QHBoxLayout(controls);
  layout->setContentsMargins(Metrics::compact, Metrics::none, Metrics::compact, Metrics::compact);
  layout->setSpacing(Metrics::snug);
  slots_[static_cast<int>(Slot::plusMenu)] = slotHolder("composer-plus-slot", controls);
  layout->addWidget(slots_[static_cast<int>(Slot::plusMenu)]);
  // The settings menu and the activity strip share what the fixed controls leave. Short of room the strip takes
  // its short forms first, then the settings menu shrinks (its folder to its compact form, then its title, down to
  // "…"); with less still the strip gives way and the menu takes the room back.
  auto* shared = new QWidget(controls);
  shared->setObjectName(QStringLiteral("composer-menu-and-activity"));
  shared->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
  auto* giveWay = new GiveWayLayout(shared, Metrics::snug);
  slots_[static_cast<int>(Slot::settingsMenu)] = slotHolder("composer-settings-slot", shared);
  slots_[static_cast<int>(Slot::activity)] = slotHolder("composer-activity-slot", shared);
  auto* settings = slots_[static_cast<int>(Slot::settingsMenu)];
  giveWay->addPart(settings, {.shrinks = 1, .least = [settings] {
                                const auto* row = giveWayRowOf(settings);
                                return row ? row->floorWidth() : settings->minimumSizeHint().width();
                              }});
  giveWay->addPart(slots_[static_cast<int>(Slot::activity)], {.shrinks = 0, .givesWay = 0});
  layout->addWidget(shared);
  slots_[static_cast<int>(Slot::camera)] = slotHolder("composer-camera-slot", controls);
  layout->addWidget(slots_[static_cast<int>(Slot::camera)]);
  layout->addStretch(1);
  clearButton_ = roundButton("composer-clear-button", "xmark.circle.fill", tr("Clear message"), controls);
  // It shows only while the field has focus, so it is no keyboard stop (the field clears from the keyboard itself).
  clearButton_->setFocusPolicy(Qt::NoFocus);
  connect(clearButton_, &QToolButton::clicked, this, [this] { row_.clearMessage(); });
  layout->addWidget(clearButton_);
  quickReplies_ = new ComposerQuickReplies(controls);
  layout->addWidget(quickReplies_);
  slots_[static_cast<int>(Slot::jumpToMessage)] = slotHolder("composer-jump-slot", controls);
  layout->addWidget(slots_[static_cast<int>(Slot::jumpToMessage)]);
  slots_[static_cast<int>(Slot::record)] = slotHolder("composer-record-slot", controls);
  layout->addWidget(slots_[static_cast<int>(Slot::record)]);
  auto* send = new SendButton(controls);
  sendButton_ = send;
  connect(sendButton_, &QToolButton::clicked, this, [this] { row_.submit(false, false); });
  connect(sendButton_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("composer-send-menu"));
    if (row_.stream().isWorking().peek() || row_.delivery().isCancelling.peek()) {
      auto* stop = menu.addAction(Icons::icon("stop.circle"), tr("Stop agent"), [this] { row_.cancelAgentTurn(); });
      stop->setObjectName(QStringLiteral("composer-menu-stop"));
      stop->setEnabled(!row_.delivery().isCancelling.peek());
    }
    menu.addAction(Icons::icon("clock"), tr("Queue after agent finishes"), [this] { row_.submit(true, false); })
        ->setEnabled(row_.canQueueAfterAgent());
    menu.addAction(Icons::icon("arrow.down.right.and.arrow.up.left"), tr("Compact and send"),
                   [this] { row_.submit(false, true); })
        ->setEnabled(row_.canCompactAndSend());
    menu.exec(sendButton_->mapToGlobal(at));
  });
  layout->addWidget(sendButton_);
  stopButton_ = new ComposerStopButton(row_.inputs().model, 26, controls);
  layout->addWidget(stopButton_);
  // Tab reaches the stop control in the send control's place.
  QWidget::setTabOrder(sendButton_, stopButton_);
  return controls;
}

void ComposerRowView::renderControls() {
  const bool recording = row_.isRecordingHere();
  followRecordingFocus(recording);
  const bool stop = row_.showsStopButton();
  stopButton_->setVisible(stop);
  sendButton_->setVisible(!stop);
  const bool canSend = row_.canSend();
  static_cast<SendButton*>(sendButton_)->setReady(canSend);
  sendButton_->setEnabled(canSend);
  sendButton_->setToolTip(qs(row_.sendHelpText()));
  const bool clear = row_.showsClearButton();
  clearButton_->setVisible(clear);
  const bool sending = row_.isSending.get();
  slot(Slot::plusMenu)->setEnabled(!sending);
  // This render runs on every keystroke (the send control follows the text); the card is painted again only when
  // the controls it shows changed, not for each key.
  const int shown = (recording ? 1 : 0) | (stop ? 2 : 0) | (canSend ? 4 : 0) | (clear ? 8 : 0) | (sending ? 16 : 0);
  if (shown == shownControls_) return;
  shownControls_ = shown;
  update();
}

void ComposerRowView::followRecordingFocus(bool recording) {
  if (recording == barShown_) {
    controls_->setVisible(!recording);
    recordingBarSlot_->setVisible(recording);
    return;
  }
  barShown_ = recording;
  QWidget* focused = QApplication::focusWidget();
  if (recording) {
    // A record button that had the keyboard lost it when it was disabled; it is where the keyboard was.
    for (auto* buttons : findChildren<ComposerRecordButtons*>()) {
      if (QWidget* origin = buttons->focusAtStart()) focused = origin;
    }
  }
  const bool focusHere = focused && focused->window() == window();
  if (recording) {
    focusBeforeRecording_ = focusHere ? focused : nullptr;
    controls_->setVisible(false);
    recordingBarSlot_->setVisible(true);
    if (!focusHere) return;
    if (auto* bar = recordingBarSlot_->findChild<ComposerRecordingBar*>()) bar->takeFocus();
    return;
  }
  // Only a focus still in the bar (or lost with it) goes back; one the user moved elsewhere stays.
  auto* bar = recordingBarSlot_->findChild<ComposerRecordingBar*>();
  const bool focusInBar =
      (focused && recordingBarSlot_->isAncestorOf(focused)) || (bar && bar->takeFocusLeftAtEnd());
  const bool focusLost = !focused || !focused->isVisible();
  recordingBarSlot_->setVisible(false);
  controls_->setVisible(true);
  if (!focusInBar && !(focusLost && focusBeforeRecording_)) return;
  // The record button comes back enabled on its own render, one turn later.
  QTimer::singleShot(0, this, [this, before = focusBeforeRecording_] {
    QWidget* target = before && before->isVisible() && before->isEnabled() ? before.data() : editor_;
    target->setFocus(Qt::OtherFocusReason);
  });
  focusBeforeRecording_ = nullptr;
}

void ComposerRowView::renderQuickReplies() {
  const auto replies = row_.visibleQuickReplies();
  quickReplies_->setVisible(!replies.empty());
  if (replies == shownReplies_) return;
  shownReplies_ = replies;
  quickReplies_->setReplies(replies, [this](const std::string& reply) { row_.sendQuickReply(reply); });
}

void ComposerRowView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF card = QRectF(card_->geometry()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath shape;
  shape.addRoundedRect(card, 12, 12);
  QColor shadow = color(ColorRole::shadow, palette(), static_cast<int>(255 * 0.06) / 255.0);
  p.fillPath(shape.translated(0, 2), shadow);
  p.fillPath(shape, palette().color(QPalette::Base));
  if (row_.isFieldFocused.peek()) {
    QColor accent = color(ColorRole::accent, this);
    accent.setAlphaF(0.55);
    p.setPen(QPen(accent, 1));
  } else {
    QColor line = color(ColorRole::primaryText, this);
    line.setAlphaF(0.14);
    p.setPen(QPen(line, 0.5));
  }
  p.drawPath(shape);
  if (row_.sendError.peek()) {
    QColor red = color(ColorRole::error, this);
    red.setAlphaF(0.7);
    p.setPen(QPen(red, 1));
    p.drawPath(shape);
  }
}

void ComposerRowView::showEvent(QShowEvent* event) {
  QFrame::showEvent(event);
  row_.appear();
}

void ComposerRowView::hideEvent(QHideEvent* event) {
  QFrame::hideEvent(event);
}

}  // namespace orvek

#include "moc_ComposerRowView.cpp"

/*
 * Paints the stop control and echoes messages that are still being sent. Cancelling state flows
 * down: the button's observer reads it from the model and hands it to the glyph, which hands it to
 * the spinning arc. A click travels the other way, through the confirmation to the model. The two
 * pending rows turn observed state into a list of entries, and their shared base class matches its
 * bubble widgets to that list.
 */
#include "App/Composer/ComposerStatusViews.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <cmath>

#include "App/Conversation/ChannelViewModel.h"
#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Metrics.h"
#include "App/Transcript/ChatBubbleRules.h"
#include "App/Transcript/MessageGroupView.h"
#include "Platform/Widgets/FrameClock.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

// ---- Spinner ----

SpinnerArcView::SpinnerArcView(QWidget* parent)
    : QWidget(parent), spin_(new platform::FrameClock(this, 30, [this](platform::Duration elapsed) {
        // The angle comes from the elapsed time, not from a step added per tick, so a late frame
        // does not slow the turn. At 1.5 s with a 1.2 s turn the remainder is 0.3 s, a quarter of
        // a turn, so 90 degrees.
        angle_ = std::fmod(platform::toSeconds(elapsed), turn_) / turn_ * 360.0;
        update();
      })) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SpinnerArcView::setCancelling(bool cancelling) {
  // Without this return, a repeated value would throw the arc back to its starting angle.
  if (cancelling == cancelling_) return;
  cancelling_ = cancelling;
  restartSpin();
}

double SpinnerArcView::turnSeconds() const {
  return spin_->isRunning() ? turn_ : 0;
}

void SpinnerArcView::restartSpin() {
  spin_->stop();
  angle_ = 0;
  // While hidden, the clock stays stopped and turn_ keeps its old value. showEvent() comes back
  // here, so a change of cancelling_ made in the meantime sets the speed then.
  if (!isVisible()) return;
  turn_ = cancelling_ ? 0.6 : 1.2;
  spin_->start();
  update();
}

void SpinnerArcView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  restartSpin();
}

void SpinnerArcView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  spin_->stop();
}

void SpinnerArcView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor stroke = color(ColorRole::secondaryText, this);
  stroke.setAlphaF(0.45);
  QPen pen(stroke, 1.5);
  pen.setCapStyle(Qt::RoundCap);
  p.setPen(pen);
  const double side = std::min(width(), height());
  // Half the pen width is left free at each edge so the stroke is not clipped: a side of 23 gives
  // a radius of 10.75, and the stroke ends at 11.5.
  const double radius = (side - 1.5) / 2;
  const QPointF centre(width() / 2.0, height() / 2.0);
  // Moving the origin to the centre has to come before the rotation, or the arc would swing around
  // the widget's corner.
  p.translate(centre);
  p.rotate(angle_);
  // A quarter circle from the top to the right.
  p.drawArc(QRectF(-radius, -radius, radius * 2, radius * 2), 90 * 16, -90 * 16);
}

// ---- Stop glyph ----

StopButton::StopButton(bool cancelling, double size, QWidget* parent)
    : QWidget(parent), cancelling_(cancelling), size_(size), spinner_(new SpinnerArcView(this)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // Rounded up so a fractional size still fits: 22.5 gives a 23 pixel widget, while the square is
  // still measured from 22.5.
  setFixedSize(static_cast<int>(std::ceil(size)), static_cast<int>(std::ceil(size)));
  spinner_->setCancelling(cancelling);
}

void StopButton::setCancelling(bool cancelling) {
  cancelling_ = cancelling;
  spinner_->setCancelling(cancelling);
  update();
}

void StopButton::resizeEvent(QResizeEvent*) {
  // For a size of 26 this is 22.75, rounded to 23. The integer division below then puts the arc at
  // 1, with the odd pixels left over on the right and bottom.
  const int side = static_cast<int>(std::lround(size_ * 0.875));
  spinner_->setGeometry((width() - side) / 2, (height() - side) / 2, side, side);
}

void StopButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor fill = cancelling_ ? color(ColorRole::secondaryText, this) : color(ColorRole::destructive, this);
  if (cancelling_) fill.setAlphaF(0.6);
  const double side = squareSide();
  QPainterPath path;
  path.addRoundedRect(QRectF((width() - side) / 2, (height() - side) / 2, side, side), squareRadius(),
                      squareRadius());
  p.fillPath(path, fill);
}

// ---- Composer stop button ----

ComposerStopButton::ComposerStopButton(std::shared_ptr<ChannelViewModel> model, double size, QWidget* parent)
    : QAbstractButton(parent), model_(std::move(model)), glyph_(new StopButton(false, size, this)) {
  setObjectName(QStringLiteral("composer-stop"));
  setToolTip(tr("Stop (Ctrl+.)"));
  // A keyboard stop (Space asks to stop) that a click does not focus; the window's Stop command is Ctrl+.
  setFocusPolicy(Qt::TabFocus);
  setCursor(Qt::PointingHandCursor);
  setFixedSize(glyph_->size());
  // Return picks Stop, as it is the default button. Escape or closing the box counts as Cancel, so
  // the comparison is false and the turn goes on.
  confirm = [](QWidget* parent) {
    QMessageBox box(parent);
    box.setWindowTitle(tr("Stop Drevan?"));
    box.setText(tr("Stop Drevan?"));
    auto* stop = box.addButton(tr("Stop"), QMessageBox::DestructiveRole);
    stop->setObjectName(QStringLiteral("composer-stop-confirm"));
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(stop);
    box.exec();
    return box.clickedButton() == stop;
  };
  connect(this, &QAbstractButton::clicked, this, [this] {
    // Checked here as well, so that a click during a cancel opens no box even if render() has not
    // yet disabled the button.
    if (model_->delivery().isCancelling.peek()) return;
    // An empty confirm cancels nothing; calling it would throw.
    if (confirm && confirm(this)) model_->cancelAgentTurn();
  });
  platform::observeRendering(this, [this] { render(); });
}

// The click handler leaves the button's look alone: glyph, enabled state and accessible name
// change here, from the model's state.
void ComposerStopButton::render() {
  const bool cancelling = model_->delivery().isCancelling.get();
  glyph_->setCancelling(cancelling);
  setEnabled(!cancelling);
  setAccessibleName(cancelling ? tr("Cancelling") : tr("Stop"));
}

QSize ComposerStopButton::sizeHint() const { return glyph_->size(); }

void ComposerStopButton::paintEvent(QPaintEvent*) {
  if (!hasFocus()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(color(ColorRole::accent, this), 1.5));
  // The inset of 1 leaves room for the outer half of the pen, 0.75.
  p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
}

// ---- Messages on their way ----

PendingBubblesRow::PendingBubblesRow(QWidget* parent) : QWidget(parent) {
  // showEntries() adds its rows through layout(), so this must exist before a subclass's observer
  // runs.
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(Metrics::noMargins);
  column->setSpacing(Metrics::none);
}

PendingFirstMessageRow::PendingFirstMessageRow(std::shared_ptr<const ChannelComposerSession> composer, QWidget* parent)
    : PendingBubblesRow(parent), composer_(std::move(composer)) {
  setObjectName(QStringLiteral("first-send-row"));
  platform::observeRendering(this, [this] {
    std::vector<Entry> entries;
    if (const auto& first = composer_->pendingFirstMessage.get()) entries.push_back({first->correlation.text, first->isAccepted});
    setVisible(!entries.empty());
    showEntries(entries);
  });
}

PendingSendsRow::PendingSendsRow(Parts parts, QWidget* parent) : PendingBubblesRow(parent), parts_(std::move(parts)) {
  setObjectName(QStringLiteral("pending-sends-row"));
  platform::observeRendering(this, [this] {
    std::vector<Entry> entries;
    if (!parts_.composer->pendingFirstMessage.get()) {
      for (const auto& sent : parts_.delivery->pendingSends.get()) entries.push_back({sent.correlation.text, sent.isAccepted});
    }
    setVisible(!entries.empty());
    showEntries(entries);
  });
}

// Bubbles are matched to entries by position, not identity. When A, B, C becomes B, C, the third
// row is deleted and the first two get new text bubbles.
void PendingBubblesRow::showEntries(const std::vector<Entry>& entries) {
  while (static_cast<int>(bubbles_.size()) > static_cast<int>(entries.size())) {
    // The row owns its column, text and status widgets, so this one delete frees them and takes
    // the row out of the layout.
    delete bubbles_.back().row;
    bubbles_.pop_back();
  }
  while (bubbles_.size() < entries.size()) {
    Bubble bubble;
    bubble.row = new QWidget(this);
    auto* outer = new QHBoxLayout(bubble.row);
    outer->setContentsMargins(Metrics::none, Metrics::tight, Metrics::none, Metrics::tight);
    outer->addStretch(1);
    auto* column = new QWidget(bubble.row);
    // As wide as the delivered message's bubble, so its text wraps the same and does not jump when it arrives.
    column->setMaximumWidth(ChatBubbleRules::kUserMaxWidth);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(Metrics::noMargins);
    stack->setSpacing(Metrics::snug);
    bubble.stack = stack;
    bubble.status = new QLabel(column);
    bubble.status->setObjectName(QStringLiteral("first-send-status"));
    setAppFont(bubble.status, AppFont::caption());
    setTextRole(bubble.status, ColorRole::secondaryText);
    stack->addWidget(bubble.status, 0, Qt::AlignRight);
    outer->addWidget(column);
    layout()->addWidget(bubble.row);
    bubbles_.push_back(bubble);
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The null test matters for an empty text: shownText starts out empty too, so comparing alone
    // would never create the bubble. An unchanged text keeps its widget, and only the status is
    // updated.
    Bubble& bubble = bubbles_[i];
    // The sent text in the bubble the transcript will show it in.
    if (!bubble.text || bubble.shownText != entries[i].text) {
      delete bubble.text;
      bubble.text = new UserTextBubble(entries[i].text, bubble.stack->parentWidget());
      bubble.text->setObjectName(QStringLiteral("first-send-pending"));
      // Index 0 puts the text above the status label, which was added when the row was built.
      bubble.stack->insertWidget(0, bubble.text, 0, Qt::AlignRight);
      bubble.shownText = entries[i].text;
    }
    bubble.status->setText(entries[i].accepted ? tr("Sent · syncing…") : tr("Sending…"));
  }
}

}  // namespace orvek

#include "moc_ComposerStatusViews.cpp"

#include "App/Composer/ShrinkableWidth.h"

#include "App/Look/EllipsisLabel.h"

#include <QtCore/QEvent>
#include <QtWidgets/QLayout>

#include <algorithm>

namespace orvek {

void layOutNow(QWidget* widget) {
  if (!widget || !widget->isVisible()) return;
  widget->updateGeometry();
  // Each layout activated takes its widget's new ideal size to the layout of the box around it.
  for (QWidget* box = widget; box; box = box->parentWidget()) {
    if (QLayout* layout = box->layout()) layout->activate();
    if (box->isWindow()) break;
  }
}

ShrinkableWidth::ShrinkableWidth(QWidget* child, QWidget* parent) : QWidget(parent), child_(child) {
  child_->setParent(this);
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

QSize ShrinkableWidth::sizeFor(std::optional<int> proposedWidth, QSize ideal) {
  const int width = proposedWidth ? std::clamp(*proposedWidth, 0, std::max(0, ideal.width())) : ideal.width();
  return QSize(width, ideal.height());
}

QSize ShrinkableWidth::sizeHint() const { return child_->sizeHint(); }

QSize ShrinkableWidth::minimumSizeHint() const {
  // An eliding title keeps the room it can still be read in; any other child gives way entirely.
  const QSize ideal = child_->sizeHint();
  const auto* eliding = qobject_cast<const ElidingToolButton*>(child_);
  const int least = eliding ? std::clamp(eliding->minimumSizeHint().width(), 0, std::max(0, ideal.width())) : 0;
  return QSize(least, ideal.height());
}

void ShrinkableWidth::resizeEvent(QResizeEvent*) {
  // The child gets the whole width the box was given, pinned to the left and centred vertically.
  const QSize size = sizeFor(width(), child_->sizeHint());
  child_->setGeometry(0, (height() - size.height()) / 2, size.width(), size.height());
}

bool ShrinkableWidth::event(QEvent* event) {
  // A child whose ideal size changed (a new title) asks the box's layout again; Qt posts that request only while
  // the box is shown, so a box shown again asks too, for a title set while it was hidden.
  if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show) updateGeometry();
  return QWidget::event(event);
}

ElidingToolButton::ElidingToolButton(QWidget* parent) : QToolButton(parent) {}

void ElidingToolButton::setFullText(const QString& text) {
  if (text == full_ && !this->text().isEmpty()) return;
  full_ = text;
  elide();
  updateGeometry();
}

QSize ElidingToolButton::sizeHint() const {
  // The hint of the shown text, widened by what the cut took away.
  const QSize shown = QToolButton::sizeHint();
  const QFontMetrics metrics(font());
  return {shown.width() + metrics.horizontalAdvance(full_) - metrics.horizontalAdvance(text()), shown.height()};
}

QSize ElidingToolButton::minimumSizeHint() const {
  // Room for the start of the text and "…": a cut title still says what it is.
  const QFontMetrics metrics(font());
  const QString start = full_.size() > kReadableCharacters ? full_.left(kReadableCharacters) + QChar(0x2026) : full_;
  return {padding() + metrics.horizontalAdvance(start), QToolButton::sizeHint().height()};
}

int ElidingToolButton::padding() const {
  // What the button adds around its text, measured with the text it shows: a button showing no text at all (never
  // the case once it has one) would measure a style's minimum instead.
  const QFontMetrics metrics(font());
  return QToolButton::sizeHint().width() - metrics.horizontalAdvance(text());
}

void ElidingToolButton::resizeEvent(QResizeEvent* event) {
  QToolButton::resizeEvent(event);
  elide();
}

void ElidingToolButton::changeEvent(QEvent* event) {
  QToolButton::changeEvent(event);
  if (event->type() == QEvent::FontChange) elide();
}

void ElidingToolButton::elide() {
  const QString shown = EllipsisLabel::elided(full_, QFontMetrics(font()), width() - padding());
  if (shown != text()) setText(shown);
}

}  // namespace orvek

#include "moc_ShrinkableWidth.cpp"

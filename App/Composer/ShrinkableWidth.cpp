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

QSize ShrinkableWidth::sizeHint() const {
  const QSize ideal = child_->sizeHint();
  return reserved_ ? QSize(std::max(ideal.width(), reserved_->first), ideal.height()) : ideal;
}

QSize ShrinkableWidth::minimumSizeHint() const {
  // An eliding title keeps the room it can still be read in; any other child gives way entirely.
  const QSize ideal = sizeHint();
  const auto* eliding = qobject_cast<const ElidingToolButton*>(child_);
  int least = eliding ? eliding->minimumSizeHint().width() : 0;
  if (reserved_) least = std::max(least, reserved_->second);
  return QSize(std::clamp(least, 0, std::max(0, ideal.width())), ideal.height());
}

void ShrinkableWidth::reserve(int ideal, int least) {
  if (reserved_ == std::pair(ideal, least)) return;
  reserved_ = std::pair(ideal, least);
  updateGeometry();
}

void ShrinkableWidth::release() {
  if (!reserved_) return;
  reserved_.reset();
  updateGeometry();
}

void ShrinkableWidth::resizeEvent(QResizeEvent*) { placeChild(); }

void ShrinkableWidth::placeChild() {
  // The child gets the whole width the box was given, up to its own ideal, pinned to the left and centred
  // vertically.
  const QSize size = sizeFor(width(), child_->sizeHint());
  child_->setGeometry(0, (height() - size.height()) / 2, size.width(), size.height());
}

bool ShrinkableWidth::event(QEvent* event) {
  // A child whose ideal size changed (a new title) asks the box's layout again; Qt posts that request only while
  // the box is shown, so a box shown again asks too, for a title set while it was hidden. A box that keeps its
  // width (the room it reserves) places its child again itself.
  if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show) {
    updateGeometry();
    placeChild();
  }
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
  return {leastWidthFor(full_), QToolButton::sizeHint().height()};
}

int ElidingToolButton::idealWidthFor(const QString& text) const {
  return padding() + QFontMetrics(font()).horizontalAdvance(text);
}

int ElidingToolButton::leastWidthFor(const QString& text) const {
  // Room for the start of the text and "…": a cut title still says what it is.
  const QString start = text.size() > kReadableCharacters ? text.left(kReadableCharacters) + QChar(0x2026) : text;
  return padding() + QFontMetrics(font()).horizontalAdvance(start);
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

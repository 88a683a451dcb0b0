/*
 * Keeps the full text apart from the text QLabel shows, and derives the shown text again whenever
 * the text, width, font or style changes. Both size hints are computed from the full text or the
 * ellipsis, not from what is shown. Otherwise a cut label would ask for only its cut width and not
 * grow back when space returns.
 */
#include "App/Look/EllipsisLabel.h"

#include <QtCore/QEvent>

#include <algorithm>
#include "App/Look/PlainToolTip.h"

namespace orvek {

namespace {
const QString kEllipsis = QStringLiteral("\u2026");
}  // namespace

EllipsisLabel::EllipsisLabel(const QString& text, QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  setFullText(text);
}

QString EllipsisLabel::elided(const QString& text, const QFontMetrics& metrics, int width) {
  if (text.isEmpty() || metrics.horizontalAdvance(text) <= width) return text;
  const QString cut = metrics.elidedText(text, Qt::ElideRight, std::max(0, width));
  // The font's cut may round the ellipsis past the room left for it: the ellipsis alone then.
  return cut.isEmpty() ? kEllipsis : cut;
}

void EllipsisLabel::setFullText(const QString& text) {
  // Setting the same text again is skipped, unless the label shows nothing although the text is
  // not empty.
  if (text == full_ && !(this->text().isEmpty() && !text.isEmpty())) return;
  full_ = text;
  setAccessibleName(text);
  elide();
  updateGeometry();
}

QSize EllipsisLabel::sizeHint() const {
  const QMargins m = contentsMargins();
  return {fontMetrics().horizontalAdvance(full_) + m.left() + m.right() + 2 * margin() + 1, QLabel::sizeHint().height()};
}

QSize EllipsisLabel::minimumSizeHint() const {
  const QMargins m = contentsMargins();
  const int least = full_.isEmpty() ? 0 : fontMetrics().horizontalAdvance(kEllipsis) + 1;
  return {least + m.left() + m.right() + 2 * margin(), QLabel::sizeHint().height()};
}

// Can be negative when the margins exceed the width; elided() then cuts as for width 0.
int EllipsisLabel::room() const { return contentsRect().width() - 2 * margin(); }

void EllipsisLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  sized_ = true;
  elide();
}

void EllipsisLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
    elide();
    updateGeometry();
  }
}

void EllipsisLabel::elide() {
  // Until a layout has given it a width the whole text shows.
  const QString shown = sized_ ? elided(full_, fontMetrics(), room()) : full_;
  // Setting a QLabel's text asks for a new layout, so an unchanged cut is not set again on each
  // resize.
  if (shown != text()) setText(shown);
  setToolTip(plainToolTip(shown == full_ ? QString() : full_));
}

}  // namespace orvek

#include "moc_EllipsisLabel.cpp"

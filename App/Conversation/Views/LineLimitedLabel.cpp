/*
 * Keeps the whole text in full_ and gives QLabel a copy cut to lines_ lines for the current width.
 * Each resize, font change and new text starts again from full_, so widening the label brings
 * words back.
 */
#include "App/Conversation/Views/LineLimitedLabel.h"

#include <QtGui/QTextLayout>

#include <algorithm>

namespace orvek {

LineLimitedLabel::LineLimitedLabel(QString text, int lines, QWidget* parent)
    : QLabel(parent), full_(std::move(text)), lines_(std::max(1, lines)) {
  setTextFormat(Qt::PlainText);
  setWordWrap(lines_ > 1);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(lines_ > 1);
  setSizePolicy(policy);
  setText(full_);
}

void LineLimitedLabel::setFullText(QString text) {
  full_ = std::move(text);
  setText(limited(width()));
  updateGeometry();
}

QSize LineLimitedLabel::minimumSizeHint() const { return QSize(0, fontMetrics().lineSpacing()); }

QSize LineLimitedLabel::sizeHint() const {
  if (lines_ == 1) return QSize(fontMetrics().horizontalAdvance(full_), fontMetrics().lineSpacing());
  return QSize(0, heightForWidth(std::max(width(), 1)));
}

int LineLimitedLabel::heightForWidth(int width) const {
  if (lines_ == 1) return fontMetrics().lineSpacing();
  return std::min(QLabel::heightForWidth(width), lines_ * fontMetrics().lineSpacing());
}

void LineLimitedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  const QString shown = limited(width());
  // Setting the text only when it changed avoids a needless layout pass on each resize.
  if (shown != text()) setText(shown);
}

void LineLimitedLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange) setText(limited(width()));
}

QString LineLimitedLabel::limited(int width) const {
  if (width <= 0) return full_;
  if (lines_ == 1) return fontMetrics().elidedText(full_.simplified(), Qt::ElideRight, width);
  QTextLayout layout(full_, font());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  int lastStart = -1;
  int count = 0;
  bool more = false;
  // Lays out at most one line more than the limit. With lines_ at 2, lastStart is where the second
  // line starts, and a third line sets more; everything from lastStart on is then elided to one
  // line's width.
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    if (count == lines_ - 1) lastStart = line.textStart();
    if (++count > lines_) {
      more = true;
      break;
    }
  }
  layout.endLayout();
  if (!more) return full_;
  // simplified() turns line breaks into spaces, so the remainder can be elided as a single line.
  const QString rest = full_.mid(lastStart).simplified();
  return full_.left(lastStart) + fontMetrics().elidedText(rest, Qt::ElideRight, width);
}

}  // namespace orvek

#include "App/Look/LineCappedLabel.h"

#include <QtCore/QEvent>
#include <QtGui/QTextLayout>

#include <algorithm>
#include "App/Look/PlainToolTip.h"

namespace orvek {

namespace {

// The lines `text` breaks into at `width`, as a word-wrapped label breaks it; calls `each` with every line's start
// and length, and returns how many there are.
template <typename Each>
int breakLines(const QString& text, const QFont& font, int width, Each&& each) {
  int count = 0;
  int start = 0;
  for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
    QTextLayout layout(paragraph, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    bool any = false;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(std::max(1, width));
      each(start + line.textStart(), line.textLength());
      ++count;
      any = true;
    }
    layout.endLayout();
    if (!any) {
      each(start, 0);
      ++count;
    }
    start += static_cast<int>(paragraph.size()) + 1;
  }
  return count;
}

}  // namespace

LineCappedLabel::LineCappedLabel(int maxLines, QWidget* parent) : QLabel(parent), maxLines_(std::max(1, maxLines)) {
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
}

QString LineCappedLabel::capped(const QString& text, const QFont& font, int width, int maxLines) {
  int cutAt = -1;
  int line = 0;
  breakLines(text, font, width, [&](int start, int) {
    if (line++ == maxLines - 1) cutAt = start;
  });
  if (line <= maxLines || cutAt < 0) return text;
  // The last line shown holds the rest of the text, cut at the end.
  const QString rest = text.mid(cutAt).simplified();
  return text.left(cutAt) + QFontMetrics(font).elidedText(rest, Qt::ElideRight, std::max(1, width));
}

void LineCappedLabel::setFullText(const QString& text) {
  if (text == full_ && !(this->text().isEmpty() && !text.isEmpty())) return;
  full_ = text;
  setAccessibleName(text);
  cap();
  updateGeometry();
}

int LineCappedLabel::heightForWidth(int width) const {
  const QMargins m = contentsMargins();
  const int room = std::max(1, width - m.left() - m.right() - 2 * margin());
  // The height the label draws the lines it shows in, measured as it draws them.
  const QString shown = capped(full_, font(), room, maxLines_);
  const int lines = shown.isEmpty() ? 0 : fontMetrics().boundingRect(QRect(0, 0, room, 1 << 20), Qt::TextWordWrap, shown).height();
  return lines + m.top() + m.bottom() + 2 * margin();
}

QSize LineCappedLabel::sizeHint() const {
  const QSize natural = QLabel::sizeHint();
  return {natural.width(), heightForWidth(natural.width())};
}

QSize LineCappedLabel::minimumSizeHint() const {
  const QSize least = QLabel::minimumSizeHint();
  return {least.width(), std::min(least.height(), heightForWidth(least.width()))};
}

void LineCappedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  cap();
}

void LineCappedLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
    cap();
    updateGeometry();
  }
}

void LineCappedLabel::cap() {
  const int room = contentsRect().width() - 2 * margin();
  // Until a layout has given it a width the whole text shows.
  const QString shown = room > 0 ? capped(full_, font(), room, maxLines_) : full_;
  if (shown != text()) setText(shown);
  setToolTip(plainToolTip(shown == full_ ? QString() : full_));
}

}  // namespace orvek

#include "moc_LineCappedLabel.cpp"

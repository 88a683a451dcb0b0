// The composer's text view's layout: its paragraphs placed one under another at the view's width, the lines it
// scrolls by, where a position's cursor stands and which position a point shows.

#include "App/Look/ComposerTextView.h"

#include <QtCore/QMimeData>
#include <QtGui/QAccessible>
#include <QtCore/QTextBoundaryFinder>
#include <QtWidgets/QAccessibleWidget>
#include <QtGui/QClipboard>
#include <QtGui/QDrag>
#include <QtGui/QIcon>
#include <QtGui/QGuiApplication>
#include <QtGui/QInputMethod>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QStyleHints>
#include <QtGui/QTextCharFormat>
#include <QtGui/QTextDocument>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOption>

#include <algorithm>
#include <cmath>

#include "App/Look/PieceTextLayout.h"

#include "App/Look/ComposerTextViewText.h"
#include "App/Look/PieceTextLayout.h"

namespace orvek {

using composer_text::asPlainText;
using composer_text::paragraphBreaksAsLineBreaks;

void ComposerTextView::setTopLine(int line) {
  line = std::clamp(line, 0, verticalScrollBar()->maximum());
  {
    const QSignalBlocker blocker(verticalScrollBar());
    verticalScrollBar()->setValue(line);
  }
  moveTop(line);
}

void ComposerTextView::moveTop(int line) {
  const auto [paragraph, within] = lineAt(line);
  const auto [oldParagraph, oldWithin] = topPosition();
  if (paragraph == oldParagraph && within == oldWithin) return;
  if (viewport()->isVisible()) {
    // The view moves by whole pixels; the rest is kept for the next move.
    const qreal realDy = -(topOf(paragraph) - topOf(oldParagraph)) + verticalOffset() - offsetWithin(paragraph, within);
    const int dy = static_cast<int>(realDy);
    fracture_ = dy != 0 ? realDy - dy : 0;
  } else {
    fracture_ = 0;
  }
  topParagraph_ = paragraph;
  topWithin_ = within;
  layOutShown();
  viewport()->update();
  updateMicroFocus();
}

std::pair<int, int> ComposerTextView::topPosition() const {
  const int paragraph = std::min(topParagraph_, paragraphCount() - 1);
  const int lines = paragraphs_[paragraph]->lineCount();
  // The top paragraph may have lost lines (laid out wider, or edited): just past its last line the view shows the
  // next paragraph's first, though its top stays this one as the plain text editor keeps it; further on, this one
  // from its top.
  if (topWithin_ <= lines) return {paragraph, topWithin_};
  return {paragraph, 0};
}

// Layout and view.

void ComposerTextView::layOutAll() {
  oneLine_ = 0;
  const qreal width = layoutWidth();
  for (auto& layout : paragraphs_) {
    layout->setFont(font());
    layout->setLineWidth(width);
  }
  placeParagraphs(0);
  layOutShown();
  updateScrollBar();
  repaintAll();
}

qreal ComposerTextView::placedHeight(int paragraph) const {
  const PieceTextLayout& layout = *paragraphs_[paragraph];
  return layout.isLaidOut() ? layout.height() : oneLine_;
}

int ComposerTextView::placedLines(int paragraph) const {
  const PieceTextLayout& layout = *paragraphs_[paragraph];
  return layout.isLaidOut() ? layout.lineCount() : 1;
}

void ComposerTextView::placed() const {
  if (laidOutCount_ != placedCount_) const_cast<ComposerTextView*>(this)->placeParagraphs(0);
}

void ComposerTextView::layOutShown() {
  if (layingOutShown_) return;
  layingOutShown_ = true;
  const int before = laidOutCount_;
  // The text's first paragraphs (all of a text of a few pages: what a field growing with its text measures, and
  // its scroll range), then the view from its top.
  static constexpr int kFirstParagraphs = 256;
  for (int i = 0; i < std::min(paragraphCount(), kFirstParagraphs); ++i) paragraphs_[i]->ensureLaidOut();
  qreal filled = -offsetWithin(topPosition().first, topPosition().second);
  for (int i = topPosition().first; i < paragraphCount() && filled < viewport()->height(); ++i) {
    filled += paragraphHeight(i);
  }
  if (laidOutCount_ != before) {
    placeParagraphs(0);
    updateScrollBar();
  }
  layingOutShown_ = false;
}

void ComposerTextView::placeParagraphs(int from) {
  if (laidOutCount_ != placedCount_) from = 0;
  placedCount_ = laidOutCount_;
  if (oneLine_ <= 0) {
    QTextLayout probe(QString(), font());
    probe.setTextOption(option_);
    probe.beginLayout();
    QTextLine line = probe.createLine();
    line.setLeadingIncluded(true);
    line.setLineWidth(1);
    probe.endLayout();
    oneLine_ = line.height();
  }
  for (int i = from; i < paragraphCount(); ++i) {
    if (i == 0) {
      starts_[0] = 0;
      tops_[0] = 0;
      firstLines_[0] = 0;
      continue;
    }
    starts_[i] = starts_[i - 1] + ownLength(i - 1) + 1;
    tops_[i] = tops_[i - 1] + placedHeight(i - 1);
    firstLines_[i] = firstLines_[i - 1] + placedLines(i - 1);
  }
  const int last = paragraphCount() - 1;
  lines_ = firstLines_[last] + placedLines(last);
}

qreal ComposerTextView::paragraphHeight(int paragraph) const {
  return paragraphs_[paragraph]->height() + (paragraph + 1 == paragraphCount() ? margin_ : 0);
}

int ComposerTextView::lineCount() const {
  placed();
  return lines_;
}

std::pair<int, int> ComposerTextView::lineAt(int line) const {
  placed();
  line = std::clamp(line, 0, std::max(0, lines_ - 1));
  const int paragraph =
      std::max(0, static_cast<int>(std::upper_bound(firstLines_.begin(), firstLines_.end(), line) -
                                   firstLines_.begin()) - 1);
  return {paragraph, line - firstLineOf(paragraph)};
}

int ComposerTextView::topLine() const {
  const auto [paragraph, within] = topPosition();
  return firstLineOf(paragraph) + within;
}

qreal ComposerTextView::offsetWithin(int paragraph, int line) const {
  if (paragraph == 0 && line == 0) return -margin_;
  if (line == 0) return 0;
  return paragraphs_[paragraph]->lineNaturalTextRect(line - 1).bottom();
}

qreal ComposerTextView::verticalOffset() const {
  const auto [paragraph, within] = topPosition();
  return offsetWithin(paragraph, within) + fracture_;
}

qreal ComposerTextView::viewportOffsetY() const { return -topOf(topPosition().first) - verticalOffset(); }

void ComposerTextView::updateScrollBar() {
  int maximum = 0;
  int pageStep = 0;
  if (isVisible()) {
    const qreal visible = viewport()->height() - margin_ - 1;
    qreal y = 0;
    int fromBottom = 0;
    for (int i = paragraphCount() - 1; i >= 0; --i) {
      y += static_cast<int>(paragraphHeight(i));
      const PieceTextLayout& layout = *paragraphs_[i];
      if (y > visible) {
        int line = 0;
        while (y > visible && line < layout.lineCount()) {
          y -= layout.lineHeight(line);
          ++line;
        }
        if (line < layout.lineCount()) fromBottom += layout.lineCount() - line;
        break;
      }
      fromBottom += layout.lineCount();
    }
    // (The lines just read at the bottom are placed.)
    placed();
    maximum = std::max(0, lines_ - fromBottom);
    pageStep = fromBottom;
  } else {
    placed();
    maximum = std::max(0, lines_ - 1);
    const int spacing = fontMetrics().lineSpacing();
    pageStep = spacing != 0 ? viewport()->height() / spacing : 0;
  }
  QScrollBar* bar = verticalScrollBar();
  const QSignalBlocker blocker(bar);
  bar->setRange(0, maximum);
  bar->setPageStep(pageStep);
  bar->setSingleStep(1);
  bar->setValue(topLine());
  // The view's top is read again from the line the scroll bar stands at, as the plain text editor reads it: a top
  // just past its paragraph's last line (the paragraph lost lines, laid out wider or edited) becomes the next
  // paragraph's first.
  moveTop(bar->value());
}

void ComposerTextView::scrollContentsBy(int, int) {
  moveTop(verticalScrollBar()->value());
}


void ComposerTextView::ensureCursorVisible() {
  const int paragraph = paragraphAt(position_);
  const PieceTextLayout& layout = *paragraphs_[paragraph];
  const int line = std::max(0, layout.lineForTextPosition(position_ - starts_[paragraph]));
  const qreal visibleTop = -viewportOffsetY();
  const qreal visibleHeight = viewport()->height();
  const qreal visibleBottom = visibleTop + visibleHeight;
  const QRectF natural = layout.lineNaturalTextRect(line);
  const qreal lineTop = topOf(paragraph) + natural.top();
  const qreal lineBottom = topOf(paragraph) + natural.bottom();
  int newTop = topLine();
  if (lineBottom >= visibleBottom) {
    qreal h = natural.bottom();
    int block = paragraph;
    int previous = paragraph;
    while (h < visibleHeight && block > 0) {
      previous = block;
      --block;
      h += paragraphHeight(block);
    }
    // (The toolkit's editor reads the offset of the paragraph numbered as the block's first line.)
    const qreal offset = firstLineOf(block) == 0 ? -margin_ : 0;
    const PieceTextLayout& blockLayout = *paragraphs_[block];
    int l = 0;
    while (l < blockLayout.lineCount()) {
      if (h - offset - blockLayout.lineNaturalTextRect(l).top() <= visibleHeight) break;
      ++l;
    }
    if (l >= blockLayout.lineCount()) {
      block = previous;
      l = 0;
    }
    newTop = firstLineOf(block) + l;
  } else if (lineTop < visibleTop) {
    newTop = firstLineOf(paragraph) + line;
  }
  setTopLine(newTop);
}

QRect ComposerTextView::cursorRect(int position) const {
  // From the top paragraph's top (rounded there), then as far as the view is scrolled within it.
  return cursorRectF(position).toRect().translated(0, static_cast<int>(-verticalOffset()));
}

QRect ComposerTextView::cursorRect() const { return cursorRect(position_); }

QTextLayout::FormatRange ComposerTextView::selectionFormat() const {
  QTextLayout::FormatRange range;
  const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
  range.format.setBackground(palette().brush(group, QPalette::Highlight));
  range.format.setForeground(palette().brush(group, QPalette::HighlightedText));
  QStyleOption option;
  option.initFrom(this);
  if (style()->styleHint(QStyle::SH_RichText_FullWidthSelection, &option, this)) {
    range.format.setProperty(QTextFormat::FullWidthSelection, true);
  }
  return range;
}

QRectF ComposerTextView::cursorRectF(int position) const {
  position = std::clamp(position, 0, length());
  const int paragraph = paragraphAt(position);
  const PieceTextLayout& layout = *paragraphs_[paragraph];
  int relative = position - starts_[paragraph];
  if (paragraph == preeditParagraph_ && preeditCursor_ != 0) {
    const int preeditAt = preeditPosition_ - starts_[paragraph];
    if (relative == preeditAt) {
      relative += preeditCursor_;
    } else if (relative > preeditAt) {
      relative += static_cast<int>(preedit_.size());
    }
  }
  const int line = layout.lineForTextPosition(relative);
  const qreal top = topOf(paragraph) - topOf(topPosition().first);
  QRectF rect;
  if (line >= 0) {
    rect = QRectF(margin_ + layout.cursorToX(relative), top + layout.lineY(line), cursorWidth_,
                  layout.lineHeight(line));
  } else {
    rect = QRectF(margin_, top, cursorWidth_, 10);
  }
  return rect;
}

}  // namespace orvek

// The composer's text view's scrolling: the line the view shows first, the scroll bar over all paragraphs' lines,
// the paragraphs laid out where they show, bringing the cursor into view, and where a position's cursor stands.

#include "App/Look/ComposerTextView.h"

#include <QtWidgets/QScrollBar>

#include <algorithm>
#include <climits>

#include "App/Look/PieceTextLayout.h"

namespace orvek {

void ComposerTextView::setTopLine(int line) {
  line = std::clamp(line, 0, verticalScrollBar()->maximum());
  {
    const QSignalBlocker blocker(verticalScrollBar());
    verticalScrollBar()->setValue(line);
  }
  moveTop(line);
}

void ComposerTextView::moveTop(int line) {
  const auto [paragraph, within] = layout_.lineAt(line);
  const auto [oldParagraph, oldWithin] = topPosition();
  if (paragraph == oldParagraph && within == oldWithin) return;
  if (viewport()->isVisible()) {
    // The view moves by whole pixels; the rest is kept for the next move.
    const qreal realDy = -(layout_.topOf(paragraph) - layout_.topOf(oldParagraph)) + verticalOffset() -
                         layout_.offsetWithin(paragraph, within);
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
  const int paragraph = std::min(topParagraph_, layout_.paragraphCount() - 1);
  const int lines = layout_.paragraph(paragraph).lineCount();
  // The top paragraph may have lost lines (laid out wider, or edited): just past its last line the view shows the
  // next paragraph's first, though its top stays this one as the plain text editor keeps it; further on, this one
  // from its top.
  if (topWithin_ <= lines) return {paragraph, topWithin_};
  return {paragraph, 0};
}

// Layout and view.

void ComposerTextView::layOutAll() {
  layout_.layOutAgain(font(), layoutWidth());
  layOutShown();
  updateScrollBar();
  repaintAll();
}

qreal ComposerTextView::layoutWidth() const {
  const qreal width = viewport()->width();
  return (width <= 0 ? qreal(INT_MAX) : width) - 2 * layout_.margin();
}

void ComposerTextView::layOutShown() {
  if (layingOutShown_) return;
  layingOutShown_ = true;
  const int before = layout_.laidOutCount();
  // The text's first paragraphs (all of a text of a few pages: what a field growing with its text measures, and
  // its scroll range), then the view from its top.
  static constexpr int kFirstParagraphs = 256;
  layout_.layOutFirst(kFirstParagraphs);
  qreal filled = -layout_.offsetWithin(topPosition().first, topPosition().second);
  for (int i = topPosition().first; i < layout_.paragraphCount() && filled < viewport()->height(); ++i) {
    filled += layout_.paragraphHeight(i);
  }
  if (layout_.laidOutCount() != before) {
    layout_.place(0);
    updateScrollBar();
  }
  layingOutShown_ = false;
}

int ComposerTextView::topLine() const {
  const auto [paragraph, within] = topPosition();
  return layout_.firstLineOf(paragraph) + within;
}

qreal ComposerTextView::verticalOffset() const {
  const auto [paragraph, within] = topPosition();
  return layout_.offsetWithin(paragraph, within) + fracture_;
}

qreal ComposerTextView::viewportOffsetY() const { return -layout_.topOf(topPosition().first) - verticalOffset(); }

void ComposerTextView::updateScrollBar() {
  int maximum = 0;
  int pageStep = 0;
  if (isVisible()) {
    const qreal visible = viewport()->height() - layout_.margin() - 1;
    qreal y = 0;
    int fromBottom = 0;
    for (int i = layout_.paragraphCount() - 1; i >= 0; --i) {
      y += static_cast<int>(layout_.paragraphHeight(i));
      const PieceTextLayout& layout = layout_.paragraph(i);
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
    maximum = std::max(0, layout_.lineCount() - fromBottom);
    pageStep = fromBottom;
  } else {
    maximum = std::max(0, layout_.lineCount() - 1);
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
  const PieceTextLayout& layout = layout_.paragraph(paragraph);
  const int line = std::max(0, layout.lineForTextPosition(position_ - document_.paragraphStart(paragraph)));
  const qreal visibleTop = -viewportOffsetY();
  const qreal visibleHeight = viewport()->height();
  const qreal visibleBottom = visibleTop + visibleHeight;
  const QRectF natural = layout.lineNaturalTextRect(line);
  const qreal lineTop = layout_.topOf(paragraph) + natural.top();
  const qreal lineBottom = layout_.topOf(paragraph) + natural.bottom();
  int newTop = topLine();
  if (lineBottom >= visibleBottom) {
    qreal h = natural.bottom();
    int block = paragraph;
    int previous = paragraph;
    while (h < visibleHeight && block > 0) {
      previous = block;
      --block;
      h += layout_.paragraphHeight(block);
    }
    // (The toolkit's editor reads the offset of the paragraph numbered as the block's first line.)
    const qreal offset = layout_.firstLineOf(block) == 0 ? -layout_.margin() : 0;
    const PieceTextLayout& blockLayout = layout_.paragraph(block);
    int l = 0;
    while (l < blockLayout.lineCount()) {
      if (h - offset - blockLayout.lineNaturalTextRect(l).top() <= visibleHeight) break;
      ++l;
    }
    if (l >= blockLayout.lineCount()) {
      block = previous;
      l = 0;
    }
    newTop = layout_.firstLineOf(block) + l;
  } else if (lineTop < visibleTop) {
    newTop = layout_.firstLineOf(paragraph) + line;
  }
  setTopLine(newTop);
}

QRect ComposerTextView::cursorRect(int position) const {
  // From the top paragraph's top (rounded there), then as far as the view is scrolled within it.
  return cursorRectF(position).toRect().translated(0, static_cast<int>(-verticalOffset()));
}

QRect ComposerTextView::cursorRect() const { return cursorRect(position_); }

QRectF ComposerTextView::cursorRectF(int position) const {
  position = std::clamp(position, 0, length());
  const int paragraph = paragraphAt(position);
  const PieceTextLayout& layout = layout_.paragraph(paragraph);
  int relative = position - document_.paragraphStart(paragraph);
  if (paragraph == preeditParagraph_ && preeditCursor_ != 0) {
    const int preeditAt = preeditPosition_ - document_.paragraphStart(paragraph);
    if (relative == preeditAt) {
      relative += preeditCursor_;
    } else if (relative > preeditAt) {
      relative += static_cast<int>(preedit_.size());
    }
  }
  const int line = layout.lineForTextPosition(relative);
  const qreal top = layout_.topOf(paragraph) - layout_.topOf(topPosition().first);
  QRectF rect;
  if (line >= 0) {
    rect = QRectF(layout_.margin() + layout.cursorToX(relative), top + layout.lineY(line), cursorWidth_,
                  layout.lineHeight(line));
  } else {
    rect = QRectF(layout_.margin(), top, cursorWidth_, 10);
  }
  return rect;
}

}  // namespace orvek

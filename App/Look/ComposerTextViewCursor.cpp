// The composer's text view's cursor and selection: moves by characters, words, lines, paragraphs and pages, as the
// keys and the program ask for them.

#include "App/Look/ComposerTextView.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QKeySequence>
#include <QtWidgets/QScrollBar>

#include <algorithm>

#include "App/Look/PieceTextLayout.h"

namespace orvek {

// Cursor.

void ComposerTextView::setSelection(int anchor, int position) {
  // The ends may lie outside the text: with 10 characters, -3 and 25 become 0 and 10. The
  // comparison with the old ends comes after the clamping, so a request that changes nothing
  // returns with no repaint and no signal.
  const int size = length();
  anchor = std::clamp(anchor, 0, size);
  position = std::clamp(position, 0, size);
  const int oldPosition = position_;
  const int oldAnchor = anchor_;
  if (oldPosition == position && oldAnchor == anchor) return;
  position_ = position;
  anchor_ = anchor;
  // The height that paging aims at belongs to the cursor's old place. The moves pageUpDown() makes
  // pass through here too, so it sets the flag again once they are done.
  if (position_ != oldPosition) pageUpDownYValid_ = false;
  updateX();
  repaintAll();
  updateMicroFocus();
  const bool hadSelection = oldPosition != oldAnchor;
  // A selection that goes away is a change too: when 2 to 5 was selected and the cursor now stands
  // bare at 7, selectionChanged and copyAvailable(false) both go out. A bare cursor that moves
  // emits just cursorPositionChanged.
  if (hadSelection || hasSelection()) {
    announceSelection();
    Q_EMIT selectionChanged();
  }
  if (hadSelection != hasSelection()) Q_EMIT copyAvailable(hasSelection());
  if (oldPosition != position_) {
    announceCursor();
    Q_EMIT cursorPositionChanged();
  }
}

void ComposerTextView::setCursorPosition(int position, bool keepAnchor) {
  // anchor_ is read after the commit, so an anchor the commit moves is kept where it ended up.
  commitPreedit();
  setSelection(keepAnchor ? anchor_ : position, position);
}

void ComposerTextView::selectAll() {
  commitPreedit();
  setSelection(0, length());
  setClipboardSelection();
}

// x_ is what Up and Down aim at, measured in the layout of the cursor's own paragraph, which
// counts positions from that paragraph's start. Below zero it means not known, as setPlainText()
// leaves it.
void ComposerTextView::updateX() {
  const int paragraph = paragraphAt(position_);
  x_ = layout_.paragraph(paragraph).cursorToX(position_ - document_.paragraphStart(paragraph));
}

// Each paragraph has its own layout, which knows nothing of the break after it, so the step over
// the break is made here and takes one position. With the paragraphs "ab" and "cd", starting at 0
// and 3, the step from 2 gives 3, in either mode: a word step stops at the break as well.
int ComposerTextView::nextPosition(int position, QTextLayout::CursorMode mode) const {
  if (position >= length()) return position;
  const int paragraph = paragraphAt(position);
  const int start = document_.paragraphStart(paragraph);
  const int end = start + static_cast<int>(layout_.paragraph(paragraph).text().size());
  if (position == end) return end + 1;
  return layout_.paragraph(paragraph).nextCursorPosition(position - start, mode) + start;
}

int ComposerTextView::previousPosition(int position, QTextLayout::CursorMode mode) const {
  if (position <= 0) return 0;
  const int paragraph = paragraphAt(position);
  const int start = document_.paragraphStart(paragraph);
  // The same break crossed backwards: from 3 in the example of nextPosition() to 2, the end of the
  // paragraph before.
  if (position == start) return start - 1;
  return layout_.paragraph(paragraph).previousCursorPosition(position - start, mode) + start;
}

// The first character with a strong direction decides; digits, spaces and punctuation before it
// are passed over. With no such character, as in an empty paragraph, the answer is left to right.
bool ComposerTextView::paragraphRightToLeft(int paragraph) const {
  // By characters, not their halves (an emoji has no direction).
  const QString& text = document_.paragraphText(paragraph);
  for (qsizetype i = 0; i < text.size(); ++i) {
    char32_t c = text[i].unicode();
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      c = QChar::surrogateToUcs4(text[i], text[i + 1]);
      ++i;
    }
    const auto direction = QChar::direction(c);
    if (direction == QChar::DirL) return false;
    if (direction == QChar::DirR || direction == QChar::DirAL) return true;
  }
  return false;
}

// The underscore is not in the list, so EndOfWord runs through foo_bar in one go.
bool ComposerTextView::atWordSeparator(int position) const {
  switch (characterAt(position).unicode()) {
    case '.': case ',': case '?': case '!': case '@': case '#': case '$': case ':': case ';': case '-': case '<':
    case '>': case '[': case ']': case '(': case ')': case '{': case '}': case '=': case '/': case '+': case '%':
    case '&': case '^': case '*': case '\'': case '"': case '`': case '~': case '|': case '\\':
      return true;
    default:
      return false;
  }
}

bool ComposerTextView::isWhiteSpace(int position) const { return characterAt(position).isSpace(); }

int ComposerTextView::movedPosition(Move move, bool keepAnchor, bool* moved) const {
  return movedFrom(position_, anchor_, move, keepAnchor, moved);
}

// Works out where a move leads and changes nothing itself. A false *moved means there was nowhere
// to go, but character and word steps don't report it: at the text's ends they return the same
// position with *moved still true.
int ComposerTextView::movedFrom(int from, int anchor, Move move, bool keepAnchor, bool* moved) const {
  *moved = true;
  const int paragraph = paragraphAt(from);
  const PieceTextLayout& layout = layout_.paragraph(paragraph);
  const int start = document_.paragraphStart(paragraph);
  const int relative = from - start;
  const int paragraphLength = static_cast<int>(layout.text().size());
  const int line = layout.lineForTextPosition(relative);
  // Left and right are directions on the screen, while the text is stored in reading order. In a
  // right-to-left paragraph Left therefore goes on to the next character, and in others it shares
  // a case with PreviousCharacter.
  if (paragraphRightToLeft(paragraph)) {
    if (move == Move::WordLeft) move = Move::NextWord;
    else if (move == Move::WordRight) move = Move::PreviousWord;
    else if (move == Move::Left) move = Move::NextCharacter;
    else if (move == Move::Right) move = Move::PreviousCharacter;
  }
  // A plain character step with text selected goes to the selection's edge instead of stepping:
  // with the anchor at 3 and the cursor at 7, PreviousCharacter gives 3 and NextCharacter gives 7.
  // Word moves ignore this and start from the cursor.
  const bool selection = !keepAnchor && from != anchor;
  switch (move) {
    case Move::Left:
    case Move::PreviousCharacter:
      return selection ? std::min(from, anchor) : previousPosition(from, QTextLayout::SkipCharacters);
    case Move::Right:
    case Move::NextCharacter:
      return selection ? std::max(from, anchor) : nextPosition(from, QTextLayout::SkipCharacters);
    case Move::StartOfWord: {
      if (relative == 0) return from;
      if (relative == paragraphLength && (isWhiteSpace(from - 1) || atWordSeparator(from - 1))) {
        *moved = false;
        return from;
      }
      // The step back starts one character further on, so a cursor already at a word's start stays
      // there. In "ab cd" from 3, going back from 4 gives 3, where going back from 3 would reach
      // the word before.
      return previousPosition(relative < paragraphLength ? from + 1 : from, QTextLayout::SkipWords);
    }
    case Move::WordLeft:
    case Move::PreviousWord:
      return previousPosition(from, QTextLayout::SkipWords);
    case Move::WordRight:
    case Move::NextWord:
      return nextPosition(from, QTextLayout::SkipWords);
    case Move::EndOfWord: {
      int at = relative;
      if (at >= paragraphLength) {
        *moved = false;
        return from;
      }
      // A run of separators counts as a word of its own: in "a--b" from 1 the end is 3. On white
      // space neither loop takes a step, so the position comes back unchanged.
      if (atWordSeparator(start + at)) {
        ++at;
        while (at < paragraphLength && atWordSeparator(start + at)) ++at;
      } else {
        while (at < paragraphLength && !isWhiteSpace(start + at) && !atWordSeparator(start + at)) ++at;
      }
      return start + at;
    }
    case Move::StartOfLine:
      return start + (line >= 0 ? layout.lineStart(line) : 0);
    case Move::EndOfLine: {
      if (line < 0 || layout.lineLength(line) == 0) return start + paragraphLength;
      int end = start + layout.lineStart(line) + layout.lineLength(line);
      // The position after a wrapped line's last character is also the next line's start, so the
      // cursor stops before the closing space. If "hello world" wraps after the space, the first
      // line gives 6, less one is 5. The paragraph's last line keeps its trailing space.
      if (line < layout.lineCount() - 1 && layout.text().at(layout.lineStart(line) + layout.lineLength(line) - 1).isSpace()) {
        --end;
      }
      return std::min(end, length());
    }
    case Move::StartOfBlock:
      return start;
    case Move::EndOfBlock:
      return start + paragraphLength;
    case Move::NextBlock:
      if (paragraph + 1 >= paragraphCount()) {
        *moved = false;
        return from;
      }
      return document_.paragraphStart(paragraph + 1);
    case Move::PreviousBlock:
      if (paragraph == 0) {
        *moved = false;
        return from;
      }
      return document_.paragraphStart(paragraph - 1);
    case Move::Start:
      return 0;
    case Move::End:
      return length();
    case Move::Up:
    case Move::Down: {
      int target = paragraph;
      int targetLine = line + (move == Move::Up ? -1 : 1);
      if (targetLine < 0) {
        if (paragraph == 0) {
          *moved = false;
          return from;
        }
        target = paragraph - 1;
        targetLine = layout_.paragraph(target).lineCount() - 1;
      } else if (targetLine >= layout.lineCount()) {
        if (paragraph + 1 >= paragraphCount()) {
          *moved = false;
          return from;
        }
        target = paragraph + 1;
        targetLine = 0;
      }
      const qreal x = x_ < 0 ? layout.cursorToX(relative) : x_;
      return document_.paragraphStart(target) + layout_.paragraph(target).xToCursor(targetLine, x);
    }
  }
  return from;
}

bool ComposerTextView::moveCursor(Move move, bool keepAnchor) {
  // Without this the x saved below would be the unknown -1, and it would be put back after the
  // move.
  if (x_ < 0 && (move == Move::Up || move == Move::Down)) updateX();
  bool moved = true;
  const int to = movedPosition(move, keepAnchor, &moved);
  // Returning here leaves a selection as it was, even for a move that would otherwise drop it.
  if (!moved) return false;
  const qreal x = x_;
  setSelection(keepAnchor ? anchor_ : to, to);
  if (move == Move::Up || move == Move::Down) {
    x_ = x;
  } else {
    // Needed although setSelection() does this too, since that returns early if the position is
    // unchanged: StartOfLine on an empty line must still forget the x kept from earlier Up and
    // Down moves.
    updateX();
  }
  return true;
}

void ComposerTextView::moveCursor(QTextCursor::MoveOperation operation, QTextCursor::MoveMode mode) {
  Move move;
  switch (operation) {
    case QTextCursor::Start: move = Move::Start; break;
    case QTextCursor::End: move = Move::End; break;
    case QTextCursor::StartOfLine: move = Move::StartOfLine; break;
    case QTextCursor::EndOfLine: move = Move::EndOfLine; break;
    case QTextCursor::StartOfBlock: move = Move::StartOfBlock; break;
    case QTextCursor::EndOfBlock: move = Move::EndOfBlock; break;
    case QTextCursor::NextBlock: move = Move::NextBlock; break;
    case QTextCursor::PreviousBlock: move = Move::PreviousBlock; break;
    case QTextCursor::StartOfWord: move = Move::StartOfWord; break;
    case QTextCursor::EndOfWord: move = Move::EndOfWord; break;
    case QTextCursor::PreviousCharacter: move = Move::PreviousCharacter; break;
    case QTextCursor::NextCharacter: move = Move::NextCharacter; break;
    case QTextCursor::PreviousWord: move = Move::PreviousWord; break;
    case QTextCursor::NextWord: move = Move::NextWord; break;
    case QTextCursor::Left: move = Move::Left; break;
    case QTextCursor::Right: move = Move::Right; break;
    case QTextCursor::WordLeft: move = Move::WordLeft; break;
    case QTextCursor::WordRight: move = Move::WordRight; break;
    case QTextCursor::Up: move = Move::Up; break;
    case QTextCursor::Down: move = Move::Down; break;
    // Operations with no counterpart here leave before the commit, so they have no effect at all.
    default: return;
  }
  commitPreedit();
  moveCursor(move, mode == QTextCursor::KeepAnchor);
  ensureCursorVisible();
}

bool ComposerTextView::cursorMoveKey(QKeyEvent* event) {
  struct Binding {
    QKeySequence::StandardKey key;
    Move move;
    bool keepAnchor;
  };
  static const Binding bindings[] = {
      {QKeySequence::MoveToNextChar, Move::Right, false},
      {QKeySequence::MoveToPreviousChar, Move::Left, false},
      {QKeySequence::SelectNextChar, Move::Right, true},
      {QKeySequence::SelectPreviousChar, Move::Left, true},
      {QKeySequence::SelectNextWord, Move::WordRight, true},
      {QKeySequence::SelectPreviousWord, Move::WordLeft, true},
      {QKeySequence::SelectStartOfLine, Move::StartOfLine, true},
      {QKeySequence::SelectEndOfLine, Move::EndOfLine, true},
      {QKeySequence::SelectStartOfBlock, Move::StartOfBlock, true},
      {QKeySequence::SelectEndOfBlock, Move::EndOfBlock, true},
      {QKeySequence::SelectPreviousLine, Move::Up, true},
      {QKeySequence::SelectNextLine, Move::Down, true},
      {QKeySequence::MoveToNextWord, Move::WordRight, false},
      {QKeySequence::MoveToPreviousWord, Move::WordLeft, false},
      {QKeySequence::MoveToEndOfBlock, Move::EndOfBlock, false},
      {QKeySequence::MoveToStartOfBlock, Move::StartOfBlock, false},
      {QKeySequence::MoveToNextLine, Move::Down, false},
      {QKeySequence::MoveToPreviousLine, Move::Up, false},
      {QKeySequence::MoveToStartOfLine, Move::StartOfLine, false},
      {QKeySequence::MoveToEndOfLine, Move::EndOfLine, false},
      {QKeySequence::MoveToStartOfDocument, Move::Start, false},
      {QKeySequence::MoveToEndOfDocument, Move::End, false},
      {QKeySequence::SelectStartOfDocument, Move::Start, true},
      {QKeySequence::SelectEndOfDocument, Move::End, true},
  };
  for (const Binding& binding : bindings) {
    // The first binding that matches takes the key, and true is returned even if the cursor had
    // nowhere to go.
    if (!event->matches(binding.key)) continue;
    Move move = binding.move;
    if (binding.keepAnchor && (move == Move::Up || move == Move::Down)) {
      // Selecting up from the first line or down from the last selects to the text's start or end.
      const int paragraph = paragraphAt(position_);
      const int line =
          layout_.paragraph(paragraph).lineForTextPosition(position_ - document_.paragraphStart(paragraph));
      if (move == Move::Up && paragraph == 0 && line == 0) move = Move::Start;
      if (move == Move::Down && paragraph + 1 == paragraphCount() &&
          line == layout_.paragraph(paragraph).lineCount() - 1) {
        move = Move::End;
      }
    }
    commitPreedit();
    moveCursor(move, binding.keepAnchor);
    if (binding.keepAnchor) setClipboardSelection();
    ensureCursorVisible();
    return true;
  }
  return false;
}

void ComposerTextView::pageUpDown(bool down, bool keepAnchor) {
  commitPreedit();
  ensureCursorVisible();
  // In the coordinates of the top paragraph's top.
  const auto cursorTop = [this] {
    const int paragraph = paragraphAt(position_);
    const PieceTextLayout& layout = layout_.paragraph(paragraph);
    const int line = std::max(0, layout.lineForTextPosition(position_ - document_.paragraphStart(paragraph)));
    // The top is asked for on each call, so after setTopLine() the result counts from the new top
    // paragraph. A paragraph at 300 with the top one at 240 and a line at y 20 gives 80.
    return layout_.topOf(paragraph) - layout_.topOf(topPosition().first) + layout.lineY(line);
  };
  // Measured from the view's top and kept from page to page, so that landing on whole lines
  // doesn't make the cursor drift.
  if (!pageUpDownYValid_) pageUpDownY_ = cursorTop() - verticalOffset();
  qreal lastY = pageUpDownY_;
  const qreal height = viewport()->height();
  const int topParagraph = topPosition().first;
  if (down) {
    const qreal visibleBottom = verticalOffset() + height;
    int block = topParagraph;
    qreal h = 0;
    bool atEnd = false;
    // h is the height of the paragraphs passed so far. With an offset of 10, a view 100 high and
    // paragraphs of 40, visibleBottom is 110: two fit, h is 80, and the third is searched for the
    // line that crosses 30.
    while (h + layout_.paragraphHeight(block) <= visibleBottom) {
      if (block + 1 >= paragraphCount()) {
        // The rest of the text fits, so the view stays and the cursor heads for the bottom,
        // stopping at the last line.
        atEnd = true;
        lastY = visibleBottom;
        break;
      }
      h += layout_.paragraphHeight(block);
      ++block;
    }
    if (!atEnd) {
      // The first line that did not fit whole.
      const PieceTextLayout& layout = layout_.paragraph(block);
      const qreal diff = visibleBottom - h;
      int line = 0;
      while (line < layout.lineCount() - 1 && layout.lineNaturalTextRect(line).bottom() <= diff) ++line;
      setTopLine(layout_.firstLineOf(block) + line);
    }
  } else {
    // One view height above the current top, usually negative: an offset of 10 and a height of 100
    // give -90. With paragraphs of 40, h goes down to -120 and diff is 30.
    const qreal visibleTop = verticalOffset() - height;
    int block = topParagraph;
    qreal h = 0;
    while (h >= visibleTop) {
      if (block == 0) {
        // With the view already at the top nothing can scroll, so the cursor goes to the first
        // line instead.
        if (topLine() == 0) lastY = 0;
        break;
      }
      --block;
      h -= layout_.paragraphHeight(block);
    }
    const PieceTextLayout& layout = layout_.paragraph(block);
    const qreal diff = visibleTop - h;
    int line = 0;
    while (line < layout.lineCount() && layout.lineNaturalTextRect(line).top() < diff) ++line;
    // Every line here starts above the new page. In the example, two lines of 20 start at 0 and
    // 20, both before 30, so the page begins with the next paragraph. If that is the old top
    // paragraph or there is none, the last line here is taken.
    if (line == layout.lineCount()) {
      if (block + 1 < paragraphCount() && block + 1 != topParagraph) {
        ++block;
        line = 0;
      } else {
        --line;
      }
    }
    setTopLine(layout_.firstLineOf(block) + line);
  }
  // Back from the view's coordinates to those of cursorTop(), with the offset the scrolling has
  // just set: 50 in the view at an offset of 20 becomes 70.
  lastY += verticalOffset();
  bool moved = false;
  // Going line by line lets moveCursor() keep x_. At least one step is tried, and a failed one
  // ends the loop at the text's first or last line.
  do {
    moved = moveCursor(down ? Move::Down : Move::Up, keepAnchor);
  } while (moved && (down ? cursorTop() < lastY : cursorTop() > lastY));
  pageUpDownYValid_ = true;
}

}  // namespace orvek

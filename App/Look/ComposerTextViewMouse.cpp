// The composer's text view under the pointer: clicks, double and triple clicks and drags that select, text dragged
// out of and dropped into it, and the clipboard.

#include "App/Look/ComposerTextView.h"

#include <QtCore/QMimeData>
#include <QtGui/QClipboard>
#include <QtGui/QDrag>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDropEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QMouseEvent>
#include <QtGui/QStyleHints>
#include <QtWidgets/QApplication>

#include <algorithm>

#include "App/Look/ComposerTextViewText.h"
#include "App/Look/PieceTextLayout.h"

namespace orvek {

using composer_text::paragraphBreaksAsLineBreaks;

// Mouse.

int ComposerTextView::cursorPositionAt(const QPoint& point) const {
  // The point is in the viewport; taking off the offset of the text's top gives a height within
  // the whole text, from which the paragraph is found.
  const qreal y = point.y() - viewportOffsetY();
  const int paragraph = layout_.paragraphAtY(y);
  const PieceTextLayout& layout = layout_.paragraph(paragraph);
  const qreal within = y - layout_.topOf(paragraph);
  int at = 0;
  // Lines above the point push the result to their end, so a point below the last line gives the
  // paragraph's end. The line that holds the point settles it by the horizontal position, and a
  // point above the first line gives the start.
  for (int i = 0; i < layout.lineCount(); ++i) {
    const QRectF rect = layout.lineNaturalTextRect(i);
    const qreal top = rect.top();
    const qreal bottom = rect.bottom();
    if (top > within) {
      at = std::min(at, layout.lineStart(i));
    } else if (bottom <= within) {
      at = std::max(at, layout.lineStart(i) + layout.lineLength(i));
    } else {
      // The layout's own coordinates start after the margin.
      at = layout.xToCursor(i, point.x() - layout_.margin());
      break;
    }
  }
  return document_.paragraphStart(paragraph) + at;
}

void ComposerTextView::selectWordAt(int position) {
  const int paragraph = paragraphAt(position);
  // An empty paragraph has no word, and moving by words from it could leave the paragraph.
  if (document_.paragraphLength(paragraph) == 0) {
    setSelection(position, position);
    return;
  }
  bool moved = true;
  int start = movedFrom(position, position, Move::StartOfWord, false, &moved);
  // Where no move was possible the position itself stands in, so the selection can come out empty.
  // extendSelection then treats it as no word taken.
  if (!moved) start = position;
  int end = movedFrom(start, start, Move::EndOfWord, true, &moved);
  if (!moved) end = start;
  setSelection(start, end);
}

// Grows the selection from the double-clicked word by whole words. With 10 to 14 taken and the
// pointer in a word at 20 to 25, the selection runs from 10 to 20 or 25, whichever edge is nearer.
// Where no word is found under the pointer the selection stays as it was.
void ComposerTextView::extendWordwise(int position) {
  if (position >= wordStart_ && position <= wordEnd_) {
    setSelection(wordStart_, wordEnd_);
    return;
  }
  // The word at the position, on one line (none where the position already starts a word, as the plain text
  // editor finds none there).
  bool moved = true;
  const int wordStart = movedFrom(position, position, Move::StartOfWord, false, &moved);
  if (!moved || wordStart == position) return;
  const int wordEnd = movedFrom(wordStart, wordStart, Move::EndOfWord, false, &moved);
  if (!moved || wordEnd == wordStart) return;
  const int paragraph = paragraphAt(wordStart);
  const PieceTextLayout& layout = layout_.paragraph(paragraph);
  const int line = layout.lineForTextPosition(wordStart - document_.paragraphStart(paragraph));
  const int endLine = layout.lineForTextPosition(wordEnd - document_.paragraphStart(paragraph));
  // The edges are compared by their horizontal positions, which only makes sense when both stand
  // on the same line.
  if (line < 0 || endLine < 0 || layout.lineStart(endLine) != layout.lineStart(line)) return;
  const qreal startX = layout.cursorToX(wordStart - document_.paragraphStart(paragraph)) + layout_.margin();
  const qreal endX = layout.cursorToX(wordEnd - document_.paragraphStart(paragraph)) + layout_.margin();
  // The event handlers must store the pointer's position before extending, since only a text
  // position is passed in here.
  const qreal mouseX = lastMouseX_;
  if (mouseX < startX || mouseX > endX) return;
  // The anchor goes to the far end of the first word, so that word stays selected in either
  // direction.
  const int anchor = position < wordStart_ ? wordEnd_ : wordStart_;
  setSelection(anchor, mouseX - startX < endX - mouseX ? wordStart : wordEnd);
  setClipboardSelection();
}

void ComposerTextView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  // Composed text sits in the layout and would shift the positions read from it, so it is ended
  // before the point is looked up.
  commitPreedit();
  mousePressed_ = true;
  mightStartDrag_ = false;
  lastMouseX_ = event->position().x();
  const QPointF pos = event->position();
  if (tripleClick_.isActive() &&
      (pos + QPointF(0, verticalOffset()) - tripleClickPoint_).toPoint().manhattanLength() <
          QApplication::startDragDistance()) {
    // A third click selects the paragraph, its break included.
    const int paragraph = paragraphAt(position_);
    const int start = document_.paragraphStart(paragraph);
    // The break is the one position between this paragraph's end and the next one's start: a
    // paragraph at 10 of length 5 is taken as 10 to 16. The last paragraph has no break and ends
    // with its text.
    const int end = paragraph + 1 < paragraphCount()
                        ? document_.paragraphStart(paragraph + 1)
                        : start + document_.paragraphLength(paragraph);
    setSelection(start, end);
    // Kept so that a following drag extends by whole paragraphs. The timer is stopped so that a
    // fourth click does not count as another third.
    blockStart_ = start;
    blockEnd_ = end;
    tripleClick_.stop();
  } else {
    const int at = cursorPositionAt(event->position().toPoint());
    // Shift must be the only modifier; with another key held the press is handled as a plain one.
    if (event->modifiers() == Qt::ShiftModifier) {
      extendSelection(at);
    } else {
      // A press on the selection may start dragging it.
      if (hasSelection() && at >= selectionStart() && at <= selectionEnd()) {
        // The selection is left as it is until the pointer moves far enough to drag it or the
        // button is released.
        mightStartDrag_ = true;
        mousePressPoint_ = event->position().toPoint();
        event->accept();
        return;
      }
      // -1 means no word or paragraph is taken, so a drag from here selects by single characters.
      wordStart_ = wordEnd_ = blockStart_ = blockEnd_ = -1;
      setSelection(at, at);
    }
  }
  if (!readOnly_) ensureCursorVisible();
  event->accept();
}

void ComposerTextView::startDrag() {
  mousePressed_ = false;
  auto* drag = new QDrag(this);
  drag->setMimeData(createMimeDataFromSelection());
  // The call returns when the drag has ended, with the action that was carried out. A read-only
  // view offers only a copy, so its text cannot be moved away.
  const Qt::DropAction action =
      readOnly_ ? drag->exec(Qt::CopyAction, Qt::CopyAction) : drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
  // Moved elsewhere: the text leaves here. (Moved within the view, the drop took it.)
  if (action == Qt::MoveAction && drag->target() != this && drag->target() != viewport()) deleteSelection();
}

void ComposerTextView::dragEnterEvent(QDragEnterEvent* event) {
  if (readOnly_ || !canInsertFromMimeData(event->mimeData())) {
    event->ignore();
    return;
  }
  // -1 means that no drop position is shown.
  dropPosition_ = -1;
  event->acceptProposedAction();
}

void ComposerTextView::dragMoveEvent(QDragMoveEvent* event) {
  if (readOnly_ || !canInsertFromMimeData(event->mimeData())) {
    event->ignore();
    return;
  }
  // The cursor shows where the text would go.
  dropPosition_ = cursorPositionAt(event->position().toPoint());
  viewport()->update();
  event->acceptProposedAction();
}

void ComposerTextView::dragLeaveEvent(QDragLeaveEvent* event) {
  dropPosition_ = -1;
  viewport()->update();
  event->accept();
}

void ComposerTextView::dropEvent(QDropEvent* event) {
  // Cleared before the checks, so the drop cursor is gone even when the drop is refused.
  dropPosition_ = -1;
  if (readOnly_ || !canInsertFromMimeData(event->mimeData())) {
    event->ignore();
    return;
  }
  commitPreedit();
  const int oldPosition = position_;
  const int oldAnchor = anchor_;
  int at = cursorPositionAt(event->position().toPoint());
  // Moved within the view: from where it was to where it is dropped, as one step.
  std::vector<Change> changes;
  // Only a move that began in this view takes the old text out here; a copy within the view leaves
  // it in place.
  const bool moving = event->dropAction() == Qt::MoveAction &&
                      (event->source() == this || event->source() == viewport());
  if (moving && hasSelection()) {
    const int from = selectionStart();
    const int to = selectionEnd();
    // The drop position was read before the removal and has to be corrected for it. With 2 to 6
    // selected, a drop at 10 becomes 6, a drop at 4 becomes 2 and a drop at 1 stays.
    if (at >= from && at <= to) {
      at = from;
    } else if (at > to) {
      at -= to - from;
    }
    changes = removeText(from, to);
  }
  position_ = anchor_ = at;
  for (Change& change : insertText(at, paragraphBreaksAsLineBreaks(event->mimeData()->text()))) {
    changes.push_back(std::move(change));
  }
  record(std::move(changes), Kind::Block);
  doneEditing(oldPosition, oldAnchor);
  ensureCursorVisible();
  event->acceptProposedAction();
}

void ComposerTextView::extendSelection(int position) {
  // (Only a paragraph or word taken whole: one that was removed, or a double click that took none, extends nothing.)
  if (blockStart_ >= 0 && blockStart_ < blockEnd_) {
    extendBlockwise(position);
  } else if (wordStart_ >= 0 && wordStart_ < wordEnd_) {
    extendWordwise(position);
  } else {
    setSelection(anchor_, position);
  }
}

void ComposerTextView::extendBlockwise(int position) {
  // Back inside the paragraph first taken, the selection shrinks to just that one.
  if (position >= blockStart_ && position <= blockEnd_) {
    setSelection(blockStart_, blockEnd_);
    return;
  }
  const int paragraph = paragraphAt(position);
  if (position < blockStart_) {
    // Going up, the anchor is the end of the first paragraph, so it stays selected. With 10 to 20
    // taken and the pointer in a paragraph starting at 3, the selection runs from 20 back to 3.
    setSelection(blockEnd_, document_.paragraphStart(paragraph));
  } else {
    const int end = paragraph + 1 < paragraphCount()
                        ? document_.paragraphStart(paragraph + 1)
                        : document_.paragraphStart(paragraph) + document_.paragraphLength(paragraph);
    setSelection(blockStart_, end);
  }
}

void ComposerTextView::mouseMoveEvent(QMouseEvent* event) {
  // A move with the left button held extends the selection after a press in the view, or after a double or triple
  // click: the window gives the second press of a double click as the double click alone (press, release, double
  // click, release), so no press marks it.
  const bool wordTaken = wordStart_ >= 0 && wordStart_ < wordEnd_;
  const bool blockTaken = blockStart_ >= 0 && blockStart_ < blockEnd_;
  if (!(event->buttons() & Qt::LeftButton) ||
      !(mousePressed_ || !readOnly_ || mightStartDrag_ || wordTaken || blockTaken)) {
    event->ignore();
    return;
  }
  if (mightStartDrag_) {
    // Until the pointer has gone far enough this may still be a click, so the move is accepted
    // without changing the selection.
    if ((event->position().toPoint() - mousePressPoint_).manhattanLength() > QApplication::startDragDistance()) {
      startDrag();
    }
    event->accept();
    return;
  }
  // Stored before extending, because extendWordwise reads it to pick the nearer edge of a word.
  lastMouseX_ = event->position().x();
  // (Without a press or a word or paragraph taken, a move selects nothing.)
  if (mousePressed_ || wordTaken || blockTaken) extendSelection(cursorPositionAt(event->position().toPoint()));
  if (!readOnly_) ensureCursorVisible();
  event->accept();
}

void ComposerTextView::mouseReleaseEvent(QMouseEvent* event) {
  if (mightStartDrag_ && event->button() == Qt::LeftButton) {
    // A press on the selection that did not drag it: the cursor goes there.
    mightStartDrag_ = false;
    mousePressed_ = false;
    wordStart_ = wordEnd_ = blockStart_ = blockEnd_ = -1;
    const int at = cursorPositionAt(event->position().toPoint());
    setSelection(at, at);
    event->accept();
    return;
  }
  if (mousePressed_ && event->button() == Qt::LeftButton) {
    mousePressed_ = false;
    setClipboardSelection();
  } else if (event->button() == Qt::MiddleButton && !readOnly_ && QGuiApplication::clipboard()->supportsSelection()) {
    // The cursor moves first, since the text is inserted where it stands.
    setCursorPosition(cursorPositionAt(event->position().toPoint()));
    if (const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Selection)) {
      insertFromMimeData(data);
    }
  }
  event->accept();
}

void ComposerTextView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  commitPreedit();
  const int at = cursorPositionAt(event->position().toPoint());
  // Old bounds are dropped first. A paragraph left over from an earlier triple click would
  // otherwise take precedence over the new word when extending.
  wordStart_ = wordEnd_ = blockStart_ = blockEnd_ = -1;
  selectWordAt(at);
  wordStart_ = selectionStart();
  wordEnd_ = selectionEnd();
  // (Where the view's top line shows it: the plain text editor measures the third click's distance so.)
  tripleClickPoint_ = event->position() + QPointF(0, verticalOffset());
  // While this timer runs, a press close by counts as the third click.
  tripleClick_.start(QGuiApplication::styleHints()->mouseDoubleClickInterval(), this);
  setClipboardSelection();
  event->accept();
}

void ComposerTextView::timerEvent(QTimerEvent* event) {
  if (event->timerId() == blink_.timerId()) {
    // The cursor's blinking repaints just the cursor's own rectangle.
    cursorOn_ = !cursorOn_;
    viewport()->update(cursorPaintRect());
    return;
  }
  if (event->timerId() == tripleClick_.timerId()) {
    // A basic timer repeats until stopped; stopping it here ends the wait for a third click.
    tripleClick_.stop();
    return;
  }
  QAbstractScrollArea::timerEvent(event);
}

// Clipboard.

QMimeData* ComposerTextView::createMimeDataFromSelection() const {
  // The caller owns the new object and must hand it on: the drag and the clipboard both take
  // ownership of it.
  auto* data = new QMimeData;
  data->setText(selectedText());
  return data;
}

bool ComposerTextView::canInsertFromMimeData(const QMimeData* source) const {
  return source && source->hasText() && !source->text().isEmpty();
}

void ComposerTextView::insertFromMimeData(const QMimeData* source) {
  if (readOnly_ || !source) return;
  const QString text = source->text();
  // A null string means the source has no text; an empty one that is not null still goes through.
  if (text.isNull()) return;
  // Taken before the composition is ended, because a commit can already move the cursor.
  const int oldPosition = position_;
  const int oldAnchor = anchor_;
  commitPreedit();
  typeText(text, false);
  doneEditing(oldPosition, oldAnchor);
  ensureCursorVisible();
}

void ComposerTextView::copy() {
  // Without a selection the clipboard keeps what it holds.
  if (!hasSelection()) return;
  QGuiApplication::clipboard()->setMimeData(createMimeDataFromSelection());
}

void ComposerTextView::cut() {
  if (readOnly_ || !hasSelection()) return;
  // Copied before the removal, since the copy is made from the selection.
  copy();
  const int oldPosition = position_;
  const int oldAnchor = anchor_;
  removeSelection();
  doneEditing(oldPosition, oldAnchor);
  ensureCursorVisible();
}

void ComposerTextView::paste() {
  if (readOnly_) return;
  if (const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard)) {
    insertFromMimeData(data);
  }
}

void ComposerTextView::setClipboardSelection() {
  QClipboard* clipboard = QGuiApplication::clipboard();
  // An empty selection does not overwrite the one set before, and on platforms without a selection
  // clipboard nothing is done.
  if (!hasSelection() || !clipboard->supportsSelection()) return;
  clipboard->setMimeData(createMimeDataFromSelection(), QClipboard::Selection);
}

}  // namespace orvek

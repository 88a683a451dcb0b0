// The composer's text view's edits: the changes it makes to its text through the text's model, what follows each
// (the layout, the cursor moved with the text, the lines to repaint, the signals), and undo and redo.

#include "App/Look/ComposerTextView.h"

#include <QtWidgets/QScrollBar>

#include <algorithm>

#include "App/Look/ComposerTextViewText.h"

namespace orvek {

using composer_text::paragraphBreaksAsLineBreaks;

QString ComposerTextView::toPlainText() const { return document_.toPlainText(); }

QString ComposerTextView::selectedText() const { return textBetween(selectionStart(), selectionEnd()); }

void ComposerTextView::setPlainText(const QString& text) {
  commitPreedit();
  const int oldLength = length();
  const bool hadSteps = document_.hasSteps();
  const bool couldRedo = isRedoAvailable();
  document_.setText(text);
  layout_.reset();
  const bool moved = position_ != 0 || anchor_ != 0;
  const bool hadSelection = hasSelection();
  position_ = anchor_ = 0;
  wordStart_ = wordEnd_ = blockStart_ = blockEnd_ = -1;
  x_ = -1;
  topParagraph_ = topWithin_ = 0;
  fracture_ = 0;
  layOutShown();
  updateScrollBar();
  verticalScrollBar()->setValue(0);
  repaintAll();
  updateMicroFocus();
  Q_EMIT contentsChange(0, oldLength, length());
  announceChange(0, oldLength, length());
  reportedRevision_ = document_.revision();
  Q_EMIT textChanged();
  if (hadSteps) Q_EMIT undoAvailable(false);
  if (couldRedo) Q_EMIT redoAvailable(false);
  if (hadSelection) {
    Q_EMIT selectionChanged();
    Q_EMIT copyAvailable(false);
  }
  if (moved) Q_EMIT cursorPositionChanged();
}

void ComposerTextView::documentEdited(const Change& change, const ComposerTextDocument::Edit& edit) {
  const int paragraphsBefore = layout_.paragraphCount();
  const qreal heightBefore = layout_.paragraphHeight(edit.paragraph);
  layout_.apply(edit);
  position_ = ComposerTextDocument::moved(change, position_);
  anchor_ = ComposerTextDocument::moved(change, anchor_);
  // The word or paragraph a double or triple click took moves with the text as a cursor does: an end where the text
  // goes in moves after it (typed on at the end of the paragraph a triple click took, the paragraph takes the typing
  // in, as the plain text editor's does).
  for (auto [start, end] : {std::pair{&wordStart_, &wordEnd_}, std::pair{&blockStart_, &blockEnd_}}) {
    if (*start < 0) continue;
    *start = ComposerTextDocument::moved(change, *start);
    *end = ComposerTextDocument::moved(change, *end);
    // (All of it removed: none is kept.)
    if (!change.insert && *start == *end) *start = *end = -1;
  }
  noteEdited(edit.paragraph, heightBefore, paragraphsBefore, edit.lengthBefore == 0);
  updateScrollBar();
  const int removed = change.insert ? 0 : edit.length;
  const int added = change.insert ? edit.length : 0;
  Q_EMIT contentsChange(edit.position, removed, added);
  announceChange(edit.position, removed, added);
}

void ComposerTextView::record(std::vector<Change> changes, Kind kind) {
  const bool couldRedo = isRedoAvailable();
  const bool couldUndo = isUndoAvailable();
  if (!document_.record(std::move(changes), kind)) return;
  if (!couldUndo) Q_EMIT undoAvailable(true);
  if (couldRedo) Q_EMIT redoAvailable(false);
}

std::vector<ComposerTextView::Change> ComposerTextView::removeText(int from, int to) {
  std::vector<Change> changes;
  if (to <= from) return changes;
  // One change, however many paragraphs it spans: a long selection costs one pass over the paragraphs after it.
  Change change = document_.removal(from, to);
  document_.apply(change);
  changes.push_back(std::move(change));
  return changes;
}

std::vector<ComposerTextView::Change> ComposerTextView::insertText(int at, const QString& text) {
  std::vector<Change> changes;
  if (text.isEmpty()) return changes;
  // One change for all its lines (a paste of thousands of lines places the paragraphs after it once).
  Change change = document_.insertion(at, text);
  document_.apply(change);
  changes.push_back(std::move(change));
  return changes;
}

void ComposerTextView::removeSelection() {
  const int from = selectionStart();
  const int to = selectionEnd();
  if (from == to) return;
  position_ = anchor_ = from;
  record(removeText(from, to), Kind::Block);
}

void ComposerTextView::typeText(const QString& typed, bool typing, bool joinLastStep) {
  const QString text = paragraphBreaksAsLineBreaks(typed);
  const int from = selectionStart();
  const int to = selectionEnd();
  const bool replacing = from != to;
  // The selection goes first, in the same step.
  std::vector<Change> changes = removeText(from, to);
  position_ = anchor_ = from;
  for (Change& change : insertText(from, text)) changes.push_back(std::move(change));
  record(std::move(changes), joinLastStep                                          ? Kind::Join
                             : typing && !replacing && !text.contains(u'\n') ? Kind::Typing
                                                                                : Kind::Block);
}

void ComposerTextView::insertPlainText(const QString& text) {
  commitPreedit();
  const int oldPosition = position_;
  const int oldAnchor = anchor_;
  typeText(text, true);
  doneEditing(oldPosition, oldAnchor);
}

void ComposerTextView::replaceText(int position, int removed, const QString& text, bool joinLastStep) {
  commitPreedit();
  const int oldPosition = position_;
  const int oldAnchor = anchor_;
  const int size = length();
  position = std::clamp(position, 0, size);
  removed = std::clamp(removed, 0, size - position);
  const int keepPosition = position_;
  const int keepAnchor = anchor_;
  anchor_ = position;
  position_ = position + removed;
  // (Moved as the text around them moves: one at the change or in what it removes ends up after what it puts in.)
  const int added = static_cast<int>(paragraphBreaksAsLineBreaks(text).size());
  const auto moved = [&](int p) {
    if (p < position) return p;
    if (p <= position + removed) return position + added;
    return p - removed + added;
  };
  typeText(text, false, joinLastStep);
  position_ = moved(keepPosition);
  anchor_ = moved(keepAnchor);
  doneEditing(oldPosition, oldAnchor);
}

void ComposerTextView::doneEditing(int oldPosition, int oldAnchor) {
  // (Paragraphs laid out now for the first time move what is below them.)
  const int laidOut = layout_.laidOutCount();
  layOutShown();
  if (layout_.laidOutCount() != laidOut) editedAll_ = true;
  updateX();
  repaintEdited(oldPosition != oldAnchor || hasSelection());
  updateMicroFocus();
  if (document_.revision() != reportedRevision_) {
    reportedRevision_ = document_.revision();
    Q_EMIT textChanged();
  }
  if (oldPosition != oldAnchor || position_ != anchor_) {
    announceSelection();
    Q_EMIT selectionChanged();
    if ((oldPosition != oldAnchor) != hasSelection()) Q_EMIT copyAvailable(hasSelection());
  }
  if (oldPosition != position_) {
    announceCursor();
    Q_EMIT cursorPositionChanged();
  }
}

void ComposerTextView::undo() { replay(true); }

void ComposerTextView::redo() { replay(false); }

void ComposerTextView::replay(bool back) {
  if (back ? !isUndoAvailable() : !isRedoAvailable()) return;
  commitPreedit();
  const int oldPosition = position_;
  const int oldAnchor = anchor_;
  const bool couldUndo = isUndoAvailable();
  const bool couldRedo = isRedoAvailable();
  // Undone, each change is taken back from the last; redone, made again from the first. The cursor goes to where
  // the last one made left it.
  const ComposerTextDocument::Replay replayed = document_.replay(back);
  if (!replayed.cursorStays) position_ = anchor_ = replayed.cursor >= 0 ? replayed.cursor : position_;
  doneEditing(oldPosition, oldAnchor);
  if (couldUndo != isUndoAvailable()) Q_EMIT undoAvailable(isUndoAvailable());
  if (couldRedo != isRedoAvailable()) Q_EMIT redoAvailable(isRedoAvailable());
  ensureCursorVisible();
}

void ComposerTextView::setUndoRedoEnabled(bool enabled) {
  if (enabled == document_.undoEnabled()) return;
  const bool couldUndo = isUndoAvailable();
  const bool couldRedo = isRedoAvailable();
  document_.setUndoEnabled(enabled);
  if (couldUndo != isUndoAvailable()) Q_EMIT undoAvailable(isUndoAvailable());
  if (couldRedo != isRedoAvailable()) Q_EMIT redoAvailable(isRedoAvailable());
}

}  // namespace orvek

// The composer's text view's text: its paragraphs, the changes made to them, where each run of characters came
// from, and the undo history of steps that take changes back.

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

// Text.

std::unique_ptr<PieceTextLayout> ComposerTextView::newLayout(const QString& text) const {
  auto layout = std::make_unique<PieceTextLayout>(font(), option_);
  layout->setLineWidth(layoutWidth());
  layout->setTextLater(text);
  layout->setLaidOutCounter(&laidOutCount_);
  return layout;
}

qreal ComposerTextView::layoutWidth() const {
  const qreal width = viewport()->width();
  return (width <= 0 ? qreal(INT_MAX) : width) - 2 * margin_;
}

QString ComposerTextView::paragraphText(int paragraph) const {
  const QString& text = paragraphs_[paragraph]->text();
  if (paragraph != preeditParagraph_) return text;
  const int at = preeditPosition_ - starts_[paragraph];
  return text.left(at) + text.mid(at + preedit_.size());
}

int ComposerTextView::ownLength(int paragraph) const {
  return static_cast<int>(paragraphs_[paragraph]->text().size()) -
         (paragraph == preeditParagraph_ ? static_cast<int>(preedit_.size()) : 0);
}

QString ComposerTextView::toPlainText() const {
  QString text;
  for (int i = 0; i < paragraphCount(); ++i) {
    if (i > 0) text += u'\n';
    text += paragraphText(i);
  }
  return asPlainText(std::move(text));
}

int ComposerTextView::length() const {
  const int last = paragraphCount() - 1;
  return starts_[last] + ownLength(last);
}

int ComposerTextView::paragraphAt(int position) const {
  const auto after = std::upper_bound(starts_.begin(), starts_.end(), position);
  return std::max(0, static_cast<int>(after - starts_.begin()) - 1);
}

QChar ComposerTextView::characterAt(int position) const {
  const int paragraph = paragraphAt(position);
  const int at = position - starts_[paragraph];
  const QString& text = paragraphs_[paragraph]->text();
  return at < text.size() ? text.at(at) : QChar(QChar::ParagraphSeparator);
}

QString ComposerTextView::selectedText() const { return textBetween(selectionStart(), selectionEnd()); }

QString ComposerTextView::textBetween(int from, int to) const {
  from = std::clamp(from, 0, length());
  to = std::clamp(to, from, length());
  const int first = paragraphAt(from);
  const int last = paragraphAt(to);
  QString text;
  for (int i = first; i <= last; ++i) {
    const QString paragraph = paragraphText(i);
    const int start = i == first ? from - starts_[i] : 0;
    const int end = i == last ? to - starts_[i] : static_cast<int>(paragraph.size());
    if (i > first) text += u'\n';
    text += paragraph.mid(start, end - start);
  }
  return asPlainText(std::move(text));
}

void ComposerTextView::setPlainText(const QString& text) {
  commitPreedit();
  const int oldLength = length();
  const QStringList parts = paragraphBreaksAsLineBreaks(text).split(u'\n');
  paragraphs_.clear();
  for (const QString& part : parts) paragraphs_.push_back(newLayout(part));
  starts_.assign(paragraphs_.size(), 0);
  tops_.assign(paragraphs_.size(), 0);
  firstLines_.assign(paragraphs_.size(), 0);
  placeParagraphs(0);
  // (The text set is put in as one run.)
  const bool hadSteps = history_.hasSteps();
  const bool couldRedo = isRedoAvailable();
  history_.reset(length());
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
  reportedRevision_ = ++revision_;
  Q_EMIT textChanged();
  if (hadSteps) Q_EMIT undoAvailable(false);
  if (couldRedo) Q_EMIT redoAvailable(false);
  if (hadSelection) {
    Q_EMIT selectionChanged();
    Q_EMIT copyAvailable(false);
  }
  if (moved) Q_EMIT cursorPositionChanged();
}

void ComposerTextView::apply(const Change& change) {
  // (A change of no text still changes the document: an undo or redo of it tells of one.)
  ++revision_;
  if (change.text.isEmpty()) return;
  const int position = change.position;
  const int paragraphsBefore = paragraphCount();
  const bool wasEmpty = length() == 0;
  history_.applied(change);
  const int first = paragraphAt(position);
  const int at = position - starts_[first];
  const qreal heightBefore = paragraphHeight(first);
  int changed = static_cast<int>(change.text.size());
  if (change.insert) {
    const int breakAt = static_cast<int>(change.text.indexOf(u'\n'));
    if (breakAt < 0) {
      paragraphs_[first]->replace(at, 0, change.text);
    } else {
      // The paragraph splits at the break: its rest goes to a new one after it.
      const QString rest = paragraphs_[first]->text().mid(at);
      paragraphs_[first]->replace(at, static_cast<int>(rest.size()), {});
      const QStringList parts = change.text.split(u'\n');
      paragraphs_[first]->replace(at, 0, parts.front());
      std::vector<std::unique_ptr<PieceTextLayout>> added;
      for (qsizetype i = 1; i < parts.size(); ++i) {
        added.push_back(newLayout(i + 1 == parts.size() ? parts[i] + rest : parts[i]));
      }
      paragraphs_.insert(paragraphs_.begin() + first + 1, std::make_move_iterator(added.begin()),
                         std::make_move_iterator(added.end()));
    }
    const auto shifted = [&](int p) { return p >= position ? p + changed : p; };
    // A cursor at the change stays before it only when it is not the one that typed it.
    position_ = position_ == position ? position + changed : shifted(position_);
    anchor_ = shifted(anchor_);
    // The word or paragraph a double or triple click took moves with the text as a cursor does: an end where the
    // text goes in moves after it (typed on at the end of the paragraph a triple click took, the paragraph takes
    // the typing in, as the plain text editor's does).
    for (auto [start, end] : {std::pair{&wordStart_, &wordEnd_}, std::pair{&blockStart_, &blockEnd_}}) {
      if (*start < 0) continue;
      if (*end >= position) *end += changed;
      if (*start >= position) *start += changed;
    }
  } else {
    const int end = position + changed;
    const int last = paragraphAt(end);
    if (last == first) {
      paragraphs_[first]->replace(at, changed, {});
    } else {
      const QString tail = paragraphs_[last]->text().mid(end - starts_[last]);
      const int firstLength = static_cast<int>(paragraphs_[first]->text().size());
      paragraphs_[first]->replace(at, firstLength - at, tail);
      paragraphs_.erase(paragraphs_.begin() + first + 1, paragraphs_.begin() + last + 1);
    }
    const auto shifted = [&](int p) { return p >= end ? p - changed : p > position ? position : p; };
    position_ = shifted(position_);
    anchor_ = shifted(anchor_);
    for (auto [start, end] : {std::pair{&wordStart_, &wordEnd_}, std::pair{&blockStart_, &blockEnd_}}) {
      if (*start < 0) continue;
      *start = shifted(*start);
      *end = shifted(*end);
      // (All of it removed: none is kept.)
      if (*start == *end) *start = *end = -1;
    }
    changed = -changed;
  }
  starts_.resize(paragraphs_.size());
  tops_.resize(paragraphs_.size());
  firstLines_.resize(paragraphs_.size());
  placeParagraphs(first);
  noteEdited(first, heightBefore, paragraphsBefore, wasEmpty);
  updateScrollBar();
  Q_EMIT contentsChange(position, change.insert ? 0 : -changed, change.insert ? changed : 0);
  announceChange(position, change.insert ? 0 : -changed, change.insert ? changed : 0);
}

void ComposerTextView::record(std::vector<Change> changes, Kind kind) {
  const bool couldRedo = isRedoAvailable();
  const bool couldUndo = isUndoAvailable();
  if (!history_.record(std::move(changes), kind)) return;
  if (!couldUndo) Q_EMIT undoAvailable(true);
  if (couldRedo) Q_EMIT redoAvailable(false);
}

std::vector<ComposerTextView::Change> ComposerTextView::removeText(int from, int to) {
  std::vector<Change> changes;
  if (to <= from) return changes;
  QString text;
  const int first = paragraphAt(from);
  const int last = paragraphAt(to);
  for (int i = first; i <= last; ++i) {
    const QString& paragraph = paragraphs_[i]->text();
    const int start = i == first ? from - starts_[i] : 0;
    const int end = i == last ? to - starts_[i] : static_cast<int>(paragraph.size());
    if (i > first) text += u'\n';
    text += paragraph.mid(start, end - start);
  }
  // One change, however many paragraphs it spans: a long selection costs one pass over the paragraphs after it.
  Change change = history_.removal(from, text);
  apply(change);
  changes.push_back(std::move(change));
  return changes;
}

std::vector<ComposerTextView::Change> ComposerTextView::insertText(int at, const QString& text) {
  std::vector<Change> changes;
  if (text.isEmpty()) return changes;
  // One change for all its lines (a paste of thousands of lines places the paragraphs after it once).
  Change change = history_.insertion(at, text);
  apply(change);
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
  const int laidOut = laidOutCount_;
  layOutShown();
  if (laidOutCount_ != laidOut) editedAll_ = true;
  updateX();
  repaintEdited(oldPosition != oldAnchor || hasSelection());
  updateMicroFocus();
  if (revision_ != reportedRevision_) {
    reportedRevision_ = revision_;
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
  const Step& step = history_.next(back);
  // Undone, each change is taken back from the last; redone, made again from the first. The cursor goes to where
  // the last one made left it.
  int cursor = position_;
  const int count = static_cast<int>(step.changes.size());
  for (int i = 0; i < count; ++i) {
    Change change = step.changes[back ? count - 1 - i : i];
    if (back) change.insert = !change.insert;
    apply(change);
    cursor = change.insert ? change.position + static_cast<int>(change.text.size()) : change.position;
  }
  history_.replayed(back);
  if (!step.cursorStays) position_ = anchor_ = cursor;
  doneEditing(oldPosition, oldAnchor);
  if (couldUndo != isUndoAvailable()) Q_EMIT undoAvailable(isUndoAvailable());
  if (couldRedo != isRedoAvailable()) Q_EMIT redoAvailable(isRedoAvailable());
  ensureCursorVisible();
}

void ComposerTextView::setUndoRedoEnabled(bool enabled) {
  if (enabled == history_.enabled()) return;
  const bool couldUndo = isUndoAvailable();
  const bool couldRedo = isRedoAvailable();
  history_.setEnabled(enabled);
  if (couldUndo != isUndoAvailable()) Q_EMIT undoAvailable(isUndoAvailable());
  if (couldRedo != isRedoAvailable()) Q_EMIT redoAvailable(isRedoAvailable());
}

}  // namespace orvek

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

namespace orvek {

namespace {

// Text as it goes into paragraphs: every kind of paragraph break as a line break.
QString paragraphBreaksAsLineBreaks(QString text) {
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QChar(u'\r'), QChar(u'\n'));
  text.replace(QChar::ParagraphSeparator, QChar(u'\n'));
  return text;
}

// The text as the plain text editor gives it out: line separators as line breaks, no-break spaces as spaces.
QString asPlainText(QString text) {
  for (QChar& c : text) {
    if (c == QChar::LineSeparator || c == QChar::ParagraphSeparator) c = u'\n';
    if (c == QChar::Nbsp) c = u' ';
  }
  return text;
}

// Whether a key's text is typed, as the plain text editor takes it.
bool isTypedText(const QKeyEvent* event) {
  const QString text = event->text();
  if (text.isEmpty()) return false;
  const QChar c = text.at(0);
  if (c.category() == QChar::Other_Format) return true;
  if (event->modifiers() == Qt::ControlModifier || event->modifiers() == (Qt::ShiftModifier | Qt::ControlModifier)) {
    return false;
  }
  if (c.isPrint()) return true;
  if (c.category() == QChar::Other_PrivateUse) return true;
  if (c.isHighSurrogate() && text.size() > 1 && text.at(1).isLowSurrogate()) return true;
  return c == u'\t';
}

}  // namespace

// The accessible interface of a text view (defined below).
QAccessibleInterface* accessibleTextView(const QString& key, QObject* object);

ComposerTextView::ComposerTextView(QWidget* parent) : QAbstractScrollArea(parent) {
  static const bool accessible = [] {
    QAccessible::installFactory(&accessibleTextView);
    return true;
  }();
  (void)accessible;
  // The plain text editor's own text option (tab stops, wrapping at words or anywhere in a longer word).
  option_ = QTextDocument().defaultTextOption();
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_KeyCompression);
  setAttribute(Qt::WA_InputMethodEnabled);
  setInputMethodHints(Qt::ImhMultiLine);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setCursor(Qt::IBeamCursor);
  setAcceptDrops(true);
  paragraphs_.push_back(newLayout({}));
  starts_.push_back(0);
  tops_.push_back(0);
  firstLines_.push_back(0);
  placeParagraphs(0);
  updateScrollBar();
}

ComposerTextView::~ComposerTextView() = default;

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
  runs_.clear();
  if (length() > 0) runs_.push_back(Run{length(), nextOrigin_});
  nextOrigin_ += length();
  const bool hadSteps = !steps_.empty();
  const bool couldRedo = isRedoAvailable();
  steps_.clear();
  undone_ = 0;
  modified_ = false;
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
  if (change.insert) {
    putRuns(position, change.runs);
  } else {
    takeRuns(position, static_cast<int>(change.text.size()));
  }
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
  if (changes.empty() || !undoEnabled_) return;
  const bool couldRedo = isRedoAvailable();
  const bool couldUndo = isUndoAvailable();
  steps_.erase(steps_.end() - undone_, steps_.end());
  undone_ = 0;
  bool joined = false;
  if (kind == Kind::Join && !steps_.empty()) {
    auto& last = steps_.back().changes;
    last.insert(last.end(), std::make_move_iterator(changes.begin()), std::make_move_iterator(changes.end()));
    joined = true;
  } else if (modified_ && !steps_.empty() && changes.size() == 1) {
    Step& lastStep = steps_.back();
    Change& last = lastStep.changes.back();
    const Change& next = changes.front();
    // Typing joins an insert of several lines as it would join that insert's last line (not one that ends in a
    // break); deleting joins no change that took a break.
    const bool nextBreaks = next.text.contains(u'\n');
    const auto runEnd = [](const Run& run) { return run.origin + run.length; };
    const int length = static_cast<int>(next.text.size());
    if (!nextBreaks && !last.text.isEmpty() && !next.runs.empty() && !last.runs.empty()) {
      if (kind == Kind::Typing && !last.text.endsWith(u'\n') && last.insert &&
          last.position + last.text.size() == next.position &&
          runEnd(last.runs.back()) == next.runs.front().origin) {
        // Typing on where the last insert ended, with nothing put in between.
        last.text += next.text;
        last.runs.back().length += length;
        joined = true;
      } else if (kind == Kind::Deleting && !last.text.contains(u'\n') && !lastStep.block &&
                 lastStep.changes.size() == 1 && !last.insert &&
                 last.runs.size() == 1 && next.runs.size() == 1) {
        if (last.position == next.position && runEnd(last.runs.front()) == next.runs.front().origin) {
          last.text += next.text;
          last.runs.front().length += length;
          joined = true;
        } else if (next.position + length == last.position && runEnd(next.runs.front()) == last.runs.front().origin) {
          last.text.prepend(next.text);
          last.position = next.position;
          last.runs.front() = Run{last.runs.front().length + length, next.runs.front().origin};
          joined = true;
        }
      }
    }
  }
  if (!joined) steps_.push_back(Step{std::move(changes), kind == Kind::Block || kind == Kind::Join});
  modified_ = true;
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
  Change change{false, from, text, runsOf(from, static_cast<int>(text.size()))};
  apply(change);
  changes.push_back(std::move(change));
  return changes;
}

std::vector<ComposerTextView::Change> ComposerTextView::insertText(int at, const QString& text) {
  std::vector<Change> changes;
  if (text.isEmpty()) return changes;
  // One change for all its lines (a paste of thousands of lines places the paragraphs after it once).
  const int length = static_cast<int>(text.size());
  Change change{true, at, text, {Run{length, nextOrigin_}}};
  nextOrigin_ += length;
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

// Runs.

std::vector<ComposerTextView::Run> ComposerTextView::runsOf(int position, int length) const {
  std::vector<Run> out;
  int at = 0;
  const int end = position + length;
  for (const Run& run : runs_) {
    const int from = std::max(at, position);
    const int to = std::min(at + run.length, end);
    if (from < to) out.push_back(Run{to - from, run.origin + (from - at)});
    at += run.length;
    if (at >= end) break;
  }
  return out;
}

std::size_t ComposerTextView::splitRunsAt(int position) {
  int at = 0;
  for (std::size_t i = 0; i < runs_.size(); ++i) {
    if (at == position) return i;
    if (position < at + runs_[i].length) {
      const int head = position - at;
      const Run tail{runs_[i].length - head, runs_[i].origin + head};
      runs_[i].length = head;
      runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(i) + 1, tail);
      return i + 1;
    }
    at += runs_[i].length;
  }
  return runs_.size();
}

void ComposerTextView::takeRuns(int position, int length) {
  const std::size_t start = splitRunsAt(position);
  const std::size_t end = splitRunsAt(position + length);
  runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(start),
              runs_.begin() + static_cast<std::ptrdiff_t>(std::max(start, end)));
  if (start > 0 && start < runs_.size() &&
      runs_[start - 1].origin + runs_[start - 1].length == runs_[start].origin) {
    runs_[start - 1].length += runs_[start].length;
    runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(start));
  }
}

void ComposerTextView::putRuns(int position, const std::vector<Run>& runs) {
  std::size_t at = splitRunsAt(position);
  runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(at), runs.begin(), runs.end());
  // Runs that follow on from each other are one.
  const std::size_t last = std::min(runs_.size(), at + runs.size() + 1);
  for (std::size_t i = at > 0 ? at - 1 : 0; i < last && i + 1 < runs_.size();) {
    if (runs_[i].origin + runs_[i].length == runs_[i + 1].origin) {
      runs_[i].length += runs_[i + 1].length;
      runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    } else {
      ++i;
    }
  }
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

void ComposerTextView::noteEdited(int paragraph, qreal heightBefore, int paragraphsBefore, bool wasEmpty) {
  if (editedAll_) return;
  if (paragraphCount() != paragraphsBefore || wasEmpty || length() == 0) {
    editedAll_ = true;
    return;
  }
  const PieceTextLayout& layout = *paragraphs_[paragraph];
  const int line = layout.firstLineLaidOutByLastChange();
  if (line >= layout.lineCount()) return;
  const qreal top = topOf(paragraph) + viewportOffsetY();
  const qreal bottom = paragraphHeight(paragraph) == heightBefore ? top + paragraphHeight(paragraph)
                                                                  : static_cast<qreal>(viewport()->height());
  // (A pixel beyond the lines above and below, where glyphs may reach.)
  const QRectF lines(0, top + layout.lineY(line), viewport()->width(), bottom - top - layout.lineY(line));
  editedArea_ |= lines.adjusted(0, -1, 0, 1).toAlignedRect();
}

QRect ComposerTextView::cursorPaintRect() const { return cursorRect().adjusted(-2, -1, 2 + cursorWidth_, 1); }

void ComposerTextView::setCursorWidth(int width) {
  width = std::max(0, width);
  if (width == cursorWidth_) return;
  cursorWidth_ = width;
  repaintAll();
}

void ComposerTextView::repaintEdited(bool selectionShown) {
  if (editedAll_ || selectionShown || hasPreedit()) {
    repaintAll();
    return;
  }
  viewport()->update(editedArea_ | drawnCursor_ | cursorPaintRect());
  editedArea_ = {};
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
  const Step& step = steps_[steps_.size() - undone_ - (back ? 1 : 0)];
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
  undone_ += back ? 1 : -1;
  if (!step.cursorStays) position_ = anchor_ = cursor;
  doneEditing(oldPosition, oldAnchor);
  if (couldUndo != isUndoAvailable()) Q_EMIT undoAvailable(isUndoAvailable());
  if (couldRedo != isRedoAvailable()) Q_EMIT redoAvailable(isRedoAvailable());
  ensureCursorVisible();
}

void ComposerTextView::setUndoRedoEnabled(bool enabled) {
  if (enabled == undoEnabled_) return;
  undoEnabled_ = enabled;
  if (!enabled) {
    const bool couldUndo = isUndoAvailable();
    const bool couldRedo = isRedoAvailable();
    steps_.clear();
    undone_ = 0;
    if (couldUndo) Q_EMIT undoAvailable(false);
    if (couldRedo) Q_EMIT redoAvailable(false);
  }
}

// Cursor.

void ComposerTextView::setSelection(int anchor, int position) {
  const int size = length();
  anchor = std::clamp(anchor, 0, size);
  position = std::clamp(position, 0, size);
  const int oldPosition = position_;
  const int oldAnchor = anchor_;
  if (oldPosition == position && oldAnchor == anchor) return;
  position_ = position;
  anchor_ = anchor;
  if (position_ != oldPosition) pageUpDownYValid_ = false;
  updateX();
  repaintAll();
  updateMicroFocus();
  const bool hadSelection = oldPosition != oldAnchor;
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
  commitPreedit();
  setSelection(keepAnchor ? anchor_ : position, position);
}

void ComposerTextView::selectAll() {
  commitPreedit();
  setSelection(0, length());
  setClipboardSelection();
}

void ComposerTextView::updateX() {
  const int paragraph = paragraphAt(position_);
  x_ = paragraphs_[paragraph]->cursorToX(position_ - starts_[paragraph]);
}

int ComposerTextView::nextPosition(int position, QTextLayout::CursorMode mode) const {
  if (position >= length()) return position;
  const int paragraph = paragraphAt(position);
  const int start = starts_[paragraph];
  const int end = start + static_cast<int>(paragraphs_[paragraph]->text().size());
  if (position == end) return end + 1;
  return paragraphs_[paragraph]->nextCursorPosition(position - start, mode) + start;
}

int ComposerTextView::previousPosition(int position, QTextLayout::CursorMode mode) const {
  if (position <= 0) return 0;
  const int paragraph = paragraphAt(position);
  const int start = starts_[paragraph];
  if (position == start) return start - 1;
  return paragraphs_[paragraph]->previousCursorPosition(position - start, mode) + start;
}

bool ComposerTextView::paragraphRightToLeft(int paragraph) const {
  // By characters, not their halves (an emoji has no direction).
  const QString& text = paragraphs_[paragraph]->text();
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

int ComposerTextView::movedFrom(int from, int anchor, Move move, bool keepAnchor, bool* moved) const {
  *moved = true;
  const int paragraph = paragraphAt(from);
  const PieceTextLayout& layout = *paragraphs_[paragraph];
  const int start = starts_[paragraph];
  const int relative = from - start;
  const int paragraphLength = static_cast<int>(layout.text().size());
  const int line = layout.lineForTextPosition(relative);
  if (paragraphRightToLeft(paragraph)) {
    if (move == Move::WordLeft) move = Move::NextWord;
    else if (move == Move::WordRight) move = Move::PreviousWord;
    else if (move == Move::Left) move = Move::NextCharacter;
    else if (move == Move::Right) move = Move::PreviousCharacter;
  }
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
      return starts_[paragraph + 1];
    case Move::PreviousBlock:
      if (paragraph == 0) {
        *moved = false;
        return from;
      }
      return starts_[paragraph - 1];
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
        targetLine = paragraphs_[target]->lineCount() - 1;
      } else if (targetLine >= layout.lineCount()) {
        if (paragraph + 1 >= paragraphCount()) {
          *moved = false;
          return from;
        }
        target = paragraph + 1;
        targetLine = 0;
      }
      const qreal x = x_ < 0 ? layout.cursorToX(relative) : x_;
      return starts_[target] + paragraphs_[target]->xToCursor(targetLine, x);
    }
  }
  return from;
}

bool ComposerTextView::moveCursor(Move move, bool keepAnchor) {
  if (x_ < 0 && (move == Move::Up || move == Move::Down)) updateX();
  bool moved = true;
  const int to = movedPosition(move, keepAnchor, &moved);
  if (!moved) return false;
  const qreal x = x_;
  setSelection(keepAnchor ? anchor_ : to, to);
  if (move == Move::Up || move == Move::Down) {
    x_ = x;
  } else {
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
    if (!event->matches(binding.key)) continue;
    Move move = binding.move;
    if (binding.keepAnchor && (move == Move::Up || move == Move::Down)) {
      // Selecting up from the first line or down from the last selects to the text's start or end.
      const int paragraph = paragraphAt(position_);
      const int line = paragraphs_[paragraph]->lineForTextPosition(position_ - starts_[paragraph]);
      if (move == Move::Up && paragraph == 0 && line == 0) move = Move::Start;
      if (move == Move::Down && paragraph + 1 == paragraphCount() &&
          line == paragraphs_[paragraph]->lineCount() - 1) {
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

void ComposerTextView::keyPressEvent(QKeyEvent* event) {
  if (event == QKeySequence::SelectAll) {
    event->accept();
    selectAll();
    return;
  }
  if (event == QKeySequence::Copy) {
    event->accept();
    copy();
    return;
  }
  if (!readOnly_) {
    if (event == QKeySequence::SelectPreviousPage || event == QKeySequence::SelectNextPage) {
      event->accept();
      pageUpDown(event == QKeySequence::SelectNextPage, true);
      return;
    }
    if (event == QKeySequence::MoveToPreviousPage || event == QKeySequence::MoveToNextPage) {
      event->accept();
      pageUpDown(event == QKeySequence::MoveToNextPage, false);
      return;
    }
  } else {
    // Read only: the keys scroll.
    if (event->key() == Qt::Key_Space) {
      event->accept();
      verticalScrollBar()->triggerAction(event->modifiers() & Qt::ShiftModifier ? QAbstractSlider::SliderPageStepSub
                                                                                : QAbstractSlider::SliderPageStepAdd);
      return;
    }
    if (event->modifiers() == Qt::NoModifier && event->key() == Qt::Key_Home) {
      event->accept();
      verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
      return;
    }
    if (event->modifiers() == Qt::NoModifier && event->key() == Qt::Key_End) {
      event->accept();
      verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
      return;
    }
    QAbstractScrollArea::keyPressEvent(event);
    return;
  }
  // A key the view takes shows the cursor (blinking goes on as it was).
  const auto showCursor = [this] {
    cursorOn_ = true;
    viewport()->update(cursorPaintRect());
  };
  if (cursorMoveKey(event)) {
    event->accept();
    showCursor();
    return;
  }
  const int oldPosition = position_;
  const int oldAnchor = anchor_;
  const auto edited = [&] {
    doneEditing(oldPosition, oldAnchor);
    event->accept();
    showCursor();
    ensureCursorVisible();
  };
  commitPreedit();
  if (event->key() == Qt::Key_Backspace && !(event->modifiers() & ~Qt::ShiftModifier)) {
    if (hasSelection()) {
      removeSelection();
    } else if (position_ > 0) {
      // One character back (both halves of a surrogate pair), not a whole cluster.
      int from = position_ - 1;
      if (characterAt(from).isLowSurrogate() && from > starts_[paragraphAt(position_)] &&
          characterAt(from - 1).isHighSurrogate()) {
        --from;
      }
      record(removeText(from, position_), Kind::Deleting);
    } else {
      event->accept();
      showCursor();
      ensureCursorVisible();
      return;
    }
    edited();
    return;
  }
  if (event == QKeySequence::InsertParagraphSeparator) {
    // In an empty paragraph the break takes an undo step of its own before it (one that changes nothing), as the
    // plain text editor's does.
    if (!hasSelection() && paragraphs_[paragraphAt(position_)]->text().isEmpty()) {
      record({Change{true, position_, {}, {}}}, Kind::Block);
    }
    typeText(QStringLiteral("\n"), false);
    edited();
    return;
  }
  if (event == QKeySequence::InsertLineSeparator) {
    typeText(QString(QChar::LineSeparator), true);
    edited();
    return;
  }
  if (event == QKeySequence::Undo) {
    undo();
  } else if (event == QKeySequence::Redo) {
    redo();
  } else if (event == QKeySequence::Cut) {
    cut();
  } else if (event == QKeySequence::Paste) {
    paste();
  } else if (event == QKeySequence::Delete) {
    if (hasSelection()) {
      removeSelection();
    } else if (position_ < length()) {
      record(removeText(position_, nextPosition(position_, QTextLayout::SkipCharacters)), Kind::Deleting);
    }
  } else if (event == QKeySequence::DeleteEndOfWord || event == QKeySequence::DeleteStartOfWord) {
    if (!hasSelection()) {
      bool moved = true;
      const int to = movedPosition(event == QKeySequence::DeleteEndOfWord ? Move::NextWord : Move::PreviousWord,
                                   true, &moved);
      anchor_ = position_;
      position_ = to;
    }
    removeSelection();
  } else if (event == QKeySequence::DeleteEndOfLine) {
    const int paragraph = paragraphAt(position_);
    const int end = starts_[paragraph] + static_cast<int>(paragraphs_[paragraph]->text().size());
    anchor_ = position_;
    // At the paragraph's last character that character; else to the paragraph's end.
    position_ = position_ == end - 1 ? nextPosition(position_, QTextLayout::SkipCharacters) : end;
    removeSelection();
  } else if (isTypedText(event)) {
    typeText(event->text(), true);
  } else {
    event->ignore();
    return;
  }
  edited();
}

void ComposerTextView::pageUpDown(bool down, bool keepAnchor) {
  commitPreedit();
  ensureCursorVisible();
  // In the coordinates of the top paragraph's top.
  const auto cursorTop = [this] {
    const int paragraph = paragraphAt(position_);
    const PieceTextLayout& layout = *paragraphs_[paragraph];
    const int line = std::max(0, layout.lineForTextPosition(position_ - starts_[paragraph]));
    return topOf(paragraph) - topOf(topPosition().first) + layout.lineY(line);
  };
  if (!pageUpDownYValid_) pageUpDownY_ = cursorTop() - verticalOffset();
  qreal lastY = pageUpDownY_;
  const qreal height = viewport()->height();
  const int topParagraph = topPosition().first;
  if (down) {
    const qreal visibleBottom = verticalOffset() + height;
    int block = topParagraph;
    qreal h = 0;
    bool atEnd = false;
    while (h + paragraphHeight(block) <= visibleBottom) {
      if (block + 1 >= paragraphCount()) {
        atEnd = true;
        lastY = visibleBottom;
        break;
      }
      h += paragraphHeight(block);
      ++block;
    }
    if (!atEnd) {
      // The first line that did not fit whole.
      const PieceTextLayout& layout = *paragraphs_[block];
      const qreal diff = visibleBottom - h;
      int line = 0;
      while (line < layout.lineCount() - 1 && layout.lineNaturalTextRect(line).bottom() <= diff) ++line;
      setTopLine(firstLineOf(block) + line);
    }
  } else {
    const qreal visibleTop = verticalOffset() - height;
    int block = topParagraph;
    qreal h = 0;
    while (h >= visibleTop) {
      if (block == 0) {
        if (topLine() == 0) lastY = 0;
        break;
      }
      --block;
      h -= paragraphHeight(block);
    }
    const PieceTextLayout& layout = *paragraphs_[block];
    const qreal diff = visibleTop - h;
    int line = 0;
    while (line < layout.lineCount() && layout.lineNaturalTextRect(line).top() < diff) ++line;
    if (line == layout.lineCount()) {
      if (block + 1 < paragraphCount() && block + 1 != topParagraph) {
        ++block;
        line = 0;
      } else {
        --line;
      }
    }
    setTopLine(firstLineOf(block) + line);
  }
  lastY += verticalOffset();
  bool moved = false;
  do {
    moved = moveCursor(down ? Move::Down : Move::Up, keepAnchor);
  } while (moved && (down ? cursorTop() < lastY : cursorTop() > lastY));
  pageUpDownYValid_ = true;
}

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

// Mouse.

int ComposerTextView::cursorPositionAt(const QPoint& point) const {
  const qreal y = point.y() - viewportOffsetY();
  placed();
  int paragraph = static_cast<int>(std::upper_bound(tops_.begin(), tops_.end(), y) - tops_.begin()) - 1;
  paragraph = std::clamp(paragraph, 0, paragraphCount() - 1);
  const PieceTextLayout& layout = *paragraphs_[paragraph];
  const qreal within = y - topOf(paragraph);
  int at = 0;
  for (int i = 0; i < layout.lineCount(); ++i) {
    const QRectF rect = layout.lineNaturalTextRect(i);
    const qreal top = rect.top();
    const qreal bottom = rect.bottom();
    if (top > within) {
      at = std::min(at, layout.lineStart(i));
    } else if (bottom <= within) {
      at = std::max(at, layout.lineStart(i) + layout.lineLength(i));
    } else {
      at = layout.xToCursor(i, point.x() - margin_);
      break;
    }
  }
  return starts_[paragraph] + at;
}

void ComposerTextView::selectWordAt(int position) {
  const int paragraph = paragraphAt(position);
  if (paragraphs_[paragraph]->text().isEmpty()) {
    setSelection(position, position);
    return;
  }
  bool moved = true;
  int start = movedFrom(position, position, Move::StartOfWord, false, &moved);
  if (!moved) start = position;
  int end = movedFrom(start, start, Move::EndOfWord, true, &moved);
  if (!moved) end = start;
  setSelection(start, end);
}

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
  const PieceTextLayout& layout = *paragraphs_[paragraph];
  const int line = layout.lineForTextPosition(wordStart - starts_[paragraph]);
  const int endLine = layout.lineForTextPosition(wordEnd - starts_[paragraph]);
  if (line < 0 || endLine < 0 || layout.lineStart(endLine) != layout.lineStart(line)) return;
  const qreal startX = layout.cursorToX(wordStart - starts_[paragraph]) + margin_;
  const qreal endX = layout.cursorToX(wordEnd - starts_[paragraph]) + margin_;
  const qreal mouseX = lastMouseX_;
  if (mouseX < startX || mouseX > endX) return;
  const int anchor = position < wordStart_ ? wordEnd_ : wordStart_;
  setSelection(anchor, mouseX - startX < endX - mouseX ? wordStart : wordEnd);
  setClipboardSelection();
}

void ComposerTextView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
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
    const int start = starts_[paragraph];
    const int end = paragraph + 1 < paragraphCount()
                        ? starts_[paragraph + 1]
                        : start + static_cast<int>(paragraphs_[paragraph]->text().size());
    setSelection(start, end);
    blockStart_ = start;
    blockEnd_ = end;
    tripleClick_.stop();
  } else {
    const int at = cursorPositionAt(event->position().toPoint());
    if (event->modifiers() == Qt::ShiftModifier) {
      extendSelection(at);
    } else {
      // A press on the selection may start dragging it.
      if (hasSelection() && at >= selectionStart() && at <= selectionEnd()) {
        mightStartDrag_ = true;
        mousePressPoint_ = event->position().toPoint();
        event->accept();
        return;
      }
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
  const bool moving = event->dropAction() == Qt::MoveAction &&
                      (event->source() == this || event->source() == viewport());
  if (moving && hasSelection()) {
    const int from = selectionStart();
    const int to = selectionEnd();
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
  if (position >= blockStart_ && position <= blockEnd_) {
    setSelection(blockStart_, blockEnd_);
    return;
  }
  const int paragraph = paragraphAt(position);
  if (position < blockStart_) {
    setSelection(blockEnd_, starts_[paragraph]);
  } else {
    const int end = paragraph + 1 < paragraphCount()
                        ? starts_[paragraph + 1]
                        : starts_[paragraph] + static_cast<int>(paragraphs_[paragraph]->text().size());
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
    if ((event->position().toPoint() - mousePressPoint_).manhattanLength() > QApplication::startDragDistance()) {
      startDrag();
    }
    event->accept();
    return;
  }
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
  wordStart_ = wordEnd_ = blockStart_ = blockEnd_ = -1;
  selectWordAt(at);
  wordStart_ = selectionStart();
  wordEnd_ = selectionEnd();
  // (Where the view's top line shows it: the plain text editor measures the third click's distance so.)
  tripleClickPoint_ = event->position() + QPointF(0, verticalOffset());
  tripleClick_.start(QGuiApplication::styleHints()->mouseDoubleClickInterval(), this);
  setClipboardSelection();
  event->accept();
}

void ComposerTextView::timerEvent(QTimerEvent* event) {
  if (event->timerId() == blink_.timerId()) {
    cursorOn_ = !cursorOn_;
    viewport()->update(cursorPaintRect());
    return;
  }
  if (event->timerId() == tripleClick_.timerId()) {
    tripleClick_.stop();
    return;
  }
  QAbstractScrollArea::timerEvent(event);
}

// Clipboard.

QMimeData* ComposerTextView::createMimeDataFromSelection() const {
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
  if (text.isNull()) return;
  const int oldPosition = position_;
  const int oldAnchor = anchor_;
  commitPreedit();
  typeText(text, false);
  doneEditing(oldPosition, oldAnchor);
  ensureCursorVisible();
}

void ComposerTextView::copy() {
  if (!hasSelection()) return;
  QGuiApplication::clipboard()->setMimeData(createMimeDataFromSelection());
}

void ComposerTextView::cut() {
  if (readOnly_ || !hasSelection()) return;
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
  if (!hasSelection() || !clipboard->supportsSelection()) return;
  clipboard->setMimeData(createMimeDataFromSelection(), QClipboard::Selection);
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
  const int before = bar->value();
  bar->setRange(0, maximum);
  bar->setPageStep(pageStep);
  bar->setSingleStep(1);
  bar->setValue(topLine());
  // A scroll bar that moved (the lines above the top changed) scrolls to the line it now stands at, as the plain
  // text editor's does.
  if (bar->value() != before) {
    const auto [paragraph, within] = topPosition();
    topParagraph_ = paragraph;
    topWithin_ = within;
  }
  if (topLine() > maximum) moveTop(maximum);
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

void ComposerTextView::paintEvent(QPaintEvent* event) {
  layOutShown();
  QPainter painter(viewport());
  const qreal offsetY = viewportOffsetY();
  QRect exposed = event->rect();
  // The right margin stays clear of selections running to the line's end (the lines wrap within the width).
  const int maxX = static_cast<int>(viewport()->width() - margin_ + 1);
  exposed.setRight(std::min(exposed.right(), maxX));
  painter.setClipRect(exposed);
  painter.setPen(palette().text().color());
  const bool editable = !readOnly_;
  const int firstParagraph = topPosition().first;
  QTextLayout::FormatRange selected = selectionFormat();
  for (int i = firstParagraph; i < paragraphCount(); ++i) {
    const qreal top = topOf(i) + offsetY;
    if (top > viewport()->height()) break;
    const qreal bottom = top + paragraphHeight(i);
    if (bottom < exposed.top() || top > exposed.bottom()) continue;
    const PieceTextLayout& layout = *paragraphs_[i];
    const int start = starts_[i];
    const int blockLength = static_cast<int>(paragraphText(i).size()) + 1;
    QList<QTextLayout::FormatRange> selections;
    if (hasSelection()) {
      const int from = selectionStart() - start;
      const int to = selectionEnd() - start;
      if (from < blockLength && to > 0 && to > from) {
        QTextLayout::FormatRange range = selected;
        range.start = from;
        range.length = to - from;
        if (i == preeditParagraph_) {
          const int preeditAt = preeditPosition_ - start;
          if (range.start >= preeditAt) range.start += static_cast<int>(preedit_.size());
          if (range.start + range.length > preeditAt && from < preeditAt) {
            range.length += static_cast<int>(preedit_.size());
          }
        }
        selections.append(range);
      }
    }
    const QPointF at(margin_, top);
    layout.draw(&painter, at, selections, QRectF(exposed));
    // Where dragged text would go, in place of the cursor.
    if (dropPosition_ >= 0) {
      if (dropPosition_ >= start && dropPosition_ < start + blockLength) {
        layout.drawCursor(&painter, at, dropPosition_ - start, 1);
      }
      continue;
    }
    // The cursor (within the text being composed where it is: the input method may hide it there).
    if (editable && cursorOn_ && position_ >= start && position_ < start + blockLength &&
        !(i == preeditParagraph_ && !preeditCursorVisible_)) {
      int cursor = position_ - start;
      if (i == preeditParagraph_ && cursor == preeditPosition_ - start) cursor += preeditCursor_;
      layout.drawCursor(&painter, at, cursor, cursorWidth_);
      drawnCursor_ = cursorPaintRect();
    }
  }
  if (!placeholder_.isEmpty() && paragraphCount() == 1 && paragraphs_[0]->text().isEmpty() && !hasPreedit()) {
    painter.setPen(palette().placeholderText().color());
    painter.setClipRect(event->rect());
    const int margin = static_cast<int>(margin_);
    const QRectF room = QRectF(viewport()->rect()).adjusted(margin, margin, 0, 0);
    painter.drawText(room, Qt::AlignTop | Qt::TextWordWrap, placeholder_);
  }
}

void ComposerTextView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  const qreal width = layoutWidth();
  if (paragraphs_.front()->lineWidth() != width) {
    for (auto& layout : paragraphs_) layout->setLineWidth(width);
    placeParagraphs(0);
  }
  layOutShown();
  updateScrollBar();
}

void ComposerTextView::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange) layOutAll();
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) repaintAll();
}

bool ComposerTextView::event(QEvent* event) {
  if (event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Keys the field takes itself before any shortcut of the window.
    if (key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::ShiftModifier ||
        key->modifiers() == Qt::KeypadModifier) {
      if (key->key() < Qt::Key_Escape) {
        event->accept();
        return true;
      }
      switch (key->key()) {
        case Qt::Key_Return: case Qt::Key_Enter: case Qt::Key_Delete: case Qt::Key_Home: case Qt::Key_End:
        case Qt::Key_Backspace: case Qt::Key_Left: case Qt::Key_Right: case Qt::Key_Up: case Qt::Key_Down:
        case Qt::Key_Tab:
          event->accept();
          return true;
        default:
          break;
      }
    }
    if (key == QKeySequence::Copy || key == QKeySequence::Paste || key == QKeySequence::Cut ||
        key == QKeySequence::Redo || key == QKeySequence::Undo || key == QKeySequence::MoveToNextWord ||
        key == QKeySequence::MoveToPreviousWord || key == QKeySequence::MoveToStartOfDocument ||
        key == QKeySequence::MoveToEndOfDocument || key == QKeySequence::SelectNextWord ||
        key == QKeySequence::SelectPreviousWord || key == QKeySequence::SelectStartOfLine ||
        key == QKeySequence::SelectEndOfLine || key == QKeySequence::SelectStartOfBlock ||
        key == QKeySequence::SelectEndOfBlock || key == QKeySequence::SelectStartOfDocument ||
        key == QKeySequence::SelectEndOfDocument || key == QKeySequence::SelectAll ||
        key == QKeySequence::DeleteStartOfWord || key == QKeySequence::DeleteEndOfWord) {
      event->accept();
      return true;
    }
  }
  return QAbstractScrollArea::event(event);
}

void ComposerTextView::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  resetBlink();
  repaintAll();
}

void ComposerTextView::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  blink_.stop();
  cursorOn_ = false;
  repaintAll();
}

void ComposerTextView::resetBlink() {
  // (Blinking only while the view has the focus.)
  if (!hasFocus()) {
    blink_.stop();
    cursorOn_ = false;
    return;
  }
  const int flash = QGuiApplication::styleHints()->cursorFlashTime();
  if (flash >= 2) {
    blink_.start(flash / 2, this);
  } else {
    blink_.stop();
  }
  cursorOn_ = true;
  viewport()->update();
}

void ComposerTextView::repaintAll() {
  viewport()->update();
  editedArea_ = {};
  editedAll_ = false;
}

void ComposerTextView::updateMicroFocus() { QWidget::updateMicroFocus(); }

void ComposerTextView::setPlaceholderText(const QString& text) {
  if (text == placeholder_) return;
  placeholder_ = text;
  repaintAll();
}

void ComposerTextView::setDocumentMargin(qreal margin) {
  if (margin == margin_) return;
  margin_ = margin;
  layOutAll();
  updateMicroFocus();
}

void ComposerTextView::setReadOnly(bool readOnly) {
  if (readOnly == readOnly_) return;
  readOnly_ = readOnly;
  setAttribute(Qt::WA_InputMethodEnabled, !readOnly);
  viewport()->setCursor(readOnly ? Qt::ArrowCursor : Qt::IBeamCursor);
  resetBlink();
  repaintAll();
}

// Context menu.

QMenu* ComposerTextView::createStandardContextMenu() {
  auto* menu = new QMenu(this);
  const bool shortcuts = !QCoreApplication::testAttribute(Qt::AA_DontShowShortcutsInContextMenus) &&
                         QGuiApplication::styleHints()->showShortcutsInContextMenus();
  const auto add = [&](const QString& text, QKeySequence::StandardKey key, const char* name, const char* icon,
                       auto slot, bool on) {
    QString label = text;
    const QKeySequence sequence(key);
    if (shortcuts && !sequence.isEmpty()) label += u'\t' + sequence.toString(QKeySequence::NativeText);
    QAction* action = menu->addAction(label, this, slot);
    action->setEnabled(on);
    action->setObjectName(QString::fromLatin1(name));
    action->setIcon(QIcon::fromTheme(QString::fromLatin1(icon)));
    return action;
  };
  if (!readOnly_) {
    add(tr("&Undo"), QKeySequence::Undo, "edit-undo", "edit-undo", &ComposerTextView::undo, isUndoAvailable());
    add(tr("&Redo"), QKeySequence::Redo, "edit-redo", "edit-redo", &ComposerTextView::redo, isRedoAvailable());
    menu->addSeparator();
    add(tr("Cu&t"), QKeySequence::Cut, "edit-cut", "edit-cut", &ComposerTextView::cut, hasSelection());
  }
  add(tr("&Copy"), QKeySequence::Copy, "edit-copy", "edit-copy", &ComposerTextView::copy, hasSelection());
  if (!readOnly_) {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    add(tr("&Paste"), QKeySequence::Paste, "edit-paste", "edit-paste", &ComposerTextView::paste,
        data && canInsertFromMimeData(data));
    add(tr("Delete"), QKeySequence::UnknownKey, "edit-delete", "edit-delete", &ComposerTextView::deleteSelection,
        hasSelection());
  }
  menu->addSeparator();
  add(tr("Select All"), QKeySequence::SelectAll, "select-all", "edit-select-all", &ComposerTextView::selectAll,
      length() > 0);
  return menu;
}

void ComposerTextView::deleteSelection() {
  if (readOnly_ || !hasSelection()) return;
  const int oldPosition = position_;
  const int oldAnchor = anchor_;
  removeSelection();
  doneEditing(oldPosition, oldAnchor);
}

bool ComposerTextView::focusNextPrevChild(bool next) {
  // Tab is typed into the text unless it moves the focus.
  if (!tabChangesFocus_ && !readOnly_) return false;
  return QAbstractScrollArea::focusNextPrevChild(next);
}

void ComposerTextView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = createStandardContextMenu();
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

// Input method.

void ComposerTextView::showPreedit(bool on) {
  if (on == hasPreedit() || preedit_.isEmpty()) return;
  const int paragraph = on ? paragraphAt(preeditPosition_) : preeditParagraph_;
  PieceTextLayout& layout = *paragraphs_[paragraph];
  const int at = preeditPosition_ - starts_[paragraph];
  if (on) {
    layout.replace(at, 0, preedit_);
    QList<QTextLayout::FormatRange> formats = preeditFormats_;
    for (auto& range : formats) range.start += at;
    layout.setFormats(formats);
    preeditParagraph_ = paragraph;
  } else {
    preeditParagraph_ = -1;
    layout.setFormats({});
    layout.replace(at, static_cast<int>(preedit_.size()), {});
  }
  placeParagraphs(paragraph);
  updateScrollBar();
}

void ComposerTextView::commitPreedit() {
  if (preedit_.isEmpty()) return;
  // The input method may commit what it composes; else it goes.
  QGuiApplication::inputMethod()->commit();
  if (preedit_.isEmpty()) return;
  showPreedit(false);
  preedit_.clear();
  preeditFormats_.clear();
  preeditCursor_ = 0;
  repaintAll();
}

void ComposerTextView::inputMethodEvent(QInputMethodEvent* event) {
  if (readOnly_) {
    event->ignore();
    return;
  }
  const bool input = !event->commitString().isEmpty() || event->preeditString() != preedit_ ||
                     event->replacementLength() > 0;
  if (!input && event->attributes().isEmpty()) {
    event->ignore();
    return;
  }
  const int oldPosition = position_;
  const int oldAnchor = anchor_;
  showPreedit(false);
  preedit_.clear();
  std::vector<Change> changes;
  if (input && hasSelection()) {
    const int from = selectionStart();
    changes = removeText(from, selectionEnd());
    position_ = anchor_ = from;
  }
  if (!event->commitString().isEmpty() || event->replacementLength() > 0) {
    // The commit replaces the text around the cursor the event names; the cursor moves with the text around it.
    const int cursor = position_;
    const int from = std::clamp(cursor + event->replacementStart(), 0, length());
    const int to = std::clamp(from + event->replacementLength(), from, length());
    const QString commit = paragraphBreaksAsLineBreaks(event->commitString());
    for (Change& change : removeText(from, to)) changes.push_back(std::move(change));
    for (Change& change : insertText(from, commit)) changes.push_back(std::move(change));
    const int added = static_cast<int>(commit.size());
    const int moved = cursor < from ? cursor : cursor <= to ? from + added : cursor - (to - from) + added;
    position_ = anchor_ = moved;
  }
  const bool edited = !changes.empty();
  const std::size_t stepsBefore = steps_.size();
  record(std::move(changes), Kind::Block);
  if (steps_.size() > stepsBefore) steps_.back().cursorStays = true;
  for (const QInputMethodEvent::Attribute& attribute : event->attributes()) {
    if (attribute.type == QInputMethodEvent::Selection) {
      // (In the cursor's paragraph.)
      const int start = starts_[paragraphAt(position_)] + attribute.start;
      anchor_ = std::clamp(start, 0, length());
      position_ = std::clamp(start + attribute.length, 0, length());
      ensureCursorVisible();
    }
  }
  if (input) preedit_ = event->preeditString();
  preeditPosition_ = position_;
  preeditCursor_ = static_cast<int>(preedit_.size());
  preeditCursorVisible_ = true;
  // The composed text's formats, and the rest of it in the text's own.
  QList<QTextLayout::FormatRange> formats;
  for (const QInputMethodEvent::Attribute& attribute : event->attributes()) {
    if (attribute.type == QInputMethodEvent::Cursor) {
      preeditCursor_ = attribute.start;
      preeditCursorVisible_ = attribute.length != 0;
    } else if (attribute.type == QInputMethodEvent::TextFormat) {
      const QTextCharFormat format = qvariant_cast<QTextFormat>(attribute.value).toCharFormat();
      if (!format.isValid()) continue;
      QTextLayout::FormatRange range;
      range.start = attribute.start;
      range.length = attribute.length;
      range.format = format;
      const auto at = std::find_if(formats.begin(), formats.end(),
                                   [&](const QTextLayout::FormatRange& other) { return other.start > range.start; });
      formats.insert(at, range);
    }
  }
  QList<QTextLayout::FormatRange> filled;
  int at = 0;
  for (const QTextLayout::FormatRange& range : std::as_const(formats)) {
    if (range.start > at) filled.append(QTextLayout::FormatRange{at, range.start - at, QTextCharFormat()});
    filled.append(range);
    at = range.start + range.length;
  }
  if (at < preedit_.size()) {
    filled.append(QTextLayout::FormatRange{at, static_cast<int>(preedit_.size()) - at, QTextCharFormat()});
  }
  preeditFormats_ = filled;
  showPreedit(true);
  updateX();
  repaintAll();
  updateMicroFocus();
  if (edited) {
    doneEditing(oldPosition, oldAnchor);
  } else if (oldPosition != position_ || oldAnchor != anchor_) {
    if (oldPosition != oldAnchor || hasSelection()) Q_EMIT selectionChanged();
    if (oldPosition != position_) Q_EMIT cursorPositionChanged();
  }
  ensureCursorVisible();
  event->accept();
}

QVariant ComposerTextView::inputMethodQuery(Qt::InputMethodQuery query) const {
  const int paragraph = paragraphAt(position_);
  const int start = starts_[paragraph];
  switch (query) {
    case Qt::ImEnabled:
      return isEnabled() && !readOnly_;
    case Qt::ImHints:
    case Qt::ImInputItemClipRectangle:
      return QAbstractScrollArea::inputMethodQuery(query);
    case Qt::ImReadOnly:
      return readOnly_;
    case Qt::ImCursorRectangle:
      return cursorRectF(position_).translated(0, -verticalOffset());
    case Qt::ImAnchorRectangle:
      return cursorRectF(anchor_).translated(0, -verticalOffset());
    case Qt::ImFont:
      return font();
    case Qt::ImCursorPosition:
      return position_ - start;
    case Qt::ImAnchorPosition:
      return anchor_ - start;
    case Qt::ImSurroundingText:
      return paragraphText(paragraph);
    case Qt::ImCurrentSelection:
      return selectedText();
    case Qt::ImMaximumTextLength:
      return QVariant();
    case Qt::ImAbsolutePosition:
      return position_;
    case Qt::ImTextBeforeCursor: {
      // Up to 1,024 characters, in whole paragraphs before the cursor's.
      int first = paragraph;
      int length = position_ - start;
      while (length < 1024 && first > 0) {
        --first;
        length += ownLength(first) + 1;
      }
      QString text;
      for (int i = first; i < paragraph; ++i) text += paragraphText(i) + u'\n';
      return text + paragraphText(paragraph).left(position_ - start);
    }
    case Qt::ImTextAfterCursor: {
      QString text = paragraphText(paragraph).mid(position_ - start);
      for (int i = paragraph + 1; text.size() < 1024 && i < paragraphCount(); ++i) text += u'\n' + paragraphText(i);
      return text;
    }
    default:
      return QAbstractScrollArea::inputMethodQuery(query);
  }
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

// Accessibility: the text, cursor and selection for a screen reader, which may edit the text too.

class ComposerTextViewAccessible : public QAccessibleWidget,
                                   public QAccessibleTextInterface,
                                   public QAccessibleEditableTextInterface {
 public:
  explicit ComposerTextViewAccessible(ComposerTextView* view) : QAccessibleWidget(view, QAccessible::EditableText) {}

  static QAccessibleInterface* create(const QString&, QObject* object) {
    auto* view = qobject_cast<ComposerTextView*>(object);
    return view ? new ComposerTextViewAccessible(view) : nullptr;
  }

  ComposerTextView* view() const { return static_cast<ComposerTextView*>(widget()); }

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    if (type == QAccessible::EditableTextInterface) return static_cast<QAccessibleEditableTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.selectableText = true;
    state.multiLine = true;
    if (view()->isReadOnly()) {
      state.readOnly = true;
    } else {
      state.editable = true;
    }
    return state;
  }

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return view()->toPlainText();
    return QAccessibleWidget::text(t);
  }

  void setText(QAccessible::Text t, const QString& text) override {
    if (t != QAccessible::Value) {
      QAccessibleWidget::setText(t, text);
      return;
    }
    if (!view()->isReadOnly()) view()->setPlainText(text);
  }

  // Selection and cursor.
  void selection(int index, int* start, int* end) const override {
    *start = *end = 0;
    if (index != 0 || !view()->hasSelection()) return;
    *start = view()->selectionStart();
    *end = view()->selectionEnd();
  }
  int selectionCount() const override { return view()->hasSelection() ? 1 : 0; }
  void addSelection(int start, int end) override { setSelection(0, start, end); }
  void removeSelection(int index) override {
    if (index == 0) view()->setCursorPosition(view()->position());
  }
  void setSelection(int index, int start, int end) override {
    if (index != 0) return;
    view()->setCursorPosition(start);
    view()->setCursorPosition(end, true);
  }
  int cursorPosition() const override { return view()->position(); }
  void setCursorPosition(int position) override { view()->setCursorPosition(position); }

  // Text.
  QString text(int start, int end) const override { return view()->textBetween(start, end); }
  int characterCount() const override { return view()->length(); }

  QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override {
    const auto [from, to] = boundaries(offset, type);
    *start = from;
    *end = to;
    return text(from, to);
  }
  QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override {
    const int before = boundaries(offset, type).first - 1;
    const auto [from, to] = boundaries(before >= 0 ? before : offset, type);
    *start = from;
    *end = to;
    return text(from, to);
  }
  QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override {
    const int after = boundaries(offset, type).second;
    const auto [from, to] = boundaries(after <= characterCount() ? after : offset, type);
    *start = from;
    *end = to;
    return text(from, to);
  }

  // Geometry, on the screen.
  QRect characterRect(int offset) const override {
    if (offset < 0 || offset >= characterCount()) return {};
    const QRect cursor = view()->cursorRect(offset);
    const QString character = text(offset, offset + 1);
    // (A paragraph's break as wide as the cursor.)
    const int width = character == QStringLiteral("\n") ? 1 : QFontMetrics(view()->font()).horizontalAdvance(character);
    // (A right-to-left character stands left of its cursor position.)
    const int paragraph = view()->paragraphAt(offset);
    const bool rightToLeft = view()->paragraphs_[paragraph]->cursorToX(offset - view()->starts_[paragraph] + 1) <
                             view()->paragraphs_[paragraph]->cursorToX(offset - view()->starts_[paragraph]);
    QRect rect(rightToLeft ? cursor.left() - width : cursor.left(), cursor.top(), width, cursor.height());
    rect.moveTo(view()->viewport()->mapToGlobal(rect.topLeft()));
    return rect;
  }
  int offsetAtPoint(const QPoint& point) const override {
    const QPoint at = view()->viewport()->mapFromGlobal(point);
    if (!view()->viewport()->rect().contains(at)) return -1;
    return view()->cursorPositionAt(at);
  }
  void scrollToSubstring(int start, int end) override {
    view()->setCursorPosition(start);
    view()->setCursorPosition(end, true);
    view()->ensureCursorVisible();
  }
  QString attributes(int offset, int* start, int* end) const override {
    // One run of the view's font over the whole paragraph.
    if (offset == -2) offset = cursorPosition();
    const int count = characterCount();
    if (offset == -1 || offset == count) offset = count - 1;
    if (offset < 0 || offset > count) {
      *start = *end = -1;
      return {};
    }
    const int paragraph = view()->paragraphAt(offset);
    *start = view()->starts_[paragraph];
    *end = *start + view()->ownLength(paragraph) + 1;
    const QFont font = view()->font();
    QString family = font.families().value(0);
    family.replace(u'\\', QStringLiteral("\\\\")).replace(u':', QStringLiteral("\\:")).replace(u',', QStringLiteral("\\,"));
    QString out;
    if (!family.isEmpty()) out += QStringLiteral("font-family:\"%1\";").arg(family);
    if (font.pointSize() > 0) out += QStringLiteral("font-size:%1pt;").arg(font.pointSize());
    out += QStringLiteral("font-style:%1;").arg(font.italic() ? QStringLiteral("italic") : QStringLiteral("normal"));
    out += QStringLiteral("font-weight:%1;").arg(font.weight() > QFont::Normal ? QStringLiteral("bold")
                                                                                : QStringLiteral("normal"));
    return out;
  }

  // Editing.
  void deleteText(int start, int end) override { replaceText(start, end, {}); }
  void insertText(int offset, const QString& text) override { replaceText(offset, offset, text); }
  // (The cursor and selection move with the text around them.)
  void replaceText(int start, int end, const QString& text) override {
    if (view()->isReadOnly()) return;
    view()->replaceText(start, end - start, text);
  }

 private:
  // The character, word, sentence, line or paragraph at `offset`, as the plain text editor's finds them.
  std::pair<int, int> boundaries(int offset, QAccessible::TextBoundaryType type) const {
    const ComposerTextView& v = *view();
    offset = std::clamp(offset, 0, v.length());
    bool moved = true;
    const auto move = [&](int from, ComposerTextView::Move m) {
      const int to = v.movedFrom(from, from, m, true, &moved);
      return moved ? to : from;
    };
    const int paragraph = v.paragraphAt(offset);
    const int paragraphStart = v.starts_[paragraph];
    const int paragraphEnd = paragraphStart + v.ownLength(paragraph);
    switch (type) {
      case QAccessible::CharBoundary:
        return {offset, v.nextPosition(offset, QTextLayout::SkipCharacters)};
      case QAccessible::WordBoundary: {
        const int start = move(offset, ComposerTextView::Move::StartOfWord);
        return {start, move(start, ComposerTextView::Move::EndOfWord)};
      }
      case QAccessible::SentenceBoundary: {
        // The sentence starting at the offset or holding it (at a paragraph's end, its last).
        const QString text = v.paragraphText(paragraph);
        QTextBoundaryFinder finder(QTextBoundaryFinder::Sentence, text);
        const int within = offset - paragraphStart;
        finder.setPosition(within);
        int start = within;
        if (!(finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem)) {
          start = static_cast<int>(finder.toPreviousBoundary());
        }
        const int end = static_cast<int>(finder.toNextBoundary());
        return {paragraphStart + (start >= 0 ? start : 0), end >= 0 ? paragraphStart + end : paragraphEnd};
      }
      case QAccessible::LineBoundary:
        return {move(offset, ComposerTextView::Move::StartOfLine), move(offset, ComposerTextView::Move::EndOfLine)};
      case QAccessible::ParagraphBoundary:
        return {paragraphStart, paragraphEnd};
      case QAccessible::NoBoundary:
        return {0, v.length()};
    }
    return {offset, offset};
  }
};

QAccessibleInterface* accessibleTextView(const QString& key, QObject* object) {
  return ComposerTextViewAccessible::create(key, object);
}

void ComposerTextView::announceChange(int position, int removed, int added) {
  if (!QAccessible::isActive()) return;
  const QString text = textBetween(position, position + added);
  // (What was removed is not kept: as many spaces stand for it.)
  const QString old(removed, u' ');
  if (removed == 0) {
    QAccessibleTextInsertEvent event(this, position, text);
    QAccessible::updateAccessibility(&event);
  } else if (added == 0) {
    QAccessibleTextRemoveEvent event(this, position, old);
    QAccessible::updateAccessibility(&event);
  } else {
    QAccessibleTextUpdateEvent event(this, position, old, text);
    QAccessible::updateAccessibility(&event);
  }
}

void ComposerTextView::announceCursor() {
  if (!QAccessible::isActive()) return;
  QAccessibleTextCursorEvent event(this, position_);
  QAccessible::updateAccessibility(&event);
}

void ComposerTextView::announceSelection() {
  if (!QAccessible::isActive()) return;
  QAccessibleTextSelectionEvent event(this, anchor_, position_);
  event.setCursorPosition(position_);
  QAccessible::updateAccessibility(&event);
}

}  // namespace orvek

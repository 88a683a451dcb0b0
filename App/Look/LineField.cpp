/*
 * Edits and paints a single line of text while laying out just a stretch of it around the cursor,
 * so a long text stays cheap. Edits go through replace() or applyEdit(), which change text_ and
 * mark the layout stale; finishEdit() then settles the direction, lays out again and emits the
 * signals. Cursor moves end in updateLayout() and emitCursorSignals(). The stretch is windowStart_
 * to windowEnd_ in text_, and layout positions count from windowStart_, so code crossing between
 * the two adds or subtracts it. scroll_ is the x within the layout that shows at the left edge of
 * lineRect(); painting, hit tests and input method queries all share it.
 */
#include "App/Look/LineField.h"

#include <QtCore/QMimeData>
#include <QtCore/QPointer>
#include <QtCore/QTextBoundaryFinder>
#include <QtGui/QAccessible>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QInputMethod>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QStyleHints>
#include <QtGui/QTextCharFormat>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionFrame>
#include <QtWidgets/QToolButton>

#include <algorithm>
#include <cmath>
#include <optional>

#include "App/Look/Colors.h"

namespace orvek {

namespace {

// The gap between the panel's contents and the text, as the toolkit's line edit keeps it.
constexpr int kLineFieldHMargin = 2;
constexpr int kLineFieldVMargin = 1;
// How far from a wanted cut a safe one is looked for before the text is laid out whole on that side.
constexpr int kLineFieldCutSearch = 1024;
// How much of the text around the cursor input methods are told of.
constexpr int kLineFieldSurrounding = 512;

// Needs `i` inside the text. A pair read at its first half gives the whole character; a lone half,
// or the second half of a pair, comes back as its own unit. For U+1F600, stored as D83D DE00,
// index 0 gives 0x1F600 and index 1 gives 0xDE00.
char32_t codePointAt(const QString& text, int i) {
  const QChar c = text.at(i);
  if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
    return QChar::surrogateToUcs4(c, text.at(i + 1));
  }
  return c.unicode();
}

// Embeddings, overrides and isolates, with the characters that end them. Their effect reaches over
// any distance, so a stretch cut out after one would be ordered differently from the whole line;
// finishEdit() looks for them and sets explicitBidi_, which makes recut() lay out the whole text.
bool isExplicitBidiControl(char16_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

// The direction of the first strong character, if any.
std::optional<bool> firstStrongRightToLeft(const QString& text) {
  // Digits, spaces and punctuation have no strong direction and are passed over: in "12 א" the
  // digits and the space are skipped and the Hebrew letter gives true.
  for (int i = 0; i < text.size(); ++i) {
    switch (QChar::direction(codePointAt(text, i))) {
      case QChar::DirL:
        return false;
      case QChar::DirR:
      case QChar::DirAL:
        return true;
      default:
        break;
    }
  }
  // No value means the text does not decide; finishEdit() then takes the widget's layout
  // direction.
  return std::nullopt;
}

// Arabic letters have a direction class of their own, so right to left has two classes to test
// where left to right has one. Digits are strong in neither.
bool isStrongIn(char32_t c, bool rightToLeft) {
  const QChar::Direction d = QChar::direction(c);
  return rightToLeft ? (d == QChar::DirR || d == QChar::DirAL) : d == QChar::DirL;
}

// Marks attach to the character before them. Spacing marks can carry a strong direction of their
// own, which is why isSafeCut() asks for this as well as for isStrongIn().
bool isMark(char32_t c) {
  const QChar::Category category = QChar::category(c);
  return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
         category == QChar::Mark_Enclosing;
}

// What the layout shows for the text: control characters and line breaks as spaces, one for one.
QString shownText(QStringView text) {
  // The length must not change: layout positions are turned into positions in text_ by adding
  // windowStart_ alone. "a\tb" shows as "a b", three units both ways, while text_ keeps the tab
  // for copying. A line separator left in place would also end the layout's single line early.
  QString shown = text.toString();
  for (QChar& c : shown) {
    const char16_t u = c.unicode();
    if (u < 0x20 || u == QChar::LineSeparator || u == QChar::ParagraphSeparator || u == QChar::ObjectReplacementCharacter) {
      c = QChar(u' ');
    }
  }
  return shown;
}

// Reads one format of an offer with one call into its own retrieval: QMimeData's typed getters read more than once
// (text() tries two formats, data("text/plain") falls back to the URL list), and a second read of an offer that the
// first read made the platform drop is a read of a freed object.
struct LineFieldMimeReader : QMimeData {
  using QMimeData::retrieveData;
};

// The order is the order of preference: the format that names its encoding is tried first. The
// list is one static object, so the begin and end that lineFieldClipboardOffersText() takes from
// two calls belong to the same list.
const QStringList& lineFieldTextFormats() {
  static const QStringList formats = {QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("text/plain")};
  return formats;
}

// The clipboard's (or the selection's) text, read once per format and never from an offer that has gone.
QString lineFieldClipboardText(QClipboard::Mode mode) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  const QMimeData* source = clipboard ? clipboard->mimeData(mode) : nullptr;
  if (!source) return {};
  // Asking for the formats or the data can make the platform drop the offer and destroy `source`.
  // The guarded pointer turns null then, and it is checked after such a call before `source` is
  // used again.
  const QPointer<const QMimeData> alive(source);
  const QStringList formats = source->formats();
  if (!alive) return {};
  for (const QString& format : lineFieldTextFormats()) {
    if (!formats.contains(format)) continue;
    // The using-declaration in LineFieldMimeReader makes the protected member nameable, but the
    // pointer still has type member of QMimeData, so it applies to `source` without a cast. The
    // call stays virtual and reaches the offer's own retrieval.
    const QVariant value = (source->*(&LineFieldMimeReader::retrieveData))(format, QMetaType::fromType<QString>());
    QString text;
    // An offer may answer with a string or with raw bytes, and bytes are read as UTF-8. Another
    // type leaves `text` empty, so the next format gets its turn.
    if (value.metaType().id() == QMetaType::QString) text = value.toString();
    if (value.metaType().id() == QMetaType::QByteArray) text = QString::fromUtf8(value.toByteArray());
    // An empty result moves on to the next format only while the offer still exists; once it has
    // gone, the loop must not touch `source` again.
    if (!text.isEmpty() || !alive) return text;
  }
  return {};
}

// Whether the clipboard offers text, from its list of formats alone.
bool lineFieldClipboardOffersText() {
  QClipboard* clipboard = QGuiApplication::clipboard();
  const QMimeData* source = clipboard ? clipboard->mimeData() : nullptr;
  if (!source) return false;
  const QPointer<const QMimeData> alive(source);
  const QStringList formats = source->formats();
  if (!alive) return false;
  return std::any_of(lineFieldTextFormats().cbegin(), lineFieldTextFormats().cend(),
                     [&](const QString& format) { return formats.contains(format); });
}

// What assistive technology reads of a field: an editable text whose value is the field's text.
class LineFieldAccessible : public QAccessibleWidget {
 public:
  explicit LineFieldAccessible(LineField* field) : QAccessibleWidget(field, QAccessible::EditableText) {}
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return static_cast<const LineField*>(widget())->text();
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    // Read from the field at each query, so a later setReadOnly() shows here without any update of
    // this object.
    state.editable = !static_cast<const LineField*>(widget())->isReadOnly();
    state.readOnly = !state.editable;
    state.selectableText = true;
    return state;
  }
};

// Qt asks the installed factories by class name, going up through the base classes, so a class
// derived from LineField is matched under this name too. Null tells Qt to go on looking, which is
// the answer for other widgets.
QAccessibleInterface* lineFieldAccessibleFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("orvek::LineField") && object && object->isWidgetType()) {
    if (auto* field = qobject_cast<LineField*>(object)) return new LineFieldAccessible(field);
  }
  return nullptr;
}

}  // namespace

LineField::LineField(QWidget* parent) : QWidget(parent) { init(); }

LineField::LineField(const QString& text, QWidget* parent) : QWidget(parent) {
  // Comes before setText(): an empty text changes nothing there and skips finishEdit(), so the
  // direction set by init() is the one that stays.
  init();
  setText(text);
}

LineField::~LineField() = default;

void LineField::init() {
  // A function-local static runs its initializer once per process, so the factory is installed
  // with the first field and not again for later ones.
  static const bool accessibleInstalled = [] {
    QAccessible::installFactory(lineFieldAccessibleFactory);
    return true;
  }();
  (void)accessibleInstalled;
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled);
  // With compression off, quick key presses are not merged into one event, so each goes through
  // keyPressEvent() by itself.
  setAttribute(Qt::WA_KeyCompression, false);
  setCursor(Qt::IBeamCursor);
  setSizePolicy(QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed, QSizePolicy::LineEdit));
  setMouseTracking(false);
  // The text is still empty here, so the widget's own direction stands in until finishEdit() finds
  // a strong character.
  rightToLeft_ = layoutDirection() == Qt::RightToLeft;
}

// --- Properties -------------------------------------------------------------------------------------------------

void LineField::setText(const QString& text) {
  // The text being composed belongs to the old cursor place and would otherwise be laid out into
  // the new text. The application's input method serves whichever widget has focus, so it is reset
  // only when that is this field.
  if (!preedit_.isEmpty()) {
    preedit_.clear();
    preeditFormats_.clear();
    if (hasFocus()) QGuiApplication::inputMethod()->reset();
  }
  QString next = text.left(maxLength_);
  // Compared after the cut to maxLength_: with a limit of 3 and "abc" shown, setting "abcdef"
  // counts as no change and emits no textChanged. The cursor still goes to the end and the history
  // is still dropped.
  const bool changed = next != text_;
  text_ = std::move(next);
  cursor_ = anchor_ = static_cast<int>(text_.size());
  // Entries hold positions in the old text, so they could not be applied to the new one. clear(),
  // in contrast, goes through replace() and can be undone.
  undo_.clear();
  redo_.clear();
  mergeTyping_ = false;
  windowValid_ = false;
  layoutDirty_ = true;
  if (changed) {
    // False keeps textEdited for the user's own changes; a text set by the program emits
    // textChanged alone.
    finishEdit(false);
  } else {
    updateLayout();
    emitCursorSignals();
  }
}

void LineField::setPlaceholderText(const QString& text) {
  if (placeholder_ == text) return;
  placeholder_ = text;
  if (text_.isEmpty()) update();
}

void LineField::setReadOnly(bool readOnly) {
  if (readOnly_ == readOnly) return;
  readOnly_ = readOnly;
  // A read-only field gets no composed text, so the input method is switched off with it;
  // inputMethodQuery() and inputMethodEvent() check readOnly_ as well.
  setAttribute(Qt::WA_InputMethodEnabled, !readOnly);
  setCursor(readOnly ? Qt::ArrowCursor : Qt::IBeamCursor);
  updateClearButton();
  restartBlink();
  update();
}

void LineField::setMaxLength(int length) {
  // A negative length counts as 0. Text over the new limit is cut through setText(), which also
  // puts the cursor at the end and clears undo and redo; text within the limit is left alone.
  maxLength_ = std::max(0, length);
  if (text_.size() > maxLength_) setText(text_);
}

void LineField::setFrame(bool frame) {
  if (frame_ == frame) return;
  frame_ = frame;
  updateGeometry();
  updateLayout();
}

void LineField::setBackgroundVisible(bool visible) {
  if (backgroundVisible_ == visible) return;
  backgroundVisible_ = visible;
  update();
}

void LineField::setAlignment(Qt::Alignment alignment) {
  alignment_ = alignment;
  updateLayout();
}

void LineField::setClearButtonEnabled(bool enabled) {
  if (enabled == isClearButtonEnabled()) return;
  if (enabled) {
    auto* button = new QToolButton(this);
    button->setObjectName(QStringLiteral("line-field-clear"));
    button->setAccessibleName(QStringLiteral("Clear"));
    button->setIcon(style()->standardIcon(QStyle::SP_LineEditClearButton, nullptr, this));
    button->setAutoRaise(true);
    // Without this a click would take the focus from the field, which ends the edit and drops the
    // selection.
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::ArrowCursor);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 0px; }"));
    // clear() emits textChanged only, as for a change by the program. The click is the user's
    // edit, so textEdited is added here, after textChanged, whereas finishEdit(true) emits them
    // the other way round.
    connect(button, &QToolButton::clicked, this, [this] {
      if (text_.isEmpty()) return;
      clear();
      Q_EMIT textEdited(text_);
    });
    clearButton_ = button;
  } else {
    delete clearButton_;
  }
  updateClearButton();
  updateLayout();
}

void LineField::updateClearButton() {
  if (!clearButton_) return;
  // Four pixels less than the field, held between 16 and 22: a height of 30 gives 22, 24 gives 20,
  // and 18 gives 16. At width 200, left to right, a side of 22 puts the button at x = 175.
  const int side = std::max(16, std::min(height() - 4, 22));
  clearButton_->resize(side, side);
  const int x = layoutDirection() == Qt::RightToLeft ? 3 : width() - side - 3;
  clearButton_->move(x, (height() - side) / 2);
  clearButton_->setVisible(!text_.isEmpty() && !readOnly_ && isEnabled());
}

QMargins LineField::effectiveTextMargins() const {
  QMargins margins = textMargins_;
  if (clearButton_) {
    // The same side as in updateClearButton() plus 4 pixels, so the two formulas must change
    // together. Room is kept while the button exists, even hidden; otherwise the text would shift
    // as the first character makes it appear.
    const int room = std::max(16, std::min(height() - 4, 22)) + 4;
    if (layoutDirection() == Qt::RightToLeft) {
      margins.setLeft(margins.left() + room);
    } else {
      margins.setRight(margins.right() + room);
    }
  }
  return margins;
}

bool LineField::isRightToLeft() const { return rightToLeft_; }

// --- Selection and cursor ---------------------------------------------------------------------------------------

QString LineField::selectedText() const {
  if (!hasSelectedText()) return {};
  const int from = std::min(cursor_, anchor_);
  return text_.mid(from, std::abs(cursor_ - anchor_));
}

int LineField::selectionStart() const { return hasSelectedText() ? std::min(cursor_, anchor_) : -1; }
int LineField::selectionEnd() const { return hasSelectedText() ? std::max(cursor_, anchor_) : -1; }
int LineField::selectionLength() const { return std::abs(cursor_ - anchor_); }

void LineField::setSelection(int start, int length) {
  const int n = static_cast<int>(text_.size());
  // A start outside the text leaves everything as it was, while the end is clamped. A negative
  // length selects backwards: start 5 with length -3 puts the anchor at 5 and the cursor at 2.
  if (start < 0 || start > n) return;
  anchor_ = start;
  cursor_ = std::clamp(start + length, 0, n);
  mergeTyping_ = false;
  updateLayout();
  restartBlink();
  emitCursorSignals();
}

void LineField::deselect() {
  if (!hasSelectedText()) return;
  // The cursor stays where it is, so neither the stretch nor the scroll can change and a repaint
  // is enough.
  anchor_ = cursor_;
  update();
  emitCursorSignals();
}

void LineField::selectAll() {
  anchor_ = 0;
  cursor_ = static_cast<int>(text_.size());
  mergeTyping_ = false;
  updateLayout();
  emitCursorSignals();
}

void LineField::setCursorPosition(int position) { moveCursorTo(position, false); }

void LineField::moveCursorTo(int position, bool mark) {
  // The common way for cursor moves. With `mark` the anchor stays and the selection grows or
  // shrinks; without it the selection collapses. Clearing mergeTyping_ makes typing after a move
  // start a new undo step. The layout is brought up to date before the signals, so a slot that
  // asks for cursorRect() gets the new place.
  position = std::clamp(position, 0, static_cast<int>(text_.size()));
  if (!mark) anchor_ = position;
  cursor_ = position;
  mergeTyping_ = false;
  updateLayout();
  restartBlink();
  emitCursorSignals();
}

void LineField::emitCursorSignals() {
  // The signals are worked out against what was last reported, so callers may change cursor_ and
  // anchor_ in several steps and report once.
  const int oldCursor = emittedCursor_;
  const bool hadSelection = emittedAnchor_ != emittedCursor_;
  const int oldStart = std::min(emittedAnchor_, emittedCursor_);
  const int oldEnd = std::max(emittedAnchor_, emittedCursor_);
  // Stored before anything is emitted: a slot that moves the cursor comes back into this method
  // and must compare with the current values, not report the same move again.
  emittedCursor_ = cursor_;
  emittedAnchor_ = anchor_;
  const bool selectionMoved = oldStart != std::min(anchor_, cursor_) || oldEnd != std::max(anchor_, cursor_);
  // Compares the ends, not which end holds the cursor. Collapsing a selection of 2 to 5 at 5 emits
  // selectionChanged but no cursor signal; swapping cursor and anchor over the same range emits
  // only the cursor signal.
  if ((hadSelection || hasSelectedText()) && selectionMoved) Q_EMIT selectionChanged();
  if (oldCursor != cursor_) Q_EMIT cursorPositionChanged(oldCursor, cursor_);
}

int LineField::previousCodePoint(int position) const {
  if (position <= 0) return 0;
  int p = position - 1;
  // Steps one code point, not one visible character, for backspace(): behind an "e" with a
  // separate accent it takes just the accent, and del() in front of the pair takes both. A
  // surrogate pair counts as one.
  if (p > 0 && text_.at(p).isLowSurrogate() && text_.at(p - 1).isHighSurrogate()) --p;
  return p;
}

int LineField::nextGrapheme(int position) const {
  const int n = static_cast<int>(text_.size());
  if (position >= n) return n;
  // Looking at no more than 64 units keeps a step cheap in a long text. A cluster that runs past
  // that is stepped over in pieces.
  const int to = std::min(n, position + 64);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, QStringView(text_).mid(position, to - position).toString());
  finder.setPosition(0);
  const qsizetype next = finder.toNextBoundary();
  return next > 0 ? position + static_cast<int>(next) : to;
}

int LineField::previousGrapheme(int position) const {
  if (position <= 0) return 0;
  // Mirrors nextGrapheme(): the finder gets up to 64 units that end at `position`, and the last
  // boundary before that end is the answer.
  const int from = std::max(0, position - 64);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, QStringView(text_).mid(from, position - from).toString());
  finder.toEnd();
  const qsizetype previous = finder.toPreviousBoundary();
  return previous >= 0 ? from + static_cast<int>(previous) : from;
}

// Word steps use the laid-out stretch, which always holds the cursor with room on both sides.
int LineField::wordStart(int position) const {
  // Without a layout that covers `position` the step is one unit. The same goes while text is
  // being composed, because the layout then holds the preedit too and its positions no longer
  // match those of text_.
  if (!layout_ || position < windowStart_ || position > windowEnd_ || !preedit_.isEmpty()) {
    return std::max(0, position - 1);
  }
  // With windowStart_ at 1000 and `position` at 1010 the layout is asked about 10; an answer of 6
  // becomes 1006.
  return windowStart_ + layout_->previousCursorPosition(position - windowStart_, QTextLayout::SkipWords);
}

int LineField::wordEnd(int position) const {
  if (!layout_ || position < windowStart_ || position > windowEnd_ || !preedit_.isEmpty()) {
    return std::min(static_cast<int>(text_.size()), position + 1);
  }
  return windowStart_ + layout_->nextCursorPosition(position - windowStart_, QTextLayout::SkipWords);
}

void LineField::cursorForward(bool mark, int steps) {
  int c = cursor_;
  while (steps-- > 0) c = nextGrapheme(c);
  moveCursorTo(c, mark);
}

void LineField::cursorBackward(bool mark, int steps) {
  int c = cursor_;
  while (steps-- > 0) c = previousGrapheme(c);
  moveCursorTo(c, mark);
}

void LineField::cursorWordForward(bool mark) { moveCursorTo(wordEnd(cursor_), mark); }
void LineField::cursorWordBackward(bool mark) { moveCursorTo(wordStart(cursor_), mark); }

void LineField::cursorLeft(bool mark) {
  // A plain arrow first collapses the selection to its edge on that side. In right-to-left text
  // the left edge is the logical end.
  if (hasSelectedText() && !mark) {
    moveCursorTo(rightToLeft_ ? selectionEnd() : selectionStart(), false);
    return;
  }
  if (!layout_ || !preedit_.isEmpty()) {
    rightToLeft_ ? cursorForward(mark) : cursorBackward(mark);
    return;
  }
  // Moves by what is seen: in mixed text the layout finds the neighbour on the left, which may be
  // logically before or after the cursor. The fallback above knows only the direction of the whole
  // text.
  moveCursorTo(windowStart_ + layout_->leftCursorPosition(cursor_ - windowStart_), mark);
}

void LineField::cursorRight(bool mark) {
  if (hasSelectedText() && !mark) {
    moveCursorTo(rightToLeft_ ? selectionStart() : selectionEnd(), false);
    return;
  }
  if (!layout_ || !preedit_.isEmpty()) {
    rightToLeft_ ? cursorBackward(mark) : cursorForward(mark);
    return;
  }
  moveCursorTo(windowStart_ + layout_->rightCursorPosition(cursor_ - windowStart_), mark);
}

void LineField::home(bool mark) { moveCursorTo(0, mark); }
void LineField::end(bool mark) { moveCursorTo(static_cast<int>(text_.size()), mark); }

void LineField::selectWordAt(int position) {
  const int n = static_cast<int>(text_.size());
  // Starting one further on makes a click on a word's first letter find that word and not the one
  // before. In "one two", position 4 gives next 5, start 4 and stop 7. Position 1 gives start 0
  // and stop 4, since a word step also passes the space; the loop below trims it to 3, which
  // selects "one".
  int next = std::min(position + 1, n);
  const int start = wordStart(next);
  int stop = wordEnd(start);
  while (stop > position && stop > start && text_.at(stop - 1).isSpace()) --stop;
  anchor_ = start;
  cursor_ = std::max(start, stop);
  mergeTyping_ = false;
  updateLayout();
  emitCursorSignals();
  copyTo(QClipboard::Selection);
}

// --- Editing ----------------------------------------------------------------------------------------------------

bool LineField::replace(int from, int to, const QString& text, bool typed) {
  // Does the change and records it, but neither lays out nor emits; a caller that gets true must
  // go on to finishEdit(). False means nothing was removed or inserted. The range is clamped
  // first, so `from` never ends up after `to`.
  const int n = static_cast<int>(text_.size());
  from = std::clamp(from, 0, n);
  to = std::clamp(to, from, n);
  QString inserted = text;
  // What is about to be removed counts as free room: with a limit of 10, a text of 9 and 2 units
  // replaced, 3 units fit. Longer input is cut, and half a surrogate pair left at the cut goes
  // too.
  const qsizetype room = std::max<qsizetype>(0, maxLength_ - (n - (to - from)));
  if (inserted.size() > room) {
    inserted.truncate(room);
    if (!inserted.isEmpty() && inserted.back().isHighSurrogate()) inserted.chop(1);
  }
  if (from == to && inserted.isEmpty()) return false;
  Edit edit{from, text_.mid(from, to - from), inserted, cursor_, anchor_, typed};
  // Typing in one go becomes one undo step: after "a" at 0, a "b" typed at 1 meets the end of the
  // last entry (0 + 1) and is added to it. The entry keeps the cursor from before its first
  // character. Removing text, moving the cursor or inserting in another way starts a new entry.
  if (typed && mergeTyping_ && edit.removed.isEmpty() && !undo_.empty() && undo_.back().typed &&
      undo_.back().position + undo_.back().inserted.size() == from) {
    undo_.back().inserted += inserted;
  } else {
    undo_.push_back(std::move(edit));
  }
  // A new change makes the undone edits unusable, as their positions were for the text before it.
  redo_.clear();
  mergeTyping_ = typed;
  text_.replace(from, to - from, inserted);
  cursor_ = anchor_ = from + static_cast<int>(inserted.size());
  // A change inside the stretch moves only its end: in a stretch of 100 to 500, putting 5 units in
  // place of 200 to 203 gives an end of 502. Any other change asks for a new stretch.
  // updateLayout() then checks whether the ends are still good places to cut.
  if (windowValid_ && from >= windowStart_ && to <= windowEnd_) {
    windowEnd_ += static_cast<int>(inserted.size()) - (to - from);
  } else {
    windowValid_ = false;
  }
  layoutDirty_ = true;
  return true;
}

void LineField::applyEdit(const Edit& edit, bool forward) {
  // Forward needs the text exactly as it was before the edit, backward exactly as it was after.
  // undo() and redo() ensure this by working strictly from the last entry. Going backward also
  // brings back the old cursor and anchor, so a deleted selection returns selected.
  if (forward) {
    text_.replace(edit.position, edit.removed.size(), edit.inserted);
    cursor_ = anchor_ = edit.position + static_cast<int>(edit.inserted.size());
  } else {
    text_.replace(edit.position, edit.inserted.size(), edit.removed);
    cursor_ = edit.cursorBefore;
    anchor_ = edit.anchorBefore;
  }
  windowValid_ = false;
  layoutDirty_ = true;
  mergeTyping_ = false;
}

void LineField::finishEdit(bool edited) {
  // The direction is settled before the layout because isSafeCut() and buildLayout() read it, and
  // the layout before the signals so that slots see a finished state. The cursor signals come
  // last.
  const auto strong = firstStrongRightToLeft(text_);
  const bool wasRightToLeft = rightToLeft_;
  rightToLeft_ = strong ? *strong : layoutDirection() == Qt::RightToLeft;
  if (rightToLeft_ != wasRightToLeft) {
    // The old ends were chosen as safe for the other direction, so the stretch has to be cut anew.
    windowValid_ = false;
    layoutDirty_ = true;
  }
  explicitBidi_ = std::any_of(text_.cbegin(), text_.cend(), [](QChar c) { return isExplicitBidiControl(c.unicode()); });
  updateClearButton();
  updateLayout();
  restartBlink();
  if (edited) {
    edited_ = true;
    Q_EMIT textEdited(text_);
  }
  Q_EMIT textChanged(text_);
  emitCursorSignals();
}

void LineField::removeSelection() {
  if (!hasSelectedText()) return;
  replace(std::min(cursor_, anchor_), std::max(cursor_, anchor_), QString(), false);
}

void LineField::insert(const QString& text) {
  if (readOnly_) return;
  // Merging is off before and after, so inserted or pasted text is an undo step of its own and
  // typing after it does not join it.
  mergeTyping_ = false;
  const bool changed = replace(std::min(cursor_, anchor_), std::max(cursor_, anchor_), text, false);
  mergeTyping_ = false;
  if (changed) finishEdit(true);
}

// Unlike the editing keys this works in a read-only field too, and unlike setText() it leaves a
// step to undo. textEdited is not emitted.
void LineField::clear() {
  if (text_.isEmpty()) return;
  mergeTyping_ = false;
  replace(0, static_cast<int>(text_.size()), QString(), false);
  mergeTyping_ = false;
  finishEdit(false);
}

void LineField::backspace() {
  if (readOnly_) return;
  bool changed = false;
  if (hasSelectedText()) {
    mergeTyping_ = false;
    changed = replace(std::min(cursor_, anchor_), std::max(cursor_, anchor_), QString(), false);
  } else if (cursor_ > 0) {
    mergeTyping_ = false;
    changed = replace(previousCodePoint(cursor_), cursor_, QString(), false);
  }
  if (changed) finishEdit(true);
}

void LineField::del() {
  if (readOnly_) return;
  bool changed = false;
  mergeTyping_ = false;
  if (hasSelectedText()) {
    changed = replace(std::min(cursor_, anchor_), std::max(cursor_, anchor_), QString(), false);
  } else if (cursor_ < text_.size()) {
    changed = replace(cursor_, nextGrapheme(cursor_), QString(), false);
  }
  if (changed) finishEdit(true);
}

void LineField::undo() {
  if (undo_.empty() || readOnly_) return;
  Edit edit = std::move(undo_.back());
  undo_.pop_back();
  applyEdit(edit, false);
  // The entry goes over to redo_ unchanged, and redo() hands it back the same way. Both report
  // through finishEdit(true), so they count as the user's edits.
  redo_.push_back(std::move(edit));
  finishEdit(true);
}

void LineField::redo() {
  if (redo_.empty() || readOnly_) return;
  Edit edit = std::move(redo_.back());
  redo_.pop_back();
  applyEdit(edit, true);
  undo_.push_back(std::move(edit));
  finishEdit(true);
}

void LineField::copyTo(int mode) const {
  QClipboard* clipboard = QGuiApplication::clipboard();
  // With nothing selected the clipboard keeps what it has. Mouse and key handlers can therefore
  // call this after each action without wiping the selection clipboard.
  if (!clipboard || !hasSelectedText()) return;
  if (mode == QClipboard::Selection && !clipboard->supportsSelection()) return;
  clipboard->setText(selectedText(), static_cast<QClipboard::Mode>(mode));
}

void LineField::copy() const { copyTo(QClipboard::Clipboard); }

void LineField::cut() {
  // Copies first, so in a read-only field cutting still works as a copy.
  copy();
  if (readOnly_ || !hasSelectedText()) return;
  mergeTyping_ = false;
  removeSelection();
  finishEdit(true);
}

void LineField::paste() { pasteFrom(QClipboard::Clipboard); }

// The offer may belong to a program that has gone: then it pastes nothing.
void LineField::pasteFrom(int mode) {
  if (readOnly_) return;
  const QString text = lineFieldClipboardText(static_cast<QClipboard::Mode>(mode));
  if (text.isEmpty() && !hasSelectedText()) return;
  insert(text);
}

// --- Keys -------------------------------------------------------------------------------------------------------

bool LineField::handleEditingKey(QKeyEvent* e) {
  // Returns true for a key it knows even when the field is read-only and nothing changes, so
  // keyPressEvent() accepts it and it does not go on to the parent. Keys that change the selection
  // also offer it to the selection clipboard.
  const bool rtl = rightToLeft_;
  if (e == QKeySequence::Undo) {
    undo();
  } else if (e == QKeySequence::Redo) {
    redo();
  } else if (e == QKeySequence::SelectAll) {
    selectAll();
    copyTo(QClipboard::Selection);
  } else if (e == QKeySequence::Copy) {
    copy();
  } else if (e == QKeySequence::Paste) {
    paste();
  } else if (e == QKeySequence::Cut) {
    cut();
  } else if (e == QKeySequence::DeleteEndOfLine) {
    // Counts from the cursor to the end of the text, whatever is selected.
    if (!readOnly_ && cursor_ < text_.size()) {
      mergeTyping_ = false;
      replace(cursor_, static_cast<int>(text_.size()), QString(), false);
      finishEdit(true);
    }
  } else if (e == QKeySequence::MoveToStartOfLine || e == QKeySequence::MoveToStartOfBlock ||
             e == QKeySequence::MoveToStartOfDocument) {
    home(false);
  } else if (e == QKeySequence::MoveToEndOfLine || e == QKeySequence::MoveToEndOfBlock ||
             e == QKeySequence::MoveToEndOfDocument) {
    end(false);
  } else if (e == QKeySequence::SelectStartOfLine || e == QKeySequence::SelectStartOfBlock ||
             e == QKeySequence::SelectStartOfDocument) {
    home(true);
    copyTo(QClipboard::Selection);
  } else if (e == QKeySequence::SelectEndOfLine || e == QKeySequence::SelectEndOfBlock ||
             e == QKeySequence::SelectEndOfDocument) {
    end(true);
    copyTo(QClipboard::Selection);
  } else if (e == QKeySequence::MoveToNextChar) {
    cursorRight(false);
  } else if (e == QKeySequence::SelectNextChar) {
    cursorRight(true);
    copyTo(QClipboard::Selection);
  } else if (e == QKeySequence::MoveToPreviousChar) {
    cursorLeft(false);
  } else if (e == QKeySequence::SelectPreviousChar) {
    cursorLeft(true);
    copyTo(QClipboard::Selection);
  } else if (e == QKeySequence::MoveToNextWord) {
    // The character steps above already go by what is seen, but word steps go in text order, so
    // for right-to-left text the next word on the right is a step backward.
    rtl ? cursorWordBackward(false) : cursorWordForward(false);
  } else if (e == QKeySequence::MoveToPreviousWord) {
    rtl ? cursorWordForward(false) : cursorWordBackward(false);
  } else if (e == QKeySequence::SelectNextWord) {
    rtl ? cursorWordBackward(true) : cursorWordForward(true);
    copyTo(QClipboard::Selection);
  } else if (e == QKeySequence::SelectPreviousWord) {
    rtl ? cursorWordForward(true) : cursorWordBackward(true);
    copyTo(QClipboard::Selection);
  } else if (e == QKeySequence::Delete) {
    del();
  } else if (e == QKeySequence::DeleteEndOfWord) {
    if (!readOnly_) {
      // Selects up to the word's end and deletes that selection. The edit thus records the word as
      // selected, and undoing it brings the word back selected. An existing selection is deleted
      // instead, without looking for a word.
      if (!hasSelectedText()) moveCursorTo(wordEnd(cursor_), true);
      del();
    }
  } else if (e == QKeySequence::DeleteStartOfWord) {
    if (!readOnly_) {
      if (!hasSelectedText()) moveCursorTo(wordStart(cursor_), true);
      del();
    }
  } else if (e->key() == Qt::Key_Backspace &&
             (e->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier)) == Qt::NoModifier) {
    backspace();
  } else {
    return false;
  }
  return true;
}

// A key that types its text: a printable character (also one outside the first plane, or a format character such
// as a joiner or a direction mark), not a Ctrl or Ctrl+Shift chord (AltGr, Alt+Ctrl, still types).
bool LineField::isTypedText(const QKeyEvent* e) {
  const QString text = e->text();
  if (text.isEmpty()) return false;
  const QChar c = text.at(0);
  // Tested before the modifiers, so a joiner or a direction mark is typed even when the layout
  // puts it on a Ctrl chord.
  if (c.category() == QChar::Other_Format) return true;
  const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
  // Compares the whole set of modifiers, not single bits: Ctrl+Alt equals neither value and goes
  // on to type. The keypad flag is masked out first so that it does not upset the comparison.
  if (mods == Qt::ControlModifier || mods == (Qt::ShiftModifier | Qt::ControlModifier)) return false;
  if (c.isPrint() || c.category() == QChar::Other_PrivateUse) return true;
  // Half a surrogate pair does not count as printable by itself, so a character outside the first
  // plane is recognised by its two halves.
  return c.isHighSurrogate() && text.size() > 1 && text.at(1).isLowSurrogate();
}

bool LineField::overridesShortcut(QKeyEvent* e) const {
  static const QKeySequence::StandardKey kEditingKeys[] = {
      QKeySequence::Copy,
      QKeySequence::Paste,
      QKeySequence::Cut,
      QKeySequence::Redo,
      QKeySequence::Undo,
      QKeySequence::SelectAll,
      QKeySequence::MoveToNextWord,
      QKeySequence::MoveToPreviousWord,
      QKeySequence::MoveToStartOfLine,
      QKeySequence::MoveToEndOfLine,
      QKeySequence::MoveToStartOfBlock,
      QKeySequence::MoveToEndOfBlock,
      QKeySequence::MoveToStartOfDocument,
      QKeySequence::MoveToEndOfDocument,
      QKeySequence::SelectNextWord,
      QKeySequence::SelectPreviousWord,
      QKeySequence::SelectStartOfLine,
      QKeySequence::SelectEndOfLine,
      QKeySequence::SelectStartOfBlock,
      QKeySequence::SelectEndOfBlock,
      QKeySequence::SelectStartOfDocument,
      QKeySequence::SelectEndOfDocument,
      QKeySequence::DeleteStartOfWord,
      QKeySequence::DeleteEndOfWord,
      QKeySequence::DeleteEndOfLine,
  };
  for (const auto key : kEditingKeys) {
    if (e->matches(key)) return true;
  }
  const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
  if (mods == Qt::NoModifier || mods == Qt::ShiftModifier) {
    // Key codes below Key_Escape are the character keys. Claiming them plain or with Shift keeps a
    // one-letter shortcut of the window from taking a letter meant for the text.
    if (e->key() < Qt::Key_Escape) return true;
    switch (e->key()) {
      case Qt::Key_Delete:
      case Qt::Key_Home:
      case Qt::Key_End:
      case Qt::Key_Backspace:
      case Qt::Key_Left:
      case Qt::Key_Right:
        return true;
      default:
        break;
    }
  }
  return false;
}

bool LineField::event(QEvent* event) {
  if (event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Accepting this event tells Qt to send the key as an ordinary press instead of firing a
    // shortcut bound to it. The key is handled later, in keyPressEvent().
    if (overridesShortcut(key)) key->accept();
  }
  return QWidget::event(event);
}

void LineField::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    Q_EMIT returnPressed();
    edited_ = false;
    Q_EMIT editingFinished();
    e->ignore();  // a dialog's default button still takes it
    return;
  }
  // Editing keys are tried before typed text, since a key such as Backspace can carry text of its
  // own.
  if (handleEditingKey(e)) {
    e->accept();
    return;
  }
  if (!readOnly_ && isTypedText(e)) {
    const QString typed = e->text();
    const bool changed = replace(std::min(cursor_, anchor_), std::max(cursor_, anchor_), typed, true);
    if (changed) finishEdit(true);
    // Accepted even if nothing went in because the field is full, so the character does not reach
    // the parent as a key press.
    e->accept();
    return;
  }
  e->ignore();
}

// --- Input methods ----------------------------------------------------------------------------------------------

void LineField::inputMethodEvent(QInputMethodEvent* e) {
  if (readOnly_) {
    e->ignore();
    return;
  }
  int from = std::min(cursor_, anchor_);
  int to = std::max(cursor_, anchor_);
  // The range is given relative to the cursor and takes the place of the selection: with the
  // cursor at 10, a start of -3 and a length of 3 replace 7 to 10.
  if (e->replacementStart() != 0 || e->replacementLength() != 0) {
    const int n = static_cast<int>(text_.size());
    from = std::clamp(cursor_ + e->replacementStart(), 0, n);
    to = std::clamp(from + e->replacementLength(), from, n);
  }
  const bool hadPreedit = !preedit_.isEmpty();
  bool changed = false;
  if (!e->commitString().isEmpty() || from != to) {
    mergeTyping_ = false;
    changed = replace(from, to, e->commitString(), false);
    mergeTyping_ = false;
  }
  // Composed text lives only here and in the layout. It enters text_ when it comes back as a
  // commit string, so textChanged is not emitted for the text still being composed.
  preedit_ = e->preeditString();
  // The end of the composed text is the default place, which a Cursor attribute may override. A
  // length of 0 in that attribute hides the cursor.
  preeditCursor_ = static_cast<int>(preedit_.size());
  preeditCursorVisible_ = true;
  preeditFormats_.clear();
  for (const QInputMethodEvent::Attribute& a : e->attributes()) {
    if (a.type == QInputMethodEvent::Cursor) {
      preeditCursor_ = std::clamp(a.start, 0, static_cast<int>(preedit_.size()));
      preeditCursorVisible_ = a.length != 0;
    } else if (a.type == QInputMethodEvent::TextFormat) {
      const QTextCharFormat format = qvariant_cast<QTextFormat>(a.value).toCharFormat();
      // The start counts from the beginning of the composed text; buildLayout() shifts it to the
      // cursor's place in the stretch.
      if (format.isValid()) preeditFormats_.push_back({a.start, a.length, format});
    } else if (a.type == QInputMethodEvent::Selection && preedit_.isEmpty()) {
      const int n = static_cast<int>(text_.size());
      cursor_ = std::clamp(a.start + a.length, 0, n);
      anchor_ = a.length != 0 ? std::clamp(a.start, 0, n) : cursor_;
    }
  }
  // The layout holds the composed text, so it must be rebuilt both when such text appears or
  // changes and when it has just gone, even if text_ is the same.
  if (hadPreedit || !preedit_.isEmpty()) layoutDirty_ = true;
  if (changed) {
    finishEdit(true);
  } else {
    updateLayout();
    emitCursorSignals();
  }
  e->accept();
}

QVariant LineField::inputMethodQuery(Qt::InputMethodQuery query) const { return inputMethodQuery(query, QVariant()); }

QVariant LineField::inputMethodQuery(Qt::InputMethodQuery property, QVariant argument) const {
  // The positions answered below count from sliceStart, not from the start of text_. In a text of
  // 10000 with the cursor at 2000 and no selection, the slice is 1488 to 2512 and the cursor is
  // reported at 512. A selection lies inside the slice in full, and the ends are moved outward so
  // as not to split a surrogate pair.
  const int n = static_cast<int>(text_.size());
  // Input methods see the text around the cursor, not all of a long text.
  int sliceStart = std::max(0, std::min(cursor_, anchor_) - kLineFieldSurrounding);
  if (sliceStart > 0 && text_.at(sliceStart).isLowSurrogate()) --sliceStart;
  int sliceEnd = std::min(n, std::max(cursor_, anchor_) + kLineFieldSurrounding);
  if (sliceEnd < n && sliceEnd > 0 && text_.at(sliceEnd - 1).isHighSurrogate()) ++sliceEnd;
  switch (property) {
    case Qt::ImEnabled:
      return isEnabled() && !readOnly_;
    case Qt::ImCursorRectangle:
      return cursorRect();
    case Qt::ImAnchorRectangle: {
      QRect r = cursorRect();
      // The layout can place an anchor only inside its stretch; for one further away the cursor's
      // rectangle is the answer.
      if (layout_ && anchor_ >= windowStart_ && anchor_ <= windowEnd_) {
        const double x = layout_->lineAt(0).cursorToX(anchor_ - windowStart_);
        r.moveLeft(lineRect().x() + qRound(x - scroll_) - 1);
      }
      return r;
    }
    case Qt::ImFont:
      return font();
    case Qt::ImCursorPosition:
      if (argument.isValid() && argument.canConvert<QPointF>()) {
        return positionAtX(argument.toPointF().x() - lineRect().x() + scroll_) - sliceStart;
      }
      return cursor_ - sliceStart;
    case Qt::ImSurroundingText:
      return text_.mid(sliceStart, sliceEnd - sliceStart);
    case Qt::ImCurrentSelection:
      return selectedText();
    case Qt::ImMaximumTextLength:
      return maxLength_;
    case Qt::ImAnchorPosition:
      return anchor_ - sliceStart;
    case Qt::ImHints:
      return static_cast<int>(inputMethodHints());
    case Qt::ImReadOnly:
      return readOnly_;
    case Qt::ImTextBeforeCursor:
      return text_.mid(sliceStart, cursor_ - sliceStart);
    case Qt::ImTextAfterCursor:
      return text_.mid(cursor_, sliceEnd - cursor_);
    default:
      return QWidget::inputMethodQuery(property);
  }
}

// --- Layout of the shown stretch --------------------------------------------------------------------------------

void LineField::initPanel(QStyleOptionFrame& option) const {
  // Painting, lineRect() and the size hints all fill the panel option here, so the style gives
  // them matching contents. A field without a frame passes a line width of 0.
  option.initFrom(this);
  option.rect = contentsRect();
  option.lineWidth = frame_ ? style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, this) : 0;
  option.midLineWidth = 0;
  option.state |= QStyle::State_Sunken;
  if (readOnly_) option.state |= QStyle::State_ReadOnly;
  option.features = QStyleOptionFrame::None;
}

QRect LineField::lineRect() const {
  QStyleOptionFrame panel;
  initPanel(panel);
  QRect r = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this);
  r = r.marginsRemoved(effectiveTextMargins());
  const QFontMetrics fm(font());
  // Centred by default, rounding the half pixel up: contents 20 high and a font 15 high give an
  // offset of 3. The flags below override this. The width is never below 1, so a field squeezed to
  // nothing still has a valid line.
  int top = r.y() + (r.height() - fm.height() + 1) / 2;
  if (alignment_ & Qt::AlignTop) top = r.y() + kLineFieldVMargin;
  if (alignment_ & Qt::AlignBottom) top = r.y() + r.height() - fm.height() - kLineFieldVMargin;
  return QRect(r.x() + kLineFieldHMargin, top, std::max(1, r.width() - 2 * kLineFieldHMargin), fm.height());
}

int LineField::layoutBudget() const {
  const QFontMetrics fm(font());
  const int width = std::max(lineRect().width(), 120);
  return 32 + 3 * width / std::max(2, fm.averageCharWidth() / 2);
}

// A cut before `position` keeps what is shown exactly as in the whole line: the character there is a strong one of
// the text's direction (so it sits at the line's own level and no run of the other direction is split) and follows
// a space or another such letter (so no cluster or word-joining is split).
bool LineField::isSafeCut(int position) const {
  const int n = static_cast<int>(text_.size());
  // The ends of the text are no cuts at all, so they are fine whatever stands there.
  if (position <= 0 || position >= n) return true;
  const QChar at = text_.at(position);
  if (at.isLowSurrogate()) return false;
  const char32_t c = codePointAt(text_, position);
  if (!isStrongIn(c, rightToLeft_) || isMark(c)) return false;
  const QChar before = text_.at(position - 1);
  if (before.isSpace()) return true;
  if (before.isSurrogate() || before.unicode() == 0x200D) return false;
  // Between two letters a cut is allowed only in left-to-right text, as Arabic letters change
  // shape with their neighbours; right-to-left text needs a space before the cut. In "hello", left
  // to right, position 2 will do, between "e" and "l".
  return !rightToLeft_ && isStrongIn(before.unicode(), false) && !isMark(before.unicode());
}

int LineField::cutBefore(int position) const {
  // Goes back from `position` to the first safe place. If none turns up within the search
  // distance, the stretch starts at 0: laying out more costs time, but a bad cut would show the
  // text wrongly.
  const int stop = std::max(0, position - kLineFieldCutSearch);
  for (int i = position; i > stop; --i) {
    if (isSafeCut(i)) return i;
  }
  return 0;
}

int LineField::cutAfter(int position) const {
  const int n = static_cast<int>(text_.size());
  // The same search towards the end, with the end of the text as the answer when no safe place is
  // near.
  const int stop = std::min(n, position + kLineFieldCutSearch);
  for (int i = position; i < stop; ++i) {
    if (isSafeCut(i)) return i;
  }
  return n;
}

void LineField::buildLayout(int start, int end) {
  // Skips the work if the same stretch is already laid out. This relies on layoutDirty_ being set
  // when the text, the composed text, the font or the direction changes, since the bounds alone do
  // not tell.
  if (!layoutDirty_ && layout_ && start == windowStart_ && end == windowEnd_) return;
  windowStart_ = start;
  windowEnd_ = end;
  windowValid_ = true;
  layoutDirty_ = false;
  layout_ = std::make_unique<QTextLayout>(shownText(QStringView(text_).mid(start, end - start)), font(), this);
  QTextOption option;
  option.setTextDirection(rightToLeft_ ? Qt::RightToLeft : Qt::LeftToRight);
  // Without this a space typed at the end would not count in the line's width, and the scrolling
  // that depends on that width would fall behind the cursor.
  option.setFlags(QTextOption::IncludeTrailingSpaces);
  layout_->setTextOption(option);
  if (!preedit_.isEmpty()) {
    // Needs the cursor inside the stretch; updateLayout() ensures this by asking for a new cut
    // when the cursor has left it.
    const int at = cursor_ - start;
    layout_->setPreeditArea(at, preedit_);
    QList<QTextLayout::FormatRange> formats;
    for (QTextLayout::FormatRange range : preeditFormats_) {
      range.start += at;
      formats.push_back(range);
    }
    layout_->setFormats(formats);
  }
  layout_->setCacheEnabled(true);
  layout_->beginLayout();
  layout_->createLine();
  layout_->endLayout();
}

// With the stretch at 1000, the cursor at 1010 and the composed text's cursor at 2, the layout
// position is 12.
int LineField::layoutCursor() const { return cursor_ - windowStart_ + (preedit_.isEmpty() ? 0 : preeditCursor_); }

double LineField::cursorX() const {
  if (!layout_ || layout_->lineCount() == 0) return 0;
  return layout_->lineAt(0).cursorToX(layoutCursor());
}

// The toolkit line edit's scrolling, in the coordinates of the laid-out stretch: the cursor stays in view, and
// where the stretch reaches an end of the text no empty room shows beyond it.
void LineField::scrollToCursor() {
  const double width = lineRect().width();
  const int n = static_cast<int>(text_.size());
  const bool whole = windowStart_ == 0 && windowEnd_ == n;
  // In right-to-left text the end of the text lies at the left, so the side on which text is cut
  // away swaps.
  const bool leftCut = rightToLeft_ ? windowEnd_ < n : windowStart_ > 0;
  const bool rightCut = rightToLeft_ ? windowStart_ > 0 : windowEnd_ < n;
  const double used = layout_->lineAt(0).naturalTextWidth() + 1;
  const double cx = std::round(cursorX());
  // When all of it fits, the alignment alone sets the scroll, and a negative value moves the text
  // to the right. Text with `used` 101 in a width of 300 gets -198 aligned right and -100 centred.
  if (whole && used <= width) {
    const Qt::LayoutDirection direction =
        text_.isEmpty() && preedit_.isEmpty() ? layoutDirection() : (rightToLeft_ ? Qt::RightToLeft : Qt::LeftToRight);
    const Qt::Alignment visual = QStyle::visualAlignment(direction, alignment_ & Qt::AlignHorizontal_Mask);
    if (visual & Qt::AlignRight) {
      scroll_ = used - width + 1;
    } else if (visual & Qt::AlignHCenter) {
      scroll_ = std::floor((used - width) / 2);
    } else {
      scroll_ = 0;
    }
  } else if (cx - scroll_ >= width) {
    // Puts the cursor on the last pixel in view: at x 350 with a width of 300 the scroll becomes
    // 51 and the cursor shows at 299.
    scroll_ = cx - width + 1;
  } else if (cx - scroll_ < 0) {
    scroll_ = cx;
  } else if (!rightCut && used - scroll_ < width) {
    // The text ends before the right edge, as after deleting at its end, so it is drawn along to
    // fill the view again. Where more text lies beyond the stretch this must not happen, because
    // the stretch's edge is not the text's end.
    scroll_ = used - width + 1;
  } else if (!leftCut) {
    scroll_ = std::max(0.0, scroll_);
  }
}

// Whether the stretch reaches a full field width past each side of the view that is not an end of the text.
bool LineField::coversView() const {
  const double width = lineRect().width();
  const int n = static_cast<int>(text_.size());
  const bool leftCut = rightToLeft_ ? windowEnd_ < n : windowStart_ > 0;
  const bool rightCut = rightToLeft_ ? windowStart_ > 0 : windowEnd_ < n;
  const double lineWidth = layout_->lineAt(0).naturalTextWidth();
  // With a width of 300, a scroll of 400 and a line of 1100 there are 400 pixels to spare on each
  // side, which is enough. The margin lets the cursor move about without a new cut at each step.
  return (!leftCut || scroll_ >= width) && (!rightCut || lineWidth - scroll_ - width >= width);
}

// Lays out a new stretch around the cursor, keeping the cursor where it shows.
void LineField::recut(int budget, double screenX) {
  const int n = static_cast<int>(text_.size());
  for (int attempt = 0;; ++attempt) {
    // The cursor is the middle: at 5000 with a budget of 257 the search starts at 4743 going back
    // and at 5257 going on. Explicit direction controls call for the whole text.
    const int start = explicitBidi_ ? 0 : cutBefore(std::max(0, cursor_ - budget));
    const int stop = explicitBidi_ ? n : cutAfter(std::min(n, cursor_ + budget));
    layoutDirty_ = true;
    buildLayout(start, stop);
    // Chooses the scroll that puts the cursor back at screenX; scrollToCursor() then corrects it
    // near the ends of the text.
    scroll_ = std::round(cursorX()) - screenX;
    scrollToCursor();
    // Wide glyphs or a small budget settle on the first pass; text too narrow to cover the view
    // doubles the budget and tries again. The loop ends at the latest when the budget reaches the
    // text's length, as the stretch is then the whole text.
    if ((start == 0 && stop == n) || coversView() || budget >= n) return;
    budget *= 2;
  }
}

void LineField::textLayoutChanged() {
  layoutDirty_ = true;
  updateLayout();
}

void LineField::updateLayout() {
  // Brings stretch, layout and scroll in line with the current text and cursor, and is called
  // after a change to any of them. The old stretch is kept if it can be, as that keeps the view
  // still and spares the search for cuts.
  const int n = static_cast<int>(text_.size());
  const double width = lineRect().width();
  // Where the cursor showed, so a new stretch keeps it there.
  const double screenX = std::clamp(cursorScreenX_, 0.0, std::max(0.0, width - 1));
  if (windowValid_ && explicitBidi_ && (windowStart_ != 0 || windowEnd_ != n)) windowValid_ = false;
  // An edit close to an end of the stretch can turn a good cut into a bad one, for instance by
  // removing the space before it, so both ends are tested again.
  if (windowValid_ && (windowStart_ > n || windowEnd_ > n || !isSafeCut(windowStart_) || !isSafeCut(windowEnd_))) {
    windowValid_ = false;
  }
  if (windowValid_ && (cursor_ < windowStart_ || cursor_ > windowEnd_)) windowValid_ = false;
  const int budget = layoutBudget();
  if (!windowValid_) {
    recut(budget, screenX);
  } else {
    buildLayout(windowStart_, windowEnd_);
    scrollToCursor();
    const bool whole = windowStart_ == 0 && windowEnd_ == n;
    // A stretch grows with each insertion inside it, so it is cut anew once it exceeds eight
    // budgets, 2056 units for a budget of 257. It is also cut anew when the cursor has come too
    // near a cut edge.
    if (!whole && (!coversView() || windowEnd_ - windowStart_ > 8 * budget)) {
      recut(budget, std::clamp(std::round(cursorX()) - scroll_, 0.0, std::max(0.0, width - 1)));
    }
  }
  // Remembered for the next call, which has only the changed text to go by and could not work out
  // where the cursor used to be.
  cursorScreenX_ = std::round(cursorX()) - scroll_;
  update();
}

int LineField::positionAtX(double x) const {
  if (!layout_ || layout_->lineCount() == 0) return cursor_;
  int p = layout_->lineAt(0).xToCursor(x, QTextLine::CursorBetweenCharacters);
  if (!preedit_.isEmpty()) {
    const int at = cursor_ - windowStart_;
    // Takes the composed text out of the count. With the cursor at 10 in the stretch and 3
    // composed units, a hit at 15 means 12, and a hit at 11, inside the composed text, means the
    // cursor itself.
    if (p > at) p = std::max(at, p - static_cast<int>(preedit_.size()));
  }
  return std::clamp(windowStart_ + p, 0, static_cast<int>(text_.size()));
}

int LineField::cursorPositionAt(const QPoint& point) {
  if (!layout_) updateLayout();
  return positionAtX(point.x() - lineRect().x() + scroll_);
}

QRect LineField::cursorRect() const {
  const QRect line = lineRect();
  const int width = style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, this);
  const int x = line.x() + qRound(cursorX() - scroll_);
  // One pixel wider than the cursor on each side, so that the repaint for blinking, which covers
  // just this rectangle, leaves nothing of the old cursor behind.
  return QRect(x - 1, line.y(), width + 2, line.height());
}

// --- Painting ---------------------------------------------------------------------------------------------------

void LineField::paintEvent(QPaintEvent*) {
  if (!layout_) updateLayout();
  QPainter painter(this);
  QStyleOptionFrame panel;
  initPanel(panel);
  if (backgroundVisible_) style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);

  const QRect line = lineRect();
  const QRect contents =
      style()->subElementRect(QStyle::SE_LineEditContents, &panel, this).marginsRemoved(effectiveTextMargins());
  // Scrolled text runs past both sides of the line, and the clip keeps it off the frame and out of
  // the room kept for the clear button.
  painter.setClipRect(contents);
  const QPalette::ColorGroup group =
      !isEnabled() ? QPalette::Disabled : (isActiveWindow() ? QPalette::Active : QPalette::Inactive);
  const QFontMetrics fm(font());
  const QTextLine textLine = layout_->lineAt(0);
  // A fallback font can make this line's ascent greater than the field font's. Moving up by the
  // difference holds the baseline in place: 18 against 14 draws 4 pixels higher.
  const QPointF topLeft(line.x() - scroll_, line.y() - (textLine.ascent() - fm.ascent()));

  if (text_.isEmpty() && preedit_.isEmpty()) {
    if (!placeholder_.isEmpty()) {
      painter.setPen(color(ColorRole::tertiaryText, this));
      const Qt::Alignment visual = QStyle::visualAlignment(layoutDirection(), alignment_ & Qt::AlignHorizontal_Mask);
      painter.drawText(line, static_cast<int>(visual | Qt::AlignVCenter),
                       fm.elidedText(placeholder_, Qt::ElideRight, line.width()));
    }
  } else {
    QList<QTextLayout::FormatRange> selections;
    // Not drawn while text is being composed, as the preedit shifts the layout's positions. The
    // selection may reach far outside the stretch and is clipped to it: 500 to 1200 in a stretch
    // of 1000 to 2000 becomes start 0, length 200.
    if (hasSelectedText() && preedit_.isEmpty()) {
      const int from = std::max(std::min(cursor_, anchor_), windowStart_);
      const int to = std::min(std::max(cursor_, anchor_), windowEnd_);
      if (to > from) {
        QTextLayout::FormatRange range;
        range.start = from - windowStart_;
        range.length = to - from;
        range.format.setBackground(color(ColorRole::accent, this));
        range.format.setForeground(color(ColorRole::onAccent, this));
        selections.push_back(range);
      }
    }
    painter.setPen(palette().color(group, QPalette::Text));
    layout_->draw(&painter, topLeft, selections, QRectF(contents));
  }
  if (hasFocus() && !readOnly_ && cursorShown_ && preeditCursorVisible_) {
    painter.setPen(palette().color(group, QPalette::Text));
    layout_->drawCursor(&painter, topLeft, layoutCursor(), style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, this));
  }
}

void LineField::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The button's place and the room kept for it follow from the field's size, so both are settled
  // before the text is laid out and scrolled to the new width.
  updateClearButton();
  updateLayout();
}

void LineField::changeEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::StyleChange:
      updateGeometry();
      textLayoutChanged();
      break;
    case QEvent::LayoutDirectionChange:
      if (text_.isEmpty()) rightToLeft_ = layoutDirection() == Qt::RightToLeft;
      updateClearButton();
      textLayoutChanged();
      break;
    case QEvent::EnabledChange:
      updateClearButton();
      update();
      break;
    case QEvent::ActivationChange:
    case QEvent::PaletteChange:
      update();
      break;
    default:
      break;
  }
  QWidget::changeEvent(event);
}

QSize LineField::sizeHint() const {
  // The style or a style sheet may set the font only when the widget is polished; measuring before
  // that would give a size for the wrong font.
  ensurePolished();
  const QFontMetrics fm(font());
  const QMargins tm = effectiveTextMargins();
  const int h = std::max(fm.height(), 14) + 2 * kLineFieldVMargin + tm.top() + tm.bottom();
  const int w = fm.horizontalAdvance(QLatin1Char('x')) * 17 + 2 * kLineFieldHMargin + tm.left() + tm.right();
  QStyleOptionFrame panel;
  initPanel(panel);
  return style()->sizeFromContents(QStyle::CT_LineEdit, &panel, QSize(w, h), this);
}

QSize LineField::minimumSizeHint() const {
  ensurePolished();
  const QFontMetrics fm(font());
  const QMargins tm = effectiveTextMargins();
  const int h = fm.height() + std::max(2 * kLineFieldVMargin, fm.leading()) + tm.top() + tm.bottom();
  // Room for one character of the font's widest size, plus the margins; longer text scrolls.
  const int w = fm.maxWidth() + tm.left() + tm.right();
  QStyleOptionFrame panel;
  initPanel(panel);
  return style()->sizeFromContents(QStyle::CT_LineEdit, &panel, QSize(w, h), this);
}

// --- Mouse, focus, menu, blinking -------------------------------------------------------------------------------

void LineField::mousePressEvent(QMouseEvent* e) {
  const QPoint at = e->position().toPoint();
  // A right press leaves cursor and selection alone, so the context menu can act on what is
  // selected.
  if (e->button() == Qt::RightButton) return;
  // Qt sends a double click's second press as its own event, so a third press arrives here as an
  // ordinary one. It counts as a triple click if the timer from mouseDoubleClickEvent() still runs
  // and the mouse has hardly moved. Returning early also keeps a drag from changing the selection
  // of everything.
  if (e->button() == Qt::LeftButton && tripleClick_.isActive() &&
      (at - tripleClickPoint_).manhattanLength() < QApplication::startDragDistance()) {
    tripleClick_.stop();
    selectAll();
    copyTo(QClipboard::Selection);
    return;
  }
  const bool mark = (e->modifiers() & Qt::ShiftModifier) && e->button() == Qt::LeftButton;
  // A middle press moves the cursor as well, so the paste in mouseReleaseEvent() goes in where the
  // button was pressed.
  moveCursorTo(cursorPositionAt(at), mark);
  selectingWithMouse_ = e->button() == Qt::LeftButton;
}

void LineField::mouseMoveEvent(QMouseEvent* e) {
  if (!selectingWithMouse_ || !(e->buttons() & Qt::LeftButton)) return;
  moveCursorTo(cursorPositionAt(e->position().toPoint()), true);
}

void LineField::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) {
    selectingWithMouse_ = false;
    copyTo(QClipboard::Selection);
    return;
  }
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (e->button() == Qt::MiddleButton && clipboard && clipboard->supportsSelection() && !readOnly_ &&
      rect().contains(e->position().toPoint())) {
    pasteFrom(QClipboard::Selection);
  }
}

void LineField::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  selectWordAt(cursorPositionAt(e->position().toPoint()));
  tripleClickPoint_ = e->position().toPoint();
  tripleClick_.start(QApplication::doubleClickInterval(), this);
}

void LineField::focusInEvent(QFocusEvent* e) {
  const Qt::FocusReason reason = e->reason();
  // Coming in by keyboard selects everything, ready to be typed over. Focus from a click must not
  // do so, or it would undo the cursor place the click chose.
  if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason) {
    selectAll();
  }
  restartBlink();
  update();
  QWidget::focusInEvent(e);
}

void LineField::focusOutEvent(QFocusEvent* e) {
  const Qt::FocusReason reason = e->reason();
  // The selection stays when the window loses activity or a menu opens, as the user comes back to
  // it and the field's own menu works on it.
  if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) deselect();
  blink_.stop();
  update();
  // The field's own menu takes the focus only for a moment, so the edit is not over yet. It is
  // known by its parent, which createStandardContextMenu() sets to this field.
  if (reason != Qt::PopupFocusReason || !QApplication::activePopupWidget() ||
      QApplication::activePopupWidget()->parentWidget() != this) {
    edited_ = false;
    Q_EMIT editingFinished();
  }
  QWidget::focusOutEvent(e);
}

void LineField::restartBlink() {
  // Starts from a visible cursor, so that it does not vanish while it is being moved. The flash
  // time covers both phases: 1000 gives a switch every 500 ms. Below 2 there is no timer and the
  // cursor stays shown steadily.
  cursorShown_ = true;
  const int flash = QGuiApplication::styleHints()->cursorFlashTime();
  if (hasFocus() && !readOnly_ && flash >= 2) {
    blink_.start(flash / 2, this);
  } else {
    blink_.stop();
  }
}

void LineField::timerEvent(QTimerEvent* e) {
  if (e->timerId() == blink_.timerId()) {
    cursorShown_ = !cursorShown_;
    update(cursorRect());  // only the cursor's own few pixels
  } else if (e->timerId() == tripleClick_.timerId()) {
    tripleClick_.stop();
  } else {
    QWidget::timerEvent(e);
  }
}

QMenu* LineField::createStandardContextMenu() {
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("line-field-menu"));
  auto add = [&](const QString& text, QKeySequence::StandardKey key, const char* name, bool enabled, auto&& slot) {
    const QKeySequence shortcut(key);
    QString label = text;
    // The shortcut is only shown, as label text after a tab, and not set on the action. The keys
    // themselves are handled in handleEditingKey(), so no second handler competes for them.
    if (!shortcut.isEmpty()) label += QLatin1Char('\t') + shortcut.toString(QKeySequence::NativeText);
    QAction* action = menu->addAction(label);
    action->setObjectName(QLatin1String(name));
    action->setEnabled(enabled);
    connect(action, &QAction::triggered, this, slot);
  };
  const bool selection = hasSelectedText();
  // Looks at the list of formats only, so opening the menu does not fetch the clipboard's data
  // from the program that offers it.
  const bool canPaste = !readOnly_ && lineFieldClipboardOffersText();
  add(QStringLiteral("&Undo"), QKeySequence::Undo, "edit-undo", !readOnly_ && isUndoAvailable(), [this] { undo(); });
  add(QStringLiteral("&Redo"), QKeySequence::Redo, "edit-redo", !readOnly_ && isRedoAvailable(), [this] { redo(); });
  menu->addSeparator();
  add(QStringLiteral("Cu&t"), QKeySequence::Cut, "edit-cut", !readOnly_ && selection, [this] { cut(); });
  add(QStringLiteral("&Copy"), QKeySequence::Copy, "edit-copy", selection, [this] { copy(); });
  add(QStringLiteral("&Paste"), QKeySequence::Paste, "edit-paste", canPaste, [this] { paste(); });
  add(QStringLiteral("Delete"), QKeySequence::UnknownKey, "edit-delete", !readOnly_ && selection, [this] { del(); });
  menu->addSeparator();
  add(QStringLiteral("Select All"), QKeySequence::SelectAll, "select-all",
      !text_.isEmpty() && selectionLength() != text_.size(), [this] {
        selectAll();
        copyTo(QClipboard::Selection);
      });
  return menu;
}

void LineField::contextMenuEvent(QContextMenuEvent* e) {
  QMenu* menu = createStandardContextMenu();
  // popup() returns at once while the menu is still open, so the menu cannot be deleted here; it
  // goes when it closes. Another caller of createStandardContextMenu() has to see to this itself,
  // or the menu lives as long as the field.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(e->globalPos());
}

}  // namespace orvek

// The composer's text view for assistive technology: its text, cursor and selection read and edited through the
// accessible text interfaces, and what changed told as it changes.

#include "App/Look/ComposerTextView.h"

#include <QtCore/QTextBoundaryFinder>
#include <QtGui/QAccessible>
#include <QtGui/QFontMetrics>
#include <QtWidgets/QAccessibleWidget>

#include <algorithm>

#include "App/Look/PieceTextLayout.h"

namespace orvek {

// Accessibility: the text, cursor and selection for a screen reader, which may edit the text too.

class ComposerTextViewAccessible : public QAccessibleWidget,
                                   public QAccessibleTextInterface,
                                   public QAccessibleEditableTextInterface {
 public:
  explicit ComposerTextViewAccessible(ComposerTextView* view) : QAccessibleWidget(view, QAccessible::EditableText) {}

  // The cast yields null for an object of another class, and so does this, which leaves such
  // objects to other factories.
  static QAccessibleInterface* create(const QString&, QObject* object) {
    auto* view = qobject_cast<ComposerTextView*>(object);
    return view ? new ComposerTextViewAccessible(view) : nullptr;
  }

  // The cast holds because the constructor takes nothing but a ComposerTextView.
  ComposerTextView* view() const { return static_cast<ComposerTextView*>(widget()); }

  // The class has several bases at different addresses and the return type is void*, so each
  // interface must be cast to its own base before its type is lost. Returning plain `this` would
  // hand the caller the wrong address.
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
    // Setting the whole value drops the undo history and puts the cursor at the start. The edits
    // further down go through replaceText, which records an undo step and keeps the cursor with
    // its text.
    if (!view()->isReadOnly()) view()->setPlainText(text);
  }

  // Selection and cursor.
  void selection(int index, int* start, int* end) const override {
    *start = *end = 0;
    // The view has at most one selection, so only index 0 can name one. Both outputs are zeroed
    // first, so a caller reads 0 and 0 otherwise.
    if (index != 0 || !view()->hasSelection()) return;
    *start = view()->selectionStart();
    *end = view()->selectionEnd();
  }
  int selectionCount() const override { return view()->hasSelection() ? 1 : 0; }
  void addSelection(int start, int end) override { setSelection(0, start, end); }
  // Takes away the selection, not its text: setting the cursor where it already stands, without
  // keeping the anchor, brings the two together.
  void removeSelection(int index) override {
    if (index == 0) view()->setCursorPosition(view()->position());
  }
  // The first call puts anchor and cursor at `start`, the second moves the cursor alone, so the
  // order matters. With start 5 and end 2 the anchor is 5 and the cursor 2, a backward selection.
  void setSelection(int index, int start, int end) override {
    if (index != 0) return;
    view()->setCursorPosition(start);
    view()->setCursorPosition(end, true);
  }
  int cursorPosition() const override { return view()->position(); }
  void setCursorPosition(int position) override { view()->setCursorPosition(position); }

  // Text.
  QString text(int start, int end) const override { return view()->textBetween(start, end); }
  // Breaks between paragraphs count too: "ab" and "cd" make 5, with the break at offset 2.
  int characterCount() const override { return view()->length(); }

  QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override {
    const auto [from, to] = boundaries(offset, type);
    *start = from;
    *end = to;
    return text(from, to);
  }
  QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override {
    // One before the unit's start falls in the unit before it. With paragraphs "ab" and "cd",
    // offset 4 gives start 3, then 2, which still belongs to "ab". In the first unit this comes to
    // -1, and the unit at `offset` itself is returned.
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
    // The end of the text is a cursor position with no character after it, so it has no rectangle.
    if (offset < 0 || offset >= characterCount()) return {};
    const QRect cursor = view()->cursorRect(offset);
    const QString character = text(offset, offset + 1);
    // (A paragraph's break as wide as the cursor.)
    const int width = character == QStringLiteral("\n") ? 1 : QFontMetrics(view()->font()).horizontalAdvance(character);
    // (A right-to-left character stands left of its cursor position.)
    const int paragraph = view()->paragraphAt(offset);
    const PieceTextLayout& layout = view()->layout_.paragraph(paragraph);
    const int within = offset - view()->paragraphStart(paragraph);
    // When the edge after the character lies left of the edge before it, the rectangle must extend
    // leftwards: a cursor at x 40 and a width of 8 give a left of 32.
    const bool rightToLeft = layout.cursorToX(within + 1) < layout.cursorToX(within);
    QRect rect(rightToLeft ? cursor.left() - width : cursor.left(), cursor.top(), width, cursor.height());
    rect.moveTo(view()->viewport()->mapToGlobal(rect.topLeft()));
    return rect;
  }
  int offsetAtPoint(const QPoint& point) const override {
    const QPoint at = view()->viewport()->mapFromGlobal(point);
    // A point in the window but outside the viewport has no offset, so it gets -1 rather than a
    // nearby position.
    if (!view()->viewport()->rect().contains(at)) return -1;
    return view()->cursorPositionAt(at);
  }
  // Scrolling follows the cursor, so the substring becomes the selection and its `end` is what is
  // brought into view.
  void scrollToSubstring(int start, int end) override {
    view()->setCursorPosition(start);
    view()->setCursorPosition(end, true);
    view()->ensureCursorVisible();
  }
  QString attributes(int offset, int* start, int* end) const override {
    // One run of the view's font over the whole paragraph.
    if (offset == -2) offset = cursorPosition();
    const int count = characterCount();
    // This runs after -2 has become the cursor's position, so a cursor at the end of a text of 5
    // goes from 5 to 4. In an empty text the result is -1, which the next check turns into an
    // empty answer.
    if (offset == -1 || offset == count) offset = count - 1;
    if (offset < 0 || offset > count) {
      *start = *end = -1;
      return {};
    }
    // The run takes in the paragraph's break, hence the added 1: "ab" followed by another
    // paragraph runs from 0 to 3.
    const int paragraph = view()->paragraphAt(offset);
    *start = view()->paragraphStart(paragraph);
    *end = *start + view()->document_.paragraphLength(paragraph) + 1;
    const QFont font = view()->font();
    QString family = font.families().value(0);
    // Backslashes are escaped first. Done last, that step would double the ones added before
    // colons and commas.
    family.replace(u'\\', QStringLiteral("\\\\")).replace(u':', QStringLiteral("\\:")).replace(u',', QStringLiteral("\\,"));
    QString out;
    if (!family.isEmpty()) out += QStringLiteral("font-family:\"%1\";").arg(family);
    // A font sized in pixels has a point size of -1, and its size is then left out.
    if (font.pointSize() > 0) out += QStringLiteral("font-size:%1pt;").arg(font.pointSize());
    out += QStringLiteral("font-style:%1;").arg(font.italic() ? QStringLiteral("italic") : QStringLiteral("normal"));
    // Any weight above normal is told as bold, medium included.
    out += QStringLiteral("font-weight:%1;").arg(font.weight() > QFont::Normal ? QStringLiteral("bold")
                                                                                : QStringLiteral("normal"));
    return out;
  }

  // Editing.
  void deleteText(int start, int end) override { replaceText(start, end, {}); }
  // An insertion is a replacement of the empty range at `offset`, so the read-only check in
  // replaceText covers it as it covers deleteText.
  void insertText(int offset, const QString& text) override { replaceText(offset, offset, text); }
  // (The cursor and selection move with the text around them.)
  void replaceText(int start, int end, const QString& text) override {
    if (view()->isReadOnly()) return;
    // The interface gives an end, the view wants a count: 2 to 5 removes 3 characters.
    view()->replaceText(start, end - start, text);
  }

 private:
  // The character, word, sentence, line or paragraph at `offset`, as the plain text editor's finds them.
  std::pair<int, int> boundaries(int offset, QAccessible::TextBoundaryType type) const {
    const ComposerTextView& v = *view();
    offset = std::clamp(offset, 0, v.length());
    bool moved = true;
    // Works out where a move from `from` would lead without touching the view's own cursor. A move
    // that cannot be made, such as to the end of a line from that end, leaves the position as it
    // was.
    const auto move = [&](int from, ComposerTextView::Move m) {
      const int to = v.movedFrom(from, from, m, true, &moved);
      return moved ? to : from;
    };
    const int paragraph = v.paragraphAt(offset);
    const int paragraphStart = v.paragraphStart(paragraph);
    const int paragraphEnd = paragraphStart + v.document_.paragraphLength(paragraph);
    switch (type) {
      case QAccessible::CharBoundary:
        return {offset, v.nextPosition(offset, QTextLayout::SkipCharacters)};
      case QAccessible::WordBoundary: {
        const int start = move(offset, ComposerTextView::Move::StartOfWord);
        // The end is sought from the word's start, not from `offset`, so both ends belong to the
        // same word.
        return {start, move(start, ComposerTextView::Move::EndOfWord)};
      }
      case QAccessible::SentenceBoundary: {
        // The sentence starting at the offset or holding it (at a paragraph's end, its last).
        const QString text = v.paragraphText(paragraph);
        QTextBoundaryFinder finder(QTextBoundaryFinder::Sentence, text);
        const int within = offset - paragraphStart;
        finder.setPosition(within);
        int start = within;
        // In "Hi. Go on." sentences start at 0 and 4. Offset 4 is a start and stays. Offset 6
        // steps back to 4, and so does 10, the paragraph's end, which ends a sentence but starts
        // none.
        if (!(finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem)) {
          start = static_cast<int>(finder.toPreviousBoundary());
        }
        // The finder searches on from where it stands, now the sentence's start, so this must
        // follow the step back.
        const int end = static_cast<int>(finder.toNextBoundary());
        // The finder gives -1 where it has no boundary, as in an empty paragraph. The paragraph's
        // own start and end then stand in.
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

// Must be called once the text has changed, as the added characters are read back from the
// document at `position`. Replacing 3 characters with 2 sends an update event, while a pure
// insertion or removal has an event of its own.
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
  // Anchor and cursor are passed unsorted: a selection made backwards from 8 to 3 is told as start
  // 8, end 3, with the cursor at 3.
  QAccessibleTextSelectionEvent event(this, anchor_, position_);
  event.setCursorPosition(position_);
  QAccessible::updateAccessibility(&event);
}

}  // namespace orvek

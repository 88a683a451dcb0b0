// The composer's text view and input methods: the text being composed shown in its paragraph with its formats and
// cursor, committed or replacing the text around the cursor, and what the input method asks of the view.

#include "App/Look/ComposerTextView.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QInputMethod>
#include <QtGui/QInputMethodEvent>
#include <QtGui/QTextCharFormat>

#include <algorithm>

#include "App/Look/ComposerTextViewText.h"
#include "App/Look/PieceTextLayout.h"

namespace orvek {

using composer_text::paragraphBreaksAsLineBreaks;

// Input method.

void ComposerTextView::showPreedit(bool on) {
  // The composed text is put into the paragraph's layout and not into the document. Hiding cuts it
  // out again by its position and length, so preedit_ and preeditPosition_ must still be the ones
  // it was shown with.
  if (on == hasPreedit() || preedit_.isEmpty()) return;
  const int paragraph = on ? paragraphAt(preeditPosition_) : preeditParagraph_;
  PieceTextLayout& layout = layout_.paragraph(paragraph);
  const int at = preeditPosition_ - document_.paragraphStart(paragraph);
  if (on) {
    layout.replace(at, 0, preedit_);
    QList<QTextLayout::FormatRange> formats = preeditFormats_;
    // Formats are stored relative to the composed text, while the layout wants offsets in the
    // paragraph: composed at offset 10, a range starting at 2 becomes 12. The stored copy stays
    // unshifted.
    for (auto& range : formats) range.start += at;
    layout.setFormats(formats);
    preeditParagraph_ = paragraph;
  } else {
    preeditParagraph_ = -1;
    layout.setFormats({});
    layout.replace(at, static_cast<int>(preedit_.size()), {});
  }
  // The paragraph may now wrap into more or fewer lines, which moves the paragraphs below it and
  // changes the scroll range.
  layout_.place(paragraph);
  updateScrollBar();
}

void ComposerTextView::commitPreedit() {
  if (preedit_.isEmpty()) return;
  // The input method may commit what it composes; else it goes.
  QGuiApplication::inputMethod()->commit();
  // The commit can come back through inputMethodEvent, which empties or replaces preedit_. What is
  // still composed after that is dropped without entering the text.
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
  // A new composed text, a commit or a replacement counts as input. Only input removes the
  // selection, so an event that just carries attributes leaves the selected text alone.
  const bool input = !event->commitString().isEmpty() || event->preeditString() != preedit_ ||
                     event->replacementLength() > 0;
  if (!input && event->attributes().isEmpty()) {
    event->ignore();
    return;
  }
  const int oldPosition = position_;
  const int oldAnchor = anchor_;
  // The old composed text leaves the layout before the text changes, while its position still fits
  // the paragraph.
  showPreedit(false);
  preedit_.clear();
  std::vector<Change> changes;
  if (input && hasSelection()) {
    const int from = selectionStart();
    changes = removeText(from, selectionEnd());
    // The cursor collapses to where the selection began, so the replacement below is counted from
    // there.
    position_ = anchor_ = from;
  }
  if (!event->commitString().isEmpty() || event->replacementLength() > 0) {
    // The commit replaces the text around the cursor the event names; the cursor moves with the text around it.
    const int cursor = position_;
    // The replacement start is relative to the cursor: cursor 5, start -3 and length 3 replace 2
    // to 5. Clamping keeps a range that reaches past either end of the text inside it.
    const int from = std::clamp(cursor + event->replacementStart(), 0, length());
    const int to = std::clamp(from + event->replacementLength(), from, length());
    const QString commit = paragraphBreaksAsLineBreaks(event->commitString());
    for (Change& change : removeText(from, to)) changes.push_back(std::move(change));
    for (Change& change : insertText(from, commit)) changes.push_back(std::move(change));
    const int added = static_cast<int>(commit.size());
    // A cursor before the range stays, one inside it or at its edges goes behind the commit, and
    // one after it shifts by the difference. With 2 to 5 replaced by four characters, a cursor at
    // 5 goes to 6 and one at 8 to 9.
    const int moved = cursor < from ? cursor : cursor <= to ? from + added : cursor - (to - from) + added;
    position_ = anchor_ = moved;
  }
  const bool edited = !changes.empty();
  const std::size_t stepsBefore = document_.stepCount();
  record(std::move(changes), Kind::Block);
  // Recording need not add a step. Without this check the mark could land on an earlier, unrelated
  // step.
  if (document_.stepCount() > stepsBefore) document_.setLastStepCursorStays();
  // Selections are applied after the edit, so their offsets refer to the changed text. A negative
  // length puts the cursor before the anchor.
  for (const QInputMethodEvent::Attribute& attribute : event->attributes()) {
    if (attribute.type == QInputMethodEvent::Selection) {
      // (In the cursor's paragraph.)
      const int start = document_.paragraphStart(paragraphAt(position_)) + attribute.start;
      anchor_ = std::clamp(start, 0, length());
      position_ = std::clamp(start + attribute.length, 0, length());
      ensureCursorVisible();
    }
  }
  if (input) preedit_ = event->preeditString();
  preeditPosition_ = position_;
  // Without a cursor attribute the cursor stands visible at the end of the composed text.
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
      // Ranges are kept sorted by start, equal starts in the order they came. The filling of gaps
      // below relies on this.
      const auto at = std::find_if(formats.begin(), formats.end(),
                                   [&](const QTextLayout::FormatRange& other) { return other.start > range.start; });
      formats.insert(at, range);
    }
  }
  QList<QTextLayout::FormatRange> filled;
  int at = 0;
  for (const QTextLayout::FormatRange& range : std::as_const(formats)) {
    // Gaps get an empty format: eight composed characters with one range at 2 of length 3 give 0
    // to 2 plain, the range itself, then 5 to 8 plain.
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
    // A selection that existed before or exists now counts as changed; a bare cursor move signals
    // only the new position.
    if (oldPosition != oldAnchor || hasSelection()) Q_EMIT selectionChanged();
    if (oldPosition != position_) Q_EMIT cursorPositionChanged();
  }
  ensureCursorVisible();
  event->accept();
}

QVariant ComposerTextView::inputMethodQuery(Qt::InputMethodQuery query) const {
  const int paragraph = paragraphAt(position_);
  const int start = document_.paragraphStart(paragraph);
  switch (query) {
    case Qt::ImEnabled:
      return isEnabled() && !readOnly_;
    case Qt::ImHints:
    case Qt::ImInputItemClipRectangle:
      return QAbstractScrollArea::inputMethodQuery(query);
    case Qt::ImReadOnly:
      return readOnly_;
    case Qt::ImCursorRectangle:
      // The rectangle is measured from the top of the view's top paragraph, so the scrolling
      // within that paragraph is taken off.
      return cursorRectF(position_).translated(0, -verticalOffset());
    case Qt::ImAnchorRectangle:
      return cursorRectF(anchor_).translated(0, -verticalOffset());
    case Qt::ImFont:
      return font();
    case Qt::ImCursorPosition:
      // Counted from the start of the cursor's paragraph, to match the surrounding text, which is
      // that paragraph alone.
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
      // Each paragraph counts one more for its break. From 100 characters in, paragraphs of 500
      // and 600 before it give 601, then 1202, and the loop stops. Paragraphs are not cut, so the
      // result can exceed 1,024.
      while (length < 1024 && first > 0) {
        --first;
        length += document_.paragraphLength(first) + 1;
      }
      QString text;
      for (int i = first; i < paragraph; ++i) text += paragraphText(i) + u'\n';
      return text + paragraphText(paragraph).left(position_ - start);
    }
    case Qt::ImTextAfterCursor: {
      QString text = paragraphText(paragraph).mid(position_ - start);
      // The size is tested before a paragraph is added, so the last one is added whole and may
      // take the text past 1,024.
      for (int i = paragraph + 1; text.size() < 1024 && i < paragraphCount(); ++i) text += u'\n' + paragraphText(i);
      return text;
    }
    default:
      return QAbstractScrollArea::inputMethodQuery(query);
  }
}

}  // namespace orvek

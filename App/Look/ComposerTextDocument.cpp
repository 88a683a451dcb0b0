/*
 * Holds a text as a list of paragraphs beside the position where each one starts, with a line
 * break counting as one position between neighbours. Lookups turn a position into a paragraph and
 * an offset by binary search over those starts. Edits, undo and redo all go through `apply`, which
 * changes the paragraphs, renews the starts from the edited paragraph on and then tells `edited_`.
 * `setText` instead replaces everything and resets the history.
 */
#include "App/Look/ComposerTextDocument.h"

#include <algorithm>
#include <iterator>

#include "App/Look/ComposerTextViewText.h"

namespace orvek {

using composer_text::asPlainText;
using composer_text::paragraphBreaksAsLineBreaks;

// One empty paragraph, not none: `length` and `placeFrom` index the lists without checking for
// empty ones. `setText` keeps this, as splitting an empty string still gives one part.
ComposerTextDocument::ComposerTextDocument() : paragraphs_(1), starts_(1, 0) {}

void ComposerTextDocument::setText(const QString& text) {
  const QStringList parts = paragraphBreaksAsLineBreaks(text).split(u'\n');
  paragraphs_.assign(parts.begin(), parts.end());
  starts_.assign(paragraphs_.size(), 0);
  // Must come before the history reset, since `length()` reads the starts.
  placeFrom(0);
  // (The text set is put in as one run.)
  history_.reset(length());
  ++revision_;
}

// Needs the start of the paragraph before `from` to be right already. "ab" and "cde" start at 0
// and 3, the break taking position 2.
void ComposerTextDocument::placeFrom(int from) {
  if (from == 0) starts_[0] = 0;
  for (int i = std::max(from, 1); i < paragraphCount(); ++i) starts_[i] = starts_[i - 1] + paragraphLength(i - 1) + 1;
}

// The last paragraph starting at or before `position`: with starts 0 and 3, position 2 (the break)
// gives 0 and position 3 gives 1.
int ComposerTextDocument::paragraphAt(int position) const {
  const auto after = std::upper_bound(starts_.begin(), starts_.end(), position);
  return std::max(0, static_cast<int>(after - starts_.begin()) - 1);
}

int ComposerTextDocument::length() const {
  const int last = paragraphCount() - 1;
  return starts_[last] + paragraphLength(last);
}

QChar ComposerTextDocument::characterAt(int position) const {
  const int paragraph = paragraphAt(position);
  const int at = position - starts_[paragraph];
  const QString& text = paragraphs_[paragraph];
  return at >= 0 && at < text.size() ? text.at(at) : QChar(QChar::ParagraphSeparator);
}

QString ComposerTextDocument::ownText(int from, int to) const {
  const int first = paragraphAt(from);
  const int last = paragraphAt(to);
  QString text;
  for (int i = first; i <= last; ++i) {
    const int start = i == first ? from - starts_[i] : 0;
    const int end = i == last ? to - starts_[i] : paragraphLength(i);
    if (i > first) text += u'\n';
    text += QStringView(paragraphs_[i]).mid(start, end - start);
  }
  return text;
}

// Out-of-range ends are clamped, and a reversed range gives empty text.
QString ComposerTextDocument::textBetween(int from, int to) const {
  from = std::clamp(from, 0, length());
  to = std::clamp(to, from, length());
  return asPlainText(ownText(from, to));
}

QString ComposerTextDocument::toPlainText() const {
  QString text;
  for (int i = 0; i < paragraphCount(); ++i) {
    if (i > 0) text += u'\n';
    text += paragraphs_[i];
  }
  return asPlainText(std::move(text));
}

// Takes the stored characters through `ownText`, with no clamping, so the range must lie within
// the text.
ComposerTextDocument::Change ComposerTextDocument::removal(int from, int to) const {
  return history_.removal(from, ownText(from, to));
}

void ComposerTextDocument::apply(const Change& change) {
  // (A change of no text still changes the text's revision: an undo or redo of it tells of one.)
  ++revision_;
  if (change.text.isEmpty()) return;
  Edit edit;
  edit.insert = change.insert;
  edit.position = change.position;
  edit.length = static_cast<int>(change.text.size());
  edit.lengthBefore = length();
  history_.applied(change);
  // Found with the starts as they were before the edit; they are renewed only at the end.
  const int first = paragraphAt(change.position);
  const int at = change.position - starts_[first];
  edit.paragraph = first;
  edit.at = at;
  QString& text = paragraphs_[first];
  if (change.insert) {
    edit.lines = change.text.split(u'\n');
    if (edit.lines.size() == 1) {
      text.insert(at, change.text);
    } else {
      // The paragraph splits at the break: its rest goes to a new one after it.
      const QString rest = text.mid(at);
      text.truncate(at);
      text += edit.lines.front();
      std::vector<QString> added;
      added.reserve(static_cast<std::size_t>(edit.lines.size() - 1));
      for (qsizetype i = 1; i < edit.lines.size(); ++i) {
        added.push_back(i + 1 == edit.lines.size() ? edit.lines[i] + rest : edit.lines[i]);
      }
      // This may reallocate the list, so `text` must not be used after it.
      paragraphs_.insert(paragraphs_.begin() + first + 1, std::make_move_iterator(added.begin()),
                         std::make_move_iterator(added.end()));
    }
    edit.lastParagraph = first + static_cast<int>(edit.lines.size()) - 1;
  } else {
    const int end = change.position + edit.length;
    const int last = paragraphAt(end);
    edit.lastParagraph = last;
    edit.lastAt = end - starts_[last];
    if (last == first) {
      text.remove(at, edit.length);
    } else {
      // Removing 1 to 4 from "ab", "cde" joins "a" and "de" into "ade" and drops the second
      // paragraph.
      const QString tail = paragraphs_[last].mid(edit.lastAt);
      text.truncate(at);
      text += tail;
      paragraphs_.erase(paragraphs_.begin() + first + 1, paragraphs_.begin() + last + 1);
    }
  }
  starts_.resize(paragraphs_.size());
  placeFrom(first);
  // Called last, so the receiver sees the paragraphs and starts already updated.
  if (edited_) edited_(change, edit);
}

// Where a position lands after `change`. Inserting 3 characters at 5 moves 5 to 8 and leaves 4;
// removing 5 to 8 moves 9 to 6 and pulls 6 back to 5.
int ComposerTextDocument::moved(const Change& change, int position) {
  const int length = static_cast<int>(change.text.size());
  if (change.insert) return position >= change.position ? position + length : position;
  const int end = change.position + length;
  return position >= end ? position - length : position > change.position ? change.position : position;
}

ComposerTextDocument::Replay ComposerTextDocument::replay(bool back) {
  Replay replay;
  if (back ? !canUndo() : !canRedo()) return replay;
  // (A copy, whole whatever those told of each change do.)
  const Step step = history_.next(back);
  const int count = static_cast<int>(step.changes.size());
  for (int i = 0; i < count; ++i) {
    // Undo runs the step's changes last to first, each inverted, because each position holds only
    // for the text its change left behind.
    Change change = step.changes[back ? count - 1 - i : i];
    if (back) change.insert = !change.insert;
    apply(change);
    replay.cursor = change.insert ? change.position + static_cast<int>(change.text.size()) : change.position;
  }
  history_.replayed(back);
  replay.cursorStays = step.cursorStays;
  return replay;
}

}  // namespace orvek

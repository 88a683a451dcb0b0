/*
 * Holds a PieceTextLayout for each paragraph, and beside them running sums of their heights and
 * line counts. A paragraph laid out later than it was placed makes these sums stale, which shows
 * as laidOutCount_ differing from placedCount_. The readers of tops and line numbers therefore go
 * through placed, which sums again when the two differ. reset has to come first, as placing and
 * wrapping count on at least one paragraph.
 */
#include "App/Look/ComposerTextLayout.h"

#include <QtGui/QTextDocument>
#include <QtGui/QTextLayout>

#include <algorithm>
#include <iterator>

#include "App/Look/PieceTextLayout.h"

namespace orvek {

ComposerTextLayout::ComposerTextLayout(const ComposerTextDocument& document, std::function<qreal()> wrapWidth)
    : document_(document),
      wrapWidth_(std::move(wrapWidth)),
      // The plain text editor's own text option (tab stops, wrapping at words or anywhere in a longer word).
      option_(QTextDocument().defaultTextOption()) {}

// Defined here because the header only declares PieceTextLayout, and deleting the paragraphs needs
// the whole type.
ComposerTextLayout::~ComposerTextLayout() = default;

std::unique_ptr<PieceTextLayout> ComposerTextLayout::newParagraph(const QString& text) {
  auto layout = std::make_unique<PieceTextLayout>(font_, option_);
  layout->setLineWidth(wrapWidth_());
  layout->setTextLater(text);
  // The paragraph gets the address of laidOutCount_, so this object must not move while it has
  // paragraphs; copying is deleted.
  layout->setLaidOutCounter(&laidOutCount_);
  return layout;
}

void ComposerTextLayout::reset() {
  paragraphs_.clear();
  for (int i = 0; i < document_.paragraphCount(); ++i) paragraphs_.push_back(newParagraph(document_.paragraphText(i)));
  tops_.assign(paragraphs_.size(), 0);
  firstLines_.assign(paragraphs_.size(), 0);
  place(0);
}

void ComposerTextLayout::apply(const ComposerTextDocument::Edit& edit) {
  // The document has changed already, but this paragraph still holds the old text, which is what
  // the edit's offsets are used on here.
  PieceTextLayout& first = *paragraphs_[edit.paragraph];
  if (edit.insert) {
    if (edit.lines.size() == 1) {
      first.replace(edit.at, 0, edit.lines.front());
    } else {
      // The rest is read before it is cut off. Lines "x" and "y" put in at 2 of "abcd" make "abx"
      // and "ycd".
      const QString rest = first.text().mid(edit.at);
      first.replace(edit.at, static_cast<int>(rest.size()), {});
      first.replace(edit.at, 0, edit.lines.front());
      std::vector<std::unique_ptr<PieceTextLayout>> added;
      for (qsizetype i = 1; i < edit.lines.size(); ++i) {
        added.push_back(newParagraph(i + 1 == edit.lines.size() ? edit.lines[i] + rest : edit.lines[i]));
      }
      paragraphs_.insert(paragraphs_.begin() + edit.paragraph + 1, std::make_move_iterator(added.begin()),
                         std::make_move_iterator(added.end()));
    }
  } else if (edit.lastParagraph == edit.paragraph) {
    first.replace(edit.at, edit.length, {});
  } else {
    // The tail is read before its paragraph goes: from 1 of "abc" to 2 of "fgh", two paragraphs
    // on, leaves "ah".
    const QString tail = paragraphs_[edit.lastParagraph]->text().mid(edit.lastAt);
    first.replace(edit.at, static_cast<int>(first.text().size()) - edit.at, tail);
    paragraphs_.erase(paragraphs_.begin() + edit.paragraph + 1, paragraphs_.begin() + edit.lastParagraph + 1);
  }
  // New entries hold no right values until place has run; those before the edited paragraph stay
  // valid.
  tops_.resize(paragraphs_.size());
  firstLines_.resize(paragraphs_.size());
  place(edit.paragraph);
}

void ComposerTextLayout::layOutAgain(const QFont& font, qreal width) {
  font_ = font;
  // Zero makes place measure a line of the new font.
  oneLine_ = 0;
  for (auto& layout : paragraphs_) {
    layout->setFont(font);
    layout->setLineWidth(width);
  }
  place(0);
}

void ComposerTextLayout::wrapAt(qreal width) {
  // All paragraphs share one width, so the first speaks for them.
  if (paragraphs_.front()->lineWidth() == width) return;
  for (auto& layout : paragraphs_) layout->setLineWidth(width);
  place(0);
}

void ComposerTextLayout::layOutFirst(int count) {
  for (int i = 0; i < std::min(paragraphCount(), count); ++i) paragraphs_[i]->ensureLaidOut();
}

qreal ComposerTextLayout::placedHeight(int paragraph) const {
  const PieceTextLayout& layout = *paragraphs_[paragraph];
  // isLaidOut is asked first, so that placing does not itself lay out every paragraph.
  return layout.isLaidOut() ? layout.height() : oneLine_;
}

int ComposerTextLayout::placedLines(int paragraph) const {
  const PieceTextLayout& layout = *paragraphs_[paragraph];
  return layout.isLaidOut() ? layout.lineCount() : 1;
}

void ComposerTextLayout::placed() const {
  if (laidOutCount_ != placedCount_) const_cast<ComposerTextLayout*>(this)->place(0);
}

void ComposerTextLayout::place(int from) {
  // The count does not tell which paragraph was laid out, and it may be one before `from`.
  if (laidOutCount_ != placedCount_) from = 0;
  placedCount_ = laidOutCount_;
  if (oneLine_ <= 0) {
    // The line is empty, so its height comes from the font and the width of 1 has no bearing on
    // it.
    QTextLayout probe(QString(), font_);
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
      tops_[0] = 0;
      firstLines_[0] = 0;
      continue;
    }
    tops_[i] = tops_[i - 1] + placedHeight(i - 1);
    firstLines_[i] = firstLines_[i - 1] + placedLines(i - 1);
  }
  const int last = paragraphCount() - 1;
  lines_ = firstLines_[last] + placedLines(last);
}

std::pair<int, int> ComposerTextLayout::lineAt(int line) const {
  placed();
  line = std::clamp(line, 0, std::max(0, lines_ - 1));
  const int paragraph =
      std::max(0, static_cast<int>(std::upper_bound(firstLines_.begin(), firstLines_.end(), line) -
                                   firstLines_.begin()) - 1);
  return {paragraph, line - firstLineOf(paragraph)};
}

int ComposerTextLayout::paragraphAtY(qreal y) const {
  placed();
  // A `y` exactly on a top belongs to the paragraph starting there.
  const int paragraph = static_cast<int>(std::upper_bound(tops_.begin(), tops_.end(), y) - tops_.begin()) - 1;
  return std::clamp(paragraph, 0, paragraphCount() - 1);
}

qreal ComposerTextLayout::paragraphHeight(int paragraph) const {
  return paragraphs_[paragraph]->height() + (paragraph + 1 == paragraphCount() ? margin_ : 0);
}

qreal ComposerTextLayout::offsetWithin(int paragraph, int line) const {
  if (paragraph == 0 && line == 0) return -margin_;
  if (line == 0) return 0;
  // A line starts where the one before it ends, so the bottom of the previous line is read.
  return paragraphs_[paragraph]->lineNaturalTextRect(line - 1).bottom();
}

}  // namespace orvek

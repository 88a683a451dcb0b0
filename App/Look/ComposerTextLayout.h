#pragma once

// The composer's text laid out: a PieceTextLayout for each paragraph of a ComposerTextDocument, made from its text and
// edited as each of its edits tells, placed one under another with the lines counted over all of them. A paragraph is
// laid out when its lines are first read; until then it is placed as one line of the font, as the plain text editor
// places a paragraph it has not laid out.
//
//   ComposerTextLayout layout(document, [&] { return view->viewport()->width() - 8.0; });
//   layout.setFont(font);
//   layout.reset();                                   // a paragraph for each of the document's
//   document.setEdited([&](auto&, const auto& edit) { layout.apply(edit); });
//   const qreal top = layout.topOf(3);

#include <QtGui/QFont>
#include <QtGui/QTextOption>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "App/Look/ComposerTextDocument.h"

namespace orvek {

class PieceTextLayout;

class ComposerTextLayout {
 public:
  // `wrapWidth` gives the width lines wrap at now, read for each paragraph made.
  ComposerTextLayout(const ComposerTextDocument& document, std::function<qreal()> wrapWidth);
  ~ComposerTextLayout();
  ComposerTextLayout(const ComposerTextLayout&) = delete;
  ComposerTextLayout& operator=(const ComposerTextLayout&) = delete;

  // The font paragraphs made from now on take.
  void setFont(const QFont& font) { font_ = font; }
  // The space around the text: below the last paragraph, and above the first.
  void setMargin(qreal margin) { margin_ = margin; }
  qreal margin() const { return margin_; }

  // A paragraph for each of the document's (its text was set).
  void reset();
  // Does to the paragraphs what `edit` did to the document's, and places them again from its first.
  void apply(const ComposerTextDocument::Edit& edit);
  // Every paragraph in `font`, wrapped at `width`, laid out again when next read.
  void layOutAgain(const QFont& font, qreal width);
  // Every paragraph wrapped at `width` (laid out again only when that is a new width).
  void wrapAt(qreal width);
  // Lays out the first `count` paragraphs.
  void layOutFirst(int count);
  // Counts the paragraphs laid out because their lines were read.
  int laidOutCount() const { return laidOutCount_; }

  int paragraphCount() const { return static_cast<int>(paragraphs_.size()); }
  const PieceTextLayout& paragraph(int paragraph) const { return *paragraphs_[paragraph]; }
  PieceTextLayout& paragraph(int paragraph) { return *paragraphs_[paragraph]; }

  // The tops and first line numbers from paragraph `from` on (from the first when one was laid out since they were
  // placed).
  void place(int from);
  // Places the paragraphs again when one was laid out since they were placed.
  void placed() const;
  qreal topOf(int paragraph) const {
    placed();
    return tops_[paragraph];
  }
  int firstLineOf(int paragraph) const {
    placed();
    return firstLines_[paragraph];
  }
  // Lines of all paragraphs, and the paragraph and its line of the line numbered `line` over all of them.
  int lineCount() const {
    placed();
    return lines_;
  }
  std::pair<int, int> lineAt(int line) const;
  // The paragraph at `y` from the first one's top (the first above it, the last below).
  int paragraphAtY(qreal y) const;
  // The paragraph's height (the last with the margin below it).
  qreal paragraphHeight(int paragraph) const;
  // How far below the paragraph's top its line `line` starts (the margin above the first, negative).
  qreal offsetWithin(int paragraph, int line) const;

 private:
  std::unique_ptr<PieceTextLayout> newParagraph(const QString& text);
  qreal placedHeight(int paragraph) const;
  int placedLines(int paragraph) const;

  const ComposerTextDocument& document_;
  std::function<qreal()> wrapWidth_;
  QFont font_;
  QTextOption option_;
  qreal margin_ = 4;
  std::vector<std::unique_ptr<PieceTextLayout>> paragraphs_;
  std::vector<qreal> tops_;
  std::vector<int> firstLines_;
  int lines_ = 0;
  // Paragraphs laid out because their lines were read, and how many had been when the paragraphs were placed.
  mutable int laidOutCount_ = 0;
  int placedCount_ = 0;
  // The height of one line of the font: what a paragraph not laid out yet is placed as.
  qreal oneLine_ = 0;
};

}  // namespace orvek

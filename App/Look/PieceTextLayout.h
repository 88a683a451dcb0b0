#pragma once

// One paragraph of the composer laid out as a text layout of its own per line, so an edit lays out again only the
// lines around it instead of the whole paragraph. Each line's layout holds the line's text with what lies around it
// (the line before, the start of the line after) so it is broken, shaped and ordered as a layout of the
// whole paragraph lays it out: the same line starts, widths, cursor positions and picture. Lines are placed one below
// the other as the plain text editor places them (leading included). A paragraph with embeddings, overrides or
// isolates is laid out whole. A tab is drawn as wide as the line's break measured it, up to the next tab stop from the
// line's start, but on a line starting inside a word (one layout of the whole paragraph draws it moved where the run
// of text holding the line's start began on a line before, with a ligature, an emoji or a mark there). (Not yet the same: in text mixing both directions at
// random, now and then a line a pixel wider or narrower; and where a line's glyph reaches into the selected part of
// the next line, it is cut at its own line.)
//
//   PieceTextLayout layout(font, option);
//   layout.setLineWidth(400);
//   layout.setText(text);
//   layout.replace(12, 0, QStringLiteral("x"));   // a key typed at 12: the lines around it are laid out again
//   const qreal x = layout.cursorToX(13);
//   layout.draw(&painter, QPointF(2, 2), selections, exposed);

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtGui/QFont>
#include <QtGui/QTextLayout>
#include <QtGui/QTextOption>

#include <memory>
#include <optional>
#include <vector>

class QPainter;
class QPainterPath;

namespace orvek {

class PieceTextLayout {
 public:
  PieceTextLayout(const QFont& font, const QTextOption& option);
  ~PieceTextLayout();
  PieceTextLayout(const PieceTextLayout&) = delete;
  PieceTextLayout& operator=(const PieceTextLayout&) = delete;

  // Each of these lays the whole paragraph out again: setText at once, the others when its lines are next read (a
  // new paragraph given its font, width and text is laid out once).
  void setText(const QString& text);
  void setFont(const QFont& font);
  void setTextOption(const QTextOption& option);
  void setLineWidth(qreal width);
  // Takes the text without laying it out: its lines are laid out when first read (a paragraph never shown costs
  // nothing to lay out).
  void setTextLater(const QString& text);
  // Whether the lines are laid out (reading any of them lays them out), and laying them out now when they are not.
  bool isLaidOut() const { return laidOut_; }
  void ensureLaidOut() const {
    if (!laidOut_) const_cast<PieceTextLayout*>(this)->layOutWhenRead();
  }
  // Counted up each time lines not laid out are laid out because they were read.
  void setLaidOutCounter(int* counter) { laidOutCounter_ = counter; }

  // Replaces `removed` characters at `position` with `added`, laying out again only the lines the change can reach.
  void replace(int position, int removed, const QString& added);
  // Formats of parts of the text (an input method's text being composed), as QTextLayout::setFormats takes them; the
  // lines they reach, or reached, are laid out again. They move with the text around them.
  void setFormats(const QList<QTextLayout::FormatRange>& formats);
  const QList<QTextLayout::FormatRange>& formats() const { return formats_; }

  const QString& text() const { return text_; }
  const QFont& font() const { return font_; }
  qreal lineWidth() const { return width_; }

  int lineCount() const {
    ensureLaidOut();
    return static_cast<int>(lines_.size());
  }
  // Where line `line` starts in the paragraph and how many characters it holds (its trailing spaces included).
  int lineStart(int line) const {
    ensureLaidOut();
    return lines_[line].start;
  }
  int lineLength(int line) const {
    ensureLaidOut();
    return lines_[line].length;
  }
  qreal lineNaturalTextWidth(int line) const;
  qreal lineHeight(int line) const;
  qreal lineY(int line) const {
    ensureLaidOut();
    return lines_[line].y;
  }
  // The line's rectangle as the whole paragraph's layout gives it (QTextLine::rect, the alignment's x included).
  QRectF lineRect(int line) const;
  // Its text's rectangle (QTextLine::naturalTextRect: the height not rounded up, as lineHeight is).
  QRectF lineNaturalTextRect(int line) const;
  // The paragraph's height: the lines' together.
  qreal height() const {
    ensureLaidOut();
    return height_;
  }
  // The widest line's natural width.
  qreal naturalTextWidth() const;

  // The line holding `position` (a position at the end of a line belongs to the line after it), as
  // QTextLayout::lineForTextPosition answers.
  int lineForTextPosition(int position) const;
  // The x of the cursor at `position`, on its line.
  qreal cursorToX(int position, QTextLine::Edge edge = QTextLine::Leading) const;
  // The cursor position nearest `x` on line `line`.
  int xToCursor(int line, qreal x, QTextLine::CursorPosition how = QTextLine::CursorBetweenCharacters) const;
  // The next or previous position a cursor can stand at (grapheme clusters, or words), as QTextLayout moves it.
  int nextCursorPosition(int position, QTextLayout::CursorMode mode = QTextLayout::SkipCharacters) const;
  int previousCursorPosition(int position, QTextLayout::CursorMode mode = QTextLayout::SkipCharacters) const;

  // Draws the lines that reach into `clip` (all of them for an empty one) at `at`, with `selections` in paragraph
  // positions, as QTextLayout::draw draws the whole paragraph.
  void draw(QPainter* painter, const QPointF& at, const QList<QTextLayout::FormatRange>& selections = {},
            const QRectF& clip = {}) const;
  // Draws the cursor at `position` as QTextLayout::drawCursor draws it in the whole paragraph.
  void drawCursor(QPainter* painter, const QPointF& at, int position, int width = 1) const;

  // How many lines the last change laid out (for the tests of what a change costs).
  int linesLaidOutByLastChange() const {
    ensureLaidOut();
    return lastLaidOut_;
  }
  // The first line the last change laid out (lineCount() when it laid out none): the lines before it look as they
  // did.
  int firstLineLaidOutByLastChange() const {
    ensureLaidOut();
    return firstLaidOut_;
  }

 private:
  struct Piece;
  struct Line {
    int start = 0;
    int length = 0;
    qreal y = 0;
    // The layout that holds the line, the line's index in it, and what to add to a paragraph position for the
    // layout's own.
    std::shared_ptr<Piece> piece;
    int index = 0;
    int offset = 0;
  };

  void layOutAll();
  void layOutWhenRead();
  // The lines are laid out again when next read.
  void layOutLater();
  // Whether the paragraph is laid out as one layout.
  bool isWhole() const { return wholeLayout_; }
  bool endsInLineSeparator() const { return !text_.isEmpty() && text_.back() == QChar::LineSeparator; }
  // The line starting at `start`, after the lines laid out so far; none when those lines do not break as the text
  // now does.
  std::optional<Line> layOutLine(int start, int sizeHint) const;
  void wholeParagraphLines(std::vector<Line>& out) const;
  // The line's layout again, its text's runs cut where the line starts (for a tab on it); none where the cut breaks
  // the line or those before it elsewhere.
  std::shared_ptr<Piece> withRunCutAtLine(int from, int end, int start, int lineEnd) const;
  // Lays lines out again from the first whose layout holds text at or after `position`, until one starts where a line
  // of before started (`shift` further on) whose layout holds nothing up to `editEnd`.
  void layOutAround(int position, int editEnd, int shift);
  // The formats over text[from, to), in positions from `from`.
  QList<QTextLayout::FormatRange> formatsWithin(int from, int to) const;
  int stepInWindow(int position, bool forward, QTextLayout::CursorMode mode) const;
  void placeLines(int from);
  QTextLine textLine(int line) const;
  int toPiece(int line, int position) const { return position + lines_[line].offset; }
  int fromPiece(int line, int piecePosition) const;
  bool readRightToLeft() const;
  static bool isExplicitDirectionMark(QChar c);
  // Counts the marks and letters of `text` in (`sign` 1) or out (-1).
  void count(QStringView text, int sign);
  bool bothDirections() const { return leftToRightLetters_ > 0 && rightToLeftLetters_ > 0; }
  // The area `layout` fills for the selection `range` when it draws at `at` within `bounds`.
  static QPainterPath selectionArea(const QTextLayout& layout, const QPointF& at, QTextLayout::FormatRange range,
                                    const QRectF& bounds);

  QString text_;
  QFont font_;
  QTextOption option_;
  qreal width_ = 0;
  bool rightToLeft_ = false;
  // Embeddings, overrides and isolates: a paragraph with any of them is laid out as one layout.
  int explicitMarks_ = 0;
  bool wholeLayout_ = false;
  // Letters of each direction.
  int leftToRightLetters_ = 0;
  int rightToLeftLetters_ = 0;
  QList<QTextLayout::FormatRange> formats_;
  std::vector<Line> lines_;
  qreal height_ = 0;
  int lastLaidOut_ = 0;
  bool laidOut_ = false;
  int* laidOutCounter_ = nullptr;
  int firstLaidOut_ = 0;
};

}  // namespace orvek

#include "App/Look/PieceTextLayout.h"

#include <QtGui/QFontMetricsF>
#include <QtGui/QGuiApplication>
#include <QtGui/QInputMethod>
#include <QtGui/QPaintEngine>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QTextCharFormat>

#include <algorithm>
#include <optional>
#include <utility>
#include <cmath>
#include <functional>
#include <utility>

namespace orvek {

namespace piece_text_layout {

// How much of the text around a line its layout holds at least on either side, and at most when it looks further
// for a letter with a direction of its own (the direction of spaces, digits and punctuation follows the letters
// before and after them).
constexpr int kContext = 16;
constexpr int kFarthestContext = 256;
// How far it looks for the other bracket of a pair.
constexpr int kFarthestBrackets = 1024;
// Where the lines that only give a line its context stand: far above anything drawn.
constexpr qreal kContextLineY = -1e7;
constexpr qreal kContextLineWidth = 1e7;
// Wider than any line (a selection over the whole width reaches this far).
constexpr qreal kUnclippedWidth = 1e8;

bool isStrong(QChar c) {
  // (Half of a character beyond the first 65,536 is taken as none: most of those, emoji among them, have no
  // direction of their own, and one that has is only looked past.)
  if (c.isSurrogate()) return false;
  const auto direction = c.direction();
  return direction == QChar::DirL || direction == QChar::DirR || direction == QChar::DirAL;
}

// Brackets pair up for the direction they take (a pair takes that of the letters inside it and around it): opening
// and closing punctuation that has a mirror image.
bool isOpeningBracket(QChar c) { return c.category() == QChar::Punctuation_Open && c.hasMirrored(); }
bool isClosingBracket(QChar c) { return c.category() == QChar::Punctuation_Close && c.hasMirrored(); }

// Pairs the brackets of text[from, to) as the direction rules pair them (a closing bracket closes the nearest open one
// it matches, and those opened after it); the openings still open at `to`.
struct BracketScan {
  std::vector<char16_t> open;  // the closing bracket each open one waits for
  bool closedUnopened = false;  // a closing bracket whose opening one is before `from`
  void read(QStringView text) {
    for (const QChar c : text) {
      if (isOpeningBracket(c)) {
        open.push_back(c.mirroredChar().unicode());
      } else if (isClosingBracket(c)) {
        const auto match = std::find(open.rbegin(), open.rend(), c.unicode());
        if (match == open.rend()) {
          closedUnopened = true;
        } else {
          open.erase(std::next(match).base(), open.end());
        }
      }
    }
  }
};

QTextOption forcedDirection(QTextOption option, bool rightToLeft) {
  option.setTextDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
  return option;
}

}  // namespace piece_text_layout

using namespace piece_text_layout;

// A text layout holding one line of the paragraph (or, for a paragraph laid out whole, all of them), and the part of
// the paragraph the line depends on (its text, and as far as a bracket on it could pair).
struct PieceTextLayout::Piece {
  QTextLayout layout;
  int from = 0;
  int to = 0;
};

PieceTextLayout::PieceTextLayout(const QFont& font, const QTextOption& option) : font_(font), option_(option) {}

PieceTextLayout::~PieceTextLayout() = default;

void PieceTextLayout::setText(const QString& text) {
  setTextLater(text);
  layOutAll();
}

void PieceTextLayout::setTextLater(const QString& text) {
  text_ = text;
  explicitMarks_ = 0;
  leftToRightLetters_ = 0;
  rightToLeftLetters_ = 0;
  count(text_, 1);
  layOutLater();
}

void PieceTextLayout::setFont(const QFont& font) {
  font_ = font;
  layOutLater();
}

void PieceTextLayout::setTextOption(const QTextOption& option) {
  option_ = option;
  layOutLater();
}

void PieceTextLayout::setLineWidth(qreal width) {
  if (width == width_) return;
  width_ = width;
  layOutLater();
}

void PieceTextLayout::layOutWhenRead() {
  layOutAll();
  if (laidOutCounter_) ++*laidOutCounter_;
}

void PieceTextLayout::layOutLater() {
  laidOut_ = false;
  lines_.clear();
  height_ = 0;
}

void PieceTextLayout::count(QStringView text, int sign) {
  for (const QChar c : text) {
    if (isExplicitDirectionMark(c)) explicitMarks_ += sign;
    const auto direction = c.direction();
    if (direction == QChar::DirL) leftToRightLetters_ += sign;
    if (direction == QChar::DirR || direction == QChar::DirAL) rightToLeftLetters_ += sign;
  }
}

bool PieceTextLayout::isExplicitDirectionMark(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

bool PieceTextLayout::readRightToLeft() const {
  // An empty paragraph takes the direction a layout of no text takes.
  if (text_.isEmpty()) return QGuiApplication::inputMethod()->inputDirection() == Qt::RightToLeft;
  return text_.isRightToLeft();
}

void PieceTextLayout::layOutAll() {
  laidOut_ = true;
  rightToLeft_ = readRightToLeft();
  lines_.clear();
  // (A line separator that ends the paragraph opens an empty last line, which the text's layout gives it alone.)
  wholeLayout_ = explicitMarks_ > 0 || endsInLineSeparator() || option_.wrapMode() == QTextOption::NoWrap ||
                 width_ <= 0;
  if (wholeLayout_) {
    wholeParagraphLines(lines_);
  } else {
    int start = 0;
    int hint = 0;
    do {
      // (Laid out in order, the lines before always agree.)
      Line line = *layOutLine(start, hint);
      start = line.start + line.length;
      hint = line.length;
      lines_.push_back(std::move(line));
    } while (start < text_.size());
  }
  lastLaidOut_ = lineCount();
  firstLaidOut_ = 0;
  placeLines(0);
}

void PieceTextLayout::wholeParagraphLines(std::vector<Line>& out) const {
  auto piece = std::make_shared<Piece>();
  piece->from = 0;
  piece->to = static_cast<int>(text_.size());
  piece->layout.setText(text_);
  piece->layout.setFont(font_);
  piece->layout.setTextOption(forcedDirection(option_, rightToLeft_));
  piece->layout.setFormats(formats_);
  piece->layout.setCacheEnabled(true);
  piece->layout.beginLayout();
  const bool unbounded = option_.wrapMode() == QTextOption::NoWrap || width_ <= 0;
  for (QTextLine line = piece->layout.createLine(); line.isValid(); line = piece->layout.createLine()) {
    line.setLeadingIncluded(true);
    line.setLineWidth(unbounded ? kContextLineWidth : width_);
    Line placed;
    placed.start = line.textStart();
    placed.length = line.textLength();
    placed.piece = piece;
    placed.index = line.lineNumber();
    out.push_back(std::move(placed));
  }
  piece->layout.endLayout();
}

std::optional<PieceTextLayout::Line> PieceTextLayout::layOutLine(int start, int sizeHint) const {
  const int size = static_cast<int>(text_.size());
  // The line's layout starts with the lines before it (laid out as they are in the paragraph, so the last of them
  // ends where this line starts): the line before, and more while they hold no letter with a direction of its own.
  int before = static_cast<int>(lines_.size());
  const auto holdsStrong = [this](int from, int to) {
    for (int at = from; at < to; ++at) {
      if (isStrong(text_[at])) return true;
    }
    return false;
  };
  if (before > 0) {
    --before;
    while (before > 0 && start - lines_[before].start < kFarthestContext &&
           !holdsStrong(lines_[before].start, start)) {
      --before;
    }
  }
  int length = sizeHint > 0 ? sizeHint + 2 * kContext : 0;
  if (length == 0) {
    const qreal average = std::max<qreal>(1, QFontMetricsF(font_).averageCharWidth());
    length = static_cast<int>(width_ / average * 1.5) + kContext;
  }
  // A word running on past where the line likely ends is taken whole from the start (up to the next space, as far as
  // the context reaches), as the line's break reads it: a first layout cut inside it would only be made again.
  if (const int guess = start + length; guess < size && !text_[guess - 1].isSpace()) {
    const int reach = std::min(size, guess + kFarthestContext);
    int at = guess;
    while (at < reach && !text_[at].isSpace()) ++at;
    length = std::min(size, at + kContext) - start;
  }
  for (;;) {
    const int from = before < static_cast<int>(lines_.size()) ? lines_[before].start : start;
    int end = std::min(size, start + length);
    if (end < size && text_[end].isLowSurrogate()) ++end;
    auto piece = std::make_shared<Piece>();
    piece->layout.setText(text_.mid(from, end - from));
    piece->layout.setFont(font_);
    piece->layout.setTextOption(forcedDirection(option_, rightToLeft_));
    piece->layout.setFormats(formatsWithin(from, end));
    piece->layout.setCacheEnabled(true);
    piece->layout.beginLayout();
    QTextLine line = piece->layout.createLine();
    bool brokeElsewhere = false;
    bool reachedEnd = false;
    while (line.isValid() && line.textStart() < start - from) {
      line.setLineWidth(width_);
      line.setPosition(QPointF(0, kContextLineY));
      if (line.textStart() + line.textLength() > start - from) {
        brokeElsewhere = true;
        reachedEnd = from + line.textStart() + line.textLength() >= end;
      }
      line = piece->layout.createLine();
    }
    if (reachedEnd && end < size) {
      // A line before took all the text up to the layout's end: the word after it, cut there, fitted. More text.
      piece->layout.endLayout();
      length *= 2;
      continue;
    }
    if (brokeElsewhere || line.textStart() != start - from) {
      // The lines before broke elsewhere than in the paragraph (their own start lacked what came before it): from
      // further back.
      piece->layout.endLayout();
      // (From the paragraph's start they cannot: the lines kept were not what the text lays out.)
      if (before == 0) return std::nullopt;
      --before;
      continue;
    }
    line.setLeadingIncluded(true);
    line.setLineWidth(width_);
    const int lineEnd = from + line.textStart() + line.textLength();
    // A closing bracket on the line (or between it and the letters before and after it) whose opening one is before
    // the layout's text: from further back (as far as the context reaches), in a paragraph of both directions (where a
    // pair takes the direction of what it holds).
    // When none opens it there, an opening bracket typed before the layout's text could: the line depends on the text
    // that far back.
    int dependsFrom = from;
    if (bothDirections()) {
      // (From the last letter before the line: a bracket after it gives the line's first characters their direction.)
      int lastLetter = start;
      while (lastLetter > from && !isStrong(text_[lastLetter - 1])) --lastLetter;
      lastLetter = std::max(from, lastLetter - 1);
      // (And on to the first letter after it, for the characters that end it.)
      int nextLetter = lineEnd;
      while (nextLetter < end && !isStrong(text_[nextLetter])) ++nextLetter;
      BracketScan scan;
      scan.read(QStringView(text_).mid(from, lastLetter - from));
      scan.closedUnopened = false;
      scan.read(QStringView(text_).mid(lastLetter, nextLetter - lastLetter));
      if (scan.closedUnopened && before > 0 && start - from < kFarthestBrackets) {
        piece->layout.endLayout();
        --before;
        continue;
      }
      if (scan.closedUnopened) dependsFrom = std::max(0, start - kFarthestBrackets);
    }
    // Enough text after the line for the line to break and look as in the whole paragraph: the context, and a letter
    // with a direction of its own.
    int needed = std::min(size, lineEnd + kContext);
    // And the whole of the word after it (up to the next space): the line's break and width read it to its end.
    for (int at = lineEnd; at < std::min(size, lineEnd + kFarthestContext); ++at) {
      if (text_[at].isSpace()) {
        needed = std::max(needed, std::min(size, at + kContext));
        break;
      }
      if (at + 1 == std::min(size, lineEnd + kFarthestContext)) needed = std::max(needed, at + 1);
    }
    // And up to the closing bracket of any opened before it (as far as the context reaches).
    int dependsTo = 0;
    if (bothDirections()) {
      BracketScan scan;
      scan.read(QStringView(text_).mid(from, needed - from));
      // (Each that closes: an outer one may stay open to the end.)
      std::size_t stillOpen = scan.open.size();
      for (int at = needed; stillOpen > 0 && at < std::min(size, lineEnd + kFarthestBrackets); ++at) {
        scan.read(QStringView(text_).mid(at, 1));
        if (scan.open.size() < stillOpen) {
          stillOpen = scan.open.size();
          needed = std::max(needed, at + 1);
        }
      }
      // One left open could be closed by a bracket typed that far on: the line depends on the text up to there.
      if (stillOpen > 0) dependsTo = std::min(size, lineEnd + kFarthestBrackets);
    }
    if (end < size) {
      for (int at = lineEnd; at < std::min(size, lineEnd + kFarthestContext); ++at) {
        if (isStrong(text_[at])) {
          needed = std::max(needed, at + 1);
          break;
        }
      }
    }
    if (end < size && end < needed) {
      piece->layout.endLayout();
      length = std::max(length * 2, needed - start + kContext);
      continue;
    }
    // The text after it gets a line of its own, so this one is not the layout's last unless it is the paragraph's.
    if (lineEnd < end) {
      QTextLine after = piece->layout.createLine();
      after.setLineWidth(kContextLineWidth);
      after.setPosition(QPointF(0, -kContextLineY));
    }
    piece->layout.endLayout();
    // (Not in a word broken across lines: cut, its letters would no longer join across the break.)
    if (start > from && text_[start - 1].isSpace() && QStringView(text_).mid(start, lineEnd - start).contains(u'\t')) {
      if (auto cut = withRunCutAtLine(from, end, start, lineEnd)) piece = std::move(cut);
      line = piece->layout.lineAt(line.lineNumber());
    }
    // What the line depends on: all the text its layout holds (past the line, its break looked as far as the next word
    // that did not fit).
    piece->from = dependsFrom;
    piece->to = std::max(end, dependsTo);
    Line placed;
    placed.start = start;
    placed.length = lineEnd - start;
    placed.index = line.lineNumber();
    placed.offset = -from;
    placed.piece = std::move(piece);
    return placed;
  }
}

std::shared_ptr<PieceTextLayout::Piece> PieceTextLayout::withRunCutAtLine(int from, int end, int start,
                                                                        int lineEnd) const {
  // Where a run of text starts before a line, the layout places a tab on the line from the run's width less the
  // advances of as many glyphs as the run has characters before the line: a ligature, an emoji or a letter with its
  // mark before the line makes the count wrong, and the tab is drawn wider or narrower than the line's break measured
  // it (the text after it moving, past the line's end even). A run that starts with the line gives the tab the width
  // the break measured: up to the next tab stop from the line's start.
  auto piece = std::make_shared<Piece>();
  piece->layout.setText(text_.mid(from, end - from));
  piece->layout.setFont(font_);
  piece->layout.setTextOption(forcedDirection(option_, rightToLeft_));
  QList<QTextLayout::FormatRange> formats = formatsWithin(from, end);
  formats.append({start - from, 0, QTextCharFormat()});
  piece->layout.setFormats(formats);
  piece->layout.setCacheEnabled(true);
  piece->layout.beginLayout();
  QTextLine line = piece->layout.createLine();
  while (line.isValid() && line.textStart() < start - from) {
    line.setLineWidth(width_);
    line.setPosition(QPointF(0, kContextLineY));
    line = piece->layout.createLine();
  }
  // (The cut changes how the lines before end only where their last glyph's bearing is read otherwise: then not.)
  const bool same = line.isValid() && line.textStart() == start - from;
  if (same) {
    line.setLeadingIncluded(true);
    line.setLineWidth(width_);
    if (line.textStart() + line.textLength() < end - from) {
      QTextLine after = piece->layout.createLine();
      after.setLineWidth(kContextLineWidth);
      after.setPosition(QPointF(0, -kContextLineY));
    }
  }
  piece->layout.endLayout();
  if (!same || from + line.textStart() + line.textLength() != lineEnd) return nullptr;
  return piece;
}

void PieceTextLayout::replace(int position, int removed, const QString& added) {
  ensureLaidOut();
  const int size = static_cast<int>(text_.size());
  position = std::clamp(position, 0, size);
  removed = std::clamp(removed, 0, size - position);
  if (removed == 0 && added.isEmpty()) {
    lastLaidOut_ = 0;
    firstLaidOut_ = lineCount();
    return;
  }
  const bool hadMarks = explicitMarks_ > 0;
  const bool endedInSeparator = endsInLineSeparator();
  count(QStringView(text_).mid(position, removed), -1);
  count(added, 1);
  text_.replace(position, removed, added);
  // The formats move with the text around them (and lose the removed text).
  const int shift = static_cast<int>(added.size()) - removed;
  const auto moved = [&](int at) { return at <= position ? at : at >= position + removed ? at + shift : position; };
  QList<QTextLayout::FormatRange> formats;
  for (QTextLayout::FormatRange range : std::as_const(formats_)) {
    const int end = moved(range.start + range.length);
    range.start = moved(range.start);
    range.length = end - range.start;
    if (range.length > 0) formats.append(range);
  }
  formats_ = formats;
  if (hadMarks || explicitMarks_ > 0 || endedInSeparator || endsInLineSeparator() ||
      readRightToLeft() != rightToLeft_) {
    layOutAll();
    return;
  }
  layOutAround(position, position + removed, shift);
}

void PieceTextLayout::setFormats(const QList<QTextLayout::FormatRange>& formats) {
  ensureLaidOut();
  // The lines that held a format or will hold one are laid out again.
  int from = static_cast<int>(text_.size());
  int to = 0;
  for (const QList<QTextLayout::FormatRange>* list : {&std::as_const(formats_), &formats}) {
    for (const auto& range : *list) {
      from = std::min(from, range.start);
      to = std::max(to, range.start + range.length);
    }
  }
  formats_ = formats;
  if (from > to) {
    lastLaidOut_ = 0;
    firstLaidOut_ = lineCount();
    return;
  }
  const int size = static_cast<int>(text_.size());
  layOutAround(std::clamp(from, 0, size), std::clamp(to, 0, size), 0);
}

QList<QTextLayout::FormatRange> PieceTextLayout::formatsWithin(int from, int to) const {
  QList<QTextLayout::FormatRange> within;
  for (QTextLayout::FormatRange range : formats_) {
    const int start = std::max(range.start, from);
    const int end = std::min(range.start + range.length, to);
    if (end <= start) continue;
    range.start = start - from;
    range.length = end - start;
    within.append(range);
  }
  return within;
}

void PieceTextLayout::layOutAround(int position, int editEnd, int shift) {
  if (lines_.empty() || isWhole()) {
    layOutAll();
    return;
  }
  // The first line whose layout holds text the change reaches; the lines before it stay as they are.
  int first = 0;
  while (first + 1 < lineCount() && lines_[first].piece->to < position) ++first;
  std::vector<Line> old = std::move(lines_);
  lines_.assign(std::make_move_iterator(old.begin()), std::make_move_iterator(old.begin() + first));
  const int newSize = static_cast<int>(text_.size());
  int start = old[first].start;
  int hint = old[first].length;
  int reuse = first;
  int laidOut = 0;
  for (;;) {
    std::optional<Line> next = layOutLine(start, hint);
    if (!next) {
      layOutAll();
      return;
    }
    Line line = std::move(*next);
    ++laidOut;
    start = line.start + line.length;
    hint = line.length;
    lines_.push_back(std::move(line));
    if (start >= newSize) break;
    // A line of before that starts where the next one does, and whose layout holds nothing the change reached, is
    // laid out as it was: it and those after it are kept.
    while (reuse < static_cast<int>(old.size()) && old[reuse].start + shift < start) ++reuse;
    if (reuse < static_cast<int>(old.size()) && old[reuse].start + shift == start &&
        old[reuse].piece->from > editEnd) {
      // So are the ones after it, up to one whose layout reaches back to the change (its context before it reaches
      // further than the lines between): that one is laid out again, and the lines after it as before.
      int i = reuse;
      for (; i < static_cast<int>(old.size()) && old[i].piece->from > editEnd; ++i) {
        Line kept = std::move(old[i]);
        kept.start += shift;
        kept.offset -= shift;
        kept.piece->from += shift;
        kept.piece->to += shift;
        lines_.push_back(std::move(kept));
      }
      if (i == static_cast<int>(old.size())) break;
      start = old[i].start + shift;
      hint = old[i].length;
      reuse = i;
    }
  }
  lastLaidOut_ = laidOut;
  firstLaidOut_ = first;
  placeLines(first);
}

void PieceTextLayout::placeLines(int from) {
  qreal y = from > 0 ? lines_[from - 1].y : 0;
  if (from > 0) {
    const QTextLine previous = textLine(from - 1);
    y += previous.height();
    if (previous.leading() < 0) y += std::ceil(previous.leading());
  }
  for (int i = from; i < lineCount(); ++i) {
    QTextLine line = textLine(i);
    line.setPosition(QPointF(0, y));
    lines_[i].y = y;
    y += line.height();
    if (line.leading() < 0) y += std::ceil(line.leading());
  }
  height_ = y;
}

QTextLine PieceTextLayout::textLine(int line) const {
  ensureLaidOut();
  return lines_[line].piece->layout.lineAt(lines_[line].index);
}

int PieceTextLayout::fromPiece(int line, int piecePosition) const {
  return std::clamp(piecePosition - lines_[line].offset, 0, static_cast<int>(text_.size()));
}

qreal PieceTextLayout::lineNaturalTextWidth(int line) const { return textLine(line).naturalTextWidth(); }
qreal PieceTextLayout::lineHeight(int line) const { return textLine(line).height(); }
QRectF PieceTextLayout::lineRect(int line) const { return textLine(line).rect(); }
QRectF PieceTextLayout::lineNaturalTextRect(int line) const { return textLine(line).naturalTextRect(); }

qreal PieceTextLayout::naturalTextWidth() const {
  ensureLaidOut();
  qreal widest = 0;
  for (int i = 0; i < lineCount(); ++i) widest = std::max(widest, lineNaturalTextWidth(i));
  return widest;
}

int PieceTextLayout::lineForTextPosition(int position) const {
  ensureLaidOut();
  if (position < 0 || position > text_.size()) return -1;
  const auto after = std::upper_bound(lines_.begin(), lines_.end(), position,
                                      [](int at, const Line& line) { return at < line.start; });
  return static_cast<int>(after - lines_.begin()) - 1;
}

qreal PieceTextLayout::cursorToX(int position, QTextLine::Edge edge) const {
  const int line = lineForTextPosition(position);
  if (line < 0) return 0;
  int at = toPiece(line, position);
  return textLine(line).cursorToX(&at, edge);
}

int PieceTextLayout::xToCursor(int line, qreal x, QTextLine::CursorPosition how) const {
  if (line < 0 || line >= lineCount()) return 0;
  const QTextLine textLine = this->textLine(line);
  return fromPiece(line, textLine.xToCursor(x, how));
}

int PieceTextLayout::nextCursorPosition(int position, QTextLayout::CursorMode mode) const {
  return stepInWindow(position, true, mode);
}

int PieceTextLayout::previousCursorPosition(int position, QTextLayout::CursorMode mode) const {
  return stepInWindow(position, false, mode);
}

int PieceTextLayout::stepInWindow(int position, bool forward, QTextLayout::CursorMode mode) const {
  ensureLaidOut();
  const int size = static_cast<int>(text_.size());
  int line = lineForTextPosition(position);
  if (line < 0) return position;
  if (isWhole()) {
    const QTextLayout& layout = lines_.front().piece->layout;
    return forward ? layout.nextCursorPosition(position, mode) : layout.previousCursorPosition(position, mode);
  }
  // Read on the text from the start of the line before (a line starts where a character and a word may start) to
  // some way past the position, further when the step reaches either end.
  line = std::max(0, line - 1);
  int from = lines_[line].start;
  int to = std::min(size, position + kFarthestContext);
  for (;;) {
    QTextLayout window(text_.mid(from, to - from), font_);
    window.setTextOption(forcedDirection(option_, rightToLeft_));
    const int at = from + (forward ? window.nextCursorPosition(position - from, mode)
                                   : window.previousCursorPosition(position - from, mode));
    if (forward && at >= to && to < size) {
      to = std::min(size, to + (to - from));
    } else if (!forward && at <= from && from > 0) {
      line = std::max(0, line - 1);
      from = lines_[line].start;
    } else {
      return at;
    }
  }
}

void PieceTextLayout::draw(QPainter* painter, const QPointF& at, const QList<QTextLayout::FormatRange>& selections,
                           const QRectF& clip) const {
  ensureLaidOut();
  if (isWhole()) {
    lines_.front().piece->layout.draw(painter, at, selections, clip);
    return;
  }
  // The lines a whole paragraph's layout draws for the clip: from the last one above it (that one too) to the first
  // one below it.
  int first = 0;
  int last = lineCount();
  if (clip.isValid()) {
    for (int i = 0; i < lineCount(); ++i) {
      const QTextLine line = textLine(i);
      const qreal top = lines_[i].y + at.y();
      if (top > clip.bottom()) {
        last = i;
        break;
      }
      if (top + line.ascent() + line.descent() + std::max<qreal>(0, line.leading()) < clip.top()) first = i;
    }
  }
  // The paragraph's bounds (to the far right), which one layout of it clips its text to when it draws selections.
  QRectF bounds(at.x(), at.y(), kUnclippedWidth, height_);
  if (clip.isValid()) bounds &= clip;
  // A selection as the layout of line `i` counts positions.
  const auto rangeFor = [&](int i, const QTextLayout::FormatRange& selection) {
    const Line& l = lines_[i];
    const int pieceLength = static_cast<int>(l.piece->layout.text().size());
    QTextLayout::FormatRange range = selection;
    // (A selection from before the layout's text starts before it, as it starts before the paragraph in the
    // paragraph's layout: a line it covers whole is selected to its far edge, the space at a right-to-left line's end
    // included.)
    range.start = std::clamp(selection.start + l.offset, -1, pieceLength + 1);
    range.length = std::clamp(selection.start + selection.length + l.offset, 0, pieceLength + 1) - range.start;
    return range;
  };
  const auto drawLines = [&](const std::function<QList<QTextLayout::FormatRange>(int)>& rangesOf) {
    for (int i = first; i < last; ++i) lines_[i].piece->layout.draw(painter, at, rangesOf(i), bounds);
  };
  // Drawn as one layout draws its lines: each selection's area over all lines with its text in its colours, then the
  // rest of the text around the selections (a glyph reaching into a selection on the next line is cut there, as one
  // layout cuts it).
  QPainterPath excluded;
  QPainterPath needsText;
  for (const auto& selection : selections) {
    QPainterPath region;
    region.setFillRule(Qt::WindingFill);
    std::vector<QPainterPath> areas;
    for (int i = first; i < last; ++i) {
      areas.push_back(selectionArea(lines_[i].piece->layout, at, rangeFor(i, selection), bounds));
      region.addPath(areas.back());
    }
    painter->save();
    painter->setPen(selection.format.penProperty(QTextFormat::OutlinePen));
    painter->setBrush(selection.format.brushProperty(QTextFormat::BackgroundBrush));
    painter->drawPath(region);
    painter->restore();
    if (selection.format.foreground().style() == Qt::NoBrush) {
      needsText += region;
    } else {
      // The selected text of each line in the selection's colours. (One layout of the whole paragraph clips its
      // lines' selected text to the area of the whole selection, a line's layout to its own line's: a glyph's tail
      // reaching into the selected part of the next line is drawn only up to its own line.)
      // (Each line within its own line's area: its layout would draw the rest of its text in the areas of the
      // others.)
      for (int i = first; i < last; ++i) {
        if (areas[i - first].isEmpty()) continue;
        QTextLayout::FormatRange own = rangeFor(i, selection);
        own.format.setBackground(QBrush());
        own.format.clearProperty(QTextFormat::OutlinePen);
        painter->save();
        painter->setClipPath(areas[i - first], Qt::IntersectClip);
        lines_[i].piece->layout.draw(painter, at, {own}, bounds);
        painter->restore();
      }
    }
    excluded += region;
  }
  if (!needsText.isEmpty()) {
    painter->save();
    painter->setClipPath(needsText, Qt::IntersectClip);
    drawLines([](int) { return QList<QTextLayout::FormatRange>{}; });
    painter->restore();
  }
  if (excluded.isEmpty()) {
    drawLines([](int) { return QList<QTextLayout::FormatRange>{}; });
    return;
  }
  painter->save();
  QPainterPath rest;
  rest.addRect(bounds);
  painter->setClipPath(rest - excluded, Qt::IntersectClip);
  drawLines([](int) { return QList<QTextLayout::FormatRange>{}; });
  painter->restore();
}

namespace {

// Whether a layout of `text` orders text of both directions: Qt's layout then marks the cursor with the direction of
// the text at it.
bool ordersBothDirections(QStringView text, bool rightToLeft) {
  if (rightToLeft) return true;
  for (const QChar c : text) {
    const auto direction = c.direction();
    if (direction == QChar::DirR || direction == QChar::DirAL || direction == QChar::DirAN ||
        direction == QChar::DirRLE || direction == QChar::DirRLO || direction == QChar::DirRLI ||
        direction == QChar::DirLRE || direction == QChar::DirLRO || direction == QChar::DirLRI ||
        direction == QChar::DirFSI) {
      return true;
    }
  }
  return false;
}

}  // namespace

void PieceTextLayout::drawCursor(QPainter* painter, const QPointF& at, int position, int width) const {
  ensureLaidOut();
  const int line = lineForTextPosition(position);
  if (line < 0) return;
  const QTextLayout& layout = lines_[line].piece->layout;
  layout.drawCursor(painter, at, toPiece(line, position), width);
  // A line whose layout holds text of one direction only in a paragraph of both: the mark the paragraph's layout
  // draws beside the cursor (for the left-to-right text at it).
  if (isWhole() || !ordersBothDirections(text_, rightToLeft_) || ordersBothDirections(layout.text(), rightToLeft_)) {
    return;
  }
  const qreal x = at.x() + cursorToX(position);
  const qreal y = at.y() + lineY(line);
  constexpr int kArrowExtent = 4;
  painter->drawLine(QLineF(x, y, x + kArrowExtent / 2, y + kArrowExtent / 2));
  painter->drawLine(QLineF(x, y + kArrowExtent, x + kArrowExtent / 2, y + kArrowExtent / 2));
}

namespace {

// Keeps the areas a text layout fills for its selections, and draws nothing else.
class SelectionAreaEngine : public QPaintEngine {
 public:
  SelectionAreaEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
  bool begin(QPaintDevice*) override { return true; }
  bool end() override { return true; }
  void updateState(const QPaintEngineState&) override {}
  void drawPath(const QPainterPath& path) override { area.addPath(path); }
  void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
  void drawTextItem(const QPointF&, const QTextItem&) override {}
  void drawRects(const QRectF*, int) override {}
  void drawLines(const QLineF*, int) override {}
  void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
  void drawPoints(const QPointF*, int) override {}
  void drawEllipse(const QRectF&) override {}
  void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}
  Type type() const override { return QPaintEngine::User; }
  // Filled where any of the layout's rectangles is, as the layout fills them: those of neighbouring runs overlap
  // where the direction changes, and an even-odd fill would leave the overlap out.
  QPainterPath area = [] {
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    return path;
  }();
};

class SelectionAreaDevice : public QPaintDevice {
 public:
  QPaintEngine* paintEngine() const override { return &engine; }
  mutable SelectionAreaEngine engine;

 protected:
  int metric(PaintDeviceMetric metric) const override {
    switch (metric) {
      case PdmWidth:
      case PdmHeight:
        return 1 << 24;
      case PdmDpiX:
      case PdmDpiY:
      case PdmPhysicalDpiX:
      case PdmPhysicalDpiY:
        return 96;
      case PdmDevicePixelRatio:
        return 1;
      case PdmDevicePixelRatioScaled:
        return static_cast<int>(QPaintDevice::devicePixelRatioFScale());
      default:
        return 1;
    }
  }
};

}  // namespace

QPainterPath PieceTextLayout::selectionArea(const QTextLayout& layout, const QPointF& at,
                                            QTextLayout::FormatRange range, const QRectF& bounds) {
  // The layout draws the area with the selection's brush: any brush that fills.
  range.format.setBackground(Qt::black);
  SelectionAreaDevice device;
  {
    QPainter recorder(&device);
    layout.draw(&recorder, at, {range}, bounds);
  }
  return device.engine.area;
}

}  // namespace orvek

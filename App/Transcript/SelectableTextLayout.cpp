/*
 * Turns drawn text layouts into line and glyph geometry and answers selection queries from it. The
 * constructor fixes the fragments and their lookup by key and column; afterwards only the caches
 * inside each fragment change. A point becomes a position through the nearest line rectangle and
 * then that line's glyph edges. Copied text and highlights both start from segments, which cuts a
 * pair of positions into one stretch per fragment, while link queries compare glyph ranges with
 * link ranges.
 */
#include "App/Transcript/SelectableTextLayout.h"

#include <QtCore/QTextBoundaryFinder>
#include <QtGui/QTextLayout>

#include <algorithm>
#include <limits>

namespace orvek {

namespace {

bool isSurrogate(QChar c) { return c.unicode() >= 0xD800 && c.unicode() <= 0xDFFF; }

// Narrower than isLineBreak: U+2028, vertical tab and form feed break a line but leave the
// paragraph going.
bool isParagraphSeparator(QChar c) {
  const char16_t u = c.unicode();
  return u == u'\n' || u == u'\r' || u == 0x2029 || u == 0x0085;
}

// (start, end, contents end) of the paragraph around `location`: the end includes the closing separator
// ("\r\n" counts as one).
struct ParagraphBounds {
  qsizetype start;
  qsizetype end;
  qsizetype contentsEnd;
};

ParagraphBounds paragraphAround(const QString& text, qsizetype location) {
  const qsizetype length = text.size();
  location = std::clamp<qsizetype>(location, 0, length);
  qsizetype start = location;
  while (start > 0 && !isParagraphSeparator(text[start - 1])) --start;
  // Between "\r" and "\n" the paragraph is the one the pair closes.
  if (start == location && location > 0 && location < length && text[location - 1] == u'\r' &&
      text[location] == u'\n') {
    --start;
    while (start > 0 && !isParagraphSeparator(text[start - 1])) --start;
  }
  qsizetype contentsEnd = location;
  while (contentsEnd < length && !isParagraphSeparator(text[contentsEnd])) ++contentsEnd;
  qsizetype end = contentsEnd;
  if (end < length) {
    end += (text[end] == u'\r' && end + 1 < length && text[end + 1] == u'\n') ? 2 : 1;
  }
  return {start, end, contentsEnd};
}

// Grapheme cluster boundaries of the text, from 0 to its length.
std::vector<qsizetype> graphemeBoundaries(const QString& text) {
  std::vector<qsizetype> out{0};
  if (text.isEmpty()) return out;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  while (finder.toNextBoundary() != -1) out.push_back(finder.position());
  if (out.back() != text.size()) out.push_back(text.size());
  return out;
}

}  // namespace

bool SelectableTextLayout::isLineBreak(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 0x0A && u <= 0x0D) || u == 0x0085 || u == 0x2028 || u == 0x2029;
}

std::vector<std::pair<qsizetype, qsizetype>> SelectableTextLayout::paragraphs(const QString& text) {
  std::vector<std::pair<qsizetype, qsizetype>> out;
  qsizetype location = 0;
  while (location < text.size()) {
    const auto p = paragraphAround(text, location);
    out.emplace_back(p.start, p.contentsEnd);
    // Going on from the end, past the separator, keeps "\r\n" in one piece. "a\n\nb" gives (0,1),
    // (2,2), (3,4).
    location = std::max(location + 1, p.end);
  }
  // With "a\n" the loop ends with (0,1) in the list; as 1 is less than the length 2, the empty
  // paragraph (2,2) is added.
  if (out.empty() || out.back().second < text.size()) out.emplace_back(text.size(), text.size());
  return out;
}

// ---- Fragment ----

SelectableTextLayout::Fragment::Fragment(SelectableTextFragment source, std::shared_ptr<const QTextLayout> layout,
                                         QPointF origin, int key)
    : source_(std::move(source)), layout_(std::move(layout)), origin_(origin), key_(key) {}

const std::vector<QRectF>& SelectableTextLayout::Fragment::lineRects() const {
  if (!lineRects_) {
    std::vector<QRectF> rects;
    for (int i = 0; i < layout_->lineCount(); ++i) {
      const QTextLine line = layout_->lineAt(i);
      rects.emplace_back(line.x() + origin_.x(), line.y() + origin_.y(), line.naturalTextWidth(),
                         line.ascent() + line.descent());
    }
    // A line that ends above the next one is stretched down to it, so hit tests and highlights
    // have no gaps within a fragment: tops 0 and 16 with a text height of 14 give a first height
    // of 16. The last line keeps its own height, and overlapping lines stay as they are.
    for (std::size_t i = 0; i + 1 < rects.size(); ++i) {
      if (rects[i + 1].top() > rects[i].bottom()) rects[i].setHeight(rects[i + 1].top() - rects[i].top());
    }
    lineRects_ = std::move(rects);
  }
  return *lineRects_;
}

const std::vector<qreal>& SelectableTextLayout::Fragment::baselines() const {
  if (!baselines_) {
    std::vector<qreal> out;
    for (int i = 0; i < layout_->lineCount(); ++i) {
      const QTextLine line = layout_->lineAt(i);
      out.push_back(line.y() + line.ascent() + origin_.y());
    }
    baselines_ = std::move(out);
  }
  return *baselines_;
}

// Right edge of the widest line, which selectionRects uses to carry a highlight past the end of
// shorter lines.
qreal SelectableTextLayout::Fragment::maxX() const {
  if (!maxX_) {
    const auto& rects = lineRects();
    qreal m = origin_.x();
    if (!rects.empty()) {
      m = rects.front().right();
      for (const QRectF& r : rects) m = std::max(m, r.right());
    }
    maxX_ = m;
  }
  return *maxX_;
}

// Splits each laid-out line into grapheme clusters with their horizontal edges. Offsets of the
// layout are used directly as offsets into the source text, so both must have the same number of
// UTF-16 units up to any point.
const std::vector<SelectableTextLayout::Line>& SelectableTextLayout::Fragment::lines() const {
  if (!lines_) {
    const auto& rects = lineRects();
    const QString& text = source_.text;
    const qsizetype length = text.size();
    const std::vector<qsizetype> bounds = graphemeBoundaries(text);
    std::vector<Line> out;
    qsizetype previousUpper = 0;
    for (int i = 0; i < layout_->lineCount(); ++i) {
      const QTextLine line = layout_->lineAt(i);
      const qsizetype from = std::min<qsizetype>(line.textStart(), length);
      const qsizetype to = std::min<qsizetype>(line.textStart() + line.textLength(), length);
      Line l;
      l.rect = rects[static_cast<std::size_t>(i)];
      // Finds the last boundary at or before the line's start. A cluster that straddles the start
      // is kept with its whole range, but its edges are measured only within the line.
      auto it = std::upper_bound(bounds.begin(), bounds.end(), from);
      qsizetype lo = it == bounds.begin() ? 0 : *(it - 1);
      for (; it != bounds.end() && lo < to; ++it) {
        const qsizetype hi = *it;
        const qreal a = line.cursorToX(static_cast<int>(std::max(lo, from)));
        const qreal b = line.cursorToX(static_cast<int>(std::min(hi, to)));
        // In right-to-left text the cursor moves left as offsets grow, hence the min and max.
        l.glyphs.push_back(Glyph{std::min(a, b) + origin_.x(), std::max(a, b) + origin_.x(), lo, hi});
        lo = hi;
      }
      // Visual order, which offset relies on when it scans from the left. With mixed directions it
      // differs from text order, so the line's range below is taken over all glyphs and not from
      // the first and last.
      std::stable_sort(l.glyphs.begin(), l.glyphs.end(),
                       [](const Glyph& x, const Glyph& y) { return x.minX < y.minX; });
      if (l.glyphs.empty()) {
        // A line without glyphs gets an empty range that never starts before the previous line's
        // end.
        l.lower = std::max(previousUpper, from);
        l.upper = l.lower;
      } else {
        l.lower = std::numeric_limits<qsizetype>::max();
        l.upper = 0;
        for (const Glyph& g : l.glyphs) {
          l.lower = std::min(l.lower, g.lower);
          l.upper = std::max(l.upper, g.upper);
        }
        l.upper = std::max(l.upper, l.lower);
      }
      previousUpper = l.upper;
      out.push_back(std::move(l));
    }
    lines_ = std::move(out);
  }
  return *lines_;
}

// ---- Layout ----

SelectableTextLayout::SelectableTextLayout(std::vector<Input> inputs) {
  fragments_.reserve(inputs.size());
  for (Input& input : inputs) {
    if (!input.layout || input.layout->lineCount() == 0) continue;
    // Skipped inputs use up no number: of three inputs without an order, the middle one having no
    // lines, the others get keys 0 and 1. The order is read before the source is moved away.
    const int key = input.source.order ? *input.source.order : static_cast<int>(fragments_.size());
    fragments_.emplace_back(std::move(input.source), std::move(input.layout), input.origin, key);
  }
  for (std::size_t i = 0; i < fragments_.size(); ++i) {
    // When two fragments share key and column, lookups find the later one, though both stay in
    // fragments_ and take part in the queries that walk it.
    byPosition_[{fragments_[i].key(), fragments_[i].column()}] = static_cast<int>(i);
  }
}

const SelectableTextLayout::Fragment* SelectableTextLayout::fragment(int key, int column) const {
  const auto it = byPosition_.find({key, column});
  return it == byPosition_.end() ? nullptr : &fragments_[static_cast<std::size_t>(it->second)];
}

bool SelectableTextLayout::containsLine(qreal y) const {
  for (const Fragment& f : fragments_) {
    for (const QRectF& r : f.lineRects()) {
      if (r.top() <= y && y < r.bottom()) return true;
    }
  }
  return false;
}

// With glyphs at 0–10 and 10–20, x = 12 lies past the first middle (5) but before the second (15),
// so the result is the second glyph's lower offset; x = 16 gives the line's end.
qsizetype SelectableTextLayout::offset(const Line& line, qreal x, const QString& text) {
  for (const Glyph& g : line.glyphs) {
    if ((g.minX + g.maxX) * 0.5 > x) return g.lower;
  }
  if (line.upper > line.lower && line.upper <= text.size()) {
    const QChar before = text[line.upper - 1];
    // The offset after a line break belongs to the next line, so a point to the right of "ab\n"
    // gives 2, not 3.
    if (!isSurrogate(before) && isLineBreak(before)) return line.upper - 1;
  }
  return line.upper;
}

std::optional<SelectableTextLayout::Position> SelectableTextLayout::position(QPointF p,
                                                                              std::optional<int> column) const {
  const Fragment* best = nullptr;
  std::size_t bestLine = 0;
  qreal bestDy = 0;
  qreal bestDx = 0;
  for (const Fragment& f : fragments_) {
    if (column && f.column() != *column) continue;
    const auto& rects = f.lineRects();
    for (std::size_t i = 0; i < rects.size(); ++i) {
      const QRectF& r = rects[i];
      const qreal dy = r.top() > p.y() ? r.top() - p.y() : (p.y() >= r.bottom() ? p.y() - r.bottom() : 0);
      const qreal dx = r.left() > p.x() ? r.left() - p.x() : (p.x() > r.right() ? p.x() - r.right() : 0);
      if (!best || dy < bestDy || (dy == bestDy && dx < bestDx)) {
        best = &f;
        bestLine = i;
        bestDy = dy;
        bestDx = dx;
      }
    }
  }
  if (!best) return std::nullopt;
  const auto& rects = best->lineRects();
  const QRectF& r = rects[bestLine];
  qsizetype off = 0;
  // Above the first line or below the last one x no longer counts: the position is the start or
  // the end of the whole text, so a drag beyond a piece takes all of it on that side.
  if (r.top() > p.y() && bestLine == 0) {
    off = 0;
  } else if (r.bottom() <= p.y() && bestLine + 1 == rects.size()) {
    off = best->text().size();
  } else {
    off = offset(best->lines()[bestLine], p.x(), best->text());
  }
  return Position{best->key(), off, best->column()};
}

SelectableTextLayout::Range SelectableTextLayout::wordRange(const Position& at) const {
  const Fragment* f = fragment(at.fragment, at.column);
  if (!f || f->text().isEmpty()) return {at, at};
  const QString& text = f->text();
  // A position at the very end falls back to the last unit, so it still selects the last word.
  // Gaps between words are ranges too: in "hi there" offset 1 gives (0,2) and offset 2 gives the
  // space, (2,3).
  const qsizetype i = std::clamp<qsizetype>(at.offset, 0, text.size() - 1);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
  finder.setPosition(i);
  qsizetype start = i;
  if (!finder.isAtBoundary()) start = finder.toPreviousBoundary();
  // Looking for the start may have moved the finder, so it is put back before looking for the end.
  finder.setPosition(i);
  qsizetype end = finder.toNextBoundary();
  if (start < 0) start = 0;
  if (end < 0) end = text.size();
  return {Position{at.fragment, start, at.column}, Position{at.fragment, end, at.column}};
}

SelectableTextLayout::Range SelectableTextLayout::paragraphRange(const Position& at) const {
  const Fragment* f = fragment(at.fragment, at.column);
  if (!f) return {at, at};
  const QString& text = f->text();
  const auto p = paragraphAround(text, std::min<qsizetype>(text.size(), std::max<qsizetype>(0, at.offset)));
  qsizetype end = p.end;
  if (end > p.start && !isSurrogate(text[end - 1]) && isLineBreak(text[end - 1])) --end;
  return {Position{at.fragment, p.start, at.column}, Position{at.fragment, end, at.column}};
}

// First and last go by registration, not by key, so the range covers the column as long as keys
// rise in the order of registration.
std::optional<SelectableTextLayout::Range> SelectableTextLayout::fullRange(int column) const {
  const Fragment* first = nullptr;
  const Fragment* last = nullptr;
  for (const Fragment& f : fragments_) {
    if (f.column() != column) continue;
    if (!first) first = &f;
    last = &f;
  }
  if (!first) return std::nullopt;
  return Range{Position{first->key(), 0, column}, Position{last->key(), last->text().size(), column}};
}

// The ends may come in either order; the column of the lower one picks the fragments. For pieces
// of 5, 3 and 4 units with keys 0 to 2, (0, offset 2) to (2, offset 1) gives 2–5, 0–3 and 0–1.
// Offsets beyond a text are cut to its length, and empty segments stay in the result, so callers
// skip them.
std::vector<SelectableTextLayout::Segment> SelectableTextLayout::segments(const Position& a,
                                                                          const Position& b) const {
  const Position& lower = a.before(b) ? a : b;
  const Position& upper = a.before(b) ? b : a;
  std::vector<Segment> out;
  for (std::size_t i = 0; i < fragments_.size(); ++i) {
    const Fragment& f = fragments_[i];
    if (f.column() != lower.column || f.key() < lower.fragment || f.key() > upper.fragment) continue;
    const qsizetype length = f.text().size();
    const qsizetype start = f.key() == lower.fragment ? std::min(length, lower.offset) : 0;
    qsizetype end = (f.key() == upper.fragment && upper.offset <= length) ? upper.offset : length;
    end = std::max(end, start);
    out.push_back(Segment{static_cast<int>(i), start, end});
  }
  return out;
}

QString SelectableTextLayout::text(const Position& a, const Position& b) const {
  QString out;
  const Fragment* previous = nullptr;
  for (const Segment& s : segments(a, b)) {
    // An empty segment adds neither text nor a joiner, as joiners go only between two pieces that
    // gave text.
    if (s.start == s.end) continue;
    const Fragment& f = fragments_[static_cast<std::size_t>(s.fragment)];
    if (previous) {
      const QString& joiner = previous->source().joiner;
      // Line feeds already at the end are dropped first, so "a\n" and "b" become "a\n\nb" with one
      // blank line between them.
      if (joiner == QStringLiteral("\n\n")) {
        while (out.endsWith(QLatin1Char('\n'))) out.chop(1);
      }
      out += joiner;
    }
    out += f.text().mid(s.start, s.end - s.start);
    previous = &f;
  }
  return out;
}

std::vector<QRectF> SelectableTextLayout::selectionRects(const Position& a, const Position& b) const {
  // A null rectangle means no limit.
  return selectionRects(a, b, QRectF());
}

std::vector<QRectF> SelectableTextLayout::selectionRects(const Position& a, const Position& b,
                                                         const QRectF& within) const {
  const Position& upper = a.before(b) ? b : a;
  std::vector<QRectF> out;
  for (const Segment& seg : segments(a, b)) {
    if (seg.start == seg.end) continue;
    const Fragment& f = fragments_[static_cast<std::size_t>(seg.fragment)];
    // Line rectangles are enough for this test, so fragments outside the area never have their
    // glyph edges computed here.
    if (!within.isNull()) {
      const auto& rects = f.lineRects();
      if (rects.empty() || rects.back().bottom() < within.top() || rects.front().top() > within.bottom()) continue;
    }
    const auto& lines = f.lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const Line& line = lines[i];
      const bool lastLine = i + 1 == lines.size();
      const qsizetype lo = line.lower;
      const qsizetype hi = line.upper;
      const qsizetype s = std::max(seg.start, lo);
      qsizetype e = 0;
      bool extended = false;
      if (hi < seg.end) {
        if (!(s < hi || lo >= seg.start)) continue;
        e = hi;
        extended = true;
      } else if (f.key() < upper.fragment) {
        if (s < seg.end) {
          e = seg.end;
          extended = lastLine;
        } else if (lastLine && lo >= seg.start) {
          e = seg.end;
          extended = true;
        } else {
          continue;
        }
      } else {
        if (!(s < seg.end)) continue;
        e = seg.end;
      }
      bool any = false;
      qreal left = 0;
      qreal right = 0;
      for (const Glyph& g : line.glyphs) {
        if (g.lower < e && s < g.upper) {
          left = any ? std::min(left, g.minX) : g.minX;
          right = any ? std::max(right, g.maxX) : g.maxX;
          any = true;
        }
      }
      // No glyph is covered, as on an empty line: the rectangle starts at the line's left edge,
      // and the minimum width of 3 below keeps it visible.
      if (!any) left = right = line.rect.left();
      if (extended) right = std::max(right, f.maxX());
      out.emplace_back(left, line.rect.top(), std::max<qreal>(right - left, 3), line.rect.height());
    }
  }
  return out;
}

std::optional<SelectableTextLayout::LinkHit> SelectableTextLayout::linkHit(QPointF p) const {
  for (std::size_t fi = 0; fi < fragments_.size(); ++fi) {
    const Fragment& f = fragments_[fi];
    const auto& links = f.source().links;
    if (links.empty()) continue;
    for (const Line& line : f.lines()) {
      if (!(line.rect.top() <= p.y() && p.y() < line.rect.bottom())) continue;
      const Glyph* glyph = nullptr;
      for (const Glyph& g : line.glyphs) {
        if (g.minX <= p.x() && p.x() < g.maxX) {
          glyph = &g;
          break;
        }
      }
      // Other fragments can lie at the same height, in another column for instance, so the search
      // goes on.
      if (!glyph) continue;
      for (std::size_t li = 0; li < links.size(); ++li) {
        const auto& link = links[li];
        if (glyph->lower >= link.start && glyph->lower < link.start + link.length) {
          return LinkHit{static_cast<int>(fi), static_cast<int>(li), link.url};
        }
      }
    }
  }
  return std::nullopt;
}

namespace {

// Empty ranges overlap nothing, so a link of length 0 gets no rectangle.
bool overlaps(qsizetype aLo, qsizetype aHi, qsizetype bLo, qsizetype bHi) {
  return aLo < aHi && bLo < bHi && aLo < bHi && bLo < aHi;
}

}  // namespace

// A hit holds indices, which may name something else in a rebuilt layout; the bounds checks and
// the comparison of the URL then give an empty result.
std::vector<QRectF> SelectableTextLayout::underlineRects(const LinkHit& hit) const {
  if (hit.fragment < 0 || static_cast<std::size_t>(hit.fragment) >= fragments_.size()) return {};
  const Fragment& f = fragments_[static_cast<std::size_t>(hit.fragment)];
  const auto& links = f.source().links;
  if (hit.link < 0 || static_cast<std::size_t>(hit.link) >= links.size()) return {};
  const auto& link = links[static_cast<std::size_t>(hit.link)];
  if (link.url != hit.url) return {};
  std::vector<QRectF> out;
  const auto& lines = f.lines();
  const auto& baselines = f.baselines();
  for (std::size_t i = 0; i < std::min(lines.size(), baselines.size()); ++i) {
    bool any = false;
    qreal left = 0;
    qreal right = 0;
    for (const Glyph& g : lines[i].glyphs) {
      if (!overlaps(g.lower, g.upper, link.start, link.start + link.length)) continue;
      left = any ? std::min(left, g.minX) : g.minX;
      right = any ? std::max(right, g.maxX) : g.maxX;
      any = true;
    }
    // One bar per line the link touches, 1 high and 1.5 below the baseline: a baseline at 20 gives
    // 21.5 to 22.5.
    if (any) out.emplace_back(left, baselines[i] + 1.5, right - left, 1);
  }
  return out;
}

// A link that wraps gives one rectangle per line, each as tall as the line.
std::vector<QRectF> SelectableTextLayout::linkRects() const {
  std::vector<QRectF> out;
  for (const Fragment& f : fragments_) {
    const auto& links = f.source().links;
    if (links.empty()) continue;
    for (const Line& line : f.lines()) {
      for (const auto& link : links) {
        bool any = false;
        qreal left = 0;
        qreal right = 0;
        for (const Glyph& g : line.glyphs) {
          if (!overlaps(g.lower, g.upper, link.start, link.start + link.length)) continue;
          left = any ? std::min(left, g.minX) : g.minX;
          right = any ? std::max(right, g.maxX) : g.maxX;
          any = true;
        }
        if (any) out.emplace_back(left, line.rect.top(), right - left, line.rect.height());
      }
    }
  }
  return out;
}

}  // namespace orvek

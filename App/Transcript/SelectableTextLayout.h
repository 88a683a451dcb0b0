#pragma once

// The geometry of one selection area: every piece of selectable text in it, where it was drawn, and the queries a
// selection needs (hit test, word and paragraph ranges, copied text, highlight, link and underline rectangles).
//
//   SelectableTextLayout layout({{fragment, piece->layoutSnapshot(), origin}, ...});
//   auto p = layout.position({x, y});                 // nearest text position
//   QString copied = layout.text(lower, upper);       // joined with each fragment's joiner
//
// A layout is a snapshot of one layout pass: it keeps the drawn QTextLayouts alive and is replaced wholesale on
// the next pass. Line rectangles, baselines, lines and glyph edges are computed per fragment on first use.
// Positions name a fragment by its key (its order, or its place among the fragments) and column, so they stay
// meaningful across rebuilt layouts while the same pieces register with the same keys. Offsets are UTF-16 units of
// the fragment's text. Coordinates are those of the area, y growing downwards. Main thread only.

#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <QtCore/QString>

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "App/Transcript/SelectableTextFragment.h"

class QTextLayout;

namespace orvek {

class SelectableTextLayout {
 public:
  struct Position {
    int fragment = 0;  // the key of a fragment, not its index
    qsizetype offset = 0;
    int column = 0;

    friend bool operator==(const Position&, const Position&) = default;
    // Orders by fragment, then offset; the column takes no part.
    bool before(const Position& other) const {
      return fragment != other.fragment ? fragment < other.fragment : offset < other.offset;
    }
  };
  using Range = std::pair<Position, Position>;

  struct Glyph {
    qreal minX = 0;
    qreal maxX = 0;
    qsizetype lower = 0;  // whole composed character sequences
    qsizetype upper = 0;
  };
  struct Line {
    QRectF rect;
    std::vector<Glyph> glyphs;  // by minX
    qsizetype lower = 0;
    qsizetype upper = 0;
  };
  struct LinkHit {
    int fragment = 0;  // index into fragments()
    int link = 0;      // index into that fragment's links
    QString url;
    friend bool operator==(const LinkHit&, const LinkHit&) = default;
  };
  struct Segment {
    int fragment = 0;  // index
    qsizetype start = 0;
    qsizetype end = 0;
  };

  // One drawn piece as the area reports it.
  struct Input {
    SelectableTextFragment source;
    std::shared_ptr<const QTextLayout> layout;
    QPointF origin;
  };

  class Fragment {
   public:
    Fragment(SelectableTextFragment source, std::shared_ptr<const QTextLayout> layout, QPointF origin, int key);

    const SelectableTextFragment& source() const { return source_; }
    const QString& text() const { return source_.text; }
    QPointF origin() const { return origin_; }
    int key() const { return key_; }
    int column() const { return source_.column; }

    const std::vector<QRectF>& lineRects() const;
    const std::vector<qreal>& baselines() const;
    const std::vector<Line>& lines() const;
    qreal maxX() const;

   private:
    SelectableTextFragment source_;
    std::shared_ptr<const QTextLayout> layout_;
    QPointF origin_;
    int key_;
    mutable std::optional<std::vector<QRectF>> lineRects_;
    mutable std::optional<std::vector<qreal>> baselines_;
    mutable std::optional<std::vector<Line>> lines_;
    mutable std::optional<qreal> maxX_;
  };

  // Registers the inputs in order; an input without a laid-out line is left out. Keys: the fragment's order when
  // set, else the number of fragments registered before it.
  explicit SelectableTextLayout(std::vector<Input> inputs);

  const std::vector<Fragment>& fragments() const { return fragments_; }

  const Fragment* fragment(int key, int column) const;
  bool containsLine(qreal y) const;
  std::optional<Position> position(QPointF point, std::optional<int> column = std::nullopt) const;
  Range wordRange(const Position& at) const;
  Range paragraphRange(const Position& at) const;
  std::optional<Range> fullRange(int column) const;
  std::vector<Segment> segments(const Position& a, const Position& b) const;
  QString text(const Position& a, const Position& b) const;
  std::vector<QRectF> selectionRects(const Position& a, const Position& b) const;
  // Only the rectangles of fragments that reach into `within` (what a paint needs of a long selection).
  std::vector<QRectF> selectionRects(const Position& a, const Position& b, const QRectF& within) const;
  std::optional<LinkHit> linkHit(QPointF point) const;
  std::vector<QRectF> underlineRects(const LinkHit& hit) const;
  std::vector<QRectF> linkRects() const;

  // The offset in a line for x: before the first glyph whose middle lies right of x; past every glyph, the line's
  // end (before a closing line break).
  static qsizetype offset(const Line& line, qreal x, const QString& text);
  // (start, contents end) of every paragraph of the text; a text that ends in a line break ends with (length,
  // length), the empty text has (0, 0).
  static std::vector<std::pair<qsizetype, qsizetype>> paragraphs(const QString& text);
  static bool isLineBreak(QChar c);

 private:
  std::vector<Fragment> fragments_;
  std::map<std::pair<int, int>, int> byPosition_;
};

}  // namespace orvek

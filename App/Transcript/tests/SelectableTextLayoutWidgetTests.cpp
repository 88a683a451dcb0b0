/*
 * Lays out short texts with known fonts and widths and checks the numbers that come back: hit
 * offsets, ranges, copied text and rectangles. The helpers turn a list of pieces into a shared
 * layout, and a position names a fragment by its index in that list, an offset in UTF-16 units and
 * a column. The selection model's tests put such a layout, or a source in its place, behind two
 * ends and read the selected text from it. The last tests turn to the view that makes these
 * layouts, comparing one that has answered at several widths with one laid out afresh.
 */
#include <gtest/gtest.h>

#include <QtGui/QFontDatabase>
#include <QtGui/QFontMetricsF>
#include <QtGui/QGlyphRun>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QRawFont>
#include <QtGui/QTextLayout>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "App/Transcript/SelectableTextLayout.h"
#include "App/Transcript/SelectableTextView.h"
#include "App/Transcript/TextSelection.h"
#include "Platform/Observation.h"

using namespace orvek;

namespace {

using orvek::SelectableTextFragment;
using orvek::SelectableTextLayout;
using orvek::SelectableTextView;
using orvek::TextSelection;
using Position = SelectableTextLayout::Position;

// A fixed pitch lets the tests write x positions as multiples of one character's advance, and a
// size in pixels keeps the font from depending on the screen's resolution.
QFont monoFont() {
  QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  f.setPixelSize(10);
  return f;
}

// The advance may be a fraction of a pixel, so checks against multiples of it allow half a point.
qreal charWidth() { return QFontMetricsF(monoFont()).horizontalAdvance(QLatin1Char('x')); }

// One piece as a text view lays it out: `width` wide, at `origin`.
struct Piece {
  QString text;
  // Copied between this piece and the next selected one in its column; after the last selected
  // piece it is left out.
  QString joiner = QStringLiteral("\n\n");
  QPointF origin;
  qreal width = 1000;
  // The fragment's key when set; otherwise the key is the piece's index in the list.
  std::optional<int> order;
  int column = 0;
  // Start, length and address, counted in UTF-16 units.
  std::vector<SelectableTextFragment::Link> links;
};

// Takes the layout from a real view, so the tests see the line breaks the view makes. The view is
// gone once this returns, so the snapshot has to keep its layout alive by itself. The cast cuts
// the width to whole pixels, which is why callers that want five characters on a line pass 5 * w +
// 1: the extra one outweighs the lost fraction.
SelectableTextLayout::Input input(const Piece& p) {
  SelectableTextView view;
  view.setFont(monoFont());
  view.setText(p.text);
  view.resize(static_cast<int>(p.width), 100);
  SelectableTextFragment f = SelectableTextFragment::plain(p.text, p.joiner);
  f.order = p.order;
  f.column = p.column;
  f.links = p.links;
  return {f, view.layoutSnapshot(), p.origin};
}

// Keeps the order of the pieces, so that fragments()[i] is pieces[i]. The result is shared because
// a TextSelection holds on to its layout.
std::shared_ptr<SelectableTextLayout> build(const std::vector<Piece>& pieces) {
  std::vector<SelectableTextLayout::Input> inputs;
  for (const auto& p : pieces) inputs.push_back(input(p));
  return std::make_shared<SelectableTextLayout>(std::move(inputs));
}

// Three blocks 40 points apart, as a bubble stacks them.
std::vector<Piece> threeBlocks(QString j0 = "\n\n", QString j1 = "\n", QString j2 = "") {
  // The texts are 10, 11 and 5 units long, which are the end offsets the tests use. At the default
  // width of 1000 just the line break in the second block starts a new line.
  return {{"alpha beta", j0, {0, 0}}, {"gamma\ndelta", j1, {0, 40}}, {"omega", j2, {0, 100}}};
}

// The third piece has key 2, its index, and not 8: a set order does not move the count for the
// pieces after it.
TEST(SelectableTextLayout, KeysFollowOrderOrRegistration) {
  auto layout = build({{"a"}, {"b", "\n", {0, 20}, 1000, 7}, {"c", "\n", {0, 40}}});
  ASSERT_EQ(layout->fragments().size(), 3u);
  EXPECT_EQ(layout->fragments()[0].key(), 0);
  EXPECT_EQ(layout->fragments()[1].key(), 7);
  EXPECT_EQ(layout->fragments()[2].key(), 2);
  EXPECT_EQ(layout->fragment(7, 0)->text(), "b");
  // The key alone does not find a fragment; its column must match too.
  EXPECT_EQ(layout->fragment(7, 1), nullptr);
  // A later fragment with the same key and column is the one found.
  auto same = build({{"first", "", {0, 0}, 1000, 3}, {"second", "", {0, 20}, 1000, 3}});
  EXPECT_EQ(same->fragment(3, 0)->text(), "second");
}

// The width has room for one word and its space, so the 14 units break into lines that start at 0,
// 5 and 10.
TEST(SelectableTextLayout, LineRectsTileWithoutGaps) {
  const qreal w = charWidth();
  auto layout = build({{"aaaa bbbb cccc", "", {10, 5}, 5 * w + 1}});
  const auto& rects = layout->fragments()[0].lineRects();
  ASSERT_EQ(rects.size(), 3u);
  EXPECT_EQ(rects[0].left(), 10);
  EXPECT_EQ(rects[0].top(), 5);
  // Touching or overlapping lines pass; a positive difference would be a strip between two lines
  // that belongs to neither.
  for (std::size_t i = 0; i + 1 < rects.size(); ++i) EXPECT_LE(rects[i + 1].top() - rects[i].bottom(), 0.0);
  const auto& baselines = layout->fragments()[0].baselines();
  ASSERT_EQ(baselines.size(), 3u);
  EXPECT_GT(baselines[0], rects[0].top());
  EXPECT_LT(baselines[0], rects[0].bottom());
  const auto& lines = layout->fragments()[0].lines();
  EXPECT_EQ(lines[0].lower, 0);
  // The space at offset 4 belongs to the first line, so the second starts right after it.
  EXPECT_EQ(lines[1].lower, 5);
  EXPECT_EQ(lines[2].upper, 14);
  // A line's width leaves out its trailing space.
  EXPECT_NEAR(layout->fragments()[0].maxX(), 10 + 4 * w, 0.5);
}

// The first fragment's lines hold offsets 0 to 3 and 4 to 7, with the line break between 3 and 4.
// A point beside a line goes to that line's nearer end, and a point above or below a fragment's
// lines goes to the fragment's start or end whatever its x.
TEST(SelectableTextLayout, HitTests) {
  const qreal w = charWidth();
  auto layout = build({{"abc\ndef", "", {0, 0}}, {"xyz", "", {0, 50}}});
  const auto& rects = layout->fragments()[0].lineRects();
  const qreal line0 = rects[0].center().y();
  const qreal line1 = rects[1].center().y();
  struct Case {
    const char* name;
    QPointF point;
    int fragment;
    qsizetype offset;
  };
  // A glyph's middle belongs to its right half: 1.2 widths is in the left half of "b" and gives 1,
  // while 1.5 gives 2. The point at y 48 is one character in, yet gives offset 0, because it is
  // above the second fragment's first line.
  const std::vector<Case> cases = {
      {"above the first line", {2 * w, -20}, 0, 0},
      {"left of a line", {-30, line1}, 0, 4},
      {"inside a glyph's left half", {1.2 * w, line0}, 0, 1},
      {"exactly on a glyph's middle", {1.5 * w, line0}, 0, 2},
      {"right of a line that ends in a line break", {300, line0}, 0, 3},
      {"right of the last line", {300, line1}, 0, 7},
      {"between the fragments, nearer the second", {w, 48}, 1, 0},
      {"below the last line", {w, 400}, 1, 3},
  };
  for (const auto& c : cases) {
    const auto p = layout->position(c.point);
    // The checks below read through the optional, so a missing position has to end the test here.
    ASSERT_TRUE(p) << c.name;
    EXPECT_EQ(p->fragment, c.fragment) << c.name;
    EXPECT_EQ(p->offset, c.offset) << c.name;
  }
  EXPECT_TRUE(layout->containsLine(line0));
  // At 45 there is no line. Unlike position(), which takes the nearest one, containsLine() needs
  // the height to be inside a line.
  EXPECT_FALSE(layout->containsLine(45));
  EXPECT_FALSE(layout->position({0, 0}, 2));  // no fragment in that column
}

// Both pieces lie at the same origin, so their distances to the point are equal, and a later
// fragment has to be strictly nearer to win.
TEST(SelectableTextLayout, EquallyNearLinesPreferTheEarlierFragment) {
  auto layout = build({{"left", "", {0, 0}}, {"right", "", {0, 0}}});
  EXPECT_EQ(layout->position({1, 1})->fragment, 0);
}

// Ranges run from the first unit to just past the last. "world" fills 7 to 12, and the first
// paragraph ends at 16, where its line break stands. On the empty paragraph at 29 the word is the
// line break itself, 29 to 30, while the paragraph has no length.
TEST(SelectableTextLayout, WordAndParagraphRanges) {
  auto layout = build({{"Hello, world foo\nsecond line\n\nlast"}});
  struct Case {
    qsizetype at;
    qsizetype wordStart, wordEnd;
    qsizetype paraStart, paraEnd;
  };
  const std::vector<Case> cases = {
      {1, 0, 5, 0, 16},     // inside "Hello"
      {8, 7, 12, 0, 16},    // inside "world"
      {20, 17, 23, 17, 28}, // "second" on the second paragraph, its line break left out
      {29, 29, 30, 29, 29}, // the empty paragraph between two line breaks
      {33, 30, 34, 30, 34}, // at the end: the last word and paragraph
  };
  for (const auto& c : cases) {
    const Position at{0, c.at, 0};
    const auto word = layout->wordRange(at);
    const auto para = layout->paragraphRange(at);
    EXPECT_EQ(word.first.offset, c.wordStart) << c.at;
    EXPECT_EQ(word.second.offset, c.wordEnd) << c.at;
    EXPECT_EQ(para.first.offset, c.paraStart) << c.at;
    EXPECT_EQ(para.second.offset, c.paraEnd) << c.at;
  }
  // A missing fragment gives the position back twice.
  const Position nowhere{9, 2, 0};
  EXPECT_EQ(layout->wordRange(nowhere), std::make_pair(nowhere, nowhere));
  EXPECT_EQ(layout->paragraphRange(nowhere), std::make_pair(nowhere, nowhere));
}

// Empty text still has one empty paragraph, and so does the end of a text that closes with a line
// break. "\r\n" counts as one break of two units, so in "a\r\nb" the second paragraph starts at 3.
TEST(SelectableTextLayout, Paragraphs) {
  using P = std::vector<std::pair<qsizetype, qsizetype>>;
  EXPECT_EQ(SelectableTextLayout::paragraphs(""), (P{{0, 0}}));
  EXPECT_EQ(SelectableTextLayout::paragraphs("ab"), (P{{0, 2}}));
  EXPECT_EQ(SelectableTextLayout::paragraphs("ab\n"), (P{{0, 2}, {3, 3}}));
  EXPECT_EQ(SelectableTextLayout::paragraphs("a\r\nb"), (P{{0, 1}, {3, 4}}));
}

TEST(SelectableTextLayout, CopiedTextJoinsFragmentsWithTheirJoiners) {
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
    // The ends may come in either order; the result is the same.
    Position from, to;
    QString expected;
  };
  // In the first case "beta" comes from offset 6, then the first joiner, the whole second block,
  // its joiner and three letters of "omega". Where "one" already ends in three line breaks and its
  // joiner adds two more, the copy keeps two in all. A start at offset 10, the end of the first
  // block, drops that block's joiner along with its text.
  const std::vector<Case> cases = {
      {"three blocks", threeBlocks(), {0, 6, 0}, {2, 3, 0}, "beta\n\ngamma\ndelta\nome"},
      {"backwards gives the same", threeBlocks(), {2, 3, 0}, {0, 6, 0}, "beta\n\ngamma\ndelta\nome"},
      {"a paragraph joiner never makes two blank lines",
       {{"one\n\n\n", "\n\n"}, {"two", "", {0, 60}}},
       {0, 0, 0},
       {1, 3, 0},
       "one\n\ntwo"},
      {"a start at a fragment's end adds nothing",
       threeBlocks("\n\n", "\n", ""),
       {0, 10, 0},
       {1, 5, 0},
       "gamma"},
      {"a joiner after the last selected piece is never added", threeBlocks(), {1, 0, 0}, {1, 11, 0}, "gamma\ndelta"},
      {"other columns are left out",
       {{"left", "\n", {0, 0}, 100, std::nullopt, 0}, {"right", "\n", {200, 0}, 100, std::nullopt, 1},
        {"below", "", {0, 30}, 100, std::nullopt, 0}},
       {0, 0, 0},
       {2, 5, 0},
       "left\nbelow"},
  };
  for (const auto& c : cases) {
    auto layout = build(c.pieces);
    EXPECT_EQ(layout->text(c.from, c.to), c.expected) << c.name;
  }
}

// Indexes count the fragments of all columns, so column 0 starts at fragment 1 here, and its end
// is the length of "fg" in fragment 2. A column without fragments has no range.
TEST(SelectableTextLayout, FullRangeCoversOneColumn) {
  auto layout = build({{"ab", "", {0, 0}, 100, std::nullopt, 1}, {"cde", "", {0, 20}}, {"fg", "", {0, 40}}});
  const auto range = layout->fullRange(0);
  ASSERT_TRUE(range);
  EXPECT_EQ(range->first, (Position{1, 0, 0}));
  EXPECT_EQ(range->second, (Position{2, 2, 0}));
  EXPECT_FALSE(layout->fullRange(5));
}

TEST(SelectableTextLayout, SelectionRects) {
  const qreal w = charWidth();
  auto layout = build({{"aaaa bbbb", "\n\n", {0, 0}, 5 * w + 1}, {"cccc", "", {0, 50}}});
  // One narrow character still paints 3 points.
  auto one = layout->selectionRects({0, 0, 0}, {0, 1, 0});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_GE(one[0].width(), 3.0);
  // From the second line of the first fragment into the second fragment: the earlier fragment's lines reach its
  // maxX, the final line ends at its last selected glyph.
  auto rects = layout->selectionRects({0, 1, 0}, {1, 2, 0});
  // One rectangle for each line touched: "aaa " from offset 1, then "bbbb", then the "cc" of the
  // second fragment.
  ASSERT_EQ(rects.size(), 3u);
  EXPECT_NEAR(rects[0].left(), w, 0.5);
  EXPECT_NEAR(rects[0].right(), 5 * w, 0.5);  // through the trailing space, past the widest line
  EXPECT_GE(rects[0].right(), layout->fragments()[0].maxX());
  EXPECT_NEAR(rects[1].right(), layout->fragments()[0].maxX(), 0.5);
  EXPECT_NEAR(rects[2].left(), 0, 0.5);
  EXPECT_NEAR(rects[2].right(), 2 * w, 0.5);
  // The highlight starts at the line's own top, so it covers the same height that hit tests use.
  EXPECT_EQ(rects[2].top(), layout->fragments()[1].lineRects()[0].top());
  // Equal ends paint nothing.
  EXPECT_TRUE(layout->selectionRects({0, 2, 0}, {0, 2, 0}).empty());
}

TEST(SelectableTextLayout, LinksHitsUnderlinesAndStaleHits) {
  const qreal w = charWidth();
  const QString text = QStringLiteral("see \U0001F600docs here");
  // The link covers the emoji (two UTF-16 units) and "docs".
  auto layout = build({{text, "", {0, 0}, 1000, std::nullopt, 0, {{4, 6, "https://example.com/d"}}}});
  const auto& f = layout->fragments()[0];
  const qreal y = f.lineRects()[0].center().y();
  // Glyphs are counted by whole characters, so the emoji is glyph 4 and "d" is glyph 5, though its
  // text offset is 6.
  const qreal linkX = f.lines()[0].glyphs[5].minX + 1;  // inside "d"
  const auto hit = layout->linkHit({linkX, y});
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->url, "https://example.com/d");
  EXPECT_FALSE(layout->linkHit({0.5 * w, y}));
  const auto underline = layout->underlineRects(*hit);
  ASSERT_EQ(underline.size(), 1u);
  // The line is one point high and sits 1.5 points under the baseline, not at the bottom of the
  // line's rectangle.
  EXPECT_EQ(underline[0].top(), f.baselines()[0] + 1.5);
  EXPECT_EQ(underline[0].height(), 1);
  const auto rects = layout->linkRects();
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_NEAR(rects[0].left(), 4 * w, 0.5);
  // The emoji may come from another font with its own advance, so the right edge is checked
  // against the underline and not against a multiple of w.
  EXPECT_EQ(rects[0].right(), underline[0].right());
  // A hit kept from earlier may point at a place whose link has changed since; the address is
  // compared too, and a mismatch draws no underline.
  auto stale = *hit;
  stale.url = "https://example.com/other";
  EXPECT_TRUE(layout->underlineRects(stale).empty());
}

// The emoji takes units 1 to 3 and the letter with its accent 3 to 5, so offsets 2 and 4 lie
// inside a character and must not come out of a hit test or cut a copy.
TEST(SelectableTextLayout, GlyphsCoverWholeComposedCharacters) {
  const QString text = QStringLiteral("a\U0001F600e\u0301b");
  auto layout = build({{text}});
  const auto& glyphs = layout->fragments()[0].lines()[0].glyphs;
  std::vector<std::pair<qsizetype, qsizetype>> ranges;
  for (const auto& g : glyphs) ranges.emplace_back(g.lower, g.upper);
  const std::vector<std::pair<qsizetype, qsizetype>> expected = {{0, 1}, {1, 3}, {3, 5}, {5, 6}};
  EXPECT_EQ(ranges, expected);
  // A hit never lands inside a surrogate pair or between a letter and its mark.
  for (qreal x = 0; x < 200; x += 0.5) {
    const auto p = layout->position({x, 2});
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->offset == 0 || p->offset == 1 || p->offset == 3 || p->offset == 5 || p->offset == 6) << x;
  }
  EXPECT_EQ(layout->text({0, 1, 0}, {0, 3, 0}), QStringLiteral("\U0001F600"));
}

// ---- the selection model ----

TEST(TextSelectionModel, SelectedTextAndEnds) {
  TextSelection s;
  s.layout = build(threeBlocks());
  EXPECT_FALSE(s.hasSelection());
  EXPECT_FALSE(s.selectedText());
  s.setSelection(Position{0, 2, 0}, Position{0, 2, 0});
  EXPECT_FALSE(s.hasSelection());  // collapsed
  EXPECT_FALSE(s.selectedText());
  // The first end lies after the second here; the text comes out in reading order all the same.
  s.setSelection(Position{1, 2, 0}, Position{0, 6, 0});
  EXPECT_EQ(s.selectedText(), "beta\n\nga");
  // Same place in another column: a selection whose text is empty.
  s.setSelection(Position{0, 2, 0}, Position{0, 2, 1});
  // The ends differ in their column alone, which is enough to count as a selection, so having one
  // does not promise any text.
  EXPECT_TRUE(s.hasSelection());
  EXPECT_FALSE(s.selectedText());
  s.layout.reset();
  // With neither a layout nor a source there is nothing to read the text from, even with two
  // distinct ends.
  s.setSelection(Position{0, 0, 0}, Position{0, 3, 0});
  EXPECT_FALSE(s.selectedText());
}

TEST(TextSelectionModel, SourceReplacesTheLayout) {
  TextSelection s;
  s.layout = build(threeBlocks());
  int calls = 0;
  s.source = orvek::SelectableTextSource{[&](const Position& lower, const Position& upper) {
                                           ++calls;
                                           // The ends reach the source sorted, although they are
                                           // set backwards below.
                                           EXPECT_TRUE(lower.before(upper));
                                           return QString();
                                         },
                                         [](int column) {
                                           return std::optional<SelectableTextLayout::Range>(
                                               {Position{5, 0, column}, Position{9, 1, column}});
                                         }};
  s.setSelection(Position{2, 1, 0}, Position{0, 0, 0});
  EXPECT_FALSE(s.selectedText());  // the source's empty text, never the layout's
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(s.selectAllRange()->first, (Position{5, 0, 0}));
  // Without the source the layout answers again, with the end of "omega".
  s.source.reset();
  EXPECT_EQ(s.selectAllRange()->second, (Position{2, 5, 0}));
}

TEST(TextSelectionModel, NotifiesOnlyOnChange) {
  TextSelection s;
  int changes = 0;
  auto track = [&] {
    // The callback hangs on the anchor because that is what the tracked call reads; a change to
    // the other end alone is not counted.
    platform::withObservationTracking([&] { (void)s.anchor.get(); }, [&] { ++changes; });
  };
  track();
  s.clear();  // already empty
  EXPECT_EQ(changes, 0);
  s.setSelection(Position{0, 1, 0}, std::nullopt);
  EXPECT_EQ(changes, 1);
  // Watches anew after the first change, so that the next call is sure to be observed.
  track();
  s.setSelection(Position{0, 1, 0}, Position{0, 3, 0});  // same anchor
  EXPECT_EQ(changes, 1);
}

// The selection runs from the first block into the second. Without a source the fragments up to
// its last one must keep their index and their whole text: adding "!" to the second block ends it,
// though the mark comes after the selected part.
TEST(TextSelectionModel, SurvivalOverARelayout) {
  TextSelection s;
  const auto old = build(threeBlocks());
  s.setSelection(Position{0, 1, 0}, Position{1, 2, 0});
  struct Case {
    const char* name;
    std::vector<Piece> next;
    bool withSource;
    bool survives;
  };
  auto edited = [](int index, QString text) {
    auto pieces = threeBlocks();
    pieces[static_cast<std::size_t>(index)].text = std::move(text);
    return pieces;
  };
  auto inserted = threeBlocks();
  // Moves the old texts up by one index, so the selection's first end would now fall in "new".
  inserted.insert(inserted.begin(), Piece{"new", "\n\n", {0, -20}});
  const std::vector<Case> cases = {
      {"same text, moved", [] {
         auto p = threeBlocks();
         // Moves the origins and leaves the texts alone, since a place on screen has no part in
         // whether the selection is kept.
         for (auto& piece : p) piece.origin.ry() += 30;
         return p;
       }(), false, true},
      {"an edit after the last fragment", edited(2, "omega!"), false, true},
      {"an edit in the last fragment", edited(1, "gamma\ndelta!"), false, false},
      {"an edit before the selection", edited(0, "alpha beta!"), false, false},
      {"a fragment inserted before, no source", inserted, false, false},
      {"an edit after, with a source", edited(2, "omega!"), true, true},
      {"an edit inside, with a source", edited(0, "x"), true, false},
  };
  for (const auto& c : cases) {
    if (c.withSource) {
      // A source without contents will do: what counts here is that one is set.
      s.source = orvek::SelectableTextSource{};
    } else {
      s.source.reset();
    }
    // The new layout is a temporary that lives to the end of this statement, long enough for the
    // comparison.
    EXPECT_EQ(s.survives(*old, *build(c.next)), c.survives) << c.name;
  }
}

// Control characters such as return, tab and 0x7f are not typed text, nor is 0xF700, which lies in
// Unicode's private use area.
TEST(TextSelectionModel, TypedText) {
  EXPECT_TRUE(TextSelection::isTypedText("a"));
  EXPECT_TRUE(TextSelection::isTypedText("\u00e9"));
  EXPECT_FALSE(TextSelection::isTypedText(""));
  EXPECT_FALSE(TextSelection::isTypedText("\r"));
  EXPECT_FALSE(TextSelection::isTypedText("\t"));
  EXPECT_FALSE(TextSelection::isTypedText(QString(QChar(0x7f))));
  EXPECT_FALSE(TextSelection::isTypedText(QString(QChar(0xF700))));
}

}  // namespace

// Layouts ask for the height at the natural width and at the width they give, in turn; each answer stays the text's
// height at that width, and a new text or font is measured again at every width.
TEST(SelectableTextView, HeightsAtAlternatingWidthsFollowTheTextAndFont) {
  SelectableTextView view;
  view.setFont(monoFont());
  const QString words = QStringLiteral("alpha beta gamma delta epsilon zeta eta theta iota kappa");
  view.setText(words);
  // Reads the text and font at the time of the call, so the same helper follows the changes made
  // further down. Its view has not been measured before, so no earlier answer can colour the
  // result.
  const auto fresh = [&](int width) {
    SelectableTextView other;
    other.setFont(view.font());
    other.setText(view.text());
    return other.heightForWidth(width);
  };
  const int natural = view.sizeHint().width();
  const int narrow = static_cast<int>(charWidth() * 12);
  for (int round = 0; round < 3; ++round) {
    // Goes back to narrow after other widths, and the further rounds ask again for widths already
    // answered.
    for (const int width : {natural, narrow, natural + 30, narrow * 2, 40, narrow}) {
      EXPECT_EQ(view.heightForWidth(width), fresh(width)) << "width " << width;
    }
  }
  // Makes sure the text really wraps at the narrow width; otherwise equal heights above would
  // prove little.
  EXPECT_GT(view.heightForWidth(narrow), view.heightForWidth(natural));

  // The longer text no longer fits the old natural width, so a height kept from the shorter text
  // would show at both widths.
  view.setText(words + QLatin1Char(' ') + words);
  EXPECT_EQ(view.heightForWidth(narrow), fresh(narrow));
  EXPECT_EQ(view.heightForWidth(natural), fresh(natural));
  QFont bigger = monoFont();
  bigger.setPixelSize(20);
  view.setFont(bigger);
  EXPECT_EQ(view.heightForWidth(narrow), fresh(narrow));
}

namespace {

// Two layouts alike line by line and glyph by glyph, and drawn alike.
void expectSameLayout(const QTextLayout& got, const QTextLayout& want, const std::string& what) {
  // A fatal check ends this function alone, not the calling test, and keeps the loop below from
  // reading a line that one layout lacks.
  ASSERT_EQ(got.lineCount(), want.lineCount()) << what;
  for (int i = 0; i < got.lineCount(); ++i) {
    const QTextLine a = got.lineAt(i);
    const QTextLine b = want.lineAt(i);
    EXPECT_EQ(a.textStart(), b.textStart()) << what << ", line " << i;
    EXPECT_EQ(a.textLength(), b.textLength()) << what << ", line " << i;
    EXPECT_EQ(a.position(), b.position()) << what << ", line " << i;
    EXPECT_EQ(a.naturalTextWidth(), b.naturalTextWidth()) << what << ", line " << i;
    EXPECT_EQ(a.horizontalAdvance(), b.horizontalAdvance()) << what << ", line " << i;
    EXPECT_EQ(a.height(), b.height()) << what << ", line " << i;
    EXPECT_EQ(a.ascent(), b.ascent()) << what << ", line " << i;
  }
  const auto runsA = got.glyphRuns();
  const auto runsB = want.glyphRuns();
  ASSERT_EQ(runsA.size(), runsB.size()) << what;
  for (qsizetype i = 0; i < runsA.size(); ++i) {
    EXPECT_EQ(runsA[i].glyphIndexes(), runsB[i].glyphIndexes()) << what << ", run " << i;
    EXPECT_EQ(runsA[i].positions(), runsB[i].positions()) << what << ", run " << i;
    // A glyph index has meaning just within its font, and text in several scripts may be drawn
    // from more than one.
    EXPECT_EQ(runsA[i].rawFont().familyName(), runsB[i].rawFont().familyName()) << what << ", run " << i;
  }
  // One area for both layouts gives images of the same size, and the margin leaves room for ink
  // outside the bounding boxes.
  const QRectF area = got.boundingRect().united(want.boundingRect()).adjusted(-2, -2, 2, 2);
  auto draw = [&](const QTextLayout& layout) {
    // toSize() rounds to the nearest pixel, so one more in each direction makes up for rounding
    // down.
    QImage image(area.size().toSize() + QSize(1, 1), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(Qt::black);
    layout.draw(&painter, -area.topLeft());
    return image;
  };
  // Comparing pixels also catches what glyph runs leave out, such as a strike through the text.
  EXPECT_EQ(draw(got), draw(want)) << what;
}

}  // namespace

// Whether a layout asks for its natural size first or for its height at a width, and at whatever widths after (a row
// measured first at the width a new widget has, then at its column's), the text measures and draws at each width
// exactly as a layout made afresh at that width, unwrapped again where it fits, and a layout held elsewhere stays as
// it was.
TEST(SelectableTextView, ATextMeasuredAtManyWidthsDrawsAsLaidOutAfresh) {
  using S = SelectableTextView;
  struct Case {
    const char* name;
    QString text;
    // Start, length, style flags and address. In the prose {4, 5} is "agent", while {16, 10}
    // starts inside "the", so a style may also change in the middle of a word.
    std::vector<S::Span> spans;
    QString marker;
  };
  const QString prose = QStringLiteral(
      "The agent read the repository, ran the tests twice and found that the cache's writer held its lock across "
      "the disk sync, so every reader behind it waited for the platter.");
  const std::vector<Case> cases = {
      {"plain prose", prose, {}, {}},
      {"styles, code and a link", prose,
       {{4, 5, S::strong, {}}, {16, 10, S::emphasis, {}}, {40, 12, S::code, {}},
        {60, 30, 0, QStringLiteral("https://example.com/a")}, {95, 8, S::strikethrough | S::strong, {}}},
       {}},
      {"a list item", prose, {{0, 3, S::strong, {}}}, QStringLiteral("•")},
      {"scripts and emoji",
       QStringLiteral("Deploy שלום עולם finished 完成了部署工作并且所有测试都通过了 with مرحبا بالعالم and 👍🏽 👨‍👩‍👧 "
                      "then the next step ran."),
       {{7, 9, S::emphasis, {}}},
       {}},
      {"a word longer than a line",
       QStringLiteral("see https://example.com/a/very/long/path/that/does/not/break/anywhere/at/all/index.html now"),
       {}, {}},
      {"paragraphs", prose + QStringLiteral("\n\nSecond paragraph here.\nAnd a third line."), {}, {}},
  };
  // Goes up and down and returns to 846, so a width is met again after others have been laid out
  // in between.
  const std::vector<int> widths = {100, 860, 846, 60, 180, 846};
  for (const Case& c : cases) {
    // Sets up each view alike, so a difference can come just from the order in which sizes are
    // asked for.
    const auto make = [&c](S& view) {
      view.setFont(monoFont());
      view.setStyledText(c.text, c.spans);
      if (!c.marker.isEmpty()) view.setMarker(c.marker, false);
    };
    S reference;
    make(reference);
    const QSize natural = reference.sizeHint();
    S::LayoutInputs unwrapped = reference.layoutInputs();
    // With wrapping off the width does not break lines, so 0 will do, and no height is asked for.
    unwrapped.wordWrap = false;
    const auto freshNatural = S::layOut(unwrapped, 0, nullptr);
    for (const bool naturalFirst : {false, true}) {
      S view;
      make(view);
      if (naturalFirst) {
        EXPECT_EQ(view.sizeHint(), natural) << c.name;
      }
      for (const int width : widths) {
        const std::string what =
            std::string(c.name) + (naturalFirst ? ", natural first" : ", width first") + ", at " + std::to_string(width);
        qreal freshHeight = 0;
        const auto fresh = S::layOut(view.layoutInputs(), width, &freshHeight);
        // A width equal to the natural one still fits, hence the strict comparison.
        const bool wraps = width < natural.width();
        const int height = view.heightForWidth(width);
        // A wrapped height is rounded up to whole pixels, 36.4 to 37 for instance, as rounding
        // down would cut into the last line.
        EXPECT_EQ(height, wraps ? static_cast<int>(std::ceil(freshHeight)) : natural.height()) << what;
        // Measuring at a width must leave the natural size as it was, also when the width was
        // asked for first.
        EXPECT_EQ(view.sizeHint(), natural) << what;
        view.resize(width, height);
        expectSameLayout(*view.layoutSnapshot(), wraps ? *fresh : *freshNatural, what);
        // Fetching the layout for drawing must not change the height given before.
        EXPECT_EQ(view.heightForWidth(width), height) << what;
        // Wide enough for its natural size, it draws its unwrapped layout; narrow again, the one at the width.
        view.resize(natural.width() + 20, natural.height());
        expectSameLayout(*view.layoutSnapshot(), *freshNatural, what + ", then wide");
        view.resize(width, height);
        expectSameLayout(*view.layoutSnapshot(), wraps ? *fresh : *freshNatural, what + ", then back");
      }
    }
    for (const int width : widths) {
      const std::string what = std::string(c.name) + ", held, at " + std::to_string(width);
      // A layout held elsewhere (a selection's) is never laid out again under its holder.
      S holding;
      make(holding);
      holding.resize(width, 100);
      // From here the layout has a second holder. The natural size, a height at half the width and
      // a resize follow, and each gives the view a reason to lay its text out again.
      const auto held = holding.layoutSnapshot();
      EXPECT_EQ(holding.sizeHint(), natural) << what;
      (void)holding.heightForWidth(width / 2);
      holding.resize(width / 2, 100);
      (void)holding.layoutSnapshot();
      // The width is passed on its own, so the inputs still serve for the old width after the view
      // has been made narrower.
      expectSameLayout(*held, *S::layOut(holding.layoutInputs(), width, nullptr), what);
    }
  }
}

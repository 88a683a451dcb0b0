// The row model of one file's diff: rows from highlighter events, chunk annotation, gutter digits and column
// split, the first-in-first-out row cache and its fingerprint, unfold maps, drafts and highlights placed on rows,
// and the minimap's summary of rows and frames.

#include <gtest/gtest.h>

#include "App/DiffViewer/DiffBodyModel.h"
#include "App/DiffViewer/DiffRows.h"
#include "App/DiffViewer/MinimapModel.h"
#include "Platform/Observation.h"

using namespace orvek;

namespace {

using orvek::AnnotatedRow;
using orvek::AnnotatedRows;
using orvek::StyledLine;
using Kind = TolverDiffs::ParsedLine::Kind;

// Builds one highlighted line with a single token and no foreground or background. A line number
// left out stays empty, which stands for a side the line does not exist on. The default text "x"
// is one character long, which is why the minimap cases further down expect length 1 for lines
// that give no text.
StyledLine lineOf(Kind kind, std::optional<std::int64_t> oldN = {}, std::optional<std::int64_t> newN = {},
                  std::string text = "x") {
  StyledLine l;
  l.kind = kind;
  l.oldLineNumber = oldN;
  l.newLineNumber = newN;
  l.tokens.push_back({std::move(text), std::nullopt, std::nullopt, {}});
  return l;
}

// Rows from a pattern: s separator, c context, a addition, d deletion.
AnnotatedRows rowsOf(const std::string& pattern) {
  AnnotatedRows rows;
  // An unlisted letter falls through to a context row, so a typo in a pattern shows up as
  // unchanged rows, not as an error. None of these lines carries a number; tests about digits or
  // drafts build their rows with explicit numbers instead.
  for (const char c : pattern) {
    switch (c) {
      case 's': rows.push_back({AnnotatedRow::Separator{0, 3}, {}, {}, {}}); break;
      case 'a': rows.push_back({lineOf(Kind::addition), {}, {}, {}}); break;
      case 'd': rows.push_back({lineOf(Kind::deletion), {}, {}, {}}); break;
      default: rows.push_back({lineOf(Kind::context), {}, {}, {}}); break;
    }
  }
  return rows;
}

// An empty side means that the row has no line there, as beside an added line in a new file. A
// pair with a context line on one side is a different thing and counts as filled.
AnnotatedRow pairRow(std::optional<StyledLine> left, std::optional<StyledLine> right) {
  return {AnnotatedRow::Pair{std::move(left), std::move(right)}, {}, {}, {}};
}

// A chunk is a run of neighbouring changed rows. Its label, counted from 1, sits on the run's
// first row, while its anchor, counted from 0, sits up to six rows above so that a jump leaves
// some context in view. The anchor row is the largest of 0, start minus 6 and the previous anchor
// plus 1. With starts 0, 3 and 5 that gives 0, 1 and 2; with starts 10 and 14 it gives 4 and 8.
TEST(DiffRows, ChunksLabelsAndAnchors) {
  struct Case {
    std::string name, pattern;
    std::map<std::size_t, std::string> anchors;   // row → anchor suffix
    std::map<std::size_t, std::int64_t> labels;   // row → label
  };
  const std::vector<Case> cases = {
      {"no rows", "", {}, {}},
      {"chunk at row 0", "acc", {{0, "0"}}, {{0, 1}}},
      {"chunks at 3 and 5", "cccacacc", {{0, "0"}, {1, "1"}}, {{3, 1}, {5, 2}}},
      {"worked example", "sccdacccccas", {{0, "0"}, {4, "1"}}, {{3, 1}, {10, 2}}},
      {"chunks at 10 and 14", "ccccccccccacccacc", {{4, "0"}, {8, "1"}}, {{10, 1}, {14, 2}}},
      {"chunks at 10 and 12", "ccccccccccacacc", {{4, "0"}, {6, "1"}}, {{10, 1}, {12, 2}}},
      {"adjacent chunks", "adcacac", {{0, "0"}, {1, "1"}, {2, "2"}}, {{0, 1}, {3, 2}, {5, 3}}},
  };
  for (const auto& c : cases) {
    const auto rows = orvek::annotateChunks(rowsOf(c.pattern), "E");
    // Rows missing from the two maps are checked as well, and must have no anchor and no label. An
    // anchor or label on a wrong row therefore fails twice, once where it is and once where it
    // should be.
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto anchor = c.anchors.find(i);
      EXPECT_EQ(rows[i].chunkAnchorID, anchor == c.anchors.end() ? std::nullopt : std::optional("E#chunk-" + anchor->second))
          << c.name << " row " << i;
      const auto label = c.labels.find(i);
      EXPECT_EQ(rows[i].chunkLabel, label == c.labels.end() ? std::nullopt : std::optional(label->second))
          << c.name << " row " << i;
      // The chunk index, unlike label and anchor, is on each changed row of the run and on no
      // unchanged one.
      EXPECT_EQ(rows[i].chunk.has_value(), rows[i].isChanged()) << c.name << " row " << i;
    }
  }
  const auto worked = orvek::annotateChunks(rowsOf("sccdacccccas"), "E");
  // Rows 3 and 4, a deletion and the addition after it, form one run and share index 0. The five
  // context rows 5 to 9 end it, so row 10 starts index 1. The index counts from 0 although the
  // label on row 3 reads 1.
  EXPECT_EQ(worked[3].chunk, 0);
  EXPECT_EQ(worked[4].chunk, 0);
  EXPECT_EQ(worked[10].chunk, 1);
}

TEST(DiffRows, ChangedPairsDigitsAndSplitShare) {
  // One changed side is enough to make a pair changed, even with a context line opposite. The
  // marker for a missing final newline is a line of its own kind and does not count as a change.
  EXPECT_TRUE(pairRow(lineOf(Kind::context, 1, 1), lineOf(Kind::addition, {}, 2)).isChanged());
  EXPECT_FALSE(pairRow(lineOf(Kind::context, 1, 1), lineOf(Kind::context, 1, 1)).isChanged());
  EXPECT_FALSE((AnnotatedRow{lineOf(Kind::noNewline), {}, {}, {}}.isChanged()));

  // Digits come from the largest line number on either side: 999 on the old side and 1000 on the
  // new give 4. Without any number the count is 1, not 0. The share leaves the even split only
  // when pairs exist and one side is empty in all of them; rows in one column, and no rows at all,
  // stay even.
  struct Case {
    std::string name;
    AnnotatedRows rows;
    int digits;
    orvek::SplitShare share;
  };
  const std::vector<Case> cases = {
      {"empty", {}, 1, orvek::SplitShare::even},
      {"unified line", rowsOf("ca"), 1, orvek::SplitShare::even},
      {"new file",
       {pairRow({}, lineOf(Kind::addition, {}, 1)), pairRow({}, lineOf(Kind::addition, {}, 7))},
       1,
       orvek::SplitShare::oldEmpty},
      {"deleted file", {pairRow(lineOf(Kind::deletion, 12), {})}, 2, orvek::SplitShare::newEmpty},
      {"both sides",
       {pairRow(lineOf(Kind::deletion, 999), {}), pairRow({}, lineOf(Kind::addition, {}, 1000)),
        {AnnotatedRow::Separator{1, 4}, {}, {}, {}}},
       4,
       orvek::SplitShare::even},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(orvek::lineNumberDigits(c.rows), c.digits) << c.name;
    EXPECT_EQ(orvek::splitShareForRows(c.rows), c.share) << c.name;
  }
}

// With the default metadata all keys get the same fingerprint, so they differ by entry ID alone.
// Layout and expansion keep the key's defaults unless a test sets them.
orvek::RowCacheKey keyFor(const std::string& entry, const TolverDiffs::FileDiffMetadata& meta = {}) {
  orvek::RowCacheKey key;
  key.entryID = entry;
  key.fingerprint = orvek::MetaFingerprint::of(meta);
  return key;
}

// The cache holds 24 keys and evicts in the order in which keys were first stored. Neither a
// lookup nor storing under a present key renews a place. Here file:24 pushes out file:0 although
// it was just looked up, and file:25 pushes out file:1 although its rows were just replaced.
TEST(DiffRows, CacheEvictsFirstStoredAtTheTwentyFifthKey) {
  orvek::RowCache cache;
  const auto rows = std::make_shared<const AnnotatedRows>(rowsOf("a"));
  for (int i = 0; i < 24; ++i) cache.store(rows, keyFor("file:" + std::to_string(i)));
  EXPECT_EQ(cache.size(), 24u);
  // Looked up a moment ago still goes first; a replaced key keeps its place.
  EXPECT_TRUE(cache.lookup(keyFor("file:0")));
  const auto other = std::make_shared<const AnnotatedRows>(rowsOf("dd"));
  // The key is already present, so this swaps the rows without evicting anything. The later
  // comparison with other is one of pointers: the cache must hand back the very object stored
  // last.
  cache.store(other, keyFor("file:1"));
  cache.store(rows, keyFor("file:24"));
  EXPECT_EQ(cache.size(), 24u);
  EXPECT_FALSE(cache.lookup(keyFor("file:0")));
  EXPECT_EQ(cache.lookup(keyFor("file:1")), other);
  cache.store(rows, keyFor("file:25"));
  EXPECT_FALSE(cache.lookup(keyFor("file:1")));
  EXPECT_TRUE(cache.lookup(keyFor("file:2")));
}

TEST(DiffRows, FingerprintTellsDiffsWithEqualEdgesApart) {
  const auto a = orvek::makeFileDiffMetadata("f.txt", "1\n2\n3\n4\n5\n6\n", "1\n2\nX\n4\n5\n6\n");
  const auto b = orvek::makeFileDiffMetadata("f.txt", "1\n2\n3\n4\n5\n6\n", "1\n2\n3\nY\n5\n6\n");
  ASSERT_FALSE(a.hunks.empty());
  ASSERT_FALSE(a.isPartial);
  const auto fa = orvek::MetaFingerprint::of(a);
  const auto fb = orvek::MetaFingerprint::of(b);
  EXPECT_EQ(fa.edges, fb.edges);
  EXPECT_EQ(fa.additionCount, fb.additionCount);
  EXPECT_NE(fa, fb);
  // The hash is made with the metadata and read back from it; metadata made elsewhere is hashed on the spot.
  ASSERT_TRUE(a.cacheKey);
  // Searching with rfind from position 0 tests for a prefix: the match can only start at the first
  // character.
  EXPECT_EQ(a.cacheKey->rfind(orvek::kLinesHashPrefix, 0), 0u);
  auto elsewhere = a;
  // Dropping the stored key forces the hash to be computed from the lines. Both ways must give the
  // same value, or the same diff would miss the cache depending on where its metadata came from.
  elsewhere.cacheKey.reset();
  EXPECT_EQ(orvek::MetaFingerprint::of(elsewhere), fa);
  EXPECT_EQ(fa.linesHash, orvek::linesHashOf(a));
  orvek::RowCache cache;
  // Entry ID and layout are equal for both keys, so only the fingerprint keeps the rows of the
  // first diff from being shown for the second.
  cache.store(std::make_shared<const AnnotatedRows>(rowsOf("a")), keyFor("file:f.txt", a));
  EXPECT_FALSE(cache.lookup(keyFor("file:f.txt", b)));
  // One and two lines count twice; an empty side adds nothing.
  EXPECT_EQ(orvek::MetaFingerprint::of(orvek::makeFileDiffMetadata("g", "", "only\n")).edges,
            (std::vector<std::string>{"only\n", "only\n"}));
  // Equal texts give an empty, partial record.
  const auto same = orvek::makeFileDiffMetadata("h", "a\n", "a\n");
  EXPECT_TRUE(same.hunks.empty());
  EXPECT_TRUE(same.isPartial);
  EXPECT_EQ(same.name, "h");
}

// Any name a file can have shows its changes: names with quotes, backslashes, control characters or white space at
// an end are read back from the patch as the change of that one file, not as an empty or broken one.
TEST(DiffRows, EveryFileNameShowsItsChanges) {
  // Each name has to survive being written into a patch header and parsed again. "x b/y.c"
  // contains the very text that separates two paths in a git header, the control characters and
  // quotes need escaping, and the empty name leaves nothing to read back.
  const std::vector<std::string> names = {"plain.c",        "with space.txt", "say \"hi\".c", "back\\slash.h",
                                          "trailing space ", " leading.txt",  "tab\there.c",   "line\nfeed.c",
                                          "x b/y.c",        "\"quoted\"",     ""};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    const auto meta = orvek::makeFileDiffMetadata(name, "one\ntwo\n", "one\nTWO\n");
    // This one is an assertion that stops the test, since the lines below index the first hunk.
    ASSERT_EQ(meta.hunks.size(), 1u);
    EXPECT_FALSE(meta.isPartial);
    EXPECT_EQ(meta.name, name);
    EXPECT_EQ(meta.hunks[0].additionLines, 1);
    EXPECT_EQ(meta.hunks[0].deletionLines, 1);
  }
}

TEST(DiffRows, ExpansionMapAndKeyOrder) {
  // The set mixes two entries and one suffix that is no number. For file:a the map keeps hunks 7
  // and 12, drops hunk-x and ignores file:b. Each kept hunk gets the range 0 to 10000, and an
  // entry without any unfolded hunk gets no map at all instead of an empty one.
  const std::set<std::string> expanded = {"file:a#hunk-7", "file:a#hunk-x", "file:b#hunk-1", "file:a#hunk-12"};
  const auto map = orvek::expandedHunkMap(expanded, "file:a");
  ASSERT_TRUE(map);
  EXPECT_EQ(map->size(), 2u);
  EXPECT_EQ(map->at(7), (TolverDiffs::IntRange{0, 10000}));
  EXPECT_EQ(map->at(12), (TolverDiffs::IntRange{0, 10000}));
  EXPECT_FALSE(orvek::expandedHunkMap(expanded, "file:c"));
  EXPECT_FALSE(orvek::expandedHunkMap({}, "file:a"));

  orvek::DiffBodyInputs inputs;
  inputs.entryID = "file:a";
  inputs.expandedSeparators = expanded;
  const auto key = orvek::rowKeyFor(inputs);
  // The ids are joined in the order of the string set, not by hunk number, so 12 comes before 7.
  // The order is the same for equal sets, which keeps the key stable. The suffix that is no number
  // is still part of the key, although the map leaves it out.
  EXPECT_EQ(key.expansion, "file:a#hunk-12,file:a#hunk-7,file:a#hunk-x");
  inputs.expandedSeparators.insert("file:b#hunk-9");
  EXPECT_EQ(orvek::rowKeyFor(inputs), key);  // another file's fold leaves this key alone
}

TEST(DiffRows, DraftsAndHighlightsByRow) {
  using orvek::DiffDraftComment;
  using Subject = DiffDraftComment::Subject;
  // Unified: deletion of old 12 before addition of new 12, context 13.
  const AnnotatedRows unified = {{AnnotatedRow::Separator{0, 4}, {}, {}, {}},
                                 {lineOf(Kind::deletion, 12, {}), {}, {}, {}},
                                 {lineOf(Kind::addition, {}, 12), {}, {}, {}},
                                 {lineOf(Kind::context, 13, 13), {}, {}, {}}};
  const std::vector<DiffDraftComment> drafts = {
      {Subject::file("a", orvek::DiffLineRange{10, 12}), std::nullopt, "on 12"},
      {Subject::file("a"), std::nullopt, "whole file"},
      {Subject::file("a", orvek::DiffLineRange{40, 40}), std::nullopt, "nowhere"},
      {Subject::file("a", orvek::DiffLineRange{13, 13}), std::nullopt, "on 13"},
  };
  auto byRow = orvek::draftCommentsByRow(drafts, unified);
  ASSERT_EQ(byRow.size(), 2u);
  EXPECT_EQ(byRow[1].size(), 1u);
  EXPECT_EQ(byRow[1][0].text, "on 12");
  ASSERT_EQ(byRow[3].size(), 2u);
  EXPECT_EQ(byRow[3][0].text, "whole file");
  EXPECT_EQ(byRow[3][1].text, "on 13");
  EXPECT_TRUE(orvek::draftCommentsByRow(drafts, {}).empty());
  EXPECT_TRUE(orvek::draftCommentsByRow({}, unified).empty());

  // Split: the new side wins, the old side is the fallback.
  const AnnotatedRows split = {pairRow(lineOf(Kind::deletion, 5, {}), {}),
                               pairRow(lineOf(Kind::context, 6, 5), lineOf(Kind::context, 6, 5))};
  byRow = orvek::draftCommentsByRow({{Subject::file("a", orvek::DiffLineRange{5, 5}), std::nullopt, "five"}}, split);
  EXPECT_EQ(byRow.begin()->first, 1u);

  // Texts about the same line are gathered under it in the order given, and neither replaces the
  // other.
  const auto lines = orvek::highlightsByLine({{"a", 3, "first"}, {"a", 9, "other"}, {"a", 3, "second"}});
  EXPECT_EQ(lines.at(3), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(lines.at(9), (std::vector<std::string>{"other"}));
}

TEST(Minimap, KindsLengthsAndIds) {
  struct Case {
    std::string name;
    AnnotatedRow row;
    orvek::MinimapKind kind;
    std::int64_t length;
  };
  // A pair takes the length of its longer side, 12 for lengths 7 and 12. The line feed is not
  // counted but leading spaces are, so "  foo" gives 5. Length is in visible characters, not
  // bytes: the five bytes of the graphemes case, a letter with a combining mark and one
  // precomposed letter, count as 2.
  const std::vector<Case> cases = {
      {"modified", pairRow(lineOf(Kind::deletion, 1, {}, "1234567"), lineOf(Kind::addition, {}, 1, "123456789012")),
       orvek::MinimapKind::modified, 12},
      {"deletion", pairRow(lineOf(Kind::deletion, 1), {}), orvek::MinimapKind::deletion, 1},
      {"addition", pairRow(lineOf(Kind::context, 1, 1), lineOf(Kind::addition, {}, 2)), orvek::MinimapKind::addition, 1},
      {"context pair", pairRow(lineOf(Kind::context, 1, 1), lineOf(Kind::context, 1, 1)), orvek::MinimapKind::context, 1},
      {"line with feed", {lineOf(Kind::addition, {}, 1, "  foo\n"), {}, {}, {}}, orvek::MinimapKind::addition, 5},
      {"graphemes", {lineOf(Kind::deletion, 1, {}, "e\xCC\x81\xC3\xA9"), {}, {}, {}}, orvek::MinimapKind::deletion, 2},
      {"separator", {AnnotatedRow::Separator{0, 9}, {}, {}, {}}, orvek::MinimapKind::separator, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(orvek::minimapRow(c.row), (orvek::MinimapRow{c.kind, c.length})) << c.name;
  }
  // A raw number outside the known kinds gives no value instead of an undefined enum.
  EXPECT_FALSE(orvek::minimapKindFromRaw(5));
  EXPECT_EQ(orvek::minimapKindFromRaw(3), orvek::MinimapKind::modified);

  auto rows = rowsOf("cccccccccc");
  // A row with a chunk anchor uses the anchor as its id, so a jump to the anchor finds the row
  // itself. Other rows get an id made from their index, which keeps ids distinct within the entry.
  rows[0].chunkAnchorID = "E#chunk-0";
  rows[7].chunkAnchorID = "E#chunk-1";
  const auto ids = orvek::identifiedRows(rows, "E");
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::string expected = i == 0 ? "E#chunk-0" : i == 7 ? "E#chunk-1" : "E#row-" + std::to_string(i);
    EXPECT_EQ(ids[i].id, expected);
    EXPECT_EQ(ids[i].index, i);
  }
}

TEST(Minimap, UpdatesOncePerKeyAndKeepsFramesOfTheCurrentKey) {
  orvek::MinimapModel model;
  auto key = keyFor("file:a");
  key.layout = orvek::TolverDiffLayout::split;
  const AnnotatedRows rows = {pairRow(lineOf(Kind::deletion, 120), {}), pairRow({}, lineOf(Kind::addition, {}, 3))};
  // The second update has an equal key and is skipped, so the generation stays 1. This makes the
  // key the whole measure of change: new rows under an old key would not be taken over.
  model.update(rows, key);
  model.update(rows, key);
  EXPECT_EQ(model.generation(), 1);
  EXPECT_EQ(model.lineNumberDigits.peek(), 3);
  EXPECT_EQ(model.rows.peek().size(), 2u);
  EXPECT_EQ(model.entryID.peek(), "file:a");

  auto unified = keyFor("file:a");
  // The rows are the same pairs as before, but the key's layout is no longer split. Digits drop to
  // 0 and the share goes back to even, so both follow the layout and not just the rows.
  model.update(rows, unified);
  EXPECT_EQ(model.lineNumberDigits.peek(), 0);
  EXPECT_EQ(model.splitShare.peek(), orvek::SplitShare::even);

  int framesNotes = 0;
  // The watcher is set up again by hand after the first note. Otherwise a count that stays at 1
  // could come from a spent watcher instead of from an unchanged frame.
  const auto watch = [&] {
    platform::withObservationTracking([&] { (void)model.frames.get(); }, [&] { ++framesNotes; });
  };
  watch();
  model.reportFrame(0, unified, {0, 20});
  EXPECT_EQ(framesNotes, 1);
  watch();
  model.reportFrame(0, unified, {0, 20});  // the same extent again: no note
  EXPECT_EQ(framesNotes, 1);
  model.rowAppeared(0, unified);
  model.rowAppeared(1, unified);
  model.rowDisappeared(1, key);  // a row of another list never removes one of this list
  EXPECT_EQ(model.onScreen.peek(), (std::set<std::size_t>{0, 1}));
  // Frames and visible rows belong to the key they were reported under. The model was last updated
  // with the unified key, yet a report with the split key alone empties both: one new frame
  // remains, and rows 0 and 1 are no longer on screen.
  model.reportFrame(4, key, {80, 100});  // a report under another key starts over
  EXPECT_EQ(model.frames.peek().size(), 1u);
  EXPECT_TRUE(model.onScreen.peek().empty());
  EXPECT_EQ(model.framesKey(), key);
}

TEST(MinimapMetrics, LinesPerRowAndBisection) {
  using orvek::MinimapKind;
  using orvek::MinimapMetrics;
  // In one column the text width is 621 less 21, and 600 divided by a character width of 6 gives
  // 100 columns. Offsets are running sums of row heights with a line height of 10: length 200
  // wraps to two lines, 201 to three, an empty line still takes one, and the separator takes 22.
  // There is one more offset than rows, and a lone 0 when there are none.
  MinimapMetrics::Input unified{12, 621, false, 0, orvek::SplitShare::even, 1};
  EXPECT_EQ(MinimapMetrics::columnsPerLine(unified, 6), 100);
  const auto m = MinimapMetrics::make({{MinimapKind::addition, 200}, {MinimapKind::context, 201}, {MinimapKind::context, 0},
                                       {MinimapKind::separator, 0}},
                                      unified, 6, 10);
  EXPECT_EQ(m.offsets, (std::vector<double>{0, 20, 50, 60, 82}));
  EXPECT_EQ(MinimapMetrics::make({}, unified, 6, 10).offsets, std::vector<double>{0});

  // Split columns: 801 gives a column of 400, 802 one of 400 too (401 rounded away from zero on the other side).
  struct Case {
    double width;
    orvek::SplitShare share;
    int digits;
    int columns;
  };
  // The gutter is sized for at least two digits. At width 1001, one point goes to the divider and
  // nine tenths of the remaining 1000 to the side that has lines, giving 900. A width of 40 leaves
  // no room for text at all, and the result is held at 1 so that the wrapping never divides by
  // zero.
  const double gutter = 2 * 12 * 0.62 + 8;  // digits 1 and 2 alike
  for (const auto& c : std::vector<Case>{{801, orvek::SplitShare::even, 1, static_cast<int>((400 - 21 - gutter - 4) / 6)},
                                         {802, orvek::SplitShare::even, 2, static_cast<int>((400 - 21 - gutter - 4) / 6)},
                                         {1001, orvek::SplitShare::oldEmpty, 2, static_cast<int>((900 - 21 - gutter - 4) / 6)},
                                         {1001, orvek::SplitShare::newEmpty, 2, static_cast<int>((900 - 21 - gutter - 4) / 6)},
                                         {40, orvek::SplitShare::even, 2, 1}}) {
    EXPECT_EQ(MinimapMetrics::columnsPerLine({12, c.width, true, c.digits, c.share, 1}, 6), c.columns) << c.width;
  }

  MinimapMetrics bisect;
  bisect.offsets = {0, 10, 30, 45};
  // The offsets describe three rows. A position exactly on a boundary belongs to the row starting
  // there, so 10 gives row 1, and positions outside are clamped to the first or last row.
  for (const auto& [y, row] : std::vector<std::pair<double, std::size_t>>{{-5, 0}, {10, 1}, {29.9, 1}, {100, 2}}) {
    EXPECT_EQ(bisect.rowIndex(y), row) << y;
  }
  bisect.offsets = {0, 10};
  EXPECT_EQ(bisect.rowIndex(50), 0u);
}

TEST(MinimapMetrics, CachedPerRoundedWidthAndMappedThroughFrames) {
  orvek::MinimapModel model;
  const auto key = keyFor("file:m");
  model.update(rowsOf("cccccccccc"), key);
  // Widths 700.2 and 699.6 both round to 700 and share one computation, so tiny layout changes do
  // not measure all rows again. A new font size does. Ten rows give eleven offsets.
  const auto first = model.metrics(12, 700.2);
  model.metrics(12, 699.6);
  EXPECT_EQ(model.metricsComputations(), 1);
  model.metrics(13, 700);
  EXPECT_EQ(model.metricsComputations(), 2);
  EXPECT_EQ(first.offsets.size(), 11u);

  orvek::MinimapMetrics metrics;
  metrics.offsets = {0, 10, 20, 50, 62, 80, 90, 100, 110, 120, 130};
  EXPECT_FALSE(model.minimapOffset(110, metrics));  // nothing reported yet
  model.reportFrame(3, key, {100, 120});
  model.reportFrame(4, key, {120, 160});
  model.rowAppeared(3, key);
  model.rowAppeared(4, key);
  // The position is carried over by its share of the row's frame. 110 is halfway through row 3,
  // framed 100 to 120, so it maps halfway between offsets 50 and 62, to 56. 140 is halfway through
  // row 4 and maps to 71. Positions above or below the reported frames stop at the start of the
  // first row, 50, or the end of the last, 80.
  for (const auto& [y, expected] : std::vector<std::pair<double, double>>{{110, 56}, {140, 71}, {90, 50}, {200, 80}}) {
    EXPECT_EQ(model.minimapOffset(y, metrics), expected) << y;
  }
  model.reportFrame(0, keyFor("file:other"), {0, 10});  // frames of another list: no mapping
  EXPECT_FALSE(model.minimapOffset(110, metrics));
}

}  // namespace

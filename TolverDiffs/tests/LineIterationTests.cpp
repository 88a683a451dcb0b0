/*
 * Checks the rows given by a walk over a file diff: which lines appear, in what order, at which
 * positions and with which fold counts. Most tests build a complete diff from two texts and a
 * hand-written patch, collect its rows and compare them as short strings. The texts must agree
 * with the patch, because the line indexes are computed from the hunk headers and not by comparing
 * the texts.
 */
#include "TolverDiffs/LineIteration.h"

#include "DiffBuilders.h"
#include "TolverDiffs/DiffJson.h"

#include <gtest/gtest.h>

using namespace TolverDiffs;
using TolverDiffsTest::fullDiff;
using TolverDiffsTest::numberedLines;

namespace {

// A compact description of a row: kind, hunk, old and new line numbers, fold counts.
std::string describe(const DiffLineEvent& e) {
  std::string s = e.type == DiffLineEventType::context ? "ctx" : e.type == DiffLineEventType::change ? "chg" : "exp";
  s += " h" + std::to_string(e.hunkIndex);
  // Marks a row that belongs to no hunk. In a file with hunks 0 and 1, the lines after the last
  // hunk carry index 2 and this mark.
  if (!e.hasHunk) s += "!";
  if (e.deletionLine) s += " d" + std::to_string(e.deletionLine->lineNumber);
  if (e.additionLine) s += " a" + std::to_string(e.additionLine->lineNumber);
  // Zero counts are left out, so an exact match on a row without "cb" or "ca" also shows that it
  // reports no fold.
  if (e.collapsedBefore) s += " cb" + std::to_string(e.collapsedBefore);
  if (e.collapsedAfter) s += " ca" + std::to_string(e.collapsedAfter);
  return s;
}

std::vector<std::string> rows(const FileDiffMetadata& f, const IterateOverDiffOptions& o) {
  std::vector<std::string> out;
  for (const auto& e : diffLineEvents(f, o)) out.push_back(describe(e));
  return out;
}

IterateOverDiffOptions opts(IterationDiffStyle style, ExpandedHunks expanded = ExpandedHunks::none()) {
  IterateOverDiffOptions o;
  o.diffStyle = style;
  o.expandedHunks = std::move(expanded);
  return o;
}

// 10 lines; line 3 and line 5 changed: a fold of 2 above hunk 0, of 1 between, a tail of 5.
FileDiffMetadata smallFile() {
  std::string oldText = numberedLines(10);
  std::string newText = oldText;
  newText.replace(newText.find("l3\n"), 3, "L3\n");
  newText.replace(newText.find("l5\n"), 3, "L5\n");
  return fullDiff("@@ -3 +3 @@\n-l3\n+L3\n@@ -5 +5 @@\n-l5\n+L5\n", oldText, newText);
}

}  // namespace

TEST(LineIteration, ThresholdAndTail) {
  const auto f = smallFile();
  EXPECT_EQ(rows(f, opts(IterationDiffStyle::unified)),
            (std::vector<std::string>{"chg h0 d3 cb2", "chg h0 a3", "exp h1 d4 a4", "chg h1 d5", "chg h1 a5 ca5"}));
  EXPECT_EQ(rows(f, opts(IterationDiffStyle::split)), (std::vector<std::string>{"chg h0 d3 a3 cb2", "exp h1 d4 a4", "chg h1 d5 a5 ca5"}));
  EXPECT_EQ(rows(f, opts(IterationDiffStyle::unified, ExpandedHunks::all())),
            (std::vector<std::string>{"exp h0 d1 a1", "exp h0 d2 a2", "chg h0 d3", "chg h0 a3", "exp h1 d4 a4", "chg h1 d5",
                                      "chg h1 a5", "exp h2! d6 a6", "exp h2! d7 a7", "exp h2! d8 a8", "exp h2! d9 a9",
                                      "exp h2! d10 a10"}));
  EXPECT_TRUE(diffLineEvents(FileDiffMetadata::empty("x"), opts(IterationDiffStyle::both, ExpandedHunks::all())).empty());
}

TEST(LineIteration, RowPositionsOfTheWholeFile) {
  const auto f = smallFile();
  auto all = diffLineEvents(f, opts(IterationDiffStyle::unified, ExpandedHunks::all()));
  // Ten lines, two of them changed: 8 context rows and 2 rows for each change.
  ASSERT_EQ(all.size(), 12u);
  // Every row's unified position is its place in the output when everything is shown.
  for (std::size_t k = 0; k < all.size(); ++k) {
    // In the unified layout a change row has one side only, so the side that is present is used.
    const auto& side = all[k].deletionLine ? *all[k].deletionLine : *all[k].additionLine;
    EXPECT_EQ(side.unifiedLineIndex, static_cast<std::int64_t>(k));
  }
  auto split = diffLineEvents(f, opts(IterationDiffStyle::split, ExpandedHunks::all()));
  // Each change here replaces one line by one, so every split row has a deletion side and it can
  // be read without a test.
  for (std::size_t k = 0; k < split.size(); ++k) EXPECT_EQ(split[k].deletionLine->splitLineIndex, static_cast<std::int64_t>(k));
}

TEST(LineIteration, RevealedRegions) {
  std::string oldText = numberedLines(30), newText = oldText;
  newText.replace(newText.find("l2\n"), 3, "X2\n");
  newText.replace(newText.find("l13\n"), 4, "X13\n");
  const auto f = fullDiff("@@ -2 +2 @@\n-l2\n+X2\n@@ -13 +13 @@\n-l13\n+X13\n", oldText, newText);
  ASSERT_EQ(f.hunks[1].collapsedBefore, 10);

  auto region = [](std::int64_t s, std::int64_t e) { return ExpandedHunks::map({{1, {s, e}}}); };
  // Two lines from the start (3 and 4) and three from the end (10 to 12) are revealed. The
  // remaining 10 - 2 - 3 = 5 are reported on the first row after the gap, and the tail is 30 - 13
  // = 17 lines.
  EXPECT_EQ(rows(f, opts(IterationDiffStyle::split, region(2, 3))),
            (std::vector<std::string>{"exp h0 d1 a1", "chg h0 d2 a2", "exp h1 d3 a3", "exp h1 d4 a4", "exp h1 d10 a10 cb5",
                                      "exp h1 d11 a11", "exp h1 d12 a12", "chg h1 d13 a13 ca17"}));
  // 6 + 6 is more than the 10 folded lines: the region is then shown whole, with no line given
  // twice.
  auto whole = rows(f, opts(IterationDiffStyle::split, region(6, 6)));
  EXPECT_EQ(whole.size(), 1u + 1u + 10u + 1u);
  for (const auto& r : whole) EXPECT_EQ(r.find(" cb"), std::string::npos) << r;
  // Negative values count as 0: only the count remains.
  EXPECT_EQ(rows(f, opts(IterationDiffStyle::split, region(-4, -1)))[2], "chg h1 d13 a13 cb10 ca17");

  // The tail is revealed from the top, by the entry keyed with the number of hunks.
  auto tail = [](std::int64_t s, std::int64_t e) { return ExpandedHunks::map({{2, {s, e}}}); };
  auto five = rows(f, opts(IterationDiffStyle::unified, tail(5, 0)));
  ASSERT_EQ(five.size(), 1u + 2u + 2u + 5u);
  EXPECT_EQ(five[5], "exp h2! d14 a14");
  EXPECT_EQ(five.back(), "exp h2! d18 a18 ca12");
  auto ten = rows(f, opts(IterationDiffStyle::unified, tail(5, 5)));
  EXPECT_EQ(ten.back(), "exp h2! d23 a23 ca7");
  EXPECT_EQ(rows(f, opts(IterationDiffStyle::unified, tail(20, 0))).back(), "exp h2! d30 a30");
}

TEST(LineIteration, PartialFilesShowNoFoldLines) {
  auto patch = parsePatchContent("diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -2 +2 @@\n-a\n+b\n@@ -4 +4 @@\n-c\n+d\n").files[0];
  ASSERT_TRUE(patch.isPartial);
  for (auto expanded : {ExpandedHunks::none(), ExpandedHunks::all()}) {
    EXPECT_EQ(rows(patch, opts(IterationDiffStyle::split, expanded)),
              (std::vector<std::string>{"chg h0 d2 a2 cb1", "chg h1 d4 a4 cb1"}));
  }
}

TEST(LineIteration, ChangeBlockRowsInEachLayout) {
  std::string oldText = numberedLines(5), newText = "l1\nN\nl5\n";
  const auto f = fullDiff("@@ -1,5 +1,3 @@\n l1\n-l2\n-l3\n-l4\n+N\n l5\n", oldText, newText);
  auto unified = diffLineEvents(f, opts(IterationDiffStyle::unified));
  // One context row, three deletions, one addition and one context row.
  ASSERT_EQ(unified.size(), 6u);
  // The block starts at position 1 in both layouts. Its addition follows three deletions in the
  // unified layout, at 1 + 3 = 4, but shares split row 1 with the first deletion. The last two
  // numbers are the line index 1 and the line number 2.
  EXPECT_EQ(*unified[4].additionLine, (DiffLineMetadata{4, 1, 1, 2, false}));  // u + 3, s
  EXPECT_FALSE(unified[4].deletionLine);
  auto split = diffLineEvents(f, opts(IterationDiffStyle::split));
  // Side by side the block takes as many rows as its longer side, three here, so the whole is 1 +
  // 3 + 1 rows. The second and third rows of the block have no addition.
  ASSERT_EQ(split.size(), 5u);
  EXPECT_EQ(*split[1].deletionLine, (DiffLineMetadata{1, 1, 1, 2, false}));
  EXPECT_EQ(*split[1].additionLine, (DiffLineMetadata{4, 1, 1, 2, false}));  // unified position u + 3
  EXPECT_FALSE(split[2].additionLine);
  EXPECT_FALSE(split[3].additionLine);
  EXPECT_EQ(*split[4].additionLine, (DiffLineMetadata{5, 4, 2, 3, false}));
}

TEST(LineIteration, MissingLineEndAtTheEnd) {
  // The old file's last line has no line end; it is deleted and two lines are added.
  const auto f = fullDiff("@@ -1,2 +1,3 @@\n a\n-b\n\\ No newline at end of file\n+c\n+d\n", "a\nb", "a\nc\nd\n");
  for (auto style : {IterationDiffStyle::unified, IterationDiffStyle::split, IterationDiffStyle::both}) {
    for (const auto& e : diffLineEvents(f, opts(style))) {
      if (e.deletionLine) {
        EXPECT_EQ(e.deletionLine->noEOFCR, e.deletionLine->lineNumber == 2);
      }
      if (e.additionLine) {
        EXPECT_FALSE(e.additionLine->noEOFCR);
      }
    }
  }
  // New file: no tail.
  const auto created = fullDiff("@@ -0,0 +1,2 @@\n+x\n+y\n", "", "x\ny\n");
  EXPECT_EQ(rows(created, opts(IterationDiffStyle::unified)), (std::vector<std::string>{"chg h0 a1", "chg h0 a2"}));
}

TEST(LineIteration, Windows) {
  // One line is replaced by two, so after it the new line numbers run one ahead of the old ones.
  std::string oldText = numberedLines(20), newText = oldText;
  newText.replace(newText.find("l10\n"), 4, "X10\nY10\n");
  const auto f = fullDiff("@@ -7,7 +7,8 @@\n l7\n l8\n l9\n-l10\n+X10\n+Y10\n l11\n l12\n l13\n", oldText, newText);
  auto o = opts(IterationDiffStyle::unified, ExpandedHunks::all());
  o.startingLine = 5;
  o.totalLines = 3;
  auto events = diffLineEvents(f, o);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(describe(events[0]), "exp h0 d6 a6");
  EXPECT_EQ(describe(events[1]), "ctx h0 d7 a7");
  EXPECT_EQ(describe(events[2]), "ctx h0 d8 a8");

  // Inside a change block: rows are clipped, not tested one by one.
  o.startingLine = 10;
  o.totalLines = 2;
  std::vector<std::string> got;
  for (const auto& e : diffLineEvents(f, o)) got.push_back(describe(e));
  EXPECT_EQ(got, (std::vector<std::string>{"chg h0 a10", "chg h0 a11"}));

  // In both layouts a row is given when either counter is inside.
  o.diffStyle = IterationDiffStyle::both;
  // The second addition is at unified row 11, outside [9, 11), but at split row 10, inside it, so
  // it is still given.
  o.startingLine = 9;
  o.totalLines = 2;
  got.clear();
  for (const auto& e : diffLineEvents(f, o)) got.push_back(describe(e));
  EXPECT_EQ(got, (std::vector<std::string>{"chg h0 d10 a10", "chg h0 a11"}));
  // Window [11, 12): the second added line sits at unified row 11; after the block the unified counter (12) is
  // past the window but the split counter (11) is not, so the next context row is given too.
  o.startingLine = 11;
  o.totalLines = 1;
  got.clear();
  for (const auto& e : diffLineEvents(f, o)) got.push_back(describe(e));
  EXPECT_EQ(got, (std::vector<std::string>{"chg h0 a11", "ctx h0 d11 a12"}));
  // The same window with the unified counter alone: the context row after the block is at 12 and
  // drops out.
  o.diffStyle = IterationDiffStyle::unified;
  got.clear();
  for (const auto& e : diffLineEvents(f, o)) got.push_back(describe(e));
  EXPECT_EQ(got, (std::vector<std::string>{"chg h0 a11"}));
}

TEST(LineIteration, VisitorEndsTheWalk) {
  struct FirstOnly {
    int seen = 0;
    // Returning true ends the walk. This visitor is a plain struct with a fitting visit member,
    // while the one below derives from DiffVisitor; both forms are accepted.
    bool visit(const DiffLineEvent&) {
      ++seen;
      return true;
    }
  } visitor;
  iterateOverDiff(smallFile(), opts(IterationDiffStyle::unified, ExpandedHunks::all()), visitor);
  EXPECT_EQ(visitor.seen, 1);

  struct Counting : DiffVisitor {
    int seen = 0;
    // Ends at the third row, so a larger count would mean that the walk went on after being told
    // to stop.
    bool visit(const DiffLineEvent&) override { return ++seen == 3; }
  } polymorphic;
  iterateOverDiff(smallFile(), opts(IterationDiffStyle::split, ExpandedHunks::all()), polymorphic);
  EXPECT_EQ(polymorphic.seen, 3);
}

TEST(LineIteration, BaseOptionsFormAndJson) {
  BaseDiffOptions base;
  // Only the style is set, so the rows must equal those of the split layout with nothing expanded.
  base.diffStyle = DiffStyle::split;
  auto fromBase = diffLineEvents(smallFile(), base);
  EXPECT_EQ(fromBase, diffLineEvents(smallFile(), opts(IterationDiffStyle::split)));

  for (const auto& e : fromBase) EXPECT_EQ(platform::decodeJson<DiffLineEvent>(platform::encodeJson(e)), e);
  DiffLineEvent e;
  e.type = DiffLineEventType::contextExpanded;
  e.additionLine = DiffLineMetadata{1, 2, 3, 4, true};
  const std::string text = platform::encodeJson(e);
  EXPECT_EQ(text.find("deletionLine"), std::string::npos);
  EXPECT_NE(text.find(R"("type":"context-expanded")"), std::string::npos);
  EXPECT_THROW(platform::decodeJson<DiffLineEvent>(R"({"type":"context","hunkIndex":0,"hasHunk":true,"collapsedBefore":0})"),
               platform::JsonError);
  EXPECT_EQ(platform::decodeJson<HunkExpansionRegion>(R"({"fromStart":2,"fromEnd":3})"), (HunkExpansionRegion{2, 3}));
}

/*
 * Checks how a file diff becomes styled rows, in unified and in split form, against small C texts
 * and a theme of few colours. The first tests build a full diff from a patch and two complete
 * texts, run it through the highlighter with the shared grammar registry, and read the resulting
 * events by position. Others call the tokenizing and styling steps directly, or run the
 * highlighter from several threads at once. The last two compare the output with a reference: each
 * side tokenized on its own, or lines styled singly against the whole-file result.
 */
#include <gtest/gtest.h>

#include <thread>

#include "TolverDiffs/PatchParser.h"
#include "TolverDiffs/PatchTools.h"
#include "DiffBuilders.h"
#include "TolverDiffsHighlight/HighlightedDiff.h"
#include "TolverDiffsHighlight/resource_bundle_accessor.h"

using namespace TolverDiffsHighlight;
using TolverDiffs::ParsedLine;

namespace {

const char* kOld =
    "/* open\n"
    "a\n"
    "b\n"
    "still */ int x;\n"
    "int y = 1;\n"
    "int z = 2;\r\n"
    "int w = 3;\n"
    "int v = 4;\n"
    "int u = 5;\n"
    "int t = 6;\n"
    "int s = 7;\n"
    "int r = 8;";
const char* kNew =
    "/* open\n"
    "a\n"
    "b\n"
    "still */ int x;\n"
    "int y = 10;\n"
    "int yy = 11;\n"
    "int z = 2;\r\n"
    "int w = 3;\n"
    "int v = 4;\n"
    "int u = 50;\n"
    "int t = 6;\n"
    "int s = 7;\n"
    "int r = 8;";
const char* kPatch =
    "diff --git a/f.c b/f.c\n--- a/f.c\n+++ b/f.c\n"
    "@@ -4,3 +4,4 @@\n still */ int x;\n-int y = 1;\n+int y = 10;\n+int yy = 11;\n int z = 2;\r\n"
    "@@ -9 +10 @@\n-int u = 5;\n+int u = 50;\n";

// The full form of the file diff: both complete texts, with the hunks' indexes pointing into them.
TolverDiffs::FileDiffMetadata fullFile(std::optional<std::string> lang = std::string("c")) {
  // The patch supplies the hunks and the texts supply all lines, so the three have to agree: an
  // edit to one of the constants needs matching edits in the others.
  TolverDiffs::FileDiffMetadata f = TolverDiffsTest::makeFull(TolverDiffs::parseSingleFileDiff(kPatch), kOld, kNew);
  f.lang = std::move(lang);
  return f;
}

// The two token backgrounds differ in purpose: the one for storage.type equals the editor
// background except for letter case and must be dropped, while the one for constant.numeric is a
// different colour and must survive.
std::shared_ptr<Theme> testTheme() {
  return Theme::build(std::string_view(R"J({"type":"light","colors":{"editor.background":"#FFFFFF"},"settings":[
      {"settings":{"foreground":"#000000"}},
      {"scope":"comment","settings":{"foreground":"#00aa00","fontStyle":"italic"}},
      {"scope":"storage.type","settings":{"foreground":"#0000ff","background":"#ffffff"}},
      {"scope":"constant.numeric","settings":{"foreground":"#aa0000","background":"#eeeeee"}}]})J"));
}

std::string textOf(const StyledLine& line) {
  std::string s;
  for (const auto& t : line.tokens) s += t.text;
  return s;
}

// Matches a token's whole text, not a part of it, and gives the first such token or null. The
// pointer leads into the line's own token list, so the line must outlive it; callers assert it
// before reading through it.
const StyledToken* tokenWithText(const StyledLine& line, const std::string& text) {
  for (const auto& t : line.tokens)
    if (t.text == text) return &t;
  return nullptr;
}

}  // namespace

TEST(HighlightedDiff, UnifiedRows) {
  auto theme = testTheme();
  auto events = highlightDiffUnified(fullFile(), *sharedGrammarRegistry(), *theme, {});
  // One header, three separators and seven lines: context, deletion, two additions and context
  // from the first hunk, then a deletion and an addition from the second.
  ASSERT_EQ(events.size(), 11u);
  EXPECT_TRUE(std::holds_alternative<FileHeaderEvent>(events[0].kind));
  EXPECT_EQ(std::get<HunkSeparatorEvent>(events[1].kind), (HunkSeparatorEvent{0, 3}));
  EXPECT_EQ(std::get<HunkSeparatorEvent>(events[7].kind), (HunkSeparatorEvent{1, 2}));
  EXPECT_EQ(std::get<HunkSeparatorEvent>(events[10].kind), (HunkSeparatorEvent{2, 3}));

  const auto& context = std::get<StyledLine>(events[2].kind);
  EXPECT_EQ(context.kind, ParsedLine::Kind::context);
  EXPECT_EQ(context.oldLineNumber, 4);
  EXPECT_EQ(context.newLineNumber, 4);
  EXPECT_EQ(textOf(context), "still */ int x;");
  // The comment opened three folded lines earlier still colours this line.
  ASSERT_TRUE(tokenWithText(context, "still "));
  EXPECT_EQ(tokenWithText(context, "still ")->foreground, "#00aa00");
  EXPECT_EQ(tokenWithText(context, "still ")->fontStyle, FontStyle::italic());
  ASSERT_TRUE(tokenWithText(context, "int"));
  EXPECT_EQ(tokenWithText(context, "int")->foreground, "#0000ff");
  EXPECT_EQ(tokenWithText(context, "int")->background, std::nullopt);  // equal to the theme's bg but for case

  const auto& deleted = std::get<StyledLine>(events[3].kind);
  EXPECT_EQ(deleted.kind, ParsedLine::Kind::deletion);
  EXPECT_EQ(deleted.oldLineNumber, 5);
  EXPECT_EQ(deleted.newLineNumber, std::nullopt);
  // The deletion is compared with the addition that follows it, "1" against "10". Each row holds
  // only its own side's ranges, so the additions list is empty here.
  ASSERT_TRUE(deleted.inlineDecorations);
  EXPECT_FALSE(deleted.inlineDecorations->deletions.empty());
  EXPECT_TRUE(deleted.inlineDecorations->additions.empty());
  ASSERT_TRUE(tokenWithText(deleted, "1"));
  EXPECT_EQ(tokenWithText(deleted, "1")->background, "#eeeeee");

  const auto& added = std::get<StyledLine>(events[4].kind);
  EXPECT_EQ(added.kind, ParsedLine::Kind::addition);
  EXPECT_EQ(added.newLineNumber, 5);
  ASSERT_TRUE(added.inlineDecorations);
  EXPECT_FALSE(added.inlineDecorations->additions.empty());
  const auto& secondAdded = std::get<StyledLine>(events[5].kind);
  EXPECT_EQ(textOf(secondAdded), "int yy = 11;");
  // The hunk has one deletion and two additions; the first addition takes the deletion as its
  // partner, and this one has nothing to be compared with.
  EXPECT_FALSE(secondAdded.inlineDecorations);

  const auto& crlf = std::get<StyledLine>(events[6].kind);
  // Both bytes of the CR LF ending are left out of the tokens. The numbers 6 and 7 differ because
  // of the extra added line above.
  EXPECT_EQ(textOf(crlf), "int z = 2;");
  EXPECT_EQ(crlf.oldLineNumber, 6);
  EXPECT_EQ(crlf.newLineNumber, 7);

  auto noHeader = highlightDiffUnified(fullFile(), *sharedGrammarRegistry(), *theme,
                                       TolverDiffs::BaseDiffOptions{.disableFileHeader = true});
  ASSERT_EQ(noHeader.size(), 10u);
  for (const auto& e : noHeader) EXPECT_FALSE(std::holds_alternative<FileHeaderEvent>(e.kind));
}

TEST(HighlightedDiff, SplitRows) {
  auto theme = testTheme();
  auto events = highlightDiffSplit(fullFile(), *sharedGrammarRegistry(), *theme, {});
  // Two rows fewer than the unified form, since in each hunk a deletion and its addition share one
  // row: header, three separators, four pairs in the first hunk and one in the second.
  ASSERT_EQ(events.size(), 9u);
  EXPECT_TRUE(std::holds_alternative<FileHeaderEvent>(events[0].kind));
  EXPECT_EQ(std::get<HunkSeparatorEvent>(events[1].kind), (HunkSeparatorEvent{0, 3}));
  const auto& context = std::get<StyledDiffPair>(events[2].kind);
  ASSERT_TRUE(context.left && context.right);
  EXPECT_EQ(context.left->kind, ParsedLine::Kind::context);
  EXPECT_EQ(context.left->oldLineNumber, 4);
  // In the split form a context line appears on both sides, and each copy carries only its own
  // side's number, unlike the unified row, which has both.
  EXPECT_EQ(context.left->newLineNumber, std::nullopt);
  EXPECT_EQ(context.right->newLineNumber, 4);
  EXPECT_EQ(context.right->oldLineNumber, std::nullopt);

  const auto& changed = std::get<StyledDiffPair>(events[3].kind);
  ASSERT_TRUE(changed.left && changed.right);
  EXPECT_EQ(changed.left->kind, ParsedLine::Kind::deletion);
  EXPECT_EQ(changed.right->kind, ParsedLine::Kind::addition);
  EXPECT_TRUE(changed.left->inlineDecorations);
  EXPECT_TRUE(changed.right->inlineDecorations);

  const auto& onlyRight = std::get<StyledDiffPair>(events[4].kind);
  EXPECT_FALSE(onlyRight.left);
  ASSERT_TRUE(onlyRight.right);
  EXPECT_FALSE(onlyRight.right->inlineDecorations);
  EXPECT_EQ(textOf(*onlyRight.right), "int yy = 11;");

  EXPECT_EQ(std::get<HunkSeparatorEvent>(events[6].kind), (HunkSeparatorEvent{1, 2}));
  EXPECT_EQ(std::get<HunkSeparatorEvent>(events[8].kind), (HunkSeparatorEvent{2, 3}));
}

TEST(HighlightedDiff, WithoutGrammarEveryLineIsOneDefaultToken) {
  auto theme = testTheme();
  auto file = fullFile(std::string("text"));
  file.additionLines[4] = "\n";
  auto events = highlightDiffUnified(file, *sharedGrammarRegistry(), *theme, {});
  for (const auto& e : events) {
    if (const auto* line = std::get_if<StyledLine>(&e.kind)) {
      ASSERT_EQ(line->tokens.size(), 1u);
      EXPECT_EQ(line->tokens[0].foreground, "#000000");
      EXPECT_EQ(line->tokens[0].background, std::nullopt);
    }
  }
  EXPECT_EQ(std::get<StyledLine>(events[4].kind).tokens[0].text, "");
}

TEST(HighlightedDiff, TokensAndStyledPieces) {
  auto theme = testTheme();
  EXPECT_EQ(tokenizeFileLines({"a"}, nullptr), std::nullopt);
  auto grammar = sharedGrammarRegistry()->compiledGrammar("source.c");
  ASSERT_TRUE(grammar);
  // No lines with a grammar is an empty table, which callers can tell from the nullopt of a
  // missing grammar.
  EXPECT_EQ(tokenizeFileLines({}, grammar.get()), std::vector<std::vector<Token>>{});
  auto tables = tokenizeFileLines({"int a;\r\n", "", "/* x"}, grammar.get());
  ASSERT_TRUE(tables);
  ASSERT_EQ(tables->size(), 3u);
  // An empty line with a grammar styles to no tokens at all; a token past the text is cut at its end.
  EXPECT_TRUE(styledTokens("", (*tables)[1], *theme).empty());
  auto cut = styledTokens("ab", {Token{0, 5, {"comment"}}}, *theme);
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].text, "ab");
  // Token offsets count UTF-16 units, not bytes: the first character is two bytes but one unit,
  // the emoji four bytes but two units, so the "x" lies at 3-4.
  auto unicode = styledTokens("\xC3\xA9\xF0\x9F\x98\x80x", {Token{0, 1, {}}, Token{1, 3, {"comment"}}, Token{3, 4, {}}}, *theme);
  ASSERT_EQ(unicode.size(), 3u);
  EXPECT_EQ(unicode[1].text, "\xF0\x9F\x98\x80");
  // Tokens out of order; an end inside a surrogate pair stops at the pair's start; a stray byte is one unit.
  auto unordered = styledTokens("a\xF0\x9F\x98\x80\xFF" "b", {Token{4, 5, {}}, Token{0, 2, {}}, Token{2, 4, {}}}, *theme);
  // In units, "a" is 0, the emoji 1-2, the stray byte 3 and "b" 4. The token 0-2 ends within the
  // emoji and is cut to 0-1; the token 2-4 starts within it and moves back to 1, so the emoji is
  // shown once and whole. Pieces come out in the order the tokens were given.
  ASSERT_EQ(unordered.size(), 3u);
  EXPECT_EQ(unordered[0].text, "b");
  EXPECT_EQ(unordered[1].text, "a");
  EXPECT_EQ(unordered[2].text, "\xF0\x9F\x98\x80\xFF");
  EXPECT_EQ(lineTextWithoutEnding("a\r\n"), "a");
  // A carriage return counts as part of the ending only when a line feed follows it.
  EXPECT_EQ(lineTextWithoutEnding("a\r"), "a\r");
  EXPECT_EQ(lineTextWithoutEnding("a"), "a");
}

TEST(HighlightedDiff, ManyThreadsShareRegistryAndTheme) {
  auto theme = testTheme();
  auto registry = sharedGrammarRegistry();
  const auto expected = highlightDiffSplit(fullFile(), *registry, *theme, {});
  // Integers rather than bool, because std::vector<bool> packs its elements into shared words and
  // threads writing neighbouring ones would race. Here each thread writes one element of its own.
  std::vector<int> same(6, 0);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < same.size(); ++i) {
    // The index is captured by value because the loop goes on changing it; everything else is
    // captured by reference and lives until the joins below.
    threads.emplace_back([&, i] {
      bool ok = true;
      for (int k = 0; k < 5; ++k) {
        auto lang = (i % 2 == 0) ? std::string("c") : std::string("cpp");
        auto got = highlightDiffSplit(fullFile(lang), *registry, *theme, {});
        if (lang == "c" && got != expected) ok = false;
        // The rows come from the diff and not from the language, so the C++ results must match in
        // number even though their tokens are not compared.
        if (got.size() != expected.size()) ok = false;
      }
      same[i] = ok;
    });
  }
  // The joins must come before the results are read: they make the threads' writes visible, and
  // destroying a thread that is still joinable would end the program.
  for (auto& t : threads) t.join();
  for (int v : same) EXPECT_EQ(v, 1);
}

// Unchanged old lines take the new side's tokens only where both sides' tokenizer states agree: a removed comment
// opener leaves the old side's unchanged lines inside the comment, and the old side must still show them so.
TEST(HighlightedDiff, EachSideKeepsItsOwnTokenizerState) {
  const char* oldText = "int a;\n/* x\nint b;\n*/\nint c;\nint d;\n";
  const char* newText = "int a;\nint b;\nint c;\nint d;\n";
  const char* patch =
      "diff --git a/f.c b/f.c\n--- a/f.c\n+++ b/f.c\n"
      "@@ -1,6 +1,4 @@\n int a;\n-/* x\n int b;\n-*/\n int c;\n int d;\n";
  auto file = TolverDiffsTest::makeFull(TolverDiffs::parseSingleFileDiff(patch), oldText, newText);
  file.lang = "c";
  auto theme = testTheme();
  auto grammar = sharedGrammarRegistry()->compiledGrammar("source.c");
  ASSERT_TRUE(grammar);
  const auto oldTokens = grammar->tokenizeLines(oldText);
  const auto newTokens = grammar->tokenizeLines(newText);
  const auto expect = [&](const StyledLine& line, const std::vector<std::vector<Token>>& full, std::int64_t number) {
    const std::string text = textOf(line);
    const auto want = styledTokens(text, full[static_cast<std::size_t>(number - 1)], *theme);
    // A fatal assertion leaves only this lambda, which is enough to keep the loop below from
    // indexing past the shorter list.
    ASSERT_EQ(line.tokens.size(), want.size()) << text;
    for (std::size_t k = 0; k < want.size(); ++k) {
      EXPECT_EQ(line.tokens[k].text, want[k].text) << text;
      EXPECT_EQ(line.tokens[k].foreground, want[k].foreground) << text;
    }
  };
  int lefts = 0;
  for (const auto& event : highlightDiffSplit(file, *sharedGrammarRegistry(), *theme, {})) {
    const auto* pair = std::get_if<StyledDiffPair>(&event.kind);
    if (!pair) continue;
    if (pair->left) {
      ++lefts;
      expect(*pair->left, oldTokens, *pair->left->oldLineNumber);
    }
    if (pair->right) expect(*pair->right, newTokens, *pair->right->newLineNumber);
  }
  // The hunk spans the whole old text, four context lines and two deletions. Counting them keeps
  // the test from passing when no pairs are produced.
  EXPECT_EQ(lefts, 6);
}

// Lines styled one at a time, asked for from the bottom up, then top down, then at random, equal the lines of the
// whole-file highlighting on both sides: with comments opened and closed on one side only, a new file (no old side)
// and a deleted one (no new side), and a language without a grammar.
TEST(DiffLineStyler, LinesAskedInAnyOrderEqualTheWholeFilesHighlighting) {
  struct Case {
    const char* name;
    std::string oldText, newText, hunks;
    const char* lang;
  };
  const std::vector<Case> cases = {
      {"comments", "int a;\n/* x\nint b;\n*/\nint c;\nint d;\n/* y */ int e;\n",
       "int a;\nint b;\n/* z\nint c;\n*/\nint d;\nint e; /* w\n",
       "@@ -1,7 +1,7 @@\n int a;\n-/* x\n int b;\n-*/\n+/* z\n int c;\n+*/\n int d;\n-/* y */ int e;\n+int e; /* w\n", "c"},
      {"shared", kOld, kNew, std::string(kPatch).substr(std::string(kPatch).find("@@")), "c"},
      {"added", "", "/* a\nb */\nint c = 1;\n", "@@ -0,0 +1,3 @@\n+/* a\n+b */\n+int c = 1;\n", "c"},
      {"removed", "/* a\nb */\nint c = 1;\n", "", "@@ -1,3 +0,0 @@\n-/* a\n-b */\n-int c = 1;\n", "c"},
      {"no grammar", "one\ntwo\n", "one\n2\n", "@@ -1,2 +1,2 @@\n one\n-two\n+2\n", "text"},
  };
  auto theme = testTheme();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = TolverDiffsTest::makeFull(
        TolverDiffs::parseSingleFileDiff("diff --git a/f.c b/f.c\n--- a/f.c\n+++ b/f.c\n" + c.hunks), c.oldText, c.newText);
    file.lang = c.lang;
    // Keyed by zero-based index, as the styler is asked for lines, so line number 1 is stored
    // under 0.
    std::map<std::int64_t, std::vector<StyledToken>> wantOld, wantNew;
    TolverDiffs::BaseDiffOptions options;
    // Without this the folded lines would produce no pairs, and the maps could not hold every line
    // of both sides as the size checks demand.
    options.expandUnchanged = true;
    for (const auto& event : highlightDiffSplit(file, *sharedGrammarRegistry(), *theme, options)) {
      const auto* pair = std::get_if<StyledDiffPair>(&event.kind);
      if (!pair) continue;
      if (pair->left) wantOld[*pair->left->oldLineNumber - 1] = pair->left->tokens;
      if (pair->right) wantNew[*pair->right->newLineNumber - 1] = pair->right->tokens;
    }
    ASSERT_EQ(wantOld.size(), file.deletionLines.size());
    ASSERT_EQ(wantNew.size(), file.additionLines.size());
    const auto check = [&](const std::vector<std::size_t>& order) {
      // A fresh styler for each order, so that no state left by an earlier order can help or hide
      // a mistake in this one.
      DiffLineStyler styler(file, *sharedGrammarRegistry(), *theme);
      EXPECT_EQ(styler.hasGrammar(), std::string(c.lang) != "text");
      for (const auto i : order) {
        // The order runs to the longer side's length, so the shorter side has to be guarded; for
        // an added file the old side is never asked for here.
        if (i < file.deletionLines.size()) {
          EXPECT_EQ(styler.oldLine(i), wantOld[static_cast<std::int64_t>(i)]) << "old " << i;
        }
        if (i < file.additionLines.size()) {
          EXPECT_EQ(styler.newLine(i), wantNew[static_cast<std::int64_t>(i)]) << "new " << i;
        }
      }
      // The index just past the end must give nothing; for a side with no lines that is index 0.
      EXPECT_FALSE(styler.oldLine(file.deletionLines.size()));
      EXPECT_FALSE(styler.newLine(file.additionLines.size()));
    };
    const std::size_t n = std::max(file.deletionLines.size(), file.additionLines.size());
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = n - 1 - i;
    check(order);
    std::reverse(order.begin(), order.end());
    check(order);
    // A fixed seed gives the same shuffle on each run, so a failure can be repeated.
    std::uint32_t seed = 7;
    for (std::size_t i = n; i > 1; --i) {
      seed = seed * 1664525u + 1013904223u;
      // Swaps position i-1 with one in 0 to i-1. The low bits are shifted out because they vary
      // poorly: with an odd factor and an odd addend the lowest just alternates. For seven lines
      // the first seed is 1025555898, which shifted is 4006077, and modulo 7 gives 5, so positions
      // 6 and 5 are swapped.
      std::swap(order[i - 1], order[(seed >> 8) % i]);
    }
    check(order);
  }
}

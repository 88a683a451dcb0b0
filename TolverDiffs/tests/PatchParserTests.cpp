#include "TolverDiffs/PatchParser.h"

#include "FixtureFiles.h"
#include "Platform/Regex.h"
#include "Platform/Text.h"
#include "TolverDiffs/Constants/HalvetRegex.h"
#include "TolverDiffs/PatchParserInternal.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace TolverDiffs;
using TolverDiffsTest::fixture;

namespace {

const FileDiffMetadata* findFile(const ParsedPatch& p, const std::string& name) {
  for (const auto& f : p.files)
    if (f.name == name) return &f;
  return nullptr;
}

// Every hunk's blocks hold exactly the lines its header announces.
void expectBodiesMatchCounts(const FileDiffMetadata& f, const std::string& where) {
  for (const Hunk& h : f.hunks) {
    std::int64_t context = 0, deletions = 0, additions = 0;
    for (const auto& c : h.hunkContent) {
      if (auto* ctx = std::get_if<ContextContent>(&c)) context += ctx->lines;
      else {
        deletions += std::get<ChangeContent>(c).deletions;
        additions += std::get<ChangeContent>(c).additions;
      }
    }
    EXPECT_EQ(context + deletions, h.deletionCount) << where << " " << f.name << " " << h.hunkSpecs;
    EXPECT_EQ(context + additions, h.additionCount) << where << " " << f.name << " " << h.hunkSpecs;
  }
}

// The text with its `index`-th line (0-based, counted at "\n") removed.
std::string withoutLine(const std::string& text, std::size_t index) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
  const std::size_t end = text.find('\n', start);
  return text.substr(0, start) + text.substr(end + 1);
}

// The 0-based number of the first line that equals `line` (without its "\n").
std::size_t lineNumber(const std::string& text, const std::string& line) {
  const std::size_t at = text.find("\n" + line + "\n");
  EXPECT_NE(at, std::string::npos) << line;
  return static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n')) + 1;
}

FileDiffMetadata parseOne(const std::string& text, bool throwOnError = true) {
  auto p = parsePatchContent(text, std::nullopt, throwOnError);
  EXPECT_EQ(p.files.size(), 1u);
  return p.files.empty() ? FileDiffMetadata{} : p.files[0];
}

}  // namespace

TEST(SplitText, PiecesAroundZeroWidthMatches) {
  struct Case {
    std::string text;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"a\nb\n", {"a\n", "b\n", ""}},
      {"a\nb", {"a\n", "b"}},
      {"", {""}},
      {"\n\n", {"\n", "\n", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitText(c.text, HalvetRegex::lineSplit()), c.pieces) << c.text;
  // A text that begins with a match yields no empty first piece.
  EXPECT_EQ(splitText("@@ a\n@@ b\n", HalvetRegex::hunkSplit()), (std::vector<std::string>{"@@ a\n", "@@ b\n"}));
  EXPECT_EQ(splitText("x", HalvetRegex::hunkSplit()), (std::vector<std::string>{"x"}));
}

TEST(CaptureGroups, AbsentGroupsAndNoMatch) {
  auto g = captureGroups(HalvetRegex::hunkHeader(), "@@ -3 +4,2 @@\n");
  ASSERT_TRUE(g);
  ASSERT_EQ(g->size(), 6u);
  EXPECT_EQ(*(*g)[1], "3");
  EXPECT_FALSE((*g)[2]);
  EXPECT_EQ(*(*g)[4], "2");
  EXPECT_FALSE((*g)[5]);
  EXPECT_FALSE(captureGroups(HalvetRegex::hunkHeader(), "@@@ -1 -1 +1 @@@"));
}

TEST(SmallHelpers, LinesAndTerminators) {
  EXPECT_EQ(splitLinesKeepingTerminators("a\nb"), (std::vector<std::string>{"a\n", "b"}));
  EXPECT_EQ(splitLinesKeepingTerminators("a\n"), (std::vector<std::string>{"a\n"}));
  EXPECT_TRUE(splitLinesKeepingTerminators("").empty());
  EXPECT_EQ(trimTrailingNewline("x\r\n"), "x");
  EXPECT_EQ(trimTrailingNewline("x\r"), "x\r");
  EXPECT_EQ(trimTrailingNewline("x\n\n"), "x\n");
  EXPECT_FALSE(parseDiffLine(""));
  EXPECT_FALSE(parseDiffLine("x"));
  EXPECT_EQ(*parseDiffLine("+"), (ParsedLine{ParsedLine::Kind::addition, "\n"}));
  EXPECT_EQ(*parseDiffLine("\\ No newline"), (ParsedLine{ParsedLine::Kind::noNewline, " No newline"}));
  EXPECT_EQ(*parseDiffLine(" a\n"), (ParsedLine{ParsedLine::Kind::context, "a\n"}));
}

TEST(PatchParser, EmptyAndFilelessTexts) {
  auto empty = parsePatchContent("");
  EXPECT_EQ(empty.patchMetadata, std::optional<std::string>(""));
  EXPECT_TRUE(empty.files.empty());
  auto all = parsePatchFiles("");
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0], empty);

  auto prose = parsePatchContent("just some words\nno diff here\n");
  EXPECT_EQ(prose.patchMetadata, std::optional<std::string>("just some words\nno diff here\n"));
  EXPECT_TRUE(prose.files.empty());
}

TEST(PatchParser, GitFixtureWithEveryKindOfChange) {
  const std::string text = fixture("mixed.patch");
  auto patch = parsePatchContent(text, std::nullopt, true);
  EXPECT_FALSE(patch.patchMetadata);  // begins with a file
  ASSERT_EQ(patch.files.size(), 9u);

  const auto* added = findFile(patch, "added.txt");
  ASSERT_TRUE(added);
  EXPECT_EQ(added->type, ChangeType::new_);
  EXPECT_EQ(added->mode, std::optional<std::string>("100644"));
  EXPECT_EQ(added->prevObjectId, std::optional<std::string>("0000000"));
  EXPECT_EQ(added->newObjectId, std::optional<std::string>("c15acb9"));
  EXPECT_FALSE(added->prevName);
  ASSERT_EQ(added->hunks.size(), 1u);
  EXPECT_EQ(added->hunks[0].collapsedBefore, 0);
  EXPECT_EQ(added->additionLines, (std::vector<std::string>{"brand new file\n", "with two lines\n"}));
  EXPECT_TRUE(added->deletionLines.empty());

  const auto* removed = findFile(patch, "old.txt");
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->type, ChangeType::deleted);
  EXPECT_EQ(removed->mode, std::optional<std::string>("100644"));
  EXPECT_EQ(removed->hunks[0].additionStart, 0);
  EXPECT_EQ(removed->hunks[0].collapsedBefore, 0);

  // "Binary files a/blob.bin and b/blob.bin differ": flagged, so it is not mistaken for a mode-only change.
  const auto* binary = findFile(patch, "blob.bin");
  ASSERT_TRUE(binary);
  EXPECT_EQ(binary->type, ChangeType::change);
  EXPECT_TRUE(binary->hunks.empty());
  EXPECT_EQ(binary->mode, std::optional<std::string>("100644"));
  EXPECT_TRUE(binary->isBinary);

  const auto* rename = findFile(patch, "digits.txt");
  ASSERT_TRUE(rename);
  EXPECT_EQ(rename->type, ChangeType::renamePure);
  EXPECT_EQ(rename->prevName, std::optional<std::string>("numbers.txt"));
  EXPECT_TRUE(rename->hunks.empty());

  // "copy from source.c" / "copy to copied.c" with "similarity index 83%": a copy, whose source stays.
  const auto* copy = findFile(patch, "copied.c");
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->type, ChangeType::copyChanged);
  EXPECT_EQ(copy->prevName, std::optional<std::string>("source.c"));
  EXPECT_FALSE(copy->isBinary);
  ASSERT_EQ(copy->hunks.size(), 1u);
  EXPECT_EQ(copy->hunks[0].hunkContext, std::optional<std::string>("copy source line 2"));
  EXPECT_EQ(copy->hunks[0].collapsedBefore, 2);

  const auto* modeOnly = findFile(patch, "run.sh");
  ASSERT_TRUE(modeOnly);
  EXPECT_EQ(modeOnly->prevMode, std::optional<std::string>("100644"));
  EXPECT_EQ(modeOnly->mode, std::optional<std::string>("100755"));
  EXPECT_EQ(modeOnly->type, ChangeType::change);
  EXPECT_TRUE(modeOnly->hunks.empty());
  EXPECT_FALSE(modeOnly->isBinary);

  const auto* noEol = findFile(patch, "nonl.txt");
  ASSERT_TRUE(noEol);
  ASSERT_EQ(noEol->hunks.size(), 1u);
  EXPECT_TRUE(noEol->hunks[0].noEOFCRDeletions);
  EXPECT_TRUE(noEol->hunks[0].noEOFCRAdditions);
  EXPECT_EQ(noEol->deletionLines, (std::vector<std::string>{"no newline at end"}));
  EXPECT_EQ(noEol->additionLines, (std::vector<std::string>{"no newline at end, edited"}));

  const auto* crlf = findFile(patch, "crlf.txt");
  ASSERT_TRUE(crlf);
  EXPECT_EQ(crlf->deletionLines, (std::vector<std::string>{"line one\r\n", "line two\r\n", "line three\r\n"}));
  EXPECT_EQ(crlf->additionLines, (std::vector<std::string>{"line one\r\n", "line 2\r\n", "line three\r\n"}));

  const auto* greek = findFile(patch, "greek.txt");
  ASSERT_TRUE(greek);
  ASSERT_EQ(greek->hunks.size(), 2u);
  const Hunk& h0 = greek->hunks[0];
  const Hunk& h1 = greek->hunks[1];
  EXPECT_EQ(h0.hunkSpecs, "@@ -1,6 +1,6 @@\n");
  EXPECT_FALSE(h0.hunkContext);
  EXPECT_EQ(h0.collapsedBefore, 0);
  EXPECT_EQ(h0.unifiedLineCount, 7);
  EXPECT_EQ(h0.splitLineCount, 6);
  EXPECT_EQ(h1.collapsedBefore, 8);  // new lines 7..14 hidden
  EXPECT_EQ(h1.hunkContext, std::optional<std::string>("xi"));
  EXPECT_EQ(h1.splitLineStart, 6 + 8);
  EXPECT_EQ(h1.unifiedLineStart, 7 + 8);
  EXPECT_EQ(h1.deletionLineIndex, 6);
  EXPECT_EQ(h1.additionLineIndex, 6);
  ASSERT_EQ(h1.hunkContent.size(), 4u);
  EXPECT_EQ(std::get<ChangeContent>(h1.hunkContent[3]), (ChangeContent{0, 12, 1, 12}));
  EXPECT_EQ(greek->unifiedLineCount, h1.unifiedLineStart + h1.unifiedLineCount);
  EXPECT_EQ(greek->splitLineCount, h1.splitLineStart + h1.splitLineCount);
  EXPECT_EQ(greek->deletionLines.size(), 12u);
  EXPECT_EQ(greek->additionLines.size(), 13u);
  EXPECT_TRUE(greek->isPartial);
  EXPECT_FALSE(greek->lang);
}

TEST(PatchParser, MailedPatchesAndCacheKeys) {
  const std::string two = fixture("mailed-two.patch");
  auto patches = parsePatchFiles(two, std::string("p"), true);
  ASSERT_EQ(patches.size(), 2u);
  ASSERT_TRUE(patches[0].patchMetadata);
  EXPECT_EQ(patches[0].patchMetadata->rfind("From ", 0), 0u);
  EXPECT_NE(patches[0].patchMetadata->find("Subject: [PATCH 1/2] Edit several files"), std::string::npos);
  EXPECT_EQ(patches[0].files[0].cacheKey, std::optional<std::string>("p-0-0"));
  EXPECT_EQ(patches[0].files[1].cacheKey, std::optional<std::string>("p-0-1"));
  ASSERT_EQ(patches[1].files.size(), 1u);
  EXPECT_EQ(patches[1].files[0].cacheKey, std::optional<std::string>("p-1-0"));
  EXPECT_EQ(patches[1].files[0].name, "greek.txt");

  // The signature "-- " and the version line after the last hunk lie past its line counts: not part of it.
  const auto& last = patches[1].files[0];
  ASSERT_EQ(last.hunks.size(), 1u);
  EXPECT_EQ(last.hunks[0].deletionLines, 0);
  EXPECT_EQ(last.hunks[0].additionLines, 1);
  EXPECT_EQ(static_cast<std::int64_t>(last.deletionLines.size()), last.hunks[0].deletionCount);
  EXPECT_EQ(static_cast<std::int64_t>(last.additionLines.size()), last.hunks[0].additionCount);
  EXPECT_EQ(last.deletionLines.back(), "extra\n");
  EXPECT_EQ(last.additionLines.back(), "kappa2\n");
  EXPECT_FALSE(last.isDamaged);

  auto keyed = parsePatchContent(fixture("mixed.patch"), std::string("p"));
  EXPECT_EQ(keyed.files[1].cacheKey, std::optional<std::string>("p-1"));
  EXPECT_FALSE(parsePatchContent(fixture("mixed.patch")).files[0].cacheKey);
}

TEST(PatchParser, BinaryAndSingleMailedPatch) {
  // A "GIT binary patch" body is header text: one file, no hunks, no lines.
  auto binary = parseOne(fixture("binary.patch"));
  EXPECT_EQ(binary.name, "blob.bin");
  EXPECT_TRUE(binary.hunks.empty());
  EXPECT_TRUE(binary.deletionLines.empty());
  EXPECT_EQ(binary.newObjectId.has_value(), true);

  auto mailed = parsePatchFiles(fixture("mailed-one.patch"), std::nullopt, true);
  ASSERT_EQ(mailed.size(), 1u);
  ASSERT_FALSE(mailed[0].files.empty());
  EXPECT_EQ(mailed[0].files[0].name, "added.txt");
  EXPECT_NE(mailed[0].patchMetadata->find("Body of the commit message."), std::string::npos);
}

TEST(PatchParser, PlainUnifiedDiffs) {
  auto renamed = parseOne(fixture("plain-unified.patch"));
  EXPECT_EQ(renamed.name, "greek-new.txt");  // the timestamp after the tab is not part of the name
  EXPECT_EQ(renamed.prevName, std::optional<std::string>("greek-old.txt"));
  EXPECT_EQ(renamed.type, ChangeType::renameChanged);
  EXPECT_EQ(renamed.hunks.size(), 2u);

  auto pure = parseOne("--- a.txt\n+++ b.txt\n");
  EXPECT_EQ(pure.type, ChangeType::renamePure);
  auto created = parseOne("--- /dev/null\n+++ x\n@@ -0,0 +1 @@\n+x\n");
  EXPECT_EQ(created.type, ChangeType::change);
  EXPECT_EQ(created.name, "x");
  EXPECT_FALSE(created.prevName);
  // Git extended headers mean nothing without "diff --git" lines.
  auto same = parseOne("--- f\n+++ f\nnew file mode 100644\n@@ -1 +1 @@\n-a\n+b\n");
  EXPECT_EQ(same.type, ChangeType::change);
  EXPECT_FALSE(same.mode);

  // A deleted line "-- x" (patch line "--- x") inside a hunk body is a deleted line, not a new file.
  auto inBody = parseOne("--- f\n+++ f\n@@ -1,2 +1 @@\n a\n--- x\n");
  EXPECT_EQ(inBody.deletionLines, (std::vector<std::string>{"a\n", "-- x\n"}));
  // After the body, a "--- " line starts the next file.
  auto two = parsePatchContent("--- f\n+++ f\n@@ -1 +1 @@\n-a\n+b\n--- g\n+++ g\n@@ -1 +1 @@\n-c\n+d\n", std::nullopt, true);
  EXPECT_EQ(two.files.size(), 2u);
}

// Hunk headers read by hand where they are plain, by the pattern otherwise: both give what the pattern alone gives.
TEST(PatchParser, HunkHeaderFieldsAreThePatternsGroups) {
  const std::vector<std::string> lines = {
      "@@ -1 +1 @@\n", "@@ -1,2 +3,4 @@\n", "@@ -1,2 +3,4 @@ int main()\n", "@@ -1 +1 @@ \n", "@@ -1 +1 @@\r\n",
      "@@ -1 +1 @@ x\r\n", "@@ -1 +1 @@x\n", "@@ -1 +1 @@@\n", "@@ -1 +1 @@", "@@ -1 +1 @@ caf\xC3\xA9", "@@ -1, +1 @@\n",
      "@@ -1 +1,@@\n", "@@ -1 +1@@\n", "@@ -1  +1 @@\n", "@@ -x +1 @@\n", "@@ - +1 @@\n", "@@ -12\xD9\xA3 +1 @@\n",
      "@@ -1 +\xD9\xA3 @@\n", "@@ -1 +1 @@ a\rb\n", "@@ -1 +1\r@@ -2 +2 @@\n", "@@ -007,0 +0,000 @@\n", "@@ -1 +1 @@\t\n",
      "@@ -1\xC3\xA9 +1 @@\n", "@@ -1 +1 @@ \xE2\x80\xA8x\n",
  };
  for (const auto& line : lines) {
    SCOPED_TRACE(line);
    const auto got = detail::matchHunkHeader(line);
    const auto m = HalvetRegex::hunkHeader().firstMatch(line);
    if (!m || m->range(0)->begin != 0) {
      EXPECT_FALSE(got);
      continue;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(got->oldStart, *m->group(line, 1));
    EXPECT_EQ(got->oldCount, m->group(line, 2));
    EXPECT_EQ(got->newStart, *m->group(line, 3));
    EXPECT_EQ(got->newCount, m->group(line, 4));
    ASSERT_EQ(got->section.has_value(), m->range(5).has_value());
    if (got->section) {
      std::string want = line.substr(m->range(5)->begin);
      if (!want.empty() && want.back() == '\n') want.pop_back();
      if (!want.empty() && want.back() == '\r') want.pop_back();
      EXPECT_EQ(*got->section, want);
    }
  }
}

// The header lines read by hand give the patterns' groups, on the common forms and on the bytes the patterns treat
// in their own way (white space and line ends of other scripts, quotes, lazy and greedy groups, absent parts).
TEST(PatchParser, HeaderLineFieldsAreThePatternsGroups) {
  const std::vector<std::string> gitLines = {
      "diff --git a/x b/x", "diff --git a/a b/c b/a b/c", "diff --git a/x b/", "diff --git a/ b/x", "diff --git a/x  b/y",
      "diff --git a/x\tb b/y\t", "diff --git b/x a/x", "diff --gitx a/x b/x", "diff --git", "diff --git  a/x b/x",
      "diff --git \"a/x y\" \"b/x y\"", "diff --git a/x \"b/y\"", "diff --git \"a/x\" b/y", "diff --git a/x\"q b/y",
      "diff --git a/caf\xC3\xA9 b/caf\xC3\xA9", "diff --git a/x b/y\rz", "diff --git a/x\xC2\x85 b/y", "DIFF --git a/x b/x",
      "diff --git a/x b/y b/", "diff --git a/\x01 b/\x7f",
  };
  for (const auto& t : gitLines) {
    SCOPED_TRACE(t);
    const auto got = detail::matchGitDiffHeader(t);
    const auto m = HalvetRegex::gitDiffHeader().firstMatch(t);
    ASSERT_EQ(got.has_value(), m.has_value());
    if (!m) continue;
    const auto range = [&](std::size_t g) -> std::optional<std::pair<std::size_t, std::size_t>> {
      if (auto r = m->range(g)) return std::make_pair(r->begin, r->end);
      return std::nullopt;
    };
    EXPECT_EQ(got->oldQuoted, range(1));
    EXPECT_EQ(got->oldPlain, range(2));
    EXPECT_EQ(got->newQuoted, range(3));
    EXPECT_EQ(got->newPlain, range(4));
  }
  const std::vector<std::string> fileLines = {
      "--- a/x\n", "+++ b/x\n", "--- a/x\tdate\n", "--- /dev/null\n", "---  \t a/x y\r\n", "---a/x\n", "--- c/x\n",
      "--- a/\n", "--- a/\tx\n", "--- \n", "---  \n", "--- \v\n", "---\n", "---", "--- x", "+++ b/caf\xC3\xA9\n",
      "---\xC2\xA0" "a/x\n", "--- \xC2\xA0" "b/x\n", "---\xE2\x80\xA8x\n", "--- \xC3\xA9\n", "--- a\n", "+++ b/x\rz\n",
      "--- \x0c" "a/x\n", "--- ab/x\n", "--- -\n", "+++\tb/\xC3\xA9\n",
  };
  for (const bool isGit : {true, false}) {
    const platform::Regex& pattern = isGit ? HalvetRegex::gitFileHeader() : HalvetRegex::fileHeader();
    for (const auto& line : fileLines) {
      SCOPED_TRACE(line + (isGit ? " (git)" : " (plain)"));
      const auto got = detail::matchFileHeader(line, isGit);
      const auto m = pattern.firstMatch(line);
      ASSERT_EQ(got.has_value(), m.has_value());
      if (!m) continue;
      EXPECT_EQ(got->kind, *m->group(line, 1));
      EXPECT_EQ(got->name, *m->group(line, 2));
    }
  }
  const std::vector<std::string> indexLines = {
      "index 1a2b..3c4d", "index 1a2b..3c4d 100644", "index 1A2B..3C4D 100644", "INDEX ab..cd", "index ab..cd ",
      "index ab..cd 10x", "index ab...cd", "index ..cd", "index ab..", "index ab..cd  100644", "index ab..cd 100644 x",
      "index ab.cd", "index ab..cd\r1", "index ab..cd \xD9\xA3", "index ab..cg", "index", "index gh..ij", "indexab..cd",
  };
  for (const auto& t : indexLines) {
    SCOPED_TRACE(t);
    const auto got = detail::matchIndexLine(t);
    const auto m = HalvetRegex::indexLine().firstMatch(t);
    ASSERT_EQ(got.has_value(), m.has_value());
    if (!m) continue;
    EXPECT_EQ(got->prevObjectId, *m->group(t, 1));
    EXPECT_EQ(got->newObjectId, *m->group(t, 2));
    EXPECT_EQ(got->mode, m->group(t, 3));
  }
  const std::string id(40, 'a');
  const std::vector<std::string> fromLines = {
      "From " + id + " Mon Sep 17 00:00:00 2001\n", "From " + id + " Mon Sep 17 00:00:00 2001\r\n",
      "From " + id + id.substr(0, 24) + " Mon Sep 17 00:00:00 2001\n", "From " + id + "b Mon Sep 17 00:00:00 2001\n",
      "From " + id + " Mon Sep  7 00:00:00 2001\n", "From " + id + " Mon Sep 7 00:00:00 2001\n",
      "From " + id + " Mon Sep 177 00:00:00 2001\n", "From " + id + " mon Sep 17 00:00:00 2001\n",
      "From " + id + " Mon Sep 17 00:00:00 2001 +0000\n", "From " + id + " Mon Sep 17 00:00:00 2001\r\r\n",
      "From " + id + " Mon Sep 17 00:00:00 2001\v\n", "From " + id + " Mon Sep 17 00:00:00 2001\xC2\x85\n",
      "From " + id + " Mon Sep 17 00:00:00 2001\xE2\x80\xA8", "From " + id + " Mon Sep 17 00:00:00 20011\n",
      "From " + id + " Mon Sep 17 0:00:00 2001\n", "From " + std::string(40, 'A') + " Mon Sep 17 00:00:00 2001\n",
      "From " + id.substr(1) + " Mon Sep 17 00:00:00 2001\n", "From someone@example.com Mon Sep 17 00:00:00 2001\n",
      "From " + id + " Mon Sep 17 00:00:00 2001\r\v\n", "From " + id + " M\xC3\xA9n Sep 17 00:00:00 2001\n", "From ",
  };
  for (const auto& line : fromLines) {
    SCOPED_TRACE(line);
    EXPECT_EQ(detail::isMboxFromLine(line), HalvetRegex::mboxFromLine().matches(detail::withoutTerminator(line)));
  }
}

// The same over every header line of the patches git wrote (the fixtures: mailed patches, renames, copies, modes,
// binary files, quoted and non-ASCII names, odd line ends).
TEST(PatchParser, HeaderLinesOfRealPatchesReadAsThePatternsReadThem) {
  const char* files[] = {"binary.patch",      "greek-no-index.patch", "latin1.patch",         "mailed-one.patch",
                         "mailed-two.patch",  "mbox-from-lines.patch", "mixed.patch",         "odd-line-ends.patch",
                         "plain-unified.patch", "prefixed-names.patch", "quoted-names.patch", "rename-pure.patch",
                         "sql-comments.patch", "trim-multi.patch"};
  std::size_t compared = 0;
  for (const char* name : files) {
    std::string repaired;
    const std::string raw = fixture(name);
    const std::string_view text = detail::validUtf8(raw, repaired);
    detail::PatchLineCursor lines(text);
    std::string_view line;
    while (lines.next(line)) {
      SCOPED_TRACE(std::string(name) + ": " + std::string(line));
      const std::string_view t = platform::trimmed(line);
      if (line.starts_with("diff --git")) {
        const auto m = HalvetRegex::gitDiffHeader().firstMatch(t);
        const auto got = detail::matchGitDiffHeader(t);
        ASSERT_EQ(got.has_value(), m.has_value());
        if (m) {
          EXPECT_EQ(got->oldPlain.has_value(), m->range(2).has_value());
          EXPECT_EQ(got->newPlain.has_value(), m->range(4).has_value());
          if (got->newPlain) {
            EXPECT_EQ(got->newPlain->first, m->range(4)->begin);
          }
        }
        ++compared;
      } else if (line.starts_with("---") || line.starts_with("+++")) {
        for (const bool isGit : {true, false}) {
          const auto m = (isGit ? HalvetRegex::gitFileHeader() : HalvetRegex::fileHeader()).firstMatch(line);
          const auto got = detail::matchFileHeader(line, isGit);
          ASSERT_EQ(got.has_value(), m.has_value());
          if (m) {
            EXPECT_EQ(got->name, *m->group(line, 2));
          }
        }
        ++compared;
      } else if (line.starts_with("index ")) {
        const auto m = HalvetRegex::indexLine().firstMatch(t);
        const auto got = detail::matchIndexLine(t);
        ASSERT_EQ(got.has_value(), m.has_value());
        if (m) {
          EXPECT_EQ(got->mode, m->group(t, 3));
        }
        ++compared;
      } else if (line.starts_with("From ")) {
        EXPECT_EQ(detail::isMboxFromLine(line), HalvetRegex::mboxFromLine().matches(detail::withoutTerminator(line)));
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 60u);
}

TEST(PatchParser, HunkHeaders) {
  const std::string head = "diff --git a/f b/f\n--- a/f\n+++ b/f\n";
  auto counts = parseOne(head + "@@ -3 +3 @@\n-a\n+b\n");
  EXPECT_EQ(counts.hunks[0].deletionCount, 1);
  EXPECT_EQ(counts.hunks[0].additionCount, 1);
  EXPECT_FALSE(counts.hunks[0].hunkContext);
  EXPECT_EQ(parseOne(head + "@@ -1,2 +1,2 @@ func main()\n a\n-b\n+c\n").hunks[0].hunkContext,
            std::optional<std::string>("func main()"));
  EXPECT_EQ(parseOne(head + "@@ -1,2 +1,2 @@ \n a\n-b\n+c\n").hunks[0].hunkContext, std::optional<std::string>(""));
  auto two = parseOne(head + "@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n@@ -10,3 +10,3 @@\n j\n-k\n+K\n l\n");
  EXPECT_EQ(two.hunks[0].collapsedBefore, 0);
  EXPECT_EQ(two.hunks[1].collapsedBefore, 6);

  const std::string huge = head + "@@ -99999999999999999999 +1 @@\n-a\n+b\n";
  try {
    parsePatchContent(huge, std::nullopt, true);
    FAIL() << "expected an error";
  } catch (const DiffParseError& e) {
    EXPECT_EQ(e.kind(), DiffParseError::Kind::malformedHunkHeader);
    EXPECT_EQ(e.payload(), "@@ -99999999999999999999 +1 @@\n");
  }
  auto lenient = parsePatchContent(huge, std::nullopt, false);
  ASSERT_EQ(lenient.files.size(), 1u);
  EXPECT_TRUE(lenient.files[0].hunks.empty());
  EXPECT_TRUE(lenient.files[0].deletionLines.empty());

  // Digits of another script match \d but are no number.
  EXPECT_THROW(parsePatchContent(head + "@@ -\xD9\xA3 +1 @@\n-a\n+b\n", std::nullopt, true), DiffParseError);

  // A combined-diff header is no hunk header: read as header lines.
  auto combined = parsePatchContent("diff --git a/f b/f\n@@@ -1 -1 +1 @@@\n- a\n", std::nullopt, true);
  ASSERT_EQ(combined.files.size(), 1u);
  EXPECT_TRUE(combined.files[0].hunks.empty());

  // Huge but readable numbers saturate instead of overflowing (leniently: the first hunk is far shorter than
  // its counts, so the file is marked damaged).
  auto big = parsePatchContent(head + "@@ -9223372036854775807,9223372036854775807 +9223372036854775807,9223372036854775807 @@\n-a\n+b\n"
                               "@@ -1 +1 @@\n-c\n+d\n", std::nullopt, false);
  ASSERT_EQ(big.files.size(), 1u);
  EXPECT_EQ(big.files[0].hunks.size(), 2u);
  EXPECT_EQ(big.files[0].hunks[1].collapsedBefore, 0);
  EXPECT_TRUE(big.files[0].isDamaged);
}

TEST(PatchParser, HunkBodies) {
  const std::string head = "diff --git a/f b/f\n--- a/f\n+++ b/f\n";
  auto f = parseOne(head + "@@ -1,3 +1,4 @@\n a\n-b\n+c\n+d\n e\n");
  const Hunk& h = f.hunks[0];
  ASSERT_EQ(h.hunkContent.size(), 3u);
  EXPECT_EQ(std::get<ContextContent>(h.hunkContent[0]), (ContextContent{1, 0, 0}));
  EXPECT_EQ(std::get<ChangeContent>(h.hunkContent[1]), (ChangeContent{1, 1, 2, 1}));
  EXPECT_EQ(std::get<ContextContent>(h.hunkContent[2]), (ContextContent{1, 3, 2}));
  EXPECT_EQ(h.unifiedLineCount, 5);
  EXPECT_EQ(h.splitLineCount, 4);
  EXPECT_EQ(h.additionLines, 2);
  EXPECT_EQ(h.deletionLines, 1);
  EXPECT_EQ(f.deletionLines, (std::vector<std::string>{"a\n", "b\n", "e\n"}));
  EXPECT_EQ(f.additionLines, (std::vector<std::string>{"a\n", "c\n", "d\n", "e\n"}));

  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> deletions, additions;
    bool noEofDel, noEofAdd;
  };
  const Case cases[] = {
      {"marker after added", "@@ -1 +1 @@\n-x\n+x\n\\ No newline at end of file\n", {"x\n"}, {"x"}, false, true},
      {"marker after context", "@@ -1 +1 @@\n x\n\\ No newline at end of file\n", {"x"}, {"x"}, true, true},
      {"marker first is ignored", "@@ -1 +0,0 @@\n\\ No newline at end of file\n-x\n", {"x\n"}, {}, false, false},
      {"marker after CRLF deletion", "@@ -1 +0,0 @@\n-x\r\n\\ No newline at end of file\n", {"x"}, {}, true, false},
      {"bare plus at the end", "@@ -0,0 +1 @@\n+", {}, {"\n"}, false, false},
      {"blank lines are skipped", "@@ -1,2 +1,3 @@\n a\n\n b\n+c\n\r\n\n", {"a\n", "b\n"}, {"a\n", "b\n", "c\n"}, false, false},
      {"unknown first character", "@@ -1 +1 @@\n-a\n#junk\n+b\n", {"a\n"}, {"b\n"}, false, false},
  };
  for (const auto& c : cases) {
    auto file = parseOne(head + c.body);
    EXPECT_EQ(file.deletionLines, c.deletions) << c.name;
    EXPECT_EQ(file.additionLines, c.additions) << c.name;
    ASSERT_EQ(file.hunks.size(), 1u) << c.name;
    EXPECT_EQ(file.hunks[0].noEOFCRDeletions, c.noEofDel) << c.name;
    EXPECT_EQ(file.hunks[0].noEOFCRAdditions, c.noEofAdd) << c.name;
  }
  // A blank line does not end the block around it.
  auto blank = parseOne(head + "@@ -1,2 +1,2 @@\n a\n\n b\n");
  EXPECT_EQ(blank.hunks[0].hunkContent.size(), 1u);
}

TEST(PatchParser, Errors) {
  // "@@ -a +b @@" is split off as a hunk piece but is no hunk header.
  const std::string bad = "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -1 +1 @@\n-a\n+b\n@@ -a +b @@\n-c\n";
  try {
    parsePatchContent(bad, std::nullopt, true);
    FAIL() << "expected an error";
  } catch (const DiffParseError& e) {
    EXPECT_EQ(e, DiffParseError::other("parsePatchContent: Invalid hunk"));
  }
  auto lenient = parsePatchContent(bad, std::nullopt, false);
  EXPECT_EQ(lenient.files[0].hunks.size(), 1u);
  EXPECT_TRUE(lenient.files[0].isDamaged);
}

TEST(PatchParser, NamesAndModesAreTrimmed) {
  auto f = parseOne("diff --git a/f b/f\r\nold mode 100644\r\nnew mode 100755\r\n");
  EXPECT_EQ(f.name, "f");
  EXPECT_EQ(f.prevMode, std::optional<std::string>("100644"));
  EXPECT_EQ(f.mode, std::optional<std::string>("100755"));
  auto idx = parseOne("diff --git a/f b/f\nindex ABC1234..def5678 100644\n");
  EXPECT_EQ(idx.prevObjectId, std::optional<std::string>("ABC1234"));
  EXPECT_EQ(idx.newObjectId, std::optional<std::string>("def5678"));
  EXPECT_EQ(idx.mode, std::optional<std::string>("100644"));
  auto pure = parseOne(fixture("rename-pure.patch"));
  EXPECT_EQ(pure.type, ChangeType::renamePure);
  EXPECT_EQ(pure.name, "numbers-final.txt");
  EXPECT_EQ(pure.prevName, std::optional<std::string>("digits.txt"));
}

TEST(PatchParser, InvalidUtf8IsReadRepaired) {
  auto f = parseOne(std::string("diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -1 +1 @@\n-caf\xE9\n+cafe\n"));
  EXPECT_EQ(f.deletionLines, (std::vector<std::string>{"caf\xEF\xBF\xBD\n"}));
  // Mailed patches with ill-formed bytes in a message, a hunk header's section, a body line cut short before its
  // line feed and a name read as their repaired text is, each patch and file in its place.
  const std::string two = fixture("mailed-two.patch");
  const auto second = two.find("From ", 1);
  ASSERT_NE(second, std::string::npos);
  const std::string mail = "From 0123456789abcdef0123456789abcdef01234567 Mon Sep 17 00:00:00 2001\n"
                           "Subject: [PATCH] caf\xE9\n\n---\n"
                           "diff --git a/n\xFF b/n\xFF\n--- a/n\xFF\n+++ b/n\xFF\n@@ -1,2 +1,2 @@ sec\xE2\x82\n a\n-b\xE2\x82\n+b\n";
  for (const std::string& text : {two.substr(0, second) + mail + two.substr(second), mail + two, two + mail}) {
    const auto repaired = platform::repairedUtf8(text);
    ASSERT_NE(repaired, text);
    EXPECT_EQ(parsePatchFiles(text, std::string("p")), parsePatchFiles(repaired, std::string("p")));
    EXPECT_EQ(parsePatchFiles(text).size(), 3u);
  }
  // Where the ill-formed byte stands decides which patch is read from its repaired copy, never where the patches
  // end: before the first mail, in a plain diff's mail, in a mail's "From" line, in a body line that reads like one,
  // at the very end, in two mails one after the other.
  const std::string from = "From 0123456789abcdef0123456789abcdef01234567 Mon Sep 17 00:00:00 2001";
  const std::string plain = from + "\nSubject: plain\n\n--- old/x\t2024\n+++ new/x\n@@ -1,2 +1,2 @@\n-a\xC0\n+b\n c\n";
  const std::string inBody = from + "\n\ndiff --git a/m b/m\n--- a/m\n+++ b/m\n@@ -1,2 +1,2 @@\n-x\n" + from +
                             "\xF5\n" + "+y\n";
  for (const std::string& text : {"note \xFF\n" + two, two.substr(0, second) + plain + two.substr(second),
                                  from + "\xE9\n" + two.substr(second), two + inBody, two + "\xFF", mail + mail + two}) {
    const auto repaired = platform::repairedUtf8(text);
    ASSERT_NE(repaired, text);
    for (const bool throwing : {false, true}) {
      const auto parse = [&](const std::string& t) -> std::optional<std::vector<ParsedPatch>> {
        try {
          return parsePatchFiles(t, std::string("p"), throwing);
        } catch (const DiffParseError&) {
          return std::nullopt;
        }
      };
      EXPECT_EQ(parse(text), parse(repaired)) << text;
    }
  }
  EXPECT_EQ(parsePatchFiles(two + inBody).size(), 3u);
}

// The fixtures below were written by git 2.39 (format-patch, diff) and diff -u; see fixtures/README.md.

TEST(PatchParserGitOutput, HunkBodiesEndAtTheirCounts) {
  // Every mailed patch ends with "-- " and git's version after its last hunk: neither belongs to that hunk.
  for (const char* name : {"mailed-one.patch", "mailed-two.patch", "mbox-from-lines.patch", "quoted-names.patch", "mixed.patch",
                           "odd-line-ends.patch", "trim-multi.patch"}) {
    auto patches = parsePatchFiles(fixture(name), std::nullopt, true);
    ASSERT_FALSE(patches.empty()) << name;
    for (const auto& p : patches) {
      for (const auto& f : p.files) {
        expectBodiesMatchCounts(f, name);
        EXPECT_FALSE(f.isDamaged) << name << " " << f.name;
        for (const auto& l : f.deletionLines) EXPECT_NE(l, "- \n") << name << " " << f.name;
      }
    }
  }
  auto one = parsePatchFiles(fixture("mailed-one.patch"), std::nullopt, true);
  const auto& last = one.at(0).files.back();
  EXPECT_EQ(last.name, "run.sh");  // mode change only: no hunk to take the signature
  const auto* greek = findFile(one[0], "greek.txt");
  ASSERT_TRUE(greek);
  EXPECT_EQ(greek->deletionLines.size(), 12u);
}

// A pure rename carries no content, so only the mail's diffstat ("| Bin") tells a binary file from a text file;
// the diffstat writes the two names as "{old => new}" around what they share, and may cut a long one at its front.
TEST(PatchParserGitOutput, PureRenamesOfBinaryFilesAreBinary) {
  const auto patches = parsePatchFiles(fixture("binary-renames.patch"), std::nullopt, true);
  ASSERT_EQ(patches.size(), 3u);
  struct Expected {
    std::size_t patch;
    std::string name, prevName;
    bool isBinary;
  };
  const std::string longName = "vendor/decNumber/a long name that the stat cuts short at its front, as git does for "
                               "names past its width.pdf";
  const std::vector<Expected> expected = {
      {0, "vendor/decNumber/decnumber.pdf", "src/decNumber/decnumber.pdf", true},
      {1, longName, "vendor/decNumber/d2.pdf", true},
      {2, "u.txt", "t.txt", false},
  };
  for (const auto& e : expected) {
    const auto& files = patches[e.patch].files;
    const auto f = std::find_if(files.begin(), files.end(), [&](const FileDiffMetadata& m) { return m.name == e.name; });
    ASSERT_NE(f, files.end()) << e.name;
    EXPECT_EQ(f->type, ChangeType::renamePure) << e.name;
    EXPECT_EQ(f->prevName, std::optional<std::string>(e.prevName)) << e.name;
    EXPECT_EQ(f->isBinary, e.isBinary) << e.name;
    EXPECT_TRUE(f->hunks.empty()) << e.name;
  }
  // The new text file beside the cut name keeps its hunk and is no binary file; a rename read without its mail
  // (no diffstat) cannot tell.
  EXPECT_FALSE(patches[1].files[0].isBinary);
  EXPECT_EQ(patches[1].files[0].hunks.size(), 1u);
  const std::string text = fixture("binary-renames.patch");
  const auto diff = text.find("diff --git");
  const auto bare = parsePatchContent(text.substr(diff, text.find("-- \n", diff) - diff));
  ASSERT_EQ(bare.files.size(), 1u);
  EXPECT_FALSE(bare.files[0].isBinary);
}

TEST(PatchParserGitOutput, TruncatedAndLyingHunks) {
  const std::string patch = fixture("mixed.patch");
  // Cut the last body line of greek.txt's first hunk: the hunk now holds fewer lines than its header says.
  const std::string cut = withoutLine(patch, lineNumber(patch, " zeta"));
  try {
    parsePatchContent(cut, std::nullopt, true);
    FAIL() << "expected the truncation error";
  } catch (const DiffParseError& e) {
    EXPECT_EQ(e.kind(), DiffParseError::Kind::truncatedPatch);
    EXPECT_EQ(e.payload(), "@@ -1,6 +1,6 @@\n");
  }
  // Leniently the file is marked damaged; its next hunk and the other files are read as before.
  auto lenient = parsePatchContent(cut, std::nullopt, false);
  ASSERT_EQ(lenient.files.size(), 9u);
  const auto* greek = findFile(lenient, "greek.txt");
  ASSERT_TRUE(greek);
  EXPECT_TRUE(greek->isDamaged);
  ASSERT_EQ(greek->hunks.size(), 2u);
  EXPECT_EQ(greek->hunks[1].hunkContext, std::optional<std::string>("xi"));
  for (const auto& f : lenient.files) EXPECT_EQ(f.isDamaged, f.name == "greek.txt") << f.name;

  // A text cut off in the middle of its last hunk.
  const std::string single = fixture("greek-no-index.patch");
  const std::string shortEnd = single.substr(0, single.rfind('\n', single.size() - 2) + 1);
  EXPECT_THROW(parsePatchContent(shortEnd, std::nullopt, true), DiffParseError);
  EXPECT_TRUE(parsePatchContent(shortEnd, std::nullopt, false).files.at(0).isDamaged);

  // A count that does not parse is an error, not 1; leniently the hunk is dropped and the file marked.
  const std::string head = "diff --git a/f b/f\n--- a/f\n+++ b/f\n";
  const std::string badCount = head + "@@ -1,99999999999999999999 +1 @@\n-a\n+b\n";
  try {
    parsePatchContent(badCount, std::nullopt, true);
    FAIL() << "expected an error";
  } catch (const DiffParseError& e) {
    EXPECT_EQ(e.kind(), DiffParseError::Kind::malformedHunkHeader);
  }
  auto dropped = parsePatchContent(badCount, std::nullopt, false);
  ASSERT_EQ(dropped.files.size(), 1u);
  EXPECT_TRUE(dropped.files[0].hunks.empty());
  EXPECT_TRUE(dropped.files[0].isDamaged);
}

TEST(PatchParserGitOutput, QuotedNames) {
  // git quotes names with non-ASCII bytes, tabs, quotes and backslashes; the mailed patch is read whole.
  for (bool strict : {true, false}) {
    auto patches = parsePatchFiles(fixture("quoted-names.patch"), std::nullopt, strict);
    ASSERT_EQ(patches.size(), 1u);
    const auto& files = patches[0].files;
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files[0].name, "back\\slash.txt");
    EXPECT_EQ(files[0].additionLines.back(), "slash\n");
    EXPECT_EQ(files[1].name, "caf\xC3\xA9.txt");
    EXPECT_FALSE(files[1].prevName);
    EXPECT_EQ(files[2].type, ChangeType::renamePure);
    EXPECT_EQ(files[2].name, "na\xC3\xAFve \"quote\".txt");
    EXPECT_EQ(files[2].prevName, std::optional<std::string>("say \"hi\".txt"));
    EXPECT_EQ(files[3].name, "tab\tname.txt");
    for (const auto& f : files) EXPECT_FALSE(f.isDamaged) << f.name;
  }
  // A plain unified diff with a quoted name, and a byte that is no UTF-8.
  auto plain = parseOne("--- \"a\\tb\"\n+++ \"a\\tb\"\n@@ -1 +1 @@\n-x\n+y\n");
  EXPECT_EQ(plain.name, "a\tb");
  EXPECT_EQ(parseOne("diff --git \"a/\\377.txt\" \"b/\\377.txt\"\n").name, "\xEF\xBF\xBD.txt");
  // Malformed quoting: an error when asked for, else a damaged file named by the lines that can be read.
  const std::string bad = "diff --git \"a/x\\q\" \"b/x\\q\"\n--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\n";
  EXPECT_THROW(parsePatchContent(bad, std::nullopt, true), DiffParseError);
  auto lenient = parseOne(bad, false);
  EXPECT_EQ(lenient.name, "x");
  EXPECT_TRUE(lenient.isDamaged);
}

TEST(PatchParserGitOutput, SplitsOnlyAtMailAndFileStarts) {
  // Commit message lines "From 2019 ..." and "From 1a2b3c4d ..." start no mailed patch.
  auto mails = parsePatchFiles(fixture("mbox-from-lines.patch"), std::string("m"), true);
  ASSERT_EQ(mails.size(), 2u);
  ASSERT_TRUE(mails[1].patchMetadata);
  EXPECT_NE(mails[1].patchMetadata->find("From 2019 onwards the table also carries a name.\nFrom 1a2b3c4d"), std::string::npos);
  ASSERT_EQ(mails[0].files.size(), 1u);
  EXPECT_EQ(mails[0].files[0].type, ChangeType::new_);
  EXPECT_EQ(mails[0].files[0].additionLines,
            (std::vector<std::string>{"-- schema\n", "CREATE TABLE t (id INT);\n", "-- old comment\n", "SELECT 1;\n"}));
  ASSERT_EQ(mails[1].files.size(), 1u);
  EXPECT_EQ(mails[1].files[0].cacheKey, std::optional<std::string>("m-1-0"));
  EXPECT_EQ(mails[1].files[0].deletionLines,
            (std::vector<std::string>{"-- schema\n", "CREATE TABLE t (id INT);\n", "-- old comment\n", "SELECT 1;\n"}));

  // diff -u of SQL whose deleted line begins with "-- ": one file, the line a deletion.
  auto sql = parsePatchContent(fixture("sql-comments.patch"), std::nullopt, true);
  ASSERT_EQ(sql.files.size(), 1u);
  EXPECT_EQ(sql.files[0].name, "new.sql");
  EXPECT_EQ(sql.files[0].prevName, std::optional<std::string>("old.sql"));
  EXPECT_EQ(sql.files[0].deletionLines,
            (std::vector<std::string>{"-- schema\n", "CREATE TABLE t (id INT);\n", "-- old comment\n", "SELECT 1;\n"}));
  EXPECT_EQ(sql.files[0].hunks.at(0).deletionLines, 2);
}

// Mails of git patches and of plain unified diffs in one text: each mail reads as it reads alone (with its own
// walk, and as a git patch only when a line of it begins "diff --git"), keyed by its place; so does a text with an
// ill-formed byte in one mail.
TEST(PatchParserGitOutput, EachMailReadsAsItReadsAlone) {
  const std::string from = "From 0123456789abcdef0123456789abcdef01234567 Mon Sep 17 00:00:00 2001\n";
  const std::string git = from + "Subject: git\n---\n a | 2 +-\n\ndiff --git a/a b/a\nindex 1..2 100644\n--- a/a\n+++ b/a\n"
                                 "@@ -1,2 +1,2 @@\n-old\n+new\n same\n";
  const std::string plain = from + "Subject: plain\n\n--- a/p.txt\n+++ b/p.txt\n@@ -1 +1,2 @@\n x\n+y\n";
  // A body line that begins "diff --git" inside a hunk makes the mail a git patch, though no file starts there.
  const std::string gitInBody = from + "Subject: odd\n\n--- a/q\n+++ b/q\n@@ -1,2 +1,2 @@\n-a\ndiff --gitx\n+b\n c\n";
  const std::string lying = from + "Subject: lying\n\ndiff --git a/l b/l\n--- a/l\n+++ b/l\n@@ -1,9 +1,9 @@\n-a\n";
  const std::vector<std::vector<std::string>> cases = {
      {git, plain}, {plain, git, plain}, {gitInBody, git}, {plain, gitInBody}, {git, lying, plain},
      {"preamble\n", git}, {plain + "\xff\n", git}};
  for (const auto& mails : cases) {
    std::string text;
    for (const auto& m : mails) text += m;
    SCOPED_TRACE(text);
    const auto parsed = parsePatchFiles(text, std::string("k"), false);
    ASSERT_EQ(parsed.size(), mails.size());
    for (std::size_t i = 0; i < mails.size(); ++i) {
      EXPECT_EQ(parsed[i], parsePatchContent(mails[i], "k-" + std::to_string(i), false)) << "mail " << i;
    }
  }
  const auto plainFiles = parsePatchFiles(git + plain, std::nullopt, true);
  ASSERT_EQ(plainFiles.size(), 2u);
  ASSERT_EQ(plainFiles[1].files.size(), 1u);
  EXPECT_EQ(plainFiles[1].files[0].name, "p.txt");
  EXPECT_EQ(plainFiles[1].files[0].additionLines, (std::vector<std::string>{"x\n", "y\n"}));
  EXPECT_TRUE(parsePatchFiles(plain + gitInBody, std::nullopt, false)[1].files.empty());
  EXPECT_THROW(parsePatchFiles(git + lying + plain, std::nullopt, true), DiffParseError);
}

// Hunk headers that each claim far more lines than follow them cost no more memory than the lines that do follow:
// two hundred such hunks of one line each parse, damaged, holding their lines.
TEST(PatchParserGitOutput, LyingHunkCountsCostOnlyTheLinesThere) {
  std::string text = "diff --git a/f b/f\n--- a/f\n+++ b/f\n";
  for (int i = 0; i < 200; ++i) text += "@@ -" + std::to_string(i + 1) + ",40000 +" + std::to_string(i + 1) + ",40000 @@\n+x\n";
  text += std::string(200000, '#') + "\n";
  const auto patches = parsePatchFiles(text);
  ASSERT_EQ(patches.size(), 1u);
  ASSERT_EQ(patches[0].files.size(), 1u);
  const auto& f = patches[0].files[0];
  EXPECT_TRUE(f.isDamaged);
  EXPECT_EQ(f.hunks.size(), 200u);
  EXPECT_EQ(f.additionLines.size(), 200u);
  EXPECT_LT(f.additionLines.capacity(), std::size_t{1} << 20);
}

TEST(PatchParserGitOutput, OnlyLineFeedsEndLines) {
  // Content lines hold a lone CR before "diff --git", a form feed before "@@", U+2028 before an mbox "From" line
  // and U+0085 before "--- ": none of them starts a line.
  const std::string text = fixture("odd-line-ends.patch");
  auto patches = parsePatchFiles(text, std::nullopt, true);
  ASSERT_EQ(patches.size(), 1u);
  const auto& files = patches[0].files;
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].name, "odd.txt");
  EXPECT_EQ(files[1].name, "other.txt");
  ASSERT_EQ(files[0].hunks.size(), 1u);
  EXPECT_EQ(files[0].deletionLines,
            (std::vector<std::string>{"alpha\rdiff --git a/evil b/evil\n", "beta\f@@ -1 +1 @@\n",
                                      "gamma\xE2\x80\xA8" "From 4b4adb5aa461d9251024d62c5110cc1600303e93 Mon Sep 17 00:00:00 2001\n",
                                      "delta\xC2\x85--- evil\n", "end\n"}));
  EXPECT_EQ(files[0].additionLines.size(), 5u);
  EXPECT_EQ(files[1].additionLines, (std::vector<std::string>{"other, edited\n"}));
  // A hunk header's section text runs to the end of its line.
  auto section = parseOne("diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -1 +1 @@ fn\rmain\n-a\n+b\n");
  EXPECT_EQ(section.hunks[0].hunkContext, std::optional<std::string>("fn\rmain"));
}

TEST(PatchParserGitOutput, BinaryFilesAndCopies) {
  auto binary = parseOne(fixture("binary.patch"));
  EXPECT_TRUE(binary.isBinary);
  EXPECT_EQ(binary.type, ChangeType::change);
  auto plain = parseOne(fixture("greek-no-index.patch"));
  EXPECT_FALSE(plain.isBinary);
  // A pure copy keeps its source name as prevName and its own kind.
  auto copy = parseOne("diff --git a/src.c b/dst.c\nsimilarity index 100%\ncopy from src.c\ncopy to dst.c\n");
  EXPECT_EQ(copy.type, ChangeType::copyPure);
  EXPECT_EQ(copy.prevName, std::optional<std::string>("src.c"));
  EXPECT_EQ(copy.name, "dst.c");
}

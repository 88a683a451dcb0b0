#include "TolverDiffs/PatchTools.h"

#include "DiffBuilders.h"
#include "FixtureFiles.h"
#include "TolverDiffs/PatchParser.h"

#include "TestSupport/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <vector>

extern char** environ;

using namespace TolverDiffs;
using TolverDiffsTest::fixture;
using TolverDiffsTest::makeFull;

namespace {

std::string lines(std::initializer_list<const char*> ls) {
  std::string out;
  bool first = true;
  for (const char* l : ls) {
    if (!first) out += "\n";
    out += l;
    first = false;
  }
  return out;
}


// Runs git with the arguments (no shell), output discarded; returns its exit status, or -1 when it could not run.
int runGit(std::vector<std::string> args) {
  args.insert(args.begin(), "git");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int started = posix_spawnp(&pid, "git", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::vector<std::string> fileNames(const std::string& patch) {
  std::vector<std::string> names;
  for (const auto& p : parsePatchFiles(patch, std::nullopt, true))
    for (const auto& f : p.files) names.push_back(f.name);
  return names;
}

std::string join(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += s;
  return out;
}

}  // namespace

TEST(TrimPatchContext, CutsLongUnchangedRuns) {
  const std::string head = "diff --git a/f b/f\n--- a/f\n+++ b/f";
  // Five unchanged lines between two changes stay in one hunk.
  const std::string five = lines({"@@ -1,7 +1,7 @@", "-a", "+A", " 1", " 2", " 3", " 4", " 5", "-b", "+B"});
  EXPECT_EQ(trimPatchContext(head + "\n" + five, 3), head + "\n" + five);

  // Seven are cut: 3 trailing, the 4th in neither hunk, the second hunk starts two lines after the first ends.
  const std::string seven = lines({"@@ -1,9 +1,9 @@", "-a", "+A", " 1", " 2", " 3", " 4", " 5", " 6", " 7", "-b", "+B"});
  EXPECT_EQ(trimPatchContext(seven, 3), lines({"@@ -1,4 +1,4 @@", "-a", "+A", " 1", " 2", " 3",
                                               "@@ -6,4 +6,4 @@", " 5", " 6", " 7", "-b", "+B"}));

  // With n = 0 every unchanged line after a change cuts.
  EXPECT_EQ(trimPatchContext(lines({"@@ -10,4 +10,4 @@", "-a", "+A", " x", "-b", "+B", " y"}), 0),
            lines({"@@ -10 +10 @@", "-a", "+A", "@@ -12 +12 @@", "-b", "+B"}));
}

TEST(TrimPatchContext, HeadersAndEdges) {
  struct Case {
    const char* name;
    std::string in;
    std::int64_t n;
    std::string out;
  };
  const Case cases[] = {
      {"leading context cut to n", lines({"@@ -1,6 +1,6 @@", " 1", " 2", " 3", " 4", " 5", "-a", "+b"}), 2,
       lines({"@@ -4,3 +4,3 @@", " 4", " 5", "-a", "+b"})},
      {"single line sides and empty sides", lines({"@@ -5,2 +5 @@", "-a", "-b", "+c"}), 3, lines({"@@ -5,2 +5 @@", "-a", "-b", "+c"})},
      {"empty side", lines({"@@ -5 +4,0 @@", "-a"}), 3, lines({"@@ -5 +4,0 @@", "-a"})},
      {"context-only hunk disappears", lines({"x", "@@ -1,2 +1,2 @@", " a", " b", "@@ -9 +9 @@", " c"}), 3, lines({"x"})},
      {"any other line counts as a change", lines({"@@ -1,2 +1,2 @@", " a", "y", " b"}), 3,
       lines({"@@ -1,2 +1,2 @@", " a", "y", " b"})},
      {"lines past the counts are outside the hunk", lines({"@@ -1,2 +1,2 @@", " a", " b", "-- ", "2.39.5"}), 3,
       lines({"-- ", "2.39.5"})},
      {"section text on the first piece only",
       lines({"@@ -1,5 +1,5 @@ fn main()", "-a", "+A", " 1", " 2", " 3", "-b", "+B"}), 1,
       lines({"@@ -1,2 +1,2 @@ fn main()", "-a", "+A", " 1", "@@ -4,2 +4,2 @@", " 3", "-b", "+B"})},
      {"no-newline marker counts on neither side", lines({"@@ -1 +1 @@", "-a", "\\ No newline at end of file", "+b"}), 3,
       lines({"@@ -1 +1 @@", "-a", "\\ No newline at end of file", "+b"})},
      {"final newline inside a hunk is kept", "@@ -1 +1 @@\n-a\n+b\n", 3, "@@ -1 +1 @@\n-a\n+b\n"},
      {"final newline outside hunks is kept", "just text\n", 3, "just text\n"},
      {"CRLF lines and the rebuilt header keep their CR", "@@ -1 +1 @@ ctx\r\n-a\r\n+b\r\n", 3, "@@ -1 +1 @@ ctx\r\n-a\r\n+b\r\n"},
      {"a header after a carriage return inside a line is content", lines({"@@ -1,2 +1,2 @@", " x\r@@ -9 +9 @@", "-a", "+b"}), 0,
       lines({"@@ -2 +2 @@", "-a", "+b"})},
      {"unreadable header copied with its lines",
       lines({"@@ -99999999999999999999 +1 @@", " a", "-b", "@@ -1 +1 @@", "-c", "+d"}), 3,
       lines({"@@ -99999999999999999999 +1 @@", " a", "-b", "@@ -1 +1 @@", "-c", "+d"})},
  };
  for (const auto& c : cases) EXPECT_EQ(trimPatchContext(c.in, c.n), c.out) << c.name;
}

TEST(TrimPatchContext, RealPatchReparses) {
  const std::string patch = fixture("greek-no-index.patch");
  auto one = parseSingleFileDiff(trimPatchContext(patch, 1));
  ASSERT_EQ(one.hunks.size(), 2u);
  EXPECT_EQ(one.hunks[0].hunkSpecs, "@@ -2,3 +2,3 @@\n");
  EXPECT_EQ(one.hunks[1].hunkSpecs, "@@ -17,4 +17,5 @@ xi\n");
  auto zero = parseSingleFileDiff(trimPatchContext(patch, 0));
  ASSERT_EQ(zero.hunks.size(), 3u);  // the second hunk splits at "tau"
  EXPECT_EQ(zero.hunks[0].hunkSpecs, "@@ -3 +3 @@\n");
  EXPECT_EQ(zero.hunks[1].hunkSpecs, "@@ -18 +18 @@ xi\n");
  EXPECT_EQ(zero.hunks[2].hunkSpecs, "@@ -21,0 +21 @@\n");
  // File headers pass through unchanged.
  EXPECT_EQ(trimPatchContext(patch, 1).substr(0, 60), patch.substr(0, 60));
}

TEST(ParseSingleFileDiff, ExactlyOnePatchWithOneFile) {
  auto expectMessage = [](const std::string& text, const std::string& message) {
    try {
      parseSingleFileDiff(text);
      ADD_FAILURE() << "expected " << message;
    } catch (const DiffParseError& e) {
      EXPECT_EQ(e, DiffParseError::other(message));
    }
  };
  expectMessage(fixture("mailed-two.patch"), "PatchDiff: Provided patch must include only 1 patch, with 1 diff");
  expectMessage(fixture("mixed.patch"), "FileDiff: Provided patch must contain exactly 1 file diff");
  expectMessage("", "FileDiff: Provided patch must contain exactly 1 file diff");
  auto f = parseSingleFileDiff(fixture("greek-no-index.patch"));
  EXPECT_EQ(f.name, "greek-new.txt");
  EXPECT_FALSE(f.cacheKey);
}

TEST(ResolveHunk, AcceptAndRejectGiveWhatGitApplies) {
  const std::string oldText = fixture("greek-old.txt");
  const std::string newText = fixture("greek-new.txt");
  auto full = makeFull(parseSingleFileDiff(fixture("greek-no-index.patch")), oldText, newText);
  full.cacheKey = "K";

  // Accepting hunk 0 applies it to the old side: git apply of that hunk alone.
  auto accepted = diffAcceptHunk(full, 0);
  EXPECT_EQ(join(accepted.deletionLines), fixture("greek-accept-hunk0.txt"));
  EXPECT_EQ(accepted.additionLines, full.additionLines);
  EXPECT_EQ(accepted.cacheKey, std::optional<std::string>("K:a-0"));
  // Rejecting hunk 1 takes it back on the new side: git apply -R of that hunk alone.
  auto rejected = diffRejectHunk(full, 1);
  EXPECT_EQ(join(rejected.additionLines), fixture("greek-reject-hunk1.txt"));
  EXPECT_EQ(rejected.cacheKey, std::optional<std::string>("K:r-1"));

  // Both hunks accepted in turn make the two sides equal.
  auto both = diffAcceptHunk(diffAcceptHunk(full, 0), 1);
  EXPECT_EQ(join(both.deletionLines), newText);
}

TEST(ResolveHunk, BookkeepingOfLaterHunks) {
  // Hunk 1: one context line, three added lines, one context line (old 2 lines, new 5; 5 rows both ways).
  auto f = parseSingleFileDiff(
      "diff --git a/f b/f\n--- a/f\n+++ b/f\n"
      "@@ -1,2 +1,2 @@\n-a\n+A\n b\n"
      "@@ -10,2 +10,5 @@\n c\n+x\n+y\n+z\n d\n"
      "@@ -20,2 +23,2 @@\n e\n-f\n+F\n");
  f.cacheKey = "K";
  const Hunk before = f.hunks[2];

  auto accepted = diffAcceptHunk(f, 1);
  EXPECT_EQ(accepted.additionLines, f.additionLines);
  EXPECT_EQ(accepted.deletionLines.size(), f.deletionLines.size() + 3);
  const Hunk& h = accepted.hunks[1];
  EXPECT_EQ(h.hunkContent, (std::vector<HunkContent>{ContextContent{5, f.hunks[1].additionLineIndex, f.hunks[1].deletionLineIndex}}));
  EXPECT_EQ(h.additionCount, 5);
  EXPECT_EQ(h.deletionCount, 5);
  EXPECT_EQ(h.additionLines, 0);
  EXPECT_EQ(h.deletionLines, 0);
  const Hunk& later = accepted.hunks[2];
  EXPECT_EQ(later.deletionStart, before.deletionStart + 3);
  EXPECT_EQ(later.deletionLineIndex, before.deletionLineIndex + 3);
  EXPECT_EQ(std::get<ContextContent>(later.hunkContent[0]).deletionLineIndex,
            std::get<ContextContent>(before.hunkContent[0]).deletionLineIndex + 3);
  EXPECT_EQ(later.additionStart, before.additionStart);
  EXPECT_EQ(later.splitLineStart, before.splitLineStart);
  EXPECT_EQ(later.unifiedLineStart, before.unifiedLineStart);
  EXPECT_EQ(accepted.hunks[0], f.hunks[0]);

  auto rejected = diffRejectHunk(f, 1);
  EXPECT_EQ(rejected.additionLines.size(), f.additionLines.size() - 3);
  EXPECT_EQ(std::get<ContextContent>(rejected.hunks[1].hunkContent[0]).lines, 2);
  EXPECT_EQ(rejected.hunks[2].additionStart, before.additionStart - 3);
  EXPECT_EQ(rejected.hunks[2].additionLineIndex, before.additionLineIndex - 3);
  EXPECT_EQ(rejected.hunks[2].splitLineStart, before.splitLineStart - 3);
  EXPECT_EQ(rejected.hunks[2].unifiedLineStart, before.unifiedLineStart - 3);
  EXPECT_EQ(rejected.unifiedLineCount, f.unifiedLineCount - 3);
  EXPECT_EQ(rejected.hunks[2].deletionStart, before.deletionStart);

  // A hunk that already is one context block moves nothing, but the key still changes.
  auto again = diffAcceptHunk(accepted, 1);
  EXPECT_EQ(again.hunks, accepted.hunks);
  EXPECT_EQ(again.cacheKey, std::optional<std::string>("K:a-1:a-1"));

  for (std::int64_t bad : {std::int64_t{3}, std::int64_t{-1}}) {
    try {
      diffRejectHunk(f, bad);
      ADD_FAILURE();
    } catch (const DiffParseError& e) {
      EXPECT_EQ(e, DiffParseError::other("diffResolveRejectHunk: Invalid hunk index: " + std::to_string(bad)));
    }
  }

  // Counts that reach past the line arrays fail instead of reading out of range.
  auto broken = f;
  broken.hunks[2].deletionCount = 100;
  EXPECT_THROW(diffAcceptHunk(broken, 2), DiffParseError);
}

TEST(TrimPatchContextGit, CurrentContextSizeChangesNothing) {
  // git writes three lines of context: trimming to 3 gives every patch back as it was, byte for byte (lines that
  // are not UTF-8 included).
  for (const char* name : {"mixed.patch", "mailed-one.patch", "mailed-two.patch", "binary.patch", "rename-pure.patch",
                           "greek-no-index.patch", "plain-unified.patch", "quoted-names.patch", "mbox-from-lines.patch",
                           "sql-comments.patch", "odd-line-ends.patch", "trim-multi.patch", "latin1.patch",
                           "prefixed-names.patch"}) {
    const std::string patch = fixture(name);
    EXPECT_EQ(trimPatchContext(patch, 3), patch) << name;
  }
}

TEST(TrimPatchContextGit, TrimmedPatchesApply) {
  struct Case {
    const char* patch;
    std::vector<std::string> files;    // in trim-before/, the files the patch was made from
    std::size_t fileDiffs;
    std::vector<std::string> compare;  // files whose bytes after applying must equal the untrimmed patch's result
  };
  const std::vector<Case> cases = {
      // Several files: changes at both ends of a file, gaps of 2 to 10 unchanged lines, CRLF lines, a file without
      // a final newline, a rename with changes, a created, a deleted and a mode-only file.
      {"trim-multi.patch",
       {"crlf.txt", "ends.txt", "gone.txt", "long.txt", "mode.sh", "moved.txt", "nonl.txt"},
       8,
       {"crlf.txt", "ends.txt", "long.txt", "nonl.txt"}},
      // Latin-1 lines (context, removed and added) beside a UTF-8 one: their bytes go through as they are.
      {"latin1.patch", {"latin1.txt"}, 1, {"latin1.txt"}},
  };
  const std::string replacement = "\xEF\xBF\xBD";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.patch);
    const std::string patch = fixture(c.patch);
    const std::vector<std::string> names = fileNames(patch);
    ASSERT_EQ(names.size(), c.fileDiffs);
    testsupport::TempDir dir;
    auto prepare = [&](const std::string& folder) {
      for (const auto& file : c.files) dir.writeFile(folder + "/" + file, fixture("trim-before/" + file));
      EXPECT_EQ(runGit({"-C", dir.filePath(folder), "init", "-q"}), 0) << "git must be installed for this test";
      return dir.filePath(folder);
    };
    const std::string untouched = dir.writeFile("untouched.patch", patch);
    const std::string expected = prepare("expected");
    ASSERT_EQ(runGit({"-C", expected, "apply", "--check", untouched}), 0);
    ASSERT_EQ(runGit({"-C", expected, "apply", untouched}), 0);

    for (int n : {0, 1, 2}) {
      const std::string trimmed = trimPatchContext(patch, n);
      EXPECT_NE(trimmed, patch) << n;
      // No file's headers were taken into the hunk before them.
      EXPECT_EQ(fileNames(trimmed), names) << n;
      EXPECT_EQ(std::count(trimmed.begin(), trimmed.end(), '\n') > 0 && trimmed.back() == '\n', true) << n;
      EXPECT_EQ(trimmed.find(replacement) == std::string::npos, patch.find(replacement) == std::string::npos) << n;
      const std::string path = dir.writeFile("trimmed-" + std::to_string(n) + ".patch", trimmed);
      const std::string folder = prepare("trimmed-" + std::to_string(n));
      // Hunks without any context need git's zero-context mode.
      std::vector<std::string> args = {"-C", folder, "apply", "--check"};
      if (n == 0) args.push_back("--unidiff-zero");
      args.push_back(path);
      EXPECT_EQ(runGit(args), 0) << "git apply --check rejects the patch trimmed to " << n << ":\n" << trimmed;
      args.erase(args.begin() + 3);  // the same, applied
      ASSERT_EQ(runGit(args), 0) << n;
      for (const auto& file : c.compare) {
        EXPECT_EQ(dir.readFile("trimmed-" + std::to_string(n) + "/" + file), dir.readFile("expected/" + file))
            << file << " trimmed to " << n;
      }
    }
  }
}

TEST(PlainDiffNamesGit, GitPrefixesOnBothNamesAreStripped) {
  // `diff -u a/q.sql b/q.sql` names one file, as git reads it (one leading component stripped from each name).
  const std::string patch = fixture("prefixed-names.patch");
  testsupport::TempDir dir;
  dir.writeFile("q.sql", fixture("prefixed-before/q.sql"));
  ASSERT_EQ(runGit({"-C", dir.path(), "init", "-q"}), 0) << "git must be installed for this test";
  EXPECT_EQ(runGit({"-C", dir.path(), "apply", "--check", dir.writeFile("q.patch", patch)}), 0);
  auto diff = parseSingleFileDiff(patch);
  EXPECT_EQ(diff.name, "q.sql");
  EXPECT_FALSE(diff.prevName);
  EXPECT_EQ(diff.type, ChangeType::change);
  EXPECT_EQ(diff.hunks.size(), 1u);

  struct Case {
    std::string text;
    std::string name;
    std::optional<std::string> prevName;
    ChangeType type;
  };
  const std::string hunk = "@@ -1 +1 @@\n-a\n+b\n";
  const std::vector<Case> cases = {
      {"--- a/q.sql\n+++ b/q.sql\n" + hunk, "q.sql", std::nullopt, ChangeType::change},
      {"--- \"a/q r.sql\"\n+++ \"b/q r.sql\"\n" + hunk, "q r.sql", std::nullopt, ChangeType::change},
      {"--- a/dir/old.sql\t2026-12-16\n+++ b/dir/new.sql\t2026-12-16\n" + hunk, "dir/new.sql",
       std::string("dir/old.sql"), ChangeType::renameChanged},
      // Only when both names carry their prefix is one stripped.
      {"--- a/q.sql\n+++ q.sql\n" + hunk, "q.sql", std::string("a/q.sql"), ChangeType::renameChanged},
      {"--- b/q.sql\n+++ a/q.sql\n" + hunk, "a/q.sql", std::string("b/q.sql"), ChangeType::renameChanged},
      {"--- q.sql\n+++ r.sql\n" + hunk, "r.sql", std::string("q.sql"), ChangeType::renameChanged},
  };
  for (const auto& c : cases) {
    auto f = parseSingleFileDiff(c.text);
    EXPECT_EQ(f.name, c.name) << c.text;
    EXPECT_EQ(f.prevName, c.prevName) << c.text;
    EXPECT_EQ(f.type, c.type) << c.text;
  }
}

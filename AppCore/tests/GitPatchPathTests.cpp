// Names in patch headers: quoted the way git quotes them where needed, and read back unchanged by the diff
// engine's patch parser.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AppCore/Git/GitPatchPath.h"
#include "TolverDiffs/PatchParser.h"

using namespace orvek;

namespace {

// A one-file patch with the same path on both sides, as the diff viewer writes it.
std::string patchFor(const std::string& path) {
  return "diff --git " + GitPatchPath::headerName("a/", path) + " " + GitPatchPath::headerName("b/", path) + "\n--- " +
         GitPatchPath::headerName("a/", path) + "\n+++ " + GitPatchPath::headerName("b/", path) +
         "\n@@ -1,1 +1,1 @@\n-old\n+new\n";
}

}  // namespace

TEST(GitPatchPaths, QuotingTable) {
  const std::pair<std::string, std::string> cases[] = {
      {"src/app.js", "a/src/app.js"},
      {"dir with space/f.txt", "a/dir with space/f.txt"},
      {"caf\u00e9.txt", "a/caf\u00e9.txt"},
      {"tab\there", "\"a/tab\\there\""},
      {"line\nfeed", "\"a/line\\nfeed\""},
      {"say \"hi\".txt", "\"a/say \\\"hi\\\".txt\""},
      {"back\\slash", "\"a/back\\\\slash\""},
      {std::string("esc\x1b", 4), "\"a/esc\\033\""},
      {"trailing ", "\"a/trailing \""},
  };
  for (const auto& [path, header] : cases) EXPECT_EQ(GitPatchPath::headerName("a/", path), header) << path;
}

TEST(GitPatchPaths, ParseBackThroughTheDiffEngine) {
  const std::vector<std::string> paths = {
      "src/app.js",   "dir with space/f.txt", "caf\u00e9.txt", "tab\there",      "line\nfeed",
      "say \"hi\".c", "back\\slash",          "a b/c d.txt",   "trailing space ",
      "x b/y",        std::string("bell\a\x7f"),
  };
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    auto patches = TolverDiffs::parsePatchFiles(patchFor(path), std::nullopt, true);
    ASSERT_EQ(patches.size(), 1u);
    ASSERT_EQ(patches[0].files.size(), 1u);
    EXPECT_EQ(patches[0].files[0].name, path);
    EXPECT_FALSE(patches[0].files[0].isDamaged);
  }
}

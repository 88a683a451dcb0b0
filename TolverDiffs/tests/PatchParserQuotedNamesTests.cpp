// File names in patch headers as git writes them: plain, or quoted as a whole with C escapes when the name holds a
// double quote, a backslash or a control character, or begins or ends with white space. The parser reads each back
// as the file's own name.

#include <gtest/gtest.h>

#include <string>

#include "TolverDiffs/PatchParser.h"

namespace {

struct Case {
  std::string path;
  std::string oldName;  // as the header writes it
  std::string newName;
};

}  // namespace

TEST(PatchParserQuotedNames, EachHeaderNameReadsBackAsTheFilesName) {
  const Case cases[] = {
      {"src/app.js", "a/src/app.js", "b/src/app.js"},
      {"dir with space/f.txt", "a/dir with space/f.txt", "b/dir with space/f.txt"},
      {"caf\u00e9.txt", "a/caf\u00e9.txt", "b/caf\u00e9.txt"},
      {"a b/c d.txt", "a/a b/c d.txt", "b/a b/c d.txt"},
      {"x b/y", "a/x b/y", "b/x b/y"},
      {"tab\there", "\"a/tab\\there\"", "\"b/tab\\there\""},
      {"line\nfeed", "\"a/line\\nfeed\"", "\"b/line\\nfeed\""},
      {"say \"hi\".c", "\"a/say \\\"hi\\\".c\"", "\"b/say \\\"hi\\\".c\""},
      {"back\\slash", "\"a/back\\\\slash\"", "\"b/back\\\\slash\""},
      {std::string("esc\x1b", 4), "\"a/esc\\033\"", "\"b/esc\\033\""},
      {std::string("bell\a\x7f"), "\"a/bell\\a\\177\"", "\"b/bell\\a\\177\""},
      {"trailing space ", "\"a/trailing space \"", "\"b/trailing space \""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string patch = "diff --git " + c.oldName + " " + c.newName + "\n--- " + c.oldName + "\n+++ " +
                              c.newName + "\n@@ -1,1 +1,1 @@\n-old\n+new\n";
    auto patches = TolverDiffs::parsePatchFiles(patch, std::nullopt, true);
    ASSERT_EQ(patches.size(), 1u);
    ASSERT_EQ(patches[0].files.size(), 1u);
    EXPECT_EQ(patches[0].files[0].name, c.path);
    EXPECT_FALSE(patches[0].files[0].isDamaged);
  }
}

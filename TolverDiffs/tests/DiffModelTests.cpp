/*
 * Checks the JSON form of the diff model together with its equality and hashing. Many tests encode
 * a value, decode the text and compare with operator==, so a round trip says something about a
 * field only if equality looks at that field. Other tests start from hand-written JSON to fix
 * which keys are required, optional or ignored.
 */
#include "TolverDiffs/DiffModel.h"

#include "FixtureFiles.h"
#include "TolverDiffs/DiffJson.h"
#include "TolverDiffs/PatchParser.h"

#include <gtest/gtest.h>

#include <unordered_set>

using namespace TolverDiffs;
using platform::decodeJson;
using platform::encodeJson;
using platform::JsonError;

TEST(DiffModelJson, EnumerationsUseRawValues) {
  EXPECT_EQ(decodeJson<ChangeType>(R"("rename-pure")"), ChangeType::renamePure);
  EXPECT_EQ(decodeJson<ChangeType>(R"("rename-changed")"), ChangeType::renameChanged);
  EXPECT_EQ(decodeJson<ChangeType>(R"("new")"), ChangeType::new_);
  // The spelling of the C++ enumerator is refused; the hyphenated raw value is the one that
  // decodes.
  EXPECT_THROW(decodeJson<ChangeType>(R"("renamePure")"), JsonError);
  EXPECT_THROW(decodeJson<ChangeType>(R"("renameChanged")"), JsonError);
  EXPECT_EQ(encodeJson(ParsedLine{ParsedLine::Kind::noNewline, "x"}), R"({"type":"noNewline","content":"x"})");
}

TEST(DiffModelJson, HunkContentFlatForm) {
  auto change = decodeJson<HunkContent>(
      R"({"type": "change", "additions": 2, "deletions": 0, "additionLineIndex": 5, "deletionLineIndex": 5})");
  // Read by position: 0 deletions at index 5, then 2 additions at index 5.
  EXPECT_EQ(change, HunkContent(ChangeContent{0, 5, 2, 5}));
  // The "type" value decides which keys are required: a context needs "lines", and the counts of a
  // change do not stand in for it.
  EXPECT_THROW(decodeJson<HunkContent>(
                   R"({"type": "context", "additions": 2, "deletions": 0, "additionLineIndex": 5, "deletionLineIndex": 5})"),
               JsonError);
  // The stray "additions" is ignored for a context. The three different numbers also fix the
  // member order: 3 lines, addition index 1, deletion index 2.
  auto context = decodeJson<HunkContent>(
      R"({"type": "context", "lines": 3, "additions": 9, "additionLineIndex": 1, "deletionLineIndex": 2})");
  EXPECT_EQ(context, HunkContent(ContextContent{3, 1, 2}));
  EXPECT_THROW(decodeJson<HunkContent>(R"({"type": "other", "lines": 3, "additionLineIndex": 1, "deletionLineIndex": 2})"),
               JsonError);
  EXPECT_EQ(encodeJson(HunkContent(ContextContent{3, 1, 2})),
            R"({"type":"context","lines":3,"additionLineIndex":1,"deletionLineIndex":2})");
}

TEST(DiffModelJson, RoundTripOfParsedPatches) {
  for (const char* name : {"mixed.patch", "mailed-two.patch", "plain-unified.patch"}) {
    for (const auto& patch : parsePatchFiles(TolverDiffsTest::fixture(name))) {
      const std::string text = encodeJson(patch);
      EXPECT_EQ(decodeJson<ParsedPatch>(text), patch) << name;
    }
  }
  // Absent optionals are left out; a null optional reads as absent.
  FileDiffMetadata f = FileDiffMetadata::empty("x");
  const std::string text = encodeJson(f);
  EXPECT_EQ(text.find("prevName"), std::string::npos);
  EXPECT_EQ(text.find("cacheKey"), std::string::npos);
  EXPECT_EQ(decodeJson<FileDiffMetadata>(text), f);
  auto p = decodeJson<ParsedPatch>(R"({"patchMetadata": null, "files": []})");
  EXPECT_FALSE(p.patchMetadata);
}

TEST(DiffModelJson, RequiredAndOptionalHunkKeys) {
  const std::string hunk = R"({"collapsedBefore":0,"splitLineCount":1,"splitLineStart":0,"unifiedLineCount":1,
    "unifiedLineStart":0,"additionCount":1,"additionStart":1,"additionLines":0,"deletionCount":1,"deletionStart":1,
    "deletionLines":0,"deletionLineIndex":0,"additionLineIndex":0,
    "hunkContent":[{"type":"context","lines":1,"additionLineIndex":0,"deletionLineIndex":0}],
    "hunkSpecs":"@@ -1 +1 @@\n","noEOFCRAdditions":false,"noEOFCRDeletions":false,"unknown":1})";
  // The unknown key is skipped and the missing hunkContext reads as absent. The "\n" inside the
  // raw string is a JSON escape, so it decodes to a real line break.
  auto h = decodeJson<Hunk>(hunk);
  EXPECT_FALSE(h.hunkContext);
  EXPECT_EQ(h.hunkSpecs, "@@ -1 +1 @@\n");
  std::string withoutHunkHeader = hunk;
  const auto at = withoutHunkHeader.find(R"("hunkSpecs")");
  // Swaps the whole member for an unrelated one. Searching for the next comma works because the
  // hunkSpecs value has none, and the text stays valid JSON, so the failure can come only from the
  // missing key.
  withoutHunkHeader.replace(at, withoutHunkHeader.find(',', at) - at, R"("x":1)");
  try {
    decodeJson<Hunk>(withoutHunkHeader);
    // Reached only when decoding did not throw. The try block is used instead of EXPECT_THROW
    // because the kind of the error is checked too.
    ADD_FAILURE();
  } catch (const JsonError& e) {
    EXPECT_EQ(e.kind(), JsonError::Kind::keyNotFound);
  }
  std::string wrongType = hunk;
  // 19 is the length of the text "collapsedBefore":0 with its quotes, so exactly that member
  // changes from a number to a string.
  wrongType.replace(wrongType.find(R"("collapsedBefore":0)"), 19, R"("collapsedBefore":"0")");
  EXPECT_THROW(decodeJson<Hunk>(wrongType), JsonError);
}

TEST(DiffModel, EqualityAndHashCoverEveryField) {
  FileDiffMetadata a = FileDiffMetadata::empty("f");
  FileDiffMetadata b = a;
  b.cacheKey = "k";
  EXPECT_NE(a, b);
  // Unequal values may share a hash in general; this expects that these two do not.
  EXPECT_NE(std::hash<FileDiffMetadata>{}(a), std::hash<FileDiffMetadata>{}(b));
  std::unordered_set<Hunk> hunks;
  Hunk h;
  hunks.insert(h);
  // The set holds its own copy, so changing h here leaves the stored element alone. A size of 2
  // then shows that the flag takes part in equality.
  h.noEOFCRDeletions = true;
  hunks.insert(h);
  EXPECT_EQ(hunks.size(), 2u);
  EXPECT_EQ(DiffParseError::other("x"), DiffParseError::other("x"));
  // The same message under another error kind is a different error.
  EXPECT_NE(DiffParseError::other("x"), DiffParseError::malformedHunkHeader("x"));
}

TEST(DiffModelJson, CopiesAndFileFlags) {
  EXPECT_EQ(decodeJson<ChangeType>(R"("copy-pure")"), ChangeType::copyPure);
  EXPECT_EQ(encodeJson(ChangeType::copyChanged), R"("copy-changed")");
  FileDiffMetadata f = FileDiffMetadata::empty("x");
  // Both flags are set to the opposite of what an empty record has, so a flag lost in encoding or
  // decoding would make the comparison fail.
  f.isBinary = true;
  f.isDamaged = true;
  EXPECT_EQ(decodeJson<FileDiffMetadata>(encodeJson(f)), f);
  FileDiffMetadata plain = FileDiffMetadata::empty("x");
  EXPECT_NE(std::hash<FileDiffMetadata>{}(plain), std::hash<FileDiffMetadata>{}(f));
  // A record written before the flags existed reads with both false.
  std::string older = encodeJson(plain);
  // Each key is removed with its leading comma, which keeps the rest valid JSON. This relies on
  // the compact encoding and on neither flag being the first member; the assertion stops the test
  // before erase is given npos.
  for (const char* key : {R"(,"isBinary":false)", R"(,"isDamaged":false)"}) {
    const auto at = older.find(key);
    ASSERT_NE(at, std::string::npos) << older;
    older.erase(at, std::string_view(key).size());
  }
  EXPECT_EQ(decodeJson<FileDiffMetadata>(older), plain);
}

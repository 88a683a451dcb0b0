// The default range of a diff list and the skip reasons of one file, at the exact edges of their limits.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AppCore/Git/DiffRange.h"
#include "AppCore/Git/DiffSkipReason.h"

using namespace orvek;

namespace {

// Leaves isMergeBase unset by default, which is a different state from an explicit false. Both
// have to count as "not a merge base".
GitDiffInfo commit(const std::string& id, bool mergeBase = false) {
  GitDiffInfo d;
  d.id = id;
  if (mergeBase) d.isMergeBase = true;
  return d;
}

// Runs of one byte each, joined.
std::string repeated(std::initializer_list<std::pair<std::size_t, char>> runs) {
  std::string out;
  for (const auto& [count, c] : runs) out.append(count, c);
  return out;
}

// The id "working" is what sets this entry apart from a commit. A file count of zero means there
// are no uncommitted changes to prefer.
GitDiffInfo working(std::int64_t files) {
  GitDiffInfo d;
  d.id = "working";
  d.filesCount = files;
  return d;
}

}  // namespace

TEST(DiffRangeDefault, Table) {
  struct Case {
    const char* what;
    std::vector<GitDiffInfo> diffs;
    std::optional<DiffRange> range;
  };
  // Commits are listed newest first. With a merge base further down, the range starts at the
  // commit just above it: c1, c2, c3 with c3 as base gives c2. If the newest commit is itself the
  // base, working changes are chosen when they have files, wherever they are listed. Otherwise the
  // newest commit is compared with "self". With no merge base at all, that last choice wins even
  // over working changes, and a lone working entry is used even with zero files.
  const std::vector<Case> cases = {
      {"empty list", {}, std::nullopt},
      {"working with files only", {working(3)}, DiffRange{"working", std::nullopt}},
      {"working without files only", {working(0)}, DiffRange{"working", std::nullopt}},
      {"merge base below the newest", {working(3), commit("c1"), commit("c2", true), commit("c3")}, DiffRange{"c1", std::nullopt}},
      {"merge base deeper", {commit("c1"), commit("c2"), commit("c3", true)}, DiffRange{"c2", std::nullopt}},
      {"merge base is newest, working changes", {working(3), commit("c1", true), commit("c2")}, DiffRange{"working", std::nullopt}},
      {"no merge base, working changes", {working(3), commit("c1"), commit("c2")}, DiffRange{"c1", std::string("self")}},
      {"merge base newest, working without files", {commit("c1", true), commit("c2"), working(0)}, DiffRange{"c1", std::string("self")}},
      {"working listed after the commits", {commit("c1", true), working(2)}, DiffRange{"working", std::nullopt}},
      {"only the first merge base counts", {commit("c1"), commit("c2", true), commit("c3", true)}, DiffRange{"c1", std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(DiffRange::initial(c.diffs), c.range) << c.what;

  // An explicit false is no merge base.
  auto notBase = commit("c2");
  notBase.isMergeBase = false;
  EXPECT_EQ(DiffRange::initial({commit("c1"), notBase}), (DiffRange{"c1", std::string("self")}));
}

TEST(DiffSkipCheck, SizeEdge) {
  // Lines of 100 bytes, so only the size decides.
  std::string half(1'048'576, 'a');
  for (std::size_t i = 99; i < half.size(); i += 100) half[i] = '\n';
  // The limit is on both texts together, and reaching it exactly is allowed: 2 x 1,048,576 =
  // 2,097,152. One more byte gives 2,097,153 and is refused.
  EXPECT_EQ(DiffSkipReason::check(half, half), std::nullopt);
  auto over = DiffSkipReason::check(half, half + "b");
  ASSERT_TRUE(over);
  EXPECT_EQ(*over, DiffSkipReason::tooLarge(2'097'153));
  // The message uses decimal units, so 2,097,153 bytes read as 2.1 MB.
  EXPECT_EQ(over->message(), "File too large to show (2.1 MB)");
  EXPECT_EQ(over->detail(), std::nullopt);
  // Too large and binary at once: the size test comes first.
  std::string binaryAndLarge(2'097'153, '\0');
  EXPECT_EQ(DiffSkipReason::check(binaryAndLarge, "")->kind, DiffSkipReason::Kind::tooLarge);
}

TEST(DiffSkipCheck, ZeroByteEdge) {
  struct Case {
    std::size_t zeroAt;
    bool inOld;
    bool binary;
  };
  // Offsets 0 to 8,192 are searched, which is 8,193 bytes. A zero byte at 8,193 goes unnoticed.
  // Either text can make the pair binary.
  const Case cases[] = {{0, true, true}, {8'192, true, true}, {8'193, true, false}, {8'192, false, true}, {8'193, false, false}};
  for (const auto& c : cases) {
    std::string text(10'000, 'x');
    // Line feeds keep the long-line test out of the way.
    for (std::size_t i = 100; i < text.size(); i += 100) text[i] = '\n';
    // Set after the line feeds so the loop can't overwrite it. None of the offsets used is one
    // where a feed was written, so no line grows longer.
    text[c.zeroAt] = '\0';
    const std::string plain = "ok\n";
    auto reason = c.inOld ? DiffSkipReason::check(text, plain) : DiffSkipReason::check(plain, text);
    SCOPED_TRACE(std::to_string(c.zeroAt) + (c.inOld ? " old" : " new"));
    if (c.binary) {
      // The reason carries the old size first, so the two are swapped along with the texts.
      const auto oldSize = static_cast<std::int64_t>(c.inOld ? text.size() : plain.size());
      const auto newSize = static_cast<std::int64_t>(c.inOld ? plain.size() : text.size());
      EXPECT_EQ(reason, DiffSkipReason::binary(oldSize, newSize));
    } else {
      EXPECT_EQ(reason, std::nullopt);
    }
  }
}

TEST(DiffSkipCheck, LongLineEdges) {
  struct Case {
    const char* what;
    std::string oldText;
    std::string newText;
    bool longLines;
  };
  // A line may have 5,000 bytes without its line feed, but a carriage return counts: 5,000 plus
  // one is too long and 4,999 plus one fits. Just the start of each text is probed. The last row
  // needs 257,000 + 5,001 = 262,001 bytes to be seen. The row before it must not count beyond
  // 5,000 bytes of its run, so the probe has to end by 262,140 + 5,000 = 267,140.
  const std::vector<Case> cases = {
      {"5,000 bytes and a line feed", repeated({{5'000, 'x'}, {1, '\n'}}), "", false},
      {"5,000 bytes at the end", "", repeated({{5'000, 'x'}}), false},
      {"5,001 bytes", "", repeated({{5'001, 'x'}}), true},
      {"5,001 bytes in the old text", repeated({{5'001, 'x'}, {1, '\n'}}), "", true},
      {"carriage return counts", "", repeated({{5'000, 'x'}, {1, '\r'}, {1, '\n'}}), true},
      {"carriage return line of 5,000", "", repeated({{4'999, 'x'}, {1, '\r'}, {1, '\n'}}), false},
      {"long line after the probe", "", repeated({{262'145, '\n'}, {10'000, 'y'}}), false},
      {"long line ending inside the probe", "", repeated({{262'140, '\n'}, {10'000, 'y'}}), false},
      {"long line reaching into the probe", "", repeated({{257'000, '\n'}, {5'001, 'y'}}), true},
  };
  for (const auto& c : cases) {
    auto reason = DiffSkipReason::check(c.oldText, c.newText);
    if (c.longLines) {
      EXPECT_EQ(reason, DiffSkipReason::longLines()) << c.what;
    } else {
      EXPECT_EQ(reason, std::nullopt) << c.what;
    }
  }
  EXPECT_EQ(DiffSkipReason::longLines().message(), "Lines too long to show");
}

TEST(DiffSkipCheck, ReasonOfFileContent) {
  GitFileDiffContent content;
  content.oldContent = "a\n";
  content.newContent = "b\n";
  EXPECT_EQ(content.skipReason(), std::nullopt);

  auto refused = content;
  // Both flags are set to show that tooLarge wins over binary. Without a limitReason the reason
  // holds an empty text, which detail() reports as no detail.
  refused.tooLarge = true;
  refused.binary = true;
  EXPECT_EQ(refused.skipReason(), DiffSkipReason::limited(""));
  EXPECT_EQ(refused.skipReason()->message(), "File too large to show");
  EXPECT_EQ(refused.skipReason()->detail(), std::nullopt);
  refused.limitReason = "File exceeds 10 MB";
  EXPECT_EQ(refused.skipReason()->detail(), "File exceeds 10 MB");

  auto binary = content;
  binary.binary = true;
  // The sizes come from the byte counts, not from the contents. The old count is unset and becomes
  // 0, although the old text has two bytes.
  binary.newBytes = 1500;
  EXPECT_EQ(binary.skipReason(), DiffSkipReason::binary(0, 1500));

  auto flagsFalse = content;
  flagsFalse.binary = false;
  flagsFalse.tooLarge = false;
  // The length is needed because a plain literal would end at the zero byte and leave "x". False
  // flags don't stop the contents from being checked, and the sizes are then those of the texts, 2
  // and 3.
  flagsFalse.newContent = std::string("x\0y", 3);
  EXPECT_EQ(flagsFalse.skipReason(), DiffSkipReason::binary(2, 3));
}

TEST(DiffSkipWords, BinaryDetailsAndSizes) {
  struct Case {
    std::int64_t oldBytes;
    std::int64_t newBytes;
    std::optional<std::string> detail;
  };
  // Two sizes are shown just when both are non-zero and differ. A zero side is left out, as for a
  // file that was added or removed.
  const Case cases[] = {
      {0, 0, std::nullopt},
      {0, 1'500, "2 KB"},
      {2'000, 0, "2 KB"},
      {2'000, 2'000, "2 KB"},
      {1'000, 2'500'000, "1 KB \u2192 2.5 MB"},
  };
  for (const auto& c : cases) {
    auto reason = DiffSkipReason::binary(c.oldBytes, c.newBytes);
    EXPECT_EQ(reason.message(), "Binary file not shown");
    EXPECT_EQ(reason.detail(), c.detail) << c.oldBytes << " " << c.newBytes;
  }
  // Units step by 1,000. KB has no decimals, MB up to one and GB up to two, with trailing zeros
  // dropped. Rounding can move a value to the next unit: 999,499 stays at 999 KB, while 999,500
  // would round to 1,000 KB and becomes 1 MB.
  const std::pair<std::int64_t, const char*> sizes[] = {
      {0, "Zero KB"},        {1, "1 byte"},           {999, "999 bytes"},      {1'000, "1 KB"},
      {999'499, "999 KB"},   {999'500, "1 MB"},       {2'500'000, "2.5 MB"},   {2'000'000, "2 MB"},
      {2'097'152, "2.1 MB"}, {1'234'567'890, "1.23 GB"}, {5'000'000'000'000, "5 TB"},
  };
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(formattedFileSize(bytes), text) << bytes;
}

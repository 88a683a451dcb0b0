#include "Platform/Regex.h"
#include "Platform/Text.h"

#include <gtest/gtest.h>

#include <thread>

using namespace platform;

namespace {
std::vector<std::size_t> starts(const Regex& re, std::string_view text) {
  std::vector<std::size_t> out;
  for (const auto& m : re.allMatches(text)) out.push_back(m.range(0)->begin);
  return out;
}
}  // namespace

TEST(Regex, LineAnchorsFollowIcuLineEnds) {
  Regex lineStart("(?=^x)", Regex::anchorsMatchLines);
  // \n, \r\n, a lone \r and U+2028 all end a line.
  const std::string text = "x\nx\r\nx\rx\xE2\x80\xA8x";
  EXPECT_EQ(starts(lineStart, text), (std::vector<std::size_t>{0, 2, 5, 7, 11}));

  Regex notAnchored("(?=^x)");
  EXPECT_EQ(starts(notAnchored, text), (std::vector<std::size_t>{0}));

  // "$" stops before \r\n, so "." never swallows the \r.
  Regex tail("^a(.*)$", Regex::anchorsMatchLines);
  auto m = tail.firstMatch("a bc\r\nz");
  ASSERT_TRUE(m);
  EXPECT_EQ(*m->group("a bc\r\nz", 1), " bc");
  // Without multiline "$" still matches before a final line end.
  Regex whole("^ab$");
  EXPECT_TRUE(whole.matches("ab\n"));
  EXPECT_FALSE(whole.matches("ab\nc"));
  // dot-all lets "." cross line ends.
  EXPECT_TRUE(Regex("a.b", Regex::dotMatchesLineSeparators).matches("a\nb"));
  EXPECT_FALSE(Regex("a.b").matches("a\rb"));
}

TEST(Regex, CapturesGiveByteAndUtf16Ranges) {
  Regex re("(\\d+)-(x)?(\\w+)");
  const std::string text = "\xC3\xA9\xF0\x9F\x98\x80 12-\xC3\xA9t\xC3\xA9";  // é😀 12-été
  auto m = re.firstMatch(text);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->rangeCount(), 4u);
  EXPECT_EQ(*m->range(1), (OffsetRange{7, 9}));
  EXPECT_EQ(*m->utf16Range(1), (OffsetRange{4, 6}));
  EXPECT_FALSE(m->range(2));  // optional group took no part
  EXPECT_EQ(*m->group(text, 3), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(*m->utf16Range(3), (OffsetRange{7, 10}));
  EXPECT_FALSE(re.firstMatch("nothing here"));
  // Searching from a byte offset.
  auto later = Regex("\\d").firstMatch("1a2", 1);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->range(0)->begin, 2u);
}

TEST(Regex, UnicodeClassesAndCaseInsensitivity) {
  EXPECT_TRUE(Regex("^\\d+$").matches("\xD9\xA3\xD9\xA4"));  // Arabic-Indic digits are digits
  EXPECT_TRUE(Regex("^index [0-9a-f]+$", Regex::caseInsensitive).matches("INDEX ABC123"));
  EXPECT_FALSE(Regex("^index [0-9a-f]+$").matches("index ABC123"));
  // \b sees letters outside ASCII as word characters.
  EXPECT_EQ(Regex("\\bgr\xC3\xBC\xC3\x9F\\b").numberOfMatches("gr\xC3\xBC\xC3\x9F gr\xC3\xBC\xC3\x9F" "e"), 1u);
  EXPECT_TRUE(Regex("\\u00e9").matches("caf\xC3\xA9"));
  EXPECT_TRUE(Regex("a # comment\n b", Regex::allowCommentsAndWhitespace).matches("ab"));
  EXPECT_THROW(Regex("(unclosed"), RegexError);
  EXPECT_TRUE(Regex("a|ab").matchesEntirely("ab"));
  EXPECT_FALSE(Regex("b").matchesEntirely("ab"));
  EXPECT_TRUE(Regex("a b # letters", Regex::allowCommentsAndWhitespace).matchesEntirely("ab"));
}

TEST(Regex, EmptyMatchesAdvanceOneCharacter) {
  Regex after("(?<=\\n)");
  EXPECT_EQ(starts(after, "a\nb\n"), (std::vector<std::size_t>{2, 4}));
  Regex empty("");
  EXPECT_EQ(starts(empty, "a\xF0\x9F\x98\x80"), (std::vector<std::size_t>{0, 1, 5}));
}

TEST(Regex, ReplaceWithTemplates) {
  Regex re("(\\w+)@(\\w+)");
  EXPECT_EQ(re.replacingMatches("a@b, cc@dd", "$2 at $1"), "b at a, dd at cc");
  EXPECT_EQ(re.replacingMatches("a@b", "\\$1=$1$"), "$1=a$");
  EXPECT_EQ(re.replacingMatches("a@b", "$12"), "a2");  // only groups that exist take digits
  EXPECT_EQ(Regex("(?<user>\\w+)@").replacingMatches("x@", "${user}!"), "x!");
  EXPECT_EQ(Regex("x").replacingMatches("axbx", ""), "ab");
  const std::string special = "a.b*(c)";
  EXPECT_TRUE(Regex("^" + Regex::escapedPattern(special) + "$").matches(special));
  EXPECT_EQ(Regex("b").replacingMatches("abc", Regex::escapedTemplate("$1\\")), "a$1\\c");
}

TEST(Regex, SharedInstanceAndConcurrentUse) {
  auto a = Regex::shared("(?=^@@ )", Regex::anchorsMatchLines);
  auto b = Regex::shared("(?=^@@ )", Regex::anchorsMatchLines);
  EXPECT_EQ(a.get(), b.get());
  std::string text;
  for (int i = 0; i < 200; ++i) text += "@@ hunk\n line\n";
  std::vector<std::thread> threads;
  std::vector<std::size_t> counts(4);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] { counts[static_cast<std::size_t>(t)] = a->numberOfMatches(text); });
  for (auto& t : threads) t.join();
  for (auto c : counts) EXPECT_EQ(c, 200u);
}

// Invalid UTF-8 is searched as repairedUtf8 gives it (one U+FFFD per maximal ill-formed sequence, here "\xE2\x82"
// is one sequence and "\xFF" another), so the ranges index the repaired text; `from` counts in that text too.
TEST(Regex, InvalidUtf8RangesReferToThePlatformRepair) {
  const std::string text = "a\xE2\x82" "b\xFF" "c";
  const std::string repaired = repairedUtf8(text);
  ASSERT_EQ(repaired, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c");
  Regex letters("[a-c]");
  auto all = letters.allMatches(text);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(*all[1].range(0), (OffsetRange{4, 5}));
  EXPECT_EQ(*all[1].utf16Range(0), (OffsetRange{2, 3}));
  EXPECT_EQ(*all[2].range(0), (OffsetRange{8, 9}));
  EXPECT_EQ(*all[2].group(repaired, 0), "c");
  auto fromB = letters.firstMatch(text, 5);
  ASSERT_TRUE(fromB);
  EXPECT_EQ(*fromB->range(0), (OffsetRange{8, 9}));
  EXPECT_FALSE(letters.firstMatch(text, repaired.size() + 1));
  EXPECT_EQ(Regex("\\x{FFFD}").numberOfMatches(text), 2u);
  EXPECT_TRUE(Regex("a\\x{FFFD}b\\x{FFFD}c").matchesEntirely(text));
}

// A search the engine gives up on (heavy backtracking over a long text) is an error, never "no match".
TEST(Regex, EngineLimitIsAnErrorNotNoMatch) {
  const std::string text = "<" + std::string(200000, 'a') + "\\x";
  Regex backtracking(R"re(<((?:[^"\\]|\\.)*)")re");
  EXPECT_THROW(backtracking.firstMatch(text), RegexLimitError);
  EXPECT_THROW(backtracking.numberOfMatches(text), RegexLimitError);
  Regex nested("^(a|aa)+$");
  std::string manyAs(100000, 'a');
  manyAs.push_back('b');
  EXPECT_THROW(nested.matchesEntirely(manyAs), RegexLimitError);
  // Plain failures still read as "no match".
  EXPECT_FALSE(Regex("zzz").firstMatch(text));
}

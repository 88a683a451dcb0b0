/*
 * Runs the diff entry points on small inputs with known answers and compares the returned changes
 * by text, flags and token count. One table covers characters, lines and words under different
 * options. The later tests look at the parts around it: how text is cut into tokens, when two
 * tokens count as equal, how very long input is handled, and how a change is written to and read
 * from JSON.
 */
#include "TolverDiffs/TextDiff.h"

#include "TolverDiffs/DiffJson.h"
#include "TolverDiffs/WordDiff/WordsWithSpaceDiff.h"

#include <gtest/gtest.h>

#include <functional>

using namespace TolverDiffs;

namespace {

// The two flags are positional, added first and removed second, so these builders keep that order
// in one place. The last value counts tokens, not bytes: "tone" counts 4 as characters, while
// "a\nb\n" counts 2 as lines.
Change common(std::string v, std::int64_t n) { return Change{std::move(v), false, false, n}; }
Change removed(std::string v, std::int64_t n) { return Change{std::move(v), false, true, n}; }
Change added(std::string v, std::int64_t n) { return Change{std::move(v), true, false, n}; }

// Starts from default-constructed options, so a case spells out just the setting it is about.
DiffOptions with(std::function<void(DiffOptions&)> f) {
  DiffOptions o;
  f(o);
  return o;
}

}  // namespace

TEST(TextDiff, EdgeCaseTable) {
  using Fn = std::vector<Change> (*)(std::string_view, std::string_view, const DiffOptions&);
  struct Case {
    const char* name;
    Fn fn;
    std::string oldText, newText;
    DiffOptions options;
    // An empty list is expected for two different outcomes: both texts empty, and a search given
    // up at maxEditLength. Turning "abc" into "xyz" takes 3 removals and 3 additions, and those 6
    // edits exceed the limit of 2. Where an option makes differing texts equal, the common change
    // carries the new text.
    std::vector<Change> expected;
  };
  const DiffOptions std_ = DiffOptions::standard();
  const Case cases[] = {
      {"a vs b", characterDiff, "a", "b", std_, {removed("a", 1), added("b", 1)}},
      {"identical", characterDiff, "abc", "abc", std_, {common("abc", 3)}},
      {"both empty", characterDiff, "", "", std_, {}},
      {"all removed", characterDiff, "abc", "", std_, {removed("abc", 3)}},
      {"all added", characterDiff, "", "xy", std_, {added("xy", 2)}},
      {"ab vs ba", characterDiff, "ab", "ba", std_, {removed("a", 1), common("b", 1), added("a", 1)}},
      {"abcde vs axcye", characterDiff, "abcde", "axcye", std_,
       {common("a", 1), removed("b", 1), added("x", 1), common("c", 1), removed("d", 1), added("y", 1), common("e", 1)}},
      {"stone vs tones", characterDiff, "stone", "tones", std_, {removed("s", 1), common("tone", 4), added("s", 1)}},
      {"lines", lineDiff, "a\nb\nc\n", "a\nx\nc\n", std_,
       {common("a\n", 1), removed("b\n", 1), added("x\n", 1), common("c\n", 1)}},
      {"missing final newline", lineDiff, "a\nb", "a\nb\n", std_, {common("a\n", 1), removed("b", 1), added("b\n", 1)}},
      {"ignoreNewlineAtEof", lineDiff, "a\nb", "a\nb\n", with([](DiffOptions& o) { o.ignoreNewlineAtEof = true; }),
       {common("a\nb\n", 2)}},
      {"stripTrailingCr", lineDiff, "a\r\nb\r\n", "a\nb\n", with([](DiffOptions& o) { o.stripTrailingCr = true; }),
       {common("a\nb\n", 2)}},
      {"CRLF differs without strip", lineDiff, "a\r\nb\r\n", "a\nb\n", std_, {removed("a\r\nb\r\n", 2), added("a\nb\n", 2)}},
      {"ignoreWhitespace takes the new text", lineDiff, "  a\n", "a\n", with([](DiffOptions& o) { o.ignoreWhitespace = true; }),
       {common("a\n", 1)}},
      {"trimmedLineDiff", trimmedLineDiff, "  a\n", "a\n", std_, {common("a\n", 1)}},
      {"ignoreCase", lineDiff, "A\n", "a\n", with([](DiffOptions& o) { o.ignoreCase = true; }), {common("a\n", 1)}},
      {"newlineIsToken", lineDiff, "a\n\nb\n", "a\nb\n", with([](DiffOptions& o) { o.newlineIsToken = true; }),
       {common("a\n", 2), removed("\n", 1), common("b\n", 2)}},
      {"words", wordsWithSpaceDiff, "foo bar", "foo baz", std_, {common("foo ", 2), removed("bar", 1), added("baz", 1)}},
      {"whitespace runs", wordsWithSpaceDiff, "a  b", "a b", std_,
       {common("a", 1), removed("  ", 1), added(" ", 1), common("b", 1)}},
      {"maxEditLength reached", characterDiff, "abc", "xyz", with([](DiffOptions& o) { o.maxEditLength = 2; }), {}},
      {"maxEditLength 0 differing", characterDiff, "a", "b", with([](DiffOptions& o) { o.maxEditLength = 0; }), {}},
      {"maxEditLength 0 identical", characterDiff, "ab", "ab", with([](DiffOptions& o) { o.maxEditLength = 0; }),
       {common("ab", 2)}},
      {"oneChangePerToken", characterDiff, "abc", "abd", with([](DiffOptions& o) { o.oneChangePerToken = true; }),
       {common("a", 1), common("b", 1), removed("c", 1), added("d", 1)}},
      {"graphemes are tokens", characterDiff, "e\xCC\x81x", "e\xCC\x81y", std_,
       {common("e\xCC\x81", 1), removed("x", 1), added("y", 1)}},
      {"canonically equivalent", characterDiff, "caf\xC3\xA9", "cafe\xCC\x81", std_, {common("cafe\xCC\x81", 4)}},
  };
  // A failed expectation does not end the loop, so the remaining rows still run; the printed name
  // tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(c.fn(c.oldText, c.newText, c.options), c.expected) << c.name;
}

TEST(TextDiff, LineTokens) {
  const auto& ld = sharedLineDiff();
  // A lone "\r" does not end a line, so "b\rc\n" stays one token, and the last line is kept
  // without a newline.
  EXPECT_EQ(ld.tokens("a\r\nb\rc\nd", DiffOptions::standard()), (std::vector<std::string>{"a\r\n", "b\rc\n", "d"}));
  EXPECT_EQ(ld.tokens("a\n", DiffOptions::standard()), (std::vector<std::string>{"a\n"}));
  EXPECT_TRUE(ld.tokens("", DiffOptions::standard()).empty());
  DiffOptions nl;
  nl.newlineIsToken = true;
  // With newlines as tokens, the blank line shows up as two "\n" tokens in a row once empty tokens
  // are dropped.
  EXPECT_EQ(ld.droppingEmptyTokens(ld.tokens("a\n\nb", nl)), (std::vector<std::string>{"a", "\n", "\n", "b"}));
  // A token ending in "\r\n" does not end in "\n" for ignoreNewlineAtEof.
  DiffOptions eof;
  eof.ignoreNewlineAtEof = true;
  EXPECT_TRUE(ld.tokensEqual("x\n", "x", eof));
  EXPECT_FALSE(ld.tokensEqual("x\r\n", "x\r", eof));
  DiffOptions ws;
  ws.ignoreWhitespace = true;
  // The no-break space is trimmed along with the ordinary spaces and the newline.
  EXPECT_TRUE(ld.tokensEqual(" x \xC2\xA0\n", "x", ws));
}

TEST(TextDiff, WordTokensConcatenateBack) {
  const std::string text = "Caf\xC3\xA9 d\xC3\xA9j\xC3\xA0-vu,\t\tok\r\nnext\rline \xE2\x9C\x93";
  auto tokens = sharedWordsWithSpaceDiff().tokens(text, DiffOptions::standard());
  std::string joined;
  // Separators are tokens too, so joining the list must give back the input byte for byte.
  for (const auto& t : tokens) joined += t;
  EXPECT_EQ(joined, text);
  EXPECT_EQ(tokens, (std::vector<std::string>{"Caf\xC3\xA9", " ", "d\xC3\xA9j\xC3\xA0", "-", "vu", ",", "\t\t", "ok", "\r\n",
                                               "next", "\r", "line", " ", "\xE2\x9C\x93"}));
  // A soft hyphen (U+00AD) is a word character: a hyphenation point does not split the word.
  EXPECT_EQ(sharedWordsWithSpaceDiff().tokens("co\xC2\xADoperate now", DiffOptions::standard()),
            (std::vector<std::string>{"co\xC2\xADoperate", " ", "now"}));
}

TEST(TextDiff, LongTextAgainstEmptyDoesNotRecurse) {
  std::string text;
  for (int i = 0; i < 200000; ++i) text += "line " + std::to_string(i) + "\n";
  auto changes = lineDiff(text, "");
  // The assertion stops the test here on a wrong size, before changes[0] is read.
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_TRUE(changes[0].removed);
  EXPECT_EQ(changes[0].count, 200000);
  // One changed line in the middle of many: a short edit script on a long common run.
  std::string other = text;
  other.replace(other.find("line 100000\n"), 12, "LINE 100000\n");
  auto one = lineDiff(text, other);
  ASSERT_EQ(one.size(), 4u);
  EXPECT_EQ(one[1], removed("line 100000\n", 1));
  EXPECT_EQ(one[2], added("LINE 100000\n", 1));
}

TEST(TextDiff, ChangeJson) {
  const Change c{"a\n", true, false, 1};
  EXPECT_EQ(platform::encodeJson(c), R"({"value":"a\n","added":true,"removed":false,"count":1})");
  // Keys may come in another order than the encoder writes them, but a missing count is an error.
  EXPECT_EQ(platform::decodeJson<Change>(R"({"count":1,"removed":false,"added":true,"value":"a\n"})"), c);
  EXPECT_THROW(platform::decodeJson<Change>(R"({"value":"a","added":true,"removed":false})"), platform::JsonError);
}

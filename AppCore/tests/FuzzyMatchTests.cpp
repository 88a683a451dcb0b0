#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AppCore/FuzzyMatch.h"

using namespace orvek;

namespace FuzzyMatch = orvek::FuzzyMatch;

TEST(FuzzyMatch, ScoreTable) {
  struct Case {
    std::string query;
    std::string text;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {"ab", "ab", 9.5},
      {"b", "ab", 2.5},
      {"b", "a b", 7.0 / 3.0},
      {"abc", "xyz", std::nullopt},
      {"   ", "anything", 0.0},
      {"", "", 0.0},
      {"ba", "ab", std::nullopt},
      {"AB", "ab", 9.5},          // both sides are lower-cased
      {"b", "a-b", 7.0 / 3.0},    // a hyphen is a separator
      {"b", "a\xC3\xA9" "b", 5.0 / 3.0},  // a non-ASCII letter is not
      {"\xC3\xA9", "e\xCC\x81x", 11.0 / 2.0},  // decomposed text still matches the precomposed letter
  };
  for (const auto& c : cases) {
    const auto got = FuzzyMatch::score(c.query, c.text);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.query << " in " << c.text;
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.expected) << c.query << " in " << c.text;
    }
  }
}

TEST(FuzzyMatch, QueryWordsAreScoredSeparatelyAndSummed) {
  const auto both = FuzzyMatch::score("Foo Bar", "foobar");
  ASSERT_TRUE(both);
  EXPECT_DOUBLE_EQ(*both, FuzzyMatch::wordScore("foo", "foobar") + FuzzyMatch::wordScore("bar", "foobar"));
  EXPECT_FALSE(FuzzyMatch::score("foo baz", "foobar"));
}

TEST(FuzzyMatch, RunsAndBoundariesBeatScatteredMatches) {
  // "abc": 11, then a run (3*2+11+2 = 19), then 3*3+19+2 = 30 -> 30/3
  EXPECT_DOUBLE_EQ(FuzzyMatch::wordScore("abc", "abc"), 10.0);
  // The best alignment prefers the run at the end over scattered letters.
  EXPECT_DOUBLE_EQ(FuzzyMatch::wordScore("cd", "xxcd"), 13.0 / 4.0);  // run: 5, then 3*2+5+2
  EXPECT_DOUBLE_EQ(FuzzyMatch::wordScore("cd", "xcxd"), 10.0 / 4.0);  // no run: 5, then 3+5+2
  EXPECT_DOUBLE_EQ(FuzzyMatch::wordScore("cd", "cxxd"), 16.0 / 4.0);  // start bonus outweighs the run
  EXPECT_GT(*FuzzyMatch::score("gp", "git push"), *FuzzyMatch::score("gp", "gxxxpush"));
}

TEST(FuzzyMatch, TermScoreAndSubsequence) {
  EXPECT_EQ(FuzzyMatch::termScore("", ""), 0.0);
  EXPECT_EQ(FuzzyMatch::termScore("a b", "ab"), std::nullopt);  // the space is a character of the term
  EXPECT_TRUE(FuzzyMatch::termScore("a b", "xa b"));
  EXPECT_TRUE(FuzzyMatch::isSubsequence("", "abc"));
  EXPECT_TRUE(FuzzyMatch::isSubsequence("ac", "abc"));
  EXPECT_FALSE(FuzzyMatch::isSubsequence("ca", "abc"));
  // One grapheme cluster is one character: a flag is not matched by half of it.
  EXPECT_FALSE(FuzzyMatch::isSubsequence("\U0001F1E9", "\U0001F1E9\U0001F1EA"));
  EXPECT_TRUE(FuzzyMatch::isSubsequence("\U0001F1E9\U0001F1EA", "x\U0001F1E9\U0001F1EA"));
}

TEST(FuzzyMatch, Rank) {
  const std::vector<std::string> five{"a", "b", "c", "d", "e"};
  EXPECT_EQ(FuzzyMatch::rank("", five, 3), (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(FuzzyMatch::rank("  ", five, 10), (std::vector<std::size_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(FuzzyMatch::rank("", five, 0), (std::vector<std::size_t>{}));

  // Equal totals keep index order; better matches first; non-matches dropped.
  const std::vector<std::string> names{"xab", "zzz", "ab", "xab", "a-b"};
  EXPECT_EQ(FuzzyMatch::rank("ab", names, 10), (std::vector<std::size_t>{2, 4, 0, 3}));
  EXPECT_EQ(FuzzyMatch::rank("AB", names, 2), (std::vector<std::size_t>{2, 4}));

  // Candidates are not lower-cased: a letter that occurs only in upper case does not match.
  EXPECT_EQ(FuzzyMatch::rank("q", std::vector<std::string>{"Quick", "quick"}, 5), (std::vector<std::size_t>{1}));
  EXPECT_EQ(FuzzyMatch::rank("x", names, -1), (std::vector<std::size_t>{}));
}

// One matcher scores text after text; each kind of text takes its own way to characters (ASCII, letters before the
// combining marks, text the normaliser changes), and none may lose a match that only appears after lower-casing or
// normalising.
TEST(FuzzyMatch, MatcherScoresEveryKindOfText) {
  struct Case {
    const char* query;
    const char* text;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {";", "a\xCD\xBE", 2.5},                                      // U+037E normalises to ';'
      {"k", "\xE2\x84\xAA", 11.0},                                  // the Kelvin sign lower-cases to 'k'
      {"`", "x\xE1\xBF\xAF", 2.5},                                  // U+1FEF normalises to '`'
      {"caf", "CAF\xC3\x89 \xC2\xB7 x", 3.75},                      // Latin-1 letters and a middle dot
      {"cafe", "caf\xC3\xA9", std::nullopt},                        // an accented letter is another character
      {"ab", "a\r\nb", 6.0},                                        // CR LF is one character
      {"dep sta", "Deploy \xC2\xB7 staging", 3.5},
      {"\xC3\xA9t", "\xC3\x89T\xC3\x89", 19.0 / 3.0},
      {"i", "\xC4\xB0x", std::nullopt},                             // U+0130 lower-cases to i and a combining dot
      {"\xC3\xA9", "e\xCC\x81x", 11.0 / 2.0},
  };
  for (const char* query : {";", "k", "`", "caf", "cafe", "ab", "dep sta", "\xC3\xA9t", "i", "\xC3\xA9"}) {
    FuzzyMatch::Matcher matcher(query);
    for (const auto& c : cases) {
      const auto got = matcher.score(c.text);
      const auto alone = FuzzyMatch::score(query, c.text);
      ASSERT_EQ(got.has_value(), alone.has_value()) << query << " in " << c.text;
      if (got) {
        EXPECT_DOUBLE_EQ(*got, *alone) << query << " in " << c.text;
      }
      if (std::string(query) != c.query) continue;
      ASSERT_EQ(got.has_value(), c.expected.has_value()) << query << " in " << c.text;
      if (got) {
        EXPECT_DOUBLE_EQ(*got, *c.expected) << query << " in " << c.text;
      }
    }
  }
}

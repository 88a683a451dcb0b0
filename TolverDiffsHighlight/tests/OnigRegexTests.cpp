/*
 * Builds regexes from a pattern, an option set and a syntax, then compares what search returns
 * with spans worked out by hand. A search gives either nothing or a match with an overall span and
 * its captures, and a span carries byte, UTF-16 and `range` offsets beside an isMatched flag. A
 * pattern that does not compile is reported by a throw from the constructor, before any search.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "TolverDiffsHighlight/OnigRegex.h"

using namespace TolverDiffsHighlight;

TEST(OnigRegex, CompileErrorCarriesLibraryCodeAndMessage) {
  try {
    OnigRegex rx("(abc", OnigOptions::captureGroup(), OnigSyntax::oniguruma);
    FAIL() << "expected an error";
  } catch (const OnigError& e) {
    EXPECT_LT(e.code, 0);
    EXPECT_FALSE(e.message.empty());
    // rfind with position 0 can only match at the start, so this is a prefix test; the wording
    // after the colon stays free.
    EXPECT_EQ(e.description().rfind("OnigError(" + std::to_string(e.code) + "): ", 0), 0u);
    EXPECT_EQ(e.description(), std::string(e.what()));
  }
}

TEST(OnigRegex, BothSyntaxesBehaveTheSame) {
  for (const char* pattern : {"a+(b)?", "\\d{2,}", "(?<name>x)\\k<name>", "[[:alpha:]]+"}) {
    OnigRegex a(pattern, OnigOptions::captureGroup(), OnigSyntax::oniguruma);
    OnigRegex b(pattern, OnigOptions::captureGroup(), OnigSyntax::Default);
    for (const char* text : {"aab", "1234", "xx", "hello"}) EXPECT_EQ(a.search(text), b.search(text)) << pattern;
  }
}

TEST(OnigRegex, EmptyPatternOnEmptyText) {
  OnigRegex rx("", OnigOptions::none(), OnigSyntax::oniguruma);
  auto m = rx.search("");
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->overall.isMatched);
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(m->overall.byteRange, (OffsetRange{0, 0}));
  EXPECT_EQ(m->overall.utf16Range, (OffsetRange{0, 0}));
}

TEST(OnigRegex, GroupThatTookNoPartIsUnmatched) {
  OnigRegex rx("(a)|(b)", OnigOptions::none(), OnigSyntax::oniguruma);
  auto m = rx.search("xb");
  ASSERT_TRUE(m);
  ASSERT_EQ(m->captures.size(), 3u);
  EXPECT_EQ(m->captures[0], m->overall);
  EXPECT_FALSE(m->captures[1].isMatched);
  // An unmatched group reads 0..0, just like an empty match at the start, so only isMatched tells
  // them apart.
  EXPECT_EQ(m->captures[1].byteRange, (OffsetRange{0, 0}));
  EXPECT_EQ(m->captures[1].range, (OffsetRange{0, 0}));
  EXPECT_TRUE(m->captures[2].isMatched);
  EXPECT_EQ(m->captures[2].byteRange, (OffsetRange{1, 2}));
}

TEST(OnigRegex, OffsetsInBytesAndUtf16) {
  // "a", "é" (2 bytes), an emoji (4 bytes, 2 UTF-16 units), "z".
  OnigRegex rx("z", OnigOptions::none(), OnigSyntax::oniguruma);
  auto m = rx.search("a\xC3\xA9\xF0\x9F\x98\x80z");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->overall.byteRange, (OffsetRange{7, 8}));
  EXPECT_EQ(m->overall.utf16Range, (OffsetRange{4, 5}));
  EXPECT_EQ(m->overall.range, (OffsetRange{7, 8}));
}

TEST(OnigRegex, BoundInsideClusterFallsBackToTextEnd) {
  // "e" followed by a combining acute accent, then "x": a group that ends after the "e" ends inside a cluster.
  const std::string text = "e\xCC\x81x";
  OnigRegex rx("(e)", OnigOptions::none(), OnigSyntax::oniguruma);
  auto m = rx.search(text);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->captures[1].byteRange, (OffsetRange{0, 1}));
  // Byte 1 falls between "e" and its accent, so the upper bound becomes the text's end: 4 bytes
  // here, 3 units in UTF-16.
  EXPECT_EQ(m->captures[1].range, (OffsetRange{0, static_cast<std::int64_t>(text.size())}));
  EXPECT_EQ(m->captures[1].utf16Range, (OffsetRange{0, 3}));
}

TEST(OnigRegex, RangeLimitsWhereMatchesMayStart) {
  OnigRegex rx("ab", OnigOptions::none(), OnigSyntax::oniguruma);
  // The only "ab" starts at 0, below the lower bound of 2.
  EXPECT_FALSE(rx.search("ab---", OffsetRange{2, 5}));
  auto m = rx.search("--ab--", OffsetRange{0, 3});  // starts before the upper bound, ends after it
  ASSERT_TRUE(m);
  EXPECT_EQ(m->overall.byteRange, (OffsetRange{2, 4}));
}

TEST(OnigRegex, OptionSetsWorkOnBits) {
  auto both = OnigOptions::ignoreCase() | OnigOptions::captureGroup();
  EXPECT_EQ(both.rawValue, 257u);
  EXPECT_TRUE(OnigOptions::ignoreCase().isSubset(both));
  EXPECT_TRUE(OnigOptions::extend().isDisjoint(both));
  EXPECT_EQ(both.subtracting(OnigOptions::ignoreCase()), OnigOptions::captureGroup());
  EXPECT_TRUE(OnigOptions::none().isEmpty());
  OnigRegex rx("abc", OnigOptions::ignoreCase(), OnigSyntax::oniguruma);
  EXPECT_TRUE(rx.search("xABC"));
}

TEST(OnigRegex, FirstCompilationsFromManyThreads) {
  std::vector<std::thread> threads;
  // Ints, not bools: vector<bool> packs its elements into shared bits, and threads writing
  // neighbours would race.
  std::vector<int> ok(8, 0);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([i, &ok] {
      OnigRegex rx("t" + std::to_string(i), OnigOptions::captureGroup(), OnigSyntax::oniguruma);
      ok[static_cast<std::size_t>(i)] = rx.search("xt" + std::to_string(i)).has_value();
    });
  }
  // Joining first makes the threads' writes visible to the checks and keeps `ok` alive while they
  // run.
  for (auto& t : threads) t.join();
  for (int v : ok) EXPECT_EQ(v, 1);
}

TEST(OnigRegex, MalformedTextIsSearchedAsReplacementCharacters) {
  OnigRegex rx("x(.)$", OnigOptions::captureGroup(), OnigSyntax::oniguruma);
  auto m = rx.search("x\xF0");
  ASSERT_TRUE(m);
  // The stray byte becomes U+FFFD, three bytes long, so offsets count in the repaired text and can
  // pass the end of the two-byte input.
  EXPECT_EQ(m->captures[1].byteRange, (OffsetRange{1, 4}));
  EXPECT_EQ(m->captures[1].utf16Range, (OffsetRange{1, 2}));
}

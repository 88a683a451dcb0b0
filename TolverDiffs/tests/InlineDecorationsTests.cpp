/*
 * Checks which parts of two versions of a line are highlighted, how entries turn into spans, and
 * the JSON form of both results. A span is a start and a length counted in graphemes, with
 * deletions measured in the old line and additions in the new one.
 */
#include "TolverDiffs/InlineDecorations.h"

#include "TolverDiffs/DiffJson.h"

#include <gtest/gtest.h>

using namespace TolverDiffs;

TEST(InlineDecorations, EdgeCaseTable) {
  using S = std::vector<DecorationSpan>;
  struct Case {
    const char* name;
    std::string oldLine, newLine;
    DecorationMode mode;
    S deletions, additions;
  };
  // In "last change not merged" the old side is one span, {4, 7} for "bar baz", as the single
  // space between the words is absorbed. On the new side "qux " takes that space, {4, 4}, but the
  // final "quux" keeps its own span, {8, 4}. The three characters " = " in the case before are too
  // wide a gap to absorb.
  const Case cases[] = {
      {"identical", "same line", "same line", DecorationMode::word, {}, {}},
      {"three-character gap not merged", "let x = 1;", "let y = 2;", DecorationMode::word, {{4, 1}, {8, 1}}, {{4, 1}, {8, 1}}},
      {"last change not merged", "foo bar baz", "foo qux quux", DecorationMode::word, {{4, 7}}, {{4, 4}, {8, 4}}},
      {"all words", "a b c", "x y z", DecorationMode::word, {{0, 5}}, {{0, 4}, {4, 1}}},
      {"operator", "return a+b", "return a-b", DecorationMode::word, {{8, 1}}, {{8, 1}}},
      {"whitespace change", "one two", "one  two", DecorationMode::word, {{3, 1}}, {{3, 2}}},
      {"empty old line", "", "abc", DecorationMode::word, {}, {{0, 3}}},
      {"chars", "abc", "abd", DecorationMode::char_, {{2, 1}}, {{2, 1}}},
      {"chars stone", "stone", "tones", DecorationMode::char_, {{0, 1}}, {{4, 1}}},
      {"line break counts as one character", "a\r\n", "b\r\n", DecorationMode::char_, {{0, 1}}, {{0, 1}}},
      {"spans count graphemes", "\xF0\x9F\x91\x8D x", "\xF0\x9F\x91\x8D y", DecorationMode::char_, {{2, 1}}, {{2, 1}}},
  };
  for (const auto& c : cases) {
    auto d = inlineLineDiff(c.oldLine, c.newLine, c.mode);
    EXPECT_EQ(d.deletions, c.deletions) << c.name;
    EXPECT_EQ(d.additions, c.additions) << c.name;
  }
}

TEST(InlineDecorations, SpansFromEntries) {
  // "ab" fills positions 0 and 1, "c" is at 2 and "de" at 3. The two-byte "\xC3\xA9" takes the
  // single position 5, which puts "f" at 6.
  std::vector<SpanEntry> entries{{SpanKind::neutral, "ab"}, {SpanKind::highlight, "c"}, {SpanKind::highlight, "de"},
                                 {SpanKind::neutral, "\xC3\xA9"}, {SpanKind::highlight, "f"}};
  // Adjacent highlight entries give adjacent spans that are not joined.
  EXPECT_EQ(decorationSpans(entries), (std::vector<DecorationSpan>{{2, 1}, {3, 2}, {6, 1}}));
}

TEST(InlineDecorations, Json) {
  DiffDecorations d{{{1, 2}}, {}};
  EXPECT_EQ(platform::encodeJson(d), R"({"deletions":[{"start":1,"length":2}],"additions":[]})");
  EXPECT_EQ(platform::decodeJson<DiffDecorations>(platform::encodeJson(d)), d);
  EXPECT_EQ(platform::encodeJson(DecorationMode::char_), R"("char")");
  EXPECT_THROW(platform::decodeJson<DecorationMode>(R"("chars")"), platform::JsonError);
}

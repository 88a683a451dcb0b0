#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "App/Markdown/MarkdownBlock.h"

namespace {

using orvek::FormattedTextSegment;
using orvek::MarkdownBlock;
using Kind = MarkdownBlock::Kind;

FormattedTextSegment prose(std::string s) { return {std::move(s), false}; }
FormattedTextSegment code(std::string s) { return {std::move(s), true}; }

struct SplitCase {
  const char* name;
  std::string text;
  std::vector<FormattedTextSegment> expected;
};

TEST(MarkdownSegmentSplit, CutsAtEveryFence) {
  const std::vector<SplitCase> cases = {
      {"empty", "", {prose("")}},
      {"mid line", "a ```b``` c", {prose("a "), code("b"), prose(" c")}},
      {"info line dropped", "x\n```json\n{}\n```\ny", {prose("x\n"), code("{}\n"), prose("\ny")}},
      {"unclosed fence", "a\n```\nrest", {prose("a\n"), code("rest")}},
      {"hyphen keeps first line", "```x-y\nz\n```", {prose(""), code("x-y\nz\n"), prose("")}},
      {"code on first line", "```a = 1\n```", {prose(""), code("a = 1\n"), prose("")}},
      {"no newline", "```abc```", {prose(""), code("abc"), prose("")}},
      {"plus sign", "```c++\nint x;\n```", {prose(""), code("c++\nint x;\n"), prose("")}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormattedTextSegment::split(c.text), c.expected) << c.name;
  }
}

// The first "```" at or after each position, found one byte at a time.
std::vector<FormattedTextSegment> splitByScanning(const std::string& text) {
  std::vector<FormattedTextSegment> out;
  std::size_t pos = 0;
  bool isCode = false;
  while (true) {
    const std::size_t at = text.find("```", pos);
    out.push_back({text.substr(pos, at == std::string::npos ? std::string::npos : at - pos), isCode});
    if (at == std::string::npos) return out;
    pos = at + 3;
    isCode = !isCode;
  }
}

TEST(MarkdownSegmentSplit, FindsFencesAtEveryOffsetAmongBackticks) {
  // Single and double backticks right before, after and between fences, with the fences at every offset of the
  // first 40 bytes (so at every place within and across wide search steps). No line breaks: code keeps its text.
  const std::vector<std::string> fillers = {"abcdefghij", "a`b``c`", "``", "`", "````", "x ``y`` z`"};
  for (const auto& filler : fillers) {
    for (std::size_t offset = 0; offset < 40; ++offset) {
      std::string head;
      while (head.size() < offset) head += filler;
      head.resize(offset);
      for (const std::string tail : {"", "`", "tail text longer than sixteen bytes ``` more", "``x```"}) {
        const std::string text = head + "```code" + filler + "```" + tail;
        EXPECT_EQ(FormattedTextSegment::split(text), splitByScanning(text)) << text;
      }
    }
  }
}

struct ParseCase {
  const char* name;
  std::string text;
  std::vector<MarkdownBlock> expected;
};

TEST(MarkdownBlockParse, RecognisesEachBlockKind) {
  using B = MarkdownBlock;
  const std::vector<ParseCase> cases = {
      {"empty", "", {}},
      {"blank lines", "\n  \n\t\n", {}},
      {"rule", "---", {B::horizontalRule()}},
      {"four hyphens", "----", {B::paragraph("----")}},
      {"spaced rule is a bullet", "- - -", {B::bulletList({"- -"})}},
      {"seven hashes", "####### x", {B::paragraph("####### x")}},
      {"hash without space", "#x", {B::paragraph("#x")}},
      {"lone hash", "#", {B::paragraph("#")}},
      {"heading trimmed", "###   Title  ", {B::heading(3, "Title")}},
      {"no nesting", "- a\n  - b", {B::bulletList({"a", "b"})}},
      {"bullet absorbs number", "- a\n1. b", {B::bulletList({"a 1. b"})}},
      {"ordered absorbs bullet", "1. a\n- b", {B::orderedList({"a - b"})}},
      {"blank line switches kind", "- a\n\n1. b", {B::bulletList({"a"}), B::orderedList({"b"})}},
      {"numbers not kept", "3. x\n7. y", {B::orderedList({"x", "y"})}},
      {"no space after dot", "1.x", {B::paragraph("1.x")}},
      {"nothing after dot", "1.", {B::paragraph("1.")}},
      {"number character", "\xC2\xBD. x", {B::orderedList({"x"})}},
      {"lazy continuation and pipe", "- a\nmore\n| b", {B::bulletList({"a more"}), B::paragraph("| b")}},
      {"paragraph then table",
       "text\n| a | b |\n|---|:-:|\n| 1 | 2 |",
       {B::paragraph("text"), B::table({"a", "b"}, {{"1", "2"}})}},
      {"separator cell count differs", "| a | b |\n|---|", {B::paragraph("| a | b |\n|---|")}},
      {"quote", "> a\n>b\n> > c", {B::blockquote("a\nb\n> c")}},
      {"blank splits quotes", "> a\n\n> b", {B::blockquote("a"), B::blockquote("b")}},
      {"images split a paragraph",
       "Look ![cat](cat.png) and ![](<a b.png>) done",
       {B::paragraph("Look"), B::image("cat", "cat.png"), B::paragraph("and"), B::image("", "a b.png"),
        B::paragraph("done")}},
      {"punctuation between images", "![x](y) , ![z](w)", {B::image("x", "y"), B::image("z", "w")}},
      {"image title dropped", "![a](b.png \"Title\")", {B::image("a", "b.png")}},
      {"indent kept", "  indented\ntext", {B::paragraph("  indented\ntext")}},
      {"paragraph keeps fence and pipe lines", "a\n```x\nb | c", {B::paragraph("a\n```x\nb | c")}},
      {"paragraph ends at heading", "a\n# H\nb", {B::paragraph("a"), B::heading(1, "H"), B::paragraph("b")}},
      {"table ends at blank", "| h |\n| --- |\n| 1 |\n\nafter", {B::table({"h"}, {{"1"}}), B::paragraph("after")}},
      {"ragged rows", "a | b\n-|-\n1 | 2 | 3 | 4", {B::table({"a", "b"}, {{"1", "2", "3", "4"}})}},
      {"header only", "| a | b |\n| - | - |", {B::table({"a", "b"}, {})}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MarkdownBlock::parse(c.text), c.expected) << c.name;
  }
}

TEST(MarkdownBlockParse, TableCellsKeepEscapedPipesAndCodeSpans) {
  struct Case {
    std::string line;
    std::vector<std::string> cells;
  };
  const std::vector<Case> cases = {
      {"| `a|b` | c |", {"`a|b`", "c"}},
      {"a \\| b", {"a | b"}},
      {"x | y \\|", {"x", "y |"}},
      {"| ``a`b`` | c", {"``a`b``", "c"}},
      {"`open | c", {"`open", "c"}},
      {"|", {}},
      // Several escapes in a cell, one at its start, and one inside a code span (which keeps its backslash).
      {"a \\| b \\| c | d", {"a | b | c", "d"}},
      {"\\|x| y", {"|x", "y"}},
      {"`a\\|b` \\| c | \t\\|\t", {"`a\\|b` | c", "|"}},
      // A row longer than the sixteen-byte steps of the search, and a backslash before another character.
      {"| a long first cell text | `code | span` | x \\| y \\n | last cell of the row |",
       {"a long first cell text", "`code | span`", "x | y \\n", "last cell of the row"}},
  };
  for (const auto& c : cases) EXPECT_EQ(MarkdownBlock::tableCells(c.line), c.cells) << c.line;
}

TEST(MarkdownBlockParse, ItemHelpers) {
  EXPECT_EQ(MarkdownBlock::bulletItem("-  two spaces"), std::optional<std::string_view>(" two spaces"));
  EXPECT_FALSE(MarkdownBlock::bulletItem("-\ttab"));
  EXPECT_FALSE(MarkdownBlock::bulletItem("-"));
  EXPECT_EQ(MarkdownBlock::orderedItem("12. x"), std::optional<std::string_view>("x"));
  EXPECT_FALSE(MarkdownBlock::orderedItem(". x"));
  EXPECT_FALSE(MarkdownBlock::orderedItem("1a. x"));
  EXPECT_FALSE(MarkdownBlock::orderedItem("a1. x"));
  // Number characters outside ASCII count as well.
  EXPECT_EQ(MarkdownBlock::orderedItem("\u0661\u0662. x"), std::optional<std::string_view>("x"));
  EXPECT_EQ(MarkdownBlock::orderedItem("\u00B2. x"), std::optional<std::string_view>("x"));
}

TEST(MarkdownBlockInlineTexts, IdsFollowTheBlockKind) {
  using Pieces = std::vector<std::pair<std::int64_t, std::string_view>>;
  const auto p = MarkdownBlock::paragraph("p");
  EXPECT_EQ(p.inlineTexts(3), (Pieces{{3, "p"}}));
  const auto list = MarkdownBlock::bulletList({"a", "b"});
  EXPECT_EQ(list.inlineTexts(2), (Pieces{{2001, "a"}, {2002, "b"}}));
  const auto table = MarkdownBlock::table({"h1", "h2"}, {{"a"}, {"b", "c"}});
  EXPECT_EQ(table.inlineTexts(1),
            (Pieces{{1000001, "h1"}, {1000002, "h2"}, {1001001, "a"}, {1002001, "b"}, {1002002, "c"}}));
  EXPECT_TRUE(MarkdownBlock::image("a", "b").inlineTexts(0).empty());
  EXPECT_TRUE(MarkdownBlock::horizontalRule().inlineTexts(0).empty());

  // A large paragraph is drawn as ten-line pieces of its head with negative ids.
  std::string big;
  for (int i = 0; i < 700; ++i) big += "line " + std::to_string(i) + "\n";
  const auto block = MarkdownBlock::paragraph(big);
  const auto pieces = block.inlineTexts(2);
  ASSERT_EQ(pieces.size(), 60u);
  EXPECT_EQ(pieces.front().first, -2001);
  EXPECT_EQ(pieces[1].first, -2002);
  EXPECT_EQ(pieces.front().second.substr(0, 7), "line 0\n");
}

TEST(MarkdownCountedKey, JoinsPrefixValueAndCount) {
  EXPECT_EQ(orvek::makeCountedKey("c1", ":", 42, 7), "c1:42:7");
  EXPECT_EQ(orvek::makeCountedKey("k", ":i", -3, 0), "k:i-3:0");
}

}  // namespace

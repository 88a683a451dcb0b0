#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <tuple>
#include <vector>

#include "App/Markdown/MarkdownBlock.h"
#include "App/Markdown/MarkdownInline.h"

namespace orvek {

// Failures show blocks and segments as text.
void PrintTo(const MarkdownBlock& b, std::ostream* os) {
  static const char* const kKinds[] = {"heading", "paragraph", "blockquote", "bulletList",
                                       "orderedList", "table", "image", "horizontalRule"};
  *os << kKinds[static_cast<int>(b.kind)] << "(";
  if (b.kind == MarkdownBlock::Kind::heading) *os << b.level << ", ";
  *os << testing::PrintToString(b.text);
  for (const auto& item : b.items) *os << " " << testing::PrintToString(item);
  for (const auto& row : b.rows) *os << " " << testing::PrintToString(row);
  if (b.kind == MarkdownBlock::Kind::image) {
    *os << testing::PrintToString(std::string(b.alt())) << testing::PrintToString(std::string(b.source()));
  }
  *os << ")";
}

void PrintTo(const FormattedTextSegment& s, std::ostream* os) {
  *os << (s.isCode ? "code(" : "prose(") << testing::PrintToString(s.content) << ")";
}

}  // namespace orvek

namespace {

using orvek::FormattedTextSegment;
using orvek::MarkdownBlock;
using orvek::MarkdownBlockList;
using Kind = MarkdownBlock::Kind;

FormattedTextSegment prose(std::string s) { return {std::move(s), false}; }
FormattedTextSegment code(std::string s) { return {std::move(s), true}; }

struct SplitCase {
  const char* name;
  std::string text;
  orvek::FormattedTextSegments expected;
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
orvek::FormattedTextSegments splitByScanning(const std::string& text) {
  orvek::FormattedTextSegments out;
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

TEST(MarkdownSegmentSplit, FencesAndIndentedCodeByLine) {
  const std::vector<SplitCase> cases = {
      // A fence closes only with a run of its own character at least as long as the opening one.
      {"longer fence holds a shorter one",
       "````md\n```js\nx\n```\n````\nafter",
       {prose(""), code("```js\nx\n```\n"), prose("\nafter")}},
      {"longer closing run", "```\nx\n`````\ny", {prose(""), code("x\n"), prose("\ny")}},
      {"shorter run stays code", "````\nx\n```\ny", {prose(""), code("x\n```\ny")}},
      {"closing line with blanks", "```\nx\n```  \ny", {prose(""), code("x\n"), prose("\ny")}},
      {"indented closing run stays code", "```\nx\n    ```\n```", {prose(""), code("x\n    ```\n"), prose("")}},
      {"tilde fence", "~~~python\nx = 1\n~~~", {prose(""), code("x = 1\n"), prose("")}},
      {"tilde fence holds backticks", "~~~\na ``` b\n```\n~~~", {prose(""), code("a ``` b\n```\n"), prose("")}},
      {"fence content loses the fence's indent", "  ```\n  a\n    b\n c\n  ```", {prose(""), code("a\n  b\nc\n"), prose("")}},
      {"tab past the fence's indent stays", " ```\n\tx\n ```", {prose(""), code("\tx\n"), prose("")}},
      {"fence in a list item", "- a\n  ```sh\n  npm i\n  ```\n- b", {prose("- a\n"), code("npm i\n"), prose("\n- b")}},
      // Quote markers are read before the fence.
      {"fence in a block quote",
       "> quote\n> ```\n> code\n>   indented\n> ```\n> after",
       {prose("> quote\n"), code("code\n  indented\n"), prose("\n> after")}},
      {"end of the quote ends its fence", "> ```\n> a\nb", {prose(""), code("a\n"), prose("b")}},
      {"nested quote", "> > ```\n> > x\n> > ```\n> y", {prose(""), code("x\n"), prose("\n> y")}},
      {"quote marker inside the code", ">```\n> > x\n>```", {prose(""), code("> x\n"), prose("")}},
      // Indented code: four columns past the container, after a blank line or a block that is no paragraph.
      {"indented code, link not made",
       "para\n\n    code https://x.org\n\n      more\n\nafter",
       {prose("para\n\n"), code("code https://x.org\n\n  more\n"), prose("\nafter")}},
      {"indented line continues a paragraph", "para\n    not code", {prose("para\n    not code")}},
      {"tab indent", "\tcode\n", {prose(""), code("code\n"), prose("")}},
      {"after a heading", "# H\n    code", {prose("# H\n"), code("code"), prose("")}},
      {"after a fence", "```\na\n```\n    b", {prose(""), code("a\n"), prose("\n"), code("b"), prose("")}},
      {"text of a list item", "1) a\n\n    more", {prose("1) a\n\n    more")}},
      {"deeper than a list item", "- a\n\n      code\n\nb", {prose("- a\n\n"), code("code\n"), prose("\nb")}},
      {"list ended by a paragraph", "- a\n\nb\n\n    code", {prose("- a\n\nb\n\n"), code("code"), prose("")}},
      {"indented code in a quote",
       "> text\n>\n>     code\n> after",
       {prose("> text\n>\n"), code("code\n"), prose("> after")}},
      {"lazy quote line", "> text\n    lazy", {prose("> text\n    lazy")}},
      {"indented fence is code", "\n    ```\n    x", {prose("\n"), code("```\nx"), prose("")}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormattedTextSegment::split(c.text), c.expected) << c.name;
  }
}

struct ParseCase {
  const char* name;
  std::string text;
  MarkdownBlockList expected;
};

TEST(MarkdownBlockParse, RecognisesEachBlockKind) {
  using B = MarkdownBlock;
  const std::vector<ParseCase> cases = {
      {"empty", "", {}},
      {"blank lines", "\n  \n\t\n", {}},
      {"rule", "---", {B::horizontalRule()}},
      {"four hyphens", "----", {B::horizontalRule()}},
      {"spaced rule", "- - -", {B::horizontalRule()}},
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
      {"lazy continuation and pipe", "- a\nmore\n| b", {B::bulletList({"a more | b"})}},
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

TEST(MarkdownBlockParse, CommonMarkBlockForms) {
  using B = MarkdownBlock;
  const std::vector<ParseCase> cases = {
      {"setext level 1", "Title\n=====", {B::heading(1, "Title")}},
      {"setext level 2", "Sub\n---", {B::heading(2, "Sub")}},
      {"setext over two lines", "two\n  lines\n=", {B::heading(1, "two\nlines")}},
      {"setext then text", "A\n==\nb", {B::heading(1, "A"), B::paragraph("b")}},
      {"underline after a blank line", "a\n\n===", {B::paragraph("a"), B::paragraph("===")}},
      {"rule after a blank line", "a\n\n---", {B::paragraph("a"), B::horizontalRule()}},
      {"spaced underline is a rule", "a\n- - -", {B::paragraph("a"), B::horizontalRule()}},
      {"indented underline continues", "a\n    ===", {B::paragraph("a\n    ===")}},
      {"spaced asterisks", "* * *", {B::horizontalRule()}},
      {"spaced underscores", "_  _  _ ", {B::horizontalRule()}},
      {"rule ends a list", "- a\n* * *\n- b", {B::bulletList({"a"}), B::horizontalRule(), B::bulletList({"b"})}},
      {"closing hashes", "## Closing ##", {B::heading(2, "Closing")}},
      {"closing hashes and blanks", "# a # b #\t ", {B::heading(1, "a # b")}},
      {"hash inside a word", "# foo#", {B::heading(1, "foo#")}},
      {"escaped hash", "### a \\###", {B::heading(3, "a \\###")}},
      {"only hashes", "## ##", {B::heading(2, "##")}},
      {"parenthesis list", "1) one\n2) two", {B::orderedList({"one", "two"})}},
      {"delimiter change starts a list", "1) a\n2. b\n3. c", {B::orderedList({"a"}), B::orderedList({"b", "c"})}},
      {"parenthesis without space", "1)x", {B::paragraph("1)x")}},
      {"pipe in a list line", "1. a\n   b | c\n2. d", {B::orderedList({"a b | c", "d"})}},
      {"pipe in a bullet line", "- a | b\n  c | d\n- e", {B::bulletList({"a | b c | d", "e"})}},
      {"table ends a list", "- a\n| h |\n| - |\n| 1 |", {B::bulletList({"a"}), B::table({"h"}, {{"1"}})}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MarkdownBlock::parse(c.text), c.expected) << c.name;
  }
}

TEST(MarkdownBlockParse, ImagesInsideLinksStayInTheParagraph) {
  using B = MarkdownBlock;
  const std::string badge = "Some text [![CI](https://x.org/b.png)](https://ci.x.org/r) more";
  const std::vector<ParseCase> cases = {
      {"link-wrapped image", badge, {B::paragraph(badge)}},
      {"a row of badges",
       "[![a](a.svg)](https://a) [![b](<b c.svg> \"t\")](https://b)\n[![c](c.svg)](https://c)",
       {B::paragraph("[![a](a.svg)](https://a) [![b](<b c.svg> \"t\")](https://b)\n[![c](c.svg)](https://c)")}},
      {"image beside a link", "![x](y.png) [see](https://z)", {B::image("x", "y.png"), B::paragraph("[see](https://z)")}},
      {"image in brackets that make no link", "[![x](y.png)] note", {B::image("x", "y.png"), B::paragraph("] note")}},
      {"image after a link in the same paragraph",
       "[![a](a.svg)](https://a) then ![b](b.png)",
       {B::paragraph("[![a](a.svg)](https://a) then"), B::image("b", "b.png")}},
      {"image in a code span", "`![x](y.png)` is code", {B::paragraph("`![x](y.png)` is code")}},
      {"escaped image", "\\![x](y.png)", {B::paragraph("\\![x](y.png)")}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MarkdownBlock::parse(c.text), c.expected) << c.name;
  }
  // The paragraph draws the image's description as the link's text.
  const auto rendered = orvek::MarkdownInline::render(badge);
  EXPECT_EQ(rendered.text, "Some text CI more");
  ASSERT_EQ(rendered.runs.size(), 3u);
  EXPECT_EQ(rendered.runs[1].link, "https://ci.x.org/r");
  EXPECT_EQ(rendered.runs[1].imageURL, "https://x.org/b.png");
  EXPECT_EQ(rendered.text.substr(rendered.runs[1].start, rendered.runs[1].length), "CI");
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
  // The head keeps the line feed of its 600th line: sixty pieces of ten lines and the empty line after it.
  ASSERT_EQ(pieces.size(), 61u);
  EXPECT_EQ(pieces.back().second, "");
  EXPECT_EQ(pieces.front().first, -2001);
  EXPECT_EQ(pieces[1].first, -2002);
  EXPECT_EQ(pieces.front().second.substr(0, 7), "line 0\n");
}

TEST(MarkdownCountedKey, JoinsPrefixValueAndCount) {
  EXPECT_EQ(orvek::makeCountedKey("c1", ":", 42, 7), "c1:42:7");
  EXPECT_EQ(orvek::makeCountedKey("k", ":i", -3, 0), "k:i-3:0");
}

}  // namespace

namespace {

// Every (alt text, image URL, link) drawn for a text: image blocks, and inline images (in links) of its pieces.
std::vector<std::tuple<std::string, std::string, std::string>> drawnImages(const std::string& text) {
  std::vector<std::tuple<std::string, std::string, std::string>> out;
  const auto blocks = MarkdownBlock::parse(text);
  for (std::size_t j = 0; j < blocks.size(); ++j) {
    if (blocks[j].kind == Kind::image) out.emplace_back(blocks[j].alt(), blocks[j].source(), "");
    for (const auto& [id, piece] : blocks[j].inlineTexts(static_cast<std::int64_t>(j))) {
      const auto rendered = orvek::MarkdownInline::render(piece);
      for (const auto& run : rendered.runs) {
        if (!run.imageURL.empty()) out.emplace_back(rendered.text.substr(run.start, run.length), run.imageURL, run.link);
      }
    }
  }
  return out;
}

}  // namespace

// READMEs' badges and logos: reference-style images, inside reference-style links, with their definitions further
// down (on one line, or with the destination and title on the lines after the label).
TEST(MarkdownBlockParse, ReferenceStyleImagesAndLinksResolveThroughTheirDefinitions) {
  const std::string readme =
      "[![logo]][site]\n"
      "\n"
      "[![CI badge][ci-img]][ci] [![Docs][]][docs]\n"
      "\n"
      "Some `[not][ci]` code and an [unknown][nowhere] link.\n"
      "\n"
      "![Shot][shot]\n"
      "\n"
      "[logo]:\n"
      "    <https://x.org/logo 1.svg>\n"
      "    \"The logo\"\n"
      "[site]: https://x.org\n"
      "[CI-Img]: https://ci.x.org/badge.svg 'badge'\n"
      "[ci]: https://ci.x.org\n"
      "[docs]: https://docs.x.org\n"
      "[docs]: https://ignored.x.org\n"
      "[shot]: https://x.org/shot.png\n";
  using Drawn = std::tuple<std::string, std::string, std::string>;
  const std::vector<Drawn> expected = {
      {"logo", "https://x.org/logo%201.svg", "https://x.org"},  // as the inline parser writes a space
      {"CI badge", "https://ci.x.org/badge.svg", "https://ci.x.org"},
      {"Docs", "https://docs.x.org", "https://docs.x.org"},
      {"Shot", "https://x.org/shot.png", ""},
  };
  EXPECT_EQ(drawnImages(readme), expected);
  const auto blocks = MarkdownBlock::parse(readme);
  // The definitions draw nothing; code spans and labels without a definition stay as written.
  for (const auto& b : blocks) EXPECT_EQ(b.text.find("]:"), std::string::npos) << b.text;
  ASSERT_GE(blocks.size(), 3u);
  EXPECT_EQ(blocks[2], MarkdownBlock::paragraph("Some `[not][ci]` code and an [unknown][nowhere] link."));
  // Definitions after code serve the references before it; the code keeps its text.
  const auto segments = FormattedTextSegment::split("[![logo]][site]\n\n```\n[![x]][site]\n```\n\n[logo]: l.svg\n[site]: https://x.org\n");
  ASSERT_EQ(segments.size(), 3u);
  EXPECT_EQ(segments[0].content, "[![logo](l.svg)](https://x.org)\n\n");
  EXPECT_EQ(segments[1].content, "[![x]][site]\n");
  EXPECT_EQ(drawnImages(segments[0].content), (std::vector<Drawn>{{"logo", "l.svg", "https://x.org"}}));
  // A reference used several times resolves at each use.
  const std::string twice = "See [the guide][g] first.\n\nAnd [the guide][g] again, [g] too.\n\n[g]: https://example.com/guide\n";
  const MarkdownBlockList resolved = {
      MarkdownBlock::paragraph("See [the guide](https://example.com/guide) first."),
      MarkdownBlock::paragraph("And [the guide](https://example.com/guide) again, [g](https://example.com/guide) too."),
  };
  EXPECT_EQ(MarkdownBlock::parse(twice), resolved);
  EXPECT_EQ(FormattedTextSegment::split(twice)[0].content,
            "See [the guide](https://example.com/guide) first.\n\nAnd [the guide](https://example.com/guide) again, "
            "[g](https://example.com/guide) too.\n\n\n");
  // So the segments may hold more than the whole text, definitions and all, but never more than twice it.
  const std::string shortDefinition = "[@]:*\n[@]*[@]";
  const auto grown = FormattedTextSegment::split(shortDefinition);
  ASSERT_EQ(grown.size(), 1u);
  EXPECT_EQ(grown[0].content, "\n[@](*)*[@](*)");
  EXPECT_GT(grown[0].content.size(), shortDefinition.size());
  EXPECT_LE(grown[0].content.size(), 2 * shortDefinition.size());
  // Many references to one long destination: resolved while the text at most doubles, the rest left as written.
  std::string many;
  for (int k = 0; k < 200; ++k) many += "[a] ";
  many += "\n\n[a]: https://x.org/" + std::string(300, 'p') + "\n";
  std::size_t total = 0;
  for (const auto& segment : FormattedTextSegment::split(many)) total += segment.content.size();
  EXPECT_LE(total, 2 * many.size());
  EXPECT_EQ(FormattedTextSegment::split(many)[0].content.rfind("[a](https://x.org/", 0), 0u);
  EXPECT_NE(FormattedTextSegment::split(many)[0].content.find("[a] [a] "), std::string::npos) << "the rest as written";
  EXPECT_LE(MarkdownBlock::parse(many)[0].text.size(), 2 * many.size());
  // A "]:" that defines nothing (inside a paragraph) changes nothing.
  EXPECT_EQ(MarkdownBlock::parse("Note\n[a]: b"), (MarkdownBlockList{MarkdownBlock::paragraph("Note\n[a]: b")}));
}

// References inside brackets that hold other brackets: each resolves where it stands, a bracket whose text holds a
// bracket is no label itself (unless the bracket is escaped, as a definition's label may hold it), and a paragraph
// of images after each other keeps every image in order.
// A definition is found wherever its "]:" falls in the text, and a "]" and ":" apart make none.
TEST(MarkdownBlockParse, DefinitionsAreFoundAtEveryOffset) {
  for (std::size_t pad = 0; pad < 40; ++pad) {
    const std::string before = std::string(pad, 'x') + " ]] ] :\n\n";
    const auto blocks = MarkdownBlock::parse(before + "[a]: https://u\n\n[a]");
    ASSERT_EQ(blocks.size(), 2u) << pad;
    EXPECT_EQ(blocks[1], MarkdownBlock::paragraph("[a](https://u)")) << pad;
    const auto apart = MarkdownBlock::parse(before + "[a] : https://u\n\n[a]");
    ASSERT_EQ(apart.size(), 3u) << pad;
    EXPECT_EQ(apart[2], MarkdownBlock::paragraph("[a]")) << pad;
    const std::string brackets = std::string(pad, ']') + ":";
    EXPECT_EQ(MarkdownBlock::parse(brackets), MarkdownBlockList{MarkdownBlock::paragraph(brackets)}) << pad;
  }
}

// A definition starts the text, follows a blank line or follows another definition (with its title on a line of its
// own), after at most three spaces; in the middle of a paragraph it is text. Each case is read after prose of
// several lengths, so its lines fall at every place of a sixteen-byte block and of a sixty-four-byte one.
TEST(MarkdownBlockParse, DefinitionsStartWhereAParagraphCannotGoOn) {
  struct Case {
    const char* name;
    std::string text;  // ends with the reference "[a]"
    bool defined;
  };
  const std::vector<Case> cases = {
      {"at the start", "[a]: u\n\n[a]", true},
      {"inside a paragraph", "x\n[a]: u\n\n[a]", false},
      {"after a blank line", "x\n\n[a]: u\n\n[a]", true},
      {"after a blank line with a carriage return", "x\r\n\r\n[a]: u\r\n\r\n[a]", true},
      {"after a line of spaces and a tab", "x\n  \t\n[a]: u\n\n[a]", true},
      {"three spaces in", "x\n\n   [a]: u\n\n[a]", true},
      {"four spaces in", "x\n\n    [a]: u\n\n[a]", false},
      {"after another definition", "x\n\n[b]: v\n[a]: u\n\n[a]", true},
      {"after a definition's title", "x\n\n[b]: v\n'title'\n[a]: u\n\n[a]", true},
      {"after a line that defines nothing", "x\n\n[b]: v\n[nope\n[a]: u\n\n[a]", false},
      {"after indented lines", "x\n\n y\n  z\n [q\n\n[a]: u\n\n[a]", true},
      {"after an indented line", "x\n\n y\n  z\n [q\n[a]: u\n\n[a]", false},
      {"after lines with a \"]:\" in a paragraph", "x ]: y\n[b\nz]: v\n\n[a]: u\n\n[a]", true},
      {"with its label across an escaped line break", "x\n\n[a\\\nb]: u\n\n[a][a\\\nb]", true},
      {"with its label across a line break", "x\n\n[a\nb]: u\n\n[a][a\nb]", false},
  };
  for (const auto& c : cases) {
    for (const std::size_t pad : {0, 1, 13, 14, 15, 16, 17, 31, 40, 47, 48, 62, 63, 64, 65, 100}) {
      const std::string text = (pad == 0 ? "" : std::string(pad, 'p') + "\n\n") + c.text;
      const auto blocks = MarkdownBlock::parse(text);
      ASSERT_FALSE(blocks.empty()) << c.name;
      EXPECT_EQ(blocks.back().text.find("[a](u)") != std::string::npos, c.defined) << c.name << ", after " << pad;
      const auto segments = FormattedTextSegment::split(text);
      EXPECT_EQ(segments[0].content.find("(u)") != std::string::npos, c.defined) << c.name << ", after " << pad;
    }
  }
}

// The views read a split segment's content as it stands: the split took its definitions out and resolved its
// references. Parsing it with another look for definitions finds none and reads the same blocks, for texts whose
// definitions stand where one may start, in a paragraph, across lines, indented, with titles and in quotes, and for
// texts put together from those pieces at random (a fixed seed, so a failure comes back).
TEST(MarkdownBlockParse, ASplitSegmentReadsTheSameWithoutALookForDefinitions) {
  const std::vector<std::string> written = {
      "[a]: u\n[b]: v\n\n[a] [b] [c]",
      "x\n[a]: u\n\n[a]",
      "[b]: /u\n[a]:\n[b]\n\n[a]",
      "[a]: /x [b]\n[b]: /y\n\n[a] [b]",
      "[a]: /x 'title\n[b]: /y\n'\n\n[a] [b]",
      "> [a]: u\n\n[a]",
      "- [a]: u\n\n[a]",
      "    [a]: u\n\n[a]",
      "[a]: u\n```\n[b]: v\n```\n[a] [b]",
      "[a\\\nb]: u\n\n[a\\\nb]",
      "[x]: <a b> \"t\"\n[y]: ]:\n\n[x][y] [y]: z",
  };
  const std::vector<std::string> pieces = {
      "[", "]", "]:", ":", " ", "   ", "    ", "\n", "\n\n", "\\", "\\\n", "\r\n", "a", "/url", "\"t\"", "'t'",
      "(t)", "<", ">", "`", "!", "[x]: /u\n", "[x]", "[X][]", "[x][y]", "> ", "- ", "\t", "#", "---\n", "```\n",
      "[y]: <a b>\n", "1. ", "|", "    [x]: /v\n", "[x]:\n/w\n", "<!-- ", " -->"};
  std::vector<std::string> texts = written;
  std::mt19937 random(20270104);
  for (int k = 0; k < 20000; ++k) {
    std::string text;
    for (std::uint32_t n = random() % 40; n > 0; --n) text += pieces[random() % pieces.size()];
    texts.push_back(std::move(text));
  }
  int failures = 0;
  for (const std::string& text : texts) {
    for (const auto& segment : FormattedTextSegment::split(text)) {
      if (segment.isCode) continue;
      if (MarkdownBlock::parseResolved(segment.content) == MarkdownBlock::parse(segment.content)) continue;
      ADD_FAILURE() << "segment " << segment.content << " of " << text;
      if (++failures == 5) return;
    }
  }
}

TEST(MarkdownBlock, NestedBracketsAndImageParagraphs) {
  struct Case {
    std::string text;
    std::string resolved;  // the prose segment's text
  };
  const std::vector<Case> cases = {
      {"[x [a] y]\n\n[a]: u\n", "[x [a](u) y]\n\n\n"},
      {"[[a]]\n\n[a]: u\n", "[[a](u)]\n\n\n"},
      {"[[a][a]][a]\n\n[a]: u\n", "[[a](u)](u)\n\n\n"},
      {"![[a]](b) [x ![a] y][a]\n\n[a]: u\n", "![[a](u)](b) [x ![a](u) y](u)\n\n\n"},
      {"[a\\]b] [a\\]b][]\n\n[a\\]b]: u\n", "[a\\]b](u) [a\\]b](u)\n\n\n"},
      {"[[[[a]]]] [[[[\n\n[a]: u\n", "[[[[a](u)]]] [[[[\n\n\n"},
      {"`[a]` [`]`a] [a`]`]\n\n[a]: u\n", "`[a]` [`]`a] [a`]`]\n\n\n"},
      // The first reference that resolves comes after an escape, a code span and a bracket that resolves nothing:
      // everything before it is kept as written.
      {"\\[a] `x` [b] \\` [a] ![a]! tail\n\n[a]: u\n", "\\[a] `x` [b] \\` [a](u) ![a](u)! tail\n\n\n"},
  };
  for (const Case& c : cases) {
    const auto segments = FormattedTextSegment::split(c.text);
    ASSERT_EQ(segments.size(), 1u) << c.text;
    EXPECT_EQ(segments[0].content, c.resolved) << c.text;
  }
  std::string images;
  MarkdownBlockList expected;
  for (int k = 0; k < 300; ++k) {
    images += "![a" + std::to_string(k) + "](b) c\n\n";
    expected.push_back(MarkdownBlock::image("a" + std::to_string(k), "b"));
    expected.push_back(MarkdownBlock::paragraph("c"));
  }
  EXPECT_EQ(MarkdownBlock::parse(images), expected);
}

namespace {

// FNV-1a over everything a view is given for a text: its segments, each block's fields and every inline piece's
// attributed text, each field closed by a separator so that moved boundaries change the sum.
struct OutputDigest {
  std::uint64_t value = 1469598103934665603ull;
  void add(std::string_view s) {
    for (const unsigned char c : s) value = (value ^ c) * 1099511628211ull;
    value = (value ^ 0xFFu) * 1099511628211ull;
  }
  void add(std::size_t n) { add(std::string_view(std::to_string(n))); }
  void add(const orvek::MarkdownAttributedText& rendered) {
    add(std::string_view(rendered.text));
    for (const auto& run : rendered.runs) {
      add(run.start);
      add(run.length);
      add(std::size_t{run.styles});
      add(std::string_view(run.link));
      add(std::string_view(run.imageURL));
    }
  }
};

}  // namespace

// Long texts built against the parser's linear paths (one unit repeated, or a head and a one-byte tail) keep
// exactly the blocks and runs they always had; the sums were taken from the parser before it was made faster.
TEST(MarkdownBlockParse, LongAdversarialTextsKeepTheirOutput) {
  struct Shape {
    const char* name;
    bool inlineOnly;  // the inline render of the whole text, as a view draws a long paragraph's head
    std::string unit;
    std::string head;  // when set: head repeated to half the size, "x@", then `tail` to the end
    char tail;
    std::string prefix;
    std::size_t blocks;
    std::uint64_t digest;
  };
  const std::vector<Shape> shapes = {
      {"unclosed brackets around images", false, "[ ![a](b) [[![c](d)](", "", 0, "", 6242, 0xc12fee9979eb2329},
      {"link-wrapped images", false, "[![a](b.svg)](https://c) ![d](e) `x` ", "", 0, "", 3545, 0x92c363caf37ee943},
      {"backtick runs among images", false, "![a](b) ` `` ``` \\` ", "", 0, "", 1639, 0xb8ca0e61c378ac54},
      {"addresses without an end", true, "a.b@c_d www.(www.x_y @ x@y. https://x.org/a)))))) <a@b.co ", "", 0, "", 0,
       0x501b5e73524744ca},
      {"links, then one long e-mail domain", true, "", "https://x.org/p www.x.org a@b.co ", 'b', "", 0,
       0x74b2ea192dffda5a},
      {"raw HTML among addresses", true, "<img src=\"https://x.org/a.svg\"> <a b=\"www.x.org <!-- x@y.org ", "", 0, "",
       0, 0xaac64bcd6a16f3b5},
      {"fences in quotes", false, "> ````\n> ```\n>> ~~~\n```\n> x\n", "", 0, "", 1170, 0x90b9c6f6b0c86fd1},
      {"indented code and blank runs", false, "- a\n\n      b\n\n\n\n    c\n\t\n", "", 0, "", 5462, 0x46dcc608102efd76},
      {"fences inside lines", false, "a ``` b ```` c `` ~~~ d\n", "", 0, "", 2732, 0xf99a980f499a4c0f},
      {"setext lines and rules", false, "a\n---\n- - -\nb\n===\n1) c\n   d | e\n", "", 0, "", 8192, 0xb1bb2126fcdc81da},
      {"paragraphs of images", false, "![a](b) c\n\n", "", 0, "", 11916, 0x8b64cc25a863eaf9},
      {"nested brackets and a reference", false, "", "[", ']', "[a]: b\n\n", 1, 0x84ea87f6f6dcb99f},
      {"one-line paragraphs", false, "a b\n\n", "", 0, "", 13108, 0x6c61cdeb9c8e1169},
  };
  for (const Shape& shape : shapes) {
    const std::size_t bytes = shape.inlineOnly ? 4096 : 65536;
    std::string text = shape.prefix;
    if (shape.head.empty()) {
      while (text.size() < bytes) text += shape.unit;
    } else {
      while (text.size() < bytes / 2) text += shape.head;
      text += "x@";
      text.append(bytes - text.size(), shape.tail);
    }
    OutputDigest digest;
    std::size_t blockCount = 0;
    if (shape.inlineOnly) {
      digest.add(orvek::MarkdownInline::render(text));
    } else {
      for (const auto& segment : FormattedTextSegment::split(text)) {
        digest.add(std::size_t{segment.isCode});
        digest.add(std::string_view(segment.content));
        if (segment.isCode) continue;
        const auto blocks = MarkdownBlock::parse(segment.content);
        blockCount += blocks.size();
        for (std::size_t j = 0; j < blocks.size(); ++j) {
          const MarkdownBlock& b = blocks[j];
          digest.add(static_cast<std::size_t>(b.kind));
          digest.add(static_cast<std::size_t>(b.kind == MarkdownBlock::Kind::heading ? b.level : 0));
          if (b.kind == MarkdownBlock::Kind::image) {
            digest.add(b.alt());
            digest.add(b.source());
          } else {
            digest.add(std::string_view(b.text));
          }
          for (const auto& item : b.items) digest.add(std::string_view(item));
          for (const auto& row : b.rows) {
            digest.add(row.size());
            for (const auto& cell : row) digest.add(std::string_view(cell));
          }
          for (const auto& [id, piece] : b.inlineTexts(static_cast<std::int64_t>(j))) {
            digest.add(static_cast<std::size_t>(id));
            digest.add(orvek::MarkdownInline::render(piece));
          }
        }
      }
    }
    EXPECT_EQ(blockCount, shape.blocks) << shape.name;
    EXPECT_EQ(digest.value, shape.digest) << shape.name;
  }
}

// An image keeps its alt text and source apart however long each is, and a table's rows survive copies and moves.
TEST(MarkdownBlock, ImageFieldsAndTableRowsHoldTheirValues) {
  const std::string longAlt(40, 'a');
  const std::string longSource = "https://example.org/" + std::string(60, 's') + ".png";
  for (const auto& [alt, source] : std::vector<std::pair<std::string, std::string>>{
           {"", "x.png"}, {"cat", ""}, {"cat", "c.png"}, {longAlt, longSource}}) {
    const auto image = MarkdownBlock::image(alt, source);
    EXPECT_EQ(image.alt(), alt);
    EXPECT_EQ(image.source(), source);
  }
  EXPECT_NE(MarkdownBlock::image("ab", "c"), MarkdownBlock::image("a", "bc"));
  const auto parsed = MarkdownBlock::parse("![" + longAlt + "](" + longSource + ")");
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_EQ(parsed[0].alt(), longAlt);
  EXPECT_EQ(parsed[0].source(), longSource);

  const std::vector<std::vector<std::string>> rows = {{"1", "2"}, {"3"}};
  const auto table = MarkdownBlock::table({"a", "b"}, rows);
  MarkdownBlock copy = table;
  EXPECT_EQ(copy, table);
  EXPECT_EQ(copy.rows.get(), rows);
  MarkdownBlock assigned = MarkdownBlock::paragraph("p");
  assigned = copy;
  const MarkdownBlock moved = std::move(copy);
  EXPECT_EQ(moved.rows.get(), rows);
  EXPECT_EQ(assigned.rows.get(), rows);
  EXPECT_EQ(assigned.rows[1], std::vector<std::string>{"3"});
  EXPECT_TRUE(MarkdownBlock::paragraph("p").rows.empty());
  EXPECT_NE(MarkdownBlock::table({"a"}, {{"1"}}), MarkdownBlock::table({"a"}, {{"2"}}));
}

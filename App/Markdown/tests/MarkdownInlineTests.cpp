#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "App/Markdown/CommitLinks.h"
#include "App/Markdown/MarkdownInline.h"

namespace {

using orvek::MarkdownAttributedText;
using orvek::MarkdownRun;
namespace MarkdownInline = orvek::MarkdownInline;

// "text" for a plain run, "[styles|link]text" otherwise: e=emphasis s=strong c=code d=strikethrough.
std::string describe(const MarkdownAttributedText& t) {
  std::string out;
  for (const auto& r : t.runs) {
    std::string attrs;
    if (r.styles & MarkdownRun::emphasis) attrs += 'e';
    if (r.styles & MarkdownRun::strong) attrs += 's';
    if (r.styles & MarkdownRun::code) attrs += 'c';
    if (r.styles & MarkdownRun::strikethrough) attrs += 'd';
    if (!r.link.empty()) attrs += "|" + r.link;
    if (!r.imageURL.empty()) attrs += "!" + r.imageURL;
    if (!attrs.empty()) out += "[" + attrs + "]";
    out += t.text.substr(r.start, r.length);
    if (!attrs.empty()) out += "[/]";
  }
  return out;
}

struct Case {
  std::string input;
  std::string expected;
};

TEST(MarkdownInlinePrepare, LinksBareUrlsOutsideCodeAndLinks) {
  const std::vector<Case> cases = {
      {"see https://host/a.", "see [https://host/a](https://host/a)."},
      {"see https://host/p?q=1,", "see [https://host/p?q=1](https://host/p?q=1),"},
      {"[x](https://host/a) and https://b", "[x](https://host/a) and [https://b](https://b)"},
      {"`https://host` stays", "`https://host` stays"},
      {"[unclosed https://host", "[unclosed https://host"},
      {"[https://host]", "[https://host]"},
      {"no links here", "no links here"},
      {"http:// alone", "http:// alone"},
      // Characters that are Markdown inside a link are escaped, so the URL reaches the link whole.
      {"https://w/Foo_(bar)", "[https://w/Foo\\_\\(bar\\)](https://w/Foo\\_\\(bar\\))"},
  };
  for (const auto& c : cases) EXPECT_EQ(MarkdownInline::prepare(c.input), c.expected) << c.input;
}

TEST(MarkdownInlineRender, StylesLinksAndPlainFallback) {
  const std::vector<Case> cases = {
      {"*a* **b** ***c*** `d` ~~e~~ ~f~", "[e]a[/] [s]b[/] [es]c[/] [c]d[/] [d]e[/] [d]f[/]"},
      {"see https://host/p?q=1,", "see [|https://host/p?q=1]https://host/p?q=1[/],"},
      {"[site](https://a.example/x) [m](mailto:me@example.com)",
       "[|https://a.example/x]site[/] [|mailto:me@example.com]m[/]"},
      // Only http, https and mailto links are kept; other schemes keep their text.
      {"[run](javascript:alert(1)) [f](file:///etc/passwd) [r](/relative)", "run f [|/relative]r[/]"},
      // Links to VM files (relative paths and "sandbox:") stay links for the message's file handler; anchors,
      // queries, network paths and the app's own routes do not.
      {"[a](src/main.cpp) [b](sandbox:/home/u/out.txt) [c](SANDBOX:/x)",
       "[|src/main.cpp]a[/] [|sandbox:/home/u/out.txt]b[/] [|SANDBOX:/x]c[/]"},
      {"[a](#top) [b](?q=1) [c](//host/x) [d](/api/x) [e](/c/id) [f](sandbox:) [g](irc:/x) [h](C:/x)",
       "a b c d e f g h"},
      {"<https://auto.example> <irc://x> <a@b.co>",
       "[|https://auto.example]https://auto.example[/] irc://x [|mailto:a@b.co]a@b.co[/]"},
      {"keep  two spaces\nand a line break", "keep  two spaces\nand a line break"},
      {"\\*not em\\* &amp; &copy; &#35; &#x41;", "*not em* & \xC2\xA9 # A"},
      {"<b>*raw*</b>", "<b>[e]raw[/]</b>"},
      {"<a href=\"*\">x*</a>", "<a href=\"*\">x*</a>"},
      {"fix in abc1234 and path/abc1234", "fix in [|orvek-commit:abc1234]abc1234[/] and path/abc1234"},
      // A code span that is a hash, and nothing else, is a commit link.
      {"`abc1234` in code", "[c|orvek-commit:abc1234]abc1234[/] in code"},
      {"![alt *x*](https://i.example/p.png)", "[!https://i.example/p.png]alt [/][e!https://i.example/p.png]x[/]"},
      {"[https://w/Foo_(bar)]", "[https://w/Foo_(bar)]"},
      {"https://w/Foo_(bar) end", "[|https://w/Foo_(bar)]https://w/Foo_(bar)[/] end"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(MarkdownInline::render(c.input)), c.expected) << c.input;
}

TEST(MarkdownInlineRender, BareAddressesEndWhereTheyBelong) {
  const std::vector<Case> cases = {
      // Balanced parentheses belong to a URL; a closing one without a partner does not.
      {"https://en.wikipedia.org/wiki/Foo_(bar)",
       "[|https://en.wikipedia.org/wiki/Foo_(bar)]https://en.wikipedia.org/wiki/Foo_(bar)[/]"},
      {"(see https://x.org/a_(b))", "(see [|https://x.org/a_(b)]https://x.org/a_(b)[/])"},
      {"https://x.org/a)b", "[|https://x.org/a)b]https://x.org/a)b[/]"},
      // A quote or "<" ends a URL; trailing punctuation and an entity-like end stay outside.
      {"He said \"https://x.org/q\" twice", "He said \"[|https://x.org/q]https://x.org/q[/]\" twice"},
      {"https://x.org/a<b", "[|https://x.org/a]https://x.org/a[/]<b"},
      {"https://x.org/a_ and https://x.org/b~'", "[|https://x.org/a]https://x.org/a[/]_ and [|https://x.org/b]https://x.org/b[/]~'"},
      {"https://x.org/q&amp; x", "[|https://x.org/q]https://x.org/q[/]& x"},
      // Raw HTML is shown as written, nothing inside it linked.
      {"<img src=\"https://x.org/a.svg\"> badge", "<img src=\"https://x.org/a.svg\"> badge"},
      // Bare www. addresses and e-mail addresses.
      {"see www.x.org/path.", "see [|http://www.x.org/path]www.x.org/path[/]."},
      {"(www.x.org)", "([|http://www.x.org]www.x.org[/])"},
      {"awww.x.org www.a.b_c", "awww.x.org www.a.b_c"},
      {"Mail foo.bar+tag@x.co.uk.", "Mail [|mailto:foo.bar+tag@x.co.uk]foo.bar+tag@x.co.uk[/]."},
      {"mailto:me@x.org", "[|mailto:me@x.org]mailto:me@x.org[/]"},
      {"<me@x.org> and foo@bar@baz.com", "[|mailto:me@x.org]me@x.org[/] and foo@[|mailto:bar@baz.com]bar@baz.com[/]"},
      {"foo@x foo@x.c- @handle a@b.c1", "foo@x foo@x.c- @handle a@b.c1"},
      {"https://x.org/u@y.org then me@y.org",
       "[|https://x.org/u@y.org]https://x.org/u@y.org[/] then [|mailto:me@y.org]me@y.org[/]"},
      // Text inside code is never linked, nor link text; a code span that is only a hash is a commit link.
      {"`https://x.org` `www.x.org` `me@x.org` `abc1234`",
       "[c]https://x.org[/] [c]www.x.org[/] [c]me@x.org[/] [c|orvek-commit:abc1234]abc1234[/]"},
      {"[me@x.org](https://y.org) [www.x.org]", "[|https://y.org]me@x.org[/] [www.x.org]"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(MarkdownInline::render(c.input)), c.expected) << c.input;
}

TEST(MarkdownInlineRender, InvalidUtf8RendersAsItsInput) {
  const std::string bad = "a *b* \xFF";
  const auto out = MarkdownInline::render(bad);
  EXPECT_EQ(out.text, bad);
  ASSERT_EQ(out.runs.size(), 1u);
  EXPECT_EQ(out.runs[0].styles, 0);
}

// Calls check(text) for every body after 0 to shifts-1 copies of each pad, followed by the tail: moves each body
// across the block steps of a scan.
template <typename Check>
void forEachShifted(const std::vector<std::string>& bodies, const std::vector<std::string>& pads, std::size_t shifts,
                    std::string_view tail, Check check) {
  for (const auto& body : bodies) {
    for (std::size_t shift = 0; shift < shifts; ++shift) {
      for (const std::string& pad : pads) {
        std::string text;
        for (std::size_t k = 0; k < shift; ++k) text += pad;
        text += body;
        text += tail;
        check(body, text);
      }
    }
  }
}

// render() as its parts define it, each part making its own pass over the text.
MarkdownAttributedText renderedPartByPart(std::string_view text) {
  auto parsed = orvek::parseInline(MarkdownInline::prepare(text), orvek::InlineParseOptions{.onlySafeLinks = true});
  if (!parsed) return MarkdownAttributedText::plain(std::string(text));
  if (orvek::textContainsCommitHash(text)) orvek::linkifyCommitHashes(*parsed);
  return *parsed;
}

TEST(MarkdownInlineRender, OneScanDecidesLikeThePartsAtEveryOffset) {
  // URLs, hashes, syntax characters, well-formed and ill-formed UTF-8 (cut sequences included), shifted across
  // the sixteen-byte steps of the scan, after ASCII or two-byte padding.
  const std::vector<std::string> bodies = {
      "abc1234",   "http://h.example/p", "https://h.example", "ab:cd //x", "1234567 http:/x", "*em* here",
      "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xff", "\xc3", "\xe2\x82", "\xed\xa0\x80",
      "x\xc3\xa9" "abc1234 `c`", "&amp; [a](https://b)", "words only", "", "www.h.example", "me@h.example",
      "wwx.y ww.", "a.b@c",
  };
  const auto agrees = [](const std::string& body, const std::string& text) {
    EXPECT_EQ(MarkdownInline::render(text), renderedPartByPart(text)) << text;
    EXPECT_EQ(MarkdownInline::render(body + text), renderedPartByPart(body + text)) << body + text;
  };
  forEachShifted(bodies, {"g", " ", "\xc3\xa9"}, 34, " and some tail", agrees);
}

TEST(MarkdownInlineRender, ClosingBacktickRunSkipsOtherLengths) {
  EXPECT_EQ(MarkdownInline::closingBacktickRun("a``b`c``", 0, 1), std::optional<std::size_t>(4));
  EXPECT_EQ(MarkdownInline::closingBacktickRun("```x``", 0, 2), std::optional<std::size_t>(4));
  EXPECT_FALSE(MarkdownInline::closingBacktickRun("```", 0, 2));
}

// The plain rule, one maximal run of [0-9A-Za-z_] at a time, for checking the fast scan.
bool containsHashByRuns(std::string_view text) {
  auto runChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
  std::size_t i = 0;
  while (i < text.size()) {
    if (!runChar(text[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    bool digit = false, hexLetter = false, other = false;
    for (; j < text.size() && runChar(text[j]); ++j) {
      const char c = text[j];
      if (c >= '0' && c <= '9') {
        digit = true;
      } else if (c >= 'a' && c <= 'f') {
        hexLetter = true;
      } else {
        other = true;
      }
    }
    const std::size_t len = j - i;
    if (digit && hexLetter && !other && ((len >= 7 && len <= 12) || len == 40)) return true;
    i = j;
  }
  return false;
}

TEST(MarkdownCommitLinks, HashScanAgreesWithTheRunRuleAtEveryOffset) {
  // Candidates next to words, digits, non-ASCII letters and punctuation, shifted across every byte position of the
  // eight-byte steps of the scan.
  const std::vector<std::string> bodies = {
      "abc1234",         "abcdefg1",        "1abcdef",       "fedcba9876543",   "x1abcdef",  "abc1234_",
      "9 abcdef0 12",    "\xc3\xa9" "abc1234", "abc12\xc3\xa9" "34", "deadbee.f00",   "99999999",  "cafe 1234567 beef",
      "a1b2c3d4e5f6a7b8c9d0a1b2c3d4e5f6a7b8c9d0", "word1234 abcd",
  };
  forEachShifted(bodies, {"g", " ", "0"}, 17, " tail words", [](const std::string&, const std::string& text) {
    EXPECT_EQ(orvek::textContainsCommitHash(text), containsHashByRuns(text)) << text;
  });
}

TEST(MarkdownCommitLinks, FindsAndLinksHashes) {
  struct HashCase {
    std::string text;
    bool contains;
    std::string linked;
  };
  std::string longHash(39, 'a');
  longHash += '1';
  std::string linkedLongHash = "[";
  linkedLongHash.append(longHash).append("](orvek-commit:").append(longHash).append(")");
  const std::vector<HashCase> cases = {
      {"abc1234", true, "[abc1234](orvek-commit:abc1234)"},
      {"abcdefa", false, "abcdefa"},
      {"1234567", false, "1234567"},
      {"abc123", false, "abc123"},
      {"abc1234567890", false, "abc1234567890"},
      {"g abc1234x", false, "g abc1234x"},
      {longHash, true, linkedLongHash},
      {"#abc1234 /abc1234 abc1234/ abc1234@x", true, "#abc1234 /abc1234 abc1234/ abc1234@x"},
      {".abc1234 and a..abc1234", true, ".abc1234 and a..[abc1234](orvek-commit:abc1234)"},
      {"abc1234.x abc1234.", true, "abc1234.x [abc1234](orvek-commit:abc1234)."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(orvek::textContainsCommitHash(c.text), c.contains) << c.text;
    EXPECT_EQ(orvek::linkifyCommitHashes(c.text), c.linked) << c.text;
  }
}

}  // namespace

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "TolverDiffsHighlight/MatchStart.h"
#include "TolverDiffsHighlight/OnigRegex.h"
#include "TolverDiffsHighlight/Scanner.h"
#include "TolverDiffsHighlight/resource_bundle_accessor.h"

using namespace TolverDiffsHighlight;

namespace {

std::size_t symbolAt(const std::string& text, std::int64_t at) {
  return at < static_cast<std::int64_t>(text.size()) ? static_cast<unsigned char>(text[static_cast<std::size_t>(at)])
                                                     : kEndOfText;
}

// Every position of `text` where the pattern's regex has a match starting must hold a symbol of the pattern's set.
// Returns the first position that breaks this, or -1.
std::int64_t firstMissedStart(const OnigRegex& rx, const StartSymbols& starts, const std::string& text) {
  std::int64_t from = 0;
  const auto size = static_cast<std::int64_t>(text.size());
  while (from <= size) {
    auto m = rx.search(text, OffsetRange{from, size});
    if (!m) return -1;
    const std::int64_t at = m->overall.byteRange.lowerBound;
    if (at < from) return -1;  // the search fell back to the text's start: no further match
    if (!starts.test(symbolAt(text, at))) return at;
    from = at + 1;
    while (from < size && (static_cast<unsigned char>(text[static_cast<std::size_t>(from)]) & 0xC0) == 0x80) ++from;
  }
  return -1;
}

// The start of the first match of the pattern in `text` for which `holds` (given the text from the match's start on)
// is false, or -1.
template <typename Holds>
std::int64_t firstMatchWhere(const OnigRegex& rx, const std::string& text, Holds holds) {
  const auto size = static_cast<std::int64_t>(text.size());
  for (std::int64_t from = 0; from <= size;) {
    auto m = rx.search(text, OffsetRange{from, size});
    if (!m) return -1;
    const std::int64_t at = m->overall.byteRange.lowerBound;
    if (at < from) return -1;
    if (!holds(std::string_view(text).substr(static_cast<std::size_t>(at)))) return at;
    from = at + 1;
    while (from < size && (static_cast<unsigned char>(text[static_cast<std::size_t>(from)]) & 0xC0) == 0x80) ++from;
  }
  return -1;
}

// Every match of the pattern in `text` must read, at or after its start, a byte of each of the needed sets. Returns
// the start of the first match that breaks this, or -1.
std::int64_t firstMatchWithoutNeeds(const OnigRegex& rx, const std::vector<StartSymbols>& needs, const std::string& text) {
  return firstMatchWhere(rx, text, [&](std::string_view rest) {
    StartSymbols seen;
    for (unsigned char b : rest) seen.set(b);
    return std::none_of(needs.begin(), needs.end(), [&](const StartSymbols& need) { return (need & seen).none(); });
  });
}

// Every match of the pattern in `text` must take one of the required words at or after its start. Returns the start
// of the first match that breaks this, or -1.
std::int64_t firstMatchWithoutWords(const OnigRegex& rx, const std::vector<std::string>& words, const std::string& text) {
  return firstMatchWhere(rx, text, [&](std::string_view rest) {
    return words.empty() ||
           std::any_of(words.begin(), words.end(), [&](const std::string& w) { return rest.find(w) != rest.npos; });
  });
}

void collectPatterns(const boost::json::value& v, std::vector<std::string>& out) {
  if (v.is_object()) {
    for (const auto& [key, value] : v.as_object()) {
      if (value.is_string() && (key == "match" || key == "begin" || key == "end" || key == "while")) {
        out.emplace_back(value.as_string());
      } else {
        collectPatterns(value, out);
      }
    }
  } else if (v.is_array()) {
    for (const auto& e : v.as_array()) collectPatterns(e, out);
  }
}

// Lines of the kinds the grammars are written for, with upper case, digits, white space, quotes, escapes and
// characters outside ASCII; each ends in a line feed as the tokenizer gives them.
const std::vector<std::string>& sampleTexts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> t = {
        "#include <stdio.h>\n",
        "int main(int argc, char** argv) { return argc > 1 ? 0 : -1; }\n",
        "  std::vector<std::string> v{\"a\\n\", R\"(raw)\"}; // comment\n",
        "/* block */ template <typename T> constexpr auto f(T&& x) -> decltype(x) { return x; }\n",
        "def f(self, *args, **kw):  # Python\n",
        "    return f\"{x!r:>10}\" if x else b'\\x00' @decorator\n",
        "const x = async (a, b) => { await fetch(`/api/${a}`); }; /re+g[ex]/gi.test(s);\n",
        "{\"key\": [1, 2.5e-3, true, null, {\"nested\": \"\\u00e9\"}]}\n",
        "if [ -n \"$HOME\" ]; then echo ${VAR:-x} | grep -E '^a' >/dev/null 2>&1; fi\n",
        ".class > #id:hover::before { color: #FFF; margin: 0 auto !important; }\n",
        "# Heading\n", "- [link](http://x.invalid) **bold** _em_ `code`\n", "```cpp\n", "> quote\n",
        "SELECT * FROM T WHERE A = 'b' AND C IS NOT NULL;\n",
        "<div class=\"a\" id='b'>&amp; text</div>\n",
        "K\xE2\x84\xAA stra\xC3\x9F" "e \xC5\xBF \xEF\xAC\x80 caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80\n",
        "\tMixedCase UPPER lower_snake 0x1F 0b101 1'000 42ULL .5f\n",
        "\n",
        "",
        "@interface Foo : NSObject <Bar> @end\n",
        "fn main() -> Result<(), Box<dyn Error>> { let s = r#\"x\"#; 'a'; }\n",
        "func (r *T) Name() string { return r.name } // go\n",
        "key: value # yaml\n", "  - item: [a, b]\n", "---\n",
        // A line break inside the text: patterns anchored at a line's start can match after it.
        "x = 1; // a\n#define Y(a) a\n  #if Y\n",
    };
    return t;
  }();
  return texts;
}

}  // namespace

// The start set of every pattern of every bundled grammar holds the symbol at each place the pattern matches in
// sample text of many languages; a pattern the analysis misjudges would be skipped where it matches and change the
// tokens.
TEST(MatchStart, BundledGrammarPatternsNeverMissAMatch) {
  std::size_t patterns = 0;
  std::size_t narrowed = 0;
  std::size_t needing = 0;
  std::size_t worded = 0;
  for (const auto& entry : std::filesystem::directory_iterator(BundledResources::grammarsDirectory())) {
    if (entry.path().extension() != ".json") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    boost::json::error_code ec;
    const auto grammar = boost::json::parse(text.str(), ec);
    if (ec) continue;
    std::vector<std::string> sources;
    collectPatterns(grammar, sources);
    for (const auto& source : sources) {
      std::unique_ptr<OnigRegex> rx;
      try {
        rx = std::make_unique<OnigRegex>(source, OnigOptions::captureGroup(), OnigSyntax::oniguruma);
      } catch (const OnigError&) {
        continue;
      }
      ++patterns;
      const auto words = requiredWords(source);
      if (!words.empty()) ++worded;
      for (const auto& sample : sampleTexts()) {
        EXPECT_EQ(firstMatchWithoutWords(*rx, words, sample), -1)
            << entry.path().filename() << ": " << source << "\n  required words not taken on: " << sample;
      }
      const auto starts = matchStartSymbols(source);
      if (!starts) continue;
      if (!starts->all()) ++narrowed;
      const auto facts = matchFacts(source);
      ASSERT_TRUE(facts) << source;
      EXPECT_EQ(facts->starts, *starts) << source;
      if (!facts->needs.empty()) ++needing;
      for (const auto& sample : sampleTexts()) {
        const auto missed = firstMissedStart(*rx, *starts, sample);
        EXPECT_EQ(missed, -1) << entry.path().filename() << ": " << source << "\n  on: " << sample;
        const auto unmet = firstMatchWithoutNeeds(*rx, facts->needs, sample);
        EXPECT_EQ(unmet, -1) << entry.path().filename() << ": " << source << "\n  needs not met on: " << sample;
      }
    }
  }
  EXPECT_GT(patterns, 5000u);
  // Most patterns are narrowed; were it few, the scanner would gain nothing.
  EXPECT_GT(narrowed, patterns / 2);
  // And many must read some byte, so that lines without it skip them.
  EXPECT_GT(needing, patterns / 2);
  // And many spell words that lines without them skip.
  EXPECT_GT(worded, patterns / 8);
}

// The words of which every match must take one, construct by construct.
TEST(MatchStart, RequiredWords) {
  using Words = std::vector<std::string>;
  const std::pair<const char*, Words> cases[] = {
      {"\\s*(operator)\\s*\\(", {"operator"}},
      {"(?<!\\w)(?:static|extern|const)(?!\\w)", {"static", "extern", "const"}},
      {"((?:a|b)+)(?:(?:inline|virtual)\\s+)+x", {"inline", "virtual"}},  // a group repeated at least once
      {"if|while", {"if", "while"}},
      {"if|[a-z]+", {}},                       // an alternative that spells no word
      {"(?:inline)?x", {"x"}},                 // left out by a quantifier
      {"(?:inline)*x", {"x"}},
      {"(?:inline){0,2}x", {"x"}},
      {"(?:inline){1,2}x", {"inline"}},
      {"(?:inline){2}?x", {"x"}},
      {"(?:inline){1,2}?x", {"inline"}},
      {"(?:inline)+*x", {"x"}},                // quantifiers in a row: any one that allows none does
      {"(?:inline)+??x", {"x"}},               // a lazy mark, then "?" again
      {"(?:inline)+?x", {"inline"}},           // only the lazy mark
      {"(?:inline)++x", {"inline"}},
      {"(?:inline){1,0}x", {"x"}},             // read as the lazy {0,1}
      {"(?:inline){2,1}x", {"inline"}},
      {"(?:inline){2,1}?x", {"x"}},            // a range written high to low is lazy: "?" after it is optional
      {"abc?d", {"ab"}},                       // "c" may be left out, so the run ends before it
      {"ab+", {"a"}},
      {"x{2}yz", {"yz"}},                      // an interval's digits are not spelled
      {"\\x41BC", {}},                         // nor are an escape's
      {"\\bclass\\b", {}},
      {"(?=import)\\w+", {}},                  // a lookahead takes nothing
      {"(?<=return)\\s", {}},
      {"[class]+", {}},
      {"(?i)class", {}},                       // options change what letters match
      {"(?i:class)x", {}},
      {"(?x) c l a s s", {}},
      {"(?<name>struct)\\s", {"struct"}},
      {"(?>enum)\\b", {"enum"}},
      {"(unterminated", {}},
      {"x\n\\K", {}},                         // \K starts the match after what its head read
      {"struct\\s+\\K\\w+", {}},
  };
  for (const auto& [pattern, expected] : cases) EXPECT_EQ(requiredWords(pattern), expected) << pattern;
}

// Constructs the regex library reads in its own way: escapes that take more than one character after the backslash
// (a control character may be "]", ")" or "|", a property or a braced code runs to its "}"; read as one character,
// the bracket or group would end early and its letters count as spelled), and quantifiers in a row or after a count
// that is not marked by them. Each text holds a match; the words claimed must be in it.
TEST(MatchStart, RequiredWordsHoldWhereTheRegexLibraryReadsInItsOwnWay) {
  using Words = std::vector<std::string>;
  struct Case {
    const char* pattern;
    std::string text;
    Words words;
  };
  const Case cases[] = {
      {"[\\c]ab]+cd", "xbcd", {"cd"}},              // the class holds control-], "a" and "b"
      {"[^\\c]+4-c]+2-x}", "zz2-x}", {"2"}},
      {"[\\c\\]ab]cd", "acd", {"cd"}},             // control-] written as an escape
      {"a\\c|bc", "a\x1C" "bc", {"bc"}},            // control-| is no alternative
      {"(?:\\c)|xy)zw", "\tzw", {"zw"}},              // nor is control-) the group's end
      {"\\p{^Alpha}name", "1name", {"name"}},        // a property's name is not spelled
      {"\\x{41}bc", "Abc", {"bc"}},
      {"if\\x{|Rz}", "Rz}", {"if", "Rz"}},           // a brace that holds no code hides no "|"
      {"\\M-\\C-x]yz", "\xC2\x98]yz", {"yz"}},  // meta-control-x, U+0098
      {"(?<q>a)\\k<q>tail", "aatail", {"tail"}},
      {"(?:in)+*x", "x", {"x"}},                     // quantifiers in a row, as the regex library reads them
      {"(?:in){2,1}?x", "x", {"x"}},
      {"(?:in){2}?x", "x", {"x"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(requiredWords(c.pattern), c.words) << c.pattern;
    const OnigRegex rx(c.pattern, OnigOptions::captureGroup(), OnigSyntax::oniguruma);
    const auto m = rx.search(c.text, OffsetRange{0, static_cast<std::int64_t>(c.text.size())});
    EXPECT_TRUE(m) << c.pattern << " does not match its text";
    EXPECT_EQ(firstMatchWithoutWords(rx, requiredWords(c.pattern), c.text), -1) << c.pattern;
  }
}

// The bytes a match must read somewhere from its start on, construct by construct.
TEST(MatchStart, NeededBytes) {
  auto bytes = [](const char* list) {
    StartSymbols s;
    for (const char* c = list; *c; ++c) s.set(static_cast<unsigned char>(*c));
    return s;
  };
  struct Case {
    const char* pattern;
    std::vector<const char*> needs;  // each as the ASCII bytes of the set (patterns here keep to ASCII)
  };
  const Case cases[] = {
      {"x(?=\\{)", {"x", "{"}},                     // a lookahead reads on from the position
      {"\\w+\\s*(\\()", {"("}},  // "\\s*" may read nothing, and "\\w" (with every byte outside ASCII) is too wide
      {"(?:ab|cd)e", {"e", "ac"}},                  // one set for the alternatives, of the first of each
      {"(?<=\\{)x", {"x"}},                          // what a lookbehind reads lies before the position
      {"(?!;)x", {"x"}},
      {"a?b*c{0,3}", {}},                           // nothing that must be read
      {"a|b?", {}},                                 // one alternative reads nothing
      {"\\bif\\b", {"i", "f"}},
      {"x{2}", {"x"}},
      {"(a)\\1", {"a"}},                             // a back reference adds nothing, and takes nothing away
      {"\\G;", {";"}},
      {"a(?i)b|c", {}},                             // an option set mid-group reaches across the alternatives
  };
  for (const auto& c : cases) {
    const auto facts = matchFacts(c.pattern);
    ASSERT_TRUE(facts) << c.pattern;
    std::vector<StartSymbols> expected;
    for (const char* need : c.needs) expected.push_back(bytes(need));
    EXPECT_EQ(facts->needs, expected) << c.pattern;
  }
  // Case folding may reach characters outside ASCII: those bytes are in the set too.
  const auto folded = matchFacts("(?i:k)");
  ASSERT_TRUE(folded);
  ASSERT_EQ(folded->needs.size(), 1u);
  EXPECT_TRUE(folded->needs[0].test('k') && folded->needs[0].test('K') && folded->needs[0].test(0xE2));
  // A set wide enough to be met by nearly any text is not kept, nor is anything for a pattern not worked out.
  EXPECT_TRUE(matchFacts(".+")->needs.empty());
  EXPECT_FALSE(matchFacts("(?x) a"));
}

// Constructs one at a time: the set holds where the pattern matches, and leaves out bytes it cannot start on.
TEST(MatchStart, Constructs) {
  struct Case {
    const char* pattern;
    const char* matchesAtStartOf;  // texts whose first symbol must be in the set
    const char* neverAt;           // bytes that must not be in the set
  };
  const Case cases[] = {
      {"abc", "a", "bA\n"},
      {"(?i)abc", "aA", "bc"},
      {"(?i:k)", "kK\xE2\x84\xAA", "a"},
      {"\\bfoo|bar", "fb", "o "},
      {"x*y", "xy", "z"},
      {"x{0,2}y", "xy", "z"},
      {"x{,2}y", "xy", "z"},
      {"x{2}y", "x", "yz"},
      // The library reads a count range written high to low as the lazy range from the lower count.
      {"x{1,0}y", "xy", "z"},
      {"\\s+{1,0}/\\*", " /", "*a"},
      {"x{3,1}y", "x", "yz"},
      // A fixed count with "?" after it is optional as a whole; a range with "?" after it is lazy.
      {"x{2}?y", "xy", "z"},
      {"x{1,2}?y", "x", "yz"},
      {"x{3,1}?y", "xy", "z"},
      {"a{b", "a", "{b"},
      {"(?=\\d)\\w+", "5", "a_"},
      {"(?<=x)y", "y", "x"},
      {"(?!a)b", "b", "a"},
      {"[a-c_]+", "abc_", "dA-"},
      {"[^a]", "b\n", ""},
      {"[\\s\\]]", " \t]", "a"},
      {"\\$\\{", "$", "{"},
      {"\\x41|\\u0042|\\x{43}", "ABC", "D"},
      {"(?<name>q)\\k<name>", "q", "r"},
      {"(?#note)z", "z", "n("},
      {"^\\s*(#)\\s*(if)", " #", "i"},
      {"\\n", "\n", "n"},
      {"caf\xC3\xA9", "c", "\xC3"},
      {"\xC3\xA9", "\xC3", "e"},
      {"$", "", ""},
  };
  for (const auto& c : cases) {
    const auto starts = matchStartSymbols(c.pattern);
    ASSERT_TRUE(starts) << c.pattern;
    for (const char* t = c.matchesAtStartOf; *t; ++t) {
      EXPECT_TRUE(starts->test(static_cast<unsigned char>(*t))) << c.pattern << " at " << *t;
    }
    for (const char* t = c.neverAt; *t; ++t) {
      EXPECT_FALSE(starts->test(static_cast<unsigned char>(*t))) << c.pattern << " not at " << *t;
    }
  }
  // A pattern that can match nothing at all matches at the end of a text too; one that must take a byte cannot.
  EXPECT_TRUE(matchStartSymbols("a?")->test(kEndOfText));
  EXPECT_TRUE(matchStartSymbols("$")->test(kEndOfText));
  EXPECT_FALSE(matchStartSymbols("a")->test(kEndOfText));
  EXPECT_FALSE(matchStartSymbols("(?=a)")->test(kEndOfText));
  // Constructs that are not worked out are left to the regex library.
  for (const char* pattern : {"(?x) a", "[a[b]]", "[a&&b]", "\\Qa\\E", "(?(1)a|b)", "(?~a)", "\\cA", "(abc", "a)"}) {
    EXPECT_FALSE(matchStartSymbols(pattern)) << pattern;
  }
  // The regex library drops a comment before reading on, so a quantifier after one applies to the atom before it
  // ("x(?#)?" matches nothing at any position, as "x?" does): those are left to it too.
  for (const char* pattern : {"x(?#)?", "ca|\\|(?#)?", "y(?#note)*", "z(?#)+", "w(?#){2}"}) {
    EXPECT_FALSE(matchStartSymbols(pattern)) << pattern;
  }
}

// A pattern that is not well-formed UTF-8 is refused by both: the regex library would decode it leniently (C1 9E, an
// overlong "^", matches at the start of any text; "a", C1 BC, "b" is "a|b") while the start set reads its bytes, so
// the scanner would skip the pattern where it matches. Refused, it never matches, like any pattern that does not
// compile, and the scanner's other patterns still do.
TEST(MatchStart, IllFormedPatternsAreRefusedByTheRegexLibraryToo) {
  const std::string overlongCaret = "\xC1\x9E";
  const std::string overlongBar = "a\xC1\xBC" "b";
  for (const std::string& pattern : {overlongCaret, overlongBar, std::string("x\xE2\x82"), std::string("\x9E"),
                                     std::string("\xED\xA0\x80"), std::string("[\xF4\x90\x80\x80]")}) {
    EXPECT_FALSE(matchFacts(pattern)) << testing::PrintToString(pattern);
    EXPECT_FALSE(matchStartSymbols(pattern)) << testing::PrintToString(pattern);
    EXPECT_THROW(OnigRegex(pattern, OnigOptions::captureGroup(), OnigSyntax::oniguruma), OnigError)
        << testing::PrintToString(pattern);
  }
  Scanner scanner({overlongCaret, overlongBar, "b"});
  EXPECT_EQ(scanner.regexes()[0], nullptr);
  EXPECT_EQ(scanner.regexes()[1], nullptr);
  EXPECT_FALSE(scanner.findNextMatch("", 0, 0));
  const auto match = scanner.findNextMatch("zb", 2, 0);
  ASSERT_TRUE(match);
  EXPECT_EQ(match->index, 2);
  EXPECT_EQ(match->captureIndices[0], (ScannerCapture{1, 2}));
}

// A scanner over real grammar patterns finds, from every start, the same match as searching each pattern on its own
// and taking the leftmost (the lower index on a tie), whichever way it searches, and also when the searches of one
// text reuse earlier results as the tokenizer's do.
TEST(MatchStart, ScannerAgreesWithPatternByPatternSearch) {
  for (const char* file : {"c.json", "css.json", "python.json", "cpp.json", "shellscript.json", "markdown.json",
                           "javascript.json"}) {
    std::ifstream in(BundledResources::grammarsDirectory() / file, std::ios::binary);
    ASSERT_TRUE(in) << file;
    std::stringstream text;
    text << in.rdbuf();
    std::vector<std::string> sources;
    collectPatterns(boost::json::parse(text.str()), sources);
    // Patterns anchored at the search's start are left to the one below: searching each on its own from the very
    // end, as the reference does for a match there, would move their anchor.
    std::erase_if(sources, [](const std::string& p) { return p.find("\\G") != std::string::npos; });
    sources.push_back("\\G\\s*(x)|y");
    // Texts of a thousand bytes and more are searched pattern by pattern rather than as a set: one such text, made
    // of the samples on one line as a minified file has them.
    std::vector<std::string> texts = sampleTexts();
    std::string longText;
    while (longText.size() < 1200) {
      for (const auto& sample : sampleTexts()) {
        if (sample.empty() || static_cast<unsigned char>(sample[0]) >= 0x80) continue;
        longText += sample.substr(0, sample.size() - 1) + " ";
      }
    }
    texts.push_back(longText + "\n");
    // Scanners of 60 patterns, so that those that search as a set try each position's patterns anchored there, but
    // the last, which holds a pattern anchored at the search's start, leaves its set to the library.
    const std::size_t chunk = 60;
    for (std::size_t first = 0; first < sources.size(); first += chunk) {
      std::vector<std::string> list(sources.begin() + static_cast<std::ptrdiff_t>(first),
                                    sources.begin() + static_cast<std::ptrdiff_t>(std::min(sources.size(), first + chunk)));
      if (first + chunk >= sources.size()) list.push_back(sources.back());
      Scanner scanner(list);
      for (const auto& sample : texts) {
        const auto size = static_cast<std::int64_t>(sample.size());
        const std::uint64_t serial = Scanner::nextLineSerial();
        // The long text from every 113th start (its searches are slow to check).
        const std::int64_t step = size >= 1000 ? 113 : 1;
        for (std::int64_t start = 0; start <= size; start += step) {
          if (start < size && static_cast<unsigned char>(sample[static_cast<std::size_t>(start)]) >= 0x80) continue;
          std::optional<ScannerMatch> expected;
          std::int64_t best = std::numeric_limits<std::int64_t>::max();
          for (std::size_t i = 0; i < list.size(); ++i) {
            const auto& rx = scanner.regexes()[i];
            if (!rx) continue;
            auto m = rx->search(sample, OffsetRange{start, size});
            if (!m) m = rx->search(sample, OffsetRange{size, size});  // a match at the very end
            if (!m || m->overall.byteRange.lowerBound < start || m->overall.byteRange.lowerBound >= best) continue;
            best = m->overall.byteRange.lowerBound;
            ScannerMatch sm;
            sm.index = static_cast<std::int64_t>(i);
            for (const auto& c : m->captures) {
              sm.captureIndices.push_back(c.isMatched ? ScannerCapture{c.byteRange.lowerBound, c.byteRange.upperBound}
                                                      : ScannerCapture{-1, -1});
            }
            expected = sm;
          }
          const auto got = scanner.findNextMatch(sample.data(), size, start, serial);
          ASSERT_EQ(got, expected) << file << " patterns from " << first << " at " << start << " of: " << sample
                                   << (got ? " got " + std::to_string(got->index) + " at " +
                                                 std::to_string(got->captureIndices[0].start) + ": " +
                                                 list[static_cast<std::size_t>(got->index)]
                                           : std::string(" got none"));
        }
      }
    }
  }
}

namespace {

// A pattern with \K starts its match after what it matched first, so no start set is claimed for it: the scanner
// tries it everywhere.
TEST(MatchStart, APatternThatKeepsOutItsHeadClaimsNoStartSet) {
  EXPECT_FALSE(TolverDiffsHighlight::matchFacts("\n\\K|\\$").has_value());
  EXPECT_FALSE(TolverDiffsHighlight::matchStartSymbols("ab\\Kc").has_value());
  EXPECT_TRUE(TolverDiffsHighlight::matchFacts("a\\\\K").has_value());  // an escaped backslash, then K
}

}  // namespace

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>

#include "TolverDiffsHighlight/CompiledGrammar.h"
#include "TolverDiffsHighlight/Grammar.h"
#include "TolverDiffsHighlight/OnigRegex.h"
#include "TolverDiffsHighlight/Rules.h"
#include "TolverDiffsHighlight/Scanner.h"

using namespace TolverDiffsHighlight;

namespace {
const std::string kFFFF = "\xEF\xBF\xBF";
}

TEST(RegExpSource, EndOfTextAnchorIsRewritten) {
  EXPECT_EQ(RegExpSource("a\\zb", 1).source, "a$(?!\\n)(?<!\\n)b");
  EXPECT_EQ(RegExpSource("a\\\\zb", 1).source, "a\\\\zb");
  EXPECT_EQ(RegExpSource("\\z\\z", 1).source, "$(?!\\n)(?<!\\n)$(?!\\n)(?<!\\n)");
  EXPECT_EQ(RegExpSource("tail\\", 1).source, "tail\\");
}

TEST(RegExpSource, AnchorVariants) {
  RegExpSource g("\\Gfoo", 3);
  EXPECT_TRUE(g.hasAnchor);
  ASSERT_TRUE(g.anchorCache);
  EXPECT_EQ(g.anchorCache->A0_G0, "\\" + kFFFF + "foo");
  EXPECT_EQ(g.anchorCache->A1_G1, "\\Gfoo");
  EXPECT_EQ(g.resolveAnchors(true, false), "\\" + kFFFF + "foo");
  EXPECT_EQ(g.resolveAnchors(false, true), "\\Gfoo");
  RegExpSource a("\\A\\G", 3);
  EXPECT_EQ(a.anchorCache->A1_G0, "\\A\\" + kFFFF);
  EXPECT_EQ(a.anchorCache->A0_G1, "\\" + kFFFF + "\\G");
  RegExpSource plain("foo", 3);
  EXPECT_FALSE(plain.hasAnchor);
  EXPECT_FALSE(plain.anchorCache);
  EXPECT_EQ(plain.resolveAnchors(false, false), "foo");
}

TEST(RegExpSourceList, AnchorKeysAndSharing) {
  RegExpSourceList withAnchor;
  withAnchor.push(std::make_shared<RegExpSource>("\\Gfoo", 1));
  CompiledRule& c = withAnchor.compileAG(true, false);
  EXPECT_EQ(withAnchor.anchorCacheEntry("1_0"), &c);
  EXPECT_EQ(withAnchor.anchorCacheEntry("0_1"), nullptr);
  EXPECT_EQ(c.sources[0], "\\" + kFFFF + "foo");

  RegExpSourceList plain;
  plain.push(std::make_shared<RegExpSource>("a", 1));
  plain.unshift(std::make_shared<RegExpSource>("b", 2));
  CompiledRule& p = plain.compile();
  EXPECT_EQ(&plain.compileAG(true, true), &p);
  EXPECT_EQ(&plain.compileAG(false, false), &p);
  EXPECT_EQ(p.sources, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(p.ruleIds, (std::vector<std::int64_t>{2, 1}));
  plain.setSource(1, "c");
  EXPECT_EQ(plain.cached, nullptr);
  EXPECT_EQ(plain.compile().sources, (std::vector<std::string>{"b", "c"}));
}

TEST(RegExpSource, BackReferences) {
  RegExpSource end("\\1", -1);
  EXPECT_TRUE(end.hasBackReferences);
  const std::string line = "xa.b";
  EXPECT_EQ(end.resolveBackReferences(line, {{1, 4}, {1, 4}}), "a\\.b");
  EXPECT_EQ(end.resolveBackReferences(line, {{1, 4}}), "");
  EXPECT_EQ(RegExpSource("\\12", -1).resolveBackReferences(line, {{0, 1}, {0, 1}}), "x2");
  EXPECT_FALSE(RegExpSource("\\0", -1).hasBackReferences);
  EXPECT_TRUE(RegExpSource("\\\\1", -1).hasBackReferences);
  EXPECT_EQ(escapeRegExpCharacters("a-b{c}*+?|^$.,[]()# z"), "a\\-b\\{c\\}\\*\\+\\?\\|\\^\\$\\.\\,\\[\\]\\(\\)\\#\\ z");
}

TEST(ReplaceCaptures, Templates) {
  const std::string line = "..foo ab";
  const std::vector<ScannerCapture> caps{{0, 8}, {0, 5}, {6, 8}};
  struct Case { const char* templ; const char* expected; };
  const Case cases[] = {
      {"x.$1.y", "x.foo.y"},
      {"${2:/upcase}", "AB"},
      {"${2:/downcase}", "ab"},
      {"${1}", "${1}"},
      {"$9", ""},
      {"${9:/upcase}", "${9:/upcase}"},
      {"${x:/upcase}", "${x:/upcase}"},
      {"${2:/other}", "ab"},
      {"$", "$"},
      {"a$b", "a$b"},
      {"${2:/upcase", "${2:/upcase"},
      {"", ""},
      {"$12", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(replaceCaptures(c.templ, line, caps), c.expected) << c.templ;
  // A number of two digits names one capture (grammars refer to captures past the ninth).
  std::vector<ScannerCapture> many(12, ScannerCapture{0, 0});
  many[1] = {0, 5};
  many[10] = {6, 8};
  EXPECT_EQ(replaceCaptures("variable.other.$10.cpp", line, many), "variable.other.ab.cpp");
  EXPECT_EQ(replaceCaptures("${10:/upcase}", line, many), "AB");
  EXPECT_EQ(replaceCaptures("$1", line, {{0, 8}, {-1, -1}}), "");
  EXPECT_TRUE(hasCaptures("a$1"));
  EXPECT_TRUE(hasCaptures("${1:/upcase}"));
  EXPECT_FALSE(hasCaptures("a$"));
  EXPECT_FALSE(hasCaptures("a$b"));
}

TEST(Scanner, LeftmostMatchWithTiesToTheEarlierPattern) {
  Scanner s({"b+", "a", "(", "ab", "c"});
  const std::string text = "xxabc";
  auto m = s.findNextMatch(text.data(), static_cast<std::int64_t>(text.size()), 0);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->index, 1);  // "a" and "ab" both start at 2; the earlier one wins
  EXPECT_EQ(m->captureIndices[0], (ScannerCapture{2, 3}));
  EXPECT_EQ(s.regexes()[2], nullptr);  // "(" does not compile and keeps its slot
  auto c = s.findNextMatch(text.data(), static_cast<std::int64_t>(text.size()), 4);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->index, 4);
  EXPECT_FALSE(s.findNextMatch(text.data(), static_cast<std::int64_t>(text.size()), 6));
}

TEST(Scanner, SameResultsForShortAndLongTextsAndWithReuse) {
  Scanner s({"\\d+", "[a-z]+(\\d)?", "\\Gz"});
  std::string shortText = "ab1 22 z";
  std::string longText = shortText + std::string(2000, ' ') + "q9";
  for (const std::string* text : {&shortText, &longText}) {
    const auto serial = Scanner::nextLineSerial();
    std::vector<std::pair<std::int64_t, ScannerCapture>> seen;
    std::int64_t pos = 0;
    while (auto m = s.findNextMatch(text->data(), static_cast<std::int64_t>(text->size()), pos, serial)) {
      seen.emplace_back(m->index, m->captureIndices[0]);
      pos = m->captureIndices[0].end;
    }
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0], (std::pair<std::int64_t, ScannerCapture>{1, {0, 3}}));
    EXPECT_EQ(seen[1], (std::pair<std::int64_t, ScannerCapture>{0, {4, 6}}));
    EXPECT_EQ(seen[2], (std::pair<std::int64_t, ScannerCapture>{1, {7, 8}}));
  }
}

// Searches of one scanner over texts that repeat, that share a length, and that have a line break inside, from
// several starts, each give what a scanner that never searched before gives. The patterns can start almost
// anywhere, so that the scanner searches them as one set, and some match only where a line begins.
TEST(Scanner, RepeatedAndLineBreakingTextsGiveFreshResults) {
  // (Class intersections keep the scanner from narrowing where a pattern may start.)
  const std::vector<std::string> patterns{"^#\\s*(define|if)\\b",
                                          "^(?:\\s*+//)(.*)",
                                          "(?:[^\\n&&[^\\r]]*?)(?:QQ|RR)(\\d)?",
                                          "(?<![\\w#])([\\w&&[^_]]+)|(?=\\S)[^\\w\\s]",
                                          "[\\s&&[^\\r]]+|(?=\\n)$",
                                          "[\\w&&[^\\d]]+(?:::[\\w&&[^\\d]]+)+"};
  const std::vector<std::string> texts{
      "#if X\n",   "#if X\n",       "  #if\n",       "a #if\n",        "#if X\n",        "QQ1 RR\n",
      "RR2 QQ\n",  "QQ1 RR\n",      "// one\n",      "x // y\n",       "x\n#define Y\n", "x\n// two\n",
      "x\n\n#if\n", "x\n#define Y\n", "\n",            "\n",             "",               "#define\n",
  };
  Scanner reused(patterns);
  for (int round = 0; round < 2; ++round) {
    for (const std::string& text : texts) {
      const auto size = static_cast<std::int64_t>(text.size());
      for (std::int64_t start = 0; start <= size; ++start) {
        Scanner fresh(patterns);
        const auto expected = fresh.findNextMatch(text.data(), size, start);
        const auto got = reused.findNextMatch(text.data(), size, start, Scanner::nextLineSerial());
        ASSERT_EQ(got, expected) << "round " << round << " from " << start << " of: " << text;
      }
    }
  }
  // What the fresh scanner finds is what the patterns say, not only what another scanner says.
  Scanner s(patterns);
  const std::string text = "x\n#define Y\n";
  auto m = s.findNextMatch(text.data(), static_cast<std::int64_t>(text.size()), 2);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->index, 0);  // after the line break at 1, the line-start pattern matches
  EXPECT_EQ(m->captureIndices[0], (ScannerCapture{2, 9}));
  const std::string plain = "a #if\n";
  m = s.findNextMatch(plain.data(), static_cast<std::int64_t>(plain.size()), 1);
  ASSERT_TRUE(m);
  EXPECT_NE(m->index, 0);
}

// Scanners that hold some of the same patterns (in another order, beside others) take over each other's searches of
// the text being tokenized: whichever scanner searches from wherever, in rising or falling order of starts, on short
// and long texts, each finds what a fresh scanner of its own patterns finds.
TEST(Scanner, ScannersHoldingTheSamePatternsShareSearchesOfOneText) {
  // Long patterns (whose tries at a place are kept for every scanner) among them, and lists behind 48 patterns that
  // may start anywhere, which are tried place by place.
  const std::vector<std::string> pool{"\\w+(?=\\()", "\"[^\"]*\"", "\\d+", "//.*$", "[(){};,]", "\\b(if|return)\\b",
                                      "(?<=\\()\\s*(\\w+)", "\\G\\s*\\w",
                                      "(?:" + std::string(260, 'q') + "|\\w+)(?=\\()",
                                      "(?:" + std::string(260, 'z') + "|(?<=\\()\\s*)(\\w+)"};
  const std::vector<std::vector<std::size_t>> picks{{0, 1, 2, 3}, {2, 0, 4, 7}, {3, 1, 5, 6, 0}, {8, 1, 9}, {9, 8, 2}};
  std::vector<std::vector<std::string>> lists;
  std::vector<std::unique_ptr<Scanner>> scanners;
  for (bool broad : {false, true}) {
    for (const auto& pick : picks) {
      auto& list = lists.emplace_back();
      for (std::size_t i : pick) list.push_back(pool[i]);
      if (broad)
        for (int n = 0; n < 48; ++n) list.push_back("[^\\r]*?\\(" + std::to_string(n) + "\\)");
      scanners.push_back(std::make_unique<Scanner>(list));
    }
  }
  const std::string line = "if (f(1, \"a(b)\")) return g(22); // c(d) 7\n";
  std::string longLine;
  while (longLine.size() < 1200) longLine += line.substr(0, line.size() - 1) + " ";
  for (const std::string& text : {line, longLine + "\n"}) {
    const auto size = static_cast<std::int64_t>(text.size());
    for (bool rising : {true, false}) {
      const auto serial = Scanner::nextLineSerial();
      for (std::int64_t n = 0; n <= size; ++n) {
        const std::int64_t start = rising ? n : size - n;
        for (std::size_t k = 0; k < scanners.size(); ++k) {
          // Each scanner in turn, so that every one searches after another has searched the same patterns.
          const std::size_t which = (k + static_cast<std::size_t>(n)) % scanners.size();
          Scanner fresh(lists[which]);
          ASSERT_EQ(scanners[which]->findNextMatch(text.data(), size, start, serial),
                    fresh.findNextMatch(text.data(), size, start))
              << "scanner " << which << (rising ? " rising" : " falling") << " from " << start << " of " << size;
        }
      }
    }
  }
}

// Patterns that open with \\b before a word character are tried only where a word starts: after a line's start, a
// space, punctuation and characters outside ASCII that are not letters (a dash, a no-break space), and not after a
// letter, digit or "_" of any script. From every start, each finds what searching the patterns on their own finds.
// Alone they are searched position by position; behind 48 patterns that may start anywhere, in a set whose
// positions are tried one by one with the patterns that may start there.
TEST(Scanner, WordPatternsAreFoundAtEveryWordStart) {
  const std::vector<std::string> words{"\\b(?i:and|or|x\\w*)\\b", "\\bnot\\b", "\\b\\d+", "[=;]", "\\b(?:\\w+_)?end\\b"};
  std::vector<std::string> broad;
  for (int n = 0; n < 48; ++n) broad.push_back("[^\\r]*?\\(" + std::to_string(n) + "\\)");
  broad.insert(broad.end(), words.begin(), words.end());
  for (const auto& patterns : {words, broad}) {
  std::vector<std::unique_ptr<OnigRegex>> each;
  for (const auto& p : patterns)
    each.push_back(std::make_unique<OnigRegex>(p, OnigOptions::captureGroup(), OnigSyntax::oniguruma));
  const std::vector<std::string> texts{
      "a and b or not c;\n", "AND;Or=NOT\n",         "band nota end_end\n", "_and 9and a9 9\n",
      "\xE2\x80\x94" "and \xE2\x80\x94" "not\n",  // after an em dash
      "\xC2\xA0" "or\xC2\xA0" "end\n",                  // after a no-break space
      "\xE6\x97\xA5" "and \xC3\xA9" "or caf\xC3\xA9 x\xC3\xA9\n",  // after letters outside ASCII
      "\xE2\x84\xAA\n",                                  // the Kelvin sign folds to k, not a word start here
      "", "not", "x_end=end\n", "a (7) and (12)end\n"};
  Scanner scanner(patterns);
  for (const std::string& text : texts) {
    const auto size = static_cast<std::int64_t>(text.size());
    const auto serial = Scanner::nextLineSerial();
    for (std::int64_t start = 0; start <= size; ++start) {
      if (start < size && (static_cast<unsigned char>(text[static_cast<std::size_t>(start)]) & 0xC0) == 0x80) continue;
      std::optional<ScannerMatch> expected;
      std::int64_t best = std::numeric_limits<std::int64_t>::max();
      for (std::size_t i = 0; i < patterns.size(); ++i) {
        auto m = each[i]->search(text, OffsetRange{start, size});
        if (!m || m->overall.byteRange.lowerBound < start || m->overall.byteRange.lowerBound >= best) continue;
        best = m->overall.byteRange.lowerBound;
        ScannerMatch sm;
        sm.index = static_cast<std::int64_t>(i);
        for (const auto& c : m->captures)
          sm.captureIndices.push_back(c.isMatched ? ScannerCapture{c.byteRange.lowerBound, c.byteRange.upperBound}
                                                  : ScannerCapture{-1, -1});
        expected = sm;
      }
      ASSERT_EQ(scanner.findNextMatch(text.data(), size, start, serial), expected)
          << patterns.size() << " patterns, from " << start << " of: " << text;
    }
  }
  }
}

// Patterns that must read a byte somewhere on (in a lookahead, after a lookbehind, behind \G) are skipped only where
// the rest of the text lacks it: from every start of texts that have the byte before, at or after the start, each
// way of searching (short texts position by position or as a set, long texts pattern by pattern), with and without
// the same serial for the searches of one text, gives what searching each pattern on its own gives.
TEST(Scanner, PatternsNeedingAByteAreSkippedOnlyWhereItIsMissing) {
  const std::vector<std::vector<std::string>> lists{
      // Narrow starts: searched position by position.
      {"\\w+(?=\\s*\\{)", "(?<=\\{)\\s*(\\w+)", "\\G\\s*(\\w+)(?=;)", "\\b(if|for)\\b(?=.*\\))", "[{};]"},
      // Broad starts: searched as a set.
      {"[^\\r]+?(?=\\{)", "(?<=\\{)[^\\r]*?(x|y)", "\\G[^\\r]*?(\\w+)(?=;)", "[^\\r]*?\\b(if|for)(?=[^\\r]*\\))",
       "[^\\r]*?;"},
      // Patterns that must take a word: skipped where the rest of the text lacks it.
      {"[^\\r]*?(operator)\\s*\\(", "(?:\\s*(?<!\\w)(?:static|const)(?!\\w))+\\s+(\\w+)", "(?:if|for)\\s*\\(", "\\w+(?=;)"},
      {"\\s*(operator)\\s*\\(", "\\b(?:static|const)\\b", "[{};]"},
  };
  const std::vector<std::string> texts{"a {b} c;\n", "{x y;\n", "if (a) b;\n", "if a b\n", "{ for x) }\n",
                                       "plain words\n", "x;\n", "", "{\n", "a operator() b operator (\n",
                                       "static const int x; const y\n", "operator\n", "for x; if(\n"};
  for (const auto& patterns : lists) {
    std::vector<std::unique_ptr<OnigRegex>> each;
    for (const auto& p : patterns)
      each.push_back(std::make_unique<OnigRegex>(p, OnigOptions::captureGroup(), OnigSyntax::oniguruma));
    Scanner reused(patterns);
    for (int round = 0; round < 2; ++round) {
      for (std::string text : texts) {
        if (round == 1) text = std::string(1200, ' ') + text;  // long texts are searched pattern by pattern
        const auto size = static_cast<std::int64_t>(text.size());
        const auto serial = Scanner::nextLineSerial();
        for (std::int64_t start = 0; start <= size; ++start) {
          std::optional<ScannerMatch> expected;
          std::int64_t best = std::numeric_limits<std::int64_t>::max();
          for (std::size_t i = 0; i < patterns.size(); ++i) {
            auto m = each[i]->search(text, OffsetRange{start, size});
            if (!m || m->overall.byteRange.lowerBound < start || m->overall.byteRange.lowerBound >= best) continue;
            best = m->overall.byteRange.lowerBound;
            ScannerMatch sm;
            sm.index = static_cast<std::int64_t>(i);
            for (const auto& c : m->captures)
              sm.captureIndices.push_back(c.isMatched ? ScannerCapture{c.byteRange.lowerBound, c.byteRange.upperBound}
                                                      : ScannerCapture{-1, -1});
            expected = sm;
          }
          ASSERT_EQ(reused.findNextMatch(text.data(), size, start, serial), expected)
              << patterns[0] << " from " << start << " of " << size << ": " << text.substr(size > 1000 ? 1200 : 0);
          ASSERT_EQ(reused.findNextMatch(text.data(), size, start), expected) << "without a serial, from " << start;
        }
      }
    }
  }
}

// A scanner searching sets of only the patterns that may match in the rest of a text keeps a bounded number of such
// sets, giving way to new ones as texts with other bytes come: results stay right across many more sets than it keeps,
// and when sets it gave up are needed again.
TEST(Scanner, ManyDifferentPartsOfItsPatternsGiveRightResults) {
  // Pattern i matches from any start up to the first of its letter after it; the lowest index wins.
  const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::vector<std::string> patterns;
  for (char c : letters) patterns.push_back(std::string("[^\\r]*?") + c);
  Scanner scanner(patterns);
  std::vector<std::string> texts;
  for (std::size_t a = 0; a < letters.size() && texts.size() < 1500; ++a)
    for (std::size_t b = a + 1; b < letters.size() && texts.size() < 1500; b += 3)
      texts.push_back(std::string(1, letters[b]) + "-" + letters[a] + "." + letters[(a + b) % letters.size()] + "\n");
  for (int round = 0; round < 2; ++round) {
    for (const std::string& text : texts) {
      const auto size = static_cast<std::int64_t>(text.size());
      for (std::int64_t start : {std::int64_t{0}, std::int64_t{2}}) {
        std::optional<ScannerMatch> expected;
        for (std::size_t i = 0; i < letters.size() && !expected; ++i) {
          const auto at = text.find(letters[i], static_cast<std::size_t>(start));
          if (at != std::string::npos)
            expected = ScannerMatch{static_cast<std::int64_t>(i), {{start, static_cast<std::int64_t>(at) + 1}}};
        }
        ASSERT_EQ(scanner.findNextMatch(text.data(), size, start, Scanner::nextLineSerial()), expected)
            << "round " << round << " from " << start << " of: " << text;
      }
    }
  }
}

namespace {
std::shared_ptr<CompiledGrammar> compile(const char* json) {
  auto registry = GrammarRegistry::create();
  registry->registerGrammar(decodeRawGrammar(json));
  auto raw = decodeRawGrammar(json);
  static std::vector<std::shared_ptr<GrammarRegistry>> keep;
  keep.push_back(registry);
  return registry->compiledGrammar(raw.scopeName);
}
}  // namespace

TEST(Rules, EndPatternPlacement) {
  auto g = compile(R"J({"scopeName":"s","patterns":[
      {"begin":"<","end":">","patterns":[{"match":"x"}]},
      {"begin":"\\(","end":"\\)","applyEndPatternLast":true,"patterns":[{"match":"y"}]}]})J");
  auto* first = dynamic_cast<BeginEndRule*>(g->getRule(2));
  auto* last = dynamic_cast<BeginEndRule*>(g->getRule(4));
  ASSERT_TRUE(first && last);
  EXPECT_EQ(first->compile(*g, std::nullopt).sources, (std::vector<std::string>{">", "x"}));
  EXPECT_EQ(first->compile(*g, std::nullopt).ruleIds[0], -1);
  EXPECT_EQ(last->compile(*g, std::nullopt).sources, (std::vector<std::string>{"y", "\\)"}));
}

TEST(Rules, BackReferencedEndKeepsItsTemplate) {
  auto g = compile(R"J({"scopeName":"s","patterns":[{"begin":"(\\w+)","end":"\\1"}]})J");
  auto* rule = dynamic_cast<BeginEndRule*>(g->getRule(2));
  ASSERT_TRUE(rule);
  EXPECT_TRUE(rule->endHasBackReferences);
  EXPECT_EQ(rule->compile(*g, std::string("abc")).sources[0], "abc");
  EXPECT_EQ(rule->end->source, "\\1");
  EXPECT_EQ(rule->compile(*g, std::string("de")).sources[0], "de");
}

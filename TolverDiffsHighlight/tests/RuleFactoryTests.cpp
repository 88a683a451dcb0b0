/*
 * Compiles small JSON grammars and inspects the result from two sides: the rule table (ids, cache
 * keys, rule types, captures) and the scopes that tokenizing a line yields. Rules refer to one
 * another by integer id, and getRule turns an id back into a rule whose kind is then tested with
 * dynamic_cast. The literal ids in the checks depend on the order of the patterns in the JSON, so
 * reordering a grammar means renumbering them.
 */
#include <gtest/gtest.h>

#include "TolverDiffsHighlight/CompiledGrammar.h"
#include "TolverDiffsHighlight/Grammar.h"

using namespace TolverDiffsHighlight;

namespace {
std::shared_ptr<CompiledGrammar> compileGrammar(const char* json, std::shared_ptr<GrammarRegistry>& keep) {
  // The registry is handed to the caller, whose `keep` is declared before the grammar and so is
  // destroyed after it.
  keep = GrammarRegistry::create();
  auto g = keep->registerGrammar(decodeRawGrammar(json));
  return keep->compiledGrammar(g->scopeName);
}
}  // namespace

TEST(RuleFactory, IdsFollowFirstReachAndAreShared) {
  std::shared_ptr<GrammarRegistry> keep;
  auto g = compileGrammar(R"J({"scopeName":"s","patterns":[{"match":"a"},{"include":"#x"},
      {"begin":"<","end":">","patterns":[{"include":"#x"},{"include":"$self"},{"include":"$base"}]}],
    "repository":{"x":{"match":"b"}}})J", keep);
  EXPECT_EQ(g->rootId, 1);
  EXPECT_EQ(g->ruleIdCache.at("$self"), 1);
  EXPECT_EQ(g->ruleIdCache.at("$self/p0"), 2);
  EXPECT_EQ(g->ruleIdCache.at("#x"), 3);
  EXPECT_EQ(g->ruleIdCache.at("$self/p2"), 4);
  EXPECT_EQ(g->ruleIdCache.at("$base"), 5);
  auto* block = dynamic_cast<BeginEndRule*>(g->getRule(4));
  ASSERT_TRUE(block);
  // "#x" reuses id 3 from its first reach at the top level, "$self" is the root's 1, and "$base"
  // has an id of its own.
  EXPECT_EQ(block->patterns, (std::vector<std::int64_t>{3, 1, 5}));
  EXPECT_EQ(g->lastRuleId + 1, static_cast<std::int64_t>(g->ruleId2desc.size()));
}

TEST(RuleFactory, MissingIncludesAreDroppedAndMarked) {
  std::shared_ptr<GrammarRegistry> keep;
  auto g = compileGrammar(R"J({"scopeName":"s","patterns":[{"include":"#lost"},{"include":"#onlyLost"},{"match":"a"}],
    "repository":{"onlyLost":{"patterns":[{"include":"#nothing"}]},"self":{"patterns":[{"include":"#self"},{"match":"z"}]}}})J",
                          keep);
  auto* root = dynamic_cast<IncludeOnlyRule*>(g->getRule(g->rootId));
  ASSERT_TRUE(root);
  // "#lost" names nothing; "#onlyLost" exists, but its sole include is missing, so it is dropped
  // too and just the match rule stays.
  EXPECT_TRUE(root->hasMissingPatterns);
  ASSERT_EQ(root->patterns.size(), 1u);
  EXPECT_TRUE(dynamic_cast<MatchRule*>(g->getRule(root->patterns[0])));
}

TEST(RuleFactory, SelfIncludingRepositoryRuleTerminates) {
  std::shared_ptr<GrammarRegistry> keep;
  auto g = compileGrammar(R"J({"scopeName":"s","patterns":[{"include":"#loop"}],
    "repository":{"loop":{"patterns":[{"include":"#loop"},{"include":"#other"},{"match":"q","name":"q"}]},
                  "other":{"patterns":[{"include":"#loop"}]}}})J", keep);
  // Getting this far shows that compiling ends despite "loop" including itself both directly and
  // through "other".
  auto r = g->tokenizeLine("aq", g->getInitialStack());
  ASSERT_EQ(r.tokens.size(), 2u);
  EXPECT_EQ(r.tokens[1].scopes, (std::vector<std::string>{"s", "q"}));
}

TEST(RuleFactory, CaptureArrays) {
  std::shared_ptr<GrammarRegistry> keep;
  auto g = compileGrammar(R"J({"scopeName":"s","patterns":[{"match":"(a)(b)(c)",
    "captures":{"1":{"name":"one"},"3":{"name":"three","patterns":[{"match":"c"}]},"word":{"name":"w"},"-1":{"name":"n"},
                "99999999999999999999":{"name":"huge"}}}]})J", keep);
  auto* m = dynamic_cast<MatchRule*>(g->getRule(2));
  ASSERT_TRUE(m);
  // The highest usable key is 3, and slot 0 makes four; "word", "-1" and the oversized number add
  // no slot.
  ASSERT_EQ(m->captures.size(), 4u);
  EXPECT_EQ(m->captures[0], nullptr);
  EXPECT_EQ(m->captures[2], nullptr);
  ASSERT_TRUE(m->captures[1]);
  EXPECT_EQ(m->captures[1]->retokenizeCapturedWithRuleId, 0);
  ASSERT_TRUE(m->captures[3]);
  // Capture 3 has patterns of its own, so it gets a rule to retokenize its text with; 0 means
  // there is none.
  EXPECT_NE(m->captures[3]->retokenizeCapturedWithRuleId, 0);
  EXPECT_EQ(g->ruleIdCache.count("$self/p0.cap[3]"), 1u);
}

TEST(RuleFactory, RuleKindsFromRawRules) {
  std::shared_ptr<GrammarRegistry> keep;
  auto g = compileGrammar(R"J({"scopeName":"s","patterns":[{"begin":"a","while":"b","end":"c"},{"begin":"x"},{"name":"n"}]})J",
                          keep);
  // `while` wins over `end` when a rule has both.
  EXPECT_TRUE(dynamic_cast<BeginWhileRule*>(g->getRule(2)));
  auto* noEnd = dynamic_cast<BeginEndRule*>(g->getRule(3));
  ASSERT_TRUE(noEnd);
  // Without an `end`, the rule still gets an end source, U+FFFF, rather than a null one.
  EXPECT_EQ(noEnd->end->source, "\xEF\xBF\xBF");
  EXPECT_TRUE(dynamic_cast<IncludeOnlyRule*>(g->getRule(4)));
}

TEST(RuleFactory, GrammarsIncludingEachOtherCompile) {
  auto registry = GrammarRegistry::create();
  registry->registerGrammar(decodeRawGrammar(
      R"J({"scopeName":"a","patterns":[{"begin":"\\{","end":"\\}","name":"ba","patterns":[{"include":"b"}]},{"match":"x","name":"ax"}]})J"));
  registry->registerGrammar(decodeRawGrammar(
      R"J({"scopeName":"b","patterns":[{"begin":"\\(","end":"\\)","name":"bb","patterns":[{"include":"a"}]},{"match":"y","name":"by"}]})J"));
  auto g = registry->compiledGrammar("a");
  ASSERT_TRUE(g);
  auto r = g->tokenizeLine("{(x)y}", g->getInitialStack());
  ASSERT_GE(r.tokens.size(), 4u);
  // Token 2 is "x", matched by a's rule inside b's block inside a's block; by token 4, "y", the
  // ")" has closed b's block.
  EXPECT_EQ(r.tokens[2].scopes, (std::vector<std::string>{"a", "ba", "bb", "ax"}));
  EXPECT_EQ(r.tokens[4].scopes, (std::vector<std::string>{"a", "ba", "by"}));
}

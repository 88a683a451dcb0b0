/*
 * Checks grammars from JSON text up to compiled form. The first tests fix what the decoder
 * accepts, drops and writes back; the next ones cover how include strings are parsed and resolved
 * against local rules, the grammar itself and other registered grammars. The registry tests then
 * cover duplicates, loader fallback and simultaneous compilation. Each test that needs a registry
 * creates its own, so no state passes between tests.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "TolverDiffsHighlight/CompiledGrammar.h"
#include "TolverDiffsHighlight/Grammar.h"

using namespace TolverDiffsHighlight;

TEST(GrammarJson, WhatDecodesAndWhatFails) {
  struct Case { const char* json; bool decodes; };
  // The rows separate absent, null and wrongly typed values: "patterns" may be neither missing nor
  // null, while a null "applyEndPatternLast" counts as absent and the number 1 is refused because
  // it is no boolean. Faults deep inside nested rules must fail the whole decode too.
  const Case cases[] = {
      {R"J({"scopeName":"s","patterns":[]})J", true},
      {R"J({"patterns":[]})J", false},
      {R"J({"scopeName":"s"})J", false},
      {R"J({"scopeName":"s","patterns":null})J", false},
      {R"J({"scopeName":"s","patterns":[{"captures":[{"name":"x"}]}]})J", false},
      {R"J({"scopeName":"s","patterns":[{"begin":"a","applyEndPatternLast":1}]})J", false},
      {R"J({"scopeName":"s","patterns":[{"begin":"a","applyEndPatternLast":null}]})J", true},
      {R"J({"scopeName":"s","patterns":[{"match":5}]})J", false},
      {R"J({"scopeName":"s","patterns":[],"fileTypes":["a",1]})J", false},
      {R"J({"scopeName":"s","patterns":[],"repository":{"x":{"patterns":[{"include":"#y","repository":[]}]}}})J", false},
      {R"J([1,2])J", false},
      {R"J({"scopeName":"s","patterns":[)J", false},
  };
  for (const auto& c : cases) {
    bool ok = true;
    try {
      decodeRawGrammar(c.json);
    } catch (const GrammarDecodeError&) {
      ok = false;
    }
    EXPECT_EQ(ok, c.decodes) << c.json;
  }
}

TEST(GrammarJson, FieldsKeysAndRoundTrip) {
  // Mixes known keys with "unknown" at the top and "extra" inside a rule, to show that unfamiliar
  // keys are tolerated at both levels.
  auto g = decodeRawGrammar(R"J({"scopeName":"s","name":"N","unknown":1,"patterns":[
    {"begin":"a","end":"b","applyEndPatternLast":true,"captures":{"0":{"name":"z"},"1":{"name":"o"}},"scopeName":"x",
     "while":"w","extra":[1]}],"repository":{"r":{"match":"m"}},"injectionSelector":"L:x","firstLineMatch":"^#!"})J");
  // An ASSERT, since the next line would index an empty vector if the rule were lost.
  ASSERT_EQ(g.patterns.size(), 1u);
  const RawRule& r = g.patterns[0];
  EXPECT_EQ(r.applyEndPatternLast, true);
  ASSERT_TRUE(r.captures);
  EXPECT_EQ(r.captures->entries.size(), 2u);
  EXPECT_EQ(r.captures->rule("1")->name, "o");
  EXPECT_EQ(r.captures->rule("2"), nullptr);
  EXPECT_EQ(r.while_, "w");
  // Encoding writes from the model, so the keys ignored while decoding must be gone, yet decoding
  // the result again must give an equal grammar.
  std::string written = encodeRawGrammar(g);
  EXPECT_EQ(written.find("unknown"), std::string::npos);
  EXPECT_EQ(written.find("extra"), std::string::npos);
  EXPECT_EQ(decodeRawGrammar(written), g);
  // Malformed text handed to the constructor must surface as GrammarError, the type that callers
  // of Grammar handle.
  EXPECT_THROW(Grammar("{", {}), GrammarError);
  try {
    Grammar bad("{}", {});
  } catch (const GrammarError& e) {
    EXPECT_EQ(e.kind, GrammarError::Kind::invalidJSON);
  }
}

TEST(IncludeReference, Parsing) {
  using K = IncludeReference::Kind;
  struct Case { const char* text; K kind; const char* scope; const char* rule; };
  // The split is at the first '#': "source.js#a#b" gives scope "source.js" and rule "a#b". A
  // leading '#' makes the reference relative, even with nothing after it.
  const Case cases[] = {{"$base", K::base, "", ""},
                        {"$self", K::self, "", ""},
                        {"source.js", K::topLevel, "source.js", ""},
                        {"#value", K::relative, "", "value"},
                        {"source.js#value", K::topLevelRepository, "source.js", "value"},
                        {"source.js#a#b", K::topLevelRepository, "source.js", "a#b"},
                        {"#", K::relative, "", ""},
                        {"source.js#", K::topLevelRepository, "source.js", ""},
                        {"", K::topLevel, "", ""}};
  for (const auto& c : cases) EXPECT_EQ(IncludeReference(c.text), (IncludeReference{c.kind, c.scope, c.rule})) << c.text;
}

TEST(Grammar, Resolution) {
  // This local variable also keeps the registry alive, as grammars link back to it through a
  // weak_ptr.
  auto registry = GrammarRegistry::create();
  auto main = registry->registerGrammar(decodeRawGrammar(
      R"J({"scopeName":"a","patterns":[{"match":"x"}],"repository":{"r":{"name":"own"},"shared":{"name":"grammar"}}})J"));
  registry->registerGrammar(decodeRawGrammar(R"J({"scopeName":"b","patterns":[{"match":"y"}],"repository":{"q":{"name":"bq"}}})J"));
  // Reuses the name "shared" from grammar a's repository, so the two lookups below can show which
  // one wins.
  std::map<std::string, RawRule> local{{"shared", RawRule{.name = "local"}}};

  EXPECT_EQ(main->resolveInclude("$self", nullptr, nullptr).patterns->at(0).match, "x");
  // With no base grammar given, "$base" falls back to the grammar itself and finds "x"; with b as
  // the base it finds "y".
  EXPECT_EQ(main->resolveInclude("$base", nullptr, nullptr).patterns->at(0).match, "x");
  auto other = registry->grammar("b");
  EXPECT_EQ(main->resolveInclude("$base", other.get(), nullptr).patterns->at(0).match, "y");
  // The local repository is searched before the grammar's own, so passing it gives "local" and
  // leaving it out gives "grammar".
  EXPECT_EQ(main->resolveInclude("#shared", nullptr, &local).name, "local");
  EXPECT_EQ(main->resolveInclude("#shared", nullptr, nullptr).name, "grammar");
  EXPECT_EQ(main->resolveInclude("b#q", nullptr, nullptr).name, "bq");
  EXPECT_EQ(main->resolveInclude("a", nullptr, nullptr).patterns->at(0).match, "x");
  EXPECT_EQ(main->resolveInclude("b", nullptr, nullptr).patterns->at(0).match, "y");
  try {
    main->resolveInclude("nope", nullptr, nullptr);
    FAIL();
  } catch (const GrammarError& e) {
    EXPECT_EQ(e, GrammarError::missingScope("nope"));
  }
  try {
    main->resolveInclude("#missing", nullptr, nullptr);
    FAIL();
  } catch (const GrammarError& e) {
    // The error names the grammar whose repository was searched: a for the relative form here, b
    // for "b#missing" below.
    EXPECT_EQ(e, GrammarError::unknownRepositoryRule("a", "missing"));
  }
  try {
    main->resolveInclude("b#missing", nullptr, nullptr);
    FAIL();
  } catch (const GrammarError& e) {
    EXPECT_EQ(e, GrammarError::unknownRepositoryRule("b", "missing"));
  }
  // Without the registry, other languages are missing.
  Grammar orphan(main->raw, std::weak_ptr<GrammarRegistry>{});
  // The registry still holds b at this point, so the throw comes from the empty weak_ptr alone.
  EXPECT_THROW(orphan.resolveInclude("b", nullptr, nullptr), GrammarError);
}

TEST(GrammarRegistry, FirstRegistrationWinsAndLoadersFillGaps) {
  auto registry = GrammarRegistry::create();
  auto first = registry->registerGrammar(decodeRawGrammar(R"J({"scopeName":"s","name":"first","patterns":[]})J"));
  auto second = registry->registerGrammar(decodeRawGrammar(R"J({"scopeName":"s","name":"second","patterns":[]})J"));
  // A duplicate registration hands back the grammar already stored, so both pointers are the same
  // object and the new content is dropped.
  EXPECT_EQ(first, second);
  EXPECT_EQ(second->raw.name, "first");

  std::atomic<int> calls{0};
  // A loader that throws must not end the search; the registry moves on to the next one.
  registry->addLoader([&](const std::string&) -> std::optional<RawGrammar> {
    ++calls;
    throw std::runtime_error("broken loader");
  });
  // Answers with scope "other" whatever was asked, so its grammar must be refused.
  registry->addLoader([&](const std::string&) -> std::optional<RawGrammar> {
    ++calls;
    return decodeRawGrammar(R"J({"scopeName":"other","patterns":[]})J");
  });
  registry->addLoader([&](const std::string& scope) -> std::optional<RawGrammar> {
    ++calls;
    RawGrammar g;
    g.scopeName = scope;
    return g;
  });
  auto loaded = registry->grammar("wanted");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->scopeName, "wanted");
  // Three calls mean that each loader was tried once, ending with the one whose scope matched.
  EXPECT_EQ(calls.load(), 3);
  auto names = registry->scopeNames();
  // Sorted first so that the check does not depend on the order scopeNames returns. "other" must
  // not appear, as the refused grammar is not kept.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"s", "wanted"}));
  EXPECT_EQ(registry->grammar("wanted"), loaded);
  // Still 3: the second request is answered from the registry without asking a loader.
  EXPECT_EQ(calls.load(), 3);

  auto empty = GrammarRegistry::create();
  // An unknown scope gives a null pointer, not an exception, for both plain and compiled grammars.
  EXPECT_EQ(empty->grammar("none"), nullptr);
  EXPECT_EQ(empty->compiledGrammar("none"), nullptr);
  EXPECT_TRUE(empty->scopeNames().empty());
}

TEST(GrammarRegistry, ConcurrentCompiledGrammarRequestsShareOneObject) {
  auto registry = GrammarRegistry::create();
  registry->registerGrammar(decodeRawGrammar(R"J({"scopeName":"s","patterns":[{"match":"a+","name":"k"}]})J"));
  // Sized before the threads start, so each one writes its own slot and the vector never
  // reallocates under them.
  std::vector<std::shared_ptr<CompiledGrammar>> got(8);
  std::vector<std::thread> threads;
  // i is captured by value because the loop changes it while earlier threads may still be running.
  for (std::size_t i = 0; i < got.size(); ++i) threads.emplace_back([&, i] { got[i] = registry->compiledGrammar("s"); });
  // Joining comes before the checks, so that reading got does not race with the writes.
  for (auto& t : threads) t.join();
  for (const auto& g : got) {
    ASSERT_TRUE(g);
    // Compares pointers, not contents: eight equal but separate compilations would fail here.
    EXPECT_EQ(g, got[0]);
    EXPECT_NE(g->rootId, -1);
  }
}

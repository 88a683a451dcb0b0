#include <gtest/gtest.h>

#include <sstream>

#include "TolverDiffsHighlight/CompiledGrammar.h"
#include "TolverDiffsHighlight/Grammar.h"

using namespace TolverDiffsHighlight;

namespace {

struct Fixture {
  std::shared_ptr<GrammarRegistry> registry = GrammarRegistry::create();
  std::shared_ptr<CompiledGrammar> grammar;

  explicit Fixture(std::initializer_list<const char*> grammars) {
    std::string first;
    for (const char* json : grammars) {
      auto g = registry->registerGrammar(decodeRawGrammar(json));
      if (first.empty()) first = g->scopeName;
    }
    grammar = registry->compiledGrammar(first);
  }

  // Each line rendered as "text=innermost scopes after the grammar's own" pieces joined by " | ".
  std::vector<std::string> render(const std::string& text) {
    auto lines = splitLines(text);
    auto tokens = grammar->tokenizeLines(text);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      std::string lineText = lines[i] + "\n";
      std::ostringstream s;
      for (std::size_t k = 0; k < tokens[i].size(); ++k) {
        const Token& t = tokens[i][k];
        if (k) s << " | ";
        auto piece = lineText.substr(static_cast<std::size_t>(t.startIndex),
                                     static_cast<std::size_t>(t.endIndex - t.startIndex));
        if (!piece.empty() && piece.back() == '\n') piece.pop_back();
        s << piece << "=";
        for (std::size_t n = 1; n < t.scopes.size(); ++n) s << (n > 1 ? " " : "") << t.scopes[n];
      }
      out.push_back(s.str());
    }
    return out;
  }
};

}  // namespace

TEST(Tokenizer, UnmatchedLineIsOneTokenWithTheLineFeed) {
  Fixture f({R"J({"scopeName":"source.t","patterns":[{"match":"zzz","name":"z"}]})J"});
  auto r = f.grammar->tokenizeLine("abc", f.grammar->getInitialStack());
  ASSERT_EQ(r.tokens.size(), 1u);
  EXPECT_EQ(r.tokens[0], (Token{0, 4, {"source.t"}}));
}

TEST(Tokenizer, TrailingLineFeedTokenIsDropped) {
  Fixture f({R"J({"scopeName":"source.t","patterns":[{"match":"b","name":"b"},{"match":"c\\n","name":"cn"}]})J"});
  auto r = f.grammar->tokenizeLine("ab", f.grammar->getInitialStack());
  ASSERT_EQ(r.tokens.size(), 2u);
  EXPECT_EQ(r.tokens[1], (Token{1, 2, {"source.t", "b"}}));
  auto c = f.grammar->tokenizeLine("ac", f.grammar->getInitialStack());
  ASSERT_EQ(c.tokens.size(), 2u);
  EXPECT_EQ(c.tokens[1], (Token{1, 3, {"source.t", "cn"}}));
}

TEST(Tokenizer, PositionsAreUtf16OffsetsOfCharacterStarts) {
  Fixture f({R"J({"scopeName":"source.t","patterns":[{"match":"x","name":"x"}]})J"});
  // "é" is 2 UTF-8 bytes and 1 UTF-16 unit; "€" 3 bytes and 1 unit; the emoji 4 bytes and 2 units.
  auto r = f.grammar->tokenizeLine("\xC3\xA9x\xE2\x82\xAC\xF0\x9F\x98\x80x", f.grammar->getInitialStack());
  std::vector<std::pair<std::int64_t, std::int64_t>> spans;
  for (const auto& t : r.tokens) spans.emplace_back(t.startIndex, t.endIndex);
  EXPECT_EQ(spans, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 1}, {1, 2}, {2, 5}, {5, 6}}));
}

TEST(Tokenizer, BeginEndWithBackReferenceSpansLines) {
  Fixture f({R"J({"scopeName":"source.t","patterns":[
    {"begin":"<<(\\w+)","end":"^\\1$","name":"string.heredoc","contentName":"body",
     "beginCaptures":{"1":{"name":"tag"}},"endCaptures":{"0":{"name":"tag.end"}}}]})J"});
  auto out = f.render("x <<EOF\nEOFX\nEOF\ny");
  EXPECT_EQ(out[0], "x = | <<=string.heredoc | EOF=string.heredoc tag");
  EXPECT_EQ(out[1], "EOFX=string.heredoc body");
  EXPECT_EQ(out[2], "EOF=string.heredoc tag.end");
  EXPECT_EQ(out[3], "y=");
}

TEST(Tokenizer, WhileRuleEndsWhenTheConditionFails) {
  Fixture f({R"J({"scopeName":"text.t","patterns":[
    {"begin":"^>","while":"^>","name":"quote","beginCaptures":{"0":{"name":"mark"}},"whileCaptures":{"0":{"name":"mark"}},
     "patterns":[{"match":"\\*\\w+\\*","name":"em"}]}]})J"});
  auto out = f.render("> a *b*\n> c\nd *e*");
  EXPECT_EQ(out[0], ">=quote mark |  a =quote | *b*=quote em");
  EXPECT_EQ(out[1], ">=quote mark |  c=quote");
  EXPECT_EQ(out[2], "d *e*=");
}

TEST(Tokenizer, GAnchorMatchesOnlyWhereThePreviousMatchEnded) {
  Fixture f({R"J({"scopeName":"source.t","patterns":[
    {"begin":"\\(","end":"\\)","name":"group","patterns":[{"match":"\\Gx","name":"first"},{"match":"x","name":"other"}]}]})J"});
  auto out = f.render("(xx\nx)");
  EXPECT_EQ(out[0], "(=group | x=group first | x=group other");
  // A new line inside the rule: \G is not allowed at position 0.
  EXPECT_EQ(out[1], "x=group other | )=group");
}

// A pattern with \K starts its match after what it read first, but it matched where it began to read: there it wins
// over a later pattern, whether that one matches inside the part left out ("a1:" holds a number) or at the match's
// start ("42"). The same holds for an end pattern ("2]" ends the list instead of "2" being a digit in it).
TEST(Tokenizer, PatternWithKeepOutMatchesWhereItBeganToRead) {
  Fixture f({R"J({"scopeName":"source.t","patterns":[
    {"match":"\\d+","name":"constant.numeric"},
    {"match":"\\w+:\\K\\w+","name":"string.value"},
    {"match":"#.*$","name":"comment"},
    {"begin":"\\[","end":"\\w\\K\\]","name":"list",
     "patterns":[{"match":"\\d","name":"digit"},{"match":",","name":"comma"}]}]})J"});
  auto out = f.render("k:42 # 7\na1:b [1,2]");
  EXPECT_EQ(out[0], "k:= | 42=string.value |  = | # 7=comment");
  EXPECT_EQ(out[1], "a1:= | b=string.value |  = | [=list | 1=list digit | ,=list comma | 2=list | ]=list");
}

TEST(Tokenizer, AAnchorOnlyOnTheFirstLineStart) {
  Fixture f({R"J({"scopeName":"source.t","patterns":[{"match":"\\Aa","name":"start"},{"match":"a","name":"plain"}]})J"});
  auto out = f.render("aa\na");
  EXPECT_EQ(out[0], "a=start | a=plain");
}

TEST(Tokenizer, CapturesWithNestedNamesAndPatterns) {
  Fixture f({R"J({"scopeName":"source.t","patterns":[
    {"match":"((\\w+)-(\\w+))=(\\d+)?","captures":{
       "1":{"name":"pair"},"2":{"name":"left"},
       "3":{"name":"right","patterns":[{"match":"b","name":"letter.b"}]},
       "4":{"name":"number"}}}]})J"});
  auto out = f.render("aa-abc=");
  EXPECT_EQ(out[0], "aa=pair left | -=pair | a=right | b=right letter.b | c=right | ==");
}

TEST(Tokenizer, IncludesOfSelfBaseRepositoryAndAnotherGrammar) {
  Fixture f({R"J({"scopeName":"source.outer","patterns":[
      {"begin":"\\[","end":"\\]","name":"list","patterns":[{"include":"$self"}]},
      {"begin":"\\{","end":"\\}","name":"embedded","patterns":[{"include":"source.inner"}]},
      {"include":"#number"}],
     "repository":{"number":{"match":"\\d+","name":"num"}}})J",
             R"J({"scopeName":"source.inner","patterns":[{"include":"#word"},
       {"begin":"<","end":">","name":"back","patterns":[{"include":"$base"}]}],
     "repository":{"word":{"match":"[a-z]+","name":"inner.word"}}})J"});
  auto out = f.render("[1 [2]] {ab <3>}");
  EXPECT_EQ(out[0],
            "[=list | 1=list num |  =list | [=list list | 2=list list num | ]=list list | ]=list |  = | {=embedded | "
            "ab=embedded inner.word |  =embedded | <=embedded back | 3=embedded back num | >=embedded back | }=embedded");
}

TEST(Tokenizer, PatternThatDoesNotCompileIsSkipped) {
  Fixture f({R"J({"scopeName":"source.t","patterns":[{"match":"(b","name":"bad"},{"match":"b","name":"good"},
    {"match":"(?<=a+)c","name":"lookbehind"}]})J"});
  auto out = f.render("abc");
  EXPECT_EQ(out[0], "a= | b=good | c=");
}

TEST(Tokenizer, EmptyMatchesEndTheLineInsteadOfLooping) {
  {
    Fixture f({R"J({"scopeName":"source.t","patterns":[{"match":"a","name":"a"},{"match":"(?=b)","name":"empty"}]})J"});
    auto out = f.render("abcd\na");
    EXPECT_EQ(out[0], "a=a | bcd=");
    EXPECT_EQ(out[1], "a=a");
  }
  {
    // A begin rule that matches empty where it was already pushed.
    Fixture f({R"J({"scopeName":"source.t","patterns":[{"begin":"(?=x)","end":"y","name":"r","patterns":[{"include":"$self"}]}]})J"});
    auto r = f.grammar->tokenizeLine("xz", f.grammar->getInitialStack());
    EXPECT_EQ(r.tokens.back().endIndex, 3);
    EXPECT_EQ(r.endState->depth, 2);
  }
  {
    // An end pattern that matches empty right where the rule was pushed.
    Fixture f({R"J({"scopeName":"source.t","patterns":[{"begin":"(?=q)","end":"(?=q)","name":"r"}]})J"});
    auto r = f.grammar->tokenizeLine("qq", f.grammar->getInitialStack());
    EXPECT_EQ(r.endState->depth, 2);
    EXPECT_EQ(r.tokens.back().endIndex, 3);
  }
}

TEST(Tokenizer, ScopeNamesWithSpacesAndCapturedNames) {
  Fixture f({R"J({"scopeName":"source.t","patterns":[{"match":"(\\w+):","name":"meta.two words key.$1"}]})J"});
  auto out = f.render("id:");
  EXPECT_EQ(out[0], "id:=meta.two words key.id");
}

TEST(Tokenizer, StateCarriesAcrossLinesAndTextEndingInLineFeed) {
  Fixture f({R"J({"scopeName":"source.t","patterns":[{"begin":"/\\*","end":"\\*/","name":"comment"}]})J"});
  auto out = f.render("a /* b\nc\nd */ e\n");
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[1], "c=comment");
  EXPECT_EQ(out[2], "d =comment | */=comment |  e=");
  EXPECT_EQ(out[3], "=");
  EXPECT_EQ(splitLines(""), (std::vector<std::string>{""}));
  EXPECT_EQ(splitLines("a\r\nb\n"), (std::vector<std::string>{"a\r", "b", ""}));
}

// A whole text's tokens, whose scope paths are shared where they were pushed the same way, are those of its lines
// tokenized one by one: nested blocks, captures with names taken from the text (more names than paths are kept for
// reuse) and a block that spans lines.
TEST(Tokenizer, AWholeTextReadsAsItsLinesOneByOne) {
  Fixture f({R"J({"scopeName":"source.t","patterns":[
    {"begin":"\\{","end":"\\}","name":"meta.block","patterns":[{"include":"$self"}]},
    {"begin":"/\\*","end":"\\*/","name":"comment"},
    {"match":"(\\w+)=(\\d+)","captures":{"1":{"name":"key.$1"},"2":{"name":"number"}}}]})J"});
  std::string text;
  for (int i = 0; i < 3000; ++i) {
    text += "{ k" + std::to_string(i) + "=1 { v=" + std::to_string(i % 7) + " } }";
    text += i % 5 == 0 ? " /* open\n still */\n" : "\n";
  }
  const auto whole = f.grammar->tokenizeLines(text);
  StateStackRef state = f.grammar->getInitialStack();
  const auto lines = splitLines(text);
  ASSERT_EQ(whole.size(), lines.size());
  std::size_t differing = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto one = f.grammar->tokenizeLine(lines[i], state);
    state = one.endState;
    if (one.tokens != whole[i] && differing++ < 3) ADD_FAILURE() << "line " << i << " reads otherwise: " << lines[i];
  }
  EXPECT_EQ(differing, 0u);
}

TEST(Tokenizer, GrammarWithoutScopeMatchesIsStillUsable) {
  Fixture f({R"J({"scopeName":"source.t","patterns":[{"include":"#missing"},{"include":"source.none"},
    {"begin":"\"","name":"string"}]})J"});
  auto out = f.render("a \"never ends\nstill");
  EXPECT_EQ(out[0], "a = | \"=string | never ends=string");
  EXPECT_EQ(out[1], "still=string");
}

TEST(Tokenizer, HelperTables) {
  EXPECT_EQ(makeBytePositions("a\xC3\xA9\xF0\x9F\x98\x80z"), (std::vector<std::int64_t>{0, 1, 1, 2, 2, 2, 2, 4, 5}));
  EXPECT_EQ(pushScopes("a  b", {"x"}), (std::vector<std::string>{"x", "a", "b"}));
  EXPECT_EQ(pushScopes("c", {}), (std::vector<std::string>{"c"}));
}

TEST(Tokenizer, DeepStateChainsReleaseWithoutRecursion) {
  Fixture f({R"J({"scopeName":"source.t","patterns":[{"begin":"\\(","end":"\\)","patterns":[{"include":"$self"}]}]})J"});
  auto state = f.grammar->getInitialStack();
  std::string opens(2000, '(');
  for (int i = 0; i < 100; ++i) state = f.grammar->tokenizeLine(opens, state).endState;
  EXPECT_EQ(state->depth, 200001);
  state.reset();
  SUCCEED();
}

TEST(Tokenizer, DeepNestingKeepsOneScopePerLevel) {
  Fixture f({R"J({"scopeName":"source.t","patterns":[{"include":"#array"},{"match":"\\d+","name":"num"}],
    "repository":{"array":{"begin":"\\[","end":"\\]","name":"array","patterns":[{"include":"$self"}]}}})J"});
  constexpr std::size_t kLevels = 10'000;
  const std::string opens(kLevels, '[');
  const std::string closes(kLevels, ']');

  // All on one line: the k-th bracket is at depth k, the number inside all of them, and the closing brackets
  // climb back out to the grammar's own scope.
  auto oneLine = f.grammar->tokenizeLine(opens + "1" + closes, f.grammar->getInitialStack());
  ASSERT_EQ(oneLine.tokens.size(), 2 * kLevels + 1);
  EXPECT_EQ(oneLine.tokens[0].scopes, (std::vector<std::string>{"source.t", "array"}));
  EXPECT_EQ(oneLine.tokens[kLevels - 1].scopes.size(), kLevels + 1);
  const Token& number = oneLine.tokens[kLevels];
  EXPECT_EQ(number.startIndex, static_cast<std::int64_t>(kLevels));
  ASSERT_EQ(number.scopes.size(), kLevels + 2);
  EXPECT_EQ(number.scopes.front(), "source.t");
  EXPECT_EQ(number.scopes[kLevels], "array");
  EXPECT_EQ(number.scopes.back(), "num");
  EXPECT_EQ(oneLine.tokens[kLevels + 1].scopes.size(), kLevels + 1);
  EXPECT_EQ(oneLine.tokens.back().scopes, (std::vector<std::string>{"source.t", "array"}));
  EXPECT_EQ(oneLine.endState->depth, 1);

  // One bracket per line: each line's state is one level deeper, and its scope list extends its parent's list
  // instead of holding a copy of it.
  auto state = f.grammar->getInitialStack();
  for (std::size_t level = 1; level <= kLevels; ++level) {
    auto r = f.grammar->tokenizeLine("[", state);
    ASSERT_EQ(r.tokens.size(), 1u);
    ASSERT_EQ(r.tokens[0].scopes.size(), level + 1) << level;
    state = r.endState;
  }
  EXPECT_EQ(state->depth, static_cast<std::int64_t>(kLevels + 1));
  EXPECT_EQ(state->contentNameScopesList.size(), kLevels + 1);
  EXPECT_EQ(state->contentNameScopesList.path()->parent(), state->parent->contentNameScopesList.path());
  auto inner = f.grammar->tokenizeLine("1", state);
  ASSERT_EQ(inner.tokens.size(), 1u);
  EXPECT_EQ(inner.tokens[0].scopes.size(), kLevels + 2);
  EXPECT_EQ(inner.tokens[0].scopes.back(), "num");
  for (std::size_t level = kLevels; level >= 1; --level) {
    auto r = f.grammar->tokenizeLine("]", state);
    ASSERT_EQ(r.tokens[0].scopes.size(), level + 1) << level;
    state = r.endState;
  }
  EXPECT_EQ(state->depth, 1);
}

// A line start clears the entry and anchor positions of the state's elements, walking down only as far as the
// first element already cleared. Tokens must be those of clearing every element: the walk over the whole chain is
// made here by hand before each line, on nested rules whose anchors and ends span lines.
TEST(Tokenizer, LineStartClearsTheStateAsAWalkOverEveryElementWould) {
  // A popped rule hands back the anchor from before it began: one left from the line it began on would let "\\Gy"
  // match after "x))" (the middle bracket of "xx(((" keeps the anchor 3).
  Fixture f({R"J({"scopeName":"source.t","patterns":[{"match":"\\Gy","name":"anchored"},{"include":"#block"},
    {"include":"#paren"}],
    "repository":{
      "block":{"begin":"\\{","end":"\\}","name":"block","contentName":"inside",
               "patterns":[{"match":"\\Gx","name":"first"},{"include":"$self"}]},
      "paren":{"begin":"\\(","end":"\\)","name":"paren","patterns":[{"include":"$self"}]}}})J"});
  std::vector<std::string> lines;
  for (int i = 0; i < 300; ++i) lines.push_back(i % 4 == 0 ? "((" : i % 4 == 1 ? "xx(((" : i % 4 == 2 ? "x))y" : "{x");
  for (int i = 0; i < 300; ++i) lines.push_back(i % 2 == 0 ? "x}y" : "))y");
  auto walked = f.grammar->getInitialStack();
  auto cleared = f.grammar->getInitialStack();
  std::int64_t deepest = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto a = f.grammar->tokenizeLine(lines[i], walked);
    for (StateStack* el = cleared.get(); el; el = el->parent.get()) el->enterPos = el->anchorPos = -1;
    auto b = f.grammar->tokenizeLine(lines[i], cleared);
    ASSERT_EQ(a.tokens, b.tokens) << "line " << i;
    ASSERT_EQ(a.endState->depth, b.endState->depth) << "line " << i;
    walked = a.endState;
    cleared = b.endState;
    deepest = std::max(deepest, walked->depth);
  }
  EXPECT_GT(deepest, 200);
}

TEST(Tokenizer, MalformedUtf8IsTokenizedAsReplacementCharacters) {
  Fixture f({R"J({"scopeName":"source.t","patterns":[{"match":"x","name":"x"}]})J"});
  // A stray continuation byte, then a lead byte cut off at the end of the line.
  auto r = f.grammar->tokenizeLine("\x80x\xF0", f.grammar->getInitialStack());
  std::vector<std::pair<std::int64_t, std::int64_t>> spans;
  for (const auto& t : r.tokens) spans.emplace_back(t.startIndex, t.endIndex);
  EXPECT_EQ(spans, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 1}, {1, 2}, {2, 4}}));
}

TEST(StateStack, ValueLikeChanges) {
  auto root = std::make_shared<StateStack>(nullptr, 1, -1, -1, false, std::nullopt, std::vector<std::string>{"s"},
                                           std::vector<std::string>{"s"});
  auto child = StateStack::push(root, 2, 3, 1, false, std::nullopt, {"s", "a"}, {"s", "a"});
  EXPECT_EQ(child->depth, 2);
  EXPECT_EQ(StateStack::pop(child), root);
  EXPECT_EQ(StateStack::pop(root), root);
  EXPECT_EQ(StateStack::withContentNameScopesList(child, {"s", "a"}), child);
  auto content = StateStack::withContentNameScopesList(child, {"s", "a", "c"});
  EXPECT_NE(content, child);
  EXPECT_EQ(content->parent, root);
  EXPECT_EQ(content->depth, 2);
  EXPECT_EQ(StateStack::withEndRule(child, std::nullopt), child);
  auto withEnd = StateStack::withEndRule(child, std::string("x"));
  EXPECT_EQ(withEnd->endRule, "x");
  EXPECT_EQ(StateStack::withEndRule(withEnd, std::string("x")), withEnd);

  auto same = StateStack::push(child, 2, 3, 1, false, std::nullopt, {}, {});
  EXPECT_TRUE(child->hasSameRuleAs(*same));
  auto elsewhere = StateStack::push(child, 2, 4, 1, false, std::nullopt, {}, {});
  EXPECT_FALSE(child->hasSameRuleAs(*elsewhere));
  child->reset();
  EXPECT_EQ(child->enterPos, -1);
  EXPECT_EQ(root->anchorPos, -1);
}

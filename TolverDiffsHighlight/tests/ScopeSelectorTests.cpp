/*
 * Checks how scope selectors match scope paths, and how those paths are built, shared and
 * released. A path is a chain in which each element names one scope and refers to its parent, so
 * matching starts at the innermost name and works outwards. ScopeList wraps such a chain and reads
 * it from the outermost name like an array, with names interned as ScopeName. The reuse test
 * compares element identity rather than text, since lists with equal names may still sit on
 * different chains.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TolverDiffsHighlight/ScopeStack.h"

using namespace TolverDiffsHighlight;

namespace {
// Names go in outermost first, so the last one becomes the head that the returned reference points
// to.
ScopeStackRef path(std::vector<std::string> names) { return ScopeStack::fromNames(names); }
}  // namespace

// A word matches a name it equals, or one that goes on with a dot right after it. "source.j" fails
// on "source.js" because the next character is "s", and case counts.
TEST(ScopeSelector, SegmentRule) {
  struct Case { const char* word; const char* name; bool expected; };
  const Case cases[] = {{"source", "source.js", true}, {"source.js", "source.js", true},
                        {"source.j", "source.js", false}, {"Source", "source.js", false},
                        {"source.js.x", "source.js", false}, {"string", "strings", false},
                        {"str", "string", false}, {"string", "string.quoted.double", true}};
  for (const auto& c : cases) EXPECT_EQ(ScopeSelectorMatcher::segmentMatches(c.word, c.name), c.expected) << c.word << " / " << c.name;
}

// The last word must match the innermost name; the words before it are sought outwards in order,
// and ancestors may be skipped. A ">" demands the direct parent: "meta > entity.name" holds in js,
// while "source > entity.name" fails because meta.function.js lies between. Without words a
// selector matches even a null path.
TEST(ScopeSelector, SelectorsAgainstPaths) {
  auto js = path({"source.js", "meta.function.js", "entity.name.function.js"});
  auto nested = path({"meta.function", "meta.block", "entity.name"});
  struct Case { const char* selector; ScopeStackRef scopes; bool expected; };
  const Case cases[] = {
      {"meta entity.name", js, true},
      {"meta > entity.name", js, true},
      {"source > entity.name", js, false},
      {"source meta entity", js, true},
      {"meta source entity", js, false},
      {"meta.function > entity.name", nested, false},
      {"meta.function entity.name", nested, true},
      {"> entity", js, false},
      {"meta.a,meta.b entity", js, false},
      {"", nullptr, true},
      {"  \t ", nullptr, true},
      {"source", nullptr, false},
  };
  for (const auto& c : cases) EXPECT_EQ(ScopeSelectorMatcher::matches(c.selector, c.scopes.get()), c.expected) << c.selector;
  // As the last word, ">" is compared like ordinary text, so it matches a name that starts with
  // ">.".
  EXPECT_TRUE(ScopeSelectorMatcher::matches(">", path({">.x"}).get()));
  // The matcher does not split at commas: "meta.a,meta.b" is a single word here, which matches the
  // name "meta.a,meta.b.c".
  EXPECT_TRUE(ScopeSelectorMatcher::matches("meta.a,meta.b entity", path({"meta.a,meta.b.c", "entity"}).get()));
}

// Each ancestor satisfies one word at most. With a single "string.a" above "x" the second "string"
// finds nothing left, while "string.b" and "string.a" serve one word each.
TEST(ScopeSelector, EqualAncestorWordsNeedSeparateAncestors) {
  auto one = path({"string.a", "x"});
  auto two = path({"string.a", "string.b", "x"});
  EXPECT_FALSE(ScopeSelectorMatcher::parentScopesMatch({"string", "string"}, one->parent().get()));
  EXPECT_TRUE(ScopeSelectorMatcher::parentScopesMatch({"string", "string"}, two->parent().get()));
  EXPECT_TRUE(ScopeSelectorMatcher::parentScopesMatch({}, nullptr));
}

TEST(ScopeSelector, WordsSplitOnAnyWhitespace) {
  // The three escaped bytes are the UTF-8 form of U+2003, a space outside ASCII. The literal is
  // broken before "d" because "d" is a hex digit and would otherwise be read as part of the last
  // escape.
  EXPECT_EQ(ScopeSelectorMatcher::selectorWords(" a\tb\n c\xE2\x80\x83" "d "),
            (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST(ScopeStack, BuildingAndReading) {
  EXPECT_EQ(ScopeStack::fromNames({}), nullptr);
  auto ab = path({"a", "b"});
  EXPECT_EQ(ab->scopeName, "b");
  EXPECT_EQ(ab->parent()->scopeName, "a");
  EXPECT_EQ(ab->pathString(), "a b");
  EXPECT_EQ(ab->scopeNames(), (std::vector<std::string>{"a", "b"}));
  // Pushing no names hands back the same element, not a copy, and a null path stays null.
  EXPECT_EQ(ScopeStack::pushing(std::vector<std::string>{}, ab), ab);
  EXPECT_EQ(ScopeStack::pushing(std::vector<std::string>{}, nullptr), nullptr);
  auto abc = ScopeStack::pushing(ab, "c.d");
  EXPECT_EQ(abc->parent(), ab);
  EXPECT_TRUE(abc->containsScope("a"));
  // Lookup follows the segment rule, so "c" finds the element "c.d", but the longer "c.d.e" does
  // not.
  EXPECT_TRUE(abc->containsScope("c"));
  EXPECT_FALSE(abc->containsScope("c.d.e"));
}

TEST(ScopeStack, ReleasingAVeryDeepPathDoesNotRecurse) {
  ScopeStackRef head;
  for (int i = 0; i < 1'000'000; ++i) head = ScopeStack::pushing(head, "s");
  // Every element is held only by its child, so dropping the head frees the whole chain. One
  // nested destructor call per element would exhaust the call stack at this depth.
  head.reset();
  SUCCEED();
}

TEST(ScopeList, InternedNamesAreSharedAndCompareByText) {
  const ScopeName a = ScopeName::intern("meta.block");
  // Built at run time, so that the shared address checked below cannot come from two identical
  // literals.
  const ScopeName b = ScopeName::intern(std::string("meta.") + "block");
  EXPECT_TRUE(a == b);
  EXPECT_EQ(&a.str(), &b.str());
  EXPECT_FALSE(a == ScopeName::intern("meta.blocks"));
  EXPECT_EQ(ScopeName::intern("").str(), "");
}

TEST(ScopeList, PushingSharesTheBaseAndReadsLikeAnArray) {
  const ScopeList empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_EQ(empty, std::vector<std::string>{});
  EXPECT_EQ(empty.begin(), empty.end());

  const ScopeList base{"source.t", "meta.a"};
  const ScopeList pushed = base.pushing(ScopeName::intern("string.x"));
  EXPECT_EQ(pushed.path()->parent(), base.path());  // the base's elements are shared, not copied
  EXPECT_EQ(pushed.size(), 3u);
  EXPECT_EQ(pushed.front(), "source.t");
  EXPECT_EQ(pushed[1], "meta.a");
  EXPECT_EQ(pushed.back(), "string.x");
  EXPECT_EQ(pushed.names(), (std::vector<std::string>{"source.t", "meta.a", "string.x"}));
  std::vector<std::string> walked;
  for (const auto& name : pushed) walked.push_back(name);
  EXPECT_EQ(walked, (std::vector<std::string>{"source.t", "meta.a", "string.x"}));

  // Split as a scope-name text: words at spaces, a text without spaces whole (even when empty).
  EXPECT_EQ(base.pushingText("meta.two  words"), (std::vector<std::string>{"source.t", "meta.a", "meta.two", "words"}));
  EXPECT_EQ(base.pushingText(""), (std::vector<std::string>{"source.t", "meta.a", ""}));
  // Spaces alone give no words, so nothing is pushed and the path stays the same element, unlike
  // the empty text above, which adds an empty name.
  EXPECT_EQ(base.pushingText("  ").path(), base.path());
  EXPECT_EQ(empty.pushing(std::vector<ScopeName>{}).path(), nullptr);
}

// Within one ScopeStackReuse a name pushed onto a path the same way gives one element; pushes that differ in the
// path or the name, and pushes with none in use, give their own; the elements outlive it.
TEST(ScopeStackReuse, APathPushedTheSameWayGivesOneElementWhileOneLives) {
  const ScopeList base{"s", "a"};
  const ScopeName x = ScopeName::intern("x");
  // Both temporary lists live until the comparison ends, so their addresses cannot coincide
  // through freed memory being used again.
  EXPECT_NE(base.pushing(x).path(), base.pushing(x).path());  // none in use
  ScopeList kept;
  {
    const ScopeStackReuse reuse;
    kept = base.pushing(x);
    EXPECT_EQ(base.pushing(x).path(), kept.path());
    EXPECT_EQ(kept.pushing(x).path(), kept.pushing(x).path());
    EXPECT_NE(base.pushing(ScopeName::intern("y")).path(), kept.path());  // another name
    const ScopeList apart{"s", "a"};
    EXPECT_NE(apart.pushing(x).path(), kept.path());  // an equal path built apart
    {
      const ScopeStackReuse inner;  // does nothing while the outer one lives
      EXPECT_EQ(base.pushing(x).path(), kept.path());
    }
    // The end of the inner object must leave the outer one's reuse in force.
    EXPECT_EQ(base.pushing(x).path(), kept.path());
    // More paths than the table has slots, one name pushed onto each: every list still reads as pushed.
    int misread = 0;
    // Each of the 2500 names comes round twice, the second time after 2499 others. An entry
    // returned for the wrong path would show up as a wrong third name.
    for (int i = 0; i < 5000; ++i) {
      const std::string n = "n" + std::to_string(i % 2500);
      const ScopeList list = base.pushing(ScopeName::intern(n)).pushing(x);
      if (list != std::vector<std::string>{"s", "a", n, "x"}) ++misread;
    }
    EXPECT_EQ(misread, 0);
  }
  EXPECT_NE(base.pushing(x).path(), kept.path());
  // The list keeps its own elements alive after the reuse scope has ended.
  EXPECT_EQ(kept, (std::vector<std::string>{"s", "a", "x"}));
}

TEST(ScopeList, EqualityComparesNamesInOrder) {
  const ScopeList base{"s", "a"};
  const ScopeList sharing = base.pushing(ScopeName::intern("x"));
  struct Case { ScopeList other; bool equal; };
  const Case cases[] = {
      {ScopeList{"s", "a", "x"}, true},                   // built apart, same names
      {base.pushing(ScopeName::intern("x")), true},       // shares the base
      {ScopeList{"s", "b", "x"}, false},                  // differs below the head
      {ScopeList{"t", "a", "x"}, false},                  // differs at the root
      {ScopeList{"s", "a"}, false},                       // shorter
      {ScopeList{"s", "a", "x", "y"}, false},             // longer
      {ScopeList{}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sharing == c.other, c.equal) << c.other;
    // Equality must hold in both directions, and below also against a plain vector of names.
    EXPECT_EQ(c.other == sharing, c.equal) << c.other;
    EXPECT_EQ(sharing == c.other.names(), c.equal) << c.other;
  }
}

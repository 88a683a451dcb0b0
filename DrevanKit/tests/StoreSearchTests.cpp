/*
 * Checks how typed search text is split into terms, how terms become LIKE patterns and marked
 * snippets, and what a search over stored messages then returns. The earlier tests call static
 * helpers of Store directly and need no database. The later ones create a Store, fill it through
 * add and query it with searchMessageText, where creation times decide both the order of
 * conversations and which message stands for one.
 */
#include <gtest/gtest.h>

#include "StoreTestFixtures.h"

using namespace DrevanKit;
using namespace storetest;

namespace {

// O and C enclose a match in a snippet, and E stands where text was cut off. Keeping them as
// separate strings also stops a hex escape from swallowing the letters that follow it.
const std::string O = "\x02";
const std::string C = "\x03";
const std::string E = "\u2026";

void add(Store& store, const std::string& id, const std::string& conv, const std::string& text, double createdAt,
         const std::string& vmName = "vm", const std::string& type = "user") {
  store.dbWriter().write([&](SqliteConnection& db) {
    Store::upsertMessages(db, {message(id, conv, 1, text, type, createdAt)}, vmName);
  });
}

}  // namespace

TEST(SearchTermsTest, SplitsOnWhitespaceOutsideQuotes) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Store::searchTerms("word \"two words\""), (V{"word", "two words"}));
  // A quote inside a word does not end the term: it only makes the space literal, so ab, "c d" and
  // e join into one term.
  EXPECT_EQ(Store::searchTerms("ab\"c d\"e"), (V{"abc de"}));
  EXPECT_EQ(Store::searchTerms("\"\""), V{});
  EXPECT_EQ(Store::searchTerms("  \t\n "), V{});
  EXPECT_EQ(Store::searchTerms("\"open ended"), (V{"open ended"}));
  EXPECT_EQ(Store::searchTerms("caf\xC3\xA9\xE2\x80\x83x"), (V{"caf\xC3\xA9", "x"}));  // em space splits
}

TEST(SearchTermsTest, LikePatternsEscapeWildcards) {
  // The outer percent signs are the wildcards that allow a match anywhere; the typed one is
  // escaped. SQLite's LIKE has no default escape character, so such a pattern needs an ESCAPE
  // clause.
  EXPECT_EQ(Store::likePattern("1%"), "%1\\%%");
  EXPECT_EQ(Store::likePattern("a_"), "%a\\_%");
  EXPECT_EQ(Store::likePattern("\\x"), "%\\\\x%");
}

TEST(SearchSnippetTest, MarksAndCuts) {
  EXPECT_EQ(Store::searchSnippet("Hello world, hello again", {"hello"}, 24, 100),
            O + "Hello" + C + " world, " + O + "hello" + C + " again");
  // With 24 characters kept before the match, 23 letters and the space remain of 31; with 100
  // after it, the space and 99 letters remain of 121. Both ends are cut, so both get the ellipsis.
  const std::string before(30, 'a');
  const std::string after(120, 'b');
  EXPECT_EQ(Store::searchSnippet(before + " match " + after, {"match"}, 24, 100),
            E + std::string(23, 'a') + " " + O + "match" + C + " " + std::string(99, 'b') + E);
  // The longer word is marked first; the shorter one inside it is left alone.
  EXPECT_EQ(Store::searchSnippet("testing the test", {"test", "testing"}, 24, 100),
            O + "testing" + C + " the " + O + "test" + C);
  EXPECT_EQ(Store::searchSnippet("line one\nline two", {}, 24, 100), "line one line two");
  // Without a match the snippet is taken from the start of the text, here 5 characters, and no
  // ellipsis is added.
  EXPECT_EQ(Store::searchSnippet("nothing here", {"zzz"}, 24, 5), "nothi");
  // Case is ignored beyond ASCII too, while the snippet keeps the capital as it was stored.
  EXPECT_EQ(Store::searchSnippet("\xC3\x89t\xC3\xA9 chaud", {"\xC3\xA9t\xC3\xA9"}, 24, 100),
            O + "\xC3\x89t\xC3\xA9" + C + " chaud");
}

TEST(SearchTest, MatchesLongTermsFiltersShortOnesAndGroups) {
  Store store;
  add(store, "m1", "c1", "the deployment failed on db", 100);
  add(store, "m2", "c1", "deployment retried on DB again", 200);
  add(store, "m3", "c2", "deployment went fine", 300);
  add(store, "m4", "c3", "deployment", 400, "vm", "warning");  // not indexed
  add(store, "m5", "c4", "100% done with snake_case and back\\slash", 500);
  add(store, "m6", "c5", "naïve café crème brûlée", 600, "vm2");

  // Two messages contain this term, yet alone it finds nothing: a term this short only narrows the
  // hits of a longer one.
  EXPECT_TRUE(store.searchMessageText("db", 10).empty());
  EXPECT_TRUE(store.searchMessageText("   ", 10).empty());
  EXPECT_TRUE(store.searchMessageText("\"\"", 10).empty());
  EXPECT_TRUE(store.searchMessageText("deployment", 0).empty());

  auto hits = store.searchMessageText("deployment", 10);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].conversationID, "c2");
  EXPECT_EQ(hits[1].conversationID, "c1");
  EXPECT_EQ(hits[1].snippet, O + "deployment" + C + " retried on DB again");  // the newer message of c1

  // The short term drops c2, whose message lacks it. Both messages of c1 pass, but the
  // conversation gives one hit, from the newer.
  hits = store.searchMessageText("deployment db", 10);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].snippet, O + "deployment" + C + " retried on " + O + "DB" + C + " again");

  // Short terms match literally: "%", "_" and "\" are no wildcards.
  EXPECT_EQ(store.searchMessageText("done 0%", 10).size(), 1u);
  EXPECT_EQ(store.searchMessageText("done 9%", 10).size(), 0u);
  // As a wildcard the percent sign would let both deployment conversations through.
  EXPECT_EQ(store.searchMessageText("deployment %", 10).size(), 0u);
  EXPECT_EQ(store.searchMessageText("done 0_", 10).size(), 0u);
  EXPECT_EQ(store.searchMessageText("done e_", 10).size(), 1u);
  EXPECT_EQ(store.searchMessageText("done \\s", 10).size(), 1u);
  EXPECT_EQ(store.searchMessageText("done \\x", 10).size(), 0u);
  EXPECT_EQ(store.searchMessageText("snake_case", 10).size(), 1u);
  EXPECT_EQ(store.searchMessageText("\"done with\"", 10).size(), 1u);
  EXPECT_EQ(store.searchMessageText("\"with done\"", 10).size(), 0u);

  hits = store.searchMessageText("crème", 10);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].vmName, "vm2");
  EXPECT_EQ(store.searchMessageText("café é", 10).size(), 1u);
  // Quotes inside a word are dropped; a stray quote cannot break the MATCH syntax.
  EXPECT_EQ(store.searchMessageText("dep\"loyment", 10).size(), 2u);
  // The first quote opens inside the word and the second closes before x, leaving the single term
  // "deploy OR x", which no message contains.
  EXPECT_EQ(store.searchMessageText("deploy\" OR \"x", 10).size(), 0u);
}

TEST(SearchTest, LimitKeepsNewestConversations) {
  Store store;
  // Times rise with i, so the 100 newest of 150 conversations run from c149 down to c50.
  for (int i = 0; i < 150; ++i) add(store, "m" + std::to_string(i), "c" + std::to_string(i), "needle text", 1000 + i);
  auto hits = store.searchMessageText("needle", 100);
  ASSERT_EQ(hits.size(), 100u);
  EXPECT_EQ(hits.front().conversationID, "c149");
  EXPECT_EQ(hits.back().conversationID, "c50");
}

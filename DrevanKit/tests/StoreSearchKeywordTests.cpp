// Typed search text reaches the full-text table only as quoted terms: quotes, FTS operators and syntax characters
// are searched for literally, so they can neither fail the query nor widen or narrow it.

#include <gtest/gtest.h>

#include <set>

#include "StoreTestFixtures.h"

using namespace DrevanKit;
using namespace storetest;

namespace {

void keywordSearchAdd(Store& store, const std::string& id, const std::string& conv, const std::string& text,
                      double createdAt) {
  store.dbWriter().write([&](SqliteConnection& db) {
    Store::upsertMessages(db, {message(id, conv, 1, text, "user", createdAt)}, "vm");
  });
}

TEST(StoreSearchKeywordTest, OperatorsAndQuotesAreSearchedLiterally) {
  Store store;
  keywordSearchAdd(store, "m1", "c1", "alpha beta", 100);
  keywordSearchAdd(store, "m2", "c2", "alpha gamma", 200);
  keywordSearchAdd(store, "m3", "c3", "NEAR(alpha beta) is literal", 300);

  using Ids = std::set<std::string>;
  struct Case {
    const char* query;
    Ids expected;
  };
  const std::vector<Case> cases = {
      {"alpha", {"c1", "c2", "c3"}},
      {"alpha OR zzzz", {}},           // OR would widen the query to every alpha
      {"alpha NOT beta", {}},          // NOT would keep c2
      {"alpha AND gamma", {}},         // AND would match c2
      {"NEAR(alpha beta)", {"c3"}},    // NEAR would match c1 too
      {"NEAR(", {"c3"}},
      {"alph*", {}},                   // a prefix query would match every alpha
      {"\"", {}},                      // a lone quote: nothing to search
      {"\"alpha gamma\"", {"c2"}},     // the user's quoted phrase stays one term
      {"alpha\" OR \"beta", {}},       // a quote cannot close the term early
      {"gamma)", {}},
      {"-alpha", {}},
      {"^alpha", {}},
      {"col:alpha", {}},               // no column filter
      {"{vm conversation}: alpha", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    std::vector<MessageTextHit> hits;
    ASSERT_NO_THROW(hits = store.searchMessageText(c.query, 10));
    Ids found;
    for (const auto& hit : hits) found.insert(hit.conversationID);
    EXPECT_EQ(found, c.expected);
  }
}

}  // namespace

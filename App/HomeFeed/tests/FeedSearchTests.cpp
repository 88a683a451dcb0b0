#include <gtest/gtest.h>

#include "App/HomeFeed/FeedSearch.h"
#include "FeedRowsTestSupport.h"

namespace orvek {
namespace {

using namespace feedrowstest;

TEST(FeedSearchRowTests, HitBecomesAConversationRow) {
  DrevanWire::ConversationSearchHit hit;
  hit.conversationID = "c1";
  hit.slug = "Fix Login";
  hit.updatedAt = at(42);
  hit.archived = true;
  hit.model = "m";
  hit.searchSnippet = "the \x02" "cookie\x03 domain";
  auto vm = listedVM("Box");
  vm.emoji = "🐙";
  vm.status = "stopped";
  const auto row = serverSearchRow(hit, "Box", "https://box/drevan", &vm);
  EXPECT_EQ(row.title, "Fix Login");
  EXPECT_EQ(row.snippet, "the cookie domain");
  EXPECT_EQ(row.drevanURL, "https://box/drevan");
  EXPECT_EQ(row.vmEmoji, "🐙");
  EXPECT_FALSE(row.vmIsRunning);
  EXPECT_TRUE(row.isArchived);
  EXPECT_FALSE(row.working);
  EXPECT_EQ(row.searchName, "box\nfix login");
  EXPECT_EQ(row.searchKey, "box\nfix login\nthe cookie domain");
  EXPECT_FALSE(row.isPinned);

  // No VM listed: running, no emoji; an empty slug gives no title; a snippet of markers only adds nothing.
  hit.slug = "";
  hit.searchSnippet = "\x02\x03";
  hit.working = true;
  const auto bare = serverSearchRow(hit, "Box", "u", nullptr);
  EXPECT_EQ(bare.title, std::nullopt);
  EXPECT_EQ(bare.snippet, "");
  EXPECT_TRUE(bare.vmIsRunning);
  EXPECT_TRUE(bare.working);
  EXPECT_EQ(bare.vmEmoji, std::nullopt);
  EXPECT_EQ(bare.searchKey, "box");
}

TEST(FeedSearchRowTests, StatusPlaceholderChoiceAndTexts) {
  using P = FeedStatusPlaceholder;
  struct Case {
    const char* name;
    FeedStatusInputs in;
    P expected;
  };
  const std::vector<Case> cases = {
      {"rejected token, one account", {true, false, true, false, false}, P::signedOut},
      {"rejected token, all accounts viewed", {true, true, true, false, false}, P::unableToLoad},
      {"plain error", {true, false, false, true, true}, P::unableToLoad},
      {"searching", {false, false, false, true, true}, P::searching},
      {"no results needs a query or filter", {false, false, false, false, true}, P::noResults},
      {"failed search alone is not no-results", {false, false, false, false, false}, P::nothingYet},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(feedStatusPlaceholder(c.in), c.expected);
  }
  EXPECT_EQ(searchWaitingText({"e", "d", "c", "b", "a"}), "Waiting on a, b, c and 2 more");
  EXPECT_EQ(searchWaitingText({"b", "a", "c"}), "Waiting on a, b, c");
  EXPECT_EQ(noResultsDescription({"web", "db"}), "Couldn\u2019t search db, web.");
  EXPECT_EQ(noResultsDescription({}), "Check the spelling or try a new search.");
  EXPECT_EQ(signedOutDescription("ann@x"), "Sign in to ann@x to see its VMs and conversations.");
}

}  // namespace
}  // namespace orvek

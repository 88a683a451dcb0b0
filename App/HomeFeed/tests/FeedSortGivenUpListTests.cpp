// The orders that take a list the caller gives up (moving its rows instead of copying them) give the same lists as
// the forms that take copies.

#include <gtest/gtest.h>

#include "App/Conversation/ConversationPin.h"
#include "App/HomeFeed/FeedSort.h"
#include "FeedRowsTestSupport.h"

namespace orvek {
namespace {

using namespace feedrowstest;

TEST(FeedSortGivenUpListTests, PinnedFirstMovesAsItCopies) {
  struct Case {
    const char* name;
    std::vector<RecentFeedItem> items;
  };
  const std::vector<Case> cases = {
      {"empty", {}},
      {"nothing pinned", {convItem("v", "a", 3), vmItem("v", 2), convItem("v", "b", 1)}},
      {"pinned rows keep their order, and so do the others",
       {convItem("v", "a", 9), convItem("v", "p1", 1, "one", true), vmItem("w", 5), convItem("w", "p2", 8, "two", true),
        convItem("w", "b", 2)}},
      {"everything pinned", {convItem("v", "p1", 1, "one", true), convItem("v", "p2", 2, "two", true)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto copied = ConversationPin::pinnedFirst(c.items);
    auto given = c.items;
    EXPECT_EQ(itemKeys(ConversationPin::pinnedFirst(std::move(given))), itemKeys(copied));
  }
}

}  // namespace
}  // namespace orvek

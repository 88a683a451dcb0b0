#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AppCore/SettledFeedOrder.h"

using namespace orvek;

using orvek::SettledFeedOrder;
using platform::Instant;

namespace {

using Order = SettledFeedOrder<std::string>;
using Item = Order::Item;

const Instant kNow = Instant::fromReference(100'000);
Instant ago(double seconds) { return kNow.addingSeconds(-seconds); }

std::vector<std::string> arranged(const Order& order, const std::vector<Item>& items) {
  auto result = order.arrange(items, [](const Item& i) { return i.id; }, [](const Item& i) { return i.time; });
  std::vector<std::string> ids;
  for (const auto& item : result) ids.push_back(item.id);
  return ids;
}

std::vector<std::string> byRank(const Order& order) {
  std::vector<std::string> ids(order.rank.size());
  for (const auto& [id, r] : order.rank) ids[static_cast<std::size_t>(r)] = id;
  return ids;
}

}  // namespace

TEST(SettledFeedOrder, FirstUpdateSortsNewestFirstWithIdTieBreak) {
  Order order;
  EXPECT_FALSE(order.settle({{"b", ago(10)}, {"c", ago(5)}, {"a", ago(10)}, {"d", ago(5000)}}, kNow));
  EXPECT_EQ(byRank(order), (std::vector<std::string>{"c", "a", "b", "d"}));
}

TEST(SettledFeedOrder, SteadyFreshAndOldGroups) {
  Order order;
  order.settle({{"x", ago(100)}, {"y", ago(300)}}, kNow);
  ASSERT_EQ(byRank(order), (std::vector<std::string>{"x", "y"}));

  // y moves forward by 200 s: steady, keeps its place behind x.
  EXPECT_FALSE(order.settle({{"x", ago(100)}, {"y", ago(100 - 0.001)}}, kNow));
  EXPECT_EQ(byRank(order), (std::vector<std::string>{"x", "y"}));

  // y advances by 600 s or more since the last update: fresh, jumps ahead of x.
  const Instant later = kNow.addingSeconds(650);
  EXPECT_TRUE(order.settle({{"x", kNow.addingSeconds(300)}, {"y", later}}, later));
  EXPECT_EQ(byRank(order), (std::vector<std::string>{"y", "x"}));

  // y goes quiet for 600 s: old, behind the steady x.
  const Instant muchLater = later.addingSeconds(600);
  EXPECT_TRUE(order.settle({{"y", later}, {"x", muchLater.addingSeconds(-10)}}, muchLater));
  EXPECT_EQ(byRank(order), (std::vector<std::string>{"x", "y"}));
}

TEST(SettledFeedOrder, NewItemsAreFreshWithoutChangingTheResult) {
  Order order;
  order.settle({{"a", ago(50)}, {"b", ago(60)}}, kNow);
  EXPECT_FALSE(order.settle({{"a", ago(50)}, {"b", ago(60)}, {"n", ago(500)}, {"o", ago(700)}}, kNow));
  EXPECT_EQ(byRank(order), (std::vector<std::string>{"n", "a", "b", "o"}));

  // Forgotten items come back as new ones.
  order.settle({{"a", ago(50)}}, kNow);
  EXPECT_FALSE(order.times.contains("b"));
  order.settle({{"a", ago(50)}, {"b", ago(60)}}, kNow);
  EXPECT_EQ(byRank(order), (std::vector<std::string>{"b", "a"}));
}

TEST(SettledFeedOrder, DuplicateIdsKeepFirstRankAndLatestTime) {
  Order order;
  order.settle({{"a", ago(10)}, {"a", ago(5)}, {"b", ago(7)}}, kNow);
  EXPECT_EQ(order.rank.at("a"), 0);
  EXPECT_EQ(order.times.at("a"), ago(5));
}

TEST(SettledFeedOrder, AFirstListAndOneAfterAnEmptyListRankByTime) {
  // Whether the order is new or was emptied, the list ranks newest first (ties by id) and nothing counts as moved.
  const std::vector<Item> list{{"b", ago(10)}, {"c", ago(5)}, {"a", ago(10)}, {"d", ago(5000)}};
  for (const bool emptiedFirst : {false, true}) {
    SCOPED_TRACE(emptiedFirst);
    Order order;
    if (emptiedFirst) {
      order.settle({{"x", ago(1)}}, kNow);
      order.settle({}, kNow);
      ASSERT_TRUE(order.rank.empty() && order.times.empty());
    }
    EXPECT_FALSE(order.settle(list, kNow));
    EXPECT_EQ(byRank(order), (std::vector<std::string>{"c", "a", "b", "d"}));
    EXPECT_EQ(order.times.at("a"), ago(10));
    EXPECT_EQ(order.times.size(), 4u);
  }
}

TEST(SettledFeedOrder, Arrange) {
  Order empty;
  EXPECT_EQ(arranged(empty, {{"a", ago(10)}, {"b", ago(5)}, {"c", ago(10)}}),
            (std::vector<std::string>{"b", "a", "c"}));

  Order order;
  const std::vector<Item> items{{"a", ago(10)}, {"b", ago(20)}, {"c", ago(30)}};
  order.settle(items, kNow);
  EXPECT_EQ(arranged(order, {{"c", ago(30)}, {"a", ago(10)}, {"b", ago(20)}}),
            (std::vector<std::string>{"a", "b", "c"}));
  // An unranked item with a date equal to a ranked one comes before it.
  EXPECT_EQ(arranged(order, {{"c", ago(30)}, {"u", ago(20)}, {"a", ago(10)}, {"b", ago(20)}}),
            (std::vector<std::string>{"a", "u", "b", "c"}));
  EXPECT_EQ(arranged(order, {{"old", ago(99)}, {"a", ago(10)}}), (std::vector<std::string>{"a", "old"}));
}

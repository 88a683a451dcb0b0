/*
 * Checks that PositionLog keeps entries in rising position order and cuts its tail at a given
 * position, and that KeyedPositionLog does the same across several keys.
 */
#include <gtest/gtest.h>

#include <string>

#include "Platform/PositionLog.h"

using namespace platform;

using platform::KeyedPositionLog;
using platform::PositionLog;

TEST(PositionLog, TruncateCutsAtLowerBoundAndKeepsEarlierEntries) {
  PositionLog<std::string> log;
  log.append("a", 1);
  log.append("b", 3);
  log.append("c", 3);
  log.append("d", 7);
  // The question is whether an entry lies at or after the position; the last one is at 7, so 8
  // finds none.
  EXPECT_TRUE(log.hasEntries(7));
  EXPECT_FALSE(log.hasEntries(8));

  EXPECT_TRUE(log.truncate(8).empty());
  EXPECT_EQ(log.entries().size(), 4u);

  // Both entries at 3 go, along with the one at 7, and they come back in log order; only "a" at 1
  // stays.
  auto removed = log.truncate(3);
  ASSERT_EQ(removed.size(), 3u);
  EXPECT_EQ(removed[0].entry, "b");
  EXPECT_EQ(removed[1].entry, "c");
  EXPECT_EQ(removed[2].entry, "d");
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_EQ(log.last()->position, 1);
}

TEST(PositionLog, EmptyLogAndEqualPositions) {
  PositionLog<int> log;
  EXPECT_FALSE(log.hasEntries(std::numeric_limits<std::int64_t>::min() + 1));
  EXPECT_TRUE(log.truncate(0).empty());
  EXPECT_FALSE(log.last().has_value());
  log.append(1, 5);
  log.append(2, 5);  // equal positions are accepted
  EXPECT_EQ(log.entries().size(), 2u);
}

TEST(PositionLogDeathTest, AppendingBelowTheLastPositionStopsTheProgram) {
  // The block runs in a child process, so the test itself survives; the child's error output must
  // contain "PositionLog".
  EXPECT_DEATH(
      {
        PositionLog<int> log;
        log.append(1, 5);
        log.append(2, 2);
      },
      "PositionLog");
}

TEST(KeyedPositionLog, KeysAndTruncate) {
  KeyedPositionLog<std::string, std::string> log;
  log.append("a", "x", 1);
  log.append("b", "y", 2);
  log.append("c", "x", 3);

  EXPECT_EQ(log.keys(3), (std::unordered_set<std::string>{"x"}));
  EXPECT_EQ(log.first("x")->entry, "a");
  EXPECT_TRUE(log.entries("nope").empty());

  // The result names the keys that lost entries: "x" loses "c" but keeps "a", while "y" loses its
  // only entry and so leaves byKey.
  auto touched = log.truncate(2);
  EXPECT_EQ(touched, (std::unordered_set<std::string>{"x", "y"}));
  ASSERT_EQ(log.entries("x").size(), 1u);
  EXPECT_EQ(log.entries("x")[0].position, 1);
  EXPECT_EQ(log.entries("x")[0].entry, "a");
  EXPECT_FALSE(log.byKey.contains("y"));
  EXPECT_TRUE(log.truncate(10).empty());
}

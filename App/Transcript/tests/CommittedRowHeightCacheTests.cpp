#include <gtest/gtest.h>

#include <QtWidgets/QWidget>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "App/Transcript/CommittedRowHeightCache.h"

using namespace orvek;

namespace {

using orvek::CommittedRowHeightCache;
using Size = CommittedRowHeightCache::Size;

TEST(CommittedRowHeights, KeysBucketWidthsByEightAndScaleByHundredths) {
  const struct {
    double width;
    std::int64_t revision;
    double scale;
    const char* variant;
  } cases[] = {
      {403, 3, 1.0, "50#3"},  {401, 3, 1.0, "50#3"},   {404, 3, 1.0, "51#3"},
      {405, 3, 1.0, "51#3"},  {403, 3, 1.25, "50#3@125"}, {403, 0, 0.9, "50#0@90"},
  };
  for (const auto& c : cases) {
    const auto key = CommittedRowHeightCache::key("row-1", c.width, c.revision, c.scale);
    EXPECT_EQ(key.id, "row-1");
    EXPECT_EQ(key.variant, c.variant) << c.width << " " << c.scale;
  }
}

TEST(CommittedRowHeights, ABucketIsMeasuredOnceAndOnlyWhenCachingApplies) {
  CommittedRowHeightCache cache;
  int measured = 0;
  const auto measure = [&](std::optional<double> w) {
    ++measured;
    return Size{w.value_or(0), 120};
  };
  const auto at = [&](std::optional<double> w, bool enabled = true) {
    return orvek::cachedRowSize(cache, "r", 1, 1.0, enabled, w, measure);
  };
  EXPECT_EQ(at(403).height, 120);
  EXPECT_EQ(at(401), (Size{403, 120}));  // same bucket: the size measured at 403
  EXPECT_EQ(measured, 1);
  at(405);  // bucket 51
  EXPECT_EQ(measured, 2);
  // No width, width 1 and a disabled cache bypass it entirely.
  at(std::nullopt);
  at(1);
  at(403, false);
  EXPECT_EQ(measured, 5);
  EXPECT_EQ(cache.count(), 2);

  // A zero height is returned but not stored.
  CommittedRowHeightCache empty;
  int zeroMeasures = 0;
  for (int i = 0; i < 2; ++i) {
    orvek::cachedRowSize(empty, "r", 1, 1.0, true, 400, [&](std::optional<double>) {
      ++zeroMeasures;
      return Size{400, 0};
    });
  }
  EXPECT_EQ(zeroMeasures, 2);
  EXPECT_EQ(empty.count(), 0);
}

TEST(CommittedRowHeights, GenerationsRollAtFourThousandAndHitsArePromoted) {
  CommittedRowHeightCache cache;
  const auto key = [](int i) { return CommittedRowHeightCache::key("row-" + std::to_string(i), 400, 1, 1.0); };
  for (int i = 0; i < 3999; ++i) cache.store({400, double(i + 1)}, key(i));
  // Replacing an entry does not count it twice.
  cache.store({400, 7}, key(6));
  EXPECT_EQ(cache.count(), 3999);
  cache.store({400, 4000}, key(3999));
  EXPECT_EQ(cache.count(), 4000);
  // The next store starts a new generation.
  cache.store({400, 1}, key(5000));
  EXPECT_EQ(cache.count(), 1);
  // An entry from before the roll is still found, and comes back into the current generation.
  EXPECT_EQ(cache.size(key(10)), (Size{400, 11}));
  EXPECT_EQ(cache.count(), 2);
  // Two rolls later the rest of the first generation is gone; the promoted entry survived one more roll.
  for (int i = 0; i < 3998; ++i) cache.store({400, 1}, key(10000 + i));
  cache.store({400, 1}, key(20000));  // roll: the second generation becomes the older one
  EXPECT_EQ(cache.size(key(10)), (Size{400, 11}));
  EXPECT_EQ(cache.size(key(11)), std::nullopt);
}

TEST(CommittedRowHeights, InvalidationDropsEveryVariantOfTheRowsInBothGenerations) {
  CommittedRowHeightCache cache;
  cache.store({400, 10}, CommittedRowHeightCache::key("a", 400, 1, 1.0));
  cache.store({400, 10}, CommittedRowHeightCache::key("a", 600, 1, 1.0));
  cache.store({400, 10}, CommittedRowHeightCache::key("a", 400, 2, 1.5));
  cache.store({400, 10}, CommittedRowHeightCache::key("b", 400, 1, 1.0));
  EXPECT_EQ(cache.count(), 4);
  cache.invalidate({"a"});
  EXPECT_EQ(cache.count(), 1);
  EXPECT_EQ(cache.size(CommittedRowHeightCache::key("a", 400, 1, 1.0)), std::nullopt);
  EXPECT_NE(cache.size(CommittedRowHeightCache::key("b", 400, 1, 1.0)), std::nullopt);

  // A view nested in two cached rows names both, outer first; invalidating drops both rows' sizes.
  QWidget outer;
  auto* inner = new QWidget(&outer);
  auto* view = new QWidget(inner);
  orvek::markCommittedRow(&outer, "outer");
  orvek::markCommittedRow(inner, "inner");
  EXPECT_EQ(orvek::committedRowIDs(view), (std::vector<std::string>{"outer", "inner"}));
  cache.store({1, 1}, CommittedRowHeightCache::key("outer", 400, 1, 1.0));
  cache.store({1, 1}, CommittedRowHeightCache::key("inner", 400, 1, 1.0));
  cache.invalidate(orvek::committedRowIDs(view));
  EXPECT_EQ(cache.size(CommittedRowHeightCache::key("outer", 400, 1, 1.0)), std::nullopt);
  EXPECT_EQ(cache.size(CommittedRowHeightCache::key("inner", 400, 1, 1.0)), std::nullopt);
}

TEST(CommittedRowHeights, StoresLookupsAndInvalidationsFromManyThreadsStayConsistent) {
  CommittedRowHeightCache cache;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 3000; ++i) {
        const std::string id = "row-" + std::to_string((i * 7 + t) % 900);
        const auto key = CommittedRowHeightCache::key(id, 320 + (i % 5) * 8, i % 3, 1.0);
        cache.store({320, double(1 + i % 3)}, key);
        // A size read back is always one some thread stored under that key (the height names the revision).
        if (const auto size = cache.size(key); size && size->height != double(1 + i % 3)) ++wrong;
        if (i % 97 == 0) cache.invalidate({id});
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GE(cache.count(), 0);
  EXPECT_LE(cache.count(), CommittedRowHeightCache::kGenerationCapacity);
}

}  // namespace

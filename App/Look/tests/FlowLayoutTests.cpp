/*
 * Checks how FlowLayout wraps children into lines and when it asks for their sizes. One test hands
 * sizes straight to place and compares origins with a table of cases. The other goes through a
 * counting size callback and a cache, which measure fills and a later place reads, so its calls
 * depend on their order.
 */
#include <gtest/gtest.h>

#include "App/Look/FlowLayout.h"

namespace orvek {
namespace {

std::vector<QPointF> flowOrigins(const std::vector<FlowLayout::Placement>& placements) {
  std::vector<QPointF> out;
  for (const auto& p : placements) out.push_back(p.origin);
  return out;
}

TEST(FlowLayoutTests, PlacesChildrenInLinesAndBreaksOnlyPastTheRightEdge) {
  struct Case {
    const char* name;
    QRectF bounds;
    std::vector<QSizeF> sizes;
    std::vector<QPointF> origins;
  };
  // With spacing 4, the third case puts its second child at 0 + 20 + 4 = 24, ending at 54. A third
  // would end at 78, past 60, so it drops to y = 18 + 4 = 22.
  const std::vector<Case> cases = {
      {"one line on the top edge", QRectF(10, 20, 100, 50), {{20, 10}, {30, 10}}, {{10, 20}, {34, 20}}},
      {"last child ends exactly on the right edge", QRectF(0, 0, 54, 50), {{20, 10}, {30, 10}}, {{0, 0}, {24, 0}}},
      {"break below the tallest child of the line", QRectF(0, 0, 60, 50), {{20, 10}, {30, 18}, {20, 5}},
       {{0, 0}, {24, 0}, {0, 22}}},
      {"a child wider than the bounds keeps its own line", QRectF(0, 0, 50, 50), {{80, 10}, {10, 10}},
       {{0, 0}, {0, 14}}},
      {"a wide child after others starts a new line", QRectF(0, 0, 50, 50), {{10, 10}, {80, 12}, {10, 10}},
       {{0, 0}, {0, 14}, {0, 30}}},
      {"no children", QRectF(0, 0, 50, 50), {}, {}},
  };
  const FlowLayout layout{4};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto placements = layout.place(c.bounds, c.sizes);
    EXPECT_EQ(flowOrigins(placements), c.origins);
    for (std::size_t i = 0; i < placements.size(); ++i) EXPECT_EQ(placements[i].size, c.sizes[i]);
  }
}

TEST(FlowLayoutTests, UsesTheCacheOnlyWhenItHoldsOneSizePerChild) {
  const FlowLayout layout{2};
  int measured = 0;
  auto ideal = [&](std::size_t i) {
    ++measured;
    return QSizeF(10.0 * static_cast<double>(i + 1), 8);
  };
  FlowLayout::Cache cache;
  const double width = 25;
  const QSizeF size = layout.measure(3, ideal, cache, &width);
  EXPECT_EQ(measured, 3);
  ASSERT_EQ(cache.sizes.size(), 3u);
  // Width is the widest line, even past the 25 offered; height is 3 * 8 plus two gaps of 2.
  EXPECT_EQ(size, QSizeF(30, 28));  // lines: [10], [20], [30]

  measured = 0;
  layout.place(QRectF(0, 0, 100, 100), 3, ideal, cache);
  EXPECT_EQ(measured, 0);

  // The children changed since the cache was made: measured again, the cache ignored.
  const auto placements = layout.place(QRectF(0, 0, 100, 100), 2, ideal, cache);
  // The count was still 0 here, so both calls come from this place.
  EXPECT_EQ(measured, 2);
  EXPECT_EQ(flowOrigins(placements), (std::vector<QPointF>{{0, 0}, {12, 0}}));
}

}  // namespace
}  // namespace orvek

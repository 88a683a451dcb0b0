/*
 * Arranges children from left to right and wraps to a new line when the next one does not fit.
 * Measuring and placing share one private pass over the sizes, so the reported size matches the
 * positions given for the same width.
 */
#include "App/Account/FlowLayout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvek {

QSizeF FlowLayout::measure(std::size_t childCount, const std::function<QSizeF(std::size_t)>& idealSize, Cache& cache,
                           const double* proposedWidth) const {
  cache.sizes.clear();
  cache.sizes.reserve(childCount);
  for (std::size_t i = 0; i < childCount; ++i) cache.sizes.push_back(idealSize(i));
  const double width = proposedWidth ? *proposedWidth : std::numeric_limits<double>::infinity();
  // Without a proposed width, or with an infinite one, a very wide finite rectangle stands in, so
  // the children end up on one line.
  const auto placements = place(QRectF(0, 0, std::isinf(width) ? 1e12 : width, 0), cache.sizes);
  double right = 0, bottom = 0;
  for (const auto& p : placements) {
    right = std::max(right, p.origin.x() + p.size.width());
    bottom = std::max(bottom, p.origin.y() + p.size.height());
  }
  return {right, bottom};
}

std::vector<FlowLayout::Placement> FlowLayout::place(const QRectF& bounds, std::size_t childCount,
                                                     const std::function<QSizeF(std::size_t)>& idealSize,
                                                     const Cache& cache) const {
  // The cache is matched by count alone; on a mismatch the sizes are measured afresh and the cache
  // is left as it was.
  if (cache.sizes.size() == childCount) return place(bounds, cache.sizes);
  std::vector<QSizeF> sizes;
  sizes.reserve(childCount);
  for (std::size_t i = 0; i < childCount; ++i) sizes.push_back(idealSize(i));
  return place(bounds, sizes);
}

std::vector<FlowLayout::Placement> FlowLayout::place(const QRectF& bounds, const std::vector<QSizeF>& sizes) const {
  std::vector<Placement> result;
  result.reserve(sizes.size());
  double x = bounds.left();
  double y = bounds.top();
  double lineHeight = 0;
  for (const QSizeF& size : sizes) {
    // The second condition keeps a child wider than the bounds from wrapping when it is already
    // first on its line. With spacing 8 and bounds 100 wide from 0, two children of width 60 give
    // x = 68, and 68 + 60 exceeds 100, so the second wraps.
    if (x + size.width() > bounds.right() && x > bounds.left()) {
      x = bounds.left();
      y += lineHeight + spacing;
      lineHeight = 0;
    }
    result.push_back({QPointF(x, y), size});
    x += size.width() + spacing;
    lineHeight = std::max(lineHeight, size.height());
  }
  return result;
}

}  // namespace orvek

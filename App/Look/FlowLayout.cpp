/*
 * Lays items out left to right in lines, starting a new line when the next item does not fit.
 * FlowLayout does the arithmetic on plain sizes, and FlowBoxLayout applies it to the items of a Qt
 * layout. Measuring stores the items' ideal sizes in a cache, which placing reuses until
 * invalidate() empties it.
 */
#include "App/Look/FlowLayout.h"
#include "App/Look/Metrics.h"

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
  // Without a proposed width the bounds are so wide that everything stays on one line.
  const auto placements = place(QRectF(0, 0, std::isinf(width) ? 1e12 : width, 0), cache.sizes);
  double right = 0, bottom = 0;
  // The extent comes from the items' far edges, so the spacing after the last one is not counted;
  // no items give 0 by 0.
  for (const auto& p : placements) {
    right = std::max(right, p.origin.x() + p.size.width());
    bottom = std::max(bottom, p.origin.y() + p.size.height());
  }
  return {right, bottom};
}

std::vector<FlowLayout::Placement> FlowLayout::place(const QRectF& bounds, std::size_t childCount,
                                                     const std::function<QSizeF(std::size_t)>& idealSize,
                                                     const Cache& cache) const {
  // Only the count is compared, so whoever owns the cache must clear it when an item's size
  // changes.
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
    // With width 100, spacing 8 and item widths 60, 30 and 40, the second starts at 68 and ends at
    // 98, so it stays; the third would start at 106 and wraps. The second condition keeps an item
    // wider than the bounds at the start of its line, instead of leaving an empty line above it.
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

FlowBoxLayout::FlowBoxLayout(double spacing, QWidget* parent) : QLayout(parent), flow_{spacing} {
  setContentsMargins(Metrics::noMargins);
}

// The layout owns its items; takeAt() returns null once the list is empty, which ends the loop.
FlowBoxLayout::~FlowBoxLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowBoxLayout::addItem(QLayoutItem* item) {
  items_.append(item);
  invalidate();
}

int FlowBoxLayout::count() const { return static_cast<int>(items_.size()); }

QLayoutItem* FlowBoxLayout::itemAt(int index) const {
  return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* FlowBoxLayout::takeAt(int index) {
  if (index < 0 || index >= items_.size()) return nullptr;
  QLayoutItem* item = items_.takeAt(index);
  invalidate();
  return item;
}

Qt::Orientations FlowBoxLayout::expandingDirections() const { return {}; }

bool FlowBoxLayout::hasHeightForWidth() const { return true; }

QSizeF FlowBoxLayout::lines(const double* width) const {
  return flow_.measure(
      static_cast<std::size_t>(items_.size()),
      [this](std::size_t i) { return QSizeF(items_.at(static_cast<int>(i))->sizeHint()); }, cache_, width);
}

int FlowBoxLayout::heightForWidth(int width) const {
  const QMargins m = contentsMargins();
  // Margins wider than the given width leave 0, not a negative width; items with a width then
  // stand one to a line.
  const double inner = std::max(0, width - m.left() - m.right());
  return static_cast<int>(std::ceil(lines(&inner).height())) + m.top() + m.bottom();
}

// The height here is that of the tallest single item; what wrapping adds is told by
// heightForWidth().
QSize FlowBoxLayout::minimumSize() const {
  // The widest single item: narrower than that, an item would be cut.
  QSize size(0, 0);
  for (QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
  const QMargins m = contentsMargins();
  return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowBoxLayout::sizeHint() const {
  const QSizeF one = lines(nullptr);
  const QMargins m = contentsMargins();
  return QSize(static_cast<int>(std::ceil(one.width())) + m.left() + m.right(),
               static_cast<int>(std::ceil(one.height())) + m.top() + m.bottom());
}

void FlowBoxLayout::invalidate() {
  // Needed for correct placing: after a changed size hint the count still matches, and place()
  // would use the old sizes.
  cache_.sizes.clear();  // the items' size hints may have changed
  QLayout::invalidate();
}

void FlowBoxLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  const QRectF bounds = QRectF(rect.marginsRemoved(contentsMargins()));
  const auto placements = flow_.place(
      bounds, static_cast<std::size_t>(items_.size()),
      [this](std::size_t i) { return QSizeF(items_.at(static_cast<int>(i))->sizeHint()); }, cache_);
  for (qsizetype i = 0; i < items_.size(); ++i) {
    const auto& p = placements[static_cast<std::size_t>(i)];
    // Positions and sizes are computed in fractions and rounded to whole pixels only here, so
    // rounding does not add up along a line.
    items_.at(i)->setGeometry(QRectF(p.origin, p.size).toRect());
  }
}

}  // namespace orvek

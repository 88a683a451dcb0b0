/*
 * Insets a row's rect into background, content and separator; the chat height and width helpers
 * use the same chat insets, so content measured with them fits the rect placed later.
 */
#include "App/HomeFeed/FeedRowPainterNested.h"

#include <algorithm>

namespace orvek {

namespace {

// The bottom edge of the row from its leading edge (at 0, full width) to its trailing one.
QLineF nestedRowBottomSeparator(const QRectF& rect) {
  return QLineF(rect.left(), rect.bottom() - 0.5, rect.right(), rect.bottom() - 0.5);
}

}  // namespace

NestedRowGeometry nestedChatRowGeometry(const QRectF& rect, bool showMoreFollows, bool lastShown) {
  using namespace NestedRowMetrics;
  NestedRowGeometry g;
  g.background = rect;
  g.content = rect.adjusted(kChatPaddingLeading + kChatLead, kChatPaddingTop, -kChatPaddingTrailing,
                            -kChatPaddingBottom);
  // Only the right edge moves: a row 40 wide gives 40 - 48 = -8, so the content becomes empty at
  // left + 42.
  if (g.content.width() < 0) g.content.setWidth(0);
  if (!showMoreFollows && lastShown) g.separator = nestedRowBottomSeparator(rect);
  return g;
}

NestedRowGeometry showMoreRowGeometry(const QRectF& rect) {
  using namespace NestedRowMetrics;
  NestedRowGeometry g;
  g.background = rect;
  g.content = rect.adjusted(kMoreInsetLeading + kChatLead, kMoreInsetTop, -kMoreInsetTrailing, -kMoreInsetBottom);
  if (g.content.width() < 0) g.content.setWidth(0);
  g.separator = nestedRowBottomSeparator(rect);
  return g;
}

double nestedChatRowHeight(double contentHeight) {
  using namespace NestedRowMetrics;
  return contentHeight + kChatPaddingTop + kChatPaddingBottom;
}

double nestedChatContentWidth(double rowWidth) {
  using namespace NestedRowMetrics;
  // Must keep the insets and clamp of nestedChatRowGeometry: 300 wide leaves 252.
  return std::max(0.0, rowWidth - kChatPaddingLeading - kChatLead - kChatPaddingTrailing);
}

}  // namespace orvek

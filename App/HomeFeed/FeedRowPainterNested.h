#pragma once

// Where the parts of the rows under an expanded VM go: a nested chat row and the VM's "Show more" row. Pure
// geometry over the row's rect, shared by the sidebar's painting, sizing and rename field.
//
// A nested chat row fills its row (no insets) with the grouped background, under the open-target tint; its content
// stands 3 in from the top and bottom, 6 + 36 in from the leading edge and 6 from the trailing one. Its bottom
// separator shows only on the last chat shown when no "Show more" row follows, across the full width.
// The "Show more" row fills its row with the grouped background; its text stands in the insets (top 4, leading 6,
// bottom 6, trailing 6) after a leading padding of 36; its bottom separator always shows, across the full width.

#include <optional>

#include <QtCore/QLineF>
#include <QtCore/QRectF>

namespace orvek {

struct NestedRowGeometry {
  QRectF background;                // filled with the row's background
  QRectF content;                   // where the row's content is laid out
  std::optional<QLineF> separator;  // the bottom separator, when shown

  friend bool operator==(const NestedRowGeometry&, const NestedRowGeometry&) = default;
};

namespace NestedRowMetrics {
inline constexpr double kChatLead = 36;  // leading padding of a nested chat and of "Show more"
inline constexpr double kChatPaddingTop = 3;
inline constexpr double kChatPaddingLeading = 6;
inline constexpr double kChatPaddingBottom = 3;
inline constexpr double kChatPaddingTrailing = 6;
inline constexpr double kMoreInsetTop = 4;
inline constexpr double kMoreInsetLeading = 6;
inline constexpr double kMoreInsetBottom = 6;
inline constexpr double kMoreInsetTrailing = 6;
}  // namespace NestedRowMetrics

// A nested chat row in `rect`: `showMoreFollows` when the VM's "Show more" row comes after the chats shown,
// `lastShown` when this is the last chat shown.
NestedRowGeometry nestedChatRowGeometry(const QRectF& rect, bool showMoreFollows, bool lastShown);
// The "Show more" row in `rect`; its content is the text's rect.
NestedRowGeometry showMoreRowGeometry(const QRectF& rect);
// The height of a nested chat row whose content is `contentHeight` high.
double nestedChatRowHeight(double contentHeight);
// The width the content of a nested chat row has in a row `rowWidth` wide.
double nestedChatContentWidth(double rowWidth);

}  // namespace orvek

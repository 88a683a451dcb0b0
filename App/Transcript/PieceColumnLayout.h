#pragma once

// The column the transcript's text is stacked in: widgets `spacing` apart inside the layout's margins, each as wide as
// the column.
//
// Unlike a box layout it keeps no sizes of its own and reads no size policy: heights come from each item's own cache
// (which only a changed widget drops), and only items whose place changed are moved, so a column whose last item
// changed costs a walk over the cached heights, not a new measure of every item at every width that is asked for.
// A message's views nest several columns, and a box layout at each level would ask every text below it for its
// natural size as well: a widget that may grow both ways and has no maximum size is placed directly, without reading
// its size hints (a box layout would give it the same place). A spacer item is room of its height, with no spacing
// around it.
//
//   auto* column = new PieceColumnLayout(widget, 4);
//   column->setContentsMargins(0, 4, 0, 4);
//   column->addWidget(piece);
//   column->addPiece(heading, 2);  // with more room above it than the spacing

#include <QtWidgets/QLayout>

#include <array>
#include <optional>
#include <utility>
#include <vector>

namespace orvek {

// A layout's height at the last two widths it was asked for, until it is invalidated: the layouts above ask it several
// times per pass.
class RecentHeights {
 public:
  std::optional<int> at(int width) const {
    for (const auto& [w, h] : entries_) {
      if (w == width) return h;
    }
    return std::nullopt;
  }
  int remember(int width, int height) {
    entries_[1] = entries_[0];
    entries_[0] = {width, height};
    return height;
  }
  void clear() { entries_.fill({-1, 0}); }

 private:
  std::array<std::pair<int, int>, 2> entries_{{{-1, 0}, {-1, 0}}};
};

class PieceColumnLayout : public QLayout {
 public:
  PieceColumnLayout(QWidget* parent, int spacing);
  ~PieceColumnLayout() override;

  // Adds `widget` with `leadingGap` more room above it than the spacing (a heading keeps a little more from what
  // comes before it).
  void addPiece(QWidget* widget, int leadingGap);
  // Room of `height` at the end of the column.
  void addSpacing(int height);

  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  // Puts `widget` at `index` in place of the item there (which is deleted; its widget is left to the caller).
  void replaceAt(int index, QWidget* widget, int leadingGap = 0);

  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  // The stacked height, kept for the last two widths asked until an item changes (a changed widget invalidates the
  // layout).
  int heightForWidth(int width) const override;
  int minimumHeightForWidth(int width) const override { return heightForWidth(width); }
  void invalidate() override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;

 private:
  static int itemHeight(QLayoutItem* item, int width);
  // Places `item` at `place`: directly when the box layouts would give its widget that very rect.
  static void place(QLayoutItem* item, const QRect& place);
  // Calls `each(index, above)` for every shown item from the top, `above` the room between it and the item before
  // (spacing, leading gap and spacers); returns the spacers' room after the last one.
  template <class Each>
  int walk(Each each) const;
  // The widest of the items' sizes and their heights stacked, with the margins.
  template <class Size>
  QSize span(Size size) const;

  int gap_;
  std::vector<QLayoutItem*> items_;
  std::vector<int> leads_;  // each item's leading gap
  std::vector<QRect> placed_;
  mutable RecentHeights heights_;
};

}  // namespace orvek

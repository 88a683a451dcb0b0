#pragma once

// The app's wrapping layout: children left to right in lines, a new line when the next child would run past the
// right edge. The placing half is a pure function over sizes, so tag pills, filter chips and suggestion buttons are
// laid out the same way whether they are widgets or painted.

#include <cstddef>
#include <functional>
#include <vector>

#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <QtCore/QSizeF>
#include <QtWidgets/QLayout>

namespace orvek {

struct FlowLayout {
  double spacing = 0;

  struct Cache {
    std::vector<QSizeF> sizes;  // one per child, in child order
  };

  struct Placement {
    QPointF origin;  // top-leading corner
    QSizeF size;     // the size proposed to the child (its ideal size)
    friend bool operator==(const Placement&, const Placement&) = default;
  };

  // Measures every child at its ideal size into the cache and returns the size of the lines they take within
  // `proposedWidth` (no width: one unbounded line).
  QSizeF measure(std::size_t childCount, const std::function<QSizeF(std::size_t)>& idealSize, Cache& cache,
                 const double* proposedWidth = nullptr) const;

  // Places the children in `bounds`. The cached sizes are used only when there is exactly one per child; otherwise
  // every child is measured afresh. A child wider than the bounds stays alone on its line.
  std::vector<Placement> place(const QRectF& bounds, std::size_t childCount,
                               const std::function<QSizeF(std::size_t)>& idealSize, const Cache& cache) const;

  // The placing rule over known sizes.
  std::vector<Placement> place(const QRectF& bounds, const std::vector<QSizeF>& sizes) const;
};

// FlowLayout as a Qt layout for widgets (chips and the like): each item at its size hint, wrapped to the width the
// layout gets. Its height follows its width, so a parent layout gives it as many lines as the width needs.
//
//   auto* chips = new FlowBoxLayout(6, container);
//   chips->addWidget(chip);
class FlowBoxLayout : public QLayout {
 public:
  explicit FlowBoxLayout(double spacing, QWidget* parent = nullptr);
  ~FlowBoxLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;
  QSize minimumSize() const override;
  QSize sizeHint() const override;
  void setGeometry(const QRect& rect) override;
  void invalidate() override;

 private:
  QSizeF lines(const double* width) const;

  FlowLayout flow_;
  QList<QLayoutItem*> items_;
  mutable FlowLayout::Cache cache_;
};

}  // namespace orvek

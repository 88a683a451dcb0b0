#pragma once

// A transparent strip along a screen's leading edge: a rightward drag that starts there takes the user back.
//
//   auto* strip = new EdgeSwipePopOverlay([this] { dismiss(); }, 18, 60, screen);
//
// A press becomes a drag once it has moved 12 points; when the drag ends, it pops when it travelled at least
// `popDistance` to the right and its vertical travel stays below 0.75 times its horizontal travel.

#include <QtCore/QPointF>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

namespace orvek {

struct EdgeSwipeGesture {
  static constexpr double minimumDragDistance = 12;
  static constexpr double maxSlope = 0.75;

  // Whether a movement of (dx, dy) from the press counts as a drag.
  static bool isDrag(double dx, double dy);
  // Whether an ended drag of (dx, dy) pops.
  static bool shouldPop(double dx, double dy, double popDistance);
};

class EdgeSwipePopOverlay : public QWidget {
  Q_OBJECT
 public:
  EdgeSwipePopOverlay(std::function<void()> onPop, double edgeWidth, double popDistance, QWidget* parent = nullptr);

  double edgeWidth() const { return edgeWidth_; }
  double popDistance() const { return popDistance_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::function<void()> onPop_;
  double edgeWidth_;
  double popDistance_;
  std::optional<QPointF> pressAt_;
  bool dragging_ = false;
};

}  // namespace orvek

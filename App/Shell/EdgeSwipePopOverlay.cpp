#include "App/Shell/EdgeSwipePopOverlay.h"

#include <QtGui/QMouseEvent>

#include <cmath>

#include "Platform/MainQueue.h"

namespace orvek {

bool EdgeSwipeGesture::isDrag(double dx, double dy) { return std::hypot(dx, dy) >= minimumDragDistance; }

bool EdgeSwipeGesture::shouldPop(double dx, double dy, double popDistance) {
  return dx >= popDistance && std::abs(dy) < maxSlope * dx;
}

EdgeSwipePopOverlay::EdgeSwipePopOverlay(std::function<void()> onPop, double edgeWidth, double popDistance,
                                         QWidget* parent)
    : QWidget(parent), onPop_(std::move(onPop)), edgeWidth_(edgeWidth), popDistance_(popDistance) {
  setObjectName(QStringLiteral("edge-swipe-pop-overlay"));
  // Clear, but it takes the mouse over its whole rectangle; accessibility does not announce it.
  setAttribute(Qt::WA_NoSystemBackground);
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedWidth(static_cast<int>(std::lround(edgeWidth)));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  setAccessibleName(QString());
  setFocusPolicy(Qt::NoFocus);
}

void EdgeSwipePopOverlay::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  pressAt_ = event->position();
  dragging_ = false;
  event->accept();
}

void EdgeSwipePopOverlay::mouseMoveEvent(QMouseEvent* event) {
  if (!pressAt_) return;
  const QPointF d = event->position() - *pressAt_;
  if (!dragging_ && EdgeSwipeGesture::isDrag(d.x(), d.y())) dragging_ = true;
  event->accept();
}

void EdgeSwipePopOverlay::mouseReleaseEvent(QMouseEvent* event) {
  if (!pressAt_ || event->button() != Qt::LeftButton) return;
  const QPointF d = event->position() - *pressAt_;
  const bool wasDrag = dragging_ || EdgeSwipeGesture::isDrag(d.x(), d.y());
  pressAt_.reset();
  dragging_ = false;
  event->accept();
  platform::assertMainThread();
  if (wasDrag && EdgeSwipeGesture::shouldPop(d.x(), d.y(), popDistance_) && onPop_) onPop_();
}

}  // namespace orvek

#include "moc_EdgeSwipePopOverlay.cpp"

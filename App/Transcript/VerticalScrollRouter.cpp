/*
 * Filters the wheel events of a scroll area's viewport and sends each gesture either to the
 * nearest scroll area around it or to the area itself. The first event that moves fixes the
 * direction, and later events of the gesture follow it. A begin event without movement is kept as
 * a clone and delivered ahead of the event that comes next.
 */
#include "App/Transcript/VerticalScrollRouter.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QAbstractScrollArea>

#include <cstdlib>

namespace orvek {

namespace {

// Devices that give no pixel delta are judged by their angle delta; only the ratio of the axes
// matters, not the unit.
QPoint deltaOf(const QWheelEvent* e) { return e->pixelDelta().isNull() ? e->angleDelta() : e->pixelDelta(); }

QAbstractScrollArea* enclosingArea(const QWidget* area) {
  for (QWidget* w = area->parentWidget(); w; w = w->parentWidget()) {
    if (auto* outer = qobject_cast<QAbstractScrollArea*>(w)) return outer;
  }
  return nullptr;
}

}  // namespace

VerticalScrollRouter* VerticalScrollRouter::install(QAbstractScrollArea* area) { return new VerticalScrollRouter(area); }

VerticalScrollRouter::VerticalScrollRouter(QAbstractScrollArea* area) : QObject(area), area_(area) {
  setObjectName(QStringLiteral("vertical-scroll-router"));
  area->viewport()->installEventFilter(this);
}

bool VerticalScrollRouter::eventFilter(QObject* watched, QEvent* event) {
  // sendEvent runs synchronously, so a held event sent to the block's own viewport comes back
  // through this filter and must pass.
  if (delivering_ || event->type() != QEvent::Wheel) return false;
  auto* e = static_cast<QWheelEvent*>(event);
  const QPoint delta = deltaOf(e);
  const bool moves = delta.x() != 0 || delta.y() != 0;
  const Qt::ScrollPhase phase = e->phase();
  if (phase == Qt::ScrollBegin) {
    goesOut_.reset();
    heldBegin_.reset();
  }
  // A tie counts as vertical: (3, -3) goes out, (10, 4) stays with the block. Events without a
  // phase decide afresh each time they move.
  if (moves && (!goesOut_ || phase == Qt::NoScrollPhase)) goesOut_ = std::abs(delta.y()) >= std::abs(delta.x());
  if (!goesOut_ && phase == Qt::ScrollBegin) {
    // Qt owns the event only for the duration of this call, so a clone is kept.
    heldBegin_.reset(static_cast<QWheelEvent*>(e->clone()));
    return true;
  }
  if (heldBegin_) {
    // Moved out first, so the begin event is delivered once, and before the event that follows it.
    std::unique_ptr<QWheelEvent> held = std::move(heldBegin_);
    deliver(held.get(), true);
  }
  return deliver(e, false);
}

bool VerticalScrollRouter::deliver(QWheelEvent* event, bool held) {
  QAbstractScrollArea* outer = goesOut_.value_or(false) ? enclosingArea(area_) : nullptr;
  QWidget* target = outer ? outer->viewport() : nullptr;
  if (!target) {
    // Beneath: the block's own scroll area. The event on its way there passes through unchanged.
    if (!held) return false;
    target = area_->viewport();
  }
  delivering_ = true;
  // The receiver expects a position in its own coordinates, so it is derived again from the global
  // one.
  const QPointF local = target->mapFromGlobal(event->globalPosition());
  QWheelEvent copy(local, event->globalPosition(), event->pixelDelta(), event->angleDelta(), event->buttons(),
                   event->modifiers(), event->phase(), event->inverted(), event->source());
  QCoreApplication::sendEvent(target, &copy);
  delivering_ = false;
  return true;
}

}  // namespace orvek

#include "moc_VerticalScrollRouter.cpp"

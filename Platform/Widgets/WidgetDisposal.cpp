#include "Platform/Widgets/WidgetDisposal.h"

#include <QtWidgets/QWidget>

namespace platform {

namespace {

// Far above and left of the parent's area: a scroll of the parent moves its children, hidden ones too, by at most a
// screen at a time before the deletion runs.
constexpr int kAway = 1 << 22;

}  // namespace

void discardLater(QWidget* widget) {
  if (!widget) return;
  widget->hide();
  // Hidden, the widget moves without a move event or a paint (a window has no parent's area to leave).
  if (!widget->isWindow()) widget->move(-kAway - widget->width(), -kAway - widget->height());
  widget->deleteLater();
}

}  // namespace platform

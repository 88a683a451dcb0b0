#include "App/Composer/ShrinkableWidth.h"

#include <QtCore/QEvent>

#include <algorithm>

namespace orvek {

ShrinkableWidth::ShrinkableWidth(QWidget* child, QWidget* parent) : QWidget(parent), child_(child) {
  child_->setParent(this);
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

QSize ShrinkableWidth::sizeFor(std::optional<int> proposedWidth, QSize ideal) {
  const int width = proposedWidth ? std::clamp(*proposedWidth, 0, std::max(0, ideal.width())) : ideal.width();
  return QSize(width, ideal.height());
}

QSize ShrinkableWidth::sizeHint() const { return child_->sizeHint(); }

QSize ShrinkableWidth::minimumSizeHint() const { return QSize(0, child_->sizeHint().height()); }

void ShrinkableWidth::resizeEvent(QResizeEvent*) {
  // The child gets the whole width the box was given, pinned to the left and centred vertically.
  const QSize size = sizeFor(width(), child_->sizeHint());
  child_->setGeometry(0, (height() - size.height()) / 2, size.width(), size.height());
}

bool ShrinkableWidth::event(QEvent* event) {
  // A child whose ideal size changed (a new title) asks the box's layout again.
  if (event->type() == QEvent::LayoutRequest) updateGeometry();
  return QWidget::event(event);
}

}  // namespace orvek

#include "moc_ShrinkableWidth.cpp"

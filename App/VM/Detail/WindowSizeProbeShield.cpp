/*
 * Sizes go one way here: questions from above are answered from constants, and the shield's
 * rectangle is pushed down to the child.
 */
#include "App/VM/Detail/WindowSizeProbeShield.h"

#include <cmath>

namespace orvek {

namespace {

qreal shieldAxis(std::optional<qreal> proposed, qreal fallback) {
  if (!proposed || !std::isfinite(*proposed)) return fallback;
  return *proposed < 0 ? 0 : *proposed;
}

}  // namespace

WindowSizeProbeShield::WindowSizeProbeShield(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void WindowSizeProbeShield::setChild(QWidget* child) {
  if (child_ == child) return;
  // The check for the same pointer above keeps this from deleting the child being set.
  delete child_;
  child_ = child;
  if (!child_) return;
  child_->setParent(this);
  child_->setGeometry(rect());
  // setParent() hides a widget, so it has to be shown again.
  child_->show();
}

QSizeF WindowSizeProbeShield::sizeThatFits(std::optional<qreal> width, std::optional<qreal> height) {
  return {shieldAxis(width, 300), shieldAxis(height, 200)};
}

QSize WindowSizeProbeShield::sizeHint() const { return sizeThatFits(std::nullopt, std::nullopt).toSize(); }

// Zero is a finite proposal, so it stays 0 x 0 and does not become 300 x 200.
QSize WindowSizeProbeShield::minimumSizeHint() const { return sizeThatFits(0, 0).toSize(); }

void WindowSizeProbeShield::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (child_) child_->setGeometry(rect());
}

}  // namespace orvek

#include "moc_WindowSizeProbeShield.cpp"

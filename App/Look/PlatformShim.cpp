/*
 * Encodes images in memory, drops keyboard focus, and turns a widget's resize, show and hide
 * events into two overridable hooks.
 */
#include "App/Look/PlatformShim.h"

#include <QtCore/QBuffer>
#include <QtWidgets/QApplication>

namespace orvek {

std::optional<QByteArray> pngData(const QImage& image) {
  if (image.isNull()) return std::nullopt;
  QByteArray bytes;
  QBuffer buffer(&bytes);
  // A failed save returns none, so bytes already written never reach the caller.
  if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) return std::nullopt;
  return bytes;
}

void clearKeyWindowFocus() {
  QWidget* window = QApplication::activeWindow();
  if (!window) return;
  if (QWidget* focused = window->focusWidget()) focused->clearFocus();
}

LayerHostView::LayerHostView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void LayerHostView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutSubviews();
}

void LayerHostView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  didMoveToWindow();
}

void LayerHostView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // The same hook as on show, without an argument: an override must find out the state itself.
  didMoveToWindow();
}

}  // namespace orvek

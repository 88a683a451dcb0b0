#include "App/Look/PlatformShim.h"

#include <QtCore/QBuffer>
#include <QtWidgets/QApplication>

#include "App/Look/AppStyle.h"

namespace orvek {

namespace {

QColor shimWhite(double white, double alpha) {
  return QColor::fromRgbF(static_cast<float>(white), static_cast<float>(white), static_cast<float>(white),
                          static_cast<float>(alpha));
}

}  // namespace

std::optional<QByteArray> pngData(const QImage& image) {
  if (image.isNull()) return std::nullopt;
  QByteArray bytes;
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) return std::nullopt;
  return bytes;
}

void clearKeyWindowFocus() {
  QWidget* window = QApplication::activeWindow();
  if (!window) return;
  if (QWidget* focused = window->focusWidget()) focused->clearFocus();
}

QColor shimColor(const QPalette& palette, const QColor& dark, const QColor& light) {
  return paletteIsDark(palette) ? dark : light;
}

QColor shimColor(ShimColor which, const QPalette& palette) {
  struct Pair {
    double light, lightAlpha, dark, darkAlpha;
  };
  Pair pair{};
  switch (which) {
    case ShimColor::secondarySystemBackground: pair = {0.949, 1, 0.11, 1}; break;
    case ShimColor::tertiarySystemGroupedBackground: pair = {0.949, 1, 0.173, 1}; break;
    case ShimColor::systemGray3: pair = {0.78, 1, 0.282, 1}; break;
    case ShimColor::systemGray5: pair = {0.898, 1, 0.176, 1}; break;
    case ShimColor::systemGray6: pair = {0.949, 1, 0.11, 1}; break;
    case ShimColor::tertiarySystemBackground: pair = {1.0, 1, 0.22, 1}; break;
    case ShimColor::primaryFill: pair = {0.47, 0.2, 0.91, 0.2}; break;
    case ShimColor::tertiaryFill: pair = {0.46, 0.12, 0.91, 0.12}; break;
    case ShimColor::secondarySystemGroupedBackground: pair = {1.0, 1, 0.11, 1}; break;
  }
  return shimColor(palette, shimWhite(pair.dark, pair.darkAlpha), shimWhite(pair.light, pair.lightAlpha));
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
  didMoveToWindow();
}

}  // namespace orvek

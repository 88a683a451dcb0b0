#pragma once

// Helpers of the bar, menu, dot and eyes tests: saving rendered widgets and images under the build folder for a
// reviewer to look at, and reading the colour an icon is drawn in.

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QString>
#include <QtGui/QIcon>
#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <QtWidgets/QWidget>

#include <optional>

namespace barstest {

inline QString picturesDir() {
  const QByteArray bin = qgetenv("ORVEK_BINARY_DIR");
  const QString dir = (bin.isEmpty() ? QDir::currentPath() : QString::fromLocal8Bit(bin)) + QStringLiteral("/screens");
  QDir().mkpath(dir);
  return dir;
}

// Saves <build>/screens/<name>.png; returns the path ("" when not saved).
inline QString saveImage(const QImage& image, const QString& name) {
  const QString path = picturesDir() + QLatin1Char('/') + name + QStringLiteral(".png");
  return image.save(path) ? path : QString();
}

// Renders the widget offscreen (after posted layout work) and saves it.
inline QString saveWidget(QWidget& widget, const QString& name) {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  return saveImage(widget.grab().toImage(), name);
}

// The colour of the most opaque pixel of an icon drawn at 20 pixels; nullopt for an empty icon.
inline std::optional<QColor> iconColor(const QIcon& icon) {
  if (icon.isNull()) return std::nullopt;
  const QImage img = icon.pixmap(20, 20).toImage().convertToFormat(QImage::Format_ARGB32);
  QColor best;
  int bestAlpha = 0;
  for (int y = 0; y < img.height(); ++y) {
    for (int x = 0; x < img.width(); ++x) {
      const QColor c = img.pixelColor(x, y);
      if (c.alpha() > bestAlpha) {
        bestAlpha = c.alpha();
        best = c;
      }
    }
  }
  if (bestAlpha == 0) return std::nullopt;
  best.setAlpha(255);
  return best;
}

}  // namespace barstest

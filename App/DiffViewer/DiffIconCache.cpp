/*
 * Serves symbol pixmaps out of QPixmapCache, and icons assembled from them, under a key that
 * spells out each input that changes the picture.
 */
#include "App/DiffViewer/DiffIconCache.h"

#include <QtGui/QColor>
#include <QtGui/QGuiApplication>
#include <QtGui/QPalette>
#include <QtGui/QPixmapCache>

#include "App/Look/Colors.h"
#include "App/Look/Icons.h"

namespace orvek::DiffIconCache {

QPixmap pixmap(std::string_view symbol, int size, const QColor& color) {
  // Without an application object there is no ratio to ask for, so 1.0 stands in.
  const qreal dpr = QGuiApplication::instance() ? qApp->devicePixelRatio() : 1.0;
  const QString key = QStringLiteral("orvek-diff-icon|%1|%2|%3|%4")
                          .arg(QString::fromUtf8(symbol.data(), qsizetype(symbol.size())))
                          .arg(size)
                          .arg(color.rgba())
                          .arg(dpr);
  QPixmap drawn;
  if (QPixmapCache::find(key, &drawn)) return drawn;
  drawn = Icons::pixmap(symbol, size, color);
  // A null result is not kept, so the next call tries to draw the symbol again.
  if (!drawn.isNull()) QPixmapCache::insert(key, drawn);
  return drawn;
}

QIcon icon(std::string_view symbol, const QColor& color) {
  QColor faded = color;
  // A colour of alpha 1.0 gives a disabled look of 0.4.
  faded.setAlphaF(color.alphaF() * 0.4f);
  QIcon out;
  for (const int size : {12, 16, 24, 32}) {
    out.addPixmap(pixmap(symbol, size, color), QIcon::Normal);
    out.addPixmap(pixmap(symbol, size, faded), QIcon::Disabled);
  }
  return out;
}

QIcon icon(std::string_view symbol) {
  const QColor text = QGuiApplication::instance() ? QGuiApplication::palette().color(QPalette::WindowText) : color(ColorRole::primaryText, false);
  return icon(symbol, text);
}

}  // namespace orvek::DiffIconCache

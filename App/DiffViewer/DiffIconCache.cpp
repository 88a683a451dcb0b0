#include "App/DiffViewer/DiffIconCache.h"

#include <QtGui/QColor>
#include <QtGui/QGuiApplication>
#include <QtGui/QPixmapCache>

#include "App/Look/Icons.h"

namespace orvek::DiffIconCache {

QPixmap pixmap(std::string_view symbol, int size, const QColor& color) {
  const qreal dpr = QGuiApplication::instance() ? qApp->devicePixelRatio() : 1.0;
  const QString key = QStringLiteral("orvek-diff-icon|%1|%2|%3|%4")
                          .arg(QString::fromUtf8(symbol.data(), qsizetype(symbol.size())))
                          .arg(size)
                          .arg(color.rgba())
                          .arg(dpr);
  QPixmap drawn;
  if (QPixmapCache::find(key, &drawn)) return drawn;
  drawn = Icons::pixmap(symbol, size, color);
  if (!drawn.isNull()) QPixmapCache::insert(key, drawn);
  return drawn;
}

}  // namespace orvek::DiffIconCache

#include "App/Look/EmojiImages.h"

#include <QtCore/QByteArray>
#include <QtCore/QCoreApplication>
#include <QtCore/QList>
#include <QtCore/QThread>
#include <QtCore/QUrl>
#include <QtCore/QVariant>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtGui/QPixmapCache>
#include <QtGui/QTextLayout>
#include <QtWidgets/QLabel>

#include <algorithm>
#include <cmath>

namespace orvek::EmojiImages {

namespace {

constexpr auto kScheme = "orvek-emoji";

QPixmap render(const QString& text, const QFont& font, const QColor& color, double dpr) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  layout.endLayout();
  if (!line.isValid()) return {};
  const QSize size(std::max(1, static_cast<int>(std::ceil(line.naturalTextWidth()))),
                   std::max(1, static_cast<int>(std::ceil(line.ascent() + line.descent()))));
  QPixmap pm(QSize(static_cast<int>(std::ceil(size.width() * dpr)), static_cast<int>(std::ceil(size.height() * dpr))));
  pm.setDevicePixelRatio(dpr);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setPen(color);
  layout.draw(&p, QPointF(0, 0));
  return pm;
}

// The parts of an image's name: each percent-encoded, so the separator never occurs inside one.
QByteArray part(const QString& value) { return value.toUtf8().toPercentEncoding(); }

QString nameOf(const QString& text, const QFont& font, const QColor& color, double dpr) {
  const QByteArray name = QByteArray(kScheme) + ':' + part(text) + '/' + part(font.toString()) + '/' +
                          part(color.name(QColor::HexArgb)) + '/' + part(QString::number(dpr, 'g', 6));
  return QString::fromLatin1(name);
}

// The pixmap of `name` (its `nameOf`, which is also its key in the pixmap cache).
QPixmap cached(const QString& name, const QString& text, const QFont& font, const QColor& color, double dpr) {
  const auto* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() != app->thread()) return render(text, font, color, dpr);
  QPixmap pm;
  if (QPixmapCache::find(name, &pm)) return pm;
  pm = render(text, font, color, dpr);
  QPixmapCache::insert(name, pm);
  return pm;
}

// The pixmap an image name of `nameOf` stands for; null for any other name.
QPixmap pixmapNamed(const QUrl& url) {
  if (url.scheme() != QLatin1String(kScheme)) return {};
  const QList<QByteArray> parts = url.path(QUrl::FullyEncoded).toLatin1().split('/');
  if (parts.size() != 4) return {};
  auto decoded = [&](int i) { return QString::fromUtf8(QByteArray::fromPercentEncoding(parts[i])); };
  QFont font;
  if (!font.fromString(decoded(1))) return {};
  const QColor color = QColor::fromString(decoded(2));
  bool ok = false;
  const double dpr = decoded(3).toDouble(&ok);
  if (!color.isValid() || !ok || !(dpr > 0) || dpr > 16) return {};
  return pixmap(decoded(0), font, color, dpr);
}

}  // namespace

QPixmap pixmap(const QString& text, const QFont& font, const QColor& color, double dpr) {
  if (text.isEmpty()) return {};
  return cached(nameOf(text, font, color, dpr), text, font, color, dpr);
}

QString richText(const QString& text, const QFont& font, const QColor& color, double dpr) {
  if (text.isEmpty()) return {};
  const QString name = nameOf(text, font, color, dpr);
  const QPixmap pm = cached(name, text, font, color, dpr);
  if (pm.isNull()) return {};
  const QSizeF size = pm.deviceIndependentSize();
  // Bottom-aligned, an image as tall as the text's line takes the place of the text's glyphs on the line.
  // Joined rather than filled in with arg(): the name's percent signs would take the later arguments.
  return QStringLiteral("<img src=\"") + name.toHtmlEscaped() + QStringLiteral("\" width=\"") +
         QString::number(std::lround(size.width())) + QStringLiteral("\" height=\"") +
         QString::number(std::lround(size.height())) + QStringLiteral("\" style=\"vertical-align: bottom\">");
}

void serve(QLabel* label) {
  label->setResourceProvider([](const QUrl& url) -> QVariant {
    const QPixmap pm = pixmapNamed(url);
    return pm.isNull() ? QVariant() : QVariant(pm);
  });
}

}  // namespace orvek::EmojiImages

#include "App/Look/EmojiImages.h"

#include <QtCore/QByteArray>
#include <QtCore/QCoreApplication>
#include <QtCore/QList>
#include <QtCore/QRectF>
#include <QtCore/QSizeF>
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

QPixmap blank(const QSizeF& size, double dpr) {
  QPixmap pm(std::max(1, static_cast<int>(std::ceil(size.width() * dpr))),
             std::max(1, static_cast<int>(std::ceil(size.height() * dpr))));
  pm.setDevicePixelRatio(dpr);
  pm.fill(Qt::transparent);
  return pm;
}

void prepare(QPainter& p, const QFont& font, const QColor& color) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setFont(font);
  p.setPen(color);
}

// `text` centred in a pixmap of `frame`'s size, or, for an empty frame, in one as large as its line.
QPixmap render(const QString& text, const QFont& font, const QColor& color, double dpr, const QSizeF& frame) {
  if (!frame.isEmpty()) {
    QPixmap pm = blank(frame, dpr);
    QPainter p(&pm);
    prepare(p, font, color);
    p.drawText(QRectF(QPointF(0, 0), frame), Qt::AlignCenter, text);
    return pm;
  }
  QTextLayout layout(text, font);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  layout.endLayout();
  if (!line.isValid()) return {};
  const QSize size(std::max(1, static_cast<int>(std::ceil(line.naturalTextWidth()))),
                   std::max(1, static_cast<int>(std::ceil(line.ascent() + line.descent()))));
  QPixmap pm = blank(size, dpr);
  QPainter p(&pm);
  prepare(p, font, color);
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

int drawn = 0;  // pixmaps the GUI thread drew for the cache

// The pixmap of `name` (its `nameOf`, which is also its key in the pixmap cache).
QPixmap cached(const QString& name, const QString& text, const QFont& font, const QColor& color, double dpr,
               const QSizeF& frame = {}) {
  const auto* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() != app->thread()) return render(text, font, color, dpr, frame);
  QPixmap pm;
  if (QPixmapCache::find(name, &pm)) return pm;
  ++drawn;
  pm = render(text, font, color, dpr, frame);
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

QPixmap framed(const QString& text, const QFont& font, const QColor& color, double dpr, const QSizeF& frame) {
  if (text.isEmpty() || frame.isEmpty()) return {};
  // Not an image name: framed pixmaps are only drawn by painters, never shown through rich text.
  const QString name = nameOf(text, font, color, dpr) + QStringLiteral("@") + QString::number(frame.width(), 'g', 6) +
                       QLatin1Char('x') + QString::number(frame.height(), 'g', 6);
  return cached(name, text, font, color, dpr, frame);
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

int drawnCount() { return drawn; }

void serve(QLabel* label) {
  label->setTextFormat(Qt::RichText);
  label->setResourceProvider([](const QUrl& url) -> QVariant {
    const QPixmap pm = pixmapNamed(url);
    return pm.isNull() ? QVariant() : QVariant(pm);
  });
}

}  // namespace orvek::EmojiImages

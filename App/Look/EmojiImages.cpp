#include "App/Look/EmojiImages.h"

#include <QtCore/QByteArray>
#include <QtCore/QCache>
#include <QtCore/QCoreApplication>
#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtCore/QThreadPool>
#include <QtCore/QRectF>
#include <QtCore/QSizeF>
#include <QtCore/QThread>
#include <QtCore/QUrl>
#include <QtCore/QVariant>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtGui/QFontDatabase>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtGui/QTextLayout>
#include <QtWidgets/QLabel>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

namespace orvek::EmojiImages {

namespace {

constexpr auto kScheme = "orvek-emoji";

// Drawn into an image, on the GUI thread as on the pool's (the same pixels either way), and made a pixmap there.
QImage blank(const QSizeF& size, double dpr) {
  QImage image(std::max(1, static_cast<int>(std::ceil(size.width() * dpr))),
               std::max(1, static_cast<int>(std::ceil(size.height() * dpr))), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(dpr);
  image.fill(Qt::transparent);
  return image;
}

void prepare(QPainter& p, const QFont& font, const QColor& color) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setFont(font);
  p.setPen(color);
}

// `text` centred in a pixmap of `frame`'s size, or, for an empty frame, in one as large as its line.
QImage renderImage(const QString& text, const QFont& font, const QColor& color, double dpr, const QSizeF& frame) {
  if (!frame.isEmpty()) {
    QImage pm = blank(frame, dpr);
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
  QImage pm = blank(size, dpr);
  QPainter p(&pm);
  prepare(p, font, color);
  layout.draw(&p, QPointF(0, 0));
  return pm;
}

QPixmap render(const QString& text, const QFont& font, const QColor& color, double dpr, const QSizeF& frame) {
  const QImage image = renderImage(text, font, color, dpr, frame);
  return image.isNull() ? QPixmap() : QPixmap::fromImage(image);
}

// The parts of an image's name: each percent-encoded, so the separator never occurs inside one.
QByteArray part(const QString& value) { return value.toUtf8().toPercentEncoding(); }

// The cache's key of each text drawn in one look; the look's part of the key is made once for all. Without a frame
// the key is also the image's name in rich text ("orvek-emoji:<text>/<font>/<colour>/<scale>"); a framed look adds
// "@<width>x<height>", which is no image name: framed pixmaps are only drawn by painters.
class KeysOf {
 public:
  explicit KeysOf(const Look& look)
      : afterText_('/' + part(look.font.toString()) + '/' + part(look.color.name(QColor::HexArgb)) + '/' +
                   part(QString::number(look.dpr, 'g', 6))),
        frame_(look.frame.isEmpty() ? QString()
                                    : QStringLiteral("@") + QString::number(look.frame.width(), 'g', 6) +
                                          QLatin1Char('x') + QString::number(look.frame.height(), 'g', 6)) {}
  QString operator()(const QString& text) const {
    return QString::fromLatin1(QByteArray(kScheme) + ':' + part(text) + afterText_) + frame_;
  }

 private:
  QByteArray afterText_;
  QString frame_;
};

QString nameOf(const QString& text, const QFont& font, const QColor& color, double dpr) {
  return KeysOf(Look{font, color, dpr, QSizeF()})(text);
}

QString framedKey(const QString& text, const QFont& font, const QColor& color, double dpr, const QSizeF& frame) {
  return KeysOf(Look{font, color, dpr, frame})(text);
}

// An image prepareInBackground has a pool thread draw: the GUI thread takes it when it looks the key up, waiting for
// a drawing under way and drawing one not yet begun itself.
struct DrawnAhead {
  enum class State { waiting, drawing, done, taken };
  std::mutex mutex;
  std::condition_variable changed;
  State state = State::waiting;
  QImage image;
};

// The drawn pixmaps, the keys drawn ahead and not yet looked up, and how many pixmaps the GUI thread drew itself (GUI
// thread only). The pixmaps have a cache of their own, not the application's pixmap cache: the style's pictures
// there are keyed by the palette they were drawn in, so that cache is emptied when the look changes, and the emoji
// (drawn in either look's text colour) would be drawn again each time.
struct Drawing {
  // Bounded by the pixmaps' size in KiB, least recently used first out.
  QCache<QString, QPixmap> pixmaps{8 * 1024};
  std::unordered_map<QString, std::shared_ptr<DrawnAhead>> ahead;
  int drawn = 0;
};
Drawing& drawing() {
  static Drawing state;
  return state;
}
std::unordered_map<QString, std::shared_ptr<DrawnAhead>>& drawnAhead() { return drawing().ahead; }

bool findCached(const QString& key, QPixmap* found) {
  const QPixmap* kept = drawing().pixmaps.object(key);
  if (!kept) return false;
  *found = *kept;
  return true;
}

void insertCached(const QString& key, const QPixmap& pm) {
  const qsizetype bytes = qsizetype(pm.width()) * pm.height() * std::max(1, pm.depth()) / 8;
  drawing().pixmaps.insert(key, new QPixmap(pm), std::max<qsizetype>(1, bytes / 1024));
}

// The image drawn ahead for `key`, once it is drawn; nothing when none was asked for or it was not begun (it is then
// left to the caller).
std::optional<QImage> takeDrawnAhead(const QString& key) {
  auto& ahead = drawnAhead();
  const auto it = ahead.find(key);
  if (it == ahead.end()) return std::nullopt;
  const auto item = std::move(it->second);
  ahead.erase(it);
  std::unique_lock lock(item->mutex);
  if (item->state == DrawnAhead::State::waiting) {
    item->state = DrawnAhead::State::taken;
    return std::nullopt;
  }
  item->changed.wait(lock, [&] { return item->state == DrawnAhead::State::done; });
  return std::move(item->image);
}

// The pixmap of `name` (its `nameOf`, which is also its key in the pixmap cache).
QPixmap cached(const QString& name, const QString& text, const QFont& font, const QColor& color, double dpr,
               const QSizeF& frame = {}) {
  const auto* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() != app->thread()) return render(text, font, color, dpr, frame);
  QPixmap pm;
  if (findCached(name, &pm)) return pm;
  if (auto image = takeDrawnAhead(name)) {
    pm = image->isNull() ? QPixmap() : QPixmap::fromImage(*image);
  } else {
    ++drawing().drawn;
    pm = render(text, font, color, dpr, frame);
  }
  insertCached(name, pm);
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

QFont colourEmojiFont(const QFont& base) {
  // Chosen once: the font database does not change while the app runs.
  static const QString family = [] {
    const QStringList installed = QFontDatabase::families();
    if (const QString noto = QStringLiteral("Noto Color Emoji"); installed.contains(noto)) return noto;
    for (const QString& name : installed) {
      if (name.contains(QStringLiteral("Color Emoji"), Qt::CaseInsensitive)) return name;
    }
    return QString();
  }();
  if (family.isEmpty()) return base;
  QFont font = base;
  QStringList families = base.families();
  if (families.isEmpty()) families.push_back(base.family());
  families.prepend(family);
  font.setFamilies(families);
  return font;
}

QPixmap pixmap(const QString& text, const QFont& font, const QColor& color, double dpr) {
  if (text.isEmpty()) return {};
  return cached(nameOf(text, font, color, dpr), text, font, color, dpr);
}

QPixmap framed(const QString& text, const QFont& font, const QColor& color, double dpr, const QSizeF& frame) {
  if (text.isEmpty() || frame.isEmpty()) return {};
  return cached(framedKey(text, font, color, dpr, frame), text, font, color, dpr, frame);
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

int drawnCount() { return drawing().drawn; }

void forgetDrawn() { drawing().pixmaps.clear(); }

void prepareInBackground(std::vector<QString> texts, const Look& look, QObject* context, std::function<void()> done) {
  // Each is looked up as drawn ahead until all are in the cache: a look-up meanwhile takes the pool's drawing (or
  // draws one the pool has not begun), never a second copy.
  std::vector<std::pair<QString, std::shared_ptr<DrawnAhead>>> items;
  QPixmap found;
  const KeysOf keyOfText(look);
  for (auto& text : texts) {
    if (text.isEmpty()) continue;
    QString key = keyOfText(text);
    if (findCached(key, &found) || drawnAhead().contains(key)) continue;
    auto item = std::make_shared<DrawnAhead>();
    drawnAhead().emplace(key, item);
    items.emplace_back(std::move(text), std::move(item));
  }
  QPointer<QObject> guard(context);
  auto finish = [guard, done = std::move(done)] {
    if (guard && done) done();
  };
  if (items.empty()) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(finish), Qt::QueuedConnection);
    return;
  }
  QThreadPool::globalInstance()->start([items = std::move(items), look, keyOfText, finish = std::move(finish)]() mutable {
    std::vector<QString> keys;
    for (const auto& [text, item] : items) {
      keys.push_back(keyOfText(text));
      {
        const std::lock_guard lock(item->mutex);
        if (item->state == DrawnAhead::State::taken) continue;
        item->state = DrawnAhead::State::drawing;
      }
      QImage image = renderImage(text, look.font, look.color, look.dpr, look.frame);
      {
        const std::lock_guard lock(item->mutex);
        item->image = std::move(image);
        item->state = DrawnAhead::State::done;
      }
      item->changed.notify_all();
    }
    // What no look-up took goes into the cache.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [keys = std::move(keys), finish = std::move(finish)] {
          QPixmap present;
          for (const auto& key : keys) {
            if (findCached(key, &present)) continue;
            if (auto image = takeDrawnAhead(key); image && !image->isNull()) {
              insertCached(key, QPixmap::fromImage(*image));
            }
          }
          finish();
        },
        Qt::QueuedConnection);
  });
}

void serve(QLabel* label) {
  label->setTextFormat(Qt::RichText);
  label->setResourceProvider([](const QUrl& url) -> QVariant {
    const QPixmap pm = pixmapNamed(url);
    return pm.isNull() ? QVariant() : QVariant(pm);
  });
}

}  // namespace orvek::EmojiImages

/*
 * Turns the contents of a paste or drop into providers, trying local files, then images, then
 * other data, and stopping at the first group that yields something. File providers carry only a
 * path. The other two groups copy their bytes out of the QMimeData at once and share one snapshot
 * loader, which can still answer after the event has ended.
 */
#include "App/Composer/ItemProvider.h"

#include <QtCore/QBuffer>
#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QImage>

#include <algorithm>
#include <map>
#include <memory>

namespace orvek {

ItemProvider ItemProvider::file(std::string path) {
  ItemProvider provider;
  provider.filePath = std::move(path);
  return provider;
}

ItemProvider ItemProvider::data(std::vector<std::string> types,
                                std::function<std::optional<QByteArray>(const std::string&)> load,
                                std::optional<std::string> suggestedName) {
  ItemProvider provider;
  provider.types = std::move(types);
  provider.load = std::move(load);
  provider.suggestedName = std::move(suggestedName);
  return provider;
}

namespace {

bool isTiff(const QString& format) { return format == QLatin1String("image/tiff") || format == QLatin1String("image/x-tiff"); }

// Qt's own bookkeeping formats, which no user meant to attach.
bool isInternalFormat(const QString& format) {
  // Names without a slash are not MIME types, such as the X11 target UTF8_STRING. The URI list is
  // left out because its local files have already been handled by then.
  return format.startsWith(QLatin1String("application/x-qt-")) || format == QLatin1String("text/uri-list") ||
         !format.contains(QLatin1Char('/'));
}

ItemProvider snapshotProvider(std::vector<std::string> types, std::map<std::string, QByteArray> bytes,
                              std::optional<QImage> image = std::nullopt) {
  // Copies of the loader share this one constant map instead of duplicating the bytes.
  auto held = std::make_shared<const std::map<std::string, QByteArray>>(std::move(bytes));
  auto load = [held, image = std::move(image)](const std::string& type) -> std::optional<QByteArray> {
    if (const auto it = held->find(type); it != held->end()) return it->second;
    if (type == "image/png" && image && !image->isNull()) {
      // A bitmap without encoded bytes: encoded when the intake asks for it.
      QByteArray png;
      QBuffer buffer(&png);
      buffer.open(QIODevice::WriteOnly);
      if (image->save(&buffer, "PNG")) return png;
    }
    return std::nullopt;
  };
  return ItemProvider::data(std::move(types), std::move(load));
}

}  // namespace

std::vector<ItemProvider> itemProvidersFromMimeData(const QMimeData& data) {
  std::vector<ItemProvider> providers;
  for (const QUrl& url : data.urls()) {
    // Web addresses are passed over here; a drop that holds nothing else goes on to the image and
    // data steps.
    if (url.isLocalFile()) providers.push_back(ItemProvider::file(url.toLocalFile().toStdString()));
  }
  if (!providers.empty()) return providers;

  const QStringList formats = data.formats();
  std::vector<std::string> imageTypes;
  std::map<std::string, QByteArray> bytes;
  const bool offersPng = formats.contains(QLatin1String("image/png"));
  // PNG is listed first even when there is only a bitmap, which the loader then encodes on
  // request. Example: a bitmap offered with image/jpeg and image/tiff gives the types image/png,
  // image/jpeg.
  if (offersPng || data.hasImage()) imageTypes.push_back("image/png");
  if (offersPng) bytes["image/png"] = data.data(QStringLiteral("image/png"));
  for (const QString& format : formats) {
    // PNG is skipped because it is already in the list and would otherwise appear twice.
    if (!format.startsWith(QLatin1String("image/")) || isTiff(format) || format == QLatin1String("image/png")) continue;
    imageTypes.push_back(format.toStdString());
    bytes[format.toStdString()] = data.data(format);
  }
  if (!imageTypes.empty()) {
    std::optional<QImage> image;
    // The bitmap is fetched only without encoded PNG bytes, as the loader looks in the map first.
    if (!offersPng && data.hasImage()) image = qvariant_cast<QImage>(data.imageData());
    providers.push_back(snapshotProvider(std::move(imageTypes), std::move(bytes), std::move(image)));
    return providers;
  }

  std::vector<std::string> types;
  for (const QString& format : formats) {
    if (isInternalFormat(format)) continue;
    const QByteArray value = data.data(format);
    // A format without bytes is dropped, so a type listed here has something to load.
    if (value.isEmpty()) continue;
    types.push_back(format.toStdString());
    bytes[format.toStdString()] = value;
  }
  if (!types.empty()) providers.push_back(snapshotProvider(std::move(types), std::move(bytes)));
  return providers;
}

}  // namespace orvek

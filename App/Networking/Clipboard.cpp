#include "App/Networking/Clipboard.h"

#include <QtGui/QClipboard>
#include <QtCore/QMimeData>
#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtCore/QVariant>
#include <QtGui/QGuiApplication>

#include <functional>
#include <utility>

#include "Platform/MainQueue.h"

namespace orvek {

namespace {

// Posts one clipboard write to the main queue; its items run one at a time in posting order.
void enqueueWrite(std::function<void(QClipboard&)> write) {
  platform::postToMain([write = std::move(write)] {
    // Without a GUI application (a command-line tool, a core test) there is no clipboard to write to.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return;
    clipboard->clear();
    write(*clipboard);
  });
}

}  // namespace

void copyToClipboard(std::string text) {
  enqueueWrite([text = QString::fromStdString(text)](QClipboard& clipboard) { clipboard.setText(text); });
}

void copyObjectToClipboard(QImage image) {
  enqueueWrite([image = std::move(image)](QClipboard& clipboard) { clipboard.setImage(image); });
}

void clearClipboard() {
  enqueueWrite([](QClipboard&) {});
}

namespace {

const QMimeData* clipboardData() {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return nullptr;
  QClipboard* clipboard = QGuiApplication::clipboard();
  return clipboard ? clipboard->mimeData() : nullptr;
}

}  // namespace

namespace {

// Reads one format of a source with one call into its own retrieval. QMimeData's typed getters read more than once
// (text() tries two formats, data("text/plain") falls back to the URL list), and a second read of an offer that the
// first read made the platform drop is a read of a freed object.
struct MimeReader : QMimeData {
  using QMimeData::retrieveData;
};
constexpr auto kRetrieve = &MimeReader::retrieveData;

const QString kQtImageFormat = QStringLiteral("application/x-qt-image");

QByteArray snapshotBytes(const QVariant& value) {
  switch (value.metaType().id()) {
    case QMetaType::QByteArray:
      return value.toByteArray();
    case QMetaType::QString:
      return value.toString().toUtf8();
    case QMetaType::QUrl:
      return value.toUrl().toEncoded();
    case QMetaType::QVariantList: {
      // A URL list as a QMimeData of this process holds it.
      QByteArray list;
      for (const QVariant& item : value.toList()) {
        if (item.metaType().id() != QMetaType::QUrl) continue;
        list += item.toUrl().toEncoded();
        list += "\r\n";
      }
      return list;
    }
    default:
      return {};
  }
}

}  // namespace

std::unique_ptr<QMimeData> snapshotMimeData(const QMimeData* source) {
  if (!source) return nullptr;
  const QPointer<const QMimeData> alive(source);
  const QStringList formats = source->formats();
  if (!alive) return nullptr;
  auto copy = std::make_unique<QMimeData>();
  bool offersImage = false;
  for (const QString& format : formats) {
    if (format == kQtImageFormat || format.startsWith(QLatin1String("image/"))) offersImage = true;
    if (format == kQtImageFormat) continue;
    const QVariant value = (source->*kRetrieve)(format, QMetaType::fromType<QByteArray>());
    if (!alive) return nullptr;
    QByteArray bytes = snapshotBytes(value);
    // A format listed without data is not offered.
    if (!bytes.isEmpty()) copy->setData(format, bytes);
  }
  if (offersImage) {
    const QVariant image = (source->*kRetrieve)(kQtImageFormat, QMetaType::fromType<QImage>());
    if (!alive) return nullptr;
    QImage decoded;
    if (image.metaType().id() == QMetaType::QImage) decoded = qvariant_cast<QImage>(image);
    // An offer that only carries encoded image bytes (a plain QMimeData does not decode them): read them here.
    for (const QString& format : copy->formats()) {
      if (!decoded.isNull()) break;
      if (format.startsWith(QLatin1String("image/"))) decoded = QImage::fromData(copy->data(format));
    }
    if (!decoded.isNull()) copy->setImageData(decoded);
  }
  if (copy->formats().isEmpty()) return nullptr;
  return copy;
}

std::unique_ptr<QMimeData> clipboardSnapshot() {
  platform::assertMainThread();
  return snapshotMimeData(clipboardData());
}

std::optional<std::string> clipboardText() {
  const auto data = clipboardSnapshot();
  if (!data || !data->hasText()) return std::nullopt;
  return data->text().toStdString();
}

std::optional<QImage> clipboardImage() {
  const auto data = clipboardSnapshot();
  if (!data || !data->hasImage()) return std::nullopt;
  QImage image = qvariant_cast<QImage>(data->imageData());
  if (image.isNull()) return std::nullopt;
  return image;
}

}  // namespace orvek

#include "App/Composer/ImageAttachment.h"

#include <QtCore/QBuffer>
#include <QtCore/QMimeData>
#include <QtGui/QImageReader>
#include <QtGui/QImageWriter>
#include <QtGui/QPainter>

#include <algorithm>
#include <cmath>

#include "App/Networking/HeifImage.h"
#include "App/Networking/ImageData.h"
#include "Platform/SerialExecutor.h"

namespace orvek {

namespace {

// A bitmap of the first image at most `longestSide` pixels on its longest side, scaled while reading (never from a
// full decode of a large image first) and turned upright by the orientation the file records.
QImage readScaled(const QByteArray& bytes, int longestSide) {
  // HEIF has no Qt reader here: libheif decodes it whole (there is no scaled decode) with its orientation applied.
  if (looksLikeHeif(bytes)) return decodeHeifImage(bytes, longestSide);
  QBuffer buffer;
  buffer.setData(bytes);
  if (!buffer.open(QIODevice::ReadOnly)) return {};
  QImageReader reader(&buffer);
  reader.setAutoTransform(true);
  const QSize size = reader.size();
  if (size.isValid() && std::max(size.width(), size.height()) > longestSide) {
    reader.setScaledSize(size.scaled(longestSide, longestSide, Qt::KeepAspectRatio));
  }
  QImage image = reader.read();
  if (!image.isNull() && std::max(image.width(), image.height()) > longestSide) {
    // A reader that could not tell its size up front.
    image = image.scaled(longestSide, longestSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  return image;
}

// JPEG has no transparency: transparent areas become white instead of whatever colour the hidden pixels hold.
QImage opaque(const QImage& image) {
  if (!image.hasAlphaChannel()) return image;
  QImage flat(image.size(), QImage::Format_RGB32);
  flat.fill(Qt::white);
  QPainter painter(&flat);
  painter.drawImage(0, 0, image);
  painter.end();
  return flat;
}

ImageAttachmentError error(ImageAttachmentError::Reason reason, std::string message) {
  return ImageAttachmentError{reason, std::move(message)};
}

}  // namespace

ImageAttachmentResult ImageAttachment::make(const QByteArray& imageData, std::int64_t byteLimit) {
  ImageAttachment attachment;
  attachment.id = QUuid::createUuid();

  QBuffer probe;
  probe.setData(imageData);
  probe.open(QIODevice::ReadOnly);
  QByteArray format = QImageReader::imageFormat(&probe).toLower();
  if (format.isEmpty() && looksLikeHeif(imageData)) format = "heic";  // read through libheif
  if (format.isEmpty()) {
    return error(ImageAttachmentError::Reason::notAnImage, "The data is not an image in a format this app can read.");
  }

  const bool withinLimit = imageData.size() <= byteLimit;
  if (format == "png" && withinLimit) {
    attachment.data = imageData;
    attachment.ext = "png";
  } else if (format == "jpeg" && withinLimit) {
    attachment.data = imageData;
    attachment.ext = "jpg";
  } else {
    const QImage bitmap = readScaled(imageData, kMaxPixelSize);
    if (bitmap.isNull()) {
      return error(ImageAttachmentError::Reason::unreadable,
                   "The " + format.toUpper().toStdString() + " image could not be read.");
    }
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    QImageWriter writer(&out, "jpeg");
    writer.setQuality(kJpegQuality);
    if (!writer.write(opaque(bitmap))) {
      return error(ImageAttachmentError::Reason::encodingFailed,
                   "The image could not be converted to JPEG: " + writer.errorString().toStdString());
    }
    attachment.data = out.data();
    attachment.ext = "jpg";
  }

  QImage thumbnail = readScaled(imageData, kThumbnailPixelSize);
  if (!thumbnail.isNull()) {
    attachment.thumbnail = std::move(thumbnail);
  } else if (attachment.data == imageData) {
    // Bytes that are sent as they are must be an image the receiver can show, not just carry a PNG or JPEG header.
    return error(ImageAttachmentError::Reason::unreadable,
                 "The " + format.toUpper().toStdString() + " image could not be read.");
  }
  return attachment;
}

std::optional<ImageAttachment> ImageAttachment::fromImageData(const QByteArray& imageData, std::int64_t byteLimit) {
  auto made = make(imageData, byteLimit);
  if (auto* attachment = std::get_if<ImageAttachment>(&made)) return std::move(*attachment);
  return std::nullopt;
}

QCoro::Task<std::vector<ImageAttachment>> ImageAttachment::attachments(std::vector<QByteArray> buffers,
                                                                       std::int64_t byteLimit) {
  // The work is a named local: a lambda temporary inside a co_await expression is destroyed twice by GCC 12.
  auto convert = [buffers = std::move(buffers), byteLimit] {
    std::vector<ImageAttachment> made;
    for (const auto& buffer : buffers) {
      if (auto attachment = fromImageData(buffer, byteLimit)) made.push_back(std::move(*attachment));
    }
    return made;
  };
  std::vector<ImageAttachment> made = co_await platform::runOn(imageWorkExecutor(), std::move(convert));
  co_return made;
}

QCoro::Task<std::optional<QImage>> attachmentThumbnail(QByteArray data, int maxPixelSize) {
  auto decode = [data = std::move(data), maxPixelSize]() -> std::optional<QImage> {
    QImage image = readScaled(data, maxPixelSize);
    if (image.isNull()) return std::nullopt;
    return image;
  };
  std::optional<QImage> made = co_await platform::runOn(imageWorkExecutor(), std::move(decode));
  co_return made;
}

std::optional<ImageFile> ImageFile::fromMimeData(const QMimeData& mime) {
  for (const QString& type : mime.formats()) {
    if (!type.startsWith(QLatin1String("image/"))) continue;
    QByteArray bytes = mime.data(type);
    if (!bytes.isEmpty()) return ImageFile{std::move(bytes)};
  }
  if (mime.hasImage()) {
    const QImage image = qvariant_cast<QImage>(mime.imageData());
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    if (!image.isNull() && image.save(&out, "PNG")) return ImageFile{out.data()};
  }
  return std::nullopt;
}

}  // namespace orvek

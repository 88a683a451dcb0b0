#pragma once

// Images the user picked, pasted or dropped, made ready to send with a message.
//
// PNG and JPEG files within the caller's byte limit go as they are; anything else (HEIC, GIF, BMP, larger files) is
// re-encoded as a JPEG of quality 85 at most 2560 pixels on its longest side, with the orientation the file records
// applied. Every attachment gets a thumbnail of at most 300 pixels on its longest side.
//
//   auto made = orvek::ImageAttachment::make(bytes, 1'000'000);
//   if (auto* error = std::get_if<orvek::ImageAttachmentError>(&made)) showError(error->message);

#include <QCoroTask>
#include <QtCore/QByteArray>
#include <QtCore/QUuid>
#include <QtGui/QImage>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class QMimeData;

namespace orvek {

struct ImageAttachmentError {
  enum class Reason {
    notAnImage,         // the bytes are no image any installed reader knows
    unsupportedFormat,  // an image format this system cannot read
    unreadable,         // a known format whose bytes do not decode
    encodingFailed,     // the JPEG writer failed
  };
  Reason reason;
  std::string message;
};

struct ImageAttachment;
using ImageAttachmentResult = std::variant<ImageAttachment, ImageAttachmentError>;

struct ImageAttachment {
  static constexpr std::int64_t kNoLimit = std::numeric_limits<std::int64_t>::max();
  static constexpr int kMaxPixelSize = 2560;
  static constexpr int kThumbnailPixelSize = 300;
  static constexpr int kJpegQuality = 85;

  QUuid id;
  QByteArray data;  // the bytes to upload
  std::string ext;  // "png" or "jpg"
  std::optional<QImage> thumbnail;

  // The attachment, or why the bytes cannot be used.
  static ImageAttachmentResult make(const QByteArray& imageData, std::int64_t byteLimit = kNoLimit);
  // The attachment, or nothing when the bytes cannot be used.
  static std::optional<ImageAttachment> fromImageData(const QByteArray& imageData, std::int64_t byteLimit = kNoLimit);
  // The attachments of the buffers that can be used, in input order; converted one after another off the main
  // thread.
  static QCoro::Task<std::vector<ImageAttachment>> attachments(std::vector<QByteArray> buffers,
                                                               std::int64_t byteLimit = kNoLimit);
};

// A preview of the first image in `data`: at most `maxPixelSize` pixels on its longer side, turned upright by the
// orientation the file records, decoded off the main thread. Nothing when the bytes hold no readable image.
QCoro::Task<std::optional<QImage>> attachmentThumbnail(QByteArray data, int maxPixelSize);

// Image bytes received by a drop target or a paste button.
struct ImageFile {
  QByteArray data;

  // The bytes of the first image format the data offers ("image/png", "image/jpeg", ...); a bitmap without encoded
  // bytes is taken as PNG. Nothing when the data holds no image.
  static std::optional<ImageFile> fromMimeData(const QMimeData& mime);
};

}  // namespace orvek

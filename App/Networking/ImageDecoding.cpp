/*
 * Turns encoded image bytes into a QImage plus its size in points, and gives a decoded image a
 * cost. Qt's reader is tried first and decodeHeifImage second; bytes that neither decodes give
 * nullopt.
 */
#include <QtCore/QBuffer>
#include <QtGui/QImageReader>

#include <algorithm>
#include <cmath>

#include "App/Networking/HeifImage.h"
#include "App/Networking/ImageData.h"
#include "App/Networking/RemoteImage.h"
#include "Platform/Numeric.h"

namespace orvek {

namespace {

constexpr double kPointsPerInch = 72;

}  // namespace

std::optional<DecodedImage> decodeImageData(const QByteArray& bytes) {
  QBuffer buffer;
  buffer.setData(bytes);
  if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
  QImageReader reader(&buffer);
  reader.setAutoTransform(false);
  QImage image = reader.read();
  // HEIF has no Qt reader here; it records no resolution either, so it is shown at 72 dots per inch.
  if (image.isNull()) image = decodeHeifImage(bytes);
  if (image.isNull()) return std::nullopt;
  double dpiX = kPointsPerInch;
  double dpiY = kPointsPerInch;
  if (auto recorded = recordedResolution(bytes)) {
    if (recorded->horizontal > 0) dpiX = recorded->horizontal;
    if (recorded->vertical > 0) dpiY = recorded->vertical;
  }
  // Pixels become points per axis: 300 pixels at 144 dots per inch give 300 * 72 / 144 = 150
  // points. This must run before the image is moved out below.
  const QSizeF points(image.width() * kPointsPerInch / dpiX, image.height() * kPointsPerInch / dpiY);
  return DecodedImage{std::move(image), points};
}

std::int64_t remoteImageCost(const DecodedImage& image, std::int64_t encodedBytes) {
  const double area = std::ceil(image.pointSize.width() * image.pointSize.height() * 4);
  // The larger figure counts: 100 by 50 points give 20000, so 30000 encoded bytes cost 30000.
  return std::max(platform::saturatingInt64(area), encodedBytes);
}

}  // namespace orvek

// Image bytes from outside (servers, the clipboard, drops): header readers and decoding never crash, resolutions
// read from headers are finite and never negative, and an attachment made from the bytes is a PNG or a JPEG.

#include <QtGui/QImageReader>

#include <cmath>
#include <variant>

#include "App/Composer/ImageAttachment.h"
#include "App/Networking/ImageData.h"
#include "App/Networking/RemoteImage.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Keeps a header that claims a huge bitmap from spending the run on one allocation.
  QImageReader::setAllocationLimit(32);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  if (auto resolution = orvek::recordedResolution(bytes)) {
    orvekfuzz::check(std::isfinite(resolution->horizontal) && std::isfinite(resolution->vertical),
                     "a recorded resolution is not finite");
    orvekfuzz::check(resolution->horizontal >= 0 && resolution->vertical >= 0, "a recorded resolution is negative");
  }
  (void)orvek::looksLikeHeif(bytes);
  if (auto image = orvek::decodeImageData(bytes)) {
    orvekfuzz::check(!image->image.isNull(), "a decoded image is empty");
    (void)orvek::remoteImageCost(*image, bytes.size());
  }
  auto made = orvek::ImageAttachment::make(bytes, size % 2 == 0 ? orvek::ImageAttachment::kNoLimit : 64);
  if (auto* attachment = std::get_if<orvek::ImageAttachment>(&made)) {
    orvekfuzz::check(attachment->ext == "png" || attachment->ext == "jpg", "an attachment of another type");
    orvekfuzz::check(!attachment->data.isEmpty(), "an attachment without bytes");
  }
  return 0;
}

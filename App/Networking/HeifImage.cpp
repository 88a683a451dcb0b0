#include "App/Networking/HeifImage.h"

#include <QtGui/QImageReader>

#include <libheif/heif.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "App/Networking/ImageData.h"

namespace orvek {

namespace {

struct HeifContextFree {
  void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HeifHandleRelease {
  void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct HeifImageRelease {
  void operator()(heif_image* image) const { heif_image_release(image); }
};

// Whether a bitmap of this size stays within the limit Qt puts on the images its readers make (in MiB).
bool withinAllocationLimit(int width, int height) {
  if (width <= 0 || height <= 0) return false;
  const std::int64_t bytes = std::int64_t{width} * height * 4;
  const int limit = QImageReader::allocationLimit();
  return limit <= 0 || bytes <= std::int64_t{limit} * 1024 * 1024;
}

}  // namespace

QImage decodeHeifImage(const QByteArray& bytes, int longestSide) {
  if (!looksLikeHeif(bytes)) return {};
  std::unique_ptr<heif_context, HeifContextFree> context(heif_context_alloc());
  if (!context) return {};
  // The context reads straight from the caller's buffer, which outlives it.
  if (heif_context_read_from_memory_without_copy(context.get(), bytes.constData(), static_cast<size_t>(bytes.size()),
                                                 nullptr)
          .code != heif_error_Ok) {
    return {};
  }
  heif_image_handle* rawHandle = nullptr;
  if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok || !rawHandle) return {};
  std::unique_ptr<heif_image_handle, HeifHandleRelease> handle(rawHandle);
  if (!withinAllocationLimit(heif_image_handle_get_width(handle.get()), heif_image_handle_get_height(handle.get()))) {
    return {};
  }
  const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
  heif_image* rawImage = nullptr;
  // Default decoding options apply the file's transformations (rotation, mirroring, crop).
  if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                        alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr)
              .code != heif_error_Ok ||
      !rawImage) {
    return {};
  }
  std::unique_ptr<heif_image, HeifImageRelease> image(rawImage);
  const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  if (!plane || !withinAllocationLimit(width, height)) return {};
  const int rowBytes = width * (alpha ? 4 : 3);
  if (stride < rowBytes) return {};
  QImage bitmap(width, height, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
  if (bitmap.isNull()) return {};
  for (int y = 0; y < height; ++y) {
    std::copy_n(plane + static_cast<std::ptrdiff_t>(y) * stride, rowBytes, bitmap.scanLine(y));
  }
  if (longestSide > 0 && std::max(width, height) > longestSide) {
    bitmap = bitmap.scaled(longestSide, longestSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  return bitmap;
}

}  // namespace orvek

#include "App/Networking/HeifImage.h"

#include <QtGui/QImageReader>

#include <libheif/heif.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "App/Networking/ImageData.h"
#include "Platform/Logging.h"
#include "Platform/SystemLibrary.h"

namespace orvek {

namespace {

// libheif and the codec libraries behind it (HEVC, AV1) are loaded the first time a HEIF image is decoded rather than
// with the program: most runs never see one, and loading them (their relocations and initialisers) took a
// noticeable part of start-up. The library is the one the headers belong to, found where the system keeps it.
static_assert(LIBHEIF_NUMERIC_VERSION >> 24 == 1, "the library name below is that of libheif 1.x");
constexpr const char* kLibraryName = "libheif.so.1";

struct HeifLibrary {
  decltype(&heif_context_alloc) contextAlloc = nullptr;
  decltype(&heif_context_free) contextFree = nullptr;
  decltype(&heif_context_read_from_memory_without_copy) readFromMemoryWithoutCopy = nullptr;
  decltype(&heif_context_get_primary_image_handle) primaryImageHandle = nullptr;
  decltype(&heif_image_handle_release) handleRelease = nullptr;
  decltype(&heif_image_handle_get_width) handleWidth = nullptr;
  decltype(&heif_image_handle_get_height) handleHeight = nullptr;
  decltype(&heif_image_handle_has_alpha_channel) handleHasAlpha = nullptr;
  decltype(&heif_decode_image) decodeImage = nullptr;
  decltype(&heif_image_release) imageRelease = nullptr;
  decltype(&heif_image_get_width) imageWidth = nullptr;
  decltype(&heif_image_get_height) imageHeight = nullptr;
  decltype(&heif_image_get_plane_readonly) planeReadonly = nullptr;
};

// The library's functions, or null when it (or one of them) is not there; loaded once, from any thread.
const HeifLibrary* heifLibrary() {
  static const platform::Logger log("images");
  static const std::unique_ptr<const HeifLibrary> library = []() -> std::unique_ptr<const HeifLibrary> {
    platform::SystemLibrary opened(kLibraryName);
    auto functions = std::make_unique<HeifLibrary>();
    const auto bind = [&](auto& slot, const char* name) { opened.bind(slot, name); };
    bind(functions->contextAlloc, "heif_context_alloc");
    bind(functions->contextFree, "heif_context_free");
    bind(functions->readFromMemoryWithoutCopy, "heif_context_read_from_memory_without_copy");
    bind(functions->primaryImageHandle, "heif_context_get_primary_image_handle");
    bind(functions->handleRelease, "heif_image_handle_release");
    bind(functions->handleWidth, "heif_image_handle_get_width");
    bind(functions->handleHeight, "heif_image_handle_get_height");
    bind(functions->handleHasAlpha, "heif_image_handle_has_alpha_channel");
    bind(functions->decodeImage, "heif_decode_image");
    bind(functions->imageRelease, "heif_image_release");
    bind(functions->imageWidth, "heif_image_get_width");
    bind(functions->imageHeight, "heif_image_get_height");
    bind(functions->planeReadonly, "heif_image_get_plane_readonly");
    if (!opened.complete()) {
      log.warning("HEIF images cannot be decoded: " + opened.error());
      return nullptr;
    }
    return functions;
  }();
  return library.get();
}

struct HeifContextFree {
  void operator()(heif_context* context) const { heifLibrary()->contextFree(context); }
};
struct HeifHandleRelease {
  void operator()(heif_image_handle* handle) const { heifLibrary()->handleRelease(handle); }
};
struct HeifImageRelease {
  void operator()(heif_image* image) const { heifLibrary()->imageRelease(image); }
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
  const HeifLibrary* heif = heifLibrary();
  if (!heif) return {};
  std::unique_ptr<heif_context, HeifContextFree> context(heif->contextAlloc());
  if (!context) return {};
  // The context reads straight from the caller's buffer, which outlives it.
  if (heif->readFromMemoryWithoutCopy(context.get(), bytes.constData(), static_cast<size_t>(bytes.size()),
                                                 nullptr)
          .code != heif_error_Ok) {
    return {};
  }
  heif_image_handle* rawHandle = nullptr;
  if (heif->primaryImageHandle(context.get(), &rawHandle).code != heif_error_Ok || !rawHandle) return {};
  std::unique_ptr<heif_image_handle, HeifHandleRelease> handle(rawHandle);
  if (!withinAllocationLimit(heif->handleWidth(handle.get()), heif->handleHeight(handle.get()))) {
    return {};
  }
  const bool alpha = heif->handleHasAlpha(handle.get()) != 0;
  heif_image* rawImage = nullptr;
  // Default decoding options apply the file's transformations (rotation, mirroring, crop).
  if (heif->decodeImage(handle.get(), &rawImage, heif_colorspace_RGB,
                        alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr)
              .code != heif_error_Ok ||
      !rawImage) {
    return {};
  }
  std::unique_ptr<heif_image, HeifImageRelease> image(rawImage);
  const int width = heif->imageWidth(image.get(), heif_channel_interleaved);
  const int height = heif->imageHeight(image.get(), heif_channel_interleaved);
  int stride = 0;
  const std::uint8_t* plane = heif->planeReadonly(image.get(), heif_channel_interleaved, &stride);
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

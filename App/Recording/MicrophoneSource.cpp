/*
 * Supplies the plain answers of a capture source, where optional calls do nothing or report none,
 * and turns a raw NV12 frame into a small RGB picture. The picture is made by averaging a box of
 * source pixels for each output pixel and converting that average once.
 */
#include "App/Recording/MicrophoneSource.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "AppCore/RecordingWriter.h"
#include "Platform/SerialExecutor.h"

namespace orvek {

MicrophoneSource::~MicrophoneSource() = default;
// Having nothing to choose counts as chosen, so the caller can go on.
QCoro::Task<bool> MicrophoneSource::choose() { co_return true; }
void MicrophoneSource::endChoosing() {}
void MicrophoneSource::setOnEndedBySystem(std::function<void()>) {}
void MicrophoneSource::setOnContent(std::function<void(std::optional<std::string>)>) {}
std::optional<ScreenArea> MicrophoneSource::recordedArea() const { return std::nullopt; }
std::optional<StreamPointer> MicrophoneSource::streamPointer() const { return std::nullopt; }
// Hands back the task of stop(), so cancelling is finished when stopping is.
QCoro::Task<void> MicrophoneSource::cancel() { return stop(); }
void MicrophoneSource::pause(std::chrono::nanoseconds) {}
void MicrophoneSource::resume(std::chrono::nanoseconds) {}
void MicrophoneSource::setWaveform(std::function<void(std::vector<float>)>) {}
void MicrophoneSource::setOnPreview(std::function<void(ScreenPreview)>) {}
std::optional<double> MicrophoneSource::recordedSeconds() const { return std::nullopt; }
std::optional<std::map<std::string, std::string>> MicrophoneSource::lastCounters() const { return std::nullopt; }

namespace {

// Gives opaque 0xAARRGGBB. Luma 16 with both chroma values at 128 is black, 0xff000000; luma 235
// comes to about 254.9 and rounds to white, 0xffffffff.
std::uint32_t previewRGB(double y, double u, double v) {
  // Video range BT.601.
  const double luma = 1.164 * (y - 16);
  const double cb = u - 128, cr = v - 128;
  // Clamped before the cast, since converting a negative double to unsigned is undefined. The
  // added half rounds, and 255.5 still cuts down to 255.
  auto channel = [](double value) { return static_cast<std::uint32_t>(std::clamp(value, 0.0, 255.0) + 0.5) & 0xff; };
  return 0xff000000u | channel(luma + 1.596 * cr) << 16 | channel(luma - 0.392 * cb - 0.813 * cr) << 8 |
         channel(luma + 2.017 * cb);
}

}  // namespace

// Expects rows packed without padding, luma first and then interleaved U and V; a buffer too short
// for that gives none.
std::optional<ScreenPreview> screenPreviewOf(std::span<const std::byte> nv12, int width, int height) {
  if (width <= 0 || height <= 0) return std::nullopt;
  const auto w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
  // Odd sizes round up: a 5 by 3 frame has 3 by 2 chroma pairs, so 15 + 12 = 27 bytes are needed.
  const std::size_t chromaWidth = (w + 1) / 2, chromaHeight = (h + 1) / 2;
  if (nv12.size() < w * h + chromaWidth * chromaHeight * 2) return std::nullopt;
  const double longest = static_cast<double>(std::max(width, height));
  // Capped at 1, so a small frame is not enlarged.
  const double scale = longest <= 1 ? 1.0 : std::min(1.0, ScreenPreview::longestSide / longest);
  ScreenPreview preview;
  // A very thin frame could round to 0, so each side keeps at least one pixel.
  preview.width = std::max(1, static_cast<int>(std::lround(width * scale)));
  preview.height = std::max(1, static_cast<int>(std::lround(height * scale)));
  preview.pixels.resize(static_cast<std::size_t>(preview.width) * static_cast<std::size_t>(preview.height));
  const auto* luma = reinterpret_cast<const std::uint8_t*>(nv12.data());
  const std::uint8_t* chroma = luma + w * h;
  for (int py = 0; py < preview.height; ++py) {
    // Boxes meet without gap or overlap: 10 rows into 4 gives 0–2, 2–5, 5–7 and 7–10, each end
    // excluded. The lower bound of one row keeps `count` above zero for the division.
    const std::size_t y0 = static_cast<std::size_t>(py) * h / static_cast<std::size_t>(preview.height);
    const std::size_t y1 = std::max(y0 + 1, static_cast<std::size_t>(py + 1) * h / static_cast<std::size_t>(preview.height));
    for (int px = 0; px < preview.width; ++px) {
      const std::size_t x0 = static_cast<std::size_t>(px) * w / static_cast<std::size_t>(preview.width);
      const std::size_t x1 = std::max(x0 + 1, static_cast<std::size_t>(px + 1) * w / static_cast<std::size_t>(preview.width));
      std::uint64_t ys = 0, us = 0, vs = 0, count = 0;
      for (std::size_t y = y0; y < y1; ++y) {
        const std::uint8_t* row = luma + y * w;
        const std::uint8_t* chromaRow = chroma + (y / 2) * chromaWidth * 2;
        for (std::size_t x = x0; x < x1; ++x) {
          ys += row[x];
          // Two neighbouring columns share a pair: x 6 and 7 both read bytes 6 and 7 of the chroma
          // row. Adding it once per luma pixel lets all three sums use the same divisor.
          us += chromaRow[(x / 2) * 2];
          vs += chromaRow[(x / 2) * 2 + 1];
          ++count;
        }
      }
      const double n = static_cast<double>(count);
      preview.pixels[static_cast<std::size_t>(py) * static_cast<std::size_t>(preview.width) + static_cast<std::size_t>(px)] =
          previewRGB(static_cast<double>(ys) / n, static_cast<double>(us) / n, static_cast<double>(vs) / n);
    }
  }
  return preview;
}

}  // namespace orvek

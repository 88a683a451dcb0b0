/*
 * Turns raw PCM buffers into waveform bar heights in two steps. The first rejects unusable
 * layouts, then reads the newest frames of the first plane as floats; the second reduces those
 * floats to one peak per bar and blends it with the previous heights. The caller keeps the heights
 * and passes them back in for the next buffer.
 */
#include "AppCore/PCMLevelMeter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvek {

namespace {

// One sample of a plane as a float in [-1, 1]; the caller checked the bounds.
float sampleAt(const std::byte* p, std::uint32_t bits, std::uint32_t flags) {
  const bool isFloat = flags & AudioBufferView::floatFlag;
  const bool isSigned = flags & AudioBufferView::signedIntegerFlag;
  switch (bits) {
    case 8: {
      auto v = static_cast<std::uint8_t>(*p);
      // Unsigned samples are centred on half their range: byte 128 gives 0, 0 gives -1 and 255
      // gives about 0.992.
      return isSigned ? static_cast<float>(static_cast<std::int8_t>(v)) / 128.0f
                      : (static_cast<float>(v) - 128.0f) / 128.0f;
    }
    case 16: {
      std::uint16_t v;
      // Copied byte by byte because the plane may not be aligned for a 16-bit read.
      std::memcpy(&v, p, 2);
      return isSigned ? static_cast<float>(static_cast<std::int16_t>(v)) / 32768.0f
                      : (static_cast<float>(v) - 32768.0f) / 32768.0f;
    }
    case 32: {
      if (isFloat) {
        float f;
        std::memcpy(&f, p, 4);
        return f;
      }
      std::uint32_t v;
      std::memcpy(&v, p, 4);
      // The division runs in double, which holds every 32-bit integer exactly; float has only 24
      // bits of precision.
      return isSigned ? static_cast<float>(static_cast<double>(static_cast<std::int32_t>(v)) / 2147483648.0)
                      : static_cast<float>((static_cast<double>(v) - 2147483648.0) / 2147483648.0);
    }
    case 64: {
      double d;
      std::memcpy(&d, p, 8);
      return static_cast<float>(d);
    }
    default:
      return 0;
  }
}

}  // namespace

std::optional<std::vector<float>> PCMLevelMeter::samples(const AudioBufferView& buffer, std::size_t n) {
  if (buffer.formatID != AudioBufferView::linearPCM || buffer.frames == 0 || buffer.channelsPerFrame == 0 ||
      buffer.planes.empty()) {
    return std::nullopt;
  }
  const std::uint32_t bits = buffer.bitsPerChannel;
  const bool isFloat = buffer.formatFlags & AudioBufferView::floatFlag;
  if (!(bits == 8 || bits == 16 || bits == 32 || (bits == 64 && isFloat)) || (isFloat && bits < 32)) {
    return std::nullopt;
  }
  const bool interleaved = !(buffer.formatFlags & AudioBufferView::nonInterleavedFlag);
  const std::size_t sampleBytes = bits / 8;
  const std::size_t step = interleaved ? buffer.channelsPerFrame : 1;
  const std::size_t frameBytes = interleaved ? buffer.bytesPerFrame : sampleBytes;
  // A frame must hold one sample of each interleaved channel: 16-bit stereo needs at least 4
  // bytes. This also keeps a zero frame size out of the division below.
  if (frameBytes < sampleBytes * step) return std::nullopt;
  const auto& plane = buffer.planes.front();
  // The stated frame count is capped by the bytes present, so a short plane is never read past its
  // end.
  const std::size_t frames = std::min(buffer.frames, plane.size() / frameBytes);
  if (frames == 0) return std::nullopt;

  const bool direct = isFloat && bits == 32;
  if (!direct) {
    FormatKey key{buffer.formatFlags, buffer.channelsPerFrame, bits, buffer.bytesPerFrame, buffer.sampleRate};
    if (converterFormat_ != key) {
      converterFormat_ = key;
      converted_.clear();
      ++converterChanges_;
    }
  }
  const std::size_t first = frames > n ? frames - n : 0;
  std::vector<float> out;
  out.reserve(frames - first);
  for (std::size_t f = first; f < frames; ++f) {
    out.push_back(sampleAt(plane.data() + f * frameBytes, bits, buffer.formatFlags));
  }
  return out;
}

std::vector<float> PCMLevelMeter::bars(std::span<const float> samples, std::span<const float> previous) {
  const std::size_t k = previous.size();
  const std::size_t m = samples.size();
  std::vector<float> out;
  out.reserve(k);
  for (std::size_t i = 0; i < k; ++i) {
    // Integer bounds split the samples without gaps or overlap: 100 samples over 16 bars give 0 to
    // 5, then 6 to 11. With fewer samples than bars some ranges are empty and have peak 0.
    const std::size_t from = m * i / k;
    const std::size_t to = m * (i + 1) / k;
    float peak = 0;
    for (std::size_t j = from; j < to; ++j) peak = std::max(peak, std::fabs(samples[j]));
    // The power curve lifts quiet sound: a peak of 0.1 gives about 0.51, and peaks above roughly
    // 0.28 reach the cap of 1.
    float level = std::max(std::min(std::pow(peak, 0.65f) * 2.3f, 1.0f), floor);
    // Rises apply at once, while falls keep 80% of the old height: from 1.0 in silence a bar goes
    // to 0.82, then 0.676.
    out.push_back(level >= previous[i] ? level : std::max(0.2f * level + 0.8f * previous[i], floor));
  }
  return out;
}

std::string describeAudioFormat(const std::optional<AudioBufferView>& buffer) {
  if (!buffer) return "no format";
  const auto& b = *buffer;
  // Converting NaN or infinity to an integer is undefined, hence the check first.
  std::string rate = std::isfinite(b.sampleRate) ? std::to_string(static_cast<long long>(b.sampleRate)) : "unknown";
  std::string kind = (b.formatFlags & AudioBufferView::floatFlag)           ? "float"
                     : (b.formatFlags & AudioBufferView::signedIntegerFlag) ? "int"
                                                                            : "uint";
  std::string text = rate + " Hz, " + std::to_string(b.channelsPerFrame) + " ch, " + std::to_string(b.bitsPerChannel) +
                     "-bit " + kind + " in " + std::to_string(b.bytesPerFrame) + " bytes, " +
                     ((b.formatFlags & AudioBufferView::nonInterleavedFlag) ? "non-interleaved" : "interleaved");
  if (b.formatID != AudioBufferView::linearPCM) text += " format " + std::to_string(b.formatID);
  return text;
}

}  // namespace orvek

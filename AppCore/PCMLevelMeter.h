#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvek {

// The stream description of a microphone buffer, as the capture side reports it (GStreamer caps or the sound
// server's sample format) together with the buffer's bytes.
struct AudioBufferView {
  static constexpr std::uint32_t linearPCM = 0x6c70636d;  // 'lpcm'
  static constexpr std::uint32_t floatFlag = 1u << 0;
  static constexpr std::uint32_t signedIntegerFlag = 1u << 2;
  static constexpr std::uint32_t nonInterleavedFlag = 1u << 5;

  std::uint32_t formatID = linearPCM;
  std::uint32_t formatFlags = 0;
  double sampleRate = 0;
  std::uint32_t channelsPerFrame = 0;
  std::uint32_t bitsPerChannel = 0;
  std::uint32_t bytesPerFrame = 0;  // of one channel's plane when non-interleaved
  std::size_t frames = 0;
  // One plane for interleaved data, one per channel otherwise.
  std::vector<std::span<const std::byte>> planes;
};

// Bar heights of the recording waveform from microphone buffers: the last frames of the first channel as floats,
// then a fast rise and slow fall per bar. One meter per recording, used on its queue.
class PCMLevelMeter {
 public:
  static constexpr std::size_t barCount = 16;
  static constexpr float floor = 0.1f;

  // The last n frames of the first channel, oldest first; none when the buffer is not usable linear PCM.
  std::optional<std::vector<float>> samples(const AudioBufferView& buffer, std::size_t n);

  static std::vector<float> bars(std::span<const float> samples, std::span<const float> previous);
  static std::vector<float> quietBars() { return std::vector<float>(barCount, floor); }

  // How many times the meter had to set itself up for a new input format.
  int converterChanges() const noexcept { return converterChanges_; }

 private:
  struct FormatKey {
    std::uint32_t flags = 0, channels = 0, bits = 0, bytesPerFrame = 0;
    double rate = 0;
    friend bool operator==(const FormatKey&, const FormatKey&) = default;
  };
  std::optional<FormatKey> converterFormat_;
  std::vector<float> converted_;
  int converterChanges_ = 0;
};

// One line naming a buffer's audio format for the recording's statistics, e.g.
// "48000 Hz, 1 ch, 32-bit float in 4 bytes, interleaved"; "no format" without a description.
std::string describeAudioFormat(const std::optional<AudioBufferView>& buffer);

}  // namespace orvek

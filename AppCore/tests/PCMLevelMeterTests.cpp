/*
 * Checks how audio buffers become level bars: samples() pulls the newest frames of the first
 * channel out of a buffer, and bars() turns samples and the previous bars into the next ones.
 * Format descriptions for logs are covered as well. The meter object keeps its converter between
 * calls, while bars() keeps nothing, so the caller must pass the last result back in.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "AppCore/PCMLevelMeter.h"

using namespace orvek;

namespace {

// Sixteen samples for sixteen bars give each bar one sample, so any bar shows the level for that
// peak.
std::vector<float> barsFor(float peak, float previous = PCMLevelMeter::floor) {
  std::vector<float> samples(16, peak);
  std::vector<float> prev(16, previous);
  return PCMLevelMeter::bars(samples, prev);
}

TEST(PCMLevelMeter, LevelsRiseAtOnceAndFallSlowly) {
  struct Case {
    float peak;
    float level;
  };
  // Silence rests at 0.1 rather than 0, loud input is capped at 1 from about 0.28 upwards, and the
  // sign of a sample does not matter.
  for (Case c : {Case{0.1f, 0.515f}, Case{0.2f, 0.808f}, Case{0.28f, 1}, Case{1, 1}, Case{0.01f, 0.115f},
                 Case{0.007f, 0.1f}, Case{0, 0.1f}, Case{-1, 1}}) {
    EXPECT_NEAR(barsFor(c.peak)[0], c.level, 0.002) << c.peak;
  }
  std::vector<float> bars = barsFor(1);
  EXPECT_EQ(bars[5], 1);
  std::vector<float> silence(256, 0);
  bars = PCMLevelMeter::bars(silence, bars);
  // A falling bar keeps 80 percent of its old height: 0.2 * 0.1 + 0.8 * 1 = 0.82.
  EXPECT_NEAR(bars[5], 0.2f * 0.1f + 0.8f, 1e-6);
  for (int i = 0; i < 200; ++i) bars = PCMLevelMeter::bars(silence, bars);
  EXPECT_NEAR(bars[5], 0.1f, 1e-6);  // float rounding may leave it a hair above

  // The number of bars comes from the previous ones, so none in means none out.
  EXPECT_TRUE(PCMLevelMeter::bars(silence, {}).empty());
  std::vector<float> few = {1, 1, 1};  // fewer samples than bars: some slices are empty
  auto sparse = PCMLevelMeter::bars(few, std::vector<float>(16, 0.5f));
  // Three samples reach three bars; the other thirteen fall as in silence, here to 0.02 + 0.4 =
  // 0.42.
  EXPECT_EQ(std::count(sparse.begin(), sparse.end(), 1.0f), 3);
  EXPECT_NEAR(sparse[0], 0.2f * 0.1f + 0.8f * 0.5f, 1e-6);
}

// The view only points into the vector, which must outlive it. Six stereo values make three
// frames.
template <class T>
AudioBufferView view(const std::vector<T>& data, std::uint32_t channels, std::uint32_t flags) {
  AudioBufferView b;
  b.formatFlags = flags;
  b.sampleRate = 48000;
  b.channelsPerFrame = channels;
  b.bitsPerChannel = sizeof(T) * 8;
  b.bytesPerFrame = sizeof(T) * channels;
  b.frames = data.size() / channels;
  b.planes = {std::as_bytes(std::span(data))};
  return b;
}

TEST(PCMLevelMeter, SamplesTakeTheLastFramesOfTheFirstChannel) {
  PCMLevelMeter meter;
  // The right channel holds -9, so any mix-up of channels would show in the result.
  std::vector<float> stereo = {0.1f, -9, 0.2f, -9, 0.3f, -9};
  auto left = meter.samples(view(stereo, 2, AudioBufferView::floatFlag), 256);
  ASSERT_TRUE(left);
  EXPECT_EQ(*left, (std::vector<float>{0.1f, 0.2f, 0.3f}));
  auto last2 = meter.samples(view(stereo, 2, AudioBufferView::floatFlag), 2);
  EXPECT_EQ(*last2, (std::vector<float>{0.2f, 0.3f}));
  // Float input is read directly and needs no converter.
  EXPECT_EQ(meter.converterChanges(), 0);

  std::vector<std::int16_t> ints = {16384, -32768, 0};
  auto converted = meter.samples(view(ints, 1, AudioBufferView::signedIntegerFlag), 256);
  ASSERT_TRUE(converted);
  // Scaled by 32768: 16384 becomes 0.5 and the lowest value exactly -1.
  EXPECT_EQ(*converted, (std::vector<float>{0.5f, -1, 0}));
  meter.samples(view(ints, 1, AudioBufferView::signedIntegerFlag), 256);
  EXPECT_EQ(meter.converterChanges(), 1);  // the same format reuses its set-up

  std::vector<float> none;
  EXPECT_FALSE(meter.samples(view(none, 1, AudioBufferView::floatFlag), 256));
  auto compressed = view(stereo, 2, 0);
  compressed.formatID = 0x61616320;
  EXPECT_FALSE(meter.samples(compressed, 256));
  auto lying = view(stereo, 2, AudioBufferView::floatFlag);
  lying.frames = 1000;  // more frames than bytes: only what is there is read
  EXPECT_EQ(meter.samples(lying, 256)->size(), 3u);
}

TEST(PCMLevelMeter, FormatText) {
  std::vector<float> mono(4);
  EXPECT_EQ(describeAudioFormat(view(mono, 1, AudioBufferView::floatFlag)),
            "48000 Hz, 1 ch, 32-bit float in 4 bytes, interleaved");
  std::vector<std::uint8_t> bytes(4);
  // With neither the float nor the signed flag set, samples are described as unsigned.
  EXPECT_EQ(describeAudioFormat(view(bytes, 2, AudioBufferView::nonInterleavedFlag)),
            "48000 Hz, 2 ch, 8-bit uint in 2 bytes, non-interleaved");
  auto aac = view(mono, 1, 0);
  aac.formatID = 0x61616320;
  EXPECT_EQ(describeAudioFormat(aac), "48000 Hz, 1 ch, 32-bit uint in 4 bytes, interleaved format 1633772320");
  EXPECT_EQ(describeAudioFormat(std::nullopt), "no format");
}

}  // namespace

// The recording's sample sink on the capture queue: what one 10 ms microphone buffer and one 1920×1080 screen frame
// cost it (pause check, retiming, the still-screen repeat and the waveform), the writer's own work left out. The
// target is under 30 µs each, so a minute of capture keeps the queue far from busy.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

#include "App/Recording/CaptureSink.h"

namespace {

using namespace std::chrono_literals;

// Takes the samples and does nothing with them.
class NullOutput final : public orvek::CaptureOutput {
 public:
  void appendAudio(const orvek::RecordingAudioSample& sample) override { benchmark::DoNotOptimize(sample.samples.data()); }
  void appendVideo(const orvek::RecordingVideoFrame& frame) override { benchmark::DoNotOptimize(frame.nv12.data()); }
  std::int64_t dropped() const override { return 0; }
};

// A minute of 10 ms microphone buffers with one closed pause behind them; the pacing clock moves 10 ms a buffer,
// so the waveform is computed at its real rate of 30 a second.
void BM_SinkMicrophoneBuffer10ms(benchmark::State& state) {
  NullOutput out;
  double now = 0;
  orvek::CaptureSink sink(out, true, [&] { return now; });
  sink.onWaveform = [](std::vector<float> bars) { benchmark::DoNotOptimize(bars.data()); };
  sink.pause(1s);
  sink.resume(2s);
  auto frame = std::make_shared<const std::vector<std::byte>>(1920 * 1080 * 3 / 2);
  sink.appendScreen(orvek::CaptureVideoFrame{0ns, frame});
  orvek::CaptureAudioBuffer buffer{3s, 10ms, std::vector<float>(480, 0.25f)};
  for (auto _ : state) {
    sink.appendMicrophone(buffer);
    buffer.presentation += 10ms;
    now += 0.01;
    if (buffer.presentation > 63s) buffer.presentation = 3s;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SinkMicrophoneBuffer10ms);

// Screen frames of 1920×1080 at 15 a second; the sink keeps each as the frame it may repeat.
void BM_SinkScreenFrame1080p(benchmark::State& state) {
  NullOutput out;
  orvek::CaptureSink sink(out, true, [] { return 0.0; });
  auto frame = std::make_shared<const std::vector<std::byte>>(1920 * 1080 * 3 / 2);
  orvek::CaptureVideoFrame delivered{0ns, frame};
  for (auto _ : state) {
    sink.appendScreen(delivered);
    delivered.presentation += 66'666'667ns;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SinkScreenFrame1080p);

}  // namespace

BENCHMARK_MAIN();

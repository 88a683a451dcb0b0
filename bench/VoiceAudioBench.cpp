// The voice audio engine at full speed over ten minutes of audio: capture (48 kHz buffers through the canceller
// and the conversion to 24 kHz wire chunks for the consumer) and playback (base64 speech deltas of 0.1 s decoded
// and scheduled until the drain notification). Prints each real-time factor (target: at least 200) with the load
// average, and how many consumer calls ran on the main thread (must be 0).

#include <benchmark/benchmark.h>

#include <QtCore/QByteArray>
#include <QtCore/QCoreApplication>

#include <QCoroTask>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "App/Voice/AudioIO.h"
#include "App/Voice/VoiceDebugLog.h"
#include "Platform/MainQueue.h"
#include "Platform/VirtualScheduler.h"

namespace {

using namespace orvek;

// Ten minutes; ORVEK_VOICE_BENCH_SECONDS sets another length for a quick look.
const double kSeconds = [] {
  const char* text = std::getenv("ORVEK_VOICE_BENCH_SECONDS");
  const double value = text ? std::atof(text) : 0;
  return value > 0 ? value : 600.0;
}();

// The main queue is driven by a virtual scheduler, as in the tests; the engine's own threads run at full speed.
struct Driver {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  void waitUntil(const std::function<bool()>& done) { vs.runUntil(done, std::chrono::minutes(10)); }
  template <typename T>
  T run(QCoro::Task<T>&& task) {
    return vs.run(std::move(task), std::chrono::minutes(1));
  }
};

void report(benchmark::State& state, const char* what, double seconds, std::size_t onMain) {
  double load[3] = {-1, -1, -1};
  if (getloadavg(load, 3) != 3) load[0] = load[1] = load[2] = -1;
  const double factor = seconds > 0 ? kSeconds / seconds : 0;
  std::printf("%s: %.0f s of audio in %.2f s, real-time factor %.0fx (target >= 200x), main-thread calls %zu, "
              "load average %.2f %.2f %.2f\n",
              what, kSeconds, seconds, factor, onMain, load[0], load[1], load[2]);
  std::fflush(stdout);
  state.counters["realtime_factor"] = factor;
  state.counters["main_thread_calls"] = static_cast<double>(onMain);
  state.counters["load1"] = load[0];
}

// Capture: a generator of 2048-frame 48 kHz buffers at full speed stands in for the device.
void BM_VoiceCapture(benchmark::State& state) {
  const bool canceller = state.range(0) != 0;
  for (auto _ : state) {
    Driver driver;
    VoiceDebugLog log;
    platform::SerialExecutor session("voice.audio.session");
    AudioIO::Elements elements;
    const long buffers = std::lround(kSeconds * 48000 / AudioIO::captureBlockFrames);
    elements.source = "audiotestsrc is-live=false wave=sine num-buffers=" + std::to_string(buffers) +
                      " samplesperbuffer=2048 ! capsfilter caps=audio/x-raw,format=S16LE,rate=48000,channels=1";
    elements.sink = "fakesink sync=false";
    elements.captureDeviceAvailable = nullptr;
    elements.voiceProcessing = canceller;
    auto audio = AudioIO::make(log, session, elements);
    std::atomic<std::uint64_t> frames{0};
    std::atomic<std::size_t> onMain{0};
    audio->setOnMicAudio([&](std::vector<std::uint8_t> chunk) {
      if (platform::isMainThread()) ++onMain;
      frames += chunk.size() / 2;
      platform::postToMain([] {});  // wakes the driver
    });
    const auto target = static_cast<std::uint64_t>(static_cast<double>(buffers) * AudioIO::captureBlockFrames / 2 * 0.999);
    const auto start = std::chrono::steady_clock::now();
    driver.run(audio->startOffMain());
    driver.waitUntil([&] { return frames.load() >= target; });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    audio->stop();
    state.SetIterationTime(seconds);
    report(state, canceller ? "capture with echo cancellation" : "capture, conversion only", seconds, onMain);
    driver.run(audio->counters());
    driver.vs.runUntilIdle();
  }
}

// Playback: 6000 base64 deltas of 0.1 s each, decoded and scheduled, timed until the drain notification.
void BM_VoicePlayback(benchmark::State& state) {
  std::vector<std::int16_t> tone(2400);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<std::int16_t>(8000 * std::sin(i * 0.1));
  const QByteArray delta =
      QByteArray(reinterpret_cast<const char*>(tone.data()), static_cast<qsizetype>(tone.size() * 2)).toBase64();
  for (auto _ : state) {
    Driver driver;
    VoiceDebugLog log;
    platform::SerialExecutor session("voice.audio.session");
    AudioIO::Elements elements;
    elements.source = "audiotestsrc is-live=true wave=silence";
    elements.sink = "fakesink sync=false";
    elements.captureDeviceAvailable = nullptr;
    auto audio = AudioIO::make(log, session, elements);
    driver.run(audio->startOffMain());
    bool drained = false;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < static_cast<int>(kSeconds * 10); ++i) {
      const QByteArray bytes = QByteArray::fromBase64(delta);
      audio->enqueuePlayback(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    }
    audio->notifyWhenPlaybackDrains([&] { drained = true; });
    driver.waitUntil([&] { return drained; });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    audio->stop();
    state.SetIterationTime(seconds);
    report(state, "playback through the canceller's far end", seconds, 0);
    driver.run(audio->counters());
    driver.vs.runUntilIdle();
  }
}

BENCHMARK(BM_VoiceCapture)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VoicePlayback)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

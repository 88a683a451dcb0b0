// A minute of screen recording (1920×1080 NV12 at 15 fps with 48 kHz audio, two pauses) through the pauses, the
// retiming and the writer as fast as it goes (goal: at least twice real time on two cores, nothing dropped), and
// encoding a full cursor track (60,000 samples, 5,000 events; goal: under 50 ms).
#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>

#include <QCoroTask>

#include <cmath>
#include <filesystem>
#include <thread>
#include <vector>

#include "AppCore/CursorTrack.h"
#include "AppCore/RecordingSidecarTexts.h"
#include "AppCore/RecordingWriter.h"
#include "Platform/SerialExecutor.h"

namespace {

using namespace std::chrono_literals;
using Time = orvek::RecordingPauses::Time;

// QCoreApplication keeps references to argc and argv, so both are static; the instance is never
// deleted, and later calls return the same one.
QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "bench";
  static char* argv[] = {name, nullptr};
  static auto* instance = new QCoreApplication(argc, argv);
  return *instance;
}

void BM_WriterMinuteOfScreen(benchmark::State& state) {
  app();
  const auto file = std::filesystem::temp_directory_path() / ("bench-recording-" + std::to_string(::getpid()) + ".mp4");
  // NV12 holds a full-size luma plane and half as many chroma bytes: 1920 × 1080 × 3 / 2 =
  // 3,110,400 bytes.
  std::vector<std::byte> frame(1920 * 1080 * 3 / 2);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = std::byte(static_cast<unsigned char>((i * 7) >> 5));
  std::vector<float> samples(1024);
  std::int64_t dropped = 0;
  double seconds = 0;
  for (auto _ : state) {
    // Declared before the writer, so the writer is destroyed first and its queue outlives it.
    platform::SerialExecutor queue("bench-writer");
    orvek::RecordingWriter writer(file, orvek::RecordingFileType::mpeg4, orvek::RecordingVideoSize{1920, 1080}, queue,
                                  std::chrono::minutes(5));
    // The whole feed is one job on the writer's queue; waiting here keeps the locals captured by
    // reference alive until it ends.
    QCoro::waitFor(queue.run([&] {
      orvek::RecordingPauses pauses;
      // Integer division truncates: 66,666,666 ns a frame and 21,333,333 ns for 1024 audio
      // samples.
      const Time frameStep(1'000'000'000 / 15), audioStep(1024LL * 1'000'000'000 / 48000);
      Time nextFrame{}, nextAudio{};
      std::size_t n = 0;
      while (nextFrame < 62s || nextAudio < 62s) {
        const Time now = std::min(nextFrame, nextAudio);
        // Two one-second pauses: 60 s remain.
        for (Time start : {20s, 40s}) {
          // Repeated for each sample inside the second, always with the same boundary time: one at
          // 20.5 s pauses at 20 s, one at 21.5 s resumes at 21 s.
          if (now >= start && now < start + 1s) pauses.pause(start);
          if (now >= start + 1s && now < start + 2s) pauses.resume(start + 1s);
        }
        while (!writer.isReadyForMoreMedia()) std::this_thread::yield();
        // The earlier track goes first and a tie goes to audio, so samples are offered in time
        // order.
        if (nextAudio <= nextFrame) {
          // n runs on across buffers, so the tone (0.0576 × 48000 / 2π ≈ 440 Hz) has no phase jump
          // between them.
          for (auto& s : samples) s = 0.3f * std::sin(float(n++) * 0.0576f);
          orvek::RecordingAudioSample sample{nextAudio, audioStep, samples};
          if (auto offset = pauses.offset(sample.presentation, sample.duration)) {
            writer.appendAudio(orvek::retimedSample(sample, *offset));
          }
          // Advances even when no offset came back and nothing was appended; otherwise the loop
          // would never get past a pause.
          nextAudio += audioStep;
        } else {
          orvek::RecordingVideoFrame video{nextFrame, Time::zero(), frame};
          if (auto offset = pauses.offset(video.presentation, Time::zero())) {
            writer.appendVideo(orvek::retimedSample(video, *offset));
          }
          nextFrame += frameStep;
        }
      }
      dropped = writer.dropped();
    }));
    // Finishing the file is inside the timed loop, so its cost counts too.
    seconds = QCoro::waitFor(writer.finish());
  }
  std::filesystem::remove(file);
  state.counters["dropped"] = static_cast<double>(dropped);
  state.counters["media_s"] = seconds;
  // A rate counter is divided by the elapsed time: 60 s of media in 20 s gives 3.
  state.counters["x_real_time"] =
      benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WriterMinuteOfScreen)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_CursorTrackEncode(benchmark::State& state) {
  orvek::CursorTrack track;
  track.about = orvek::RecordingSidecarTexts::cursorTrackAbout;
  track.recording = "rec.mp4";
  track.video = {1920, 1080};
  track.positionFields = {"t", "x", "y"};
  // Positions wrap at the frame's edges: sample 2000 is {140, 80, 920}.
  for (int i = 0; i < 60000; ++i) track.positions.push_back({i * 0.07, i % 1920, i % 1080});
  for (int i = 0; i < 5000; ++i) {
    track.events.push_back({.t = i * 0.8, .type = "click", .button = "left", .count = 1, .x = i % 1920,
                            .y = i % 1080, .app = "Editor"});
  }
  for (auto _ : state) benchmark::DoNotOptimize(track.encodeJSON());
}
BENCHMARK(BM_CursorTrackEncode)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();

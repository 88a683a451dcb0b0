// The realtime voice session's two hot paths: one 2048-frame microphone chunk turned into its queued frame on the
// serialized sender, and one speech audio delta event (0.1 s of audio) read and handled. Prints the microseconds of
// each (target: under 100 µs).

#include <benchmark/benchmark.h>

#include <QtCore/QByteArray>
#include <QtCore/QCoreApplication>

#include <chrono>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "App/Voice/VoiceDebugLog.h"
#include "App/VoiceMode/OpenAIRealtimeProvider.h"
#include "Platform/VirtualScheduler.h"

namespace {

using namespace orvek;

// A socket whose sends complete at once.
class InstantSocket final : public platform::WebSocketTask {
 public:
  std::uint64_t taskIdentifier() const override { return 1; }
  const platform::UrlRequest& originalRequest() const override { return request_; }
  State state() const override { return State::running; }
  void resume() override {}
  void send(platform::WebSocketMessage message, Completion completion) override {
    // Adds up payload bytes only; the message itself is dropped when the call returns.
    bytes += static_cast<std::size_t>(message.data.size());
    // The completion runs inside send, before it returns, and the empty optional reports no error,
    // so no network wait enters the measured time.
    if (completion) completion(std::nullopt);
  }
  // The callback is dropped without being called, so this socket never delivers a message or a
  // receive error.
  void receive(std::function<void(ReceiveResult)>) override {}
  void sendPing(Completion) override {}
  void cancel(int, QByteArray) override {}
  int closeCode() const override { return 0; }
  QByteArray closeReason() const override { return {}; }
  std::size_t bytes = 0;

 protected:
  std::uint64_t enqueueReceive(std::function<void(ReceiveResult)>) override { return 0; }
  bool withdrawReceive(std::uint64_t) override { return false; }
  void requeueFront(platform::WebSocketMessage) override {}

 private:
  platform::UrlRequest request_;
};

void MicrophoneChunkToFrame(benchmark::State& state) {
  auto sender = std::make_shared<RealtimeWebSocketSender>([](std::string) {});
  auto socket = std::make_shared<InstantSocket>();
  sender->attach(socket);
  // Two bytes for each 16-bit mono sample: 2048 frames make 4096 bytes.
  std::vector<std::uint8_t> chunk(AudioIO::captureBlockFrames * 2);
  // The cast keeps the low eight bits, so i = 9 gives 279 - 256 = 23; as 31 is odd, each run of
  // 256 bytes holds every byte value once.
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>(i * 31);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) OpenAIRealtimeProvider::appendAudio(chunk, *sender);
  // Read after the loop, when iterations() holds the full count; the result is a mean, so a single
  // slow chunk is averaged away.
  const double micros =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(state.iterations());
  std::printf("microphone chunk (2048 frames) to its queued frame: %.1f µs (target < 100 µs)\n", micros);
  state.counters["us_per_chunk"] = micros;
  std::fflush(stdout);
}
BENCHMARK(MicrophoneChunkToFrame);

void AudioDeltaHandled(benchmark::State& state) {
  // Declaration order matters: locals are destroyed in reverse, so the provider handle goes before
  // the log its services point to and before the installed scheduler.
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  VoiceDebugLog log;
  RealtimeSessionServices services;
  services.log = &log;
  auto provider = OpenAIRealtimeProvider::make("k", services);
  // 2400 samples of two bytes are 0.1 s at 24 kHz; these 4800 bytes become 6400 base64 characters
  // in the event.
  const QByteArray pcm(2400 * 2, '\x11');
  const std::string event =
      R"({"type":"response.output_audio.delta","response_id":"r","item_id":"i","delta":")" +
      pcm.toBase64().toStdString() + "\"}";
  const auto start = std::chrono::steady_clock::now();
  // The same event, ids included, is handled each time, and this loop itself never runs the
  // virtual scheduler.
  for (auto _ : state) provider->handleServerText(event);
  const double micros =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(state.iterations());
  std::printf("audio delta event (0.1 s) handled: %.1f µs (target < 100 µs)\n", micros);
  state.counters["us_per_event"] = micros;
  std::fflush(stdout);
  // Stopped after the clock is read, so teardown stays out of the figure.
  provider->stop();
}
BENCHMARK(AudioDeltaHandled);

}  // namespace

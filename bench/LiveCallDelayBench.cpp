// How late a live call plays the agent's voice: a loopback call (the app's transport against the test's answering
// webrtcbin peer, saying a sentence every 2.8 s) through a private PulseAudio and a private PipeWire's PulseAudio
// service, from when the peer sent each sentence to when the sound server's monitor had it, beside the server's own
// latency (a click through a plain sink of the call speaker's settings). Reports, per server, the delay at steady
// state, after 0.3 s and 0.6 s of the agent's words queued while the call connected (its last sentence) and what the
// client adds over the server's latency, in milliseconds. One iteration: each call takes about 13 s of sound.
#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>

#include <string>

#include "CallDelay.h"
#include "LoopbackCall.h"
#include "TestSupport/PrivateSoundServer.h"
#include "TestSupport/SpeechFiles.h"
#include "TestSupport/TempDir.h"

namespace {

using namespace orvek;

// The delay of the last sentence heard of a call whose agent began `backlog` seconds before it connected.
double lastSentenceDelay(const testsupport::Speech& speech, const std::string& server,
                         testsupport::SoundRecorder& recorder, double backlog) {
  loopback::Call call(loopback::AnsweringPeer::voiceSource, "audiotestsrc is-live=true wave=sine freq=440 volume=0.5",
                      "pulsesink server=" + server);
  constexpr double gap = 0.4;
  call.peer.speak(speech.samples, gap, 0, {}, backlog);
  const std::size_t since = recorder.sampleCount();
  call.start();
  if (!testsupport::pumpUntil([&] { return call.done; }, loopback::callLimitMs) || call.failure) return 0;
  if (!testsupport::pumpUntil([&] { return recorder.sampleCount() - since > 13 * 48000; }, 3 * loopback::callLimitMs)) {
    return 0;
  }
  const auto all = recorder.samples();
  const std::vector<float> heard(all.begin() + static_cast<std::ptrdiff_t>(since), all.end());
  const auto match = testsupport::matchSpeech(heard, 48000, speech.samples, speech.rate, 0.8, loopback::playoutCatchUp);
  const double period = static_cast<double>(speech.samples.size()) / speech.rate + gap;
  const auto delays = loopback::sentenceDelays(
      match, recorder.firstSampleUs() + static_cast<std::int64_t>(since) * 1000 / 48, call.peer.startedUs(), period);
  return delays.empty() ? 0 : delays.back().delaySeconds;
}

template <typename Server>
void measure(benchmark::State& state) {
  testsupport::TempDir dir;
  const auto speech = testsupport::makeSpeech(dir.path(), "The build finished and every test passed.", 48000);
  if (speech.wav.empty()) {
    state.SkipWithError("espeak-ng and sox are needed");
    return;
  }
  Server server;
  if (!server.ready()) {
    state.SkipWithError("the sound server is not installed");
    return;
  }
  const auto recorder = server.record();
  double latency = 0, steady = 0, backlog = 0, longBacklog = 0;
  for (auto _ : state) {
    latency = loopback::soundServerLatency(server.server(), *recorder);
    steady = lastSentenceDelay(speech, server.server(), *recorder, 0);
    backlog = lastSentenceDelay(speech, server.server(), *recorder, 0.3);
    longBacklog = lastSentenceDelay(speech, server.server(), *recorder, 0.6);
  }
  state.counters["server_latency_ms"] = 1000 * latency;
  state.counters["call_delay_ms"] = 1000 * steady;
  state.counters["added_ms"] = 1000 * (steady - latency);
  state.counters["after_backlog_ms"] = 1000 * backlog;
  state.counters["after_long_backlog_ms"] = 1000 * longBacklog;
}

void BM_LiveCallDelayPulseAudio(benchmark::State& state) { measure<testsupport::PrivatePulseAudio>(state); }
void BM_LiveCallDelayPipeWire(benchmark::State& state) { measure<testsupport::PrivatePipeWire>(state); }
BENCHMARK(BM_LiveCallDelayPulseAudio)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_LiveCallDelayPipeWire)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

#pragma once

// Measuring how late a loopback call's agent is heard: the sound server's own latency (a click through a plain sink
// of the call's speaker's settings, from when it was due to when the server's monitor had it) and each sentence's
// delay from when the peer sent it to when the monitor had it. Shared by the call tests and the call benchmark.
//
//   const double latency = loopback::soundServerLatency(pulse.server(), *recorder);
//   auto match = testsupport::matchSpeech(heard, 48000, sent, 48000, 0.8, loopback::playoutCatchUp);
//   auto delays = loopback::sentenceDelays(match, firstHeardUs, peer.startedUs(), period);

#include <gst/gst.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport/PrivateSoundServer.h"
#include "TestSupport/SpeechMatch.h"

namespace orvek::loopback {

// How much of a voiced window the call's playout may take out while it catches up (one pitch period of at most
// 10 ms in three 20 ms frames), for matchSpeech.
inline constexpr double playoutCatchUp = 0.2;

// The sink the call's speaker is, as the call configures it: PulseAudio's sink with twice its default buffer.
inline std::string callSpeakerSettings(const std::string& server) {
  gint64 bufferUs = 200000;
  if (GstElement* sink = gst_element_factory_make("pulsesink", nullptr)) {
    g_object_get(sink, "buffer-time", &bufferUs, nullptr);
    gst_object_unref(gst_object_ref_sink(sink));
  }
  return "pulsesink server=" + server + " buffer-time=" + std::to_string(2 * bufferUs);
}

// The sound server's own latency, in seconds: a live source plays a click through the call speaker's sink, and the
// monitor (`recorder`) is searched for it; 0 when it was not heard.
inline double soundServerLatency(const std::string& server, testsupport::SoundRecorder& recorder) {
  gst_init(nullptr, nullptr);
  const std::string description = "appsrc name=src is-live=true format=time "
                                  "caps=audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved ! " +
                                  callSpeakerSettings(server);
  GstElement* pipeline = gst_parse_launch(description.c_str(), nullptr);
  if (!pipeline) return 0;
  GstClock* clock = gst_system_clock_obtain();
  gst_pipeline_use_clock(GST_PIPELINE(pipeline), clock);
  GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), "src");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  const std::size_t heardBefore = recorder.sampleCount();
  constexpr GstClockTime piece = 20 * GST_MSECOND;
  constexpr GstClockTime clickAt = 1 * GST_SECOND;
  const GstClockTime base = gst_element_get_base_time(pipeline);
  for (GstClockTime pts = 0; pts < clickAt + GST_SECOND; pts += piece) {
    GstClockID due = gst_clock_new_single_shot_id(clock, base + pts);
    gst_clock_id_wait(due, nullptr);
    gst_clock_id_unref(due);
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, 960 * 2, nullptr);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    auto* out = reinterpret_cast<std::int16_t*>(map.data);
    for (std::size_t i = 0; i < 960; ++i) out[i] = pts == clickAt && i < 240 ? (i % 2 ? 20000 : -20000) : 0;
    gst_buffer_unmap(buffer, &map);
    GST_BUFFER_PTS(buffer) = pts;
    GST_BUFFER_DURATION(buffer) = piece;
    GstFlowReturn ret = GST_FLOW_OK;
    g_signal_emit_by_name(source, "push-buffer", buffer, &ret);
    gst_buffer_unref(buffer);
  }
  // The monitor has it a little after the sink played it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::optional<std::int64_t> heardUs;
  while (!heardUs && std::chrono::steady_clock::now() < until) {
    heardUs = recorder.firstSoundUs(0.2f, heardBefore);
    if (!heardUs) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(source);
  gst_object_unref(pipeline);
  gst_object_unref(clock);
  if (!heardUs) return 0;
  return static_cast<double>(*heardUs - static_cast<std::int64_t>((base + clickAt) / 1000)) / 1e6;
}

// When a sentence was heard (seconds into what the recorder had) and how long after the peer sent it.
struct SentenceDelay {
  double heardAtSeconds = 0;
  double delaySeconds = 0;
};

// The delay of each sentence of `match`, found in what a recorder had from `firstHeardUs` on; the peer began at
// `startedUs` and says its utterance every `periodSeconds` (the utterance and the gap after it), so a sentence heard
// less than a period after it was sent is the saying before it.
inline std::vector<SentenceDelay> sentenceDelays(const testsupport::SpeechMatch& match, std::int64_t firstHeardUs,
                                                 std::int64_t startedUs, double periodSeconds) {
  std::vector<SentenceDelay> delays;
  for (const auto& sentence : match.sentences) {
    const double since = static_cast<double>(firstHeardUs - startedUs) / 1e6 + sentence.startSeconds;
    if (since < 0) continue;
    const double delay = since - std::floor(since / periodSeconds) * periodSeconds;
    delays.push_back({sentence.startSeconds, delay});
  }
  return delays;
}

}  // namespace orvek::loopback

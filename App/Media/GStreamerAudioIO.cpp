#include "App/Media/MediaParts.h"
#include "App/Media/SpeakerPlaying.h"
#include "App/Voice/AudioIO.h"

#include <gst/audio/gstaudiobasesink.h>
#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <future>
#include <mutex>
#include <numbers>
#include <optional>
#include <sstream>
#include <type_traits>
#include <string_view>
#include <utility>

#include "Platform/MainQueue.h"

namespace orvek {
namespace {

using Level = VoiceDebugLog::Level;

void initGStreamerOnce() {
  static std::once_flag once;
  std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

bool hasFactory(const char* name) {
  GstElementFactory* factory = gst_element_factory_find(name);
  if (!factory) return false;
  gst_object_unref(factory);
  return true;
}

void setIfPresent(GstElement* element, const char* property, gboolean value) {
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), property)) g_object_set(element, property, value, nullptr);
}

// Tags every element of `bin` that talks to the sound server as a call, so the server may lower other audio.
void tagAsCall(GstElement* bin) {
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(bin));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* element = GST_ELEMENT(g_value_get_object(&item));
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), "stream-properties")) {
      GstStructure* props = gst_structure_new("props", "media.role", G_TYPE_STRING, "phone", nullptr);
      g_object_set(element, "stream-properties", props, nullptr);
      gst_structure_free(props);
    }
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
}

// Playback has nothing to play until speech arrives, so its sink must not hold the start waiting for a first buffer.
void noPreroll(GstElement* bin) {
  GstIterator* it = gst_bin_iterate_sinks(GST_BIN(bin));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    setIfPresent(GST_ELEMENT(g_value_get_object(&item)), "async", FALSE);
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
}

// The sound device's sink in a sink description: the one audio sink that keeps a clock of its own (what its sound
// server reports it has played); none for sinks that only take buffers (files, fakes, test sinks).
GstAudioBaseSink* speakerOf(GstElement* bin) {
  GstAudioBaseSink* found = nullptr;
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(bin));
  GValue item = G_VALUE_INIT;
  while (!found && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* element = GST_ELEMENT(g_value_get_object(&item));
    if (GST_IS_AUDIO_BASE_SINK(element) && GST_AUDIO_BASE_SINK(element)->provided_clock) {
      found = GST_AUDIO_BASE_SINK(element);
    }
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return found;
}

std::string shortestRate(double rate) {
  std::ostringstream out;
  out << rate;
  std::string text = out.str();
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

struct BusError {
  std::string message;
  std::string debug;
  GstObject* origin = nullptr;  // owned
  ~BusError() {
    if (origin) gst_object_unref(origin);
  }
};

std::optional<BusError> popBusError(GstElement* pipeline) {
  GstBus* bus = gst_element_get_bus(pipeline);
  std::optional<BusError> out;
  if (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    out.emplace();
    out->message = error ? error->message : "";
    out->debug = debug ? debug : "";
    out->origin = GST_MESSAGE_SRC(message) ? GST_OBJECT(gst_object_ref(GST_MESSAGE_SRC(message))) : nullptr;
    g_clear_error(&error);
    g_free(debug);
    gst_message_unref(message);
  }
  gst_object_unref(bus);
  return out;
}

bool cameFrom(const BusError& error, GstElement* element) {
  if (!error.origin || !element) return false;
  return error.origin == GST_OBJECT(element) || gst_object_has_as_ancestor(error.origin, GST_OBJECT(element));
}

std::atomic<std::uint64_t> probeCounter{0};

// The longest device buffer of the sound sinks in `bin` ("buffer-time", microseconds), in nanoseconds.
GstClockTime deviceBufferTime(GstElement* bin) {
  GstClockTime longest = 0;
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(bin));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* element = G_OBJECT(g_value_get_object(&item));
    GParamSpec* bufferTime = g_object_class_find_property(G_OBJECT_GET_CLASS(element), "buffer-time");
    if (bufferTime && bufferTime->value_type == G_TYPE_INT64) {
      gint64 micros = 0;
      g_object_get(element, "buffer-time", &micros, nullptr);
      if (micros > 0) longest = std::max(longest, static_cast<GstClockTime>(micros) * GST_USECOND);
    }
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return longest;
}

// Speech arrives at the pace it is spoken, give or take the network's jitter; after an underrun the timeline
// restarts this far beyond the present, so neither the first piece nor a slightly late next one lands behind what
// the speaker is already taking and is cut. A sound sink's clock already counts its device's buffer (the present is
// what is heard now), so the lead covers only the trip through the converters and a device's small write-ahead
// (PulseAudio reads a segment of 10 ms ahead; PipeWire's PulseAudio service a quantum of about 21 ms, which 20 ms
// missed now and then, and 30 ms cut the first piece after an underrun now and then): more only delays the first
// word (the first sound comes about this lead less 6 ms after the first piece on PulseAudio, 12 to 22 ms over it on
// PipeWire's service).
constexpr GstClockTime kPlaybackLead = 35 * GST_MSECOND;

// The echo canceller's working rate (it takes 8, 16, 32 or 48 kHz).
constexpr int kDspRate = 48000;
constexpr double kDrainSlackFrames = 16;

// Runs fn on `executor` and waits for it (inline when already there). What fn holds is released there before the
// caller wakes, so nothing of it outlives the call on either thread.
template <typename F>
auto runBlocking(platform::SerialExecutor& executor, F fn) -> decltype(fn()) {
  using R = decltype(fn());
  if (executor.isCurrent()) return fn();
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  auto held = std::make_shared<std::optional<F>>(std::move(fn));
  executor.dispatch([held, promise]() mutable {
    if constexpr (std::is_void_v<R>) {
      (**held)();
      held->reset();
      promise->set_value();
    } else {
      R result = (**held)();
      held->reset();
      promise->set_value(std::move(result));
    }
  });
  held.reset();
  return future.get();
}

}  // namespace

// ---- The engine's state, owned by its executor ----

struct AudioIO::Impl {
  struct Marker {
    std::uint64_t startFrame;  // frames pushed before the marker since the last flush
    std::function<void()> done;
    GstClockTime endPts = 0;   // where the marker ends on the playback timeline
    bool taken = false;        // the sink has taken everything before it
    bool written = false;      // and finished with it (what matters for a sink that is not a sound device)
    std::uint64_t id = 0;
    GstClockTime wakeAt = GST_CLOCK_TIME_NONE;  // when a wake-up to check it again is due
  };

  // Handed to GStreamer's callbacks, which run on streaming threads and only post to the engine's executor.
  struct Bridge {
    std::weak_ptr<AudioIO> self;  // locked on the engine's executor before `impl` is touched
    Impl* impl = nullptr;
    platform::SerialExecutor* audio = nullptr;
    // The source's first caps, which start waits for (the only state shared with a streaming thread).
    std::mutex capsMutex;
    std::condition_variable capsArrived;
    std::optional<std::pair<double, int>> inputFormat;
    std::string inputFormatName;
    // The playback timeline as it reaches the sink, kept on the sink's streaming thread: where the last buffer
    // ended, and whether the next one starts a new stretch of sound (the first, or one after the speaker ran dry).
    GstClockTime playedUntil = GST_CLOCK_TIME_NONE;
    std::atomic<bool> soundStarts{true};
    // Where pieces are placed at the sound device's sink itself, kept on its streaming thread, and how much later than
    // its own time the current stretch plays there.
    SpeakerTimeline speakerTimeline;
    std::atomic<GstClockTime> placedLater{0};
    // Where the newest stretch of sound pushed into the playback timeline after the speaker ran dry starts, set before
    // its first piece is pushed.
    std::atomic<GstClockTime> newestStretch{GST_CLOCK_TIME_NONE};
  };

  VoiceDebugLog* log = nullptr;
  Elements elements;
  std::string probeName;

  GstElement* pipeline = nullptr;
  GstElement* sourceBin = nullptr;
  GstElement* dsp = nullptr;
  GstElement* appsrc = nullptr;
  GstElement* sinkBin = nullptr;
  // The sound device's sink inside sinkBin (absent for other sinks), owned by the pipeline.
  GstAudioBaseSink* speaker = nullptr;
  std::shared_ptr<Bridge> bridge;

  bool running = false;
  bool voiceProcessing = false;
  std::uint64_t micFramesSent = 0;
  std::uint64_t playbackFramesScheduled = 0;
  double cuePhase = 0;
  MicConsumer onMicAudio;
  // Playback bookkeeping since the last flush: frames pushed, frames the sink has taken (in wire frames), markers.
  std::uint64_t pushedFrames = 0;
  double sinkFrames = 0;
  std::vector<Marker> markers;
  std::uint64_t lastMarkerId = 0;
  GstClockTime nextPts = 0;
  // A sound device's buffer (0 for other sinks): a drain waits for the device to play what its sink took.
  GstClockTime outputDelay = 0;

  void logLine(std::string text, Level level) {
    VoiceDebugLog* target = log;
    platform::postToMain([target, text = std::move(text), level] { target->log("audio", text, level); });
  }

  void teardown() {
    disarmWakes();
    if (pipeline) {
      gst_element_set_state(pipeline, GST_STATE_NULL);
      gst_object_unref(pipeline);
    }
    pipeline = sourceBin = dsp = appsrc = sinkBin = nullptr;
    speaker = nullptr;
  }

  void releaseMarkers() {
    disarmWakes();
    for (auto& marker : markers) platform::postToMain(std::move(marker.done));
    markers.clear();
  }

  // Builds the pipeline in the NULL state. Throws AudioIOError for a source or conversion that cannot be made.
  void build(bool withDsp, const std::weak_ptr<AudioIO>& self, platform::SerialExecutor* audio);
  void start(const std::weak_ptr<AudioIO>& self, platform::SerialExecutor* audio);
  void stopRoutine();
  void deliverMic(std::vector<std::uint8_t> chunk);
  void push(std::vector<float> samples);
  void sinkTook(std::size_t frames, int rate);
  void sinkFlushed() { sinkFrames = 0; }
  // The pipeline's running time now (0 before it runs) and its latency: what is at running time t is heard at
  // t + latency.
  GstClockTime runningTime() const {
    GstClockTime present = 0;
    if (GstClock* clock = pipeline ? gst_element_get_clock(pipeline) : nullptr) {
      const GstClockTime now = gst_clock_get_time(clock);
      const GstClockTime base = gst_element_get_base_time(pipeline);
      present = now > base ? now - base : 0;
      gst_object_unref(clock);
    }
    return present;
  }
  GstClockTime latency() const {
    GstClockTime latency = 0;
    if (!pipeline) return latency;
    GstQuery* query = gst_query_new_latency();
    if (gst_element_query(pipeline, query)) {
      gboolean live = FALSE;
      GstClockTime min = 0;
      gst_query_parse_latency(query, &live, &min, nullptr);
      if (GST_CLOCK_TIME_IS_VALID(min)) latency = min;
    }
    gst_query_unref(query);
    return latency;
  }
  // How far the sound server's playback is behind where the speaker placed it on the pipeline's clock: what the
  // server reports it has played, against the mapping the sink writes by. A starved server falls behind the clock
  // and catches up later; what was placed at running time t is heard at t + latency + this.
  GstClockTime speakerLag() const {
    if (!speaker || !pipeline) return 0;
    GstClock* own = speaker->provided_clock;
    GstClock* clock = gst_element_get_clock(pipeline);
    if (!own || !clock) {
      if (clock) gst_object_unref(clock);
      return 0;
    }
    GstClockTime internal = 0;
    GstClockTime external = 0;
    gst_clock_get_calibration(own, &internal, &external, nullptr, nullptr);
    const GstClockTime played = gst_clock_get_internal_time(own);
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    if (!GST_CLOCK_TIME_IS_VALID(played) || played < internal || now < external) return 0;
    const GstClockTimeDiff lag = GST_CLOCK_DIFF(played - internal, now - external);
    return lag > 0 ? static_cast<GstClockTime>(lag) : 0;
  }
  // Asks to hear once the sink has finished with what it is taking now; then the markers up to `id` are written.
  void confirmWritten(std::uint64_t id);
  void markWritten(std::uint64_t id);
  // Calls the markers that have been heard; arms a wake-up for one taken but still in the device's buffer.
  void releaseHeardMarkers();
  void disarmWakes() {
    for (GstClockID id : wakes) {
      gst_clock_id_unschedule(id);
      gst_clock_id_unref(id);
    }
    wakes.clear();
  }
  std::vector<GstClockID> wakes;
};

namespace {

GstFlowReturn onMicSample(GstElement* sink, gpointer data) {
  auto* bridge = static_cast<AudioIO::Impl::Bridge*>(data);
  GstSample* sample = nullptr;
  g_signal_emit_by_name(sink, "pull-sample", &sample);
  if (!sample) return GST_FLOW_OK;
  std::vector<std::uint8_t> copy;
  if (GstBuffer* buffer = gst_sample_get_buffer(sample)) {
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      copy.assign(map.data, map.data + map.size);
      gst_buffer_unmap(buffer, &map);
    }
  }
  gst_sample_unref(sample);
  if (copy.empty()) return GST_FLOW_OK;
  bridge->audio->dispatch([weak = bridge->self, impl = bridge->impl, copy = std::move(copy)]() mutable {
    if (auto self = weak.lock()) impl->deliverMic(std::move(copy));
  });
  return GST_FLOW_OK;
}

GstPadProbeReturn onSourceCaps(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* bridge = static_cast<AudioIO::Impl::Bridge*>(data);
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
  GstCaps* caps = nullptr;
  gst_event_parse_caps(event, &caps);
  const GstStructure* s = caps ? gst_caps_get_structure(caps, 0) : nullptr;
  int rate = 0;
  int channels = 0;
  std::string format;
  if (s) {
    gst_structure_get_int(s, "rate", &rate);
    gst_structure_get_int(s, "channels", &channels);
    if (const char* f = gst_structure_get_string(s, "format")) format = f;
  }
  {
    std::lock_guard lock(bridge->capsMutex);
    bridge->inputFormat = std::make_pair(static_cast<double>(rate), channels);
    bridge->inputFormatName = format;
  }
  bridge->capsArrived.notify_all();
  return GST_PAD_PROBE_REMOVE;
}

// Bytes per sample of a raw audio format name ("S16LE", "F32LE", "U8", "S24_32LE", ...).
int sampleBytes(std::string_view format) {
  if (format.starts_with("F64")) return 8;
  if (format.starts_with("S8") || format.starts_with("U8")) return 1;
  if (format.find("_32") != std::string_view::npos || format.starts_with("F32") || format.starts_with("S32") ||
      format.starts_with("U32")) {
    return 4;
  }
  if (format.starts_with("S24") || format.starts_with("U24")) return 3;
  if (format.starts_with("S20") || format.starts_with("U20") || format.starts_with("S18") || format.starts_with("U18")) {
    return 3;
  }
  return 2;
}

GstPadProbeReturn onSinkData(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  auto* bridge = static_cast<AudioIO::Impl::Bridge*>(data);
  if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstCaps* caps = gst_pad_get_current_caps(pad);
    int rate = 0;
    int channels = 1;
    int bytesPerSample = 4;
    if (caps) {
      const GstStructure* s = gst_caps_get_structure(caps, 0);
      gst_structure_get_int(s, "rate", &rate);
      gst_structure_get_int(s, "channels", &channels);
      if (const char* f = gst_structure_get_string(s, "format")) bytesPerSample = sampleBytes(f);
      gst_caps_unref(caps);
    }
    const std::size_t bpf = static_cast<std::size_t>(std::max(1, channels) * bytesPerSample);
    const std::size_t frames = gst_buffer_get_size(buffer) / bpf;
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    if (GST_CLOCK_TIME_IS_VALID(pts)) {
      // A buffer that begins after the last one ended (beyond a millisecond's rounding) starts a new stretch.
      if (!GST_CLOCK_TIME_IS_VALID(bridge->playedUntil) || pts > bridge->playedUntil + GST_MSECOND) {
        bridge->soundStarts = true;
      }
      const GstClockTime duration = GST_BUFFER_DURATION_IS_VALID(buffer)
                                        ? GST_BUFFER_DURATION(buffer)
                                        : (rate > 0 ? gst_util_uint64_scale(frames, GST_SECOND, rate) : 0);
      bridge->playedUntil = pts + duration;
    }
    if (rate > 0 && frames > 0) {
      bridge->audio->dispatch([weak = bridge->self, impl = bridge->impl, frames, rate] {
        if (auto self = weak.lock()) impl->sinkTook(frames, rate);
      });
    }
  } else if (info->type & GST_PAD_PROBE_TYPE_EVENT_FLUSH) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) {
      bridge->playedUntil = GST_CLOCK_TIME_NONE;
      bridge->audio->dispatch([weak = bridge->self, impl = bridge->impl] {
        if (auto self = weak.lock()) impl->sinkFlushed();
      });
    }
  }
  return GST_PAD_PROBE_OK;
}

// How the speaker keeps to the pipeline's clock. Left to itself, the sink corrects any skew between the two clocks as
// it plays, by writing over or past what it had queued: when a busy sound server falls 20 ms behind the clock,
// queued speech is cut. Here the sink realigns only where a stretch of sound starts (the first, or one after the
// speaker ran dry), where nothing queued is lost; within a stretch it plays everything it was given, late if the
// server is late (the drain waits for the server, see releaseHeardMarkers).
void keepSpeakerInStep(GstAudioBaseSink*, GstClockTime external, GstClockTime internal, GstClockTimeDiff* skew,
                       GstAudioBaseSinkDiscontReason, gpointer data) {
  if (!skew) return;  // a report of a resynchronisation, nothing to decide
  auto* bridge = static_cast<AudioIO::Impl::Bridge*>(data);
  *skew = bridge->soundStarts.exchange(false) ? GST_CLOCK_DIFF(external, internal) : 0;
}

// What reaches the speaker after its sound server has played past its place plays late rather than lost, and the rest
// of the stretch at that delay (SpeakerTimeline), which the drain waits for too; each such move is logged.
GstPadProbeReturn placeLateSpeech(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* bridge = static_cast<AudioIO::Impl::Bridge*>(data);
  const auto placed = bridge->speakerTimeline.place(info, bridge->newestStretch.load());
  if (!placed) {
    if (!GST_CLOCK_TIME_IS_VALID(bridge->speakerTimeline.nextRunning)) bridge->placedLater = 0;
    return GST_PAD_PROBE_OK;
  }
  bridge->placedLater = placed->later;
  if (placed->late) {
    bridge->audio->dispatch([weak = bridge->self, impl = bridge->impl, behind = placed->behind, later = placed->later] {
      if (auto self = weak.lock()) {
        impl->logLine("playback fell " + std::to_string(behind / GST_MSECOND) +
                          " ms behind the sound server; it plays " + std::to_string(later / GST_MSECOND) + " ms late",
                      Level::warn);
      }
    });
  }
  return GST_PAD_PROBE_OK;
}

GstElement* element(const char* factory, const char* name = nullptr) { return gst_element_factory_make(factory, name); }

}  // namespace

void AudioIO::Impl::build(bool withDsp, const std::weak_ptr<AudioIO>& self, platform::SerialExecutor* audio) {
  teardown();
  bridge = std::make_shared<Bridge>();
  bridge->self = self;
  bridge->impl = this;
  bridge->audio = audio;

  GError* error = nullptr;
  GstElement* source = gst_parse_bin_from_description(elements.source.c_str(), TRUE, &error);
  if (!source) {
    const std::string message = error ? error->message : "unknown";
    g_clear_error(&error);
    logLine("input format: sr=0.0 ch=0 common=0", Level::info);
    logLine("invalid input format \u2014 no mic? running in simulator without mic? (" + message + ")", Level::error);
    throw AudioIOError(AudioIOError::audioDomain, 1, "No microphone available");
  }
  GstElement* sink = gst_parse_bin_from_description(elements.sink.c_str(), TRUE, &error);
  if (!sink) {
    const std::string message = error ? error->message : "unknown";
    g_clear_error(&error);
    gst_object_unref(gst_object_ref_sink(source));
    logLine("engine.start failed: " + message, Level::error);
    logLine("engine start path failed: AudioIOEngineStartFailed: " + message, Level::error);
    throw AudioIOError::engineFailure("AudioIOEngineStartFailed", message);
  }
  tagAsCall(source);
  tagAsCall(sink);
  noPreroll(sink);
  if ((speaker = speakerOf(sink))) {
    bridge->speakerTimeline.speaker = speaker;
    // keepSpeakerInStep realigns the sink where a stretch starts; a stretch begins kPlaybackLead ahead of the clock,
    // and a piece that fell further behind than that is behind what plays.
    bridge->speakerTimeline.fallsBehindBy = kPlaybackLead;
    gst_audio_base_sink_set_custom_slaving_callback(speaker, keepSpeakerInStep, bridge.get(), nullptr);
    g_object_set(speaker, "slave-method", GST_AUDIO_BASE_SINK_SLAVE_CUSTOM, nullptr);
    if (GstPad* pad = gst_element_get_static_pad(GST_ELEMENT(speaker), "sink")) {
      gst_pad_add_probe(pad,
                        GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM |
                                        GST_PAD_PROBE_TYPE_EVENT_FLUSH),
                        placeLateSpeech, bridge.get(), nullptr);
      gst_object_unref(pad);
    }
  }

  pipeline = gst_pipeline_new("voice-audio");
  // The pipeline would run on the microphone's clock (the most upstream one offered), which stands still whenever
  // the capture stalls; the speaker, following it, would drift from its own device and resynchronise mid-speech.
  // Both ends follow the system's monotonic clock instead, which neither device can hold up; a speaker whose server
  // falls behind it realigns only between stretches of sound (keepSpeakerInStep).
  GstClock* steady = gst_system_clock_obtain();
  g_object_set(steady, "clock-type", GST_CLOCK_TYPE_MONOTONIC, nullptr);
  gst_pipeline_use_clock(GST_PIPELINE(pipeline), steady);
  gst_object_unref(steady);
  sourceBin = source;
  sinkBin = sink;
  GstElement* inConvert = element("audioconvert");
  GstElement* inResample = element("audioresample");
  GstElement* outConvert = element("audioconvert");
  GstElement* outResample = element("audioresample");
  GstElement* micSink = element("appsink");
  appsrc = element("appsrc");
  GstElement* playConvert = element("audioconvert");
  GstElement* playResample = element("audioresample");
  GstElement* probe = nullptr;
  GstElement* probeConvert = nullptr;
  GstElement* probeResample = nullptr;
  dsp = nullptr;
  if (withDsp) {
    dsp = element("webrtcdsp");
    probe = element("webrtcechoprobe", probeName.c_str());
    probeConvert = element("audioconvert");
    probeResample = element("audioresample");
  }
  gst_bin_add_many(GST_BIN(pipeline), source, sink, nullptr);
  bool complete = inConvert && inResample && outConvert && outResample && micSink && appsrc && playConvert &&
                  playResample && (!withDsp || (dsp && probe && probeConvert && probeResample));
  for (GstElement* e : {inConvert, inResample, outConvert, outResample, micSink, appsrc, playConvert, playResample,
                        dsp, probe, probeConvert, probeResample}) {
    if (e) gst_bin_add(GST_BIN(pipeline), e);
  }

  GstCaps* wire = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate", G_TYPE_INT, wireRate,
                                      "channels", G_TYPE_INT, 1, "layout", G_TYPE_STRING, "interleaved", nullptr);
  GstCaps* play = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "F32LE", "rate", G_TYPE_INT, wireRate,
                                      "channels", G_TYPE_INT, 1, "layout", G_TYPE_STRING, "interleaved", nullptr);
  if (complete) {
    g_object_set(micSink, "caps", wire, "sync", FALSE, "async", FALSE, "emit-signals", TRUE, "max-buffers", 0u,
                 nullptr);
    g_signal_connect_data(micSink, "new-sample", G_CALLBACK(onMicSample), bridge.get(), nullptr, GConnectFlags(0));
    g_object_set(appsrc, "caps", play, "format", GST_FORMAT_TIME, "is-live", TRUE, "max-bytes",
                 static_cast<guint64>(0), "block", FALSE, nullptr);
    if (withDsp) {
      g_object_set(dsp, "probe", probeName.c_str(), nullptr);
      setIfPresent(dsp, "echo-cancel", TRUE);
      setIfPresent(dsp, "noise-suppression", TRUE);
      setIfPresent(dsp, "gain-control", TRUE);
      setIfPresent(dsp, "delay-agnostic", TRUE);
      // The canceller and its far end run on one fixed format, so neither waits for the other to negotiate.
      GstCaps* dspCaps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate", G_TYPE_INT,
                                             kDspRate, "channels", G_TYPE_INT, 1, "layout", G_TYPE_STRING,
                                             "interleaved", nullptr);
      complete = gst_element_link_many(source, inConvert, inResample, nullptr) &&
                 gst_element_link_filtered(inResample, dsp, dspCaps) &&
                 gst_element_link_many(dsp, outConvert, outResample, nullptr) &&
                 gst_element_link_filtered(outResample, micSink, wire) &&
                 gst_element_link_many(appsrc, probeConvert, probeResample, nullptr) &&
                 gst_element_link_filtered(probeResample, probe, dspCaps) &&
                 gst_element_link_many(probe, playConvert, playResample, sink, nullptr);
      gst_caps_unref(dspCaps);
    } else {
      complete = gst_element_link_many(source, inConvert, inResample, outConvert, outResample, nullptr) &&
                 gst_element_link_filtered(outResample, micSink, wire) &&
                 gst_element_link_many(appsrc, playConvert, playResample, sink, nullptr);
    }
  }
  gst_caps_unref(wire);
  gst_caps_unref(play);
  if (!complete) {
    teardown();
    logLine("could not build mic converter " + elements.source + " -> audio/x-raw, format=S16LE, rate=24000, "
            "channels=1",
            Level::error);
    throw AudioIOError(AudioIOError::audioDomain, 2, "Mic converter init failed");
  }
  if (GstPad* pad = gst_element_get_static_pad(source, "src")) {
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, onSourceCaps, bridge.get(), nullptr);
    gst_object_unref(pad);
  }
  if (GstPad* pad = gst_element_get_static_pad(sink, "sink")) {
    gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_FLUSH), onSinkData,
                      bridge.get(), nullptr);
    gst_object_unref(pad);
  }
}

void AudioIO::Impl::start(const std::weak_ptr<AudioIO>& self, platform::SerialExecutor* audio) {
  if (running) return;
  if (elements.captureDeviceAvailable && !elements.captureDeviceAvailable()) {
    logLine("input format: sr=0.0 ch=0 common=0", Level::info);
    logLine("invalid input format \u2014 no mic? running in simulator without mic?", Level::error);
    throw AudioIOError(AudioIOError::audioDomain, 1, "No microphone available");
  }
  bool withDsp = elements.voiceProcessing;
  if (withDsp && !(hasFactory("webrtcdsp") && hasFactory("webrtcechoprobe"))) {
    logLine("setVoiceProcessingEnabled failed: the webrtcdsp element is not installed", Level::warn);
    withDsp = false;
  }
  for (;;) {
    build(withDsp, self, audio);
    const GstStateChangeReturn change = gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstStateChangeReturn settled = change;
    if (change == GST_STATE_CHANGE_ASYNC) settled = gst_element_get_state(pipeline, nullptr, nullptr, 5 * GST_SECOND);
    if (settled != GST_STATE_CHANGE_FAILURE) break;

    const auto error = popBusError(pipeline);
    const std::string message = error ? error->message : "state change failed";
    if (withDsp && error && cameFrom(*error, dsp)) {
      logLine("setVoiceProcessingEnabled failed: " + message, Level::warn);
      withDsp = false;
      continue;
    }
    const bool fromSource = !error || cameFrom(*error, sourceBin);
    teardown();
    if (fromSource) {
      logLine("input format: sr=0.0 ch=0 common=0", Level::info);
      logLine("invalid input format \u2014 no mic? running in simulator without mic? (" + message + ")", Level::error);
      throw AudioIOError(AudioIOError::audioDomain, 1, "No microphone available");
    }
    logLine("engine.start failed: " + message, Level::error);
    auto failure = AudioIOError::engineFailure("AudioIOEngineStartFailed", message,
                                               error && !error->debug.empty() ? std::optional(error->debug)
                                                                              : std::nullopt);
    logLine(std::string("engine start path failed: ") + failure.what(), Level::error);
    throw failure;
  }
  voiceProcessing = withDsp;
  if (withDsp) logLine("voice processing (AEC+NS+AGC) enabled", Level::info);
  outputDelay = deviceBufferTime(sinkBin);

  // The source's format, once it has negotiated (a live device does so at once).
  std::optional<std::pair<double, int>> format;
  std::string formatName;
  {
    std::unique_lock lock(bridge->capsMutex);
    bridge->capsArrived.wait_for(lock, std::chrono::seconds(2), [&] { return bridge->inputFormat.has_value(); });
    format = bridge->inputFormat;
    formatName = bridge->inputFormatName;
  }
  const double rate = format ? format->first : 0.0;
  logLine("input format: sr=" + shortestRate(rate) + " ch=" + std::to_string(format ? format->second : 0) +
              " common=" + (formatName.empty() ? "0" : formatName),
          Level::info);
  running = true;
  pushedFrames = 0;
  sinkFrames = 0;
  nextPts = 0;
  logLine("engine started. mic " + shortestRate(rate) + "Hz -> 24kHz PCM16", Level::info);
}

void AudioIO::Impl::stopRoutine() {
  if (!running) return;
  running = false;
  teardown();
  releaseMarkers();
  logLine("engine stopped. mic-frames=" + std::to_string(micFramesSent) +
              " playback-frames=" + std::to_string(playbackFramesScheduled),
          Level::info);
}

void AudioIO::Impl::deliverMic(std::vector<std::uint8_t> chunk) {
  if (!running) return;
  const std::size_t frames = chunk.size() / 2;
  if (frames == 0) return;
  chunk.resize(frames * 2);
  micFramesSent += frames;
  if (onMicAudio) onMicAudio(std::move(chunk));
}

void AudioIO::Impl::push(std::vector<float> samples) {
  const std::size_t frames = samples.size();
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, frames * sizeof(float), nullptr);
  if (!buffer) return;
  gst_buffer_fill(buffer, 0, samples.data(), frames * sizeof(float));
  // A continuous timeline; after a pause or a flush it restarts ahead of what the speaker takes now.
  const GstClockTime now = runningTime();
  const GstClockTime pts = std::max(now + kPlaybackLead, nextPts);
  const GstClockTime duration = gst_util_uint64_scale(frames, GST_SECOND, wireRate);
  GST_BUFFER_PTS(buffer) = pts;
  GST_BUFFER_DURATION(buffer) = duration;
  // A new stretch of sound once what was given before has run out by the clock (the speaker ran dry); speech that
  // merely comes a little late goes on the stretch it was part of.
  if (now >= nextPts) bridge->newestStretch = pts;
  nextPts = pts + duration;
  GstFlowReturn ret = GST_FLOW_OK;
  g_signal_emit_by_name(appsrc, "push-buffer", buffer, &ret);
  gst_buffer_unref(buffer);
  pushedFrames += frames;
  playbackFramesScheduled += frames;
}

void AudioIO::Impl::sinkTook(std::size_t frames, int rate) {
  sinkFrames += static_cast<double>(frames) * wireRate / rate;
  // A marker has played once the sink has taken what was scheduled before it. Resamplers (those in front of the
  // canceller's far end, or one to the sink's rate) hold back a little over one marker's length until more audio
  // comes, so with one on the way the last kDrainSlackFrames (under a millisecond) before the marker count as taken.
  const bool resampled = voiceProcessing || rate != wireRate;
  std::optional<std::uint64_t> taken;
  for (auto& marker : markers) {
    const auto before = static_cast<double>(marker.startFrame);
    if (!marker.taken && (resampled ? sinkFrames + kDrainSlackFrames > before : sinkFrames >= before)) {
      marker.taken = true;
      taken = marker.id;
    }
  }
  // The count is made as a buffer goes into the sink, before the sink has written it (a sink busy writing may still
  // drop it when it stops): other sinks than a sound device's are done with it once the push returns.
  if (taken && outputDelay == 0) confirmWritten(*taken);
  releaseHeardMarkers();
}

void AudioIO::Impl::confirmWritten(std::uint64_t id) {
  GstPad* into = sinkBin ? gst_element_get_static_pad(sinkBin, "sink") : nullptr;
  GstPad* feeding = into ? gst_pad_get_peer(into) : nullptr;
  if (into) gst_object_unref(into);
  if (!feeding) {
    markWritten(id);
    return;
  }
  struct Pending {
    std::shared_ptr<Bridge> bridge;
    std::uint64_t id;
  };
  // Called once the pad feeding the sink is not pushing: at once when it is idle, else as its current push returns.
  gst_pad_add_probe(
      feeding, GST_PAD_PROBE_TYPE_IDLE,
      [](GstPad*, GstPadProbeInfo*, gpointer data) -> GstPadProbeReturn {
        const auto* pending = static_cast<Pending*>(data);
        pending->bridge->audio->dispatch([weak = pending->bridge->self, impl = pending->bridge->impl, id = pending->id] {
          if (auto self = weak.lock()) impl->markWritten(id);
        });
        return GST_PAD_PROBE_REMOVE;
      },
      new Pending{bridge, id}, [](gpointer data) { delete static_cast<Pending*>(data); });
  gst_object_unref(feeding);
}

void AudioIO::Impl::markWritten(std::uint64_t id) {
  for (auto& marker : markers) {
    if (marker.taken && marker.id <= id) marker.written = true;
  }
  releaseHeardMarkers();
}

void AudioIO::Impl::releaseHeardMarkers() {
  // A sound device plays what its sink took only after its buffer: a marker is heard once the pipeline's clock has
  // passed the marker's end plus the pipeline's latency plus however far the sound server has fallen behind (as it
  // reports what it has played; a wake-up that finds it further behind waits again) plus how much later than its own
  // time the speaker plays the stretch (placeLateSpeech). Other sinks count what they took as played.
  GstClockTime now = 0;
  GstClockTime latency = 0;
  GstClock* clock = nullptr;
  if (outputDelay > 0 && pipeline) {
    clock = gst_element_get_clock(pipeline);
    now = runningTime();
    latency = this->latency() + speakerLag() + bridge->placedLater.load();
  }
  std::vector<Marker> due;
  for (auto it = markers.begin(); it != markers.end();) {
    if (!it->taken || (outputDelay == 0 && !it->written)) {
      ++it;
      continue;
    }
    const GstClockTime heardAt = it->endPts + latency;
    if (outputDelay == 0 || !clock || now >= heardAt) {
      due.push_back(std::move(*it));
      it = markers.erase(it);
      continue;
    }
    if (!GST_CLOCK_TIME_IS_VALID(it->wakeAt) || heardAt > it->wakeAt) {
      it->wakeAt = heardAt;
      GstClockID id = gst_clock_new_single_shot_id(clock, gst_element_get_base_time(pipeline) + heardAt);
      auto* ref = new std::shared_ptr<Bridge>(bridge);
      gst_clock_id_wait_async(
          id,
          [](GstClock*, GstClockTime, GstClockID, gpointer data) -> gboolean {
            const auto& b = *static_cast<std::shared_ptr<Bridge>*>(data);
            b->audio->dispatch([weak = b->self, impl = b->impl] {
              if (auto self = weak.lock()) impl->releaseHeardMarkers();
            });
            return TRUE;
          },
          ref, [](gpointer data) { delete static_cast<std::shared_ptr<Bridge>*>(data); });
      wakes.push_back(id);
    }
    ++it;
  }
  if (clock) gst_object_unref(clock);
  for (auto& marker : due) platform::postToMain(std::move(marker.done));
}

// ---- AudioIO ----

AudioIO::AudioIO(VoiceDebugLog& log, platform::SerialExecutor& sessionExecutor, Elements elements)
    : impl_(std::make_unique<Impl>()),
      sessionExecutor_(sessionExecutor),
      audio_(std::make_unique<platform::SerialExecutor>("voice.audio.io")) {
  impl_->log = &log;
  impl_->elements = std::move(elements);
  impl_->probeName = "voice-echo-probe-" + std::to_string(++probeCounter);
}

std::shared_ptr<AudioIO> AudioIO::makeGStreamer(VoiceDebugLog& log, platform::SerialExecutor& sessionExecutor,
                                               Elements elements) {
  initGStreamerOnce();
  for (const char* factory : {"appsrc", "appsink", "audioconvert", "audioresample"}) {
    if (!hasFactory(factory)) {
      platform::postToMain([target = &log] { target->log("audio", "failed to build core formats", Level::error); });
      return nullptr;
    }
  }
  return std::shared_ptr<AudioIO>(new AudioIO(log, sessionExecutor, std::move(elements)));
}

AudioIO::~AudioIO() {
  // The streaming threads end here; nothing of GStreamer calls back afterwards.
  impl_->teardown();
  impl_->releaseMarkers();
  if (audio_->isCurrent()) {
    // The last reference went on the engine's own executor, which cannot end its own thread.
    platform::postToMain([executor = std::shared_ptr<platform::SerialExecutor>(audio_.release())] {});
  }
}

QCoro::Task<void> AudioIO::startOffMain() {
  // Kept alive by this frame; the hops below capture only plain pointers (temporaries of a co_await expression
  // must not own anything).
  const std::shared_ptr<AudioIO> self = shared_from_this();
  AudioIO* engine = self.get();
  std::exception_ptr failure = co_await sessionExecutor_.run([engine]() -> std::exception_ptr {
    return runBlocking(*engine->audio_, [engine]() -> std::exception_ptr {
      try {
        engine->impl_->start(engine->weak_from_this(), engine->audio_.get());
        return nullptr;
      } catch (...) {
        return std::current_exception();
      }
    });
  });
  if (failure) std::rethrow_exception(failure);
}

void AudioIO::stop() {
  sessionExecutor_.dispatch([self = shared_from_this()] {
    runBlocking(*self->audio_, [&self] { self->impl_->stopRoutine(); });
  });
}

void AudioIO::setOnMicAudio(MicConsumer consumer) {
  audio_->dispatch([weak = weak_from_this(), consumer = std::move(consumer)]() mutable {
    if (auto self = weak.lock()) self->impl_->onMicAudio = std::move(consumer);
  });
}

void AudioIO::enqueuePlayback(std::vector<std::uint8_t> chunk) {
  if (chunk.empty()) return;
  audio_->dispatch([weak = weak_from_this(), chunk = std::move(chunk)] {
    auto self = weak.lock();
    if (!self || !self->impl_->running || chunk.size() < 2) return;
    self->impl_->push(pcm16ToFloat(chunk.data(), chunk.size()));
  });
}

void AudioIO::flushPlayback() {
  audio_->dispatch([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self || !self->impl_->running) return;
    Impl& d = *self->impl_;
    // The source drops its queue when it leaves PLAYING; a flush through the rest of the branch drops what the
    // converters and the sink hold; then the source plays again, with a new segment.
    gst_element_set_state(d.appsrc, GST_STATE_READY);
    if (GstPad* src = gst_element_get_static_pad(d.appsrc, "src")) {
      if (GstPad* peer = gst_pad_get_peer(src)) {
        gst_pad_send_event(peer, gst_event_new_flush_start());
        gst_pad_send_event(peer, gst_event_new_flush_stop(FALSE));
        gst_object_unref(peer);
      }
      gst_object_unref(src);
    }
    gst_element_sync_state_with_parent(d.appsrc);
    d.pushedFrames = 0;
    d.nextPts = 0;
    // What a dropped marker waited for will never play; its caller hears of it now.
    d.releaseMarkers();
  });
}

void AudioIO::notifyWhenPlaybackDrains(std::function<void()> done, std::function<void(double)> due) {
  audio_->dispatch([weak = weak_from_this(), done = std::move(done), due = std::move(due)]() mutable {
    auto self = weak.lock();
    if (!self || !self->impl_->running) {
      platform::postToMain(std::move(done));
      return;
    }
    Impl& d = *self->impl_;
    d.markers.push_back(Impl::Marker{d.pushedFrames, std::move(done)});
    d.markers.back().id = ++d.lastMarkerId;
    d.push(std::vector<float>(drainMarkerFrames, 0.0f));
    d.markers.back().endPts = d.nextPts;
    if (due) {
      const GstClockTime heardAt = d.nextPts + d.latency() + d.bridge->placedLater.load();
      const GstClockTime now = d.runningTime();
      const double seconds = heardAt > now ? static_cast<double>(heardAt - now) / GST_SECOND : 0.0;
      platform::postToMain([due = std::move(due), seconds] { due(seconds); });
    }
  });
}

void AudioIO::playCue(std::vector<double> frequencies, double toneDuration, double amplitude) {
  std::vector<double> kept;
  for (double f : frequencies) {
    if (f > 0) kept.push_back(f);
  }
  if (kept.empty() || !(toneDuration > 0) || !(amplitude > 0)) return;
  audio_->dispatch([weak = weak_from_this(), kept = std::move(kept), toneDuration, amplitude] {
    auto self = weak.lock();
    if (!self) return;
    Impl& d = *self->impl_;
    if (!d.running) {
      d.logLine("scheduleCue dropped: engine not running", Level::warn);
      return;
    }
    auto samples = synthesizeCue(kept, toneDuration, amplitude, wireRate, d.cuePhase);
    if (!samples.empty()) d.push(std::move(samples));
  });
}

QCoro::Task<AudioIO::Counters> AudioIO::counters() {
  const std::shared_ptr<AudioIO> self = shared_from_this();
  const Impl* d = impl_.get();
  co_return co_await audio_->run([d] {
    return Counters{d->micFramesSent, d->playbackFramesScheduled, d->running, d->voiceProcessing};
  });
}

// Whether the desktop offers an audio capture device (the media module's captureDeviceAvailable).
bool gstreamerCaptureDeviceAvailable() {
  initGStreamerOnce();
  GstDeviceMonitor* monitor = gst_device_monitor_new();
  gst_device_monitor_add_filter(monitor, "Audio/Source", nullptr);
  bool found = false;
  if (gst_device_monitor_start(monitor)) {
    GList* devices = gst_device_monitor_get_devices(monitor);
    found = devices != nullptr;
    g_list_free_full(devices, gst_object_unref);
    gst_device_monitor_stop(monitor);
  }
  gst_object_unref(monitor);
  return found;
}

}  // namespace orvek

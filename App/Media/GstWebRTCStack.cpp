#include "App/LiveCall/GstWebRTCStack.h"

#include <gst/audio/gstaudiobasesink.h>
#include <gst/audio/gstaudiosink.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cmath>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <vector>

#include "App/LiveCall/GstWebRTCSession.h"
#include "App/LiveCall/LiveCallPlayout.h"
#include "App/Media/SpeakerPlaying.h"

namespace orvek {

namespace gstwebrtc {

namespace {

// libgstwebrtc's GstWebRTCSessionDescription, whose header comes with a development package that would pull in far
// more than it is worth; webrtcbin copies and frees it through its registered boxed type.
enum class SDPType : int { offer = 1, pranswer = 2, answer = 3, rollback = 4 };
struct SessionDescription {
  SDPType type;
  GstSDPMessage* sdp;
};

struct PromiseState {
  std::function<void(const GstStructure*, bool)> done;
  std::atomic<bool> called{false};
  void call(const GstStructure* reply, bool answered) {
    if (!called.exchange(true) && done) done(reply, answered);
  }
};

}  // namespace

std::optional<std::string> sdpText(const GValue* boxed) {
  if (!boxed || !G_VALUE_HOLDS_BOXED(boxed)) return std::nullopt;
  const auto* description = static_cast<const SessionDescription*>(g_value_get_boxed(boxed));
  if (!description || !description->sdp) return std::nullopt;
  gchar* text = gst_sdp_message_as_text(description->sdp);
  if (!text) return std::nullopt;
  std::string result(text);
  g_free(text);
  return result;
}

std::optional<std::string> descriptionProperty(GstElement* webrtc, const char* property) {
  GParamSpec* param = g_object_class_find_property(G_OBJECT_GET_CLASS(webrtc), property);
  if (!param) return std::nullopt;
  GValue value = G_VALUE_INIT;
  g_value_init(&value, param->value_type);
  g_object_get_property(G_OBJECT(webrtc), property, &value);
  auto text = sdpText(&value);
  g_value_unset(&value);
  return text;
}

bool setDescription(GstElement* webrtc, const char* signal, const char* type, const std::string& sdp,
                    GstPromise* promise) {
  GstSDPMessage* message = nullptr;
  if (gst_sdp_message_new_from_text(sdp.c_str(), &message) != GST_SDP_OK || !message) {
    if (message) gst_sdp_message_free(message);
    return false;
  }
  SessionDescription description{std::string_view(type) == "offer" ? SDPType::offer : SDPType::answer, message};
  // The signal's boxed argument is copied on emission, so the description can live on the stack.
  g_signal_emit_by_name(webrtc, signal, &description, promise);
  gst_sdp_message_free(message);
  return true;
}

GstPromise* promise(std::function<void(const GstStructure* reply, bool answered)> done) {
  auto* state = new PromiseState{std::move(done)};
  return gst_promise_new_with_change_func(
      [](GstPromise* promise, gpointer data) {
        auto* state = static_cast<PromiseState*>(data);
        const bool answered = gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED;
        state->call(answered ? gst_promise_get_reply(promise) : nullptr, answered);
      },
      state,
      [](gpointer data) {
        auto* state = static_cast<PromiseState*>(data);
        state->call(nullptr, false);
        delete state;
      });
}

double linearLevel(const GstStructure* structure) {
  const GValue* rms = gst_structure_get_value(structure, "rms");
  if (!rms) return 0;
  double loudest = -200;
  auto take = [&](const GValue* item) {
    if (item && G_VALUE_HOLDS_DOUBLE(item)) loudest = std::max(loudest, g_value_get_double(item));
  };
  if (GST_VALUE_HOLDS_LIST(rms) || GST_VALUE_HOLDS_ARRAY(rms)) {
    const guint n = GST_VALUE_HOLDS_LIST(rms) ? gst_value_list_get_size(rms) : gst_value_array_get_size(rms);
    for (guint i = 0; i < n; ++i) {
      take(GST_VALUE_HOLDS_LIST(rms) ? gst_value_list_get_value(rms, i) : gst_value_array_get_value(rms, i));
    }
  } else if (G_VALUE_HOLDS_BOXED(rms)) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (G_VALUE_TYPE(rms) == g_type_from_name("GValueArray")) {
      if (auto* array = static_cast<GValueArray*>(g_value_get_boxed(rms))) {
        for (guint i = 0; i < array->n_values; ++i) take(g_value_array_get_nth(array, i));
      }
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  if (!std::isfinite(loudest)) return 0;
  return std::clamp(std::pow(10.0, loudest / 20.0), 0.0, 1.0);
}

std::optional<std::string> replyError(const GstStructure* reply) {
  if (!reply || !gst_structure_has_field(reply, "error")) return std::nullopt;
  GError* error = nullptr;
  gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
  std::string message = error && error->message ? error->message : "WebRTC error";
  if (error) g_error_free(error);
  return message;
}

void withoutPortMapping(GstElement* webrtc) {
  GObject* ice = nullptr;
  g_object_get(webrtc, "ice-agent", &ice, nullptr);
  if (!ice) return;
  // libnice's own agent, behind the ICE object GStreamer's nice plugin makes.
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) {
    GObject* agent = nullptr;
    g_object_get(ice, "agent", &agent, nullptr);
    if (agent) {
      if (g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp")) g_object_set(agent, "upnp", FALSE, nullptr);
      g_object_unref(agent);
    }
  }
  g_object_unref(ice);
}

}  // namespace gstwebrtc

namespace {

std::exception_ptr stackError(const std::string& message) { return std::make_exception_ptr(std::runtime_error(message)); }

// What the pipeline's callbacks share with the connection; every signal connection holds a reference, so it outlives
// the last callback.
struct Shared : std::enable_shared_from_this<Shared> {
  std::mutex lock;
  std::shared_ptr<WebRTCPeerDelegate> delegate;
  bool channelReports = true;
  double inputLevel = 0;
  double outputLevel = 0;
  std::vector<std::pair<guint, std::string>> candidates;
  GstElement* pipeline = nullptr;
  GstElement* playback = nullptr;  // the first element of the fixed playback chain
  GstAudioBaseSink* speaker = nullptr;  // the playback chain's sound sink, when it has a clock of its own (the pipeline owns it)
  GstElement* microphone = nullptr;  // the microphone's bin, once the track is added (the pipeline owns it)
  bool playbackLinked = false;
  // The agent's liveness: when its last packet or message came (monotonic microseconds; 0 before the first), and
  // whether the connection is reported lost for its silence.
  std::atomic<gint64> lastHeardUs{0};
  bool silent = false;
  GstClockID watchdog = nullptr;

  std::shared_ptr<WebRTCPeerDelegate> reporter() {
    std::lock_guard guard(lock);
    return delegate;
  }
};
using SharedRef = std::shared_ptr<Shared>;

template <typename Callback>
void connect(gpointer instance, const char* signal, Callback callback, const SharedRef& shared) {
  g_signal_connect_data(
      instance, signal, G_CALLBACK(callback), new SharedRef(shared),
      [](gpointer data, GClosure*) { delete static_cast<SharedRef*>(data); }, GConnectFlags(0));
}

Shared& sharedOf(gpointer data) { return **static_cast<SharedRef*>(data); }

// The data channel's "ready-state" by its nick, so the numbering of the enumeration does not matter.
int channelState(GObject* channel) {
  GParamSpec* param = g_object_class_find_property(G_OBJECT_GET_CLASS(channel), "ready-state");
  if (!param || !G_IS_PARAM_SPEC_ENUM(param)) return WebRTCDataChannel::closed;
  gint value = 0;
  g_object_get(channel, "ready-state", &value, nullptr);
  const GEnumValue* entry = g_enum_get_value(G_PARAM_SPEC_ENUM(param)->enum_class, value);
  const std::string nick = entry && entry->value_nick ? entry->value_nick : "";
  if (nick == "connecting" || nick == "new") return WebRTCDataChannel::connecting;
  if (nick == "open") return WebRTCDataChannel::open;
  if (nick == "closing") return WebRTCDataChannel::closing;
  return WebRTCDataChannel::closed;
}

GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer data) {
  Shared& shared = sharedOf(data);
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ELEMENT) {
    const GstStructure* structure = gst_message_get_structure(message);
    if (structure && gst_structure_has_name(structure, "level")) {
      const std::string source = GST_MESSAGE_SRC_NAME(message) ? GST_MESSAGE_SRC_NAME(message) : "";
      const double level = gstwebrtc::linearLevel(structure);
      std::lock_guard guard(shared.lock);
      (source == "inlevel" ? shared.inputLevel : shared.outputLevel) = level;
    }
  } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_LATENCY) {
    // The agent's stream joins a running pipeline (its jitter buffer and decoder come with it): the speaker must
    // learn the new latency, or it plays each packet too late and drops it.
    if (GstElement* pipeline = shared.pipeline) {
      gst_element_call_async(
          pipeline, [](GstElement* element, gpointer) { gst_bin_recalculate_latency(GST_BIN(element)); }, nullptr,
          nullptr);
    }
  } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    // A device or element failure leaves the call without sound: the microphone's own is said as such, any other
    // is a failed connection.
    GstElement* microphone = nullptr;
    {
      std::lock_guard guard(shared.lock);
      microphone = shared.microphone;
    }
    GstObject* origin = GST_MESSAGE_SRC(message);
    const bool fromMicrophone = microphone && origin &&
                                (origin == GST_OBJECT(microphone) ||
                                 gst_object_has_as_ancestor(origin, GST_OBJECT(microphone)));
    if (auto delegate = shared.reporter()) {
      if (fromMicrophone) {
        delegate->microphoneFailed();
      } else {
        delegate->connectionState(4);
      }
    }
  }
  return GST_BUS_DROP;
}

void onConnectionState(GstElement* webrtc, GParamSpec*, gpointer data) {
  gint state = 0;
  g_object_get(webrtc, "connection-state", &state, nullptr);
  if (auto delegate = sharedOf(data).reporter()) delegate->connectionState(state);
}

void onIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
  Shared& shared = sharedOf(data);
  std::shared_ptr<WebRTCPeerDelegate> delegate;
  {
    std::lock_guard guard(shared.lock);
    if (candidate) {
      std::string text = candidate;
      if (text.starts_with("a=")) text.erase(0, 2);
      shared.candidates.emplace_back(mline, std::move(text));
    }
    delegate = shared.delegate;
  }
  if (delegate) delegate->iceCandidate();
}

void heard(Shared& shared) { shared.lastHeardUs.store(g_get_monotonic_time()); }

// An agent that stops sending (gone without a word, or cut off) is noticed by its silence: the agent's audio
// never pauses (silence is sent as packets too), so this long without a packet or a message is a lost connection,
// reported as the stack reports one; packets that come again report it back.
constexpr gint64 kSilenceLostUs = 4 * G_USEC_PER_SEC;
constexpr GstClockTime kWatchdogInterval = 500 * GST_MSECOND;

gboolean onWatchdog(GstClock*, GstClockTime, GstClockID, gpointer data) {
  Shared& shared = sharedOf(data);
  const gint64 last = shared.lastHeardUs.load();
  if (last == 0) return TRUE;
  const gint64 quiet = g_get_monotonic_time() - last;
  std::optional<int> report;
  {
    std::lock_guard guard(shared.lock);
    if (!shared.delegate) return TRUE;
    if (!shared.silent && quiet > kSilenceLostUs) {
      shared.silent = true;
      shared.outputLevel = 0;  // nothing is heard from the agent any more
      report = 3;              // disconnected
    } else if (shared.silent && quiet < kSilenceLostUs / 4) {
      shared.silent = false;
      report = 2;  // connected
    }
  }
  if (report) {
    if (auto delegate = shared.reporter()) delegate->connectionState(*report);
  }
  return TRUE;
}

// How long the jitter buffer holds each of the agent's packets (webrtcbin's own default is 200 ms).
constexpr guint kJitterLatencyMs = 80;

// The speaker can tell its latency only once it knows the format, when the agent's first samples are already on
// their way; played before the pipeline has learnt that latency, they count as late and are dropped: the start of
// what the agent says first would be lost. So the first samples wait at the decoder, the format gone ahead, until
// the pipeline has taken in the speaker's latency (well within the jitter buffer's, which they are stamped against).
void holdUntilTheSpeakerKnowsItsLatency(GstElement* decode, Shared& shared) {
  GstPad* out = gst_element_get_static_pad(decode, "src");
  if (!out) return;
  gst_pad_add_probe(
      out, GstPadProbeType(GST_PAD_PROBE_TYPE_BLOCK | GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
      [](GstPad* pad, GstPadProbeInfo* info, gpointer user) -> GstPadProbeReturn {
        struct Release {
          GstPad* pad;
          gulong probe;
        };
        auto* release = new Release{GST_PAD(gst_object_ref(pad)), GST_PAD_PROBE_INFO_ID(info)};
        gst_element_call_async(
            sharedOf(user).pipeline,
            [](GstElement* pipeline, gpointer data) {
              gst_bin_recalculate_latency(GST_BIN(pipeline));
              auto* held = static_cast<Release*>(data);
              gst_pad_remove_probe(held->pad, held->probe);
            },
            release,
            [](gpointer data) {
              auto* held = static_cast<Release*>(data);
              gst_object_unref(held->pad);
              delete held;
            });
        return GST_PAD_PROBE_OK;  // held until the release removes this probe
      },
      new SharedRef(shared.shared_from_this()), [](gpointer user) { delete static_cast<SharedRef*>(user); });
  gst_object_unref(out);
}

// What the agent says while the call still connects is queued on its side and arrives in one burst once the
// connection is up. The jitter buffer, timing packets against the sender's clock, first stamps the burst as it came
// and, seconds later, takes the on-time packets after it for a shift of the sender's clock and moves their times back
// by the backlog: the speaker, seeing the times jump, resynchronises over the agent's first words. The agent's audio
// therefore plays as one continuous timeline: each piece follows the one before it, or starts at its own time when
// that is later (after a pause or a loss). Queued words play whole, as late as the backlog was long.
// A piece can also reach the speaker after the sound server has played past its place (the call's threads held up on a
// busy machine): it plays late rather than lost, and the timeline goes on from it (SpeakerTimeline).
// Played later than its own time, the voice is brought back to it as a call's jitter buffer does (LiveCallPlayout):
// quiet frames (the agent sends its silence as audio) are left out and voiced ones quickened by a pitch period, so
// neither a backlog nor a hold adds its length to the delay for the rest of the call.
struct ContinuousTimeline {
  SpeakerTimeline timeline;
  LiveCallPlayout playout;
  std::vector<std::int16_t> frame;
  ~ContinuousTimeline() {
    if (timeline.speaker) gst_object_unref(timeline.speaker);
  }

  // Takes in an event or places a buffer, shortened or left out when it plays late; whether it is to go on.
  bool place(GstPadProbeInfo* info) {
    const auto placed = timeline.place(info);
    if (!placed || !(info->type & GST_PAD_PROBE_TYPE_BUFFER)) return true;
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    const GstClockTime duration = GST_BUFFER_DURATION(buffer);
    if (!GST_CLOCK_TIME_IS_VALID(duration) || !GST_CLOCK_TIME_IS_VALID(timeline.nextRunning)) return true;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return true;
    // The playback chain takes the decoder's 48 kHz mono S16.
    const auto* samples = reinterpret_cast<const std::int16_t*>(map.data);
    frame.assign(samples, samples + map.size / sizeof(std::int16_t));
    gst_buffer_unmap(buffer, &map);
    const std::size_t count = frame.size();
    const auto cut = playout.shrink(frame, static_cast<std::int64_t>(placed->later));
    if (cut.removed == 0 || count == 0) return true;
    const GstClockTime removed = gst_util_uint64_scale(duration, cut.removed, count);
    timeline.nextRunning -= std::min(removed, duration);
    if (cut.dropped) return false;
    buffer = gst_buffer_make_writable(buffer);
    gst_buffer_set_size(buffer, static_cast<gssize>(frame.size() * sizeof(std::int16_t)));
    gst_buffer_fill(buffer, 0, frame.data(), frame.size() * sizeof(std::int16_t));
    GST_BUFFER_DURATION(buffer) = duration - removed;
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    return true;
  }
};

void playAsOneTimeline(GstPad* pad, GstAudioBaseSink* speaker) {
  auto* timeline = new ContinuousTimeline;
  if (speaker) timeline->timeline.speaker = GST_AUDIO_BASE_SINK(gst_object_ref(speaker));
  gst_pad_add_probe(
      pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_EVENT_FLUSH),
      [](GstPad*, GstPadProbeInfo* info, gpointer user) -> GstPadProbeReturn {
        return static_cast<ContinuousTimeline*>(user)->place(info) ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
      },
      timeline, [](gpointer user) { delete static_cast<ContinuousTimeline*>(user); });
}

void onIncomingPad(GstElement*, GstPad* pad, gpointer data) {
  Shared& shared = sharedOf(data);
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  gst_pad_add_probe(
      pad, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo*, gpointer user) -> GstPadProbeReturn {
        heard(sharedOf(user));
        return GST_PAD_PROBE_OK;
      },
      new SharedRef(sharedOf(data).shared_from_this()), [](gpointer user) { delete static_cast<SharedRef*>(user); });
  GError* error = nullptr;
  GstElement* decode = gst_parse_bin_from_description(
      "rtpopusdepay ! opusdec ! audioconvert ! audioresample ! "
      "capsfilter caps=\"audio/x-raw,format=S16LE,rate=48000,channels=1\"",
      TRUE,
      &error);
  if (!decode) {
    g_clear_error(&error);
    return;
  }
  gst_bin_add(GST_BIN(shared.pipeline), decode);
  gst_element_sync_state_with_parent(decode);
  if (GstPad* sink = gst_element_get_static_pad(decode, "sink")) {
    gst_pad_link(pad, sink);
    gst_object_unref(sink);
  }
  bool first = false;
  {
    std::lock_guard guard(shared.lock);
    first = !shared.playbackLinked;
    shared.playbackLinked = true;
  }
  if (first) {
    gst_element_link(decode, shared.playback);
    holdUntilTheSpeakerKnowsItsLatency(decode, shared);
    if (GstPad* in = gst_element_get_static_pad(shared.playback, "sink")) {
      playAsOneTimeline(in, shared.speaker);
      gst_object_unref(in);
    }
  } else if (GstElement* drop = gst_element_factory_make("fakesink", nullptr)) {
    // Only one stream plays; any other is decoded into nothing so webrtcbin does not stall on it.
    gst_bin_add(GST_BIN(shared.pipeline), drop);
    gst_element_sync_state_with_parent(drop);
    gst_element_link(decode, drop);
  }
}

class GstAudioTrack final : public WebRTCAudioTrack {
 public:
  explicit GstAudioTrack(GstElement* volume) : volume_(GST_ELEMENT(gst_object_ref(volume))) {}
  ~GstAudioTrack() override { gst_object_unref(volume_); }
  void setEnabled(bool enabled) override { g_object_set(volume_, "mute", enabled ? FALSE : TRUE, nullptr); }
  bool isEnabled() const override {
    gboolean muted = FALSE;
    g_object_get(volume_, "mute", &muted, nullptr);
    return !muted;
  }

 private:
  GstElement* volume_;
};

void onChannelString(GObject*, gchar* text, gpointer data);
void onChannelData(GObject*, GBytes* bytes, gpointer data);
void onChannelState(GObject* channel, GParamSpec*, gpointer data);

class GstDataChannel final : public WebRTCDataChannel {
 public:
  GstDataChannel(GObject* channel, SharedRef shared) : channel_(channel), shared_(std::move(shared)) {
    connect(channel_, "on-message-string", onChannelString, shared_);
    connect(channel_, "on-message-data", onChannelData, shared_);
    connect(channel_, "notify::ready-state", onChannelState, shared_);
  }
  ~GstDataChannel() override {
    clearDelegate();
    g_object_unref(channel_);
  }
  int state() const override { return channelState(channel_); }
  bool send(const std::string& bytes, bool binary) override {
    if (binary) {
      GBytes* data = g_bytes_new(bytes.data(), bytes.size());
      g_signal_emit_by_name(channel_, "send-data", data);
      g_bytes_unref(data);
    } else {
      g_signal_emit_by_name(channel_, "send-string", bytes.c_str());
    }
    return true;
  }
  void clearDelegate() override {
    std::lock_guard guard(shared_->lock);
    shared_->channelReports = false;
  }
  void close() override { g_signal_emit_by_name(channel_, "close"); }

 private:
  GObject* channel_;
  SharedRef shared_;
};

std::shared_ptr<WebRTCPeerDelegate> channelReporter(Shared& shared) {
  std::lock_guard guard(shared.lock);
  return shared.channelReports ? shared.delegate : nullptr;
}

void onChannelString(GObject*, gchar* text, gpointer data) {
  heard(sharedOf(data));
  if (auto delegate = channelReporter(sharedOf(data))) delegate->dataChannelMessage(text ? text : "");
}

void onChannelData(GObject*, GBytes* bytes, gpointer data) {
  heard(sharedOf(data));
  auto delegate = channelReporter(sharedOf(data));
  if (!delegate) return;
  gsize size = 0;
  const auto* raw = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
  delegate->dataChannelMessage(raw ? std::string(raw, size) : std::string());
}

void onChannelState(GObject* channel, GParamSpec*, gpointer data) {
  if (auto delegate = channelReporter(sharedOf(data))) delegate->dataChannelState(channelState(channel));
}

// Inserts the candidates a description lacks at the end of their media sections.
std::string withCandidates(std::string sdp, const std::vector<std::pair<guint, std::string>>& candidates) {
  for (const auto& [mline, candidate] : candidates) {
    const std::string line = "a=" + candidate;
    if (sdp.find(line + "\r\n") != std::string::npos || sdp.find(line + "\n") != std::string::npos) continue;
    std::size_t section = std::string::npos;
    std::size_t at = 0;
    for (guint seen = 0;; ++seen) {
      at = sdp.find("m=", at);
      while (at != std::string::npos && at != 0 && sdp[at - 1] != '\n') at = sdp.find("m=", at + 1);
      if (at == std::string::npos) break;
      if (seen == mline) {
        section = at;
        break;
      }
      at += 2;
    }
    if (section == std::string::npos) continue;
    std::size_t end = sdp.find("\nm=", section);
    end = end == std::string::npos ? sdp.size() : end + 1;
    sdp.insert(end, line + "\r\n");
  }
  return sdp;
}

class GstPeerConnection final : public WebRTCPeerConnection {
 public:
  GstPeerConnection(GstElement* pipeline, GstElement* webrtc, GstElement* output, SharedRef shared,
                    GstWebRTCStack::Options options, std::string probeName)
      : pipeline_(pipeline),
        webrtc_(webrtc),
        output_(output),
        shared_(std::move(shared)),
        options_(std::move(options)),
        probeName_(std::move(probeName)) {}

  ~GstPeerConnection() override {
    close();
    gst_object_unref(pipeline_);
  }

  std::shared_ptr<WebRTCAudioTrack> addAudioTrack(const std::string&, const std::vector<std::string>&) override {
    std::string description = options_.microphone +
                              " ! audioconvert name=micconvert ! audioresample ! "
                              "audio/x-raw,format=S16LE,rate=48000,channels=1";
    // The canceller finds the echo's delay itself (the sound server's buffer and the jitter buffer set it, not a
    // figure the pipeline reports) over a filter long enough for a room, and suppresses what the filter leaves only
    // lightly: the default strength turns the user's words down while the agent talks.
    if (!probeName_.empty()) {
      description += " ! webrtcdsp probe=" + probeName_ +
                     " delay-agnostic=true extended-filter=true echo-suppression-level=low";
    }
    // The offer is made before the first packet negotiates the payloader's caps, so its stream's ssrc is fixed
    // here: without it in the offer the agent cannot tell the bundled audio apart.
    std::random_device random;
    const std::string ssrc = std::to_string(std::uniform_int_distribution<std::uint32_t>(1, 0xfffffffe)(random));
    description += " ! volume name=micvolume ! level name=inlevel interval=50000000 ! audioconvert ! opusenc ! "
                   "rtpopuspay pt=96 ssrc=" + ssrc +
                   " ! capsfilter caps=\"application/x-rtp,media=audio,encoding-name=OPUS,payload=96,"
                   "clock-rate=48000,ssrc=(uint)" + ssrc + "\"";
    GError* error = nullptr;
    GstElement* microphone = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
    if (!microphone) {
      g_clear_error(&error);
      return nullptr;
    }
    // A device that fails to open ends its stream before it ever had a format; the meters downstream cannot take
    // an end without one, and nothing there needs it: the failure itself is on the bus.
    if (GstElement* convert = gst_bin_get_by_name(GST_BIN(microphone), "micconvert")) {
      if (GstPad* in = gst_element_get_static_pad(convert, "sink")) {
        gst_pad_add_probe(
            in, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
            [](GstPad* pad, GstPadProbeInfo* info, gpointer) -> GstPadProbeReturn {
              GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
              if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) return GST_PAD_PROBE_REMOVE;
              if (GST_EVENT_TYPE(event) == GST_EVENT_EOS && !gst_pad_has_current_caps(pad)) {
                return GST_PAD_PROBE_DROP;
              }
              return GST_PAD_PROBE_OK;
            },
            nullptr, nullptr);
        gst_object_unref(in);
      }
      gst_object_unref(convert);
    }
    {
      std::lock_guard guard(shared_->lock);
      shared_->microphone = microphone;
    }
    gst_bin_add(GST_BIN(pipeline_), microphone);
    GstPad* source = gst_element_get_static_pad(microphone, "src");
    GstPad* sink = gst_element_request_pad_simple(webrtc_, "sink_%u");
    const bool linked = source && sink && gst_pad_link(source, sink) == GST_PAD_LINK_OK;
    if (source) gst_object_unref(source);
    if (sink) gst_object_unref(sink);
    GstElement* volume = gst_bin_get_by_name(GST_BIN(microphone), "micvolume");
    std::shared_ptr<WebRTCAudioTrack> track;
    if (linked && volume) track = std::make_shared<GstAudioTrack>(volume);
    if (volume) gst_object_unref(volume);
    return track;
  }

  std::shared_ptr<WebRTCDataChannel> makeDataChannel(const std::string& label) override {
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) return nullptr;
    GObject* channel = nullptr;
    g_signal_emit_by_name(webrtc_, "create-data-channel", label.c_str(), nullptr, &channel);
    if (!channel) return nullptr;
    return std::make_shared<GstDataChannel>(channel, shared_);
  }

  void createOffer(const std::map<std::string, std::string>&, DescriptionDone done) override {
    // webrtcbin offers to receive on every send-receive transceiver, so the constraints need no translation.
    GstPromise* promise = gstwebrtc::promise([done](const GstStructure* reply, bool answered) {
      if (auto error = gstwebrtc::replyError(reply)) return done(std::nullopt, stackError(*error));
      if (!answered || !reply) return done(std::nullopt, nullptr);
      done(gstwebrtc::sdpText(gst_structure_get_value(reply, "offer")), nullptr);
    });
    g_signal_emit_by_name(webrtc_, "create-offer", nullptr, promise);
    gst_promise_unref(promise);
  }

  void setLocalDescription(WebRTCSdpType type, const std::string& sdp, Done done) override {
    setDescription("set-local-description", type, sdp, std::move(done));
  }
  void setRemoteDescription(WebRTCSdpType type, const std::string& sdp, Done done) override {
    setDescription("set-remote-description", type, sdp, std::move(done));
  }

  std::optional<std::string> localDescription() const override {
    auto sdp = gstwebrtc::descriptionProperty(webrtc_, "local-description");
    if (!sdp) return std::nullopt;
    std::vector<std::pair<guint, std::string>> candidates;
    {
      std::lock_guard guard(shared_->lock);
      candidates = shared_->candidates;
    }
    return withCandidates(std::move(*sdp), candidates);
  }

  void addIceCandidate(const std::string& sdp, int mlineIndex, const std::string&) override {
    g_signal_emit_by_name(webrtc_, "add-ice-candidate", static_cast<guint>(std::max(0, mlineIndex)), sdp.c_str());
  }

  // webrtcbin's own get-stats carries no audio level and takes the connection's lock, which its thread may hold for
  // a while; the report is made from the two level elements' latest values instead, at once.
  void statistics(std::function<void(WebRTCStatisticsReport)> done) override {
    double input = 0;
    double output = 0;
    {
      std::lock_guard guard(shared_->lock);
      input = shared_->inputLevel;
      output = shared_->outputLevel;
    }
    WebRTCStatisticsReport report;
    report.push_back({"media-source", {{"kind", std::string("audio")}, {"audioLevel", input}}});
    report.push_back({"inbound-rtp", {{"kind", std::string("audio")}, {"audioLevel", output}}});
    done(std::move(report));
  }

  std::vector<std::shared_ptr<WebRTCAudioTrack>> receiverAudioTracks() override {
    std::vector<std::shared_ptr<WebRTCAudioTrack>> tracks;
    if (GstElement* volume = gst_bin_get_by_name(GST_BIN(output_), "outvolume")) {
      tracks.push_back(std::make_shared<GstAudioTrack>(volume));
      gst_object_unref(volume);
    }
    return tracks;
  }

  void close() override {
    {
      std::lock_guard guard(shared_->lock);
      if (closed_) return;
      closed_ = true;
      shared_->delegate.reset();
    }
    if (shared_->watchdog) {
      gst_clock_id_unschedule(shared_->watchdog);
      gst_clock_id_unref(shared_->watchdog);
      shared_->watchdog = nullptr;
    }
    // Stops every streaming thread and releases the microphone and the sound device.
    gst_element_set_state(pipeline_, GST_STATE_NULL);
  }

 private:
  void setDescription(const char* signal, WebRTCSdpType type, const std::string& sdp, Done done) {
    GstPromise* promise = gstwebrtc::promise([done](const GstStructure* reply, bool answered) {
      if (auto error = gstwebrtc::replyError(reply)) return done(stackError(*error));
      done(answered ? nullptr : stackError("The call's session description was not applied"));
    });
    if (!gstwebrtc::setDescription(webrtc_, signal, type == WebRTCSdpType::offer ? "offer" : "answer", sdp,
                                   promise)) {
      gst_promise_unref(promise);
      done(stackError("The call's session description could not be read"));
      return;
    }
    gst_promise_unref(promise);
  }

  GstElement* pipeline_;
  GstElement* webrtc_;
  GstElement* output_;
  SharedRef shared_;
  GstWebRTCStack::Options options_;
  std::string probeName_;
  bool closed_ = false;
};

std::atomic<int> probeCount{0};

bool hasFactory(const char* name) {
  GstElementFactory* factory = gst_element_factory_find(name);
  if (!factory) return false;
  gst_object_unref(factory);
  return true;
}

}  // namespace

void GstWebRTCStack::initialize() {
  static std::once_flag once;
  std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

GstWebRTCStack::GstWebRTCStack(Options options) : options_(std::move(options)) { initialize(); }

std::shared_ptr<WebRTCPeerConnection> GstWebRTCStack::makePeerConnection(const WebRTCConfiguration& configuration,
                                                                         std::shared_ptr<WebRTCPeerDelegate> delegate) {
  if (!configuration.iceServers.empty()) return nullptr;  // this transport calls without STUN or TURN
  GstElement* pipeline = gst_pipeline_new("live-call");
  GstElement* webrtc = gst_element_factory_make("webrtcbin", "webrtc");
  if (!pipeline || !webrtc) {
    if (webrtc) gst_object_unref(gst_object_ref_sink(webrtc));
    if (pipeline) gst_object_unref(pipeline);
    return nullptr;
  }
  gst_bin_add(GST_BIN(pipeline), webrtc);
  gst_util_set_object_arg(G_OBJECT(webrtc), "bundle-policy", "max-bundle");
  // The jitter buffer holds each packet this long before it plays, for packets that come late or out of order: every
  // millisecond of it is heard as delay. A packet that comes later still is not lost: the speaker plays it late and
  // the playout takes the delay back (ContinuousTimeline).
  g_object_set(webrtc, "latency", kJitterLatencyMs, nullptr);
  gstwebrtc::withoutPortMapping(webrtc);
  // Packets are timed on arrival, so the call runs on the system's clock: a sound device's clock stands still until
  // the agent's first packet opens the speaker, and the jitter buffer's times would then disagree with the speaker's.
  GstClock* clock = gst_system_clock_obtain();
  gst_pipeline_use_clock(GST_PIPELINE(pipeline), clock);
  gst_object_unref(clock);

  const bool dsp = options_.echoCancellation && hasFactory("webrtcdsp") && hasFactory("webrtcechoprobe");
  const std::string probeName = dsp ? "liveprobe" + std::to_string(probeCount.fetch_add(1)) : "";
  std::string playback = "level name=outlevel interval=50000000 ! volume name=outvolume";
  if (dsp) playback += " ! webrtcechoprobe name=" + probeName;
  playback += " ! audioconvert ! audioresample ! " + options_.speaker;
  GError* error = nullptr;
  GstElement* output = gst_parse_bin_from_description(playback.c_str(), TRUE, &error);
  if (!output) {
    g_clear_error(&error);
    gst_object_unref(pipeline);
    return nullptr;
  }
  gst_bin_add(GST_BIN(pipeline), output);
  // The speaker waits for the agent's first packet: it must not hold the pipeline back until then.
  GstIterator* sinks = gst_bin_iterate_sinks(GST_BIN(output));
  GValue item = G_VALUE_INIT;
  GstAudioBaseSink* speaker = nullptr;
  while (gst_iterator_next(sinks, &item) == GST_ITERATOR_OK) {
    GObject* sink = G_OBJECT(g_value_get_object(&item));
    if (!speaker && GST_IS_AUDIO_BASE_SINK(sink) && GST_AUDIO_BASE_SINK(sink)->provided_clock) {
      speaker = GST_AUDIO_BASE_SINK(sink);
    }
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "async")) g_object_set(sink, "async", FALSE, nullptr);
    // What the sound server holds of the agent's voice is what plays while the call's threads do not run, and on a
    // busy machine they may not for a seventh of a second: a sink that writes straight into the server's stream
    // keeps a buffer twice its default (0.4 s, of which the server holds about a fifth of a second ahead of what it
    // plays), unless it was given one. A sink with a ring of its own, played by a thread of its own, keeps its own.
    if (GST_IS_AUDIO_BASE_SINK(sink) && !GST_IS_AUDIO_SINK(sink)) {
      GParamSpec* bufferTime = g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "buffer-time");
      gint64 bufferUs = 0;
      if (bufferTime) g_object_get(sink, "buffer-time", &bufferUs, nullptr);
      if (bufferTime && G_IS_PARAM_SPEC_INT64(bufferTime) && bufferUs == G_PARAM_SPEC_INT64(bufferTime)->default_value) {
        g_object_set(sink, "buffer-time", 2 * bufferUs, nullptr);
      }
    }
    // A sound server's stream reports its position unevenly for its first seconds (it stands still until the
    // server has buffered enough, and a busy server reports late): a sink slaved to the system clock takes that for
    // drift and skips or repeats speech to correct it. The speaker runs free instead; real drift between the two
    // clocks is still caught, by the sink's own resync once the timestamps stray past its alignment threshold.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "slave-method")) {
      gst_util_set_object_arg(sink, "slave-method", "none");
    }
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(sinks);

  if (!options_.localAddresses.empty()) {
    GObject* ice = nullptr;
    g_object_get(webrtc, "ice-agent", &ice, nullptr);
    if (ice) {
      if (g_signal_lookup("add-local-ip-address", G_OBJECT_TYPE(ice)) != 0) {
        for (const auto& address : options_.localAddresses) {
          gboolean added = FALSE;
          g_signal_emit_by_name(ice, "add-local-ip-address", address.c_str(), &added);
        }
      }
      g_object_unref(ice);
    }
  }

  auto shared = std::make_shared<Shared>();
  shared->delegate = std::move(delegate);
  shared->pipeline = pipeline;
  shared->playback = output;
  shared->speaker = speaker;
  connect(webrtc, "notify::connection-state", onConnectionState, shared);
  connect(webrtc, "on-ice-candidate", onIceCandidate, shared);
  connect(webrtc, "pad-added", onIncomingPad, shared);
  {
    GstClock* system = gst_system_clock_obtain();
    shared->watchdog = gst_clock_new_periodic_id(system, gst_clock_get_time(system) + kWatchdogInterval,
                                                 kWatchdogInterval);
    gst_clock_id_wait_async(shared->watchdog, onWatchdog, new SharedRef(shared),
                            [](gpointer data) { delete static_cast<SharedRef*>(data); });
    gst_object_unref(system);
  }
  GstBus* bus = gst_element_get_bus(pipeline);
  gst_bus_set_sync_handler(bus, onBusMessage, new SharedRef(shared),
                           [](gpointer data) { delete static_cast<SharedRef*>(data); });
  gst_object_unref(bus);
  return std::make_shared<GstPeerConnection>(pipeline, webrtc, output, shared, options_, probeName);
}

}  // namespace orvek

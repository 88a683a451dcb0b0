#pragma once

// The agent's side of a loopback live call, for the tests and the call-setup benchmark: a webrtcbin on 127.0.0.1 that
// answers the offer with every candidate gathered, plays a tone, takes the "oai-events" channel the app opens, sends
// "session.started" and a transcript delta once it is open, answers "session.close" with "session.closed" and reports
// the level of the audio it hears, keeping what it heard (48 kHz mono) for comparison with what the app sent.

#include <gst/gst.h>

#include <QCoroTask>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "App/LiveCall/GstWebRTCSession.h"
#include "App/LiveCall/GstWebRTCStack.h"
#include "App/LiveCall/WebRTCLiveTransport.h"
#include "Platform/AsyncChannel.h"

namespace orvek::loopback {

inline constexpr const char* answeringPeerDelta =
    R"({"type":"session.output_transcript.delta","delta":"Hello from the agent","start_ms":0,"end_ms":900})";

// The agent's side of the call.
class AnsweringPeer {
 public:
  static constexpr const char* toneSource = "audiotestsrc is-live=true wave=sine freq=330 volume=0.5";
  // A live voice that `speak` feeds.
  static constexpr const char* voiceSource =
      "appsrc name=voice is-live=true format=time "
      "caps=audio/x-raw,format=F32LE,rate=48000,channels=1,layout=interleaved";

  // `source`: what the agent says, as a gst-launch description of raw audio at real-time pace.
  explicit AnsweringPeer(const std::string& source = toneSource) {
    GstWebRTCStack::initialize();
    const std::string description =
        source + " ! audioconvert ! audioresample ! opusenc ! "
                 "rtpopuspay ! application/x-rtp,media=audio,encoding-name=OPUS,payload=96 ! "
                 "webrtcbin name=peer bundle-policy=max-bundle";
    pipeline_ = gst_parse_launch(description.c_str(), nullptr);
    // The speaking thread below paces what the agent says itself (a backlog at once, then each piece on time), and
    // its stamps start no earlier than the pipeline did: a backlog longer than the pipeline has run is stamped from
    // its start, so webrtcbin, holding each packet to the clock by its stamp, would send the backlog's end and every
    // packet after it that much late for good. The agent's side sends each packet as it is said instead.
    g_signal_connect(pipeline_, "deep-element-added", G_CALLBACK(onElementAdded), nullptr);
    webrtc_ = gst_bin_get_by_name(GST_BIN(pipeline_), "peer");
    gstwebrtc::withoutPortMapping(webrtc_);  // as a server's side does
    GObject* ice = nullptr;
    g_object_get(webrtc_, "ice-agent", &ice, nullptr);
    gboolean added = FALSE;
    g_signal_emit_by_name(ice, "add-local-ip-address", "127.0.0.1", &added);
    g_object_unref(ice);
    g_signal_connect(webrtc_, "on-data-channel", G_CALLBACK(onDataChannel), this);
    g_signal_connect(webrtc_, "pad-added", G_CALLBACK(onPad), this);
    g_signal_connect(webrtc_, "notify::ice-gathering-state", G_CALLBACK(onGathering), this);
    GstBus* bus = gst_element_get_bus(pipeline_);
    gst_bus_set_sync_handler(bus, onBus, this, nullptr);
    gst_object_unref(bus);
    gst_element_set_state(pipeline_, GST_STATE_PLAYING);
  }
  ~AnsweringPeer() {
    vanish();
    if (speaker_.joinable()) speaker_.join();
    if (channel_) g_object_unref(channel_);
    gst_object_unref(webrtc_);
    gst_object_unref(pipeline_);
  }

  // The agent's side goes away without a word: its pipeline stops, nothing more is sent or answered.
  void vanish() {
    stopSpeaking_ = true;
    gst_element_set_state(pipeline_, GST_STATE_NULL);
  }

  // With `voiceSource`: once the call is connected, says the utterance (48 kHz mono) again and again with `gap`
  // seconds of silence after each, at the pace of speech, in 20 ms pieces as a microphone would give them; silence
  // for the first `quietSeconds`, and on until `mayAnswer` (when given) says so: a test's agent answers once the
  // user has spoken, as two people would.
  // `backlogSeconds`: the agent began speaking that long before the connection was up, and what it said meanwhile
  // was queued and goes out at once when it is (as a real peer's audio often is).
  void speak(std::vector<float> utterance, double gap, double quietSeconds = 0,
             std::function<bool()> mayAnswer = {}, double backlogSeconds = 0) {
    utterance.resize(utterance.size() + static_cast<std::size_t>(gap * 48000), 0.0f);
    speaker_ = std::thread([this, utterance = std::move(utterance), quietSeconds, mayAnswer = std::move(mayAnswer),
                            backlogSeconds] {
      GstElement* voice = gst_bin_get_by_name(GST_BIN(pipeline_), "voice");
      if (!voice) return;
      while (!stopSpeaking_) {
        gint state = 0;
        g_object_get(webrtc_, "connection-state", &state, nullptr);
        if (state == 2 /* connected */) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      constexpr std::size_t piece = 960;
      // Stamped by the pace of speech from the pipeline's present, so a late wake-up delays a piece but never
      // moves it.
      GstClockTime pts = 0;
      const auto backlog = static_cast<GstClockTime>(backlogSeconds * 50) * 20 * GST_MSECOND;
      if (GstClock* clock = gst_element_get_clock(pipeline_)) {
        pts = gst_clock_get_time(clock) - gst_element_get_base_time(pipeline_);
        pts = pts > backlog ? pts - backlog : 0;
        gst_object_unref(clock);
      }
      const double startPts = static_cast<double>(pts) / GST_SECOND;
      auto due = std::chrono::steady_clock::now() - std::chrono::nanoseconds(backlog);
      startedUs_ = std::chrono::duration_cast<std::chrono::microseconds>(due.time_since_epoch()).count();
      auto quietPieces = static_cast<std::size_t>(quietSeconds * 50);
      bool answering = false;
      for (std::size_t at = 0; !stopSpeaking_;) {
        std::this_thread::sleep_until(due);
        due += std::chrono::milliseconds(20);
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, piece * sizeof(float), nullptr);
        GST_BUFFER_PTS(buffer) = pts;
        GST_BUFFER_DURATION(buffer) = 20 * GST_MSECOND;
        pts += 20 * GST_MSECOND;
        GstMapInfo map;
        gst_buffer_map(buffer, &map, GST_MAP_WRITE);
        auto* out = reinterpret_cast<float*>(map.data);
        bool quiet = quietPieces > 0;
        if (!quiet && mayAnswer && !answering) answering = mayAnswer();
        quiet = quiet || (mayAnswer && !answering);
        for (std::size_t i = 0; i < piece; ++i) out[i] = quiet ? 0.0f : utterance[(at + i) % utterance.size()];
        gst_buffer_unmap(buffer, &map);
        if (quiet) {
          if (quietPieces) --quietPieces;
          sentQuiet_ = static_cast<double>(pts) / GST_SECOND - startPts;
        } else {
          at = (at + piece) % utterance.size();
        }
        sent_ = static_cast<double>(pts) / GST_SECOND - startPts;
        GstFlowReturn ret = GST_FLOW_OK;
        g_signal_emit_by_name(voice, "push-buffer", buffer, &ret);
        gst_buffer_unref(buffer);
      }
      gst_object_unref(voice);
    });
  }

  // What the agent heard of the app's microphone, 48 kHz mono.
  std::vector<float> heardSamples() {
    std::lock_guard guard(lock_);
    return heardSamples_;
  }
  double heardSeconds() {
    std::lock_guard guard(lock_);
    return static_cast<double>(heardSamples_.size()) / 48000;
  }
  // How long the agent kept quiet once connected before it first spoke (so far, while it still keeps quiet).
  double quietSeconds() const { return sentQuiet_.load() + 0.02; }
  // When the agent's first piece was due (the backlog's start), in monotonic microseconds (g_get_monotonic_time's
  // clock, which steady_clock reads on Linux); 0 before it begins. Without quiet seconds or a wait to answer, the
  // utterance's n-th saying was sent from n times its length with the gap after this.
  std::int64_t startedUs() const { return startedUs_.load(); }
  // How much the agent has said so far, in seconds of audio (the backlog included).
  double sentSeconds() const { return sent_.load(); }

  // Applies the offer and returns the answer with every candidate gathered.
  QCoro::Task<std::string> answer(std::string offer) {
    offers.push_back(offer);
    platform::AsyncChannel<std::string> done;
    answered_ = done.producer();
    GstPromise* remote = gstwebrtc::promise([this](const GstStructure* reply, bool) {
      if (auto error = gstwebrtc::replyError(reply)) {
        return answered_.finish(std::make_exception_ptr(std::runtime_error(*error)));
      }
      GstPromise* created = gstwebrtc::promise([this](const GstStructure* reply, bool) {
        auto sdp = reply ? gstwebrtc::sdpText(gst_structure_get_value(reply, "answer")) : std::nullopt;
        if (!sdp) return answered_.finish(std::make_exception_ptr(std::runtime_error("no answer")));
        GstPromise* local = gstwebrtc::promise([this](const GstStructure*, bool) {
          localSet_ = true;
          maybeAnswer();
        });
        gstwebrtc::setDescription(webrtc_, "set-local-description", "answer", *sdp, local);
        gst_promise_unref(local);
      });
      g_signal_emit_by_name(webrtc_, "create-answer", nullptr, created);
      gst_promise_unref(created);
    });
    gstwebrtc::setDescription(webrtc_, "set-remote-description", "offer", offer, remote);
    gst_promise_unref(remote);
    auto sdp = co_await done.next();
    if (!sdp) throw std::runtime_error("no answer");
    answers.push_back(*sdp);
    co_return *sdp;
  }

  std::vector<std::string> received() {
    std::lock_guard guard(lock_);
    return received_;
  }
  double heardLevel() const { return heard_.load(); }
  bool sendsSessionStarted = true;
  // Sent right after "session.started", in place of the transcript delta.
  std::vector<std::string> afterStarted;
  std::vector<std::string> offers;
  std::vector<std::string> answers;

  void send(const std::string& text) {
    std::lock_guard guard(lock_);
    if (channel_) g_signal_emit_by_name(channel_, "send-string", text.c_str());
  }
  void closeChannel() {
    std::lock_guard guard(lock_);
    if (channel_) g_signal_emit_by_name(channel_, "close");
  }

 private:
  void maybeAnswer() {
    gint state = 0;
    g_object_get(webrtc_, "ice-gathering-state", &state, nullptr);
    if (!localSet_ || state != 2 /* complete */ || sentAnswer_.exchange(true)) return;
    auto sdp = gstwebrtc::descriptionProperty(webrtc_, "local-description");
    if (sdp) {
      answered_.yield(*sdp);
      answered_.finish();
    } else {
      answered_.finish(std::make_exception_ptr(std::runtime_error("no local description")));
    }
  }
  static void onGathering(GstElement*, GParamSpec*, gpointer data) { static_cast<AnsweringPeer*>(data)->maybeAnswer(); }
  static void onElementAdded(GstBin*, GstBin*, GstElement* element, gpointer) {
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory && std::string_view(GST_OBJECT_NAME(factory)) == "clocksync") g_object_set(element, "sync", FALSE, nullptr);
  }

  static void onDataChannel(GstElement*, GObject* channel, gpointer data) {
    auto* self = static_cast<AnsweringPeer*>(data);
    {
      std::lock_guard guard(self->lock_);
      self->channel_ = G_OBJECT(g_object_ref(channel));
    }
    g_signal_connect(channel, "on-message-string", G_CALLBACK(onMessage), self);
    g_signal_connect(channel, "notify::ready-state", G_CALLBACK(onChannelState), self);
    onChannelState(channel, nullptr, self);
  }
  static void onChannelState(GObject* channel, GParamSpec*, gpointer data) {
    auto* self = static_cast<AnsweringPeer*>(data);
    GParamSpec* param = g_object_class_find_property(G_OBJECT_GET_CLASS(channel), "ready-state");
    gint value = 0;
    g_object_get(channel, "ready-state", &value, nullptr);
    const GEnumValue* entry = g_enum_get_value(G_PARAM_SPEC_ENUM(param)->enum_class, value);
    if (!entry || std::string_view(entry->value_nick) != "open" || !self->sendsSessionStarted) return;
    if (self->greeted_.exchange(true)) return;
    g_signal_emit_by_name(channel, "send-string", R"({"type":"session.started"})");
    if (self->afterStarted.empty()) {
      g_signal_emit_by_name(channel, "send-string", answeringPeerDelta);
    } else {
      for (const auto& message : self->afterStarted) g_signal_emit_by_name(channel, "send-string", message.c_str());
    }
  }
  static void onMessage(GObject* channel, gchar* text, gpointer data) {
    auto* self = static_cast<AnsweringPeer*>(data);
    const std::string message = text ? text : "";
    {
      std::lock_guard guard(self->lock_);
      self->received_.push_back(message);
    }
    if (message == R"({"type":"session.close"})") {
      g_signal_emit_by_name(channel, "send-string", R"({"type":"session.closed"})");
    }
  }
  static void onPad(GstElement*, GstPad* pad, gpointer data) {
    auto* self = static_cast<AnsweringPeer*>(data);
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    GstElement* bin = gst_parse_bin_from_description(
        "rtpopusdepay ! opusdec ! audioconvert ! level name=heard interval=50000000 ! audioconvert ! "
        "audioresample ! audio/x-raw,format=F32LE,rate=48000,channels=1 ! "
        "fakesink name=heardsink async=false sync=false signal-handoffs=true",
        TRUE, nullptr);
    if (GstElement* sink = gst_bin_get_by_name(GST_BIN(bin), "heardsink")) {
      g_signal_connect(sink, "handoff", G_CALLBACK(onHeard), self);
      gst_object_unref(sink);
    }
    gst_bin_add(GST_BIN(self->pipeline_), bin);
    gst_element_sync_state_with_parent(bin);
    GstPad* sink = gst_element_get_static_pad(bin, "sink");
    gst_pad_link(pad, sink);
    gst_object_unref(sink);
  }
  static void onHeard(GstElement*, GstBuffer* buffer, GstPad*, gpointer data) {
    auto* self = static_cast<AnsweringPeer*>(data);
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
    const auto* samples = reinterpret_cast<const float*>(map.data);
    {
      std::lock_guard guard(self->lock_);
      self->heardSamples_.insert(self->heardSamples_.end(), samples, samples + map.size / sizeof(float));
    }
    gst_buffer_unmap(buffer, &map);
  }
  static GstBusSyncReply onBus(GstBus*, GstMessage* message, gpointer data) {
    auto* self = static_cast<AnsweringPeer*>(data);
    const GstStructure* s = gst_message_get_structure(message);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ELEMENT && s && gst_structure_has_name(s, "level")) {
      self->heard_ = gstwebrtc::linearLevel(s);
    }
    return GST_BUS_DROP;
  }

  GstElement* pipeline_ = nullptr;
  GstElement* webrtc_ = nullptr;
  std::mutex lock_;
  GObject* channel_ = nullptr;
  std::vector<std::string> received_;
  std::vector<float> heardSamples_;
  std::atomic<double> heard_{0};
  std::atomic<double> sentQuiet_{0};
  std::atomic<double> sent_{0};
  std::atomic<std::int64_t> startedUs_{0};
  std::atomic<bool> greeted_{false};
  std::atomic<bool> stopSpeaking_{false};
  std::thread speaker_;
  std::atomic<bool> localSet_{false};
  std::atomic<bool> sentAnswer_{false};
  platform::AsyncChannel<std::string>::Producer answered_;
};

// The app's transport as a loopback call uses it: a sine tone for the microphone and a silent speaker unless told
// otherwise, candidates on 127.0.0.1 only, no speech synthesis and no path monitor.
inline std::shared_ptr<WebRTCLiveTransport> makeLoopbackTransport(
    std::string microphone = "audiotestsrc is-live=true wave=sine freq=440 volume=0.5",
    std::string speaker = "fakesink sync=false") {
  WebRTCLiveTransport::Dependencies deps;
  GstWebRTCStack::Options options;
  options.microphone = std::move(microphone);
  options.speaker = std::move(speaker);
  options.localAddresses = {"127.0.0.1"};
  deps.stack = std::make_shared<GstWebRTCStack>(options);
  deps.synthesize = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  deps.makePathMonitor = [] { return std::unique_ptr<LivePathMonitor>(); };
  return WebRTCLiveTransport::create(std::move(deps));
}

}  // namespace orvek::loopback

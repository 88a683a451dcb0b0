// A real call between two webrtcbin peers on 127.0.0.1: the transport under test against an answering peer that
// stands in for the agent's live session (it answers the offer through the test's exchange, plays a tone, takes the
// "oai-events" channel the app opens, sends "session.started" and a transcript delta, answers "session.close" with
// "session.closed"). Real clock, pumped until each step is seen; no sound server.

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "App/LiveCall/GstWebRTCSession.h"
#include "App/LiveCall/GstWebRTCStack.h"
#include "App/LiveCall/WebRTCLiveTransport.h"
#include "Platform/AsyncChannel.h"
#include "Platform/Cancellation.h"
#include "TestSupport/Pump.h"

using namespace orvek;

namespace {

constexpr int limitMs = 20000;
constexpr const char* deltaJSON =
    R"({"type":"session.output_transcript.delta","delta":"Hello from the agent","start_ms":0,"end_ms":900})";

// The agent's side of the call.
class AnsweringPeer {
 public:
  AnsweringPeer() {
    GstWebRTCStack::initialize();
    pipeline_ = gst_parse_launch(
        "audiotestsrc is-live=true wave=sine freq=330 volume=0.5 ! audioconvert ! audioresample ! opusenc ! "
        "rtpopuspay ! application/x-rtp,media=audio,encoding-name=OPUS,payload=96 ! "
        "webrtcbin name=peer bundle-policy=max-bundle",
        nullptr);
    webrtc_ = gst_bin_get_by_name(GST_BIN(pipeline_), "peer");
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
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    if (channel_) g_object_unref(channel_);
    gst_object_unref(webrtc_);
    gst_object_unref(pipeline_);
  }

  // Applies the offer and returns the answer with every candidate gathered.
  QCoro::Task<std::string> answer(std::string offer) {
    offers.push_back(offer);
    platform::AsyncChannel<std::string> done;
    answered_ = done.producer();
    GstPromise* remote = gstwebrtc::promise([this](const GstStructure* reply, bool) {
      if (auto error = gstwebrtc::replyError(reply)) return answered_.finish(std::make_exception_ptr(std::runtime_error(*error)));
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
    GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(channel), "ready-state");
    gint value = 0;
    g_object_get(channel, "ready-state", &value, nullptr);
    const GEnumValue* entry = g_enum_get_value(G_PARAM_SPEC_ENUM(spec)->enum_class, value);
    if (!entry || std::string_view(entry->value_nick) != "open" || !self->sendsSessionStarted) return;
    if (self->greeted_.exchange(true)) return;
    g_signal_emit_by_name(channel, "send-string", R"({"type":"session.started"})");
    g_signal_emit_by_name(channel, "send-string", deltaJSON);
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
        "rtpopusdepay ! opusdec ! audioconvert ! level name=heard interval=50000000 ! fakesink async=false", TRUE,
        nullptr);
    gst_bin_add(GST_BIN(self->pipeline_), bin);
    gst_element_sync_state_with_parent(bin);
    GstPad* sink = gst_element_get_static_pad(bin, "sink");
    gst_pad_link(pad, sink);
    gst_object_unref(sink);
  }
  static GstBusSyncReply onBus(GstBus*, GstMessage* message, gpointer data) {
    auto* self = static_cast<AnsweringPeer*>(data);
    const GstStructure* s = gst_message_get_structure(message);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ELEMENT && s && gst_structure_has_name(s, "level")) {
      const GValue* rms = gst_structure_get_value(s, "rms");
      double db = -200;
      if (rms && GST_VALUE_HOLDS_LIST(rms) && gst_value_list_get_size(rms) > 0) {
        db = g_value_get_double(gst_value_list_get_value(rms, 0));
      } else if (rms && G_VALUE_HOLDS_BOXED(rms)) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        auto* array = static_cast<GValueArray*>(g_value_get_boxed(rms));
        if (array && array->n_values > 0) db = g_value_get_double(g_value_array_get_nth(array, 0));
        G_GNUC_END_IGNORE_DEPRECATIONS
      }
      self->heard_ = std::pow(10.0, db / 20.0);
    }
    return GST_BUS_DROP;
  }

  GstElement* pipeline_ = nullptr;
  GstElement* webrtc_ = nullptr;
  std::mutex lock_;
  GObject* channel_ = nullptr;
  std::vector<std::string> received_;
  std::atomic<double> heard_{0};
  std::atomic<bool> greeted_{false};
  std::atomic<bool> localSet_{false};
  std::atomic<bool> sentAnswer_{false};
  platform::AsyncChannel<std::string>::Producer answered_;
};

struct Call {
  AnsweringPeer peer;
  std::shared_ptr<WebRTCLiveTransport> transport;
  std::vector<std::string> events;
  std::vector<std::optional<std::string>> closes;
  std::vector<std::string> logs;
  LiveAudioLevels levels;
  platform::TaskHandle<> task;
  bool done = false;
  std::optional<std::string> failure;

  Call() {
    WebRTCLiveTransport::Dependencies deps;
    GstWebRTCStack::Options options;
    options.microphone = "audiotestsrc is-live=true wave=sine freq=440 volume=0.5";
    options.speaker = "fakesink sync=false";
    options.localAddresses = {"127.0.0.1"};
    deps.stack = std::make_shared<GstWebRTCStack>(options);
    deps.synthesize = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
    deps.makePathMonitor = [] { return std::unique_ptr<LivePathMonitor>(); };
    transport = WebRTCLiveTransport::create(std::move(deps));
    transport->onEvent = [this](const LiveInboundEvent&, const std::string& bytes) { events.push_back(bytes); };
    transport->onClosed = [this](std::optional<std::string> reason) { closes.push_back(std::move(reason)); };
    transport->onLevels = [this](LiveAudioLevels value) { levels = value; };
    transport->onLog = [this](const std::string& line) { logs.push_back(line); };
  }
  ~Call() {
    task.cancel();
    if (transport) transport->close();
    testsupport::pumpUntil([&] { return done; }, limitMs);
  }
  void start() {
    task = platform::TaskHandle<>::start([this](platform::CancellationToken token) -> QCoro::Task<void> {
      try {
        co_await transport->start([this](std::string offer) { return peer.answer(std::move(offer)); }, token);
      } catch (const std::exception& e) {
        failure = e.what();
      }
      done = true;
    });
  }
  bool received(const std::string& message) {
    auto all = peer.received();
    return std::find(all.begin(), all.end(), message) != all.end();
  }
};

TEST(WebRTCLoopbackCall, GoesLiveCarriesAudioAndEventsBothWaysMutesAndClosesPolitely) {
  Call call;
  call.start();
  ASSERT_TRUE(testsupport::pumpUntil([&] { return call.done; }, limitMs));
  ASSERT_FALSE(call.failure) << *call.failure;
  ASSERT_EQ(call.peer.offers.size(), 1u);
  const std::string& offer = call.peer.offers[0];
  EXPECT_NE(offer.find("m=audio"), std::string::npos);
  EXPECT_NE(offer.find("m=application"), std::string::npos) << "the data channel is negotiated in the offer";
  EXPECT_NE(offer.find("a=candidate:"), std::string::npos) << "the offer waits for its first candidates";
  EXPECT_NE(offer.find("127.0.0.1"), std::string::npos);
  EXPECT_NE(std::find(call.logs.begin(), call.logs.end(), "remote candidates: " +
                      WebRTCLiveTransport::candidateSummary(call.peer.answers.at(0))),
            call.logs.end());
  EXPECT_TRUE(call.transport->hasStarted());
  ASSERT_TRUE(testsupport::pumpUntil([&] { return call.events.size() >= 2; }, limitMs));
  EXPECT_EQ(call.events[0], R"({"type":"session.started"})");
  EXPECT_EQ(call.events[1], deltaJSON);

  // Levels rise both ways: the tone we send and the tone the agent plays.
  ASSERT_TRUE(testsupport::pumpUntil([&] { return call.levels.input > 0.05 && call.levels.output > 0.05; }, limitMs))
      << call.levels.input << " " << call.levels.output;
  ASSERT_TRUE(testsupport::pumpUntil([&] { return call.peer.heardLevel() > 0.05; }, limitMs));

  call.transport->send(R"({"type":"response.create"})");
  ASSERT_TRUE(testsupport::pumpUntil([&] { return call.received(R"({"type":"response.create"})"); }, limitMs));

  call.transport->setMuted(true);
  ASSERT_TRUE(testsupport::pumpUntil([&] { return call.peer.heardLevel() < 0.001 && call.levels.input < 0.001; },
                                     limitMs))
      << "mute silences the sent audio: " << call.peer.heardLevel();
  call.transport->setMuted(false);
  ASSERT_TRUE(testsupport::pumpUntil([&] { return call.peer.heardLevel() > 0.05; }, limitMs));

  // Hang-up: "session.close" goes out and the agent's "session.closed" ends the call at once.
  call.transport->close();
  ASSERT_TRUE(testsupport::pumpUntil([&] { return call.transport->isClosed(); }, limitMs));
  EXPECT_TRUE(call.received(R"({"type":"session.close"})"));
  EXPECT_TRUE(call.closes.empty());
  EXPECT_FALSE(call.transport->isMonitoring());

  std::weak_ptr<WebRTCLiveTransport> weak = call.transport;
  call.transport.reset();
  testsupport::pumpPending();
  EXPECT_TRUE(weak.expired()) << "nothing keeps a torn-down transport alive";
}

TEST(WebRTCLoopbackCall, TheAgentClosingTheChannelEndsTheCallWithoutAReason) {
  Call call;
  call.start();
  ASSERT_TRUE(testsupport::pumpUntil([&] { return call.done; }, limitMs));
  ASSERT_FALSE(call.failure) << *call.failure;
  call.peer.closeChannel();
  ASSERT_TRUE(testsupport::pumpUntil([&] { return !call.closes.empty(); }, limitMs));
  EXPECT_EQ(call.closes, (std::vector<std::optional<std::string>>{std::nullopt}));
  EXPECT_TRUE(call.transport->isClosed());
}

TEST(WebRTCLoopbackCall, HangingUpWhileConnectingTearsDownAtOnce) {
  Call call;
  call.peer.sendsSessionStarted = false;
  call.start();
  ASSERT_TRUE(testsupport::pumpUntil([&] { return !call.peer.answers.empty(); }, limitMs));
  call.transport->close();
  ASSERT_TRUE(testsupport::pumpUntil([&] { return call.done; }, limitMs));
  EXPECT_EQ(call.failure, std::optional<std::string>("Cancelled"));
  EXPECT_TRUE(call.transport->isClosed());
  EXPECT_TRUE(call.closes.empty());
}

}  // namespace

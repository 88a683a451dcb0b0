// The realtime session against a stand-in realtime service on 127.0.0.1: connection and configuration, the
// microphone through the audio engine, the server's events, tool calls, the one reconnect, live changes, the end of
// a call and stopping.

#include <gtest/gtest.h>

#include "App/Voice/VoiceSettings.h"
#include "AppCore/SyncEngineSaveNotificationDispatcher.h"
#include "Platform/SerialExecutor.h"
#include "RealtimeSessionTestSupport.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/PacedAudioSink.h"
#include "TestSupport/PrivateSoundServer.h"
#include "TestSupport/SpeechFiles.h"
#include "TestSupport/SpeechMatch.h"

#include <QtCore/QDir>

#include <chrono>
#include <cmath>
#include <iostream>
#include <optional>

namespace {

using orvek::OpenAIRealtimeProvider;
using orvek::VoiceStatus;
using voicemodetest::logged;
using voicemodetest::loggedCount;

class RealtimeSessionTest : public ::testing::Test {
 protected:
  ~RealtimeSessionTest() override {
    if (provider) provider->stop();
    if (audio) audio->stop();
    vs.runUntilIdle();
  }

  void makeProvider(bool fakeTools = true, bool noTools = false, std::optional<QUrl> endpoint = std::nullopt) {
    orvek::RealtimeSessionServices s;
    s.log = &log;
    s.recorder = &recorder;
    s.defaults = &defaults;
    s.scheduler = &vs;
    s.endpoint = endpoint.value_or(service.server.url("/"));
    s.setSaveBypass = [this](bool on) { bypass.push_back(on); };
    if (fakeTools) {
      s.makeTools = [this, noTools](orvek::VoiceContext context) {
        tools = std::make_shared<voicemodetest::FakeTools>(std::move(context), noTools);
        return tools;
      };
    }
    s.toolServices.defaults = &defaults;
    s.toolServices.log = orvek::VoiceToolLog{[this](std::string_view p, orvek::VoiceLogLevel, std::string line) {
      log.log(p, line);
    }};
    provider = OpenAIRealtimeProvider::make("test-key", std::move(s));
    provider->statusChanged = [this](const VoiceStatus& status) { statuses.push_back(status); };
    provider->transcriptChanged = [this](const std::string& text) { transcript = text; };
    provider->hintChanged = [this](const std::optional<std::string>& hint) { hints.push_back(hint); };
  }
  void start(std::shared_ptr<orvek::AudioIO> engine = nullptr) {
    orvek::VoiceContext context;
    context.userEmail = "sam@example.com";
    orvek::VMListItem vm;
    vm.vmName = "web";
    context.vms = {vm};
    context.onEndCall = [this] { ++endCalls; };
    testsupport::runTask(vs, provider->start(context, engine));
  }
  // Starts and waits for the confirmation on the first connection.
  void startLive(std::shared_ptr<orvek::AudioIO> engine = nullptr) {
    start(std::move(engine));
    ASSERT_TRUE(waitFor([&] { return lastStatus() == VoiceStatus::live(); }));
  }
  std::shared_ptr<orvek::AudioIO> makeAudio(std::string source, std::string sink) {
    orvek::AudioIO::Elements e;
    e.source = std::move(source);
    e.sink = std::move(sink);
    e.captureDeviceAvailable = nullptr;
    e.voiceProcessing = false;
    auto engine = orvek::AudioIO::make(log, audioSession, std::move(e));
    EXPECT_TRUE(engine);
    testsupport::runTask(vs, engine->startOffMain());
    return engine;
  }
  bool waitFor(const std::function<bool()>& done) { return vs.runUntil(done); }
  VoiceStatus lastStatus() const { return statuses.empty() ? VoiceStatus::idle() : statuses.back(); }
  // Sends server events and waits until the client has sent `count` more events of `type` (or just pumps).
  void serverSends(std::initializer_list<std::string> events, const std::string& awaitType = {}, std::size_t total = 0,
                   int connection = 1) {
    // `total`: how many events of `awaitType` the client has sent in all once these are handled.
    for (const auto& e : events) service.send(connection, e);
    if (!awaitType.empty()) {
      ASSERT_TRUE(waitFor([&] { return service.events(connection, awaitType).size() >= total; }));
    } else {
      // Every event logs one "recv" line.
      ASSERT_TRUE(waitFor([&] { return loggedCount(log, "openai", "recv ") >= recvLines + events.size(); }));
    }
    recvLines = loggedCount(log, "openai", "recv ");
  }
  static std::string added(const std::string& item, const std::string& name, const std::string& call,
                           std::optional<std::string> response) {
    boost::json::object o{{"type", "response.output_item.added"},
                          {"item", {{"type", "function_call"}, {"id", item}, {"name", name}, {"call_id", call}}}};
    if (response) o["response_id"] = *response;
    return boost::json::serialize(o);
  }
  static std::string argsDone(const std::string& item, std::optional<std::string> arguments) {
    boost::json::object o{{"type", "response.function_call_arguments.done"}, {"item_id", item}};
    if (arguments) o["arguments"] = *arguments;
    return boost::json::serialize(o);
  }
  static std::string responseDone(const std::string& id) {
    return boost::json::serialize(boost::json::object{{"type", "response.done"}, {"response", {{"id", id}}}});
  }
  // Speech as the service streams it: 100 ms of 16-bit samples in each audio delta.
  static std::vector<std::string> audioDeltas(const std::vector<float>& samples) {
    std::vector<std::string> deltas;
    for (std::size_t at = 0; at < samples.size(); at += 2400) {
      QByteArray pcm;
      for (std::size_t i = at; i < std::min(samples.size(), at + 2400); ++i) {
        const auto v = static_cast<std::int16_t>(samples[i] * 32767.0f);
        pcm.append(static_cast<char>(v & 0xff)).append(static_cast<char>((v >> 8) & 0xff));
      }
      deltas.push_back(R"({"type":"response.output_audio.delta","delta":")" + pcm.toBase64().toStdString() + "\"}");
    }
    return deltas;
  }
  std::size_t bareResponseCreates(int connection = 1) const {
    std::size_t n = 0;
    for (const auto& e : service.events(connection, "response.create")) n += !e.contains("response");
    return n;
  }

  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::TempDir dir;
  testsupport::ScratchDefaults scratch;
  platform::UserDefaults& defaults = scratch.defaults();
  orvek::VoiceDebugLog log;
  orvek::VoiceSessionRecorder recorder{log};
  testsupport::FakeRealtimeService service;
  platform::SerialExecutor audioSession{"voice.audio.session"};
  std::shared_ptr<voicemodetest::FakeTools> tools;
  std::shared_ptr<OpenAIRealtimeProvider> provider;
  std::shared_ptr<orvek::AudioIO> audio;
  std::vector<VoiceStatus> statuses;
  std::string transcript;
  std::vector<std::optional<std::string>> hints;
  std::vector<bool> bypass;
  int endCalls = 0;
  std::size_t recvLines = 0;
};

TEST_F(RealtimeSessionTest, ASpokenSessionEndToEnd) {
  const std::string wav = voicemodetest::speechWav(dir.path());
  if (wav.empty()) GTEST_SKIP() << "espeak-ng and sox are needed (scripts/install-deps.sh installs them)";
  // The speech flows at its own pace, so the microphone joins while it plays.
  audio = makeAudio("filesrc location=\"" + wav + "\" ! wavparse ! identity sync=true", "fakesink sync=false");
  makeProvider();
  start(audio);
  EXPECT_EQ(statuses.front(), VoiceStatus::connecting());
  EXPECT_EQ(bypass, std::vector<bool>{true});

  // The upgrade request: path, model and the credential.
  ASSERT_TRUE(waitFor([&] { return !service.server.connections().empty(); }));
  const auto connection = service.server.connections().front();
  EXPECT_EQ(connection.path, "/v1/realtime");
  EXPECT_EQ(connection.query, "model=gpt-realtime-2");
  EXPECT_EQ(connection.header("Authorization"), "Bearer test-key");

  // The configuration, confirmed: the ready cue, the first-use tour, live.
  ASSERT_TRUE(waitFor([&] { return lastStatus() == VoiceStatus::live(); }));
  ASSERT_TRUE(waitFor([&] { return !service.events(1, "response.create").empty(); }));
  const auto updates = service.events(1, "session.update");
  ASSERT_EQ(updates.size(), 1u);
  const auto& session = updates[0].at("session").as_object();
  EXPECT_EQ(session.at("type"), "realtime");
  EXPECT_EQ(session.at("model"), "gpt-realtime-2");
  EXPECT_EQ(session.at("output_modalities"), boost::json::array{"audio"});
  EXPECT_EQ(session.at("parallel_tool_calls"), true);
  EXPECT_EQ(session.at("tool_choice"), "auto");
  EXPECT_EQ(session.at("tools").as_array().size(), 2u);
  EXPECT_EQ(session.at("reasoning").at("effort"), "low");
  const auto& input = session.at("audio").at("input").as_object();
  EXPECT_EQ(input.at("format").at("rate"), 24000);
  EXPECT_EQ(input.at("transcription").at("model"), "gpt-4o-mini-transcribe");
  EXPECT_EQ(input.at("transcription").at("prompt").as_string().find("Vocabulary: "), 0u);
  EXPECT_EQ(input.at("turn_detection").at("type"), "semantic_vad");
  EXPECT_EQ(session.at("audio").at("output").at("voice"), "cedar");
  const auto& instructions = session.at("instructions").as_string();
  EXPECT_NE(instructions.find("VM count: 1. Most recently active VMs (newest first): web."), std::string::npos);
  EXPECT_EQ(instructions.find("sam@example.com"), std::string::npos);
  const auto raw = service.rawTexts("session.update").front();
  EXPECT_NE(raw.find(R"("retention_ratio":0.75)"), std::string::npos) << raw;
  EXPECT_NE(raw.find(R"("speed":1})"), std::string::npos) << raw;
  const auto greeting = service.events(1, "response.create").front();
  EXPECT_EQ(greeting.at("response").at("instructions").as_string(), OpenAIRealtimeProvider::firstUseTourText());
  EXPECT_TRUE(defaults.boolForKey(OpenAIRealtimeProvider::firstUseKey));
  EXPECT_TRUE(logged(log, "openai", "session.update audio.input: nr=near_field vad=semantic_vad threshold=- silence_ms=-"));
  EXPECT_TRUE(logged(log, "openai", "session.updated: server tool catalog count=2 [end_call,get_weather]"));
  EXPECT_TRUE(logged(log, "openai", "first-use tour greeting injected"));

  // The whole utterance reaches the service, within one chunk.
  const std::size_t expected = voicemodetest::wavDataBytes(wav);
  ASSERT_GT(expected, 24000u);
  ASSERT_TRUE(waitFor([&] {
    const auto [total, largest] = service.microphoneBytes();
    return largest > 0 && total + largest >= expected;
  }));
  EXPECT_LE(service.microphoneBytes().first, expected);

  // Speech is played, the transcript grows; two line feeds end an answer.
  const QByteArray pcm(4800, '\0');
  serverSends({R"({"type":"response.output_audio.delta","delta":")" + pcm.toBase64().toStdString() + "\"}",
               R"({"type":"response.output_audio_transcript.delta","delta":"Hello "})",
               R"({"type":"response.audio_transcript.delta","delta":"there."})",
               R"({"type":"response.output_audio_transcript.done"})", responseDone("r0"),
               R"({"type":"conversation.item.input_audio_transcription.completed","transcript":"hi"})"});
  EXPECT_EQ(transcript, "Hello there.\n\n");
  const auto counters = testsupport::runTask(vs, audio->counters());
  EXPECT_GE(counters.playbackFramesScheduled, 2400u);

  // A function call round-trips through the tools.
  serverSends({added("i1", "get_weather", "c1", "r1"),
               R"({"type":"response.function_call_arguments.delta","item_id":"i1","delta":"{\"city\":"})",
               R"({"type":"response.function_call_arguments.delta","item_id":"i1","delta":"\"Oslo\"}"})",
               argsDone("i1", std::nullopt)},
              "conversation.item.create", 1);
  const auto output = service.events(1, "conversation.item.create").back().at("item").as_object();
  EXPECT_EQ(output.at("type"), "function_call_output");
  EXPECT_EQ(output.at("call_id"), "c1");
  EXPECT_EQ(boost::json::parse(output.at("output").as_string()), boost::json::parse(R"({"temp":21,"city":"Oslo"})"));
  serverSends({responseDone("r1")}, "response.create", 2);

  // The user talks over the model: queued speech is dropped. A server error is reported, the socket stays.
  serverSends({R"({"type":"input_audio_buffer.speech_started"})", R"({"type":"error","error":{"message":"boom"}})"});
  EXPECT_EQ(lastStatus(), VoiceStatus::error("OpenAI: boom"));

  // A drop of the confirmed socket: one reconnect, the configuration again, no greeting.
  service.server.abort(1);
  ASSERT_TRUE(waitFor([&] { return service.server.connections().size() == 2; }));
  ASSERT_TRUE(waitFor([&] { return lastStatus() == VoiceStatus::live(); }));
  EXPECT_EQ(service.events(2, "session.update").size(), 1u);
  EXPECT_TRUE(service.events(2, "response.create").empty());
  EXPECT_TRUE(logged(log, "openai", "attempting one-shot WS reconnect"));
  EXPECT_EQ(service.events(2, "session.update")[0].at("session"), updates[0].at("session"));
  // A second drop is not retried.
  service.server.abort(2);
  ASSERT_TRUE(waitFor([&] { return lastStatus().isError() && lastStatus().message.rfind("OpenAI WS: ", 0) == 0; }));
  vs.runUntilIdle();
  EXPECT_EQ(service.server.connections().size(), 2u);

  provider->stop();
  EXPECT_EQ(lastStatus(), VoiceStatus::idle());
  EXPECT_EQ(bypass, (std::vector<bool>{true, false}));
  ASSERT_EQ(log.sessions.peek().size(), 1u);
  const auto& recorded = log.sessions.peek()[0];
  EXPECT_EQ(recorded.providerKind, "openai");
  EXPECT_EQ(recorded.entries.front().text, "user=sam@example.com");
}

TEST_F(RealtimeSessionTest, ToolOutputsAskForTheAnswerOncePerResponse) {
  defaults.set(OpenAIRealtimeProvider::firstUseKey, true);
  makeProvider();
  startLive();
  ASSERT_TRUE(waitFor([&] { return !service.events(1, "response.create").empty(); }));
  EXPECT_EQ(service.events(1, "response.create").front().at("response").at("instructions").as_string(),
            OpenAIRealtimeProvider::greetingText());

  // Two calls of one response, both outputs back before its response.done.
  serverSends({added("i1", "get_weather", "c1", "r1"), added("i2", "get_weather", "c2", "r1"),
               argsDone("i1", R"({"city":"Oslo"})"), argsDone("i2", "not json")},
              "conversation.item.create", 2);
  EXPECT_TRUE(logged(log, "openai", "tool done; outstanding=1 doneSeen=false response=r1"));
  EXPECT_TRUE(logged(log, "openai", "tool done; outstanding=0 doneSeen=false response=r1"));
  EXPECT_EQ(bareResponseCreates(), 0u);
  EXPECT_TRUE(tools->calls[1].second.empty());  // unparseable arguments: an empty object
  serverSends({responseDone("r1")}, "response.create", 2);
  EXPECT_EQ(bareResponseCreates(), 1u);
  EXPECT_TRUE(hints.empty());  // two outputs: no hint yet

  // The same after response.done: the second output asks for the answer.
  serverSends({added("i3", "get_weather", "c3", "r2"), added("i4", "get_weather", "c4", "r2"), responseDone("r2")});
  EXPECT_TRUE(logged(log, "openai", "response.done seen; awaiting 2 tool output(s) for r2"));
  serverSends({argsDone("i3", "{}")}, "conversation.item.create", 3);
  EXPECT_EQ(hints.back(), std::optional<std::string>("Still working on it…"));
  EXPECT_TRUE(logged(log, "openai", "tool done; outstanding=1 doneSeen=true response=r2"));
  EXPECT_EQ(bareResponseCreates(), 1u);
  serverSends({argsDone("i4", "{}")}, "response.create", 3);
  EXPECT_EQ(bareResponseCreates(), 2u);
  EXPECT_TRUE(provider->responseToolState().empty());

  // Speech hides the hint; it shows again only after three more outputs. A call without a response id asks at once.
  serverSends({R"({"type":"response.output_audio.delta","delta":"%%%"})"});
  EXPECT_EQ(hints.back(), std::nullopt);
  for (int i = 0; i < 3; ++i) {
    const auto item = "n" + std::to_string(i);
    serverSends({added(item, "get_weather", "cn" + std::to_string(i), std::nullopt), argsDone(item, "{}")},
                "response.create", 4 + static_cast<std::size_t>(i));
    EXPECT_EQ(hints.back().has_value(), i == 2) << i;
  }
  EXPECT_EQ(bareResponseCreates(), 5u);
  // Argument events of unknown items are ignored.
  serverSends({argsDone("nobody", "{}"), R"({"type":"response.function_call_arguments.delta","item_id":"x","delta":"y"})"});
  EXPECT_EQ(tools->calls.size(), 7u);
}

TEST_F(RealtimeSessionTest, TheAppsToolRegistryAnswersEveryCall) {
  makeProvider(false);
  startLive();
  const auto session = service.events(1, "session.update")[0].at("session").as_object();
  // Tools are offered only when the registry has some, and always with "tool_choice".
  EXPECT_EQ(session.contains("tools"), session.contains("tool_choice"));
  serverSends({added("i1", "no_such_tool_here", "c1", std::nullopt), argsDone("i1", "{}")},
              "conversation.item.create", 1);
  const auto output = service.events(1, "conversation.item.create").back().at("item").as_object();
  EXPECT_EQ(output.at("call_id"), "c1");
  EXPECT_TRUE(boost::json::parse(output.at("output").as_string()).as_object().contains("error"));
  EXPECT_EQ(loggedCount(log, "tools", ""), 0u);  // unknown tools run nothing
}

TEST_F(RealtimeSessionTest, SpeedAndToolChangesResendTheWholeConfiguration) {
  makeProvider(true, true);
  startLive();
  auto first = service.events(1, "session.update")[0].at("session").as_object();
  EXPECT_FALSE(first.contains("tools"));
  EXPECT_FALSE(first.contains("tool_choice"));

  tools->onSpeedChanged(1.1);
  ASSERT_TRUE(waitFor([&] { return service.rawTexts("session.update").size() == 2; }));
  EXPECT_NE(service.rawTexts("session.update")[1].find(R"("speed":1.1)"), std::string::npos);
  EXPECT_TRUE(logged(log, "openai", "speed changed; updating audio.output.speed = 1.1"));
  // A change to no tools at all still adds both members.
  tools->onToolsChanged();
  ASSERT_TRUE(waitFor([&] { return service.events(1, "session.update").size() == 3; }));
  auto third = service.events(1, "session.update")[2].at("session").as_object();
  EXPECT_EQ(third.at("tools"), boost::json::array{});
  EXPECT_EQ(third.at("tool_choice"), "auto");
  tools->unlocked = true;
  tools->onToolsChanged();
  ASSERT_TRUE(waitFor([&] { return service.events(1, "session.update").size() == 4; }));
  EXPECT_TRUE(logged(log, "openai", "tools changed; re-sending full session.update with 1 tools: [distill_conversation]"));
  ASSERT_TRUE(waitFor([&] { return loggedCount(log, "openai", "recv session.updated") == 4; }));
  EXPECT_EQ(lastStatus(), VoiceStatus::live());
  EXPECT_EQ(service.events(1, "response.create").size(), 1u);  // the opening turn once

  // The peer closes the confirmed socket: the reconnect sends the latest configuration.
  service.server.close(1, 4000, "bye");
  ASSERT_TRUE(waitFor([&] { return service.events(2, "session.update").size() == 1; }));
  const auto again = service.events(2, "session.update")[0].at("session").as_object();
  EXPECT_EQ(again.at("audio").at("output").at("speed"), 1.1);
  EXPECT_EQ(again.at("tools").as_array().size(), 1u);
  EXPECT_TRUE(waitFor([&] { return logged(log, "openai", "WS closed: code=4000 reason=bye"); }));
}

TEST_F(RealtimeSessionTest, FailuresBeforeTheConfirmationEndInError) {
  struct Case {
    bool abort;
    std::string prefix;
  };
  // A close also fails the waiting receive: whichever reaches the session first names the error.
  for (const auto& c : {Case{true, "OpenAI WS: "}, Case{false, "OpenAI WS"}}) {
    SCOPED_TRACE(c.prefix);
    service.confirm = false;
    statuses.clear();
    const auto before = service.server.connections().size();
    makeProvider();
    start();
    ASSERT_TRUE(waitFor([&] { return service.server.connections().size() == before + 1; }));
    ASSERT_TRUE(waitFor([&] { return !service.events(static_cast<int>(before) + 1, "session.update").empty(); }));
    const int connection = static_cast<int>(before) + 1;
    if (c.abort) {
      service.server.abort(connection);
    } else {
      service.server.close(connection, 4001);
    }
    ASSERT_TRUE(waitFor([&] { return lastStatus().isError(); }));
    EXPECT_EQ(lastStatus().message.rfind(c.prefix, 0), 0u) << lastStatus().message;
    vs.runUntilIdle();
    EXPECT_EQ(service.server.connections().size(), before + 1);  // no reconnect
    provider->stop();
    EXPECT_EQ(lastStatus(), VoiceStatus::idle());
  }
  EXPECT_TRUE(logged(log, "openai", "WS closed: code=4001 reason="));
}

TEST_F(RealtimeSessionTest, StopClosesWithGoingAwayAndIgnoresWhatFollows) {
  makeProvider();
  startLive();
  provider->stop();
  EXPECT_EQ(lastStatus(), VoiceStatus::idle());
  ASSERT_TRUE(waitFor([&] { return !service.server.closes().empty(); }));
  EXPECT_EQ(service.server.closes()[0].code, 1001);
  const auto count = statuses.size();
  provider->handleServerText(R"({"type":"error","error":{"message":"late"}})");
  vs.runUntilIdle();
  EXPECT_EQ(statuses.size(), count + 1);  // a late text is still read, but nothing reconnects
  EXPECT_EQ(service.server.connections().size(), 1u);
}

// The screen stops the session from inside the session's own report (a server error, the end of a call) and lets it
// go at once; the service still sees the socket closed with "going away", never just dropped.
class RealtimeStopTest : public RealtimeSessionTest {
 protected:
  void stopFromInside(const std::function<void()>& provoke) {
    makeProvider();
    bool stopped = false;
    const auto stopAndRelease = [this, &stopped] {
      if (stopped || !provider) return;
      stopped = true;
      provider->stop();
      platform::postToMain([this] { provider.reset(); });
    };
    provider->statusChanged = [this, stopAndRelease](const VoiceStatus& status) {
      statuses.push_back(status);
      if (status.isError()) stopAndRelease();
    };
    orvek::VoiceContext context;
    context.onEndCall = stopAndRelease;
    testsupport::runTask(vs, provider->start(context, nullptr));
    ASSERT_TRUE(waitFor([&] { return lastStatus() == VoiceStatus::live(); }));
    provoke();
    ASSERT_TRUE(waitFor([&] { return stopped && !provider; }));
    ASSERT_TRUE(waitFor([&] { return !service.server.closes().empty(); }));
    EXPECT_EQ(service.server.closes()[0].code, 1001);
  }
};

TEST_F(RealtimeStopTest, AServerErrorClosesWithGoingAway) {
  stopFromInside([this] { service.send(1, R"({"type":"error","error":{"message":"boom"}})"); });
}

TEST_F(RealtimeStopTest, TheEndOfACallClosesWithGoingAway) {
  stopFromInside([this] {
    serverSends({added("e1", "end_call", "ce1", "r9"), argsDone("e1", "{}")}, "conversation.item.create", 1);
    service.send(1, responseDone("r9"));
  });
}

TEST_F(RealtimeSessionTest, EndOfCallWaitsForTheGoodbyeAndTheCue) {
  // Without an engine the call ends at the next response.done.
  makeProvider();
  startLive();
  serverSends({added("e1", "end_call", "ce1", "r9"), argsDone("e1", "{}")}, "conversation.item.create", 1);
  EXPECT_TRUE(logged(log, "openai", "end_call requested; muting mic + deferring teardown until response.done"));
  EXPECT_EQ(endCalls, 0);
  serverSends({responseDone("r9")});
  EXPECT_EQ(endCalls, 1);
}

TEST_F(RealtimeSessionTest, EndOfCallFallsBackThreeSecondsAfterTheQueuedGoodbyeIsDue) {
  // Playback that takes a real second per buffer: the queued goodbye is still playing when the virtual clock has
  // passed its end and 3 s more, however slow the machine.
  audio = makeAudio("audiotestsrc is-live=true wave=silence", "identity sleep-time=1000000 ! fakesink sync=false");
  makeProvider();
  startLive(audio);
  const QByteArray goodbye(24000 * 2 * 2, '\0');  // 2 s
  serverSends({R"({"type":"response.output_audio.delta","delta":")" + goodbye.toBase64().toStdString() + "\"}"});
  serverSends({added("e1", "end_call", "ce1", "r9"), argsDone("e1", "{}")}, "conversation.item.create", 1);
  serverSends({R"({"type":"input_audio_buffer.speech_started"})", responseDone("r9")});
  EXPECT_TRUE(logged(log, "openai", "ignoring speech_started during end_call window"));
  EXPECT_TRUE(logged(log, "openai", "end_call: response.done; queueing hang-up cue inline"));
  EXPECT_EQ(endCalls, 0);
  // The goodbye's 2 s and the cue were queued when response.done came: the fallback waits from their end (a little
  // over 2 s ahead, less whatever real time has passed since the goodbye was queued).
  vs.advance(2.9);
  EXPECT_EQ(endCalls, 0);
  vs.advance(2.5);
  EXPECT_EQ(endCalls, 1);
  EXPECT_TRUE(logged(log, "openai", "end_call: playback did not drain in time"));
  EXPECT_TRUE(logged(log, "openai", "end_call: cue drained; tearing down"));
  audio->flushPlayback();  // the drain notification follows: nothing runs twice
  vs.advance(1.0);
  EXPECT_EQ(endCalls, 1);
}

// The model's goodbye and the end_call tool, in either order before the answer's "response.done", into a speaker that
// plays at real-time pace: when the session ends, the whole goodbye and then the three-tone cue have been played.
// Or end_call in a response of its own, its output asking for the goodbye in the next one.
class RealtimeGoodbyeTest : public RealtimeSessionTest {
 protected:
  void endACallWithAGoodbye(bool toolFirst, bool ownResponse = false);
};

void RealtimeGoodbyeTest::endACallWithAGoodbye(bool toolFirst, bool ownResponse) {
  const auto speech = testsupport::makeSpeech(dir.path(), "Goodbye, talk to you soon.", 24000);
  if (speech.wav.empty()) GTEST_SKIP() << "espeak-ng and sox are needed (scripts/install-deps.sh installs them)";
  testsupport::registerPacedAudioSink();
  const auto deltas = audioDeltas(speech.samples);
  {
    const std::string tag = testsupport::freshPacedTag(std::string("goodbye-") + (toolFirst ? "tool-first" : "speech-first") +
                                                       (ownResponse ? "-own-response" : ""));
    audio = makeAudio("audiotestsrc is-live=true wave=silence", "pacedaudiosink tag=" + tag);
    makeProvider();
    startLive(audio);
    if (toolFirst) {
      serverSends({added("e1", "end_call", "ce1", "r9"), argsDone("e1", "{}")}, "conversation.item.create", 1);
    }
    if (ownResponse) {
      // The tool's response ends; the goodbye is the answer to its output.
      const auto asked = service.events(1, "response.create").size();
      serverSends({responseDone("r9")}, "response.create", asked + 1);
    }
    for (const auto& delta : deltas) service.send(1, delta);
    if (!toolFirst) {
      serverSends({added("e1", "end_call", "ce1", "r9"), argsDone("e1", "{}")}, "conversation.item.create", 1);
    }
    service.send(1, responseDone(ownResponse ? "r10" : "r9"));
    ASSERT_TRUE(waitFor([&] { return endCalls == 1; }));
    const auto heard = testsupport::pacedAudioPlayed(tag);
    provider->stop();
    audio->stop();
    vs.runUntilIdle();

    ASSERT_GT(heard.rate, 0);
    const auto match = testsupport::matchSpeech(heard.samples, heard.rate, speech.samples, speech.rate);
    std::cout << "goodbye heard before the session ended: " << match.summary() << std::endl;
    ASSERT_EQ(match.sentences.size(), 1u) << match.summary();
    EXPECT_TRUE(match.whole()) << match.summary();
    // After the goodbye: the cue's 0.165 s of tones at amplitude 0.12.
    const auto end = static_cast<std::size_t>(
        (match.sentences[0].startSeconds + static_cast<double>(speech.samples.size()) / speech.rate) * heard.rate);
    const auto cueFrames = static_cast<std::size_t>(0.165 * heard.rate);
    ASSERT_GE(heard.samples.size(), end + cueFrames) << "the session ended before the cue was heard";
    double energy = 0;
    for (std::size_t i = end; i < end + cueFrames; ++i) energy += heard.samples[i] * heard.samples[i];
    const double rms = std::sqrt(energy / static_cast<double>(cueFrames));
    EXPECT_GT(rms, 0.06) << "the cue's tones follow the goodbye";
    EXPECT_EQ(endCalls, 1);
  }
}

TEST_F(RealtimeGoodbyeTest, GoodbyeThenEndCall) { endACallWithAGoodbye(false); }
TEST_F(RealtimeGoodbyeTest, EndCallThenGoodbye) { endACallWithAGoodbye(true); }
TEST_F(RealtimeGoodbyeTest, EndCallAloneThenTheGoodbyeInTheNextResponse) { endACallWithAGoodbye(true, true); }

// Voice mode with real audio both ways through GStreamer: the user's speech goes in through the engine's source and
// the service hears it whole; the model's answer streams back as fast as it is spoken and the speaker plays it
// whole.
TEST_F(RealtimeSessionTest, WhatEachSideHearsIsTheSpeechTheOtherSent) {
  const auto question = testsupport::makeSpeech(dir.path(), "What needs my attention today?", 24000);
  if (question.wav.empty()) GTEST_SKIP() << "espeak-ng and sox are needed (scripts/install-deps.sh installs them)";
  const auto answerDir = dir.path() + "/answer";
  QDir().mkpath(QString::fromStdString(answerDir));
  const auto answer = testsupport::makeSpeech(answerDir, "Two conversations are waiting for you.", 24000);
  ASSERT_FALSE(answer.wav.empty());
  // Silence first, so the session is listening when the user begins, and after, so the utterance ends inside it.
  const std::string said = testsupport::paddedSpeechWav(question, 1.0, 1.0);
  ASSERT_FALSE(said.empty());
  testsupport::registerPacedAudioSink();
  const std::string tag = testsupport::freshPacedTag("voice-both-ways");
  audio = makeAudio("filesrc location=\"" + said + "\" ! wavparse ! identity sync=true",
                    "pacedaudiosink tag=" + tag);
  defaults.set(OpenAIRealtimeProvider::firstUseKey, true);
  makeProvider();
  startLive(audio);

  // The answer, 100 ms every 100 ms.
  const auto deltas = audioDeltas(answer.samples);
  const auto begin = std::chrono::steady_clock::now();
  for (std::size_t n = 0; n < deltas.size(); ++n) {
    const auto due = begin + std::chrono::milliseconds(100 * n);
    vs.runUntil([&] { return std::chrono::steady_clock::now() >= due; });
    service.send(1, deltas[n]);
  }
  const double answerSeconds = static_cast<double>(answer.samples.size()) / answer.rate;
  ASSERT_TRUE(waitFor([&] {
    const auto heard = testsupport::pacedAudioPlayed(tag);
    return heard.rate > 0 && static_cast<double>(heard.samples.size()) / heard.rate > answerSeconds + 1.0;
  }));
  ASSERT_TRUE(waitFor([&] { return service.microphoneSamples().size() >= question.samples.size() + 36000; }));

  const auto atTheService = testsupport::matchSpeech(service.microphoneSamples(), 24000, question.samples, 24000);
  std::cout << "the user's speech at the service: " << atTheService.summary() << std::endl;
  EXPECT_EQ(atTheService.sentences.size(), 1u) << atTheService.summary();
  EXPECT_TRUE(atTheService.whole()) << atTheService.summary();
  const auto heard = testsupport::pacedAudioPlayed(tag);
  const auto atTheSpeaker = testsupport::matchSpeech(heard.samples, heard.rate, answer.samples, answer.rate);
  std::cout << "the model's answer at the speaker: " << atTheSpeaker.summary() << std::endl;
  EXPECT_EQ(atTheSpeaker.sentences.size(), 1u) << atTheSpeaker.summary();
  EXPECT_TRUE(atTheSpeaker.whole()) << atTheSpeaker.summary();
}

TEST_F(RealtimeSessionTest, ADropWhileTheEndIsPendingEndsTheCall) {
  makeProvider();
  startLive();
  serverSends({added("e1", "end_call", "ce1", "r9"), argsDone("e1", "{}")}, "conversation.item.create", 1);
  service.server.abort(1);
  ASSERT_TRUE(waitFor([&] { return endCalls == 1; }));
  EXPECT_TRUE(logged(log, "openai", "WS dropped during end_call; tearing down instead of reconnecting"));
  vs.runUntilIdle();
  EXPECT_EQ(service.server.connections().size(), 1u);
}

TEST(RealtimeEndpoint, TheCredentialGoesOnlyToWssOrThisMachine) {
  struct Case {
    const char* endpoint;
    const char* url;
  };
  for (const auto& c : {Case{"wss://api.openai.com", "wss://api.openai.com/v1/realtime?model=gpt-realtime-2"},
                        Case{"wss://proxy.example/base/", "wss://proxy.example/base/v1/realtime?model=gpt-realtime-2"},
                        Case{"ws://127.0.0.1:9000", "ws://127.0.0.1:9000/v1/realtime?model=gpt-realtime-2"},
                        Case{"ws://localhost:9000", "ws://localhost:9000/v1/realtime?model=gpt-realtime-2"},
                        Case{"ws://api.openai.com", ""}, Case{"https://api.openai.com", ""}, Case{"wss://", ""},
                        // ws only to this machine: all of 127.0.0.0/8, the IPv6 loopback in any spelling (with a zone
                        // too), an IPv4-mapped 127 address; nothing beside them, nor a name that merely starts so.
                        Case{"ws://127.255.255.254", "ws://127.255.255.254/v1/realtime?model=gpt-realtime-2"},
                        Case{"ws://2130706433:9000", "ws://127.0.0.1:9000/v1/realtime?model=gpt-realtime-2"},
                        Case{"ws://LocalHost:9000", "ws://localhost:9000/v1/realtime?model=gpt-realtime-2"},
                        Case{"ws://[::1]:9000", "ws://[::1]:9000/v1/realtime?model=gpt-realtime-2"},
                        Case{"ws://[0:0:0:0:0:0:0:1]", "ws://[::1]/v1/realtime?model=gpt-realtime-2"},
                        Case{"ws://[::1%25lo]:9000", "ws://[::1%25lo]:9000/v1/realtime?model=gpt-realtime-2"},
                        Case{"ws://[::ffff:7f00:2]", "ws://[::ffff:127.0.0.2]/v1/realtime?model=gpt-realtime-2"},
                        Case{"ws://126.255.255.255", ""}, Case{"ws://128.0.0.1", ""}, Case{"ws://0.0.0.0", ""},
                        Case{"ws://[::]", ""}, Case{"ws://[::2]", ""}, Case{"ws://[::127.0.0.1]", ""},
                        Case{"ws://[::ffff:128.0.0.1]", ""}, Case{"ws://[fe80::1%25lo]", ""},
                        Case{"ws://localhost.", ""}, Case{"ws://localhost.example", ""},
                        Case{"ws://127.0.0.1.example", ""}}) {
    orvek::RealtimeSessionServices s;
    s.scheduler = &platform::Scheduler::shared();
    s.endpoint = QUrl(QString::fromLatin1(c.endpoint));
    auto provider = OpenAIRealtimeProvider::make("k", s);
    const auto request = provider->connectionRequest();
    if (!*c.url) {
      EXPECT_FALSE(request) << c.endpoint;
      continue;
    }
    ASSERT_TRUE(request) << c.endpoint;
    EXPECT_EQ(request->url.toString().toStdString(), c.url);
    EXPECT_EQ(request->header("Authorization"), std::optional<std::string>("Bearer k"));
    EXPECT_EQ(request->timeoutInterval, 60.0);
  }
}

}  // namespace

TEST_F(RealtimeSessionTest, ARefusedSocketLogsTheStatusTheServerAnswered) {
  testsupport::LoopbackHttpServer refusing;
  refusing.route("GET", "/v1/realtime", testsupport::HttpReply::text(401, "no"));
  QUrl endpoint = refusing.url("/");
  endpoint.setScheme(QStringLiteral("ws"));
  makeProvider(true, false, endpoint);
  start();
  ASSERT_TRUE(waitFor([&] { return lastStatus().isError(); }));
  EXPECT_EQ(lastStatus().message.rfind("OpenAI WS: ", 0), 0u) << lastStatus().message;
  EXPECT_EQ(refusing.lastRequest()->header("Upgrade"), "websocket");
  EXPECT_EQ(loggedCount(log, "openai", "WS recv failure (http=401): "), 1u);
  EXPECT_EQ(loggedCount(log, "openai", "WS recv failure (http=?)"), 0u);
}

namespace {

// What one server frame may hold is bounded: a delta carrying minutes of speech, or a frame of many megabytes,
// is dropped with a line in the log, and the session goes on playing the next ordinary piece.
TEST_F(RealtimeSessionTest, AHugeFrameOrAudioDeltaIsDroppedAndTheSessionGoesOn) {
  audio = makeAudio("audiotestsrc is-live=true wave=silence", "fakesink sync=false");
  makeProvider();
  startLive(audio);
  const auto scheduled = [&] { return testsupport::runTask(vs, audio->counters()).playbackFramesScheduled; };
  const auto loggedStart = [&](const std::string& text) {
    for (const auto& e : log.entries.peek()) {
      if (e.provider == "openai" && e.text.rfind(text, 0) == 0) return true;
    }
    return false;
  };
  const auto before = scheduled();
  const auto delta = [](std::size_t bytes) {
    return R"({"type":"response.output_audio.delta","delta":")" +
           QByteArray(static_cast<qsizetype>(bytes), '\0').toBase64().toStdString() + "\"}";
  };
  // Forty seconds in one delta (under the frame bound), then a frame of six megabytes, then 0.1 s.
  service.send(1, delta(24000 * 2 * 40));
  service.send(1, R"({"type":"response.output_audio.delta","delta":")" + std::string(6 * 1024 * 1024, 'A') + "\"}");
  service.send(1, delta(4800));
  ASSERT_TRUE(waitFor([&] { return scheduled() >= before + 2400; }));
  EXPECT_EQ(scheduled(), before + 2400) << "only the ordinary piece is played";
  EXPECT_TRUE(loggedStart("dropping an audio delta of 960000 frames"));
  EXPECT_TRUE(loggedStart("dropping a server frame of "));
}

}  // namespace

namespace {

// Voice mode as the app runs it, the microphone and the speaker on one real sound server of the test's own (a private
// PulseAudio, or PipeWire's PulseAudio service), with echo cancellation, against the stand-in service; what the
// speaker played is read back from the server's monitor of its sink.
class RealtimeSoundServer : public RealtimeSessionTest, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "PulseAudio") {
      pulse = std::make_unique<testsupport::PrivatePulseAudio>();
      if (!pulse->ready()) GTEST_SKIP() << "pulseaudio is needed (scripts/install-deps.sh installs it)";
      server = pulse->server();
      recorder = pulse->record();
    } else {
      pipewire = std::make_unique<testsupport::PrivatePipeWire>();
      if (!pipewire->ready()) {
        GTEST_SKIP() << "pipewire, wireplumber and pipewire-pulse are needed (scripts/install-deps.sh installs them)";
      }
      server = pipewire->server();
      recorder = pipewire->record();
    }
  }
  void TearDown() override {
    // The session and the engine end before their sound server does.
    if (provider) provider->stop();
    if (audio) audio->stop();
    vs.runUntilIdle();
    provider.reset();
    audio.reset();
    vs.runUntilIdle();
  }
  std::shared_ptr<orvek::AudioIO> appEngine() {
    orvek::AudioIO::Elements e;
    e.source = "pulsesrc server=" + server;
    e.sink = "pulsesink server=" + server;
    e.captureDeviceAvailable = nullptr;
    auto engine = orvek::AudioIO::make(log, audioSession, std::move(e));
    EXPECT_TRUE(engine);
    testsupport::runTask(vs, engine->startOffMain());
    return engine;
  }
  // Waits for `done` with the virtual clock following the real one, so that the session's own timers (the fallback
  // of a call's end) run as they do in the app.
  bool waitInRealTime(const std::function<bool()>& done) {
    auto last = std::chrono::steady_clock::now();
    const auto until = last + std::chrono::seconds(20);
    while (!done()) {
      if (last >= until) return false;
      vs.runUntil([&] { return done() || std::chrono::steady_clock::now() >= last + std::chrono::milliseconds(10); });
      const auto now = std::chrono::steady_clock::now();
      vs.advance(std::chrono::duration_cast<platform::Duration>(now - last));
      last = now;
    }
    return true;
  }
  // Waits until the sink has played `seconds` more than it had at `from` (48 kHz frames), and gives what it played
  // since `from`.
  std::vector<float> heardSince(std::size_t from, double seconds) {
    const auto until = from + static_cast<std::size_t>(seconds * testsupport::PrivatePulseAudio::rate);
    EXPECT_TRUE(waitFor([&] { return recorder->sampleCount() >= until; }));
    const auto all = recorder->samples();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
  }

  std::unique_ptr<testsupport::PrivatePulseAudio> pulse;
  std::unique_ptr<testsupport::PrivatePipeWire> pipewire;
  std::string server;
  std::unique_ptr<testsupport::SoundRecorder> recorder;
};

INSTANTIATE_TEST_SUITE_P(Servers, RealtimeSoundServer, ::testing::Values("PulseAudio", "PipeWire"),
                         [](const auto& info) { return info.param; });

// The service sends a frame over the size limit, which the session drops, just before and again amid the greeting's
// audio, which it sends faster than it is spoken, as the service does: the greeting is heard whole.
TEST_P(RealtimeSoundServer, TheGreetingAfterADroppedOverSizeFrameIsHeardWhole) {
  const auto greeting = testsupport::makeSpeech(dir.path(), "Hello, I am listening. What shall we work on today?", 24000);
  if (greeting.wav.empty()) GTEST_SKIP() << "espeak-ng and sox are needed (scripts/install-deps.sh installs them)";
  const auto deltas = audioDeltas(greeting.samples);
  audio = appEngine();
  makeProvider();
  startLive(audio);
  ASSERT_TRUE(waitFor([&] { return !service.events(1, "response.create").empty(); }));  // the greeting is asked for
  const std::string overSize =
      R"({"type":"response.output_audio.delta","delta":")" + std::string(6 * 1024 * 1024, 'A') + "\"}";
  const std::size_t from = recorder->sampleCount();
  service.send(1, overSize);
  for (std::size_t n = 0; n < deltas.size(); ++n) {
    if (n == deltas.size() / 3) service.send(1, overSize);
    service.send(1, deltas[n]);
  }
  service.send(1, responseDone("r1"));
  ASSERT_TRUE(waitFor([&] { return loggedCount(log, "openai", "dropping a server frame of ") == 2; }));
  const double seconds = static_cast<double>(greeting.samples.size()) / greeting.rate;
  const auto heard = heardSince(from, seconds + 1.5);
  const auto match = testsupport::matchSpeech(heard, testsupport::PrivatePulseAudio::rate, greeting.samples, greeting.rate);
  std::cout << "the greeting through " << GetParam() << " after a dropped over-size frame: " << match.summary()
            << std::endl;
  ASSERT_EQ(match.sentences.size(), 1u) << match.summary();
  EXPECT_TRUE(match.whole()) << match.summary();
}

// The goodbye's audio and end_call in one response, as the service sends them (the audio far faster than it is
// spoken, the call's end right behind it), call after call: when a session has ended and its engine stopped, the sink
// has played the whole goodbye, longer than the end of a call waits for a drain, and the hang-up cue after it.
TEST_P(RealtimeSoundServer, AGoodbyeInTheResponseThatEndsTheCallIsHeardWhole) {
  const auto goodbye = testsupport::makeSpeech(
      dir.path(), "Alright, I will let you get back to your work now. Talk to you soon, goodbye!", 24000);
  if (goodbye.wav.empty()) GTEST_SKIP() << "espeak-ng and sox are needed (scripts/install-deps.sh installs them)";
  const auto deltas = audioDeltas(goodbye.samples);
  constexpr int calls = 5;
  int whole = 0;
  for (int call = 1; call <= calls; ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    statuses.clear();
    audio = appEngine();
    makeProvider();
    startLive(audio);
    const std::size_t from = recorder->sampleCount();
    for (const auto& delta : deltas) service.send(call, delta);
    service.send(call, added("e1", "end_call", "ce1", "r9"));
    service.send(call, argsDone("e1", "{}"));
    service.send(call, responseDone("r9"));
    ASSERT_TRUE(waitInRealTime([&] { return endCalls == call; }));
    // As the screen does once the call has ended.
    provider->stop();
    audio->stop();
    // The monitor is read by a stream of its own, which a busy machine can leave behind what the sink has played:
    // the recording is read on until it holds the whole goodbye from its first sound, the cue and half a second more.
    std::optional<std::int64_t> soundUs;
    ASSERT_TRUE(waitFor([&] { return (soundUs = recorder->firstSoundUs(0.02f, from)).has_value(); }));
    const double silence = static_cast<double>(*soundUs - recorder->firstSampleUs()) / 1e6 -
                           static_cast<double>(from) / testsupport::PrivatePulseAudio::rate;
    const auto heard =
        heardSince(from, silence + static_cast<double>(goodbye.samples.size()) / goodbye.rate + 3 * 0.055 + 0.5);
    vs.runUntilIdle();
    provider.reset();
    audio.reset();

    const int rate = testsupport::PrivatePulseAudio::rate;
    const auto match = testsupport::matchSpeech(heard, rate, goodbye.samples, goodbye.rate);
    std::cout << "goodbye " << call << " through " << GetParam() << ": " << match.summary() << std::endl;
    ASSERT_EQ(match.sentences.size(), 1u) << match.summary();
    EXPECT_TRUE(match.whole()) << match.summary();
    // After the goodbye: the cue's three tones of 0.055 s at amplitude 0.12, each heard to its end (its fades
    // aside), the last one too: the engine was not stopped before the sink had played it.
    const auto end = static_cast<std::size_t>(
        (match.sentences[0].startSeconds + static_cast<double>(goodbye.samples.size()) / goodbye.rate) * rate);
    const auto tone = static_cast<std::size_t>(0.055 * rate);
    const auto fade = static_cast<std::size_t>(0.01 * rate);
    ASSERT_GE(heard.size(), end + 3 * tone) << "the session ended before the cue was heard";
    bool cue = true;
    for (std::size_t k = 0; k < 3; ++k) {
      double energy = 0;
      for (std::size_t i = end + k * tone + fade; i < end + (k + 1) * tone - fade; ++i) energy += heard[i] * heard[i];
      const double rms = std::sqrt(energy / static_cast<double>(tone - 2 * fade));
      EXPECT_GT(rms, 0.06) << "tone " << k + 1 << " of the cue after the goodbye";
      cue = cue && rms > 0.06;
    }
    whole += match.whole() && cue;
  }
  EXPECT_EQ(whole, calls);
}

}  // namespace

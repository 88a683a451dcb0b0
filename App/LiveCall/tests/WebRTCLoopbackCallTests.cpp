// A real call between two webrtcbin peers on 127.0.0.1: the transport under test against an answering peer that
// stands in for the agent's live session (it answers the offer through the test's exchange, plays a tone, takes the
// "oai-events" channel the app opens, sends "session.started" and a transcript delta, answers "session.close" with
// "session.closed"). Real clock, pumped until each step is seen; no sound server.

#include <gtest/gtest.h>

#include <unistd.h>

#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <iterator>
#include <sstream>
#include <set>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include "App/LiveCall/GstWebRTCStack.h"
#include "AnsweringWebRTCPeer.h"
#include "CallDelay.h"
#include "LoopbackCall.h"
#include "App/LiveCall/WebRTCLiveTransport.h"
#include "Platform/Cancellation.h"
#include "Platform/MainQueue.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/ChildTest.h"
#include "TestSupport/HandoffHook.h"
#include "TestSupport/PacedAudioSink.h"
#include "TestSupport/PrivateSoundServer.h"
#include "TestSupport/Pump.h"
#include "TestSupport/SpeechFiles.h"
#include "TestSupport/SpeechMatch.h"
#include "TestSupport/TempDir.h"

using namespace orvek;

namespace {

constexpr int limitMs = 20000;
using orvek::loopback::AnsweringPeer;
constexpr const char* answeringDeltaJSON = orvek::loopback::answeringPeerDelta;

using orvek::loopback::Call;
using orvek::loopback::heldPeer;
using orvek::loopback::holdTheSpeaker;
using orvek::loopback::holdUntilSent;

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
  EXPECT_EQ(call.events[1], answeringDeltaJSON);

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

// The agent's voice through a clocked speaker (an audio sink consuming at real-time pace, as the sound server's does):
// every sentence the agent says is heard whole and in order.
TEST(WebRTCLoopbackCall, TheAgentsSpeechPlaysWholeAndInOrderThroughAClockedSpeaker) {
  testsupport::TempDir dir;
  const auto speech = testsupport::makeSpeech(dir.path(), "The build finished and every test passed.", 48000);
  if (speech.wav.empty()) GTEST_SKIP() << "espeak-ng and sox are needed (scripts/install-deps.sh installs them)";
  testsupport::registerPacedAudioSink();
  const std::string tag = testsupport::freshPacedTag("agent-voice");
  Call call(AnsweringPeer::voiceSource,
            "audiotestsrc is-live=true wave=sine freq=440 volume=0.5", "pacedaudiosink tag=" + tag);
  call.peer.speak(speech.samples, 0.4);
  call.start();
  ASSERT_TRUE(testsupport::pumpUntil([&] { return call.done; }, limitMs));
  ASSERT_FALSE(call.failure) << *call.failure;
  const double sentence = static_cast<double>(speech.samples.size()) / speech.rate;
  ASSERT_TRUE(testsupport::pumpUntil(
      [&] {
        const auto heard = testsupport::pacedAudioPlayed(tag);
        return heard.rate > 0 && static_cast<double>(heard.samples.size()) / heard.rate > 3 * (sentence + 0.4);
      },
      limitMs));
  const auto heard = testsupport::pacedAudioPlayed(tag);
  // Opus on a busy machine costs a window a little fidelity now and then; a dropped or skipped piece costs far more.
  const auto match = testsupport::matchSpeech(heard.samples, heard.rate, speech.samples, speech.rate, 0.8,
                                                  loopback::playoutCatchUp);
  std::cout << "agent's voice at the speaker: " << match.summary() << std::endl;
  EXPECT_GE(match.sentences.size(), 2u) << match.summary();
  EXPECT_TRUE(match.whole()) << match.summary();
}

// The agent's voice through the sound server's own sink, the agent speaking from its very first packet: the first
// sentence plays whole and at one delay, as every later one does (the speaker opening while the first packets are on
// their way must neither delay them nor skip speech to catch up). On PulseAudio, and on PipeWire through its
// PulseAudio service, as the app's speaker reaches either. With a `backlog`, the agent began speaking that long
// before the connection was up and what it said meanwhile arrives all at once: those words are heard whole too, a
// little late, and everything after them at that one delay.
void expectTheFirstWordsWhole(const testsupport::Speech& speech, const std::string& speaker,
                              testsupport::SoundRecorder& recorder, const char* server, double backlog = 0) {
  const std::string where = std::string(server) + (backlog > 0 ? " after " + std::to_string(backlog).substr(0, 3) + " s queued" : "");
  SCOPED_TRACE(where);
  Call call(AnsweringPeer::voiceSource, "audiotestsrc is-live=true wave=sine freq=440 volume=0.5", speaker);
  call.peer.speak(speech.samples, 0.4, 0, {}, backlog);
  const auto playedSince = recorder.seconds();
  call.start();
  ASSERT_TRUE(testsupport::pumpUntil([&] { return call.done; }, limitMs));
  ASSERT_FALSE(call.failure) << *call.failure;
  const double sentence = static_cast<double>(speech.samples.size()) / speech.rate;
  ASSERT_TRUE(testsupport::pumpUntil(
      [&] { return recorder.seconds() - playedSince > 3 * (sentence + 0.4) + 1 + backlog; }, limitMs));
  const auto match = testsupport::matchSpeech(recorder.samples(), 48000, speech.samples, speech.rate, 0.8,
                                                  loopback::playoutCatchUp);
  std::cout << "agent's voice through " << where << ": " << match.summary() << std::endl;
  ASSERT_GE(match.sentences.size(), 2u) << match.summary();
  const auto& first = match.sentences.front();
  EXPECT_EQ(first.matched, first.windows) << "the first sentence: " << match.summary();
  EXPECT_TRUE(match.whole()) << match.summary();
}

TEST(WebRTCLoopbackCall, TheAgentsFirstWordsPlayWholeThroughTheSoundServersSink) {
  testsupport::TempDir dir;
  const auto speech = testsupport::makeSpeech(dir.path(), "The build finished and every test passed.", 48000);
  if (speech.wav.empty()) GTEST_SKIP() << "espeak-ng and sox are needed (scripts/install-deps.sh installs them)";
  {
    testsupport::PrivatePulseAudio pulse;
    if (!pulse.ready()) GTEST_SKIP() << "pulseaudio is needed (scripts/install-deps.sh installs it)";
    const auto recorder = pulse.record();
    expectTheFirstWordsWhole(speech, "pulsesink server=" + pulse.server(), *recorder, "PulseAudio");
  }
  testsupport::PrivatePipeWire pipewire;
  if (!pipewire.ready()) GTEST_SKIP() << "pipewire, wireplumber and pipewire-pulse are needed (scripts/install-deps.sh installs them)";
  {
    const auto recorder = pipewire.record();
    expectTheFirstWordsWhole(speech, "pulsesink server=" + pipewire.server(), *recorder, "PipeWire's PulseAudio service");
  }
}

// The agent began speaking 0.3, 0.6 or 1 s before the call was connected.
TEST(WebRTCLoopbackCall, TheAgentsWordsQueuedWhileConnectingPlayWholeThroughTheSoundServersSink) {
  testsupport::TempDir dir;
  const auto speech = testsupport::makeSpeech(dir.path(), "The build finished and every test passed.", 48000);
  if (speech.wav.empty()) GTEST_SKIP() << "espeak-ng and sox are needed (scripts/install-deps.sh installs them)";
  for (const double backlog : {0.3, 0.6, 1.0}) {
    testsupport::PrivatePulseAudio pulse;
    if (!pulse.ready()) GTEST_SKIP() << "pulseaudio is needed (scripts/install-deps.sh installs it)";
    const auto recorder = pulse.record();
    expectTheFirstWordsWhole(speech, "pulsesink server=" + pulse.server(), *recorder, "PulseAudio", backlog);
  }
  for (const double backlog : {0.3, 0.6, 1.0}) {
    testsupport::PrivatePipeWire pipewire;
    if (!pipewire.ready()) GTEST_SKIP() << "pipewire, wireplumber and pipewire-pulse are needed (scripts/install-deps.sh installs them)";
    const auto recorder = pipewire.record();
    expectTheFirstWordsWhole(speech, "pulsesink server=" + pipewire.server(), *recorder,
                              "PipeWire's PulseAudio service", backlog);
  }
}

// The speaker's thread is held up for a while (as a busy machine does to a program's threads) while the sound server
// plays on, the agent speaking all along: nothing the speaker is given once it goes on is lost. The server played
// silence meanwhile, so what came for that time is heard later, whole, and everything after it at that one delay. The
// hold comes in a pause of the agent's (its sentences a second apart), so the silence falls between two sentences.
void expectWholeAfterTheSpeakerWasHeldUp(const testsupport::Speech& speech, const std::string& speaker,
                                         testsupport::SoundRecorder& recorder, const char* server) {
  SCOPED_TRACE(server);
  Call call(AnsweringPeer::voiceSource, "audiotestsrc is-live=true wave=sine freq=440 volume=0.5",
            "identity name=speakerhold signal-handoffs=true ! " + speaker);
  heldPeer = &call.peer;
  constexpr double gap = 1.0;
  call.peer.speak(speech.samples, gap);
  const auto playedSince = recorder.seconds();
  call.start();
  ASSERT_TRUE(testsupport::pumpUntil([&] { return call.done; }, limitMs));
  ASSERT_FALSE(call.failure) << *call.failure;
  const double sentence = static_cast<double>(speech.samples.size()) / speech.rate;
  // Well into the pause after the first sentence (the speaker plays a few tenths of a second behind what the agent
  // sends), the speaker is held while the agent says a second and a half more: longer than the rest of the pause
  // and than the speaker's buffer.
  ASSERT_TRUE(testsupport::pumpUntil([&] { return call.peer.sentSeconds() > sentence + 0.7; }, limitMs));
  holdUntilSent = call.peer.sentSeconds() + 1.5;
  ASSERT_TRUE(testsupport::pumpUntil([&] { return holdUntilSent.load() < 0; }, limitMs));
  ASSERT_TRUE(
      testsupport::pumpUntil([&] { return recorder.seconds() - playedSince > 3 * (sentence + gap) + 3; }, limitMs));
  const auto match = testsupport::matchSpeech(recorder.samples(), 48000, speech.samples, speech.rate, 0.8,
                                                  loopback::playoutCatchUp);
  std::cout << "agent's voice through " << server << " after the speaker was held up: " << match.summary()
            << std::endl;
  EXPECT_GE(match.sentences.size(), 3u) << match.summary();
  EXPECT_TRUE(match.whole()) << match.summary();
  holdUntilSent = -1;
  heldPeer = nullptr;
}

TEST(WebRTCLoopbackCall, TheAgentsWordsPlayWholeAfterTheSpeakerWasHeldUp) {
  testsupport::TempDir dir;
  const auto speech = testsupport::makeSpeech(dir.path(), "The build finished and every test passed.", 48000);
  if (speech.wav.empty()) GTEST_SKIP() << "espeak-ng and sox are needed (scripts/install-deps.sh installs them)";
  GstWebRTCStack::initialize();
  testsupport::HandoffHook hold(holdTheSpeaker);
  ASSERT_TRUE(hold.installed());
  {
    testsupport::PrivatePulseAudio pulse;
    if (!pulse.ready()) GTEST_SKIP() << "pulseaudio is needed (scripts/install-deps.sh installs it)";
    const auto recorder = pulse.record();
    expectWholeAfterTheSpeakerWasHeldUp(speech, "pulsesink server=" + pulse.server(), *recorder, "PulseAudio");
  }
  testsupport::PrivatePipeWire pipewire;
  if (!pipewire.ready()) GTEST_SKIP() << "pipewire, wireplumber and pipewire-pulse are needed (scripts/install-deps.sh installs them)";
  const auto recorder = pipewire.record();
  expectWholeAfterTheSpeakerWasHeldUp(speech, "pulsesink server=" + pipewire.server(), *recorder,
                                      "PipeWire's PulseAudio service");
}

// A microphone the sound server does not have: the call ends saying so, not as a failed connection, and GStreamer
// raises no critical warning on the way.
TEST(WebRTCLoopbackCall, AMicrophoneThatCannotBeOpenedEndsTheCallSayingSo) {
  testsupport::PrivatePulseAudio pulse;
  if (!pulse.ready()) GTEST_SKIP() << "pulseaudio is needed (scripts/install-deps.sh installs it)";
  static std::atomic<int> criticals{0};
  criticals = 0;
  const GLogFunc previous = g_log_set_default_handler(
      [](const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
        if (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR)) ++criticals;
        g_log_default_handler(domain, level, message, nullptr);
      },
      nullptr);
  {
    Call call(AnsweringPeer::toneSource, "pulsesrc server=" + pulse.server() + " device=no-such-mic",
              "pulsesink server=" + pulse.server());
    call.start();
    ASSERT_TRUE(testsupport::pumpUntil([&] { return call.done; }, limitMs));
    ASSERT_TRUE(call.failure) << "a call without a microphone does not go live";
    EXPECT_EQ(*call.failure, WebRTCLiveTransport::microphoneFailedText);
  }
  g_log_set_default_handler(previous, nullptr);
  EXPECT_EQ(criticals.load(), 0) << "GStreamer-CRITICAL warnings while the call failed";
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

// A malformed event right behind "session.started": the start succeeds, and then the call ends with the one close
// report that names the fault.
TEST(WebRTCLoopbackCall, AMalformedEventRightAfterTheStartEndsTheCallOnceTheStartHasReturned) {
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    Call call;
    call.peer.afterStarted = {"this is not an event"};
    bool closedBeforeTheStartReturned = false;
    call.transport->onClosed = [&](std::optional<std::string> reason) {
      closedBeforeTheStartReturned = closedBeforeTheStartReturned || !call.done;
      call.closes.push_back(std::move(reason));
    };
    call.start();
    ASSERT_TRUE(testsupport::pumpUntil([&] { return call.done && !call.closes.empty(); }, limitMs));
    testsupport::pumpPending();
    EXPECT_FALSE(call.failure) << *call.failure;
    EXPECT_FALSE(closedBeforeTheStartReturned);
    EXPECT_EQ(call.closes, (std::vector<std::optional<std::string>>{std::string("Live session sent a malformed event")}));
    EXPECT_TRUE(call.transport->isClosed());
    EXPECT_FALSE(call.transport->isMonitoring());
  }
}

// The agent's side vanishes without a word (its pipeline stops; no close, no more packets): within seconds the call
// reports the connection lost and the agent's level falls to nothing instead of staying where it was.
TEST(WebRTCLoopbackCall, AnAgentThatVanishesIsNoticedWithinSeconds) {
  Call call;
  call.start();
  ASSERT_TRUE(testsupport::pumpUntil([&] { return call.done; }, limitMs));
  ASSERT_FALSE(call.failure) << *call.failure;
  ASSERT_TRUE(testsupport::pumpUntil([&] { return call.levels.output > 0.05; }, limitMs));
  EXPECT_TRUE(call.losses.empty() || !call.losses.back());
  const auto vanished = std::chrono::steady_clock::now();
  call.peer.vanish();
  ASSERT_TRUE(testsupport::pumpUntil([&] { return !call.losses.empty() && call.losses.back(); }, limitMs))
      << "no loss reported " << std::chrono::duration<double>(std::chrono::steady_clock::now() - vanished).count()
      << " s after the agent went";
  const double noticed = std::chrono::duration<double>(std::chrono::steady_clock::now() - vanished).count();
  std::cout << "the agent's absence noticed after " << noticed << " s" << std::endl;
  EXPECT_LT(noticed, 10.0);
  EXPECT_NE(std::find(call.logs.begin(), call.logs.end(), "connection: disconnected"), call.logs.end());
  ASSERT_TRUE(testsupport::pumpUntil([&] { return call.levels.output < 0.001; }, limitMs))
      << "the agent's level stays at " << call.levels.output;
  EXPECT_TRUE(call.closes.empty()) << "the controller decides when a lost connection ends the call";
}

// The TCP ports this process listens on (its sockets in the listening state, IPv4 and IPv6).
std::set<int> listeningPorts() {
  std::set<std::string> sockets;
  std::error_code error;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
    if (target.starts_with("socket:[")) sockets.insert(target.substr(8, target.size() - 9));
  }
  std::set<int> ports;
  for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeouts, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeouts >> inode;
      if (state == "0A" && sockets.contains(inode)) ports.insert(std::stoi(local.substr(local.rfind(':') + 1), nullptr, 16));
    }
  }
  return ports;
}

// The ports of the candidates of a session description.
std::set<int> candidatePorts(const std::string& sdp) {
  std::set<int> ports;
  std::istringstream lines(sdp);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("a=candidate:")) continue;
    std::istringstream fields(line);
    std::string foundation, component, transport, priority, address, port;
    fields >> foundation >> component >> transport >> priority >> address >> port;
    ports.insert(std::stoi(port));
  }
  return ports;
}

// A live call listens on the machine only where its candidates say (ICE over TCP): no other server of any kind, on
// any of the machine's addresses, comes up with it (libnice's router port mapping would run one on each).
TEST(WebRTCLoopbackCall, ALiveCallListensOnlyOnItsCandidatesPorts) {
  const std::set<int> before = listeningPorts();
  Call call;
  call.start();
  ASSERT_TRUE(testsupport::pumpUntil([&] { return call.done; }, limitMs));
  ASSERT_FALSE(call.failure) << *call.failure;
  ASSERT_TRUE(testsupport::pumpUntil([&] { return call.events.size() >= 2; }, limitMs));
  std::set<int> allowed = before;
  allowed.merge(candidatePorts(call.peer.offers.at(0)));
  allowed.merge(candidatePorts(call.peer.answers.at(0)));
  std::vector<int> others;
  std::ranges::set_difference(listeningPorts(), allowed, std::back_inserter(others));
  EXPECT_TRUE(others.empty()) << "listening on " << others.size() << " other port(s), the first " << others.front();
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

namespace {

// The waits on the virtual clock while the stacks run for real: the candidate arrives at once, the answer is
// applied, and with no "session.started" the start fails after 15 virtual seconds and tears the call down.
TEST(WebRTCLoopbackCallOnTheVirtualClock, WithoutSessionStartedTheStartTimesOutAfterFifteenSeconds) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  Call call;
  call.peer.sendsSessionStarted = false;
  call.start();
  // Real time for the stacks, virtual time in small steps for the 0.25 s pause.
  for (int step = 0; step < 400 && call.peer.answers.empty(); ++step) {
    vs.runUntil([&] { return !call.peer.answers.empty(); }, std::chrono::milliseconds(10));
    if (call.peer.answers.empty()) vs.advance(0.01);
  }
  ASSERT_FALSE(call.peer.answers.empty());
  EXPECT_NE(call.peer.offers.at(0).find("a=candidate:"), std::string::npos) << "the candidate came before 2 s";
  // The answer is applied on webrtcbin's thread; then the 15 s wait is the one timer left.
  ASSERT_TRUE(vs.runUntil(
      [&] {
        const auto deadline = vs.nextDeadline();
        return deadline && platform::toSeconds(*deadline - vs.now()) > 14;
      },
      std::chrono::milliseconds(limitMs)));
  vs.advance(14.9);
  EXPECT_FALSE(call.done);
  vs.advance(0.2);
  ASSERT_TRUE(vs.runUntil([&] { return call.done; }, std::chrono::milliseconds(limitMs)));
  EXPECT_EQ(call.failure, std::optional<std::string>("Timed out waiting for the call to start"));
  EXPECT_TRUE(call.transport->isClosed());
  EXPECT_TRUE(call.closes.empty());
}

TEST(LivePathMonitor, TheSystemMonitorReportsTheCurrentPathOnAQueueOfItsOwn) {
  auto monitor = LivePathMonitor::system();
  std::atomic<int> updates{0};
  std::atomic<bool> offMain{false};
  monitor->start([&](bool) {
    offMain = !platform::isMainThread();
    ++updates;
  });
  ASSERT_TRUE(testsupport::pumpUntil([&] { return updates.load() > 0; }, limitMs));
  EXPECT_TRUE(offMain.load()) << "the blocking NAT64 work stays off the main thread";
  monitor->cancel();
  monitor.reset();
}

// A monitor dropped while its queue is busy (as when a lookup waits on the resolver), right before the program ends:
// the queue still stops before the application object goes, so none of its threads runs on into the process's end,
// where the statics it uses are being destroyed. The program runs again for this with only the child half below,
// which ends the program right after the drop; a handler at exit tells whether the queue's thread is still there.
constexpr const char* monitorChildVariable = "ORVEK_PATH_MONITOR_EXIT_CHILD";
constexpr const char* queueStoppedMarker = "the path queue stopped before the process ended";
std::atomic<bool> queueWasBusy{false};
std::atomic<bool> queueThreadEnded{false};

void reportTheQueueAtExit() {
  if (queueWasBusy.load() && !queueThreadEnded.load()) {
    std::fprintf(stderr, "the path queue's thread had not finished when the process ended\n");
    std::fflush(nullptr);
    _exit(3);
  }
  std::printf("%s\n", queueStoppedMarker);
  std::fflush(nullptr);
}

TEST(LivePathMonitor, AMonitorDroppedWhileItsQueueIsBusyStopsItBeforeTheApplicationGoes) {
  if (std::getenv(monitorChildVariable)) {
    auto monitor = LivePathMonitor::system();
    monitor->start([](bool) {
      if (queueWasBusy.exchange(true)) return;
      // Told on the queue's own thread as it finishes, before anyone waiting for that thread goes on.
      QObject::connect(QThread::currentThread(), &QThread::finished, [] { queueThreadEnded = true; });
      std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a slow lookup
    });
    ASSERT_TRUE(testsupport::pumpUntil([] { return queueWasBusy.load(); }, limitMs));
    monitor.reset();
    std::atexit(reportTheQueueAtExit);
    return;
  }
  const auto run = testsupport::runTestInChild(
      monitorChildVariable,
      QStringLiteral("LivePathMonitor.AMonitorDroppedWhileItsQueueIsBusyStopsItBeforeTheApplicationGoes"));
  ASSERT_TRUE(run.finished) << "the program did not end";
  EXPECT_TRUE(run.passed()) << run.output;
  EXPECT_NE(run.output.find(queueStoppedMarker), std::string::npos) << run.output;
}

}  // namespace

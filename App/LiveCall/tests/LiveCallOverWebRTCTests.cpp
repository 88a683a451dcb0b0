// The controller carrying a real call over the WebRTC transport to the loopback answering peer: the call goes live,
// the agent's transcript reaches the controller and its events the relay, a "stop" instruction ends the call with
// its message, and a hang-up sends "session.close" and tears the transport down at the agent's "session.closed".

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "AnsweringWebRTCPeer.h"
#include "CallDelay.h"
#include "App/LiveCall/GstWebRTCStack.h"
#include "App/LiveCall/LiveCallController.h"
#include "App/LiveCall/WebRTCLiveTransport.h"
#include "TestSupport/Pump.h"
#include "TestSupport/TempDir.h"
#include "FakeLiveCallLink.h"
#include "App/LiveCall/APILiveCallLink.h"
#include "App/LiveCall/LiveCallViewState.h"
#include "App/Networking/API/APIClient.h"
#include "App/Networking/Net.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/PacedAudioSink.h"
#include "TestSupport/PacedAudioSource.h"
#include "TestSupport/SpeechFiles.h"
#include "TestSupport/SpeechMatch.h"

#include <chrono>
#include <iostream>

using namespace orvek;

namespace {

constexpr int callLimitMs = 20000;

using livecalltest::FakeLink;

// The active account's token for the app's client.
struct TokenAuth final : AuthSource {
  std::optional<std::string> mirroredToken(const std::optional<std::string>&) const override { return "tok"; }
  std::optional<std::string> activeID() const override { return "acct"; }
  std::vector<std::string> accountIDs() const override { return {"acct"}; }
};

struct ControllerCall {
  testsupport::TempDir dir;
  loopback::AnsweringPeer peer;
  std::shared_ptr<FakeLink> link = std::make_shared<FakeLink>();
  std::shared_ptr<WebRTCLiveTransport> transport;
  std::shared_ptr<LiveCallController> controller;
  std::string microphone = "audiotestsrc is-live=true wave=sine freq=440 volume=0.5";
  std::string speaker = "fakesink sync=false";
  // The link the relay uses; the fake one when unset.
  std::function<std::shared_ptr<LiveCallLink>(const LiveCallTarget&, const std::string&)> realLink;

  explicit ControllerCall(const std::string& agentSays = loopback::AnsweringPeer::toneSource) : peer(agentSays) {
    LiveCallController::Environment env;
    env.log = std::make_unique<LiveCallLog>(std::filesystem::path(dir.path()) / "live-calls", nullptr,
                                            platform::Scheduler::shared());
    env.scheduler = &platform::Scheduler::shared();
    env.makeTransport = [this] {
      transport = loopback::makeLoopbackTransport(microphone, speaker);
      return transport;
    };
    env.session = [this](std::string) -> QCoro::Task<std::optional<LiveCallController::Account>> {
      LiveCallController::Account account;
      account.startSession = [this](const LiveCallTarget&, std::string offer,
                                    std::optional<LiveConversationSettings>) -> QCoro::Task<LiveSessionAnswer> {
        std::string answer = co_await peer.answer(std::move(offer));
        co_return LiveSessionAnswer{{"ls-1"}, {std::move(answer)}};
      };
      account.makeLink = [this](const LiveCallTarget& target,
                                const std::string& sessionID) -> std::shared_ptr<LiveCallLink> {
        if (realLink) return realLink(target, sessionID);
        return link;
      };
      account.hydrate = [](std::string, std::string) -> QCoro::Task<void> { co_return; };
      co_return account;
    };
    controller = std::make_shared<LiveCallController>(std::move(env));
    controller->setAuthorized(true);
  }
  ~ControllerCall() {
    controller->hangUp();
    if (transport && !transport->isClosed()) testsupport::pumpUntil([&] { return transport->isClosed(); }, callLimitMs);
  }
  void goLive() {
    controller->start(LiveCallRequest{
        LiveCallTarget{"acct", "vm1", "https://vm1.example", "c1", "Title", ""}, std::nullopt, {}});
    ASSERT_TRUE(testsupport::pumpUntil(
        [&] { return controller->phase.get() == LiveCallController::Phase::live || controller->error.get(); },
        callLimitMs));
    ASSERT_FALSE(controller->error.get()) << *controller->error.get();
  }
};

TEST(LiveCallOverWebRTC, AStopInstructionEndsTheCallWithItsMessage) {
  ControllerCall call;
  call.goLive();
  ASSERT_TRUE(testsupport::pumpUntil([&] { return !call.controller->transcript.get().empty(); }, callLimitMs));
  EXPECT_EQ(call.controller->transcript.get().back().text, "Hello from the agent");
  ASSERT_TRUE(testsupport::pumpUntil(
      [&] { return call.controller->levels.get().input > 0.05 && call.controller->levels.get().output > 0.05; },
      callLimitMs));
  ASSERT_FALSE(call.link->streams.empty());
  call.link->streams.back().yield({1, LiveInstruction{LiveInstruction::Stop{"Drevan ended the call."}}});
  ASSERT_TRUE(testsupport::pumpUntil([&] { return call.transport->isClosed(); }, callLimitMs));
  EXPECT_EQ(call.controller->phase.get(), LiveCallController::Phase::idle);
  EXPECT_EQ(call.controller->error.get(), std::string("Drevan ended the call."));
  const auto received = call.peer.received();
  EXPECT_NE(std::find(received.begin(), received.end(), R"({"type":"session.close"})"), received.end());
}

TEST(LiveCallOverWebRTC, HangingUpClosesPolitelyAndTearsDownAtSessionClosed) {
  ControllerCall call;
  call.goLive();
  call.controller->hangUp();
  EXPECT_EQ(call.controller->phase.get(), LiveCallController::Phase::idle);
  ASSERT_TRUE(testsupport::pumpUntil([&] { return call.transport->isClosed(); }, callLimitMs))
      << "the agent's session.closed ends the call long before the 15 s deadline";
  const auto received = call.peer.received();
  EXPECT_NE(std::find(received.begin(), received.end(), R"({"type":"session.close"})"), received.end());
  EXPECT_FALSE(call.controller->error.get());
}

}  // namespace

namespace {

// Real time for the stacks, virtual time alongside in small steps, until `done`.
bool pumpAlongside(platform::VirtualScheduler& vs, const std::function<bool()>& done, int limitMs = callLimitMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    if (!vs.runUntil(done, std::chrono::milliseconds(10))) vs.advance(0.01);
  }
  return true;
}

bool logHas(const LiveCallController& controller, const std::string& text) {
  for (const auto& line : const_cast<LiveCallController&>(controller).log().lines.get()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// The whole call, as the app makes it: the controller with the WebRTC transport, its relay and call log, and the
// state the call's views show, against the answering peer. The agent speaks; the user speaks; each side hears the
// other's speech whole. The agent's events reach the relay's link. Then the agent vanishes: the call shows the lost
// connection at once and, 30 seconds on, ends with the words the user sees.
TEST(LiveCallOverWebRTC, AWholeCallHeardOnBothSidesThenTheAgentVanishes) {
  testsupport::TempDir speechDir;
  const auto agentSpeech = testsupport::makeSpeech(speechDir.path(), "Your build is green and ready.", 48000);
  if (agentSpeech.wav.empty()) GTEST_SKIP() << "espeak-ng and sox are needed (scripts/install-deps.sh installs them)";
  const auto userDir = speechDir.path() + "/user";
  std::filesystem::create_directories(userDir);
  const auto userSpeech = testsupport::makeSpeech(userDir, "Please merge it into main.", 48000);
  ASSERT_FALSE(userSpeech.wav.empty());
  testsupport::registerPacedAudioSink();
  testsupport::registerPacedAudioSource();
  const std::string tag = testsupport::freshPacedTag("whole-call");
  const std::string micTag = testsupport::freshPacedTag("whole-call-mic");

  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  // The agent's live-session endpoints on a loopback server, reached through the app's client and link.
  testsupport::LoopbackHttpServer agent;
  const std::string session = "/api/conversation/c1/live-session/ls-1";
  agent.routeStream("GET", session + "/stream");
  agent.route("POST", session + "/events", testsupport::HttpReply::json(200, "{}"));
  agent.route("DELETE", session, testsupport::HttpReply::json(200, "{}"));
  auto api = std::make_shared<APIClient>(agent.baseUrl(), std::make_shared<TokenAuth>(), std::nullopt,
                                         Net::makeServices({}));
  ControllerCall call(loopback::AnsweringPeer::voiceSource);
  call.realLink = [api](const LiveCallTarget& target, const std::string& sessionID) {
    return std::make_shared<APILiveCallLink>(api, target.drevanURL, target.conversationID, sessionID);
  };
  call.microphone = "pacedaudiosrc tag=" + micTag;
  call.speaker = "pacedaudiosink tag=" + tag;
  // The agent answers once the user has spoken and half a second has passed (talking over each other, the echo
  // canceller would rightly change the user's speech).
  std::atomic<bool> userDone{false};
  call.peer.speak(agentSpeech.samples, 0.4, 0.5, [&userDone] { return userDone.load(); });

  call.controller->start(
      LiveCallRequest{LiveCallTarget{"acct", "vm1", agent.baseUrl(), "c1", "Title", ""}, std::nullopt, {}});
  ASSERT_TRUE(pumpAlongside(vs, [&] {
    return call.controller->phase.get() == LiveCallController::Phase::live || call.controller->error.get();
  }));
  ASSERT_FALSE(call.controller->error.get()) << *call.controller->error.get();
  EXPECT_TRUE(logHas(*call.controller, "connection: connected"));

  // The user speaks once the call's sound plays at the speaker, as a person does: the echo canceller starts with the
  // first sound it hears from the agent, and speech it meets mid-word takes one step of its delay there.
  ASSERT_TRUE(pumpAlongside(vs, [&] {
    const auto played = testsupport::pacedAudioPlayed(tag);
    return played.rate > 0 && played.samples.size() > static_cast<std::size_t>(played.rate) / 2;
  })) << "the agent's quiet reaches the user's speaker";
  std::vector<float> words(48000 / 5, 0.0f);
  words.insert(words.end(), userSpeech.samples.begin(), userSpeech.samples.end());
  words.resize(words.size() + 48000 / 2, 0.0f);
  testsupport::sayIntoPacedSource(micTag, words);
  ASSERT_TRUE(pumpAlongside(vs, [&] { return testsupport::pacedSourceSaidEverything(micTag); }));
  userDone = true;

  // Speech both ways, and the agent's events relayed.
  const double sentence = static_cast<double>(agentSpeech.samples.size()) / agentSpeech.rate;
  ASSERT_TRUE(pumpAlongside(vs, [&] {
    const auto heard = testsupport::pacedAudioPlayed(tag);
    const bool speakerDone = heard.rate > 0 && static_cast<double>(heard.samples.size()) / heard.rate >
                                                  call.peer.quietSeconds() + 2 * (sentence + 0.4) + 0.5;
    return speakerDone && call.peer.heardSamples().size() > userSpeech.samples.size() + 48000 * 3;
  }, 40000)) << "the speaker played " << [&] {
    const auto played = testsupport::pacedAudioPlayed(tag);
    return played.rate > 0 ? static_cast<double>(played.samples.size()) / played.rate : 0.0;
  }() << " s; the agent heard " << static_cast<double>(call.peer.heardSamples().size()) / 48000 << " s";
  const auto heard = testsupport::pacedAudioPlayed(tag);
  const auto atTheUser =
      testsupport::matchSpeech(heard.samples, heard.rate, agentSpeech.samples, agentSpeech.rate, 0.8,
                                 loopback::playoutCatchUp);
  std::cout << "the agent's voice at the user's speaker: " << atTheUser.summary() << std::endl;
  EXPECT_GE(atTheUser.sentences.size(), 1u) << atTheUser.summary();
  EXPECT_TRUE(atTheUser.whole()) << atTheUser.summary();
  // The microphone goes through the echo canceller, whose noise suppression and gain control reshape the speech a
  // little; a lost or reordered piece still falls far below this.
  const auto atTheAgent = testsupport::matchSpeech(call.peer.heardSamples(), 48000, userSpeech.samples, 48000, 0.75);
  std::cout << "the user's voice at the agent: " << atTheAgent.summary() << std::endl;
  EXPECT_EQ(atTheAgent.sentences.size(), 1u) << atTheAgent.summary();
  EXPECT_TRUE(atTheAgent.whole()) << atTheAgent.summary();
  const auto relayed = [&] {
    for (const auto& request : agent.requests()) {
      if (request.method == "POST" && request.path == session + "/events" &&
          request.body.find("Hello from the agent") != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(pumpAlongside(vs, relayed)) << "the agent's transcript event reaches its live-session endpoint";
  EXPECT_EQ(agent.streamCount(), 1u) << "the relay follows the agent's instructions";
  EXPECT_EQ(call.controller->transcript.get().back().text, "Hello from the agent");
  EXPECT_FALSE(call.controller->connectionLost.get());

  // The agent goes without a word.
  call.peer.vanish();
  ASSERT_TRUE(pumpAlongside(vs, [&] { return call.controller->connectionLost.get(); }));
  EXPECT_EQ(call.controller->status(), LiveCallController::Status::reconnecting);
  EXPECT_EQ(livePillStatusLine(*call.controller).text.rfind(liveStatusLook(LiveCallController::Status::reconnecting).label, 0), 0u)
      << livePillStatusLine(*call.controller).text;
  EXPECT_TRUE(logHas(*call.controller, "connection lost"));
  EXPECT_EQ(call.controller->phase.get(), LiveCallController::Phase::live);
  vs.advance(29.5);
  EXPECT_EQ(call.controller->phase.get(), LiveCallController::Phase::live);
  vs.advance(1.0);
  EXPECT_EQ(call.controller->phase.get(), LiveCallController::Phase::idle);
  EXPECT_EQ(call.controller->error.get(), std::optional<std::string>(LiveCallController::lostConnectionText));
  EXPECT_TRUE(logHas(*call.controller, "connection didn't come back"));
  const auto line = livePillStatusLine(*call.controller);
  EXPECT_TRUE(line.isError);
  EXPECT_EQ(line.text, LiveCallController::lostConnectionText) << "what the call's pill says";
  // No agent answers the hang-up: the close deadline ends the transport. The link ends the session.
  vs.advance(15.5);
  EXPECT_TRUE(pumpAlongside(vs, [&] { return call.transport->isClosed(); }));
  EXPECT_TRUE(pumpAlongside(vs, [&] {
    for (const auto& request : agent.requests()) {
      if (request.method == "DELETE" && request.path == session) return true;
    }
    return false;
  }));
}

}  // namespace

// The controller carrying a real call over the WebRTC transport to the loopback answering peer: the call goes live,
// the agent's transcript reaches the controller and its events the relay, a "stop" instruction ends the call with
// its message, and a hang-up sends "session.close" and tears the transport down at the agent's "session.closed".

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "AnsweringWebRTCPeer.h"
#include "App/LiveCall/GstWebRTCStack.h"
#include "App/LiveCall/LiveCallController.h"
#include "App/LiveCall/WebRTCLiveTransport.h"
#include "TestSupport/Pump.h"
#include "TestSupport/TempDir.h"
#include "FakeLiveCallLink.h"

using namespace orvek;

namespace {

constexpr int callLimitMs = 20000;

using livecalltest::FakeLink;

struct ControllerCall {
  testsupport::TempDir dir;
  loopback::AnsweringPeer peer;
  std::shared_ptr<FakeLink> link = std::make_shared<FakeLink>();
  std::shared_ptr<WebRTCLiveTransport> transport;
  std::shared_ptr<LiveCallController> controller;

  ControllerCall() {
    LiveCallController::Environment env;
    env.log = std::make_unique<LiveCallLog>(std::filesystem::path(dir.path()) / "live-calls", nullptr);
    env.makeTransport = [this] {
      transport = loopback::makeLoopbackTransport();
      return transport;
    };
    env.session = [this](std::string) -> QCoro::Task<std::optional<LiveCallController::Account>> {
      LiveCallController::Account account;
      account.startSession = [this](const LiveCallTarget&, std::string offer,
                                    std::optional<LiveConversationSettings>) -> QCoro::Task<LiveSessionAnswer> {
        std::string answer = co_await peer.answer(std::move(offer));
        co_return LiveSessionAnswer{{"ls-1"}, {std::move(answer)}};
      };
      account.makeLink = [this](const LiveCallTarget&, const std::string&) { return link; };
      account.hydrate = [](std::string, std::string) -> QCoro::Task<void> { co_return; };
      co_return account;
    };
    controller = std::make_shared<LiveCallController>(std::move(env));
    controller->setAuthorized(true);
  }
  ~ControllerCall() {
    controller->hangUp();
    if (transport) testsupport::pumpUntil([&] { return transport->isClosed(); }, callLimitMs);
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

// One live call in fixture mode, start to hang-up: the controller with the fixture transport talks to the
// in-process fixture backend through the app's own API client, the canned request reaches the agent as a delegated
// task, the relay follows the hand-off and the hang-up ends the session.

#include <gtest/gtest.h>

#include "App/Fixtures/UITestFixtureData.h"
#include "App/LiveCall/APILiveCallLink.h"
#include "App/LiveCall/FixtureLiveTransport.h"
#include "App/LiveCall/LiveCallController.h"
#include "App/Networking/API/APIClient.h"
#include "FixtureRouterTestSupport.h"
#include "LoggedCallEnvironment.h"

using namespace orvek;

namespace orvek {
namespace {

using fixturetest::TokenAuth;

// Drives one whole call on the virtual clock. The controller asks the session callback for an
// account, the account's callbacks send the transport's offer through the API client to the
// in-process backend, and the link they build carries events and instructions between the two. The
// test keeps its own reference to the transport, so it can still ask about it after the hang-up.
// Setup registers the backend's protocol before a call starts, and teardown lets the call finish
// before removing it.
class FixtureLiveCallFlowTest : public fixturetest::RouterFixture {
 protected:
  void SetUp() override {
    RouterFixture::SetUp();
    setFixtureLaunchArgumentsForTesting(std::vector<std::string>{"-UITestLiveCalls"});
    registerFixtureProtocols(*backend);
    // With no network delay the call can connect without virtual time passing; the test relies on
    // this when it expects a live call after `runUntilIdle()` alone.
    defaults().set("UITest.NetworkDelay", 0.0);
    UITestFixtureData::resetPostedMessagesForTesting(env);
  }
  void TearDown() override {
    // The controller goes first and its leftover tasks run while the backend's protocol is still
    // registered and the posted messages can still be cleared.
    controller.reset();
    clock.runUntilIdle();
    UITestFixtureData::resetPostedMessagesForTesting(env);
    platform::UrlProtocolRegistry::unregisterProtocol(backend->protocol());
    RouterFixture::TearDown();
  }

  std::shared_ptr<APIClient> api =
      std::make_shared<APIClient>(fixturetest::serviceURL(""), std::make_shared<TokenAuth>(env.appToken()));
  std::string alpha = UITestFixtureData::drevanURL(env, env.alphaVMName());
  std::shared_ptr<FixtureLiveTransport> transport;
  std::shared_ptr<LiveCallController> controller;
};

TEST_F(FixtureLiveCallFlowTest, ACallFromStartToHangUp) {
  LiveCallController::Environment callEnv = loggedCallEnvironment(dir.path());
  callEnv.makeTransport = [this] {
    transport = FixtureLiveTransport::create();
    return transport;
  };
  callEnv.session = [this](std::string) -> QCoro::Task<std::optional<LiveCallController::Account>> {
    LiveCallController::Account account;
    account.startSession = [this](const LiveCallTarget& target, std::string offer,
                                  std::optional<LiveConversationSettings> settings) {
      return api->startLiveSession(target.drevanURL, target.conversationID, std::move(offer), std::move(settings));
    };
    account.makeLink = [this](const LiveCallTarget& target, const std::string& sessionID) {
      return std::make_shared<APILiveCallLink>(api, target.drevanURL, target.conversationID, sessionID);
    };
    co_return account;
  };
  controller = std::make_shared<LiveCallController>(std::move(callEnv));
  controller->setAuthorized(true);

  controller->start(LiveCallRequest{LiveCallTarget{"fixture", env.alphaVMName(), alpha, "conv-alpha-1", "", ""},
                                    std::nullopt, {}});
  clock.runUntilIdle();
  ASSERT_EQ(controller->phase.get(), LiveCallController::Phase::live) << controller->error.get().value_or("");
  // The canned request comes 0.3 + 34 * 0.15 + 1.5 = 6.9 s into the call, so 10 s leaves about 3 s
  // for the hand-off to begin and end.
  clock.advance(10);

  const auto& turns = controller->transcript.get();
  ASSERT_EQ(turns.size(), 2U);
  EXPECT_EQ(turns[0], (LiveTranscriptTurn{1, false, "Hi! What should we work on?"}));
  EXPECT_EQ(turns[1], (LiveTranscriptTurn{2, true, "Please run the fixture tests."}));
  const auto posted = UITestFixtureData::postedMessages(env, "conv-alpha-1");
  ASSERT_FALSE(posted.empty());
  EXPECT_EQ(UITestFixtureData::firstText(posted[0]), "Please run the fixture tests.");
  const auto& lines = controller->log().lines.get();
  // Log lines carry a prefix before the message, so only their end is compared.
  auto logged = [&](std::string_view text) {
    return std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.ends_with(text); });
  };
  EXPECT_TRUE(logged("instruction activity handing_off=true"));
  EXPECT_TRUE(logged("instruction activity handing_off=false"));
  EXPECT_FALSE(controller->isHandingOff.get());
  // The fixture transport logs this text when `send` is called and puts the payload after it,
  // hence a search inside the line instead of at its end.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const auto& l) { return l.find("Live heard: ") != std::string::npos; }))
      << "the agent's send instructions reached the transport";

  controller->hangUp();
  clock.runUntilIdle();
  EXPECT_EQ(controller->phase.get(), LiveCallController::Phase::idle);
  EXPECT_TRUE(transport->isClosed());
  EXPECT_EQ(controller->error.get(), std::nullopt);
}

}  // namespace
}  // namespace orvek

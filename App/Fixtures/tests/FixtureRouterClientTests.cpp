// The app's own API client against the fixture backend: every answer it asks for decodes with the client's decoders,
// and the fixture token never reaches a host that is not a fixture host.

#include <gtest/gtest.h>

#include "App/Networking/API/APIClient.h"
#include "App/Networking/API/AgentMaintenance.h"
#include "DrevanWire/APIWireDecoding.h"
#include "DrevanWire/StreamResponse.h"
#include "FixtureRouterTestSupport.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/RunTask.h"

using namespace orvek;

namespace orvek {
namespace {

using testsupport::HttpReply;

using fixturetest::TokenAuth;

// Puts the fixture protocol under the real API client, so a call passes through the client's
// request building, the router and the client's decoding. The clients and addresses are built from
// the environment that the base class has already set up.
class FixtureRouterClientTest : public fixturetest::RouterFixture {
 protected:
  void SetUp() override {
    RouterFixture::SetUp();
    registerFixtureProtocols(*backend);
    // Without this the delayed routes would wait three virtual seconds. These tests are about
    // decoding, not about timing.
    defaults().set("UITest.NetworkDelay", 0.0);
  }
  void TearDown() override {
    // The registry belongs to the process, so a protocol left in it would go on catching requests
    // in later tests. It is taken out before the base class tears down.
    platform::UrlProtocolRegistry::unregisterProtocol(backend->protocol());
    RouterFixture::TearDown();
  }

  // Drives a client call to its end on the virtual clock, which is passed along because the
  // fixture schedules its delayed answers there. An error thrown by the call reaches the test.
  template <class T>
  T run(QCoro::Task<T>&& task) {
    return testsupport::runTask(clock, std::move(task));
  }
  void run(QCoro::Task<void>&& task) { testsupport::runTask(clock, std::move(task)); }

  // The tokens must stay declared above the two clients, since members are initialised in order
  // and the clients are built from them.
  std::shared_ptr<TokenAuth> primary = std::make_shared<TokenAuth>(env.appToken());
  std::shared_ptr<TokenAuth> second = std::make_shared<TokenAuth>(env.secondAppToken());
  APIClient service{fixturetest::serviceURL(""), primary};
  APIClient secondService{fixturetest::serviceURL(""), second};
  std::string alpha = UITestFixtureData::drevanURL(env, env.alphaVMName());
  std::string beta = UITestFixtureData::drevanURL(env, env.betaVMName());
};

// The order of the names is checked as well as the names. The second client asks the same service
// with another token and gets a different list, so the token decides whose machines are shown.
TEST_F(FixtureRouterClientTest, ServiceAnswersDecode) {
  auto vms = run(service.listVMs());
  std::vector<std::string> names;
  for (const auto& vm : vms) names.push_back(vm.vmName);
  EXPECT_EQ(names, (std::vector<std::string>{"fixture-alpha", "fixture-beta", "fixture-shared-root",
                                             "fixture-shared-web"}));
  auto secondVMs = run(secondService.listVMs());
  ASSERT_EQ(secondVMs.size(), 2u);
  EXPECT_EQ(secondVMs[0].vmName, "fixture-work");

  auto integrations = run(service.fetchIntegrations());
  ASSERT_EQ(integrations.size(), 1u);
  EXPECT_EQ(integrations[0].tag, "fixture");

  auto check = run(service.checkHostname("new-box"));
  EXPECT_TRUE(check.valid);
  EXPECT_TRUE(check.available);
  EXPECT_FALSE(check.message);

  // The call returns nothing, so its effect is read from the fixture's own state: the new name
  // counts as a created machine from here on, and its creation log can be fetched.
  run(service.createVM("new-box", "", {"a"}, false));
  EXPECT_TRUE(UITestFixtureData::isCreatedVM(env, "new-box"));
  EXPECT_EQ(run(service.fetchCreationLog("new-box")),
            "[fixture] booting vm\n[fixture] cloud-init complete\n[fixture] ready");

  auto session = run(service.createVMWebSession(env.betaVMName(), VMSurface::web));
  EXPECT_EQ(session.cookieValue, "xxvqwod-noq-vujqvsg");
  EXPECT_EQ(session.host, fixtureVMHost(env.betaVMName()));

  // Nothing comes back to compare; the check is that the client accepts the answer without
  // throwing.
  run(service.uploadPushToken("push", "linux", "production", "dev.orvek.app"));
  EXPECT_EQ(run(service.exec("whoami")).toStdString(), R"({"email":"fixture@example.com","name":"Fixture User"})");
}

// The switch makes the service refuse, and the client has to turn that into its own error type.
// Another kind of exception would leave the try block and fail the test.
TEST_F(FixtureRouterClientTest, CreateVMRefusalReadsAsTheLimit) {
  defaults().set("UITest.FailVMCreate", true);
  try {
    run(service.createVM("other-box", "", {}, false));
    ADD_FAILURE() << "the refused creation succeeded";
  } catch (const DrevanKit::APIError& error) {
    // Asks only that there is some text to show the user, not what it says.
    EXPECT_FALSE(error.errorDescription().empty());
  }
  // A refused creation must leave no trace, or the machine would appear in later lists.
  EXPECT_FALSE(UITestFixtureData::isCreatedVM(env, "other-box"));
}

TEST_F(FixtureRouterClientTest, AgentAnswersDecode) {
  auto models = run(service.fetchModels(alpha));
  ASSERT_EQ(models.size(), 2u);
  EXPECT_EQ(models[0].id, "claude-sonnet-4.5");

  auto alphaTranscription = run(service.probeTranscription(alpha));
  EXPECT_EQ(alphaTranscription, DrevanWire::DrevanInitData::Transcription::available);
  auto betaTranscription = run(service.probeTranscription(beta));
  // An empty result also differs from available, so the comparison below would pass without any
  // answer. This first makes sure that the beta page was read and did say something.
  ASSERT_TRUE(betaTranscription);
  EXPECT_NE(betaTranscription, DrevanWire::DrevanInitData::Transcription::available);

  auto hits = run(service.searchConversations(alpha, "Thoughtful", 20));
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].conversationID, "conv-alpha-empty");
  // The characters 2 and 3 enclose the highlighted word and must pass through decoding unchanged.
  // The text is fixed, which is why it highlights another word than the one searched for.
  EXPECT_EQ(hits[0].searchSnippet, "only the server has this \x02uncached\x03 message");
  EXPECT_FALSE(hits[0].archived);
  EXPECT_TRUE(run(service.searchConversations(beta, "Thoughtful", 20)).empty());

  // With this argument the agent's version route answers, naming live-call-events as its only
  // capability; without it the route is a 404.
  setFixtureLaunchArgumentsForTesting(std::vector<std::string>{"-UITestLiveCalls"});
  EXPECT_EQ(run(service.hostLacksThinkingLevels(alpha)), true);
}

TEST_F(FixtureRouterClientTest, RichTranscriptProfilesDecode) {
  // The profiles route needs this switch, so it is set before the client asks.
  defaults().set("UITest.RichTranscript", true);
  auto profiles = run(service.fetchProfiles(alpha));
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_EQ(profiles[0].name, "Default");
}

TEST_F(FixtureRouterClientTest, MarksAndStreamFramesDecode) {
  // The raw answer is fetched past the client and decoded here, so the wire type is tested by
  // itself. The read and unread times are different constants, and a mix-up of the two routes
  // would show.
  auto read = fixturetest::send(backend, "POST", fixturetest::alphaURL(env, "/drevan/api/conversation/conv-alpha-2/read"),
                                fixturetest::primaryAuth(env));
  auto receipt = DrevanWire::APIWireDecoding::decode<DrevanWire::ConversationReadReceipt>(read->body());
  EXPECT_EQ(receipt.conversationID, "conv-alpha-2");
  EXPECT_EQ(receipt.readAt, 2000000001);
  auto unread = fixturetest::send(backend, "POST", fixturetest::alphaURL(env, "/drevan/api/conversation/conv-alpha-2/unread"),
                                  fixturetest::primaryAuth(env));
  auto mark = DrevanWire::APIWireDecoding::decode<DrevanWire::ConversationUnreadMark>(unread->body());
  EXPECT_EQ(mark.unreadAt, 2000000002);

  defaults().set("UITestStreamingReply", true);
  auto stream = fixturetest::send(backend, "GET", fixturetest::alphaURL(env, "/drevan/api/stream2"), fixturetest::primaryAuth(env));
  // The stream sends its first beat at once, so one block is there although the clock has not
  // moved.
  ASSERT_EQ(stream->chunks.size(), 1u);
  const auto& frame = stream->chunks[0];
  // Skips the 6 characters of the prefix and drops the 2 line ends, leaving the JSON object.
  EXPECT_TRUE(DrevanWire::APIWireDecoding::decode<DrevanWire::StreamResponse>(frame.substr(6, frame.size() - 8))
                  .heartbeat.value_or(false));
  stream.proto->stopLoading();

  // The model prices are one fixed text of 338 bytes that parses as JSON.
  auto costs = fixturetest::send(backend, "POST", fixturetest::alphaURL(env, "/drevan/api/model-costs"), fixturetest::primaryAuth(env));
  EXPECT_EQ(costs->body().size(), 338u);
  EXPECT_EQ(platform::parseJson(costs->body()).at("costs").at("claude-sonnet-4.5").at("tiers").as_array().size(), 1u);
}

// Follows the calls made around a conversation, some of which change sets held by the fixture.
// Those sets are reset before the first call and after the last, so neither earlier tests nor
// later ones get in each other's way.
TEST_F(FixtureRouterClientTest, ConversationAnswersDecode) {
  UITestFixtureData::resetConversationSetsForTesting(env);
  auto list = run(service.fetchConversationList(alpha));
  EXPECT_FALSE(list.empty());
  auto home = run(service.fetchHomeDirectory(alpha));
  EXPECT_TRUE(home);
  // The home folder just fetched is used as the input, so the two answers have to agree with each
  // other.
  EXPECT_TRUE(run(service.validateWorkingDirectory(alpha, *home)).has_value());
  EXPECT_EQ(run(service.fetchUserAgentsMd(alpha)).path, "AGENTS.md");

  auto started = run(service.startConversation(alpha, "hello", std::nullopt, std::nullopt, std::nullopt));
  ASSERT_TRUE(started.conversationID);
  // Only the start of the new id is fixed here; the rest is left open.
  EXPECT_TRUE(started.conversationID->starts_with("fixture-new-"));

  auto jobs = run(service.fetchBackgroundJobs(alpha, "conv-alpha-2"));
  EXPECT_EQ(jobs.size(), 2u);
  // Changes go to a conversation of this test's own, so the canned ones stay as other tests expect them.
  EXPECT_EQ(run(service.renameConversation(alpha, "conv-client-scratch", "Renamed Here")), "renamed-here");
  // The tags differ only in their outer spaces. The test looks at the id in the answer and leaves
  // the resulting tags unchecked.
  auto tagged = run(service.setConversationTags(alpha, "conv-client-scratch", {"x", " x "}));
  EXPECT_EQ(tagged.conversationID, "conv-client-scratch");
  run(service.archiveConversation(alpha, "conv-client-scratch"));
  // Archiving is confirmed in the fixture's own state, because the call gives no value back.
  // Undoing it is checked the same way.
  EXPECT_TRUE(UITestFixtureData::isArchived(env, "conv-client-scratch"));
  run(service.unarchiveConversation(alpha, "conv-client-scratch"));
  EXPECT_FALSE(UITestFixtureData::isArchived(env, "conv-client-scratch"));
  auto live = run(service.startLiveSession(alpha, "conv-alpha-1", "v=0\r\n", std::nullopt));
  EXPECT_EQ(live.transport.sdp, "v=0\r\ns=fixture-answer\r\n");
  UITestFixtureData::resetConversationSetsForTesting(env);
  UITestFixtureData::resetPostedMessagesForTesting(env);
}

// A real agent named for a fixture VM never sees the fixture token; other tokens pass untouched.
TEST_F(FixtureRouterClientTest, FixtureTokenNeverLeavesForARealAgent) {
  // A real server on the loopback address, so the test sees the headers that actually arrive and
  // not those the client meant to send.
  testsupport::LoopbackHttpServer agent;
  agent.route("GET", "/drevan/api/models", HttpReply::json(200, "[]"));
  defaults().set("UITest.DrevanURL", agent.baseUrl() + "/drevan");
  // The server's address belongs to no fixture machine, so the fixture does not answer for it and
  // the requests go out to the server.
  ASSERT_EQ(UITestFixtureData::vmName(agent.baseUrl()), std::nullopt);
  const auto realAgent = *platform::UserDefaults::standard().stringForKey("UITest.DrevanURL");
  EXPECT_NE(UITestFixtureData::vmListJSON(env, std::nullopt, FixtureOwner::primary).find("real-drevan"), std::string::npos);

  // Through the process-wide session (the API client) and through a session of the fixture configuration.
  EXPECT_TRUE(run(service.fetchModels(realAgent)).empty());
  // The second account's token is a fixture token too and must be held back in the same way.
  EXPECT_TRUE(run(secondService.fetchModels(realAgent)).empty());
  auto session = platform::UrlSession::create(fixtureSessionConfiguration(*backend));
  platform::UrlRequest request(QUrl(QString::fromStdString(realAgent + "/api/models")));
  // Here the token is set by hand on a bare request, so removing it cannot depend on the API
  // client.
  request.setHeader("Authorization", fixturetest::primaryAuth(env));
  auto answer = run(session->data(request));
  EXPECT_EQ(answer.response.statusCode, 200);
  EXPECT_EQ(answer.data.toStdString(), "[]");

  const auto requests = agent.requests();
  // Three requests are expected: one from each client and one from the session. The count must
  // hold first, since the loop below would also pass if nothing had arrived.
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& r : requests) EXPECT_FALSE(r.header("Authorization")) << r.target;

  // The counterpart: a token that is not the fixture's arrives unchanged. So it is the token that
  // decides, and the header is not simply stripped from each request to this host.
  APIClient other{fixturetest::serviceURL(""), std::make_shared<TokenAuth>("someone-else")};
  run(other.fetchModels(realAgent));
  EXPECT_EQ(agent.lastRequest()->header("Authorization"), "Bearer someone-else");
}

}  // namespace
}  // namespace orvek

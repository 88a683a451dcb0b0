/*
 * Sends requests for the fixture agents' addresses through the router and compares the answers,
 * often as exact text, since the app's decoders read the same bytes. Switches in the user defaults
 * or the launch arguments are set before a request and decide whether some routes answer and what
 * they say. The host matters too, as alpha and beta answer the same path differently. Routes with
 * a network delay or an event stream need the virtual clock advanced before their answers are
 * complete.
 */
#include <gtest/gtest.h>

#include "DrevanWire/APIWireDecoding.h"
#include "DrevanWire/ChatRequest.h"
#include "DrevanWire/Conversation.h"
#include "DrevanWire/DrevanInitData.h"
#include "FixtureRouterTestSupport.h"
#include "Platform/Json.h"

using namespace orvek;

namespace orvek {
namespace {

using fixturetest::alphaURL;
using fixturetest::betaURL;
using fixturetest::primaryAuth;
using fixturetest::send;

class FixtureRouterAgentTest : public fixturetest::RouterFixture {};

// The version route is absent until the live calls launch argument is given, so the first request
// expects 404 and the same request then succeeds. The page needs no switch; whether it offers
// transcription depends on the host alone.
TEST_F(FixtureRouterAgentTest, VersionAndPageFollowTheirSwitchesAndHosts) {
  EXPECT_EQ(send(backend, "GET", alphaURL(env, "/drevan/version"), primaryAuth(env))->status(), 404);
  setFixtureLaunchArgumentsForTesting(std::vector<std::string>{"/usr/bin/orvek", "-UITestLiveCalls"});
  auto version = send(backend, "GET", alphaURL(env, "/drevan/version"), primaryAuth(env));
  EXPECT_EQ(version->body(), R"({"tag":"fixture","capabilities":["live-call-events"]})");
  auto decoded = DrevanWire::APIWireDecoding::decode<DrevanWire::DrevanVersion>(version->body());
  EXPECT_EQ(decoded.capabilities, std::vector<std::string>{"live-call-events"});

  struct Case {
    std::string url;
    bool transcription;
  };
  const Case cases[] = {{alphaURL(env, "/drevan"), true}, {alphaURL(env, "/drevan/"), true}, {betaURL(env, "/drevan"), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto page = send(backend, "GET", c.url, primaryAuth(env));
    EXPECT_EQ(page->status(), 200);
    EXPECT_EQ(page->header("Content-Type"), "application/json");
    // The page names the host it was asked under, so the expected text is built from each row's
    // address.
    const auto host = QUrl(QString::fromStdString(c.url)).host().toStdString();
    EXPECT_EQ(page->body(), "<!doctype html><html><head><script>window.__DREVAN_INIT__={\"hostname\":\"" + host +
                                "\",\"transcription_available\":" + (c.transcription ? "true" : "false") +
                                "};</script></head><body></body></html>");
    // The text comparison pins the bytes; this runs the same page through the app's own reader,
    // which has to find the flag inside the script.
    const auto availability = DrevanWire::DrevanInitData::transcriptionAvailability(page->body());
    EXPECT_EQ(availability == DrevanWire::DrevanInitData::Transcription::available, c.transcription);
  }
}

TEST_F(FixtureRouterAgentTest, ReadMarksAndWorkspace) {
  struct Case {
    std::string method;
    std::string path;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"POST", "/drevan/api/conversation/conv-alpha-2/read", 200,
       R"({"conversation_id":"conv-alpha-2","read_at":2000000001})"},
      {"POST", "/drevan/api/conversation/x/y/unread", 200, R"({"conversation_id":"x/y","unread_at":2000000002})"},
      {"POST", "/drevan/api/conversation/read", 200, R"({"conversation_id":"","read_at":2000000001})"},
      {"POST", "/drevan/api/conversation/a%22b%5C/read", 200, R"({"conversation_id":"a\"b\\","read_at":2000000001})"},
      {"GET", "/drevan/api/conversation/conv-alpha-2/read", 404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto e = send(backend, c.method, alphaURL(env, c.path), primaryAuth(env));
    EXPECT_EQ(e->status(), c.status);
    // The body of a refused request is not compared, so the empty text in the GET row is only a
    // filler.
    if (c.status == 200) {
      EXPECT_EQ(e->body(), c.body);
    }
  }

  // The switch holds for both requests, yet only the beta agent has a workspace; alpha still
  // answers 404.
  defaults().set("UITestAssistant", true);
  EXPECT_EQ(send(backend, "GET", betaURL(env, "/drevan/api/workspace"), primaryAuth(env))->body(),
            R"({"assistant_id":"conv-beta-assistant","vms":[]})");
  EXPECT_EQ(send(backend, "GET", alphaURL(env, "/drevan/api/workspace"), primaryAuth(env))->status(), 404);
}

// An empty expectedID means no hit. Words match without regard to case, but the archived filter
// only knows the exact value true: TRUE is read as no filter and finds the conversation that is
// not archived. The same search for attic succeeds or fails with the archived state set for the
// row.
TEST_F(FixtureRouterAgentTest, SearchTable) {
  struct Case {
    std::string url;
    bool archiveAttic;  // the archived state of conv-alpha-archived during the search
    std::string expectedID;
  };
  const Case cases[] = {
      {alphaURL(env, "/drevan/api/conversations/search?q=Thoughtful"), true, "conv-alpha-empty"},
      {alphaURL(env, "/drevan/api/conversations/search?q=uncached&archived=true"), true, ""},
      {betaURL(env, "/drevan/api/conversations/search?q=uncached"), true, ""},
      {alphaURL(env, "/drevan/api/conversations/search?q=attic&archived=true"), true, "conv-alpha-archived"},
      {alphaURL(env, "/drevan/api/conversations/search?q=attic&archived=true"), false, ""},
      {alphaURL(env, "/drevan/api/conversations/search?q=ATTIC"), false, "conv-alpha-archived"},
      {alphaURL(env, "/drevan/api/conversations/search?q=attic&archived=TRUE"), false, "conv-alpha-archived"},
      {alphaURL(env, "/drevan/api/conversations/search?q=stuck"), true, ""},
      {alphaURL(env, "/drevan/api/conversations/search"), true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // Set before each request, because a row must not depend on the state the row before it left
    // behind.
    UITestFixtureData::setArchived(env, "conv-alpha-archived", c.archiveAttic);
    auto e = send(backend, "GET", c.url, primaryAuth(env));
    EXPECT_FALSE(e->head);  // every answer waits for the network delay
    // No delay is set, so the default of 3 seconds applies, also to searches that find nothing.
    clock.advance(2.99);
    EXPECT_FALSE(e->head);
    clock.advance(0.01);
    ASSERT_EQ(e->status(), 200);
    auto hits = DrevanWire::APIWireDecoding::decode<std::vector<DrevanWire::ConversationSearchHit>>(e->body());
    if (c.expectedID.empty()) {
      EXPECT_EQ(e->body(), "[]");
      continue;
    }
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].conversationID, c.expectedID);
    // Archiving concerns one conversation only. In the first row it is archived, but the hit is
    // conv-alpha-empty, so the flag must be false.
    EXPECT_EQ(hits[0].archived, c.archiveAttic && c.expectedID == "conv-alpha-archived");
    // The snippet marks the start of a highlighted word with the control character 2, which the
    // app needs to find the word.
    EXPECT_NE(hits[0].searchSnippet.value_or("").find('\x02'), std::string::npos);
  }
  UITestFixtureData::setArchived(env, "conv-alpha-archived", true);
  EXPECT_EQ(send(backend, "GET", alphaURL(env, "/drevan/api/conversations/search?q=uncached"), primaryAuth(env))->chunks.size(), 0u);
  // Lets the answer just asked for arrive, so it is no longer waiting when the next request is
  // timed.
  clock.advance(3.0);
  // The uncached hit is one fixed text of 228 bytes.
  auto fixed = send(backend, "GET", alphaURL(env, "/drevan/api/conversations/search?q=uncached"), primaryAuth(env));
  clock.advance(3.0);
  EXPECT_EQ(fixed->body().size(), 228u);
}

// For this word the beta agent never answers, and the request ends by its own time limit. With a
// limit of 8 seconds nothing has come at 7.9, and the time-out is there at 8.0 without any head.
TEST_F(FixtureRouterAgentTest, StuckSearchFailsWithItsOwnTimeOut) {
  platform::UrlRequest request(QUrl(QString::fromStdString(betaURL(env, "/drevan/api/conversations/search?q=stuck"))));
  request.setHeader("Authorization", primaryAuth(env));
  request.timeoutInterval = 8.0;
  fixturetest::Exchange e{std::make_shared<UITestFixtureURLProtocol>(backend),
                          std::make_shared<fixturetest::RecordingClient>()};
  e.proto->startLoading(request, e.client);
  clock.advance(7.9);
  EXPECT_FALSE(e->head);
  EXPECT_FALSE(e->failure);
  clock.advance(0.1);
  EXPECT_EQ(e->failure, platform::UrlErrorCode::timedOut);
  EXPECT_FALSE(e->head);

  // A client that gave up earlier gets nothing.
  auto gaveUp = send(backend, "GET", betaURL(env, "/drevan/api/conversations/search?q=Stuck"), primaryAuth(env));
  gaveUp.proto->stopLoading();
  // Two minutes pass, far longer than the limit used above, so a time-out left running after the
  // stop would have shown.
  clock.advance(120.0);
  EXPECT_FALSE(gaveUp->failure);
}

// Every fixture agent reports itself up to date, so each serves its event stream, with or without the scenario
// switches; the profiles need theirs.
TEST_F(FixtureRouterAgentTest, EveryAgentServesItsStreamAndProfilesNeedTheirSwitch) {
  for (const bool liveReplies : {false, true}) {
    SCOPED_TRACE(liveReplies ? "with live replies" : "without a switch");
    defaults().set("UITest.MessageUserLiveReplies", liveReplies ? 1 : 0);
    auto stream = send(backend, "GET", betaURL(env, "/drevan/api/stream2"), primaryAuth(env));
    EXPECT_EQ(stream->status(), 200);
    EXPECT_EQ(stream->header("Content-Type"), "text/event-stream");
    EXPECT_FALSE(stream->finished);
    clock.advance(5.0);
    // One beat at the start and one after five seconds.
    EXPECT_EQ(stream->chunks.size(), 2u);
    // An open stream keeps a timer on the shared clock, so it is closed before the next round
    // opens its own.
    stream.proto->stopLoading();
  }

  defaults().set("UITest.RichTranscript", true);
  // Replaces the default delay with one second and shows that the profiles wait for it: there is
  // no head until the clock has moved.
  defaults().set("UITest.NetworkDelay", 1.0);
  auto profiles = send(backend, "GET", alphaURL(env, "/drevan/api/profiles"), primaryAuth(env));
  EXPECT_FALSE(profiles->head);
  clock.advance(1.0);
  EXPECT_EQ(profiles->body(), UITestFixtureData::profilesText());
  EXPECT_EQ(send(backend, "POST", alphaURL(env, "/drevan/api/profiles"), primaryAuth(env))->status(), 404);
}

// The agent's version report and the upgrade notice agree: up to date without the scenario switch, a newer release
// that the user is to be told of with it.
TEST_F(FixtureRouterAgentTest, TheVersionReportSaysWhetherANewerReleaseWaits) {
  for (const bool update : {false, true}) {
    SCOPED_TRACE(update ? "with UITest.DrevanUpdate" : "without a switch");
    defaults().set("UITest.DrevanUpdate", update);
    auto e = send(backend, "GET", alphaURL(env, "/drevan/version-check"), primaryAuth(env));
    ASSERT_EQ(e->status(), 200);
    const auto report = platform::parseJson(e->body()).as_object();
    EXPECT_EQ(report.at("has_update").as_bool(), update);
    EXPECT_EQ(report.at("should_notify").as_bool(), update);
    EXPECT_EQ(report.at("current_tag").as_string(), "fixture");
    // The current tag is the same in both rounds; only the latest tag moves ahead, in step with
    // the two flags.
    EXPECT_EQ(report.at("latest_tag").as_string(), update ? "fixture-next" : "fixture");
  }
  defaults().removeObject("UITest.DrevanUpdate");
}

}  // namespace
}  // namespace orvek

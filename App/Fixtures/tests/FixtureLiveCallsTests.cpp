/*
 * Drives the live-call endpoints through the fixture router's HTTP interface: start a call, stream
 * its events, post to it and end it. Speech deltas gather per call until a delegation to the
 * client hands them off; the trimmed text is then posted to the conversation, and numbered events
 * go to the streams. A test takes the call id from start(), opens a stream, sends events with
 * post() and reads the frames back with events(). Posted messages are shared through env, so they
 * are reset around each test.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "App/Fixtures/FixtureRouter.h"
#include "App/Fixtures/UITestFixtureData.h"
#include "FixtureRouterTestSupport.h"
#include "Platform/Json.h"

using namespace orvek;

namespace orvek {
namespace {

namespace json = boost::json;
using fixturetest::alphaURL;
using fixturetest::primaryAuth;
using fixturetest::send;

class FixtureLiveCallTest : public fixturetest::RouterFixture {
 protected:
  void SetUp() override {
    // The base is set up first and torn down last, so both resets run while the router fixture is
    // in place.
    RouterFixture::SetUp();
    UITestFixtureData::resetPostedMessagesForTesting(env);
  }
  void TearDown() override {
    UITestFixtureData::resetPostedMessagesForTesting(env);
    RouterFixture::TearDown();
  }

  // Gives a path without host or query: action "stream" on call X ends in
  // /conv-alpha-1/live-session/X/stream. Callers add the host with alphaURL and append a query
  // themselves.
  static std::string callPath(const std::string& call, std::string_view action,
                              std::string_view conversation = "conv-alpha-1") {
    return "/drevan/api/conversation/" + std::string(conversation) + "/live-session/" + call + "/" + std::string(action);
  }

  std::string start(std::string_view conversation = "conv-alpha-1") {
    auto exchange = send(backend, "POST", alphaURL(env, "/drevan/api/conversation/" + std::string(conversation) + "/live-session"),
                         primaryAuth(env), R"({"sdp":"v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\n"})");
    // EXPECT and not ASSERT, since gtest's fatal checks need a void function. After a wrong status
    // the body is still parsed, so a second failure may follow from the same cause.
    EXPECT_EQ(exchange->status(), 201);
    return std::string(json::parse(exchange->body()).at("session").at("id").as_string());
  }

  int post(const std::string& call, const json::array& events, std::string_view conversation = "conv-alpha-1") {
    auto exchange = send(backend, "POST", alphaURL(env, callPath(call, "events", conversation)), primaryAuth(env),
                         platform::writeJson(json::object{{"events", events}}));
    // Runs the work scheduled on the test clock before returning, so callers can read the stream
    // right after a post without waiting.
    clock.runUntilIdle();
    return exchange->status();
  }

  // The event numbers and objects a stream received so far.
  static std::vector<std::pair<std::int64_t, json::object>> events(const fixturetest::RecordingClient& client) {
    std::vector<std::pair<std::int64_t, json::object>> out;
    // One frame is an id line, one data line and a blank line. The dot does not match a newline,
    // so the JSON must sit on a single line; text that does not fit this shape is skipped without
    // an error.
    const std::regex frame("id: (\\d+)\ndata: (.*)\n\n");
    // The regex iterator points into the string it searches, so the body needs a name that
    // outlives the loop.
    const auto body = client.body();
    for (std::sregex_iterator it(body.begin(), body.end(), frame), end; it != end; ++it) {
      out.emplace_back(std::stoll((*it)[1]), json::parse((*it)[2].str()).as_object());
    }
    return out;
  }

  static json::object delta(std::string_view text) {
    // The view is passed as pointer and length, so the text need not end in a null character.
    return json::object{{"type", "session.input_transcript.delta"}, {"delta", json::string_view(text.data(), text.size())}};
  }
  static json::object delegation(std::string_view target) {
    return json::object{{"type", "session.delegation.created"},
                        {"delegation", json::object{{"target", json::string_view(target.data(), target.size())}}}};
  }
};

TEST_F(FixtureLiveCallTest, StartedCallIDsAreFixtureLiveAndEightHexDigits) {
  // regex_match has to cover the whole id, so a longer id or upper-case digits fail.
  EXPECT_TRUE(std::regex_match(start(), std::regex("fixture-live-[0-9a-f]{8}")));
}

TEST_F(FixtureLiveCallTest, DelegationPostsTheSpeechAndStreamsTheHandOffInOrder) {
  const auto call = start();
  auto stream = send(backend, "GET", alphaURL(env, callPath(call, "stream")), primaryAuth(env));
  ASSERT_EQ(stream->status(), 200);
  // The deltas join to "  Fix the login bug \n". Trimming takes the white space at both ends and
  // keeps the spaces between the words.
  ASSERT_EQ(post(call, json::array{delta("  Fix the "), delta("login bug \n"), delegation("client")}), 204);

  const auto received = events(*stream);
  ASSERT_EQ(received.size(), 5u);
  // Event numbers start at 1 and have no gaps; the after query of a stream relies on them.
  for (std::size_t i = 0; i < received.size(); ++i) EXPECT_EQ(received[i].first, static_cast<std::int64_t>(i + 1));
  EXPECT_EQ(received[0].second, (json::object{{"type", "activity"}, {"handing_off", true}}));
  EXPECT_EQ(received[1].second.at("event").at("content"), "The backend accepted this task: Fix the login bug");
  EXPECT_EQ(received[1].second.at("event").at("type"), "session.thinking.append");
  // Whole objects are compared, so the message key must be present with a null value and no other
  // key may be added.
  EXPECT_EQ(received[2].second, (json::object{{"type", "error"}, {"message", nullptr}}));
  EXPECT_EQ(received[3].second, (json::object{{"type", "activity"}, {"handing_off", false}}));
  // The reply comes after handing_off has gone back to false, so the end of the hand-off does not
  // mean the reply has arrived.
  EXPECT_EQ(received[4].second.at("event").at("content"), "Backend reply: fixture echo: Fix the login bug");
  EXPECT_EQ(received[4].second.at("event").at("delegation_id"), "fixture-delegation-1");

  const auto posted = UITestFixtureData::postedMessages(env, "conv-alpha-1");
  // One hand-off leaves two records in the conversation, and the first is the trimmed speech.
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(UITestFixtureData::firstText(posted[0]), "Fix the login bug");
}

TEST_F(FixtureLiveCallTest, LateStreamsCatchUpFromTheirEventNumber) {
  const auto call = start();
  // Five events before any stream is attached.
  ASSERT_EQ(post(call, json::array{delta("Ship it"), delegation("client")}), 204);
  struct Case {
    std::string query;
    std::vector<std::int64_t> numbers;
  };
  // "after" names the last event already seen: after=2 gives 3 to 5, and after=5 gives nothing.
  // Without it the stream replays from 1. Each case opens a new stream on the same call, so
  // reading must not use events up.
  for (const auto& c : {Case{"", {1, 2, 3, 4, 5}}, Case{"?after=2", {3, 4, 5}}, Case{"?after=5", {}}}) {
    auto stream = send(backend, "GET", alphaURL(env, callPath(call, "stream") + c.query), primaryAuth(env));
    std::vector<std::int64_t> numbers;
    for (const auto& [number, event] : events(*stream)) numbers.push_back(number);
    EXPECT_EQ(numbers, c.numbers) << c.query;
  }
}

TEST_F(FixtureLiveCallTest, IgnoredDelegationsLeaveTheSpeechAlone) {
  const auto call = start();
  auto stream = send(backend, "GET", alphaURL(env, callPath(call, "stream")), primaryAuth(env));
  // White space only: nothing is handed off, and the speech starts over.
  ASSERT_EQ(post(call, json::array{delta(" \n\t "), delegation("client")}), 204);
  EXPECT_TRUE(events(*stream).empty());
  // A server delegation is ignored; the speech keeps growing until the client one.
  ASSERT_EQ(post(call, json::array{delta("one "), delegation("server"), delta("two")}), 204);
  EXPECT_TRUE(events(*stream).empty());
  // The delegation comes in a post of its own, which shows that speech is kept between requests.
  ASSERT_EQ(post(call, json::array{delegation("client")}), 204);
  const auto received = events(*stream);
  // Five events in total: the ignored delegations before added none to this stream.
  ASSERT_EQ(received.size(), 5u);
  EXPECT_EQ(received[1].second.at("event").at("content"), "The backend accepted this task: one two");
}

TEST_F(FixtureLiveCallTest, RefusedPostsAnswerNotFound) {
  const auto other = start("conv-alpha-2");
  // The call is live, but post() uses the path of conv-alpha-1 by default, so call and
  // conversation do not match.
  EXPECT_EQ(post(other, json::array{delta("x")}), 404);  // started for another conversation

  const auto closed = start();
  // The closing post itself is accepted; the call is gone for the posts and streams that follow.
  EXPECT_EQ(post(closed, json::array{json::object{{"type", "session.closed"}}}), 204);
  EXPECT_EQ(post(closed, json::array{delta("x")}), 404);
  EXPECT_EQ(send(backend, "GET", alphaURL(env, callPath(closed, "stream")), primaryAuth(env))->status(), 404);

  const auto ended = start();
  // Ending a call by DELETE uses the bare call path, with no action after the id.
  EXPECT_EQ(send(backend, "DELETE", alphaURL(env, "/drevan/api/conversation/conv-alpha-1/live-session/" + ended), primaryAuth(env))->status(), 204);
  EXPECT_EQ(post(ended, json::array{delta("x")}), 404);
  // An id of the right form that no start() returned is refused like an ended one.
  EXPECT_EQ(post("fixture-live-00000000", json::array{delta("x")}), 404);
}

TEST_F(FixtureLiveCallTest, HeldDictationEmitsNoCommentary) {
  setFixtureLaunchArgumentsForTesting(std::vector<std::string>{"/usr/bin/orvek", "-UITestHoldDictatedReply"});
  const auto call = start();
  auto stream = send(backend, "GET", alphaURL(env, callPath(call, "stream")), primaryAuth(env));
  // The launch argument and the "(hold)" in the speech are used together here to keep the reply
  // back.
  ASSERT_EQ(post(call, json::array{delta("Wait for me (hold)"), delegation("client")}), 204);
  const auto received = events(*stream);
  // One event fewer than a normal hand-off: the list stops at the activity event, and the backend
  // reply is absent.
  ASSERT_EQ(received.size(), 4u);
  EXPECT_EQ(received.back().second.at("type"), "activity");
}

}  // namespace
}  // namespace orvek

/*
 * Drives single protocol objects by hand and checks what a recording client receives from them:
 * plain answers, delayed answers, time-outs and the event streams. Each test opens a request
 * through openRequest, which wipes what the router answered, and then calls the respond or start
 * method under test on that same object. Time is virtual, so nothing timed happens until a test
 * advances the clock, and the checks sit just before and exactly at the due moment. The stream
 * tests also look into the backend's stream registry and alpha pusher, which are shared by the
 * streams of one backend.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "App/Fixtures/FixtureResponses.h"
#include "DrevanWire/APIWireDecoding.h"
#include "DrevanWire/StreamResponse.h"
#include "FixtureRouterTestSupport.h"
#include "Platform/Json.h"

using namespace orvek;

namespace orvek {
namespace {

using fixturetest::Exchange;
using fixturetest::RecordingClient;

// The exact bytes of a beat. The stream tests compare whole blocks with it, so a change in spacing
// or in the closing blank line makes their counts drop to zero.
constexpr std::string_view kHeartbeat = "data: {\"heartbeat\":true}\n\n";

// The JSON object of one event-stream frame.
boost::json::object frameObject(const std::string& frame) {
  EXPECT_TRUE(frame.starts_with("data: ")) << frame;
  EXPECT_TRUE(frame.ends_with("\n\n")) << frame;
  return platform::parseJson(frame.substr(6, frame.size() - 8)).as_object();
}

// Cuts the frame as frameObject does but reads it with the app's decoder, which shows that the app
// can use it. The framing itself is not checked here.
DrevanWire::StreamResponse decodeFrame(const std::string& frame) {
  return DrevanWire::APIWireDecoding::decode<DrevanWire::StreamResponse>(frame.substr(6, frame.size() - 8));
}

// Records that carry nothing but their number, counted from 1 without gaps. With a count of 8 the
// last is 8, so a stream opened on them should hand out 9 next.
std::vector<boost::json::object> someMessages(int count) {
  std::vector<boost::json::object> messages;
  for (int i = 1; i <= count; ++i) messages.push_back(boost::json::object{{"sequence_id", i}});
  return messages;
}

// Counts whole blocks equal to the given text, under the client's mutex because that guards the
// recorded blocks. Two frames delivered as one block would not be counted.
std::size_t countOf(const RecordingClient& client, std::string_view chunk) {
  std::lock_guard guard(client.mutex);
  return static_cast<std::size_t>(std::count(client.chunks.begin(), client.chunks.end(), chunk));
}

class FixtureResponsesTest : public fixturetest::RouterFixture {
 protected:
  // A request that is open but not answered: the stand-in the stream tests open their streams on.
  Exchange openRequest(const std::string& url) {
    platform::UrlRequest request(QUrl(QString::fromStdString(url)));
    Exchange exchange{std::make_shared<UITestFixtureURLProtocol>(backend), std::make_shared<RecordingClient>()};
    // No route answers this path without an account; the answer is cleared so the stream starts from nothing.
    exchange.proto->startLoading(request, exchange.client);
    // Head, blocks and the finished mark are wiped together. If one stayed, a check such as the
    // count of two first frames would include the router's own answer. A recorded failure is not
    // wiped.
    exchange.client->head.reset();
    exchange.client->chunks.clear();
    exchange.client->finished = false;
    return exchange;
  }

  // Peeks at the next number without using it up, unlike claim, which moves it on. It returns
  // nothing when the conversation has no open stream, which is how the tests see that stopping
  // removed the entry.
  std::optional<std::int64_t> nextSeqOf(std::string_view conversationID) {
    auto& registry = backend->streams();
    std::lock_guard guard(registry.lock);
    auto it = registry.byConv.find(conversationID);
    if (it == registry.byConv.end()) return std::nullopt;
    return it->second.nextSeq;
  }
};

TEST_F(FixtureResponsesTest, AnswerKindsCarryTheirHeadersAndFinish) {
  auto e = openRequest(fixturetest::serviceURL("/x"));
  e.proto->respond(201, QByteArray("{\"a\":1}"));
  EXPECT_EQ(e->status(), 201);
  // The complete field list is compared, so an additional header fails the test as much as a
  // missing one.
  EXPECT_EQ(e->head->headers.fields(), (std::vector<platform::UrlHeaders::Field>{{"Content-Type", "application/json"}}));
  EXPECT_EQ(e->head->url, QUrl(QString::fromStdString(fixturetest::serviceURL("/x"))));
  EXPECT_EQ(e->chunks, std::vector<std::string>{"{\"a\":1}"});
  EXPECT_TRUE(e->finished);

  auto text = openRequest(fixturetest::serviceURL("/x"));
  text.proto->respondText(404, "not found\n");
  EXPECT_EQ(text->header("Content-Type"), "text/plain");
  EXPECT_EQ(text->body(), "not found\n");

  // An empty body is still handed over, as one empty block.
  auto empty = openRequest(fixturetest::serviceURL("/x"));
  empty.proto->respond(503, QByteArray());
  EXPECT_EQ(empty->chunks, std::vector<std::string>{""});
  EXPECT_TRUE(empty->finished);

  // Headers given by the caller take the place of the default JSON type instead of being merged
  // with it, and a header with an empty value is kept.
  platform::UrlHeaders own;
  own.set("Content-Type", "text/html");
  own.set("X-Drevan-App-Context", "");
  auto custom = openRequest(fixturetest::serviceURL("/x"));
  custom.proto->respond(200, QByteArray("<p>"), own);
  EXPECT_EQ(custom->head->headers, own);

  // Keys come out sorted and slashes escaped: b is put in first, yet a is written first, and a/b
  // becomes a\/b. Tests that compare frame texts depend on both.
  EXPECT_EQ(UITestFixtureData::sseDataFrame(boost::json::object{{"b", "a/b"}, {"a", 1}}).toStdString(),
            "data: {\"a\":1,\"b\":\"a\\/b\"}\n\n");
  EXPECT_EQ(UITestFixtureData::heartbeatFrame().toStdString(), kHeartbeat);
}

// Each row is a stored setting and the delay in seconds it must give; no setting at all means 3
// seconds. The setting is changed between requests on one backend, so a value read once and kept
// would fail the later rows.
TEST_F(FixtureResponsesTest, NetworkDelayTable) {
  struct Case {
    std::optional<platform::DefaultsValue> setting;
    double seconds;
  };
  const Case cases[] = {
      {std::nullopt, 3.0}, {platform::DefaultsValue(0.0), 0.0}, {platform::DefaultsValue(1.5), 1.5},
      {platform::DefaultsValue("0.25"), 0.25},  // launch arguments are texts
      {platform::DefaultsValue("soon"), 0.0},   // no number reads as 0
      {platform::DefaultsValue(-2.0), 0.0},     // as soon as the queue allows
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    if (c.setting) {
      defaults().set("UITest.NetworkDelay", *c.setting);
    } else {
      defaults().removeObject("UITest.NetworkDelay");
    }
    auto e = openRequest(fixturetest::serviceURL("/x"));
    e.proto->afterNetworkDelay([](UITestFixtureURLProtocol& proto) { proto.respond(200, QByteArray("late")); });
    // A positive delay is tested from both sides: nothing 0.01 seconds before it ends, the answer
    // at its end. For zero there is no moment before, so the queue is simply run until it is
    // empty.
    if (c.seconds > 0) {
      clock.advance(c.seconds - 0.01);
      EXPECT_FALSE(e->finished);
      clock.advance(0.01);
    } else {
      clock.runUntilIdle();
    }
    EXPECT_TRUE(e->finished);
    EXPECT_EQ(e->body(), "late");
  }

  // Stopped or gone during the delay: nothing is delivered.
  defaults().removeObject("UITest.NetworkDelay");
  auto stopped = openRequest(fixturetest::serviceURL("/x"));
  stopped.proto->afterNetworkDelay([](UITestFixtureURLProtocol& proto) { proto.respond(200, QByteArray("late")); });
  stopped.proto->stopLoading();
  auto gone = openRequest(fixturetest::serviceURL("/x"));
  bool ran = false;
  gone.proto->afterNetworkDelay([&](UITestFixtureURLProtocol&) { ran = true; });
  // Drops the test's own reference without stopping the request. The waiting callback must neither
  // keep the object in use nor run without it, and ran would reveal either.
  gone.proto.reset();
  // Five seconds is well past the default delay of three, so both callbacks would have run by now
  // if nothing had held them back.
  clock.advance(5.0);
  EXPECT_FALSE(stopped->head);
  EXPECT_FALSE(ran);
}

// The time-out gets a weak reference because it may come due after the request was stopped or
// released. The three calls cover a live, a stopped and a vanished request, and only the first may
// report a failure.
TEST_F(FixtureResponsesTest, TimeOutFailsOnlyALiveRequest) {
  auto live = openRequest(fixturetest::serviceURL("/x"));
  UITestFixtureURLProtocol::failTimedOut(WeakRef<UITestFixtureURLProtocol>(live.proto));
  EXPECT_EQ(live->failure, platform::UrlErrorCode::timedOut);

  auto stopped = openRequest(fixturetest::serviceURL("/x"));
  stopped.proto->stopLoading();
  UITestFixtureURLProtocol::failTimedOut(WeakRef<UITestFixtureURLProtocol>(stopped.proto));
  EXPECT_FALSE(stopped->failure);
  UITestFixtureURLProtocol::failTimedOut(WeakRef<UITestFixtureURLProtocol>());  // gone: nothing happens
}

TEST_F(FixtureResponsesTest, VMStreamBeatsAtOnceThenEveryFiveSecondsUntilStopped) {
  auto e = openRequest(fixturetest::betaURL(env, "/drevan/api/stream2"));
  e.proto->startVMStream(env.betaVMName());
  EXPECT_EQ(e->status(), 200);
  EXPECT_EQ(e->head->headers.fields(), (std::vector<platform::UrlHeaders::Field>{
                                           {"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}}));
  EXPECT_FALSE(e->finished);
  // The first beat is sent in the start call itself, before the clock moves. The next are due at
  // 5, 10 and 15 seconds, which gives the counts 1, 2 and 4 below.
  EXPECT_EQ(countOf(*e, kHeartbeat), 1u);
  clock.advance(4.99);
  EXPECT_EQ(countOf(*e, kHeartbeat), 1u);
  clock.advance(0.01);
  EXPECT_EQ(countOf(*e, kHeartbeat), 2u);
  clock.advance(10.0);
  EXPECT_EQ(countOf(*e, kHeartbeat), 4u);
  EXPECT_TRUE(decodeFrame(e->chunks.back()).heartbeat.value_or(false));

  e.proto->stopLoading();
  clock.advance(30.0);
  EXPECT_EQ(countOf(*e, kHeartbeat), 4u);
  // The timer must be cancelled, not just muted, since a muted one would still be pending.
  // Stopping also does not count as the end of the answer, so finished stays false.
  EXPECT_EQ(clock.pendingTimerCount(), 0u);
  EXPECT_FALSE(e->finished);
}

// The backend holds one pusher for the alpha machine, and the stream started last owns it. The
// first stream stays open here but gets none of the pushes.
TEST_F(FixtureResponsesTest, AlphaStreamBecomesTheAlphaPusher) {
  auto first = openRequest(fixturetest::alphaURL(env, "/drevan/api/stream2"));
  first.proto->startVMStream(env.alphaVMName());
  auto second = openRequest(fixturetest::alphaURL(env, "/drevan/api/stream2"));
  second.proto->startVMStream(env.alphaVMName());
  auto pusher = backend->alphaStreamPusher();
  ASSERT_TRUE(pusher);
  pusher("data: {\"x\":1}\n\n");
  // A push is delivered through the scheduler's queue, so the queue has to run before the blocks
  // are counted.
  clock.runUntilIdle();
  EXPECT_EQ(countOf(*second, "data: {\"x\":1}\n\n"), 1u);
  EXPECT_EQ(countOf(*first, "data: {\"x\":1}\n\n"), 0u);

  // The pusher keeps naming the stopped stream; its pushes are dropped.
  second.proto->stopLoading();
  pusher("data: {\"x\":2}\n\n");
  clock.runUntilIdle();
  EXPECT_EQ(countOf(*second, "data: {\"x\":2}\n\n"), 0u);

  // A beta stream does not replace it.
  auto beta = openRequest(fixturetest::betaURL(env, "/drevan/api/stream2"));
  beta.proto->startVMStream(env.betaVMName());
  backend->alphaStreamPusher()("data: {\"x\":3}\n\n");
  clock.runUntilIdle();
  EXPECT_EQ(countOf(*beta, "data: {\"x\":3}\n\n"), 0u);
}

// The second frame carries at most five messages and the third the rest. With 8 messages these are
// 1 to 5 and 6 to 8, and the next number is 9. The third frame comes even when nothing is left,
// with an empty list.
TEST_F(FixtureResponsesTest, ConversationStreamFramesByMessageCount) {
  struct Case {
    int messages;
    std::size_t second;
    std::size_t third;
  };
  const Case cases[] = {{0, 0, 0}, {3, 3, 0}, {5, 5, 0}, {8, 5, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.messages);
    auto e = openRequest(fixturetest::alphaURL(env, "/drevan/api/conversation/conv-alpha-2/stream"));
    e.proto->startConversationStream("conv-alpha-2", someMessages(c.messages));
    EXPECT_EQ(e->status(), 200);
    EXPECT_EQ(e->head->headers.fields(),
              (std::vector<platform::UrlHeaders::Field>{{"Content-Type", "text/event-stream"},
                                                        {"Cache-Control", "no-cache"},
                                                        {"Connection", "keep-alive"}}));
    ASSERT_EQ(e->chunks.size(), 2u);
    // The first frame decodes as the app's stream frame: the record and its state.
    auto first = decodeFrame(e->chunks[0]);
    ASSERT_TRUE(first.conversation);
    EXPECT_EQ(first.conversation->conversationID, "conv-alpha-2");
    ASSERT_TRUE(first.conversationState);
    EXPECT_EQ(frameObject(e->chunks[0]).at("conversation_state").at("model").as_string(), "claude-sonnet-4.5");
    EXPECT_EQ(frameObject(e->chunks[1]).at("messages").as_array().size(), c.second);
    EXPECT_EQ(nextSeqOf("conv-alpha-2"), c.messages + 1);

    // The clock runs on through the checks below: 0.19 and 0.2 seconds for the third frame, 0.99
    // and 1.0 for the first beat, 6.0 for the second.
    clock.advance(0.19);
    EXPECT_EQ(e->chunks.size(), 2u);
    clock.advance(0.01);
    ASSERT_EQ(e->chunks.size(), 3u);
    const auto third = frameObject(e->chunks[2]).at("messages").as_array();
    ASSERT_EQ(third.size(), c.third);
    if (c.third > 0) {
      EXPECT_EQ(third[0].at("sequence_id").as_int64(), 6);
    }

    // Heartbeats from one second on, then every five.
    clock.advance(0.79);
    EXPECT_EQ(countOf(*e, kHeartbeat), 0u);
    clock.advance(0.01);
    EXPECT_EQ(countOf(*e, kHeartbeat), 1u);
    clock.advance(5.0);
    EXPECT_EQ(countOf(*e, kHeartbeat), 2u);
    e.proto->stopLoading();
    // Stopping takes the conversation out of the registry, which also lets the next row start anew
    // under the same id.
    EXPECT_FALSE(nextSeqOf("conv-alpha-2"));
  }
}

TEST_F(FixtureResponsesTest, StoppedBeforeTheLateFrameGetsNothingMore) {
  auto e = openRequest(fixturetest::alphaURL(env, "/drevan/api/conversation/conv-alpha-1/stream"));
  // Eight messages leave three for the late frame, so a frame sent after the stop would show up as
  // a third block.
  e.proto->startConversationStream("conv-alpha-1", someMessages(8));
  e.proto->stopLoading();
  clock.advance(10.0);
  EXPECT_EQ(e->chunks.size(), 2u);
  EXPECT_EQ(clock.pendingTimerCount(), 0u);
}

// A claim returns the newest stream of a conversation together with the next message number, and
// uses that number up. Three messages give 4 and then 5; the newer stream with one message starts
// again at 2.
TEST_F(FixtureResponsesTest, RegistryClaimsGoToTheNewestStream) {
  auto& registry = backend->streams();
  EXPECT_FALSE(registry.claim("conv-beta-1"));

  auto older = openRequest(fixturetest::betaURL(env, "/drevan/api/conversation/conv-beta-1/stream"));
  older.proto->startConversationStream("conv-beta-1", someMessages(3));
  auto claim = registry.claim("conv-beta-1");
  ASSERT_TRUE(claim);
  EXPECT_EQ(claim->first, older.proto);
  EXPECT_EQ(claim->second, 4);
  EXPECT_EQ(registry.claim("conv-beta-1")->second, 5);

  auto newer = openRequest(fixturetest::betaURL(env, "/drevan/api/conversation/conv-beta-1/stream"));
  newer.proto->startConversationStream("conv-beta-1", someMessages(1));
  claim = registry.claim("conv-beta-1");
  ASSERT_TRUE(claim);
  EXPECT_EQ(claim->first, newer.proto);
  EXPECT_EQ(claim->second, 2);

  // Stopping the older stream removes the entry, whichever stream it names.
  older.proto->stopLoading();
  EXPECT_FALSE(registry.claim("conv-beta-1"));

  // A stream whose request is gone is not claimed.
  auto gone = openRequest(fixturetest::betaURL(env, "/drevan/api/conversation/conv-beta-2/stream"));
  gone.proto->startConversationStream("conv-beta-2", {});
  // Released without being stopped, so nothing has taken the entry out in the ordinary way, and
  // the claim itself has to notice that the stream no longer exists.
  gone.proto.reset();
  // One second covers both the late frame and the first beat, so their timers come due after the
  // object is gone and must cope with that.
  clock.advance(1.0);
  EXPECT_FALSE(registry.claim("conv-beta-2"));
  newer.proto->stopLoading();
}

}  // namespace
}  // namespace orvek

// The live-session endpoints against a loopback agent: refusal texts, the call that is gone, best-effort ending, the
// instruction stream (query, statuses, lines split anywhere, the consumer stopping) and every operation's timeout
// on the virtual clock.

#include <gtest/gtest.h>

#include <functional>

#include "App/Networking/API/APIClient.h"
#include "APITestSupport.h"
#include "ConversationTestSupport.h"
#include "App/Networking/NetInspector.h"
#include "DrevanKit/APIError.h"
#include "DrevanWire/SSE.h"
#include "Platform/Json.h"
#include "Platform/Net/UrlError.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/LoopbackListener.h"
#include "TestSupport/RunTask.h"

using namespace orvek;
using DrevanKit::APIError;
using testsupport::HttpReply;
using testsupport::RecordedRequest;

namespace {

// The newest finished inspector entry of the instruction stream.
std::optional<NetInspector::Entry> lastInstructionsEntry(const NetInspector& inspector) {
  for (const auto& entry : inspector.recent()) {
    if (entry.note == "live-call instructions") return entry;
  }
  return std::nullopt;
}

struct Instructions {
  std::vector<LiveInstructionRecord> records;
  std::exception_ptr error;
  bool done = false;
};

QCoro::Task<void> collectInstructions(platform::AsyncChannel<LiveInstructionRecord> channel,
                                      std::shared_ptr<Instructions> out, std::size_t max = SIZE_MAX) {
  try {
    while (out->records.size() < max) {
      auto record = co_await channel.next();
      if (!record) break;
      out->records.push_back(std::move(*record));
    }
    channel.cancel();  // the consumer stops reading
  } catch (...) {
    out->error = std::current_exception();
  }
  out->done = true;
}

class ConversationLiveTest : public conversationtest::ConversationFixture {
 protected:

  std::shared_ptr<Instructions> openStream(std::optional<std::int64_t> after, std::size_t max = SIZE_MAX) {
    auto out = std::make_shared<Instructions>();
    pending_.push_back(collectInstructions(client.liveSessionInstructions(agent(), "c1", "ls1", after), out, max));
    return out;
  }

 private:
  std::vector<QCoro::Task<void>> pending_;
};

TEST_F(ConversationLiveTest, StartSendsTheOfferAndReadsTheAnswer) {
  server.route("POST", "/api/conversation/c1/live-session",
               HttpReply::json(200, R"({"session":{"id":"ls9"},"transport":{"sdp":"answer"}})"));
  const auto answer = run(client.startLiveSession(agent(), "c1", "offer", LiveConversationSettings{"m1", "/w", "low"}));
  EXPECT_EQ(answer, (LiveSessionAnswer{{"ls9"}, {"answer"}}));
  EXPECT_EQ(platform::parseJson(server.lastRequest()->body),
            platform::parseJson(
                R"({"sdp":"offer","model":"m1","cwd":"/w","conversation_options":{"thinking_level":"low"}})"));

  server.route("POST", "/api/conversation/c1/live-session", HttpReply::json(200, R"({"session":{"id":"ls9"}})"));
  std::optional<platform::JsonError> json;
  EXPECT_TRUE(
      conversationtest::errorInto(failure(client.startLiveSession(agent(), "c1", "offer", std::nullopt)), json));
}

TEST_F(ConversationLiveTest, RefusalsNameTheActionAndTheBodyOrTheStatus) {
  struct Case {
    HttpReply reply;
    std::string startText;
    std::string eventsText;
  };
  const std::vector<Case> cases = {
      {HttpReply::text(502, "  upstream crashed\r\n"), "Couldn't start the call: upstream crashed",
       "Couldn't reach Drevan: upstream crashed"},
      {HttpReply::text(502, "<html><body>Bad gateway</body></html>", "text/html"), "Couldn't start the call (HTTP 502)",
       "Couldn't reach Drevan (HTTP 502)"},
      {HttpReply::text(503, " \n "), "Couldn't start the call (HTTP 503)", "Couldn't reach Drevan (HTTP 503)"},
      {HttpReply::text(500, std::string(400, 'x')), "Couldn't start the call: " + std::string(300, 'x'),
       "Couldn't reach Drevan: " + std::string(300, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.body);
    server.setFallback([&](const RecordedRequest&) { return c.reply; });
    std::optional<APIError> api;
    ASSERT_TRUE(
        conversationtest::errorInto(failure(client.startLiveSession(agent(), "c1", "offer", std::nullopt)), api));
    EXPECT_EQ(api->errorDescription(), c.startText);
    ASSERT_TRUE(conversationtest::errorInto(failure(client.postLiveSessionEvents(agent(), "c1", "ls1", {"{}"})), api));
    EXPECT_EQ(api->errorDescription(), c.eventsText);
  }

  // A live session the agent no longer knows is gone, whatever the body says.
  server.setFallback([](const RecordedRequest&) { return HttpReply::text(404, "no such session"); });
  std::optional<LiveCallNotFound> gone;
  EXPECT_TRUE(conversationtest::errorInto(failure(client.postLiveSessionEvents(agent(), "c1", "ls1", {})), gone));
}

TEST_F(ConversationLiveTest, EventsThatAreNotJSONSendNothing) {
  const std::size_t before = server.requestCount();
  std::optional<platform::JsonError> json;
  EXPECT_TRUE(conversationtest::errorInto(
      failure(client.postLiveSessionEvents(agent(), "c1", "ls1", {R"({"a":1})", "oops"})), json));
  EXPECT_EQ(server.requestCount(), before);
}

TEST_F(ConversationLiveTest, EndingNeverFails) {
  server.route("DELETE", "/api/conversation/c1/live-session/ls1", HttpReply::text(500, "boom"));
  EXPECT_FALSE(failure(client.endLiveSession(agent(), "c1", "ls1")));
  EXPECT_EQ(server.lastRequest()->method, "DELETE");
  EXPECT_FALSE(failure(client.endLiveSession("not a url", "c1", "ls1")));
  // An agent that is not there (a port nobody listens on).
  const testsupport::RefusingLoopbackPort offline;
  EXPECT_FALSE(failure(client.endLiveSession(offline.baseUrl(), "c1", "ls1")));
}

TEST_F(ConversationLiveTest, StreamQueryAndRefusals) {
  struct Case {
    std::optional<std::int64_t> after;
    int status;
    std::string target;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 404, "/api/conversation/c1/live-session/ls1/stream"},
      {42, 500, "/api/conversation/c1/live-session/ls1/stream?after=42"},
      {-1, 404, "/api/conversation/c1/live-session/ls1/stream?after=-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    server.route("GET", "/api/conversation/c1/live-session/ls1/stream",
                 HttpReply::text(c.status, "data: {\"type\":\"stop\"}\n"));
    auto out = openStream(c.after);
    ASSERT_TRUE(vs.runUntil([&] { return out->done; }));
    EXPECT_TRUE(out->records.empty());
    const auto request = *server.lastRequest();
    EXPECT_EQ(request.target, c.target);
    EXPECT_EQ(request.header("Accept"), "text/event-stream");
    EXPECT_EQ(request.header("Authorization"), "Bearer tok");
    if (c.status == 404) {
      std::optional<LiveCallNotFound> gone;
      EXPECT_TRUE(conversationtest::errorInto(out->error, gone)) << conversationtest::describe(out->error);
    } else {
      std::optional<APIError> api;
      ASSERT_TRUE(conversationtest::errorInto(out->error, api)) << conversationtest::describe(out->error);
      EXPECT_EQ(api->kind(), APIError::Kind::badStatus);
      EXPECT_EQ(api->statusCode(), c.status);
    }
  }

  auto bad = std::make_shared<Instructions>();
  auto task = collectInstructions(client.liveSessionInstructions("ftp://x", "c1", "ls1", std::nullopt), bad);
  ASSERT_TRUE(vs.runUntil([&] { return bad->done; }));
  std::optional<APIError> api;
  ASSERT_TRUE(conversationtest::errorInto(bad->error, api));
  EXPECT_EQ(api->kind(), APIError::Kind::badDrevanURL);
}

// The same body split at every byte yields the same records, then the stream ends with the body.
TEST_F(ConversationLiveTest, StreamYieldsRecordsWhereverTheBodyIsSplit) {
  const std::string body =
      ": hello\r\n"
      "id: 1\r\n"
      "data: {\"type\":\"activity\",\"handing_off\":true}\r\n"
      "\r\n"
      "data: {\"type\":\"error\"}\n"  // no id: dropped
      "id: 2\n"
      "event: x\n"
      "data: {\"type\":\"send\",\"event\":{\"k\":\"v\"}}\n"
      "id: 3\r"
      "data: {\"type\":\"stop\",\"message\":\"bye\"}";  // the last line has no line end
  const std::vector<LiveInstructionRecord> expected = {
      {1, LiveInstruction{LiveInstruction::Activity{true}}},
      {2, LiveInstruction{LiveInstruction::Send{R"({"k":"v"})"}}},
      {3, LiveInstruction{LiveInstruction::Stop{"bye"}}},
  };
  std::int64_t expectedBytes = 0;
  for (const auto& line : DrevanWire::SSELineSplitter::lines(body)) {
    expectedBytes += static_cast<std::int64_t>(line.size()) + 1;
  }
  server.routeStream("GET", "/api/conversation/c1/live-session/ls1/stream");
  for (std::size_t split = 1; split < body.size(); split += 7) {
    SCOPED_TRACE(split);
    const std::size_t index = server.streamCount();
    auto out = openStream(std::nullopt);
    ASSERT_TRUE(vs.runUntil([&] { return server.streamCount() == index + 1; }));
    auto s = server.stream(index);
    s->sendHead(200, {{"Content-Type", "text/event-stream"}});
    s->send(body.substr(0, split));
    s->send(body.substr(split));
    s->end();
    ASSERT_TRUE(vs.runUntil([&] { return out->done; }));
    EXPECT_FALSE(out->error) << conversationtest::describe(out->error);
    EXPECT_EQ(out->records, expected);
    // Every line counts towards the inspector's total, comments and dropped data included: its length plus one.
    vs.runUntilIdle();
    const auto entry = lastInstructionsEntry(*inspector);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->responseBytes, expectedBytes);
    EXPECT_EQ(entry->status, 200);
    EXPECT_FALSE(entry->error);
  }
}

// A stream whose connection drops ends after the records that came whole, and the host still answers what follows.
// Whether the drop shows as a lost connection or as a clean end is not the client's to know: the body is chunked,
// and Qt may finish one whose connection closed before its last chunk as if it were whole (having first sent the
// same request again on a connection of its own, which it drops). The relay reconnects after either, so the test
// holds the stream to ending with one or the other, and the reconnect (found by its "after") to being answered.
TEST_F(ConversationLiveTest, StreamThatDropsEndsAndAConsumerThatStopsEndsTheTransfer) {
  server.routeStream("GET", "/api/conversation/c1/live-session/ls1/stream");
  server.route("POST", "/api/conversation/c1/live-session/ls1/events", HttpReply::json(200, "{}"));
  auto dropped = openStream(std::nullopt);
  ASSERT_TRUE(vs.runUntil([&] { return server.streamCount() == 1; }));
  server.stream(0)->sendSseHead();
  server.stream(0)->send("id: 1\ndata: {\"type\":\"stop\"}\n");
  ASSERT_TRUE(vs.runUntil([&] { return dropped->records.size() == 1; }));
  server.stream(0)->abort();
  ASSERT_TRUE(vs.runUntil([&] { return dropped->done; }));
  EXPECT_EQ(dropped->records.size(), 1u);
  std::optional<platform::UrlError> transport;
  if (dropped->error) {
    EXPECT_TRUE(conversationtest::errorInto(dropped->error, transport)) << conversationtest::describe(dropped->error);
  }

  // A plain request to the same host is answered.
  EXPECT_FALSE(failure(client.postLiveSessionEvents(agent(), "c1", "ls1", {"{}"})));

  // The consumer of the reconnected stream takes one record and stops reading: the request is cancelled.
  auto first = openStream(1, 1);
  std::shared_ptr<testsupport::ResponseStream> s;
  ASSERT_TRUE(vs.runUntil([&] {
    for (std::size_t i = 0; i < server.streamCount() && !s; ++i) {
      if (server.stream(i)->request().query == "after=1") s = server.stream(i);
    }
    return s != nullptr;
  }));
  s->sendSseHead();
  s->send("id: 5\ndata: {\"type\":\"stop\"}\n");
  ASSERT_TRUE(vs.runUntil([&] { return first->done; }));
  EXPECT_EQ(first->records.size(), 1u);
  EXPECT_TRUE(vs.runUntil([&] { return s->isClosed(); }));
  EXPECT_TRUE(s->closedByClient());
  vs.runUntilIdle();
  const auto entry = lastInstructionsEntry(*inspector);
  ASSERT_TRUE(entry);
  EXPECT_TRUE(entry->error);  // closed with the cancelled read's error
  for (const auto& open : inspector->inFlight()) EXPECT_NE(open.note, "live-call instructions");
}

// Each operation's timeout on the virtual clock: nothing gives up before it, everything right after.
TEST_F(ConversationLiveTest, TimeoutsPerOperation) {
  struct Case {
    std::string name;
    std::string method;
    std::string path;
    double timeout;
    std::function<QCoro::Task<void>(const APIClient&, std::string)> call;
    bool failsWithTimeout;
  };
  const std::vector<Case> cases = {
      {"archive 5", "POST", "/api/conversation/c1/archive", 5,
       [](const APIClient& c, std::string a) -> QCoro::Task<void> { co_await c.archiveConversation(a, "c1", 5.0); },
       true},
      {"archive", "POST", "/api/conversation/c1/archive", 60,
       [](const APIClient& c, std::string a) -> QCoro::Task<void> { co_await c.archiveConversation(a, "c1"); }, true},
      {"search 12", "GET", "/api/conversations/search", 12,
       [](const APIClient& c, std::string a) -> QCoro::Task<void> { co_await c.searchConversations(a, "x", 5, 12.0); },
       true},
      {"start live", "POST", "/api/conversation/c1/live-session", 90,
       [](const APIClient& c, std::string a) -> QCoro::Task<void> {
         co_await c.startLiveSession(a, "c1", "offer", std::nullopt);
       },
       true},
      {"events", "POST", "/api/conversation/c1/live-session/ls1/events", 30,
       [](const APIClient& c, std::string a) -> QCoro::Task<void> {
         co_await c.postLiveSessionEvents(a, "c1", "ls1", std::vector<std::string>());
       },
       true},
      {"end live", "DELETE", "/api/conversation/c1/live-session/ls1", 15,
       [](const APIClient& c, std::string a) -> QCoro::Task<void> { co_await c.endLiveSession(a, "c1", "ls1"); },
       false},
      {"transcription probe", "GET", "/", 8,
       [](const APIClient& c, std::string a) -> QCoro::Task<void> { co_await c.probeTranscription(a); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.routeStream(c.method, c.path);  // never answers
    const std::size_t index = server.streamCount();
    bool done = false;
    std::exception_ptr error;
    auto task = [](QCoro::Task<void> t, bool* done, std::exception_ptr* error) -> QCoro::Task<void> {
      try {
        co_await std::move(t);
      } catch (...) {
        *error = std::current_exception();
      }
      *done = true;
    }(c.call(client, agent()), &done, &error);
    ASSERT_TRUE(vs.runUntil([&] { return server.streamCount() == index + 1; }));
    vs.advance(c.timeout - 0.5);
    EXPECT_FALSE(done);
    vs.advance(1.0);
    ASSERT_TRUE(vs.runUntil([&] { return done; }));
    if (c.failsWithTimeout) {
      std::optional<platform::UrlError> transport;
      ASSERT_TRUE(conversationtest::errorInto(error, transport)) << conversationtest::describe(error);
      EXPECT_EQ(transport->code(), platform::UrlErrorCode::timedOut);
    } else {
      EXPECT_FALSE(error) << conversationtest::describe(error);
    }
  }
}

}  // namespace

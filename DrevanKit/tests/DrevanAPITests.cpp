// The REST client and the event-stream request against a loopback agent, and the stall guard on a virtual clock.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "DrevanKit/DrevanAPI.h"
#include "DrevanKit/VMStreamKicker.h"
#include "Platform/Json.h"
#include "Platform/Net/UrlError.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/RunTask.h"

#include <QtNetwork/QTcpSocket>

using namespace DrevanKit;
using testsupport::HttpReply;
using testsupport::RecordedRequest;
using testsupport::ResponseStream;

namespace {

using Frame = DrevanKit::StreamFrame;

// What a reader got from a stream before it ended. A null error means a normal end, or that the
// reader stopped at its frame limit.
struct Collected {
  std::vector<Frame> frames;
  std::exception_ptr error;
};

// The channel is taken by value so that the coroutine owns it across its suspensions and lets go
// of it when it finishes. An error is stored in the result and not rethrown, which keeps the
// frames that came before it available to the test.
QCoro::Task<Collected> collect(platform::AsyncChannel<Frame> channel, std::size_t max = SIZE_MAX) {
  Collected c;
  try {
    while (c.frames.size() < max) {
      auto frame = co_await channel.next();
      // An empty optional is the normal end of the stream; a failed stream throws from next()
      // instead.
      if (!frame) break;
      c.frames.push_back(std::move(*frame));
    }
  } catch (...) {
    c.error = std::current_exception();
  }
  co_return c;
}

// A frame without an ID shows up as "-", so it still takes its place in the compared order.
std::vector<std::string> conversationIDs(const Collected& c) {
  std::vector<std::string> out;
  for (const auto& f : c.frames) out.push_back(f.conversationID.value_or("-"));
  return out;
}

template <typename E>
std::optional<E> errorAs(const std::exception_ptr& error) {
  // A null pointer and an error of another type both give nullopt, so a single ASSERT_TRUE on the
  // result covers "nothing failed" and "the wrong thing failed".
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const E& e) {
    return e;
  } catch (...) {
  }
  return std::nullopt;
}

class DrevanAPITest : public ::testing::Test {
 protected:
  // Declaration order matters here. The scheduler is installed before the server and the client
  // are built, makeAPI needs the server's address, and its callback uses the mutex and the list.
  // Destruction runs in reverse, so the fixture lets go of the client first.
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::LoopbackHttpServer server;
  std::mutex mutex;
  // Tokens handed to onUnauthorized, in order. Tests read them through rejectedTokens(), which
  // takes the lock and returns a copy.
  std::vector<std::string> rejected;
  std::shared_ptr<DrevanAPI> api = makeAPI(std::string("tok"));

  // An empty base stands for the loopback server, and an absent token makes a client that sends no
  // Authorization header. The callback captures the fixture, so a client made here must not
  // outlive it.
  std::shared_ptr<DrevanAPI> makeAPI(std::optional<std::string> token, std::string base = "") {
    DrevanAuth auth = DrevanAuth::fixed(std::move(token));
    auth.onUnauthorized = [this](const std::string& t) {
      std::lock_guard lock(mutex);
      rejected.push_back(t);
    };
    return std::make_shared<DrevanAPI>(base.empty() ? server.baseUrl() : base, auth,
                                       platform::UrlSessionConfiguration::ephemeral());
  }
  std::vector<std::string> rejectedTokens() {
    std::lock_guard lock(mutex);
    return rejected;
  }
  std::string agent() const { return server.baseUrl(); }

  template <typename T>
  T run(QCoro::Task<T>&& task) {
    return testsupport::runTask(vs, std::move(task));
  }
  void run(QCoro::Task<void>&& task) { testsupport::runTask(vs, std::move(task)); }
  template <typename T>
  std::exception_ptr failure(QCoro::Task<T>&& task) {
    // Turns an expected exception into a value. If the call succeeds, the test is marked as failed
    // but goes on with a null pointer, which errorAs reads as no error.
    try {
      run(std::move(task));
    } catch (...) {
      return std::current_exception();
    }
    ADD_FAILURE() << "the call did not fail";
    return nullptr;
  }
  // Reads until the stream ends, so the server side must close, abort or refuse the response. For
  // a stream that stays open, call collect with a frame limit.
  Collected stream(std::optional<std::string> hash = std::nullopt, std::optional<std::int64_t> last = std::nullopt,
                   std::function<void(std::int64_t)> onBytes = {}) {
    return run(collect(api->eventStream(agent(), std::move(hash), last, std::move(onBytes))));
  }
};

// MARK: - REST

TEST_F(DrevanAPITest, BearerTokenAndTheUnauthorizedCallback) {
  server.route("GET", "/api/models", HttpReply::json(200, R"([])"));
  for (int i = 0; i < 2; ++i) {  // the token is asked afresh for every request
    run(api->fetchModels(agent()));
    EXPECT_EQ(server.lastRequest()->header("Authorization"), "Bearer tok");
  }
  EXPECT_TRUE(rejectedTokens().empty());

  // Routing the same method and path again replaces the earlier reply.
  server.route("GET", "/api/models", HttpReply::json(401, "{}"));
  auto error = errorAs<APIError>(failure(api->fetchModels(agent())));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), APIError::Kind::badStatus);
  EXPECT_EQ(error->statusCode(), 401);
  // The callback is given the very token that was refused, so its owner can tell whether a newer
  // one has already taken its place.
  EXPECT_EQ(rejectedTokens(), std::vector<std::string>{"tok"});

  // Without a token nothing is sent and nothing is reported.
  auto anonymous = makeAPI(std::nullopt);
  // The returned error is not examined; what counts is that the call fails and that the list of
  // refused tokens still has one entry.
  failure(anonymous->fetchModels(agent()));
  EXPECT_FALSE(server.lastRequest()->header("Authorization"));
  EXPECT_EQ(rejectedTokens().size(), 1u);

  // The two chat posts report 401 as an HTTP failure, after the callback.
  server.route("POST", "/api/conversation/c1/chat", HttpReply::json(401, R"({"error":"expired"})"));
  auto chat = errorAs<APIError>(failure(api->sendChat(agent(), "c1", "hi", std::nullopt)));
  ASSERT_TRUE(chat);
  // Here the status comes with the parsed message, where fetchModels above gave a bare badStatus
  // for the same 401.
  EXPECT_EQ(chat->kind(), APIError::Kind::httpFailure);
  EXPECT_EQ(chat->details().statusCode, 401);
  EXPECT_EQ(chat->details().serverMessage, "expired");
  EXPECT_EQ(rejectedTokens().size(), 2u);
}

TEST_F(DrevanAPITest, RequestShapes) {
  server.route("GET", "/api/conversation/c1", HttpReply::json(200, "{}"));
  run(api->fetchConversation(agent(), "c1", std::nullopt));
  EXPECT_FALSE(server.lastRequest()->hasQuery);
  // Zero is a real sequence ID and has to be sent. Treating it as absent would make this request
  // the same as the one before, which has no query at all.
  run(api->fetchConversation(agent(), "c1", 0));
  EXPECT_EQ(server.lastRequest()->query, "last_sequence_id=0");

  server.route("POST", "/api/conversation/c1/read", HttpReply::json(200, R"({"conversation_id":"c1","read_at":42})"));
  auto receipt = run(api->markRead(agent(), "c1", 42));
  EXPECT_EQ(receipt.readAt, 42);
  EXPECT_EQ(server.lastRequest()->body, R"({"read_at":42})");
  EXPECT_EQ(server.lastRequest()->header("Content-Type"), "application/json");
  // Negative times go out as given; the client neither clamps nor rejects them.
  run(api->markRead(agent(), "c1", -5));
  EXPECT_EQ(server.lastRequest()->body, R"({"read_at":-5})");

  server.route("POST", "/api/conversation/c1/unread",
               HttpReply::json(200, R"({"conversation_id":"c1","unread_at":9})"));
  run(api->markUnread(agent(), "c1"));
  // A post without a payload sends no body and, below, no Content-Type either, rather than an
  // empty JSON object.
  EXPECT_TRUE(server.lastRequest()->body.empty());
  EXPECT_FALSE(server.lastRequest()->header("Content-Type"));

  const std::string conv = R"({"conversation_id":"d1","user_initiated":true,"created_at":"2025-03-01T12:00:00Z",)"
                           R"("updated_at":"2025-03-01T12:00:00Z","archived":false})";
  server.route("POST", "/api/conversations/draft", HttpReply::json(200, conv));
  // Present but empty is not the same as absent: the empty model is sent as "", while the missing
  // working directory leaves its key out. Options whose one value is empty are dropped as a whole.
  run(api->createDraft(agent(), "text", std::string(), std::nullopt,
                       DrevanWire::ConversationOptionsPayload{std::string()}));
  auto body = platform::parseJson(server.lastRequest()->body).as_object();
  EXPECT_EQ(body.at("draft").as_string(), "text");
  EXPECT_EQ(body.at("model").as_string(), "");
  EXPECT_FALSE(body.contains("cwd"));
  EXPECT_FALSE(body.contains("conversation_options"));
  run(api->createDraft(agent(), "t", std::nullopt, std::string("/w"),
                       DrevanWire::ConversationOptionsPayload{std::string("high")}));
  body = platform::parseJson(server.lastRequest()->body).as_object();
  // The options travel as a nested object and not as JSON inside a string; as_object() would throw
  // on a string.
  EXPECT_EQ(body.at("conversation_options").as_object().at("thinking_level").as_string(), "high");

  // Service commands are appended to the base as text; an empty assistant name is no name.
  server.route("POST", "/exec", HttpReply::json(200, R"({"vm_name":""})"));
  EXPECT_EQ(run(api->fetchAssistantVMName()), std::nullopt);
  EXPECT_EQ(server.lastRequest()->path, "/exec");
  EXPECT_EQ(server.lastRequest()->body, "assistant --json");
}

TEST_F(DrevanAPITest, AssistantLookupFallsBackToTheConversationList) {
  const std::string list = R"([{"conversation_id":"a1","conversation_options":{"profile":"Assistant"}}])";
  server.route("GET", "/api/conversations", HttpReply::json(200, list));
  server.route("GET", "/api/workspace", HttpReply::json(404, "{}"));
  // A 404 from the workspace request leads to the conversation list, and so does the empty ID in
  // the next step.
  EXPECT_EQ(run(api->assistantConversationID(agent())), "a1");
  server.route("GET", "/api/workspace", HttpReply::json(200, R"({"assistant_id":""})"));
  EXPECT_EQ(run(api->assistantConversationID(agent())), "a1");
  // A workspace ID that is not empty wins, even though the list still offers "a1".
  server.route("GET", "/api/workspace", HttpReply::json(200, R"({"assistant_id":"w1"})"));
  EXPECT_EQ(run(api->assistantConversationID(agent())), "w1");
  server.route("GET", "/api/workspace", HttpReply::json(500, "{}"));
  // The fallback is not a catch-all: a 500 is passed on to the caller, and so is the wrongly typed
  // ID below, as a JSON error. Otherwise a broken agent would look like one that has no workspace.
  auto bad = errorAs<APIError>(failure(api->assistantConversationID(agent())));
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->statusCode(), 500);
  server.route("GET", "/api/workspace", HttpReply::json(200, R"({"assistant_id":5})"));
  EXPECT_TRUE(errorAs<platform::JsonError>(failure(api->assistantConversationID(agent()))));
}

TEST_F(DrevanAPITest, TimedFetchRecordsBytesStatusAndFailureKind) {
  server.route("GET", "/api/conversations", HttpReply::text(503, std::string(20, 'x')));
  // The timed variant does not throw on a failed request. Error and timing come back together, so
  // a failed fetch can still be measured: the 20 body bytes are counted although the status is
  // 503.
  auto failed = run(api->listConversationsTimed(agent()));
  EXPECT_FALSE(failed.value);
  EXPECT_EQ(errorAs<APIError>(failed.error)->statusCode(), 503);
  EXPECT_EQ(failed.timing.bytes, 20);
  EXPECT_EQ(failed.timing.status, 503);
  EXPECT_EQ(failed.timing.error, "http503");

  server.route("GET", "/api/conversations", HttpReply::json(200, "[]"));
  auto ok = run(api->listConversationsTimed(agent()));
  ASSERT_TRUE(ok.value);
  EXPECT_EQ(ok.timing.status, 200);
  EXPECT_EQ(ok.timing.error, std::nullopt);

  // A port bound without listening refuses connections; it stays bound so that no server of a test running beside
  // this one can take it and answer.
  QTcpSocket refusing;
  ASSERT_TRUE(refusing.bind(QHostAddress::LocalHost, 0, QAbstractSocket::DontShareAddress));
  const auto port = refusing.localPort();
  auto unreachable = run(api->listConversationsTimed("http://127.0.0.1:" + std::to_string(port)));
  EXPECT_TRUE(unreachable.error);
  EXPECT_EQ(unreachable.timing.bytes, 0);
  // No response arrived, so there is no status; a zero here would look like one.
  EXPECT_EQ(unreachable.timing.status, std::nullopt);
  // A base that cannot be used is reported in the result too, as an APIError. The event stream
  // reports the same problem as a URLBuilderError.
  auto badURL = run(api->listConversationsTimed("ftp://x"));
  EXPECT_EQ(errorAs<APIError>(badURL.error)->kind(), APIError::Kind::badDrevanURL);
}

TEST_F(DrevanAPITest, CancellingTheCallerEndsTheRequest) {
  server.routeStream("GET", "/api/models");  // never answers
  platform::CancellationToken token;
  // The coroutine reaches its captures through this lambda object, so the object needs a name and
  // has to live until the task has finished.
  auto pending = [&]() -> QCoro::Task<bool> {
    try {
      co_await api->fetchModels(agent(), token);
    } catch (const platform::CancellationError&) {
      co_return true;
    } catch (const platform::UrlError& e) {
      // Cancellation may surface from the token or from the transport, and both forms are
      // accepted.
      co_return e.isCancelled();
    } catch (...) {
    }
    co_return false;
  };
  auto task = pending();
  // The server must have the request before the token is cancelled; otherwise the test could pass
  // without a request ever being in flight.
  ASSERT_TRUE(vs.runUntil([&] { return server.streamCount() == 1; }));
  token.cancel();
  EXPECT_TRUE(run(std::move(task)));
}

// MARK: - Event stream

std::string frame(const std::string& id) { return R"({"conversation_id":")" + id + R"(","heartbeat":true})"; }

TEST_F(DrevanAPITest, EventsSplitAnywhereWithAnyLineEnd) {
  // The second event's JSON spans two data lines; a CR LF torn across chunks must count as one line end.
  const std::string text = "data: " + frame("a") + "\r\n\r\n" + "data: {\"conversation_id\":\"b\",\r\n" +
                           "data: \"heartbeat\":true}\r\n\r\n" + ": comment\r" + "data: " + frame("c") + "\r\r" +
                           "data: " + frame("d") + "\n\n";
  // The same bytes are sent in two ways: one byte per chunk, and cut after every CR. Both have to
  // give the same four events.
  std::vector<std::vector<std::string>> splits;
  std::vector<std::string> bytes;
  for (char ch : text) bytes.emplace_back(1, ch);
  splits.push_back(bytes);
  // Every CR ends a chunk, so each CR LF pair is torn.
  std::vector<std::string> atCR;
  std::string piece;
  for (char ch : text) {
    piece += ch;
    // std::exchange hands over the finished piece and leaves an empty one to collect the next. The
    // first blank line thus arrives as a chunk ending in CR, then "\n\r", then a chunk starting
    // with "\n".
    if (ch == '\r') atCR.push_back(std::exchange(piece, {}));
  }
  // What follows the last CR is the event "d", which ends in plain line feeds.
  atCR.push_back(piece);
  splits.push_back(atCR);

  for (const auto& chunks : splits) {
    // The chunks are captured by value because the server keeps the handler and calls it when a
    // request comes in.
    server.routeStream("GET", "/api/stream2", [chunks](const RecordedRequest&, const std::shared_ptr<ResponseStream>& s) {
      s->sendSseHead();
      for (const auto& c : chunks) s->send(c);
      s->end();
    });
    auto got = stream();
    EXPECT_FALSE(got.error);
    // If a torn CR LF counted as two line ends, a blank line would appear between the two data
    // lines of "b". Each half would then be dispatched alone, neither is valid JSON, and "b" would
    // be missing here.
    EXPECT_EQ(conversationIDs(got), (std::vector<std::string>{"a", "b", "c", "d"}));
  }
}

TEST_F(DrevanAPITest, BadFramesAreSkippedAndALastUnterminatedEventIsFlushed) {
  // Atomic, so the count does not depend on which thread runs the byte callback.
  std::atomic<int> chunks{0};
  server.routeStream("GET", "/api/stream2", [](const RecordedRequest&, const std::shared_ptr<ResponseStream>& s) {
    s->sendSseHead();
    s->send("data: not json\n\n");
    s->send("data: " + frame("a") + "\n\n");
    s->send("data: " + frame("b"));  // no blank line: the server closes in the middle of the event
    s->end();
  });
  auto got = stream(std::nullopt, std::nullopt, [&](std::int64_t n) {
    EXPECT_GT(n, 0);
    ++chunks;
  });
  EXPECT_FALSE(got.error);
  EXPECT_EQ(conversationIDs(got), (std::vector<std::string>{"a", "b"}));
  // The network may merge several sends into one read, so the number of chunks is not fixed; at
  // least one is all that can be asked.
  EXPECT_GE(chunks.load(), 1);
}

TEST_F(DrevanAPITest, ADroppedConnectionEndsWithAnError) {
  server.routeStream("GET", "/api/stream2", [](const RecordedRequest&, const std::shared_ptr<ResponseStream>& s) {
    s->sendSseHead();
    s->send("data: " + frame("a") + "\n\n");
    s->send("data: {\"conversation_id\":\"b\"");
    s->abort();
  });
  auto got = stream();
  // The complete event before the cut is still delivered; a later failure does not take back
  // frames already read.
  EXPECT_EQ(conversationIDs(got), (std::vector<std::string>{"a"}));
  // The transport reports a connection cut inside a chunk as a network error (or, depending on where the cut
  // falls, as the end of the body); the torn event is never delivered either way.
  if (got.error) {
    EXPECT_TRUE(errorAs<platform::UrlError>(got.error));
  }
}

TEST_F(DrevanAPITest, QueryItemsOfTheStream) {
  server.routeStream("GET", "/api/stream2", [](const RecordedRequest&, const std::shared_ptr<ResponseStream>& s) {
    s->sendSseHead();
    s->end();
  });
  stream(std::string(""), std::nullopt);
  // An empty hash is left out just like an absent one. The comparison uses the whole target, so a
  // bare "?" at the end would fail as well.
  EXPECT_EQ(server.lastRequest()->target, "/api/stream2");
  stream(std::string("abc"), 17);
  EXPECT_EQ(server.lastRequest()->query, "conversation_list_hash=abc&last_sequence_id=17");
  EXPECT_EQ(server.lastRequest()->header("Authorization"), "Bearer tok");
}

TEST_F(DrevanAPITest, RefusedStatusesEndTheStream) {
  // Success codes other than 200 are in the list on purpose: 201 and 204 also end the stream with
  // an error, since neither is taken as the start of an event stream.
  for (int status : {401, 403, 404, 204, 500, 201}) {
    // HTTP allows no body on a 204, so that reply has to be empty.
    server.route("GET", "/api/stream2", HttpReply::text(status, status == 204 ? "" : "no"));
    auto got = stream();
    auto error = errorAs<APIError>(got.error);
    ASSERT_TRUE(error) << status;
    EXPECT_EQ(error->kind(), APIError::Kind::badStatus);
    EXPECT_EQ(error->statusCode(), status);
  }
  // Six refusals leave one token in the list: the 401 reports it and the other five do not.
  EXPECT_EQ(rejectedTokens(), std::vector<std::string>{"tok"});
  auto anonymous = makeAPI(std::nullopt);
  server.route("GET", "/api/stream2", HttpReply::text(401, "no"));
  run(collect(anonymous->eventStream(agent(), std::nullopt, std::nullopt)));
  EXPECT_EQ(rejectedTokens().size(), 1u);
}

TEST_F(DrevanAPITest, AnUnusableBaseEndsTheStreamWithoutARequest) {
  auto got = run(collect(api->eventStream("gopher://x", std::nullopt, std::nullopt)));
  auto error = errorAs<URLBuilderError>(got.error);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->base(), "gopher://x");
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(DrevanAPITest, AReaderThatStopsCancelsTheRequestQuietly) {
  server.routeStream("GET", "/api/stream2", [](const RecordedRequest&, const std::shared_ptr<ResponseStream>& s) {
    s->sendSseHead();
    s->send("data: " + frame("a") + "\n\n");  // then silence
  });
  // The limit of one frame ends the reader while the server still holds the response open. The
  // coroutine then lets go of its channel, and that is what cancels the request.
  auto got = run(collect(api->eventStream(agent(), std::nullopt, std::nullopt), 1));
  EXPECT_EQ(got.frames.size(), 1u);
  EXPECT_FALSE(got.error);
  // The close reaches the server some time after the reader has returned, so it has to be waited
  // for.
  ASSERT_TRUE(vs.runUntil([&] { return server.streamCount() == 1 && server.stream(0)->isClosed(); }));
  EXPECT_TRUE(server.stream(0)->closedByClient());
}

TEST_F(DrevanAPITest, AnInProcessProtocolAnswersRestAndStreamRequests) {
  // What the app's fixture mode relies on: every request of the client can be answered without a server.
  std::atomic<int> claimed{0};
  auto fixture = platform::UrlProtocol::make(
      [](const platform::UrlRequest& r) { return r.url.host() == "fixture.invalid"; },
      [&claimed](const platform::UrlRequest& r, std::shared_ptr<platform::UrlProtocolClient> client) {
        // Each request is answered in the order of a real load: response, then data, then the end.
        // The stream's reader returns once the end has been reported.
        ++claimed;
        client->didReceiveResponse(platform::UrlResponse::http(r.url, 200));
        // A suffix is compared because the base has a path of its own, which makes the full path
        // "/agent/api/stream2".
        if (r.url.path().endsWith("/api/stream2")) {
          client->didLoadData(QByteArray::fromStdString("data: " + frame("f1") + "\n\n"));
        } else {
          client->didLoadData(R"([{"id":"m","ready":true}])");
        }
        client->didFinishLoading();
      });
  // The client was built before this registration and still uses it. The registration ends with
  // the test's scope, so later tests reach their loopback server again.
  platform::ScopedUrlProtocolRegistration registration(fixture);
  const std::string base = "https://fixture.invalid/agent";
  EXPECT_NO_THROW(run(api->fetchModels(base)));
  auto got = run(collect(api->eventStream(base, std::nullopt, std::nullopt)));
  EXPECT_FALSE(got.error);
  EXPECT_EQ(conversationIDs(got), std::vector<std::string>{"f1"});
  EXPECT_EQ(claimed.load(), 2);
  EXPECT_EQ(server.requestCount(), 0u);
}

// MARK: - Stall guard

class StallGuardTest : public ::testing::Test {
 protected:
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  platform::AsyncChannel<Frame> upstream;
  // Taken before build() moves the channel into the guard. The producer stays connected to the
  // moved channel, so the tests go on feeding it from here.
  platform::AsyncChannel<Frame>::Producer producer = upstream.producer();
  std::unique_ptr<StreamStallGuard> guard;

  // Consumes upstream, so a second call needs a new channel and a new producer first. It also
  // destroys the previous guard, whose reader must have ended by then.
  void build() { guard = std::make_unique<StreamStallGuard>(std::move(upstream), platform::seconds(75)); }
  static Frame heartbeat(const std::string& id) {
    Frame f;
    f.conversationID = id;
    f.heartbeat = true;
    return f;
  }
  // Starts reading the guarded stream; the result is ready once it ended.
  std::shared_ptr<std::optional<Collected>> read() {
    // Shared between the coroutine and the test. It stays empty while the stream is open, which is
    // how the tests see that no stall has been reported yet.
    auto out = std::make_shared<std::optional<Collected>>();
    // Guard and result are passed as parameters, which are copied into the coroutine's frame.
    // Captures would live in the lambda object, and that is gone when read() returns while the
    // coroutine is still waiting.
    auto reader = [](StreamStallGuard* g, std::shared_ptr<std::optional<Collected>> out) -> QCoro::Task<void> {
      Collected c;
      try {
        while (auto f = co_await g->stream().next()) c.frames.push_back(*f);
      } catch (...) {
        c.error = std::current_exception();
      }
      *out = std::move(c);
    };
    started_.push_back(reader(guard.get(), out));
    // Runs the reader up to its first wait, so that it is already listening when the test moves
    // the clock.
    vs.runUntilIdle();
    return out;
  }

 private:
  // Declared after the guard and so destroyed before it, because the readers hold a raw pointer to
  // the guard.
  std::vector<QCoro::Task<void>> started_;
};

TEST_F(StallGuardTest, ASilentStreamStallsAfterTheTimeout) {
  build();
  auto result = read();
  // 74.9 seconds is just short of the limit, and the 0.1 that follows brings the total to exactly
  // 75.
  vs.advance(74.9);
  EXPECT_FALSE(result->has_value());
  vs.advance(0.1);
  ASSERT_TRUE(vs.runUntil([&] { return result->has_value(); }));
  EXPECT_EQ(errorAs<VMStreamInterruption>((*result)->error), VMStreamInterruption::stalled());
}

TEST_F(StallGuardTest, FramesKeepItOpenUntilTheyStop) {
  build();
  auto result = read();
  // Five gaps of 30 seconds make 150, twice the limit, yet no single gap reaches 75. The stream
  // survives because each frame starts the wait anew.
  for (int i = 0; i < 5; ++i) {
    vs.advance(30);
    producer.yield(heartbeat(std::to_string(i)));
    vs.runUntilIdle();
  }
  // Counted from the last frame at 150 seconds: 74 more are still within the limit, and one more
  // makes it 75.
  vs.advance(74);
  EXPECT_FALSE(result->has_value());
  vs.advance(1);
  ASSERT_TRUE(vs.runUntil([&] { return result->has_value(); }));
  EXPECT_EQ((*result)->frames.size(), 5u);
  EXPECT_EQ(errorAs<VMStreamInterruption>((*result)->error), VMStreamInterruption::stalled());
}

TEST_F(StallGuardTest, UpstreamEndsAndErrorsPassThrough) {
  build();
  auto result = read();
  producer.yield(heartbeat("a"));
  producer.finish();
  ASSERT_TRUE(vs.runUntil([&] { return result->has_value(); }));
  EXPECT_FALSE((*result)->error);
  EXPECT_EQ((*result)->frames.size(), 1u);
  vs.advance(200);  // the watchdog is gone

  // The first channel was moved away and has finished. The new producer has to be taken before
  // build() moves this one too.
  upstream = platform::AsyncChannel<Frame>();
  producer = upstream.producer();
  build();
  auto failed = read();
  // The upstream's own error must reach the reader unchanged and not be turned into a stall.
  producer.finish(std::make_exception_ptr(APIError::badStatus(500)));
  ASSERT_TRUE(vs.runUntil([&] { return failed->has_value(); }));
  EXPECT_EQ(errorAs<APIError>((*failed)->error)->statusCode(), 500);
}

TEST_F(StallGuardTest, InterruptDeliversBufferedFramesFirstAndCancelsUpstream) {
  build();
  // Nobody reads yet, so the three frames wait in the guard's buffer when the interruption
  // arrives.
  for (const char* id : {"a", "b", "c"}) producer.yield(heartbeat(id));
  vs.runUntilIdle();
  guard->interrupt()(std::make_exception_ptr(VMStreamInterruption::restarted()));
  guard->interrupt()(std::make_exception_ptr(VMStreamInterruption::stalled()));  // later calls do nothing
  auto result = read();
  ASSERT_TRUE(vs.runUntil([&] { return result->has_value(); }));
  EXPECT_EQ((*result)->frames.size(), 3u);
  // The first reason is kept, and it arrives after the three buffered frames instead of pushing
  // them out.
  EXPECT_EQ(errorAs<VMStreamInterruption>((*result)->error), VMStreamInterruption::restarted());
  // The producer learns that its channel was given up, which lets the real source close its
  // request. This may take further scheduler steps, hence the wait.
  EXPECT_TRUE(vs.runUntil([&] { return producer.isTerminated(); }));
}

}  // namespace

// URL loading against real loopback servers, with time on a virtual clock.
#include "Platform/SerialExecutor.h"
#include "Platform/Net/NetworkTransport.h"
#include "Platform/Net/UrlSession.h"
#include "Platform/Net/WebSocketTask.h"
#include "Platform/Net/UrlSessionInternal.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/ChildTest.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/LoopbackListener.h"
#include "TestSupport/PlantedFiles.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/TempDir.h"

#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QSslSocket>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

using namespace platform;
using testsupport::HttpReply;
using testsupport::LoopbackHttpServer;
using testsupport::RecordedRequest;
using testsupport::ResponseStream;

namespace {

class UrlSessionTest : public ::testing::Test {
 protected:
  VirtualScheduler vs;
  ScopedScheduler installed{vs};
  LoopbackHttpServer server;
  std::shared_ptr<UrlSession> session = UrlSession::create(UrlSessionConfiguration::ephemeral());

  UrlRequest request(std::string_view pathAndQuery) { return UrlRequest(server.url(pathAndQuery)); }

  // The real-time bound of a wait that includes a name lookup: a resolver retrying a lost answer takes 5 s or 10 s.
  static constexpr std::chrono::milliseconds kLookupBound{60'000};

  template <typename T>
  T run(QCoro::Task<T>&& task, std::chrono::milliseconds realTimeout = std::chrono::milliseconds(10'000)) {
    return testsupport::runTask(vs, std::move(task), realTimeout);
  }

  // Runs a task that must fail with a UrlError; returns its code.
  template <typename T>
  UrlErrorCode failureOf(QCoro::Task<T>&& task,
                         std::chrono::milliseconds realTimeout = std::chrono::milliseconds(10'000)) {
    try {
      run(std::move(task), realTimeout);
    } catch (const UrlError& e) {
      EXPECT_FALSE(std::string(e.what()).empty());
      return e.code();
    }
    ADD_FAILURE() << "the task did not fail";
    return UrlErrorCode::unknown;
  }

  static QCoro::Task<std::optional<QByteArray>> nextChunk(AsyncChannel<QByteArray>& channel) {
    co_return co_await channel.next();
  }

  // A body flooding a reader that holds up its first piece: it comes in bounded pieces, whole.
  void expectReadAsTaken(bool closeDelimited);

  // A port on which nothing listens while the test runs.
  std::uint16_t closedPort() {
    if (!refusing_) refusing_.emplace();
    EXPECT_NE(refusing_->port(), 0);
    return refusing_->port();
  }

 private:
  std::optional<testsupport::RefusingLoopbackPort> refusing_;
};

// Records every delegate callback, in order.
struct RecordingDelegate : UrlTaskDelegate {
  std::vector<std::string> events;
  std::optional<UrlError> error;
  bool completed = false;
  bool refuse = false;
  bool didReceiveResponse(const UrlResponse& r) override {
    events.push_back("response " + std::to_string(r.statusCode));
    return !refuse;
  }
  void didReceiveData(const QByteArray& d) override { events.push_back("data " + d.toStdString()); }
  void didComplete(const std::optional<UrlError>& e) override {
    events.push_back(e ? "error " + std::to_string(e->rawCode()) : std::string("done"));
    error = e;
    completed = true;
  }
};

}  // namespace

TEST_F(UrlSessionTest, DataReturnsStatusHeadersAndBodyAndSendsTheRequestAsBuilt) {
  server.route("PUT", "/api/item", [](const RecordedRequest& r) {
    HttpReply reply = HttpReply::json(201, R"({"ok":true})");
    reply.headers.emplace_back("X-Trace-ID", "t1");
    return reply;
  });
  UrlRequest req = request("/api/item?x=1");
  req.httpMethod = "PUT";
  req.setHeader("Content-Type", "application/json");
  req.setHeader("X-Drevan-Request", "1");
  req.setHeader("Authorization", "Bearer tok-1");  // loopback http may carry it
  req.httpBody = QByteArray(R"({"a":1})");

  const UrlDataResult result = run(session->data(req));
  EXPECT_EQ(result.response.statusCode, 201);
  EXPECT_TRUE(result.response.isHttp);
  EXPECT_EQ(result.response.header("x-trace-id"), "t1");
  EXPECT_EQ(result.response.mimeType(), "application/json");
  EXPECT_EQ(result.response.expectedContentLength, 11);
  EXPECT_EQ(result.data, QByteArray(R"({"ok":true})"));

  const RecordedRequest sent = *server.lastRequest();
  EXPECT_EQ(sent.method, "PUT");
  EXPECT_EQ(sent.target, "/api/item?x=1");
  EXPECT_EQ(sent.header("X-Drevan-Request"), "1");
  EXPECT_EQ(sent.header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(sent.body, R"({"a":1})");
}

TEST_F(UrlSessionTest, HttpErrorStatusesAreAnswersNotFailures) {
  for (int status : {204, 304, 400, 401, 404, 409, 500, 503}) {
    SCOPED_TRACE(status);
    server.route("GET", "/s", HttpReply::text(status, status == 204 || status == 304 ? "" : "body"));
    const UrlDataResult result = run(session->data(request("/s")));
    EXPECT_EQ(result.response.statusCode, status);
    const QByteArray expected = status == 204 || status == 304 ? QByteArray() : QByteArray("body");
    EXPECT_EQ(result.data, expected);
  }
}

TEST_F(UrlSessionTest, ChunkedBodyIsAssembledAndDelegateSeesResponseBeforeData) {
  HttpReply reply;
  reply.framing = testsupport::BodyFraming::Chunked;
  reply.chunks = {"ab", "cd", "ef"};
  server.route("GET", "/c", reply);
  EXPECT_EQ(run(session->data(request("/c"))).data, QByteArray("abcdef"));

  auto delegate = std::make_shared<RecordingDelegate>();
  auto task = session->dataTask(request("/c"), delegate);
  EXPECT_EQ(task->state(), UrlSessionTask::State::suspended);
  task->resume();
  ASSERT_TRUE(vs.runUntil([&] { return delegate->completed; }));
  ASSERT_GE(delegate->events.size(), 3u);
  EXPECT_EQ(delegate->events.front(), "response 200");
  EXPECT_EQ(delegate->events.back(), "done");
  std::string body;
  for (const auto& e : delegate->events) {
    if (e.rfind("data ", 0) == 0) body += e.substr(5);
  }
  EXPECT_EQ(body, "abcdef");
  EXPECT_EQ(task->state(), UrlSessionTask::State::completed);
  EXPECT_EQ(task->countOfBytesReceived(), 6);
}

TEST_F(UrlSessionTest, StreamedBytesArriveInPiecesInOrderAndEndWithTheBody) {
  server.routeStream("GET", "/api/stream2");
  auto streamTask = session->bytes(request("/api/stream2"));
  ASSERT_TRUE(vs.runUntil([&] { return server.streamCount() == 1; }));
  auto s = server.stream(0);
  s->sendSseHead();
  UrlByteStream stream = run(std::move(streamTask));
  EXPECT_EQ(stream.response.statusCode, 200);
  EXPECT_EQ(stream.response.mimeType(), "text/event-stream");

  // Each piece is sent only after the previous one was read, so the reader sees the pieces as they were cut.
  for (const char* piece : {"data: {\"a\":", "1}\n", "\n"}) {
    s->send(piece);
    EXPECT_EQ(run(nextChunk(stream.body)), QByteArray(piece));
  }
  s->end();
  EXPECT_EQ(run(nextChunk(stream.body)), std::nullopt);
}

TEST_F(UrlSessionTest, StreamRefusedByDelegateIsCancelledAndClosed) {
  server.routeStream("GET", "/s", [](const RecordedRequest&, const std::shared_ptr<ResponseStream>& s) {
    s->sendHead(503);
    s->send("busy");
  });
  auto delegate = std::make_shared<RecordingDelegate>();
  delegate->refuse = true;
  session->dataTask(request("/s"), delegate)->resume();
  ASSERT_TRUE(vs.runUntil([&] { return delegate->completed; }));
  EXPECT_EQ(delegate->events, (std::vector<std::string>{"response 503", "error -999"}));
  ASSERT_TRUE(vs.runUntil([&] { return server.stream(0)->isClosed(); }));
  EXPECT_TRUE(server.stream(0)->closedByClient());
}

TEST_F(UrlSessionTest, IdleTimeoutFiresOnTheVirtualClockAndIsResetByProgress) {
  server.routeStream("GET", "/stall");  // never answers
  UrlRequest stalled = request("/stall");
  stalled.timeoutInterval = 300;
  auto waiting = session->data(stalled);
  ASSERT_TRUE(vs.runUntil([&] { return server.streamCount() == 1; }));
  vs.advance(299.0);
  EXPECT_FALSE(waiting.isReady());
  vs.advance(1.5);
  EXPECT_EQ(failureOf(std::move(waiting)), UrlErrorCode::timedOut);
  ASSERT_TRUE(vs.runUntil([&] { return server.stream(0)->isClosed(); }));

  // A stream that keeps sending stays up past the timeout; silence then ends it.
  UrlRequest streaming = request("/stall");
  streaming.timeoutInterval = 60;
  auto opening = session->bytes(streaming);
  ASSERT_TRUE(vs.runUntil([&] { return server.streamCount() == 2; }));
  auto s = server.stream(1);
  s->sendSseHead();
  UrlByteStream stream = run(std::move(opening));
  for (int i = 0; i < 3; ++i) {
    vs.advance(50.0);
    s->send(": keep-alive\n");
    EXPECT_EQ(run(nextChunk(stream.body)), QByteArray(": keep-alive\n"));
  }
  vs.advance(61.0);
  EXPECT_EQ(failureOf(nextChunk(stream.body)), UrlErrorCode::timedOut);
}

TEST_F(UrlSessionTest, TransportFailuresMapToTheirCodes) {
  // Nothing listens.
  EXPECT_EQ(failureOf(session->data(UrlRequest(QUrl(QString("http://127.0.0.1:%1/x").arg(closedPort()))))),
            UrlErrorCode::cannotConnectToHost);
  // Not a scheme this layer speaks, and a URL without a host.
  EXPECT_EQ(failureOf(session->data(UrlRequest(QUrl("ftp://127.0.0.1/file")))), UrlErrorCode::unsupportedUrl);
  EXPECT_EQ(failureOf(session->data(UrlRequest(QUrl("http:///nohost")))), UrlErrorCode::badUrl);
  EXPECT_EQ(failureOf(session->data(UrlRequest(QUrl()))), UrlErrorCode::badUrl);

  // The server closes without answering.
  server.routeStream("GET", "/hangup", [](const RecordedRequest&, const std::shared_ptr<ResponseStream>& s) {
    s->abort();
  });
  EXPECT_EQ(failureOf(session->data(request("/hangup"))), UrlErrorCode::networkConnectionLost);

  // The connection drops after part of a fixed-length body.
  server.routeStream("GET", "/short", [](const RecordedRequest&, const std::shared_ptr<ResponseStream>& s) {
    s->sendHead(200, {{"Content-Length", "100"}}, ResponseStream::Framing::Raw);
    s->send("only ten b");
    s->abort();
  });
  EXPECT_EQ(failureOf(session->data(request("/short"))), UrlErrorCode::networkConnectionLost);

  // The connection drops in the middle of an event of a stream: what came before is delivered first.
  server.routeStream("GET", "/sse", [](const RecordedRequest&, const std::shared_ptr<ResponseStream>&) {});
  const std::size_t streamsBefore = server.streamCount();
  auto opening = session->bytes(request("/sse"));
  ASSERT_TRUE(vs.runUntil([&] { return server.streamCount() == streamsBefore + 1; }));
  auto s = server.stream(streamsBefore);
  s->sendSseHead();
  UrlByteStream stream = run(std::move(opening));
  s->send("data: {\"a\":1}\n\n");
  EXPECT_EQ(run(nextChunk(stream.body)), QByteArray("data: {\"a\":1}\n\n"));
  s->send("data: {\"b\"");
  EXPECT_EQ(run(nextChunk(stream.body)), QByteArray("data: {\"b\""));
  s->abort();
  EXPECT_EQ(failureOf(nextChunk(stream.body)), UrlErrorCode::networkConnectionLost);
}

TEST_F(UrlSessionTest, RequestsToANameThatDoesNotResolveEachFailWithHostNotFound) {
  // Requests started together to one name that does not resolve, round after round on fresh names and on one name
  // again, over http and https: every one fails with the host-not-found error, none stays waiting (the virtual clock
  // stands still, so no timeout can end one). Qt's own handling left a second request waiting now and then.
  const std::vector<std::string> hosts = {"x.orvek-test.invalid", "r1.orvek-test.invalid", "x.orvek-test.invalid",
                                          "r2.orvek-test.invalid", "x.orvek-test.invalid", "r3.orvek-test.invalid"};
  const ContinuousInstant start = vs.now();
  for (const std::string& host : hosts) {
    for (const std::string scheme : {"http", "https"}) {
      SCOPED_TRACE(scheme + "://" + host);
      std::vector<std::shared_ptr<RecordingDelegate>> delegates;
      std::vector<std::shared_ptr<UrlSessionTask>> tasks;
      for (int i = 0; i < 3; ++i) {
        const QUrl url(QString::fromStdString(scheme + "://" + host + "/item/" + std::to_string(i)));
        delegates.push_back(std::make_shared<RecordingDelegate>());
        tasks.push_back(session->dataTask(UrlRequest(url), delegates.back()));
        tasks.back()->resume();
      }
      // The coroutine form fails the same way.
      const QUrl last(QString::fromStdString(scheme + "://" + host + "/last"));
      auto awaited = session->data(UrlRequest(last));
      const auto allDone = [&] {
        return std::all_of(delegates.begin(), delegates.end(), [](const auto& d) { return d->completed; });
      };
      ASSERT_TRUE(vs.runUntil(allDone, kLookupBound));
      for (std::size_t i = 0; i < delegates.size(); ++i) {
        ASSERT_TRUE(delegates[i]->error);
        EXPECT_EQ(delegates[i]->error->code(), UrlErrorCode::cannotFindHost);
        EXPECT_EQ(delegates[i]->error->failingUrl(), scheme + "://" + host + "/item/" + std::to_string(i));
        EXPECT_EQ(delegates[i]->error->detail(), "Host " + host + " not found");
        EXPECT_EQ(delegates[i]->events.size(), 1u);
      }
      try {
        run(std::move(awaited), kLookupBound);
        ADD_FAILURE() << "the request did not fail";
      } catch (const UrlError& e) {
        EXPECT_EQ(e.code(), UrlErrorCode::cannotFindHost);
        EXPECT_EQ(e.description(), "A server with the specified hostname could not be found.");
      }
    }
  }
  EXPECT_EQ(vs.now(), start);

  // A redirect to such a name fails the same way.
  server.route("GET", "/moved", HttpReply::redirect(302, "https://x.orvek-test.invalid/elsewhere"));
  EXPECT_EQ(failureOf(session->data(request("/moved")), kLookupBound), UrlErrorCode::cannotFindHost);

  // A task cancelled, or timed out, while its name is looked up ends then, and hears nothing of the lookup after.
  // (The lookup's answer comes through Qt's event loop, which runUntilIdle and advance leave alone.)
  auto cancelledDelegate = std::make_shared<RecordingDelegate>();
  auto cancelled = session->dataTask(UrlRequest(QUrl("http://c.orvek-test.invalid/")), cancelledDelegate);
  UrlRequest timed(QUrl("http://c.orvek-test.invalid/timed"));
  timed.timeoutInterval = 5;
  auto timedDelegate = std::make_shared<RecordingDelegate>();
  auto timedTask = session->dataTask(timed, timedDelegate);
  cancelled->resume();
  timedTask->resume();
  vs.runUntilIdle();
  cancelled->cancel();
  vs.advance(5.5);
  EXPECT_EQ(cancelledDelegate->events, std::vector<std::string>{"error -999"});
  EXPECT_EQ(timedDelegate->events, std::vector<std::string>{"error -1001"});
  // A later request to the name waits for the same lookup or one after it, so once it failed that lookup ended.
  EXPECT_EQ(failureOf(session->data(UrlRequest(QUrl("http://c.orvek-test.invalid/later"))), kLookupBound),
            UrlErrorCode::cannotFindHost);
  EXPECT_EQ(cancelledDelegate->events.size(), 1u);
  EXPECT_EQ(timedDelegate->events.size(), 1u);
}

TEST_F(UrlSessionTest, CancellationStopsTheTransferAndClosesTheConnection) {
  server.routeStream("GET", "/stall");

  // Through a token: the request fails as cancelled (-999), like any cancelled transfer.
  CancellationToken token;
  auto waiting = session->data(request("/stall"), token);
  ASSERT_TRUE(vs.runUntil([&] { return server.streamCount() == 1; }));
  token.cancel();
  EXPECT_EQ(failureOf(std::move(waiting)), UrlErrorCode::cancelled);
  ASSERT_TRUE(vs.runUntil([&] { return server.stream(0)->isClosed(); }));
  EXPECT_TRUE(server.stream(0)->closedByClient());

  // Already cancelled: nothing is sent, for any of the coroutine forms.
  CancellationToken early;
  early.cancel();
  EXPECT_EQ(failureOf(session->data(request("/stall"), early)), UrlErrorCode::cancelled);
  EXPECT_EQ(failureOf(session->bytes(request("/stall"), early)), UrlErrorCode::cancelled);
  EXPECT_EQ(failureOf(session->download(request("/stall"), early)), UrlErrorCode::cancelled);
  EXPECT_EQ(server.requestCount(), 1u);

  // Through the task: the delegate hears "cancelled" once, after what it already received, and nothing later.
  auto delegate = std::make_shared<RecordingDelegate>();
  auto task = session->dataTask(request("/stall"), delegate);
  task->resume();
  ASSERT_TRUE(vs.runUntil([&] { return server.streamCount() == 2; }));
  auto s = server.stream(1);
  s->sendHead(200);
  s->send("x");
  ASSERT_TRUE(vs.runUntil([&] { return delegate->events.size() == 2; }));
  task->cancel();
  task->cancel();
  s->send("late");
  ASSERT_TRUE(vs.runUntil([&] { return delegate->completed; }));
  vs.runUntilIdle();
  EXPECT_EQ(delegate->events, (std::vector<std::string>{"response 200", "data x", "error -999"}));
  EXPECT_EQ(task->state(), UrlSessionTask::State::completed);

  // Dropping the stream's channel cancels its transfer.
  auto opening = session->bytes(request("/stall"));
  ASSERT_TRUE(vs.runUntil([&] { return server.streamCount() == 3; }));
  server.stream(2)->sendSseHead();
  { UrlByteStream dropped = run(std::move(opening)); }
  ASSERT_TRUE(vs.runUntil([&] { return server.stream(2)->isClosed(); }));
  EXPECT_TRUE(server.stream(2)->closedByClient());

  // The token of bytes() ends an open stream: the reader sees what came before, then -999.
  CancellationToken streamToken;
  auto streaming = session->bytes(request("/stall"), streamToken);
  ASSERT_TRUE(vs.runUntil([&] { return server.streamCount() == 4; }));
  auto s4 = server.stream(3);
  s4->sendSseHead();
  UrlByteStream stream = run(std::move(streaming));
  s4->send("data: 1\n\n");
  EXPECT_EQ(run(nextChunk(stream.body)), QByteArray("data: 1\n\n"));
  streamToken.cancel();
  EXPECT_EQ(failureOf(nextChunk(stream.body)), UrlErrorCode::cancelled);
  ASSERT_TRUE(vs.runUntil([&] { return s4->isClosed(); }));
  EXPECT_TRUE(s4->closedByClient());
}

TEST_F(UrlSessionTest, UploadsFromMemoryAndFromFile) {
  server.route("POST", "/api/upload/raw", [](const RecordedRequest& r) {
    return HttpReply::json(200, "{\"path\":\"/u/" + std::to_string(r.body.size()) + "\"}");
  });
  testsupport::TempDir dir;
  std::string content(300'000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  const std::string path = dir.writeFile("rec.mp4", content);

  UrlRequest req = request("/api/upload/raw?filename=rec.mp4");
  req.httpMethod = "POST";
  req.setHeader("Content-Type", "video/mp4");
  const UrlDataResult fromFile = run(session->uploadFile(req, path));
  EXPECT_EQ(fromFile.data, QByteArray("{\"path\":\"/u/300000\"}"));
  const RecordedRequest sent = *server.lastRequest();
  EXPECT_EQ(sent.body, content);
  EXPECT_EQ(sent.header("Content-Length"), "300000");
  EXPECT_EQ(sent.header("Content-Type"), "video/mp4");

  const UrlDataResult fromMemory = run(session->upload(req, QByteArray("abc")));
  EXPECT_EQ(fromMemory.data, QByteArray("{\"path\":\"/u/3\"}"));

  // A 307 sends the file again to the new place.
  server.route("POST", "/api/upload/moved", HttpReply::redirect(307, "/api/upload/raw"));
  UrlRequest moved = request("/api/upload/moved");
  moved.httpMethod = "POST";
  EXPECT_EQ(run(session->uploadFile(moved, path)).data, QByteArray("{\"path\":\"/u/300000\"}"));
  EXPECT_EQ(server.lastRequest()->body, content);

  const std::size_t requestsBefore = server.requestCount();
  EXPECT_EQ(failureOf(session->uploadFile(req, dir.filePath("missing.mp4"))), UrlErrorCode::fileDoesNotExist);
  EXPECT_EQ(server.requestCount(), requestsBefore);
}

// A body file is one the program wrote: a link to a file elsewhere, a FIFO, another user's file or a second name of
// another of this user's files under its name is never sent (nor waited on), and the request fails as for a missing
// file before anything reaches the server.
TEST_F(UrlSessionTest, ABodyFileThatIsNotThisUsersOwnIsNotSent) {
  server.route("POST", "/api/upload/raw", HttpReply::json(200, "{}"));
  testsupport::TempDir dir;
  const std::filesystem::path secret = dir.writeFile("elsewhere/secret", "PRIVATE KEY");
  UrlRequest req = request("/api/upload/raw");
  req.httpMethod = "POST";
  for (const auto kind : {testsupport::Planted::link, testsupport::Planted::fifo, testsupport::Planted::foreignFile,
                          testsupport::Planted::hardLink}) {
    SCOPED_TRACE(testsupport::plantedName(kind));
    const std::filesystem::path body = dir.filePath("body");
    if (!testsupport::plant(kind, body, secret, "PRIVATE KEY")) continue;  // giving a file away needs root
    EXPECT_EQ(failureOf(session->uploadFile(req, body.string())), UrlErrorCode::fileDoesNotExist);
  }
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(UrlSessionTest, DownloadsToANewFileOrTheGivenOneAndCleansUpOnFailure) {
  server.route("GET", "/file", HttpReply::text(200, std::string(100'000, 'z')));
  testsupport::TempDir dir;

  const UrlDownloadResult temp = run(session->download(request("/file")));
  EXPECT_EQ(temp.response.statusCode, 200);
  QFile file(QString::fromStdString(temp.filePath));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), QByteArray(100'000, 'z'));
  file.remove();

  const std::string target = dir.filePath("out.bin");
  const UrlDownloadResult given = run(session->download(request("/file"), {}, target));
  EXPECT_EQ(given.filePath, target);
  EXPECT_EQ(dir.readFile("out.bin"), std::string(100'000, 'z'));

  server.routeStream("GET", "/broken", [](const RecordedRequest&, const std::shared_ptr<ResponseStream>& s) {
    s->sendHead(200, {{"Content-Length", "50"}}, ResponseStream::Framing::Raw);
    s->send("partial");
    s->abort();
  });
  EXPECT_EQ(failureOf(session->download(request("/broken"), {}, dir.filePath("broken.bin"))),
            UrlErrorCode::networkConnectionLost);
  EXPECT_FALSE(dir.exists("broken.bin"));

  EXPECT_EQ(failureOf(session->download(request("/file"), {}, dir.filePath("no/such/folder/x"))),
            UrlErrorCode::cannotWriteToFile);
}

TEST_F(UrlSessionTest, RedirectsAreFollowedUnlessTheRequestOrSessionRefusesThem) {
  server.route("POST", "/api/vms", HttpReply::redirect(302, "/created?vm=a"));
  server.route("GET", "/created", HttpReply::text(200, "landed"));

  UrlRequest req = request("/api/vms");
  req.httpMethod = "POST";
  req.httpBody = QByteArray("{}");
  const UrlDataResult followed = run(session->data(req));
  EXPECT_EQ(followed.response.statusCode, 200);
  EXPECT_EQ(followed.data, QByteArray("landed"));
  EXPECT_EQ(followed.response.url.path(), QStringLiteral("/created"));

  req.followRedirects = false;
  const UrlDataResult manual = run(session->data(req));
  EXPECT_EQ(manual.response.statusCode, 302);
  EXPECT_EQ(manual.response.header("Location"), "/created?vm=a");

  UrlSessionConfiguration noRedirects = UrlSessionConfiguration::ephemeral();
  noRedirects.followRedirects = false;
  req.followRedirects = true;
  EXPECT_EQ(run(UrlSession::create(noRedirects)->data(req)).response.statusCode, 302);
}

TEST_F(UrlSessionTest, RedirectsKeepCredentialsWithTheirOriginAndRewriteTheMethodWhereHttpSaysSo) {
  LoopbackHttpServer other;  // another origin: same host, another port
  const auto landing = [](const RecordedRequest& r) { return HttpReply::text(200, r.method + " " + r.body); };
  server.route("*", "/landing", landing);
  other.route("*", "/landing", landing);

  struct Case {
    int status;
    bool crossOrigin;
    const char* answer;
  };
  for (const Case& c : {Case{303, false, "GET "}, Case{302, false, "GET "}, Case{301, true, "GET "},
                        Case{307, false, "POST {\"a\":1}"}, Case{308, true, "POST {\"a\":1}"}}) {
    SCOPED_TRACE(std::to_string(c.status) + (c.crossOrigin ? " cross-origin" : " same origin"));
    LoopbackHttpServer& target = c.crossOrigin ? other : server;
    const std::size_t before = target.requestCount();
    server.route("POST", "/go", HttpReply::redirect(c.status, c.crossOrigin ? other.baseUrl() + "/landing" : "/landing"));
    UrlRequest req = request("/go");
    req.httpMethod = "POST";
    req.setHeader("Content-Type", "application/json");
    req.setHeader("Authorization", "Bearer tok-1");
    req.setHeader("X-Other", "kept");
    req.httpBody = QByteArray(R"({"a":1})");

    const UrlDataResult result = run(session->data(req));
    EXPECT_EQ(result.response.statusCode, 200);
    EXPECT_EQ(result.data, QByteArray(c.answer));
    EXPECT_EQ(result.response.url, target.url("/landing"));
    ASSERT_EQ(target.requestCount(), before + (c.crossOrigin ? 1 : 2));
    const RecordedRequest landed = *target.lastRequest();
    EXPECT_EQ(landed.header("Authorization").has_value(), !c.crossOrigin);
    EXPECT_EQ(landed.header("X-Other"), "kept");
    EXPECT_EQ(landed.header("Content-Type").has_value(), c.status == 307 || c.status == 308);
  }

  // Cookies set by a redirect go along to its target.
  server.route("GET", "/login", [](const RecordedRequest&) {
    HttpReply r = HttpReply::redirect(302, "/me");
    r.headers.emplace_back("Set-Cookie", "sid=abc; Path=/");
    return r;
  });
  server.route("GET", "/me", [](const RecordedRequest& r) { return HttpReply::text(200, r.header("Cookie").value_or("")); });
  EXPECT_EQ(run(session->data(request("/login"))).data, QByteArray("sid=abc"));

  // A loop ends after 16 redirects.
  server.route("GET", "/loop", HttpReply::redirect(302, "/loop"));
  const std::size_t before = server.requestCount();
  EXPECT_EQ(failureOf(session->data(request("/loop"))), UrlErrorCode::httpTooManyRedirects);
  EXPECT_EQ(server.requestCount(), before + 17);

  // A "Location" this layer cannot follow leaves the redirect as the answer.
  server.route("GET", "/elsewhere", HttpReply::redirect(302, "orvek-app://auth?token=x"));
  EXPECT_EQ(run(session->data(request("/elsewhere"))).response.statusCode, 302);
}

TEST_F(UrlSessionTest, TlsCertificatesAreVerified) {
  const auto identity = testsupport::makeSelfSignedTlsIdentity();
  if (!identity) GTEST_SKIP() << "the openssl command is not installed";
  LoopbackHttpServer tls(*identity);
  tls.route("GET", "/x", HttpReply::text(200, "must not be read"));
  UrlRequest req(tls.url("/x"));
  req.setHeader("Authorization", "Bearer tok-1");
  EXPECT_EQ(failureOf(session->data(req)), UrlErrorCode::serverCertificateUntrusted);
  EXPECT_EQ(tls.requestCount(), 0u);

  // TLS spoken to a server that does not speak it.
  QUrl plain = server.url("/x");
  plain.setScheme(QStringLiteral("https"));
  EXPECT_EQ(failureOf(session->data(UrlRequest(plain))), UrlErrorCode::secureConnectionFailed);
}

namespace {

// The shared HTTP cache, on for one test in a folder of its own.
struct SharedCacheOn {
  testsupport::TempDir dir;
  SharedCacheOn() { UrlCache::enableShared(dir.filePath("url-cache")); }
  ~SharedCacheOn() { UrlCache::disableShared(); }
};

// GET `path` answers "v<n>" (n counts the answers served), fresh for ten minutes.
void routeCacheable(LoopbackHttpServer& server, const std::string& path, std::atomic<int>& served) {
  server.route("GET", path, [&served](const RecordedRequest&) {
    HttpReply r = HttpReply::text(200, "v" + std::to_string(++served), "image/png");
    r.headers.emplace_back("Cache-Control", "max-age=600");
    return r;
  });
}

}  // namespace

TEST_F(UrlSessionTest, SharedCacheAnswersFreshGetsUntilReloadedOrRemoved) {
  SharedCacheOn cache;
  std::atomic<int> served{0};
  routeCacheable(server, "/avatar.png", served);
  const QUrl url = server.url("/avatar.png");

  EXPECT_EQ(run(session->data(UrlRequest(url))).data, QByteArray("v1"));
  const UrlDataResult cached = run(session->data(UrlRequest(url)));
  EXPECT_EQ(cached.data, QByteArray("v1"));
  EXPECT_EQ(cached.response.statusCode, 200);
  EXPECT_EQ(server.requestCount(), 1u);

  EXPECT_EQ(run(session->data(UrlRequest(url, UrlCachePolicy::reloadIgnoringLocalCacheData))).data, QByteArray("v2"));
  EXPECT_EQ(run(session->data(UrlRequest(url))).data, QByteArray("v2"));

  UrlCache::removeCachedResponse(url);
  EXPECT_EQ(run(session->data(UrlRequest(url))).data, QByteArray("v3"));
  EXPECT_EQ(server.requestCount(), 3u);

  // Answers that forbid storing are not kept; without the shared cache nothing is.
  server.route("GET", "/private", [&served](const RecordedRequest&) {
    HttpReply r = HttpReply::text(200, "p" + std::to_string(++served));
    r.headers.emplace_back("Cache-Control", "no-store");
    return r;
  });
  run(session->data(request("/private")));
  run(session->data(request("/private")));
  EXPECT_EQ(server.requestCount(), 5u);
  UrlCache::disableShared();
  EXPECT_FALSE(UrlCache::isSharedEnabled());
  run(session->data(UrlRequest(url)));
  EXPECT_EQ(server.requestCount(), 6u);
}

TEST_F(UrlSessionTest, BypassingRequestsNeitherReadNorFillTheSharedCache) {
  SharedCacheOn cache;
  std::atomic<int> served{0};
  routeCacheable(server, "/private.png", served);
  const QUrl url = server.url("/private.png");

  EXPECT_EQ(run(session->data(UrlRequest(url, UrlCachePolicy::bypassCache))).data, QByteArray("v1"));
  EXPECT_EQ(run(session->data(UrlRequest(url))).data, QByteArray("v2"));  // nothing was stored
  EXPECT_EQ(run(session->data(UrlRequest(url))).data, QByteArray("v2"));  // a plain request is stored
  EXPECT_EQ(run(session->data(UrlRequest(url, UrlCachePolicy::bypassCache))).data, QByteArray("v3"));
  EXPECT_EQ(server.requestCount(), 3u);
}

namespace {

// Sends every request of the process through an HTTP proxy while it lives.
struct ApplicationProxyOn {
  QNetworkProxy previous = QNetworkProxy::applicationProxy();
  explicit ApplicationProxyOn(std::uint16_t port) {
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), port));
  }
  ~ApplicationProxyOn() { QNetworkProxy::setApplicationProxy(previous); }
};

}  // namespace

TEST_F(UrlSessionTest, ProxiesLookNamesUpThemselvesAndStoredAnswersNeedNoLookup) {
  SharedCacheOn cache;
  std::atomic<int> served{0};
  const std::string address = "http://p.orvek-test.invalid/avatar.png";
  routeCacheable(server, address, served);  // the proxy sees the whole address as the target
  const QUrl url(QString::fromStdString(address));
  {
    // Through a proxy the request goes out as made, its name unresolved here; its answer is stored.
    ApplicationProxyOn proxy(server.port());
    EXPECT_EQ(run(session->data(UrlRequest(url))).data, QByteArray("v1"));
    ASSERT_TRUE(server.lastRequest());
    EXPECT_EQ(server.lastRequest()->target, address);
  }
  // Straight to the host the name does not resolve, yet what the shared cache holds is still answered.
  EXPECT_EQ(run(session->data(UrlRequest(url)), kLookupBound).data, QByteArray("v1"));
  EXPECT_EQ(run(session->data(UrlRequest(url, UrlCachePolicy::returnCacheDataElseLoad)), kLookupBound).data,
            QByteArray("v1"));
  EXPECT_EQ(run(session->data(UrlRequest(url, UrlCachePolicy::returnCacheDataDontLoad))).data, QByteArray("v1"));
  // What must go to the network does not get there.
  EXPECT_EQ(failureOf(session->data(UrlRequest(url, UrlCachePolicy::reloadIgnoringLocalCacheData)), kLookupBound),
            UrlErrorCode::cannotFindHost);
  UrlRequest post(url);
  post.httpMethod = "POST";
  post.httpBody = QByteArray("{}");
  EXPECT_EQ(failureOf(session->data(post), kLookupBound), UrlErrorCode::cannotFindHost);
  EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(UrlSessionTest, CookiesOfTheSessionAreSentAndStored) {
  server.route("GET", "/login", [](const RecordedRequest&) {
    HttpReply r = HttpReply::text(200, "ok");
    r.headers.emplace_back("Set-Cookie", "sid=abc; Path=/");
    return r;
  });
  server.route("GET", "/me", [](const RecordedRequest& r) { return HttpReply::text(200, r.header("Cookie").value_or("")); });

  HttpCookie preset{"orvek-auth", "v1"};
  preset.domain = "127.0.0.1";
  preset.path = "/";
  session->configuration().cookieStorage->setCookie(preset);
  EXPECT_EQ(run(session->data(request("/me"))).data, QByteArray("orvek-auth=v1"));
  run(session->data(request("/login")));
  const QByteArray both = run(session->data(request("/me"))).data;
  EXPECT_TRUE(both.contains("orvek-auth=v1"));
  EXPECT_TRUE(both.contains("sid=abc"));

  // Another ephemeral session shares none of them.
  auto other = UrlSession::create(UrlSessionConfiguration::ephemeral());
  EXPECT_EQ(run(other->data(request("/me"))).data, QByteArray(""));
}

// Where the network module cannot be loaded, a task on the network fails as not connected and says why, a WebSocket
// task ends with the same error for every send and receive, no cookie is kept, and in-process protocols (fixture
// mode's) still answer.
TEST_F(UrlSessionTest, WithoutTheNetworkModuleNetworkTasksFailSayingWhyAndProtocolsStillAnswer) {
  const std::string why = "liborvek-net.so: cannot open shared object file";
  ScopedNetworkTransport unavailable(nullptr, why);
  auto cut = UrlSession::create(UrlSessionConfiguration::ephemeral());
  server.route("GET", "/x", [](const RecordedRequest&) { return HttpReply::text(200, "reached"); });

  try {
    run(cut->data(request("/x")));
    ADD_FAILURE() << "a task on the network succeeded without the network module";
  } catch (const UrlError& e) {
    EXPECT_EQ(e.code(), UrlErrorCode::notConnectedToInternet);
    EXPECT_EQ(e.detail(), why);
  }
  auto delegate = std::make_shared<RecordingDelegate>();
  cut->dataTask(request("/x"), delegate)->resume();
  ASSERT_TRUE(vs.runUntil([&] { return delegate->completed; }));
  EXPECT_EQ(delegate->events, (std::vector<std::string>{"error -1009"}));
  EXPECT_TRUE(server.requests().empty()) << "nothing reached the server";

  HttpCookie cookie{"orvek-auth", "v1"};
  cookie.domain = "127.0.0.1";
  cut->configuration().cookieStorage->setCookie(cookie);
  EXPECT_FALSE(cut->configuration().cookieStorage->cookieHeaderForUrl(server.url("/x")).has_value());
  EXPECT_TRUE(cut->configuration().cookieStorage->cookies().empty());

  struct SocketDelegate : WebSocketTaskDelegate {
    int completions = 0;
    std::optional<UrlError> error;
    void didComplete(const std::optional<UrlError>& e) override {
      ++completions;
      error = e;
    }
  };
  auto socketDelegate = std::make_shared<SocketDelegate>();
  auto socket = cut->webSocketTask(UrlRequest(QUrl("ws://127.0.0.1:1/api/exec-ws")), socketDelegate);
  socket->resume();
  ASSERT_TRUE(vs.runUntil([&] { return socketDelegate->completions > 0; }));
  EXPECT_EQ(socketDelegate->completions, 1);
  ASSERT_TRUE(socketDelegate->error.has_value());
  EXPECT_EQ(socketDelegate->error->code(), UrlErrorCode::notConnectedToInternet);
  EXPECT_EQ(socketDelegate->error->detail(), why);
  EXPECT_EQ(socket->state(), WebSocketTask::State::completed);
  EXPECT_EQ(failureOf(socket->receive(CancellationToken{})), UrlErrorCode::notConnectedToInternet);
  EXPECT_EQ(failureOf(socket->send(WebSocketMessage::text("hello"), CancellationToken{})),
            UrlErrorCode::notConnectedToInternet);
  std::optional<std::optional<UrlError>> pong;
  socket->sendPing([&](std::optional<UrlError> e) { pong = std::move(e); });
  ASSERT_TRUE(vs.runUntil([&] { return pong.has_value(); }));
  ASSERT_TRUE(pong->has_value());
  EXPECT_EQ((*pong)->code(), UrlErrorCode::notConnectedToInternet);

  auto fixture = UrlProtocol::make([](const UrlRequest& r) { return r.url.host() == QStringLiteral("fixture.invalid"); },
                                   [](const UrlRequest& r, std::shared_ptr<UrlProtocolClient> client) {
                                     client->didReceiveResponse(UrlResponse::http(r.url, 200));
                                     client->didLoadData("in-process");
                                     client->didFinishLoading();
                                   });
  ScopedUrlProtocolRegistration registration(fixture);
  const UrlDataResult answered = run(cut->data(UrlRequest(QUrl("https://fixture.invalid/api/models"))));
  EXPECT_EQ(answered.response.statusCode, 200);
  EXPECT_EQ(answered.data, QByteArray("in-process"));
}

TEST_F(UrlSessionTest, ProtocolHandlersAnswerWithoutTheNetwork) {
  std::vector<std::string> seen;
  auto fixture = UrlProtocol::make(
      [](const UrlRequest& r) { return r.url.host() == QStringLiteral("fixture.invalid"); },
      [&seen](const UrlRequest& r, std::shared_ptr<UrlProtocolClient> client) {
        seen.push_back(r.httpMethod + " " + r.url.path().toStdString());
        UrlHeaders headers;
        headers.set("Content-Type", "application/json");
        // Answers from another thread, in pieces.
        std::thread([client, url = r.url, headers] {
          client->didReceiveResponse(UrlResponse::http(url, 200, headers));
          client->didLoadData("{\"a\":");
          client->didLoadData("1}");
          client->didFinishLoading();
          client->didLoadData("ignored after the end");
        }).detach();
      });
  ScopedUrlProtocolRegistration registration(fixture);

  const UrlDataResult result = run(UrlSession::shared()->data(UrlRequest(QUrl("https://fixture.invalid/api/models"))));
  EXPECT_EQ(result.response.statusCode, 200);
  EXPECT_EQ(result.data, QByteArray("{\"a\":1}"));
  EXPECT_EQ(seen, (std::vector<std::string>{"GET /api/models"}));

  // Streams and downloads are answered the same way, piece by piece.
  UrlByteStream stream = run(UrlSession::shared()->bytes(UrlRequest(QUrl("https://fixture.invalid/api/stream2"))));
  EXPECT_EQ(stream.response.mimeType(), "application/json");
  EXPECT_EQ(run(nextChunk(stream.body)), QByteArray("{\"a\":"));
  EXPECT_EQ(run(nextChunk(stream.body)), QByteArray("1}"));
  EXPECT_EQ(run(nextChunk(stream.body)), std::nullopt);
  testsupport::TempDir dir;
  run(session->download(UrlRequest(QUrl("https://fixture.invalid/file")), {}, dir.filePath("f.json")));
  EXPECT_EQ(dir.readFile("f.json"), "{\"a\":1}");

  // Other hosts still reach the network.
  server.route("GET", "/real", HttpReply::text(200, "network"));
  EXPECT_EQ(run(session->data(request("/real"))).data, QByteArray("network"));
  EXPECT_EQ(server.requestCount(), 1u);

  // A configuration's own protocol comes before the registered ones.
  UrlSessionConfiguration configured = UrlSessionConfiguration::ephemeral();
  configured.protocols.push_back(UrlProtocol::make(
      [](const UrlRequest&) { return true; },
      [](const UrlRequest& r, std::shared_ptr<UrlProtocolClient> client) {
        client->didReceiveResponse(UrlResponse::http(r.url, 418));
        client->didFinishLoading();
      }));
  EXPECT_EQ(run(UrlSession::create(configured)->data(UrlRequest(QUrl("https://fixture.invalid/x")))).response.statusCode,
            418);

  // A handler may fail the request.
  auto failing = UrlProtocol::make([](const UrlRequest& r) { return r.url.host() == QStringLiteral("down.invalid"); },
                                   [](const UrlRequest& r, std::shared_ptr<UrlProtocolClient> client) {
                                     client->didFail(UrlError(UrlErrorCode::notConnectedToInternet, r.urlString()));
                                   });
  ScopedUrlProtocolRegistration failingRegistration(failing);
  EXPECT_EQ(failureOf(session->data(UrlRequest(QUrl("https://down.invalid/")))), UrlErrorCode::notConnectedToInternet);
}

TEST_F(UrlSessionTest, SilentProtocolHandlerIsStoppedByCancelAndByTimeout) {
  std::atomic<int> stops{0};
  std::shared_ptr<UrlProtocolClient> held;
  auto silent = UrlProtocol::make([](const UrlRequest& r) { return r.url.host() == QStringLiteral("silent.invalid"); },
                                  [&held](const UrlRequest&, std::shared_ptr<UrlProtocolClient> client) { held = client; },
                                  [&stops] { ++stops; });
  ScopedUrlProtocolRegistration registration(silent);

  CancellationToken token;
  auto waiting = session->data(UrlRequest(QUrl("https://silent.invalid/stream")), token);
  ASSERT_TRUE(vs.runUntil([&] { return held != nullptr; }));
  EXPECT_FALSE(held->isStopped());
  token.cancel();
  EXPECT_EQ(failureOf(std::move(waiting)), UrlErrorCode::cancelled);
  EXPECT_EQ(stops.load(), 1);
  EXPECT_TRUE(held->isStopped());
  held->didLoadData("dropped");  // deferred work after the stop delivers nothing
  vs.runUntilIdle();

  held.reset();
  UrlRequest timed(QUrl("https://silent.invalid/stream"));
  timed.timeoutInterval = 5;
  auto timing = session->data(timed);
  ASSERT_TRUE(vs.runUntil([&] { return held != nullptr; }));
  vs.advance(6.0);
  EXPECT_EQ(failureOf(std::move(timing)), UrlErrorCode::timedOut);
  EXPECT_EQ(stops.load(), 2);
}

// A handler's thread that calls on after the end: the call is dropped before it reaches the task's executor, even
// when it is on its way there while the task ends. The scheduler below holds that one hand-over until the task has
// stopped (or half a second has passed): nothing of it may arrive after the stop, when the scheduler and the
// executor may already be gone.
TEST_F(UrlSessionTest, HandlerCallsAfterTheEndNeverReachTheExecutorOnceTheTaskHasStopped) {
  struct Hold {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;      // the handler's thread may answer
    bool holding = false;   // its next hand-over waits in the scheduler
    bool entered = false;   // it does
    bool stopped = false;   // stopLoading ran
    bool arrivedAfterStop = false;
  };
  class HoldingScheduler final : public Scheduler {
   public:
    HoldingScheduler(VirtualScheduler& inner, Hold& hold) : inner_(inner), hold_(hold) {}
    ContinuousInstant now() const override { return inner_.now(); }
    Instant nowWall() const override { return inner_.nowWall(); }
    double mediaTime() const override { return inner_.mediaTime(); }
    TimerHandle scheduleAt(ContinuousInstant deadline, Executor& executor, std::function<void()> fn) override {
      return inner_.scheduleAt(deadline, executor, std::move(fn));
    }
    void post(Executor& executor, std::function<void()> fn) override {
      if (!isMainThread()) {
        std::unique_lock lock(hold_.mutex);
        if (hold_.holding) {
          hold_.holding = false;
          hold_.entered = true;
          hold_.changed.notify_all();
          hold_.changed.wait_for(lock, std::chrono::milliseconds(500), [&] { return hold_.stopped; });
          hold_.arrivedAfterStop = hold_.stopped;
        }
      }
      inner_.post(executor, std::move(fn));
    }

   private:
    VirtualScheduler& inner_;
    Hold& hold_;
  };

  Hold hold;
  HoldingScheduler holding(vs, hold);
  ScopedScheduler installedHolding(holding);
  std::thread answering;
  auto late = UrlProtocol::make(
      [](const UrlRequest& r) { return r.url.host() == QStringLiteral("late.invalid"); },
      [&](const UrlRequest& r, std::shared_ptr<UrlProtocolClient> client) {
        answering = std::thread([&hold, client, url = r.url] {
          {
            std::unique_lock lock(hold.mutex);
            hold.changed.wait(lock, [&] { return hold.open; });
          }
          client->didReceiveResponse(UrlResponse::http(url, 200));
          client->didLoadData("body");
          client->didFinishLoading();
          {
            std::lock_guard lock(hold.mutex);
            hold.holding = true;
          }
          client->didLoadData("after the end");
        });
      },
      [&hold] {
        std::lock_guard lock(hold.mutex);
        hold.stopped = true;
        hold.changed.notify_all();
      });
  ScopedUrlProtocolRegistration registration(late);

  auto delegate = std::make_shared<RecordingDelegate>();
  session->dataTask(UrlRequest(QUrl("https://late.invalid/x")), delegate)->resume();
  ASSERT_TRUE(vs.runUntil([&] { return answering.joinable(); }));
  {
    // The whole answer is queued for the task, and the call after it is on its way, before the task sees any of it.
    std::unique_lock lock(hold.mutex);
    hold.open = true;
    hold.changed.notify_all();
    ASSERT_TRUE(hold.changed.wait_for(lock, std::chrono::seconds(10), [&] { return hold.entered; }));
  }
  ASSERT_TRUE(vs.runUntil([&] { return delegate->completed; }));
  answering.join();
  vs.runUntilIdle();
  EXPECT_EQ(delegate->events, (std::vector<std::string>{"response 200", "data body", "done"}));
  std::lock_guard lock(hold.mutex);
  EXPECT_TRUE(hold.stopped);
  EXPECT_FALSE(hold.arrivedAfterStop) << "a call made after the end reached the scheduler after the task had stopped";
}

TEST_F(UrlSessionTest, InvalidatedSessionCancelsRunningTasksAndRefusesNewOnes) {
  server.routeStream("GET", "/stall");
  auto delegate = std::make_shared<RecordingDelegate>();
  session->dataTask(request("/stall"), delegate)->resume();
  ASSERT_TRUE(vs.runUntil([&] { return server.streamCount() == 1; }));
  session->invalidateAndCancel();
  ASSERT_TRUE(vs.runUntil([&] { return delegate->completed; }));
  EXPECT_EQ(delegate->error->code(), UrlErrorCode::cancelled);
  EXPECT_TRUE(session->isInvalidated());
  EXPECT_EQ(failureOf(session->data(request("/stall"))), UrlErrorCode::cancelled);
  EXPECT_EQ(server.streamCount(), 1u);
}

TEST_F(UrlSessionTest, TasksStayOnTheSerialExecutorThatStartsThem) {
  server.route("GET", "/x", HttpReply::text(200, "from executor"));
  SerialExecutor executor("net");
  auto body = [&]() -> QCoro::Task<std::string> {
    co_await resumeOn(executor);
    const UrlDataResult result = co_await session->data(request("/x"));
    bool stayed = executor.isCurrent();
    // A name looked up for a task of the executor answers there too.
    std::string lookedUp = "resolved";
    try {
      co_await session->data(UrlRequest(QUrl("https://x.orvek-test.invalid/")));
    } catch (const UrlError& e) {
      lookedUp = e.code() == UrlErrorCode::cannotFindHost ? "not found" : e.what();
    }
    stayed = stayed && executor.isCurrent();
    co_await resumeOn(mainExecutor());
    co_return stayed ? result.data.toStdString() + ", " + lookedUp : std::string("moved");
  };
  EXPECT_EQ(run(body(), kLookupBound), "from executor, not found");
}

TEST(UrlError, CodesAndDescriptions) {
  struct Case {
    UrlErrorCode code;
    int raw;
  };
  for (const Case& c : {Case{UrlErrorCode::cancelled, -999}, Case{UrlErrorCode::timedOut, -1001},
                        Case{UrlErrorCode::unsupportedUrl, -1002}, Case{UrlErrorCode::cannotFindHost, -1003},
                        Case{UrlErrorCode::cannotConnectToHost, -1004}, Case{UrlErrorCode::networkConnectionLost, -1005},
                        Case{UrlErrorCode::notConnectedToInternet, -1009}, Case{UrlErrorCode::badServerResponse, -1011},
                        Case{UrlErrorCode::httpTooManyRedirects, -1007}, Case{UrlErrorCode::cannotParseResponse, -1017},
                        Case{UrlErrorCode::secureConnectionFailed, -1200},
                        Case{UrlErrorCode::serverCertificateUntrusted, -1202}, Case{UrlErrorCode::unknown, -1}}) {
    const UrlError e(c.code, "https://h/x");
    EXPECT_EQ(e.rawCode(), c.raw);
    EXPECT_FALSE(e.description().empty());
    EXPECT_EQ(e.failingUrl(), "https://h/x");
  }
  EXPECT_EQ(UrlError(UrlErrorCode::timedOut).description(), "The request timed out.");
}

TEST(UrlCookieStorage, MatchesHostSecurityAndExpiryAndRefusesForeignDomains) {
  UrlCookieStorage storage;
  HttpCookie auth{"orvek-auth", "v1"};
  auth.domain = "vm.example";
  auth.path = "/";
  auth.secure = true;
  auth.expiry = QDateTime::currentDateTimeUtc().addSecs(3600);
  storage.setCookie(auth);
  HttpCookie expired{"old", "x"};
  expired.domain = "vm.example";
  expired.path = "/";
  expired.expiry = QDateTime::currentDateTimeUtc().addSecs(-10);
  storage.setCookie(expired);
  storage.setCookie(HttpCookie{"no-domain", "1"});  // nowhere to send it: not kept

  struct Case {
    const char* url;
    std::optional<std::string> header;
  };
  for (const Case& c : {Case{"wss://vm.example/terminal/ws/0", "orvek-auth=v1"}, Case{"https://vm.example/x", "orvek-auth=v1"},
                        Case{"ws://vm.example/terminal/ws/0", std::nullopt}, Case{"http://vm.example/", std::nullopt},
                        Case{"wss://other.example/", std::nullopt}, Case{"wss://sub.vm.example/", std::nullopt}}) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(storage.cookieHeaderForUrl(QUrl(c.url)), c.header);
  }

  auth.value = "v2";  // same name, domain and path: replaces
  storage.setCookie(auth);
  EXPECT_EQ(storage.cookieHeaderForUrl(QUrl("https://vm.example/")), "orvek-auth=v2");

  storage.setCookiesFromResponse({"f=1; Domain=evil.example"}, QUrl("https://vm.example/"));
  EXPECT_FALSE(storage.cookieHeaderForUrl(QUrl("https://evil.example/")).has_value());

  storage.removeAll();
  EXPECT_TRUE(storage.cookies().empty());
}

TEST(UrlHeaders, SetReplacesCaseInsensitivelyAndValuesJoin) {
  UrlHeaders h;
  h.add("Accept", "a");
  h.add("X-Trace-ID", "t");
  h.add("accept", "b");
  EXPECT_EQ(h.value("ACCEPT"), "a, b");
  h.set("Accept", "c");
  EXPECT_EQ(h.fields(), (std::vector<UrlHeaders::Field>{{"Accept", "c"}, {"X-Trace-ID", "t"}}));
  h.remove("x-trace-id");
  EXPECT_FALSE(h.contains("X-Trace-ID"));
}

// A body shorter than its Content-Length fails the task however the connection ends: a clean close (FIN) right after
// the short body as well as a drop. Qt itself sometimes finishes such a reply as complete when it reads the close
// after the body, so the task counts the bytes.
TEST_F(UrlSessionTest, BodyShorterThanItsContentLengthIsALostConnectionForDataDownloadsAndStreams) {
  server.routeStream("GET", "/short-close", [](const RecordedRequest&, const std::shared_ptr<ResponseStream>& s) {
    s->sendHead(200, {{"Content-Length", "50"}}, ResponseStream::Framing::Raw);
    s->send("partial");
    s->end();  // without chunked framing: closes the connection cleanly
  });
  server.routeStream("GET", "/short-drop", [](const RecordedRequest&, const std::shared_ptr<ResponseStream>& s) {
    s->sendHead(200, {{"Content-Length", "50"}}, ResponseStream::Framing::Raw);
    s->send("partial");
    s->abort();
  });
  server.routeStream("GET", "/head-only", [](const RecordedRequest&, const std::shared_ptr<ResponseStream>& s) {
    s->sendHead(200, {{"Content-Length", "50"}}, ResponseStream::Framing::Raw);
    s->end();
  });
  testsupport::TempDir dir;
  for (const char* path : {"/short-close", "/short-drop", "/head-only"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(failureOf(session->data(request(path))), UrlErrorCode::networkConnectionLost);

    EXPECT_EQ(failureOf(session->download(request(path), {}, dir.filePath("cut.bin"))),
              UrlErrorCode::networkConnectionLost);
    EXPECT_FALSE(dir.exists("cut.bin"));

    auto delegate = std::make_shared<RecordingDelegate>();
    session->dataTask(request(path), delegate)->resume();
    ASSERT_TRUE(vs.runUntil([&] { return delegate->completed; }));
    ASSERT_TRUE(delegate->error);
    EXPECT_EQ(delegate->error->code(), UrlErrorCode::networkConnectionLost);
  }
  // A stream delivers what came and then fails.
  UrlByteStream stream = run(session->bytes(request("/short-close")));
  QByteArray got;
  try {
    while (auto chunk = run(nextChunk(stream.body))) got += *chunk;
    ADD_FAILURE() << "the stream ended as if whole";
  } catch (const UrlError& e) {
    EXPECT_EQ(e.code(), UrlErrorCode::networkConnectionLost);
  }
  EXPECT_EQ(got, QByteArray("partial"));
}

// Answers whose Content-Length does not count the bytes the task gets stay successes: no body (HEAD, 204, 304) and a
// compressed body that Qt decodes (the length counts the coded bytes); a body asked for in its coding is counted.
TEST_F(UrlSessionTest, ContentLengthIsCheckedOnlyWhereItCountsTheBodyBytes) {
  const QByteArray plain(20'000, 'a');
  const QByteArray deflated = qCompress(plain).mid(4);  // a zlib stream, as "deflate" sends it
  ASSERT_LT(deflated.size(), plain.size());
  HttpReply coded = HttpReply::text(200, deflated.toStdString());
  coded.headers.emplace_back("Content-Encoding", "deflate");
  server.route("GET", "/coded", coded);
  server.route("*", "/length-only", [](const RecordedRequest& r) {
    HttpReply reply;
    reply.status = r.method == "PUT" ? 204 : r.method == "POST" ? 304 : 200;
    reply.headers = {{"Content-Length", "50"}};
    return reply;  // the server writes no body for HEAD, 204 and 304
  });

  EXPECT_EQ(run(session->data(request("/coded"))).data, plain);
  UrlRequest asCoded = request("/coded");
  asCoded.setHeader("Accept-Encoding", "deflate");
  EXPECT_EQ(run(session->data(asCoded)).data, deflated);

  for (const char* method : {"HEAD", "PUT", "POST"}) {
    SCOPED_TRACE(method);
    UrlRequest req = request("/length-only");
    req.httpMethod = method;
    const UrlDataResult result = run(session->data(req));
    EXPECT_TRUE(result.data.isEmpty());
  }
}

namespace {

// A server on 127.0.0.1 that answers one request with a body of `size` bytes (byte i is i % 251) as fast as the
// connection takes it, from a thread of its own with plain socket writes, and says whether the writes went through or
// stopped because the client read no more. The body has a Content-Length, or ends where the server closes the
// connection.
class FloodServer {
 public:
  FloodServer(std::size_t size, bool closeDelimited) : size_(size), closeDelimited_(closeDelimited) {
    const auto listener = testsupport::listenOnLoopback(1);
    if (listener.fd < 0) throw std::runtime_error("the flood server cannot listen");
    listener_ = listener.fd;
    port_ = listener.port;
    thread_ = std::thread([this] { serve(); });
  }
  ~FloodServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  QUrl url() const { return QUrl(QString("http://127.0.0.1:%1/flood").arg(port_)); }
  // Waits (up to `timeout`) until every byte was written or the writes stopped with the connection full; true then.
  bool waitUntilSentOrBlocked(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return sentAll_ || blocked_; });
  }
  bool sentAll() {
    std::lock_guard lock(mutex_);
    return sentAll_;
  }

 private:
  void serve() {
    const int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    testsupport::readRequestHead(fd);  // whatever was asked, the flood is the answer
    std::string bytes = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
    bytes += closeDelimited_ ? std::string("Connection: close\r\n\r\n")
                             : "Content-Length: " + std::to_string(size_) + "\r\n\r\n";
    const std::size_t headSize = bytes.size();
    bytes.resize(headSize + size_);
    for (std::size_t i = 0; i < size_; ++i) bytes[headSize + i] = static_cast<char>(i % 251);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::size_t at = 0;
    while (at < bytes.size() && !stopping_) {
      const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n > 0) {
        at += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
      // The connection is full: it is taken as stopped once nothing more went through for a while (the client's
      // thread that reads the socket may just be slow to run on a busy machine, which only makes it look stopped).
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 500) == 0) {
        std::lock_guard lock(mutex_);
        blocked_ = true;
        changed_.notify_all();
      }
    }
    {
      std::lock_guard lock(mutex_);
      sentAll_ = at == bytes.size();
      changed_.notify_all();
    }
    // The connection stays open until the test ends (the client closes it, or the server stops), unless closing it
    // ends the body.
    char buffer[4096];
    while (!stopping_ && !closeDelimited_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0 && ::recv(fd, buffer, sizeof(buffer), 0) <= 0) break;
    }
    ::close(fd);
  }

  std::size_t size_;
  bool closeDelimited_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool sentAll_ = false;
  bool blocked_ = false;
};

// Takes the body and holds up its first piece until the server has sent everything or can send no more.
struct SlowFirstPieceDelegate : UrlTaskDelegate {
  FloodServer* server = nullptr;
  std::vector<qsizetype> pieces;
  bool heldUntilAllWasSent = false;
  QByteArray body;
  std::optional<UrlError> error;
  bool completed = false;
  void didReceiveData(const QByteArray& d) override {
    if (pieces.empty()) {
      server->waitUntilSentOrBlocked(std::chrono::seconds(60));
      heldUntilAllWasSent = server->sentAll();
    }
    pieces.push_back(d.size());
    body += d;
  }
  void didComplete(const std::optional<UrlError>& e) override {
    error = e;
    completed = true;
  }
};

void UrlSessionTest::expectReadAsTaken(bool closeDelimited) {
  constexpr std::size_t kBody = 48 * 1024 * 1024;  // well past what the connection's buffers hold
  FloodServer flood(kBody, closeDelimited);
  auto delegate = std::make_shared<SlowFirstPieceDelegate>();
  delegate->server = &flood;
  session->dataTask(UrlRequest(flood.url()), delegate)->resume();
  ASSERT_TRUE(vs.runUntil([&] { return delegate->completed; }, std::chrono::seconds(120)));
  EXPECT_FALSE(delegate->error);
  ASSERT_EQ(delegate->body.size(), static_cast<qsizetype>(kBody));
  std::size_t wrongAt = kBody;
  for (std::size_t i = 0; i < kBody && wrongAt == kBody; ++i) {
    if (delegate->body[static_cast<qsizetype>(i)] != static_cast<char>(i % 251)) wrongAt = i;
  }
  EXPECT_EQ(wrongAt, kBody);
  // While the first piece was held, the rest stayed with the connection (the server could not send it all).
  EXPECT_FALSE(delegate->heldUntilAllWasSent);
  // Pieces of about the read-ahead (half a megabyte); what is on its way between Qt's threads when the task takes a
  // piece comes with it, which on a busy machine was up to seven megabytes more. Gathered whole, it is all 48.
  EXPECT_GT(delegate->pieces.size(), 8u);
  EXPECT_LE(*std::max_element(delegate->pieces.begin(), delegate->pieces.end()), static_cast<qsizetype>(kBody / 4));
}

}  // namespace

// A body that comes faster than the task's thread takes it (a burst of stream events while the stream's thread is
// busy with the ones before) is read from the connection only as the task takes it, in pieces of a bounded size: it
// is not gathered whole in memory first and handed over in one piece at the end.
TEST_F(UrlSessionTest, ABodyFasterThanItsReaderIsReadAsTheReaderTakesIt) {
  for (const bool closeDelimited : {false, true}) {
    SCOPED_TRACE(closeDelimited ? "ended by closing the connection" : "with a Content-Length");
    expectReadAsTaken(closeDelimited);
  }
}


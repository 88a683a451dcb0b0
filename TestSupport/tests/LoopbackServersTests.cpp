// The loopback servers and helpers that other modules' tests stand on.
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/LoopbackListener.h"
#include "TestSupport/LoopbackWebSocketServer.h"
#include "TestSupport/Pump.h"
#include "TestSupport/TempDir.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslConfiguration>
#include <QtNetwork/QTcpSocket>
#include <QtWebSockets/QWebSocket>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

using namespace testsupport;

namespace {

// A raw client connection, for checking exactly what goes over the wire.
struct RawClient {
  // Collects everything the server sends, in order and with its framing intact, which a
  // QNetworkReply would hide. The signal handlers capture `this`, so the object has to stay where
  // it was built, and bytes arrive only while the event loop is being pumped.
  QTcpSocket socket;
  QByteArray received;
  bool disconnected = false;

  explicit RawClient(std::uint16_t port) {
    QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, [this] { disconnected = true; });
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    // ASSERT_TRUE returns from its function and cannot be used in a constructor, so a failed
    // connection is recorded here and the test carries on.
    EXPECT_TRUE(pumpUntil([this] { return socket.state() == QAbstractSocket::ConnectedState; }));
  }
  void send(const QByteArray& bytes) {
    socket.write(bytes);
    socket.flush();
  }
  // Looks through everything received since the connection opened, as `received` is not cleared
  // between requests. A needle therefore has to be one that earlier replies did not contain, or
  // the wait ends at once.
  bool waitFor(const QByteArray& needle) {
    return pumpUntil([&] { return received.contains(needle); });
  }
};

}  // namespace

// A refusing port refuses every connection while it lives, and no server made meanwhile (of this program or of one
// running beside it) is given its port.
TEST(RefusingLoopbackPort, RefusesConnectionsAndKeepsItsPortFromServersMadeMeanwhile) {
  const RefusingLoopbackPort offline;
  ASSERT_NE(offline.port(), 0);
  EXPECT_EQ(offline.baseUrl(), "http://127.0.0.1:" + std::to_string(offline.port()));
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(offline.port());
  EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // connect leaves its reason in errno, so this is checked before any other system call can
  // overwrite it. ECONNREFUSED tells a refusal apart from, say, a timeout.
  EXPECT_EQ(errno, ECONNREFUSED);
  ::close(fd);
  // The servers are kept in the vector so that all 20 ports are in use together. If each server
  // were dropped before the next, the system could offer the same free port again and the loop
  // would prove much less.
  std::vector<std::unique_ptr<LoopbackHttpServer>> servers;
  for (int i = 0; i < 20; ++i) {
    servers.push_back(std::make_unique<LoopbackHttpServer>());
    EXPECT_NE(servers.back()->baseUrl(), offline.baseUrl());
  }
}

TEST(LoopbackHttpServer, AnswersRoutesAndCapturesEveryPartOfTheRequest) {
  LoopbackHttpServer server;
  server.route("POST", "/api/echo", [](const RecordedRequest& r) {
    HttpReply reply = HttpReply::json(201, "{\"got\":\"" + r.body + "\"}");
    reply.headers.emplace_back("X-Trace-ID", "t1");
    return reply;
  });

  QNetworkAccessManager nam;
  // The query is chosen to show both forms: the raw text keeps its order and its %2B, while
  // queryItems decodes the value to "x+y" and still lists b before a.
  QNetworkRequest request(server.url("/api/echo?b=2&a=x%2By"));
  request.setRawHeader("Authorization", "Bearer tok");
  request.setHeader(QNetworkRequest::ContentTypeHeader, "text/plain");
  std::unique_ptr<QNetworkReply> reply(nam.post(request, QByteArray("hello")));
  ASSERT_TRUE(pumpUntil([&] { return reply->isFinished(); }));

  EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);
  EXPECT_EQ(reply->rawHeader("X-Trace-ID"), "t1");
  EXPECT_EQ(reply->readAll(), "{\"got\":\"hello\"}");

  ASSERT_EQ(server.requestCount(), 1u);
  const RecordedRequest r = *server.lastRequest();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/api/echo");
  EXPECT_EQ(r.query, "b=2&a=x%2By");
  const std::vector<std::pair<std::string, std::string>> items{{"b", "2"}, {"a", "x+y"}};
  EXPECT_EQ(r.queryItems(), items);
  // The header was sent as "Authorization" and is looked up in lowercase, so this also checks that
  // the lookup ignores case.
  EXPECT_EQ(r.header("authorization"), "Bearer tok");
  EXPECT_EQ(r.body, "hello");

  // A path without a route still gets an answer, a 404, so a mistyped address in a test ends
  // quickly and does not hang.
  std::unique_ptr<QNetworkReply> missing(nam.get(QNetworkRequest(server.url("/nowhere"))));
  ASSERT_TRUE(pumpUntil([&] { return missing->isFinished(); }));
  EXPECT_EQ(missing->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);
}

TEST(LoopbackHttpServer, KeepsConnectionsAliveAndReadsChunkedRequestBodies) {
  LoopbackHttpServer server;
  server.route("*", "/x", [](const RecordedRequest& r) { return HttpReply::text(200, r.method + ":" + r.body); });

  RawClient client(server.port());
  // The body comes as chunks of 3 and 2 bytes and a closing chunk of 0, which the server has to
  // join into "abcde" without the sizes or line breaks.
  client.send("PUT /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
  ASSERT_TRUE(client.waitFor("PUT:abcde"));
  // Sent on the same socket: it is answered only if the server consumed the chunked body exactly
  // to its end, since leftover bytes would be read as the start of this request.
  client.send("GET /x HTTP/1.1\r\nHost: a\r\n\r\n");
  ASSERT_TRUE(client.waitFor("GET:"));

  EXPECT_EQ(server.connectionCount(), 1);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, "abcde");
  EXPECT_EQ(requests[1].connection, requests[0].connection);
}

TEST(LoopbackHttpServer, ChunkedReplySendsEachChunkOnItsOwn) {
  LoopbackHttpServer server;
  HttpReply reply;
  reply.framing = BodyFraming::Chunked;
  reply.chunks = {"one", "three"};
  server.route("GET", "/c", reply);

  RawClient client(server.port());
  client.send("GET /c HTTP/1.1\r\nHost: a\r\n\r\n");
  // The zero-length chunk ends the body, so once it is here the whole reply has arrived and can be
  // compared.
  ASSERT_TRUE(client.waitFor("0\r\n\r\n"));
  EXPECT_TRUE(client.received.contains("Transfer-Encoding: chunked\r\n"));
  // The leading blank line is the end of the head, so the match proves that nothing precedes the
  // first chunk and that "one" and "three" were not merged into a single chunk of 8.
  EXPECT_TRUE(client.received.endsWith("\r\n\r\n3\r\none\r\n5\r\nthree\r\n0\r\n\r\n"));
}

TEST(LoopbackHttpServer, StreamsAreDrivenByTheTestAndReportWhoClosed) {
  LoopbackHttpServer server;
  server.routeStream("GET", "/api/stream2");

  RawClient client(server.port());
  client.send("GET /api/stream2?last_sequence_id=4 HTTP/1.1\r\nHost: a\r\n\r\n");
  ASSERT_TRUE(pumpUntil([&] { return server.streamCount() == 1; }));
  auto stream = server.stream(0);
  EXPECT_EQ(stream->request().query, "last_sequence_id=4");

  // Stalled: nothing has been sent yet.
  testsupport::pumpPending();
  // The request has been recorded, yet not even a status line is out: a stream route sends nothing
  // until the test tells it to. This lets a test hold a client in the state of waiting for an
  // answer.
  EXPECT_TRUE(client.received.isEmpty());

  stream->sendSseHead();
  stream->send("data: {\"a\":");
  ASSERT_TRUE(client.waitFor("data: {\"a\":"));
  EXPECT_TRUE(client.received.contains("Content-Type: text/event-stream"));
  // The text is 11 bytes long, hence the chunk size "b" in hexadecimal. The half-finished event
  // goes out as a chunk of its own and is not held back until the event is complete.
  EXPECT_TRUE(client.received.contains("b\r\ndata: {\"a\":\r\n"));

  // Dropped in the middle of the event.
  stream->abort();
  ASSERT_TRUE(pumpUntil([&] { return client.disconnected; }));
  ASSERT_TRUE(pumpUntil([&] { return stream->isClosed(); }));
  EXPECT_FALSE(stream->closedByClient());

  // A second stream closed by the client.
  RawClient second(server.port());
  second.send("GET /api/stream2 HTTP/1.1\r\nHost: a\r\n\r\n");
  ASSERT_TRUE(pumpUntil([&] { return server.streamCount() == 2; }));
  // The same ending seen from the other side: here the client leaves first, and closedByClient has
  // to tell this from the abort above.
  second.socket.disconnectFromHost();
  ASSERT_TRUE(pumpUntil([&] { return server.stream(1)->isClosed(); }));
  EXPECT_TRUE(server.stream(1)->closedByClient());
}

TEST(LoopbackHttpServer, EndedChunkedStreamLeavesTheConnectionForTheNextRequest) {
  LoopbackHttpServer server;
  server.routeStream("GET", "/s", [](const RecordedRequest&, const std::shared_ptr<ResponseStream>& s) {
    s->sendHead(200, {{"Content-Type", "text/plain"}});
    s->send("part");
    s->end();
  });
  server.route("GET", "/after", HttpReply::text(200, "after-body"));

  RawClient client(server.port());
  // Both requests go out in one write, so the second is already waiting at the server while the
  // first is answered by a stream. Its reply must come after the stream's end.
  client.send("GET /s HTTP/1.1\r\nHost: a\r\n\r\nGET /after HTTP/1.1\r\nHost: a\r\n\r\n");
  ASSERT_TRUE(client.waitFor("after-body"));
  // The next status line follows the closing chunk directly. Any stray byte between the two would
  // break the client's reading of the second reply.
  EXPECT_TRUE(client.received.contains("4\r\npart\r\n0\r\n\r\nHTTP/1.1 200 OK"));
  EXPECT_EQ(server.connectionCount(), 1);
}

// The client's requests go through a network access manager that belongs to the application. One still running as
// the server goes fails the test, named; one that ended does not.
TEST(LoopbackHttpServer, FailsATestThatEndsWithARequestOfTheClientStillRunning) {
  // Declared before the replies so that it is destroyed after them. Replies are children of their
  // manager, which would otherwise delete them first and leave the unique_ptrs to delete them
  // again.
  std::unique_ptr<QNetworkAccessManager> manager(new QNetworkAccessManager(QCoreApplication::instance()));
  auto server = std::make_unique<LoopbackHttpServer>();
  // Read now because the server is gone by the time the failure message is checked for it.
  const std::uint16_t port = server->port();
  server->route("GET", "/done", HttpReply::text(200, "ok"));
  server->routeStream("GET", "/held");
  std::unique_ptr<QNetworkReply> done(manager->get(QNetworkRequest(server->url("/done"))));
  ASSERT_TRUE(pumpUntil([&] { return done->isFinished(); }));
  // The finished reply object still exists at this point, so being finished is what takes a
  // request off the list, not being deleted.
  EXPECT_TRUE(server->clientRequestsInFlight().empty());

  // The answer's head has come, so the client does not send the request again when the connection drops.
  std::unique_ptr<QNetworkReply> held(manager->get(QNetworkRequest(server->url("/held?part=1"))));
  ASSERT_TRUE(pumpUntil([&] { return server->streamCount() == 1; }));
  server->stream(0)->sendHead(200, {{"Content-Type", "text/plain"}});
  ASSERT_TRUE(pumpUntil([&] { return held->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid(); }));
  EXPECT_EQ(server->clientRequestsInFlight(), std::vector<std::string>{"GET /held?part=1"});

  ::testing::TestPartResultArray failures;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    // Destroying the server is expected to report a failure. The reporter catches it in
    // `failures`, so that it does not fail this test, but only when it is raised on this thread.
    server.reset();
  }
  ASSERT_TRUE(pumpUntil([&] { return held->isFinished(); }));
  // Exactly one failure: the held request is reported, and the finished "/done" adds none.
  ASSERT_EQ(failures.size(), 1);
  const std::string message = failures.GetTestPartResult(0).message();
  EXPECT_NE(message.find("GET /held?part=1"), std::string::npos) << message;
  EXPECT_NE(message.find(std::to_string(port)), std::string::npos) << message;
}

TEST(LoopbackHttpServer, AnswersNonHttpWith400AndCloses) {
  LoopbackHttpServer server;
  RawClient client(server.port());
  // The length is passed explicitly because the data holds a zero byte, where a plain C string
  // would end after four bytes.
  client.send(QByteArray("\x16\x03\x01\x00\x05hello", 10));
  ASSERT_TRUE(pumpUntil([&] { return client.disconnected; }));
  EXPECT_TRUE(client.received.startsWith("HTTP/1.1 400 Bad Request\r\n"));
  // Input that does not parse as HTTP is answered but not recorded, so it cannot disturb a test
  // that counts requests.
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST(LoopbackHttpServer, SpeaksTlsWithTheGivenCertificate) {
  const auto identity = makeSelfSignedTlsIdentity();
  if (!identity) GTEST_SKIP() << "the openssl command is not installed";
  LoopbackHttpServer server(*identity);
  server.route("GET", "/x", HttpReply::text(200, "over tls"));
  // rfind with position 0 can match only at the very start, which makes this a prefix test; the
  // port after it varies.
  EXPECT_EQ(server.baseUrl().rfind("https://127.0.0.1:", 0), 0u);

  // A client that trusts exactly this certificate gets the answer.
  QNetworkAccessManager nam;
  QNetworkRequest request(server.url("/x"));
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  // This replaces the list of accepted authorities for the one request, so the self-signed
  // certificate passes ordinary verification and no TLS error has to be ignored. It must be set
  // before get, which takes the request as it then is.
  tls.setCaCertificates({QSslCertificate(QByteArray::fromStdString(identity->certificatePem))});
  request.setSslConfiguration(tls);
  std::unique_ptr<QNetworkReply> reply(nam.get(request));
  ASSERT_TRUE(pumpUntil([&] { return reply->isFinished(); }));
  EXPECT_EQ(reply->error(), QNetworkReply::NoError) << reply->errorString().toStdString();
  EXPECT_EQ(reply->readAll(), "over tls");
  EXPECT_EQ(server.requestCount(), 1u);
}

TEST(LoopbackWebSocketServer, EchoesScriptsRepliesCapturesHandshakeAndCloses) {
  LoopbackWebSocketServer server;
  server.setEcho(true);
  server.onConnect([](const WsConnectionInfo&) { return std::vector<WsMessage>{WsMessage::text("hello")}; });
  // Echo and handler work side by side: a text message brings back only its echo, while a binary
  // one brings its echo and the text "got binary".
  server.onMessage([](const WsMessage& m) {
    return m.binary ? std::vector<WsMessage>{WsMessage::text("got binary")} : std::vector<WsMessage>{};
  });

  QWebSocket client;
  std::vector<std::string> texts;
  std::vector<QByteArray> binaries;
  bool closed = false;
  QObject::connect(&client, &QWebSocket::textMessageReceived, [&](const QString& t) { texts.push_back(t.toStdString()); });
  QObject::connect(&client, &QWebSocket::binaryMessageReceived, [&](const QByteArray& b) { binaries.push_back(b); });
  QObject::connect(&client, &QWebSocket::disconnected, [&] { closed = true; });
  QNetworkRequest request(server.url("/terminal/ws/0?name=a%20b&cols=80"));
  request.setRawHeader("Cookie", "orvek-auth=secret");
  client.open(request);
  ASSERT_TRUE(pumpUntil([&] { return !texts.empty(); }));
  EXPECT_EQ(texts[0], "hello");

  client.sendTextMessage(QStringLiteral("{\"type\":\"input\"}"));
  client.sendBinaryMessage(QByteArray("\x01\x02", 2));
  // Three texts are the greeting, the echoed input and the handler's answer; the one binary
  // message is the echo. Waiting for both counts matters because texts and binaries arrive through
  // separate signals.
  ASSERT_TRUE(pumpUntil([&] { return texts.size() == 3 && binaries.size() == 1; }));
  EXPECT_EQ(texts[1], "{\"type\":\"input\"}");
  EXPECT_EQ(texts[2], "got binary");
  EXPECT_EQ(binaries[0], QByteArray("\x01\x02", 2));

  const auto infos = server.connections();
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].path, "/terminal/ws/0");
  EXPECT_EQ(infos[0].query, "name=a%20b&cols=80");
  EXPECT_EQ(infos[0].header("cookie"), "orvek-auth=secret");
  const auto messages = server.messages();
  // Only what the client sent is recorded: two messages, although the server sent four of its own.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_FALSE(messages[0].binary);
  EXPECT_TRUE(messages[1].binary);

  // The connection is addressed as 1 here, although it is entry 0 of connections(). The code 4001
  // lies in the range that WebSocket leaves to applications, and must reach the client unchanged
  // together with its reason.
  server.close(1, 4001, "exited");
  ASSERT_TRUE(pumpUntil([&] { return closed; }));
  EXPECT_EQ(static_cast<int>(client.closeCode()), 4001);
  EXPECT_EQ(client.closeReason(), QStringLiteral("exited"));
}

TEST(LoopbackWebSocketServer, RecordsTheClientsCloseCode) {
  LoopbackWebSocketServer server;
  QWebSocket client;
  client.open(server.url("/api/exec-ws"));
  ASSERT_TRUE(pumpUntil([&] { return client.state() == QAbstractSocket::ConnectedState; }));
  client.close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("bye"));
  ASSERT_TRUE(pumpUntil([&] { return server.closes().size() == 1; }));
  // CloseCodeGoingAway is 1001 on the wire. The server has to report the client's own code and
  // reason, and must no longer count the connection as open.
  EXPECT_EQ(server.closes()[0].code, 1001);
  EXPECT_EQ(server.closes()[0].reason, "bye");
  EXPECT_EQ(server.openConnectionCount(), 0);
}

TEST(TempDir, WritesReadsAndRemovesItsFolder) {
  // Declared outside the inner scope because the folder's path is needed after the TempDir that
  // owned it is gone.
  std::string path;
  {
    TempDir dir;
    path = dir.path();
    // The content has a zero byte in the middle, so it survives only if writing and reading go by
    // length. The explicit 3 is needed here too, or the string would stop at "x".
    const std::string file = dir.writeFile("sub/a.bin", std::string("x\0y", 3));
    EXPECT_EQ(file, path + "/sub/a.bin");
    EXPECT_EQ(dir.readFile("sub/a.bin"), std::string("x\0y", 3));
    EXPECT_FALSE(dir.readFile("missing").has_value());
    EXPECT_TRUE(dir.exists("sub"));
  }
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path)));
}


// Servers made one after another in one process, each gone before the next, never share a port: the client's
// process-wide state keyed by origin (decoded images, the HTTP cache, pooled connections) would otherwise answer a
// later test from an earlier one's server. Each kind of loopback server, the plain listener among them.
TEST(LoopbackServers, EachServerOfAProcessListensAtAPortOfItsOwn) {
  // Each function makes a server, takes its port and lets the server go before returning. In the
  // first two the temporary lives until the end of the return expression, so port() still reads a
  // live server.
  const std::vector<std::pair<const char*, std::function<std::uint16_t()>>> kinds{
      {"HTTP", [] { return LoopbackHttpServer().port(); }},
      {"WebSocket", [] { return LoopbackWebSocketServer().port(); }},
      {"listener",
       [] {
         const auto listener = listenOnLoopback(1);
         if (listener.fd >= 0) ::close(listener.fd);
         return listener.port;
       }},
  };
  std::set<std::uint16_t> ports;
  // 200 rounds of three kinds give 600 ports, all of which must differ. One set is shared by the
  // kinds, so a WebSocket server given the port of an earlier HTTP server fails as well.
  for (int round = 0; round < 200; ++round) {
    for (const auto& [kind, listen] : kinds) {
      const std::uint16_t port = listen();
      ASSERT_NE(port, 0) << kind;
      // insert reports false in `second` when the port is already in the set, which is how a
      // repeat shows up.
      EXPECT_TRUE(ports.insert(port).second) << kind << " server " << round << " at port " << port << ", given before";
    }
  }
}

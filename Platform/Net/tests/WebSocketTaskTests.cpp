// WebSocket tasks against a real loopback WebSocket server, with time on a virtual clock.
#include "Platform/Net/UrlSession.h"
#include "Platform/VirtualScheduler.h"
#include "Platform/Net/WebSocketTask.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/LoopbackWebSocketServer.h"
#include "TestSupport/WritingWebSocketPeer.h"

#include <QtCore/QCoreApplication>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpSocket>

#include <gtest/gtest.h>

#include <optional>
#include <thread>


using namespace platform;
using testsupport::LoopbackWebSocketServer;
using testsupport::WsMessage;

namespace {

struct RecordingSocketDelegate : WebSocketTaskDelegate {
  bool opened = false;
  std::optional<int> closedWith;
  QByteArray closeReason;
  bool completed = false;
  std::optional<UrlError> error;
  void didOpen(const std::string&) override { opened = true; }
  void didClose(int code, const QByteArray& reason) override {
    closedWith = code;
    closeReason = reason;
  }
  void didComplete(const std::optional<UrlError>& e) override {
    completed = true;
    error = e;
  }
};

class WebSocketTaskTest : public ::testing::Test {
 protected:
  VirtualScheduler vs;
  ScopedScheduler installed{vs};
  LoopbackWebSocketServer server;
  std::shared_ptr<UrlSession> session = UrlSession::create(UrlSessionConfiguration::ephemeral());
  std::shared_ptr<RecordingSocketDelegate> delegate = std::make_shared<RecordingSocketDelegate>();

  // Running tasks keep themselves alive until they end: end them all, and wait until their sockets are gone.
  void TearDown() override {
    session->invalidateAndCancel();
    EXPECT_TRUE(vs.runUntil([] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return WebSocketTask::liveSocketCount() == 0;
    }));
  }

  std::shared_ptr<WebSocketTask> open(std::string_view path = "/api/exec-ws") {
    auto task = session->webSocketTask(UrlRequest(server.url(path)), delegate);
    task->resume();
    return task;
  }

  template <typename T>
  T run(QCoro::Task<T>&& task) {
    return testsupport::runTask(vs, std::move(task));
  }

  // Receives one message with the callback form.
  WebSocketTask::ReceiveResult receiveOne(WebSocketTask& task) {
    std::optional<WebSocketTask::ReceiveResult> result;
    task.receive([&](WebSocketTask::ReceiveResult r) { result = std::move(r); });
    EXPECT_TRUE(vs.runUntil([&] { return result.has_value(); }));
    return result.value_or(WebSocketTask::ReceiveResult(UrlError(UrlErrorCode::unknown)));
  }
};

}  // namespace

TEST_F(WebSocketTaskTest, SendsAndReceivesTextAndBinaryInOrderAndQueuesSendsMadeBeforeOpening) {
  server.setEcho(true);
  auto task = open();
  // Sent before the socket is open: they wait and go out in order.
  std::vector<std::optional<UrlError>> sendResults;
  task->send(WebSocketMessage::text(R"({"type":"init"})"), [&](std::optional<UrlError> e) { sendResults.push_back(e); });
  task->send(WebSocketMessage::binary(QByteArray("\x00\x01", 2)), [&](std::optional<UrlError> e) { sendResults.push_back(e); });
  ASSERT_TRUE(vs.runUntil([&] { return delegate->opened && sendResults.size() == 2; }));
  EXPECT_FALSE(sendResults[0].has_value());
  EXPECT_FALSE(sendResults[1].has_value());

  const auto first = receiveOne(*task);
  ASSERT_TRUE(std::holds_alternative<WebSocketMessage>(first));
  EXPECT_EQ(std::get<WebSocketMessage>(first), WebSocketMessage::text(R"({"type":"init"})"));
  const auto second = receiveOne(*task);
  ASSERT_TRUE(std::holds_alternative<WebSocketMessage>(second));
  EXPECT_EQ(std::get<WebSocketMessage>(second), WebSocketMessage::binary(QByteArray("\x00\x01", 2)));

  const auto messages = server.messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_FALSE(messages[0].binary);
  EXPECT_TRUE(messages[1].binary);

  // The coroutine forms.
  run(task->send(WebSocketMessage::text("again"), CancellationToken()));
  EXPECT_EQ(run(task->receive(CancellationToken())).string(), "again");
}

TEST_F(WebSocketTaskTest, ServerCloseReportsItsCodeAndFailsReceives) {
  auto task = open();
  ASSERT_TRUE(vs.runUntil([&] { return delegate->opened; }));
  server.close(1, 4001, "shell exited");
  const auto result = receiveOne(*task);
  ASSERT_TRUE(std::holds_alternative<UrlError>(result));
  ASSERT_TRUE(vs.runUntil([&] { return delegate->completed; }));
  EXPECT_EQ(delegate->closedWith, 4001);
  EXPECT_EQ(delegate->closeReason, QByteArray("shell exited"));
  EXPECT_FALSE(delegate->error.has_value());
  EXPECT_EQ(task->closeCode(), 4001);
  EXPECT_EQ(task->state(), WebSocketTask::State::completed);
  // Later receives fail at once too.
  EXPECT_TRUE(std::holds_alternative<UrlError>(receiveOne(*task)));
}

TEST_F(WebSocketTaskTest, DroppedConnectionFailsWithoutACloseCode) {
  auto task = open();
  ASSERT_TRUE(vs.runUntil([&] { return delegate->opened; }));
  server.abort(1);
  const auto result = receiveOne(*task);
  ASSERT_TRUE(std::holds_alternative<UrlError>(result));
  EXPECT_EQ(std::get<UrlError>(result).code(), UrlErrorCode::networkConnectionLost);
  ASSERT_TRUE(vs.runUntil([&] { return delegate->completed; }));
  EXPECT_FALSE(delegate->closedWith.has_value());
  EXPECT_EQ(task->closeCode(), 0);
}

TEST_F(WebSocketTaskTest, CancelWithACodeClosesTheSocketAndFailsWaitingWork) {
  auto task = open();
  ASSERT_TRUE(vs.runUntil([&] { return delegate->opened; }));
  std::optional<WebSocketTask::ReceiveResult> waiting;
  task->receive([&](WebSocketTask::ReceiveResult r) { waiting = std::move(r); });
  task->cancel(1000, "bye");
  ASSERT_TRUE(vs.runUntil([&] { return waiting.has_value() && delegate->completed; }));
  ASSERT_TRUE(std::holds_alternative<UrlError>(*waiting));
  EXPECT_EQ(std::get<UrlError>(*waiting).code(), UrlErrorCode::cancelled);
  EXPECT_EQ(delegate->error->code(), UrlErrorCode::cancelled);
  EXPECT_EQ(task->closeCode(), 1000);
  ASSERT_TRUE(vs.runUntil([&] { return server.closes().size() == 1; }));
  EXPECT_EQ(server.closes()[0].code, 1000);
  EXPECT_EQ(server.closes()[0].reason, "bye");
}

TEST_F(WebSocketTaskTest, CancelWhileTheServerIsWritingFinishesTheClosingHandshake) {
  // The server writes without pause and, after the client's close frame, sends the rest of what it was writing
  // before its own close frame. A client that closes its socket right after its close frame has data arriving on a
  // closed socket, the connection is reset, and the server sees it dropped instead of closed.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    testsupport::WritingWebSocketPeer peer;
    auto roundDelegate = std::make_shared<RecordingSocketDelegate>();
    auto task = session->webSocketTask(UrlRequest(peer.url()), roundDelegate);
    task->resume();
    ASSERT_TRUE(vs.runUntil([&] { return roundDelegate->opened; }));
    ASSERT_TRUE(std::holds_alternative<WebSocketMessage>(receiveOne(*task)));
    task->cancel(1001, {});
    ASSERT_TRUE(vs.runUntil([&] { return roundDelegate->completed; }));
    EXPECT_EQ(roundDelegate->error->code(), UrlErrorCode::cancelled);
    std::optional<testsupport::WritingWebSocketPeer::Outcome> outcome;
    std::thread waiter([&] { outcome = peer.waitForEnd(); });
    // The socket stays until the server has ended the connection, well within the grace period (whose clock stands).
    EXPECT_TRUE(vs.runUntil([] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return WebSocketTask::liveSocketCount() == 0;
    }));
    waiter.join();
    ASSERT_TRUE(outcome && outcome->ended);
    EXPECT_EQ(outcome->closeCode, 1001);
    EXPECT_TRUE(outcome->clean) << outcome->failure;
  }
}

TEST_F(WebSocketTaskTest, CancelBeforeOpeningEndsTheTaskWithoutLeavingASocket) {
  // Cancelled while the socket is still connecting (the teardown checks that no socket is left behind).
  auto task = open();
  task->cancel(1000, {});
  ASSERT_TRUE(vs.runUntil([&] { return delegate->completed; }));
  EXPECT_FALSE(delegate->opened);
  EXPECT_EQ(delegate->error->code(), UrlErrorCode::cancelled);
  EXPECT_EQ(task->state(), WebSocketTask::State::completed);

  // Cancelled before it was resumed: it never connects, and resuming it afterwards does nothing.
  auto idle = std::make_shared<RecordingSocketDelegate>();
  auto never = session->webSocketTask(UrlRequest(server.url("/x")), idle);
  never->cancel();
  never->resume();
  ASSERT_TRUE(vs.runUntil([&] { return idle->completed; }));
  EXPECT_EQ(idle->error->code(), UrlErrorCode::cancelled);
  vs.runUntilIdle();
  EXPECT_TRUE(std::holds_alternative<UrlError>(receiveOne(*never)));
}

TEST_F(WebSocketTaskTest, PingIsAnsweredByAPong) {
  auto task = open();
  std::optional<std::optional<UrlError>> pong;
  task->sendPing([&](std::optional<UrlError> e) { pong = e; });  // made before opening: sent once open
  ASSERT_TRUE(vs.runUntil([&] { return pong.has_value(); }));
  EXPECT_FALSE(pong->has_value());
}

TEST_F(WebSocketTaskTest, OpeningFailuresCompleteTheTaskWithAnError) {
  // Bound without listening (and not shared) until the test ends, so no server of a test running beside it takes it.
  QTcpSocket refusing;
  ASSERT_TRUE(refusing.bind(QHostAddress::LocalHost, 0, QAbstractSocket::DontShareAddress));
  const auto port = refusing.localPort();
  auto refused = session->webSocketTask(UrlRequest(QUrl(QString("ws://127.0.0.1:%1/x").arg(port))), delegate);
  refused->resume();
  std::optional<std::optional<UrlError>> sent;
  refused->send(WebSocketMessage::text("never"), [&](std::optional<UrlError> e) { sent = e; });
  ASSERT_TRUE(vs.runUntil([&] { return delegate->completed && sent.has_value(); }));
  EXPECT_EQ(delegate->error->code(), UrlErrorCode::cannotConnectToHost);
  EXPECT_TRUE(sent->has_value());

  auto other = std::make_shared<RecordingSocketDelegate>();
  session->webSocketTask(UrlRequest(QUrl("ftp://127.0.0.1/x")), other)->resume();
  ASSERT_TRUE(vs.runUntil([&] { return other->completed; }));
  EXPECT_EQ(other->error->code(), UrlErrorCode::unsupportedUrl);
}

TEST_F(WebSocketTaskTest, OpeningRequestCarriesHeadersAndTheSessionsCookies) {
  HttpCookie cookie{"orvek-auth", "cookie-value"};
  cookie.domain = "127.0.0.1";
  session->configuration().cookieStorage->setCookie(cookie);
  UrlRequest req(server.url("/terminal/ws/0?name=a%2Bb"));
  req.setHeader("Authorization", "Bearer tok");
  req.setHeader("X-Orvek-Client", "linux v1");
  session->webSocketTask(req, delegate)->resume();
  ASSERT_TRUE(vs.runUntil([&] { return delegate->opened; }));
  const auto info = server.connections().at(0);
  EXPECT_EQ(info.path, "/terminal/ws/0");
  EXPECT_EQ(info.query, "name=a%2Bb");
  EXPECT_EQ(info.header("Cookie"), "orvek-auth=cookie-value");
  EXPECT_EQ(info.header("Authorization"), "Bearer tok");
  EXPECT_EQ(info.header("X-Orvek-Client"), "linux v1");
}

TEST_F(WebSocketTaskTest, CancelledCoroutineReceiveTakesNoMessage) {
  auto task = open();
  ASSERT_TRUE(vs.runUntil([&] { return delegate->opened; }));
  CancellationToken token;
  auto waiting = task->receive(token);
  vs.runUntilIdle();
  token.cancel();
  EXPECT_THROW(run(std::move(waiting)), CancellationError);
  server.sendText(1, "kept");
  EXPECT_EQ(run(task->receive(CancellationToken())).string(), "kept");
}

TEST_F(WebSocketTaskTest, RefusedOrSilentHandshakeFails) {
  testsupport::LoopbackHttpServer http;
  http.route("GET", "/refused", testsupport::HttpReply::text(401, "no"));
  http.routeStream("GET", "/silent");
  const QString base = QString("ws://127.0.0.1:%1").arg(http.port());

  auto refused = session->webSocketTask(UrlRequest(QUrl(base + "/refused")), delegate);
  EXPECT_EQ(refused->responseStatusCode(), std::nullopt);
  refused->resume();
  ASSERT_TRUE(vs.runUntil([&] { return delegate->completed; }));
  EXPECT_EQ(delegate->error->code(), UrlErrorCode::badServerResponse);
  EXPECT_FALSE(delegate->opened);
  EXPECT_EQ(http.lastRequest()->header("Upgrade"), "websocket");
  EXPECT_EQ(refused->responseStatusCode(), 401);  // read from the socket layer's error text

  auto silent = std::make_shared<RecordingSocketDelegate>();
  UrlRequest req(QUrl(base + "/silent"));
  req.timeoutInterval = 60;
  session->webSocketTask(req, silent)->resume();
  ASSERT_TRUE(vs.runUntil([&] { return http.streamCount() == 1; }));
  vs.advance(59.0);
  EXPECT_FALSE(silent->completed);
  vs.advance(2.0);
  ASSERT_TRUE(vs.runUntil([&] { return silent->completed; }));
  EXPECT_EQ(silent->error->code(), UrlErrorCode::timedOut);

  // An accepted upgrade answers 101; a connection nobody answers has no status.
  auto accepted = open();
  ASSERT_TRUE(vs.runUntil([&] { return this->delegate->opened; }));
  EXPECT_EQ(accepted->responseStatusCode(), 101);
}

TEST(WebSocketHandshakeStatus, ReadFromTheSocketLayersText) {
  struct Case {
    std::string_view text;
    std::optional<int> status;
  };
  for (const auto& c : {
           Case{"QWebSocketPrivate::processHandshake: Unhandled http status code: 401 (Unauthorized).", 401},
           Case{"QWebSocketPrivate::processHandshake: Unhandled http status code: 503 ().", 503},
           Case{"Unhandled HTTP status code: 404 (Not Found).", 404},
           Case{"Unhandled http status code: 4010 (x).", std::nullopt},
           Case{"Unhandled http status code: 42 (x).", std::nullopt},
           Case{"Unhandled http status code: 999 (x).", std::nullopt},
           Case{"Unhandled http status code:  (x).", std::nullopt},
           Case{"Unhandled http status code: ", std::nullopt},
           Case{"QWebSocketPrivate::processHandshake: Unknown error condition encountered. Aborting connection.",
                std::nullopt},
           Case{"Connection refused", std::nullopt},
           Case{"", std::nullopt},
       }) {
    EXPECT_EQ(WebSocketTask::handshakeStatusInErrorText(c.text), c.status) << c.text;
  }
}

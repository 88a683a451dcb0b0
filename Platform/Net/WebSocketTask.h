#pragma once

// WebSocket tasks of a UrlSession (QtWebSockets underneath).
//
//   auto task = session->webSocketTask(platform::UrlRequest(QUrl("wss://host/api/exec-ws?cmd=sh")), delegate);
//   task->resume();                                            // opens; delegate->didOpen follows
//   task->send(platform::WebSocketMessage::text("{...}"), [](std::optional<platform::UrlError> e) { ... });
//   task->receive([](platform::WebSocketTask::ReceiveResult r) { ... });   // one message per call, in order
//   task->sendPing([](std::optional<platform::UrlError> e) { ... });        // called on the pong (or the failure)
//   task->cancel(1000, {});                                   // closes with that code
//
// Messages sent or pings made before the socket is open wait and go out once it opens. Received messages wait in
// order until a receive() takes them. All callbacks run on the task's executor (the thread that created it),
// asynchronously and in order.
//
// How a task ends:
// - the server closes with a close frame: closeCode() holds its code, delegate->didClose(code, reason), then
//   didComplete(no error); waiting and later receives fail with networkConnectionLost;
// - cancel(code, reason): a close frame with that code is sent, closeCode() is that code, waiting receives, sends
//   and pings fail with cancelled, and didComplete(cancelled) follows;
// - the connection drops or cannot be opened (refused, handshake refused, TLS, timeout of the request while
//   opening): didComplete(that error); closeCode() stays 0.
// In-process protocol handlers do not apply to WebSocket tasks.
//
// A session's cookies matching the URL (ws like http, wss like https) are sent with the opening request, and a
// "Bearer" credential only goes to wss or to ws on a loopback host (as for HTTP).

#include "Platform/Cancellation.h"
#include "Platform/Net/UrlError.h"
#include "Platform/Net/UrlRequest.h"

#include <QCoroTask>
#include <QtCore/QByteArray>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace platform {

struct WebSocketMessage {
  enum class Kind { text, binary };
  Kind kind = Kind::text;
  QByteArray data;  // UTF-8 for text messages

  static WebSocketMessage text(std::string_view s) {
    return WebSocketMessage{Kind::text, QByteArray(s.data(), static_cast<qsizetype>(s.size()))};
  }
  static WebSocketMessage binary(QByteArray bytes) { return WebSocketMessage{Kind::binary, std::move(bytes)}; }
  bool isText() const { return kind == Kind::text; }
  std::string string() const { return data.toStdString(); }
  friend bool operator==(const WebSocketMessage&, const WebSocketMessage&) = default;
};

// Events of one WebSocket task, on the task's executor.
class WebSocketTaskDelegate {
 public:
  virtual ~WebSocketTaskDelegate() = default;
  // The opening handshake succeeded; `protocol` is the negotiated subprotocol ("" when none).
  virtual void didOpen(const std::string& protocol) {}
  // The server closed the socket with a close frame.
  virtual void didClose(int closeCode, const QByteArray& reason) {}
  // The task ended (see the header comment); called exactly once.
  virtual void didComplete(const std::optional<UrlError>& error) {}
};

class WebSocketTask {
 public:
  enum class State { suspended, running, canceling, completed };
  using ReceiveResult = std::variant<WebSocketMessage, UrlError>;
  using Completion = std::function<void(std::optional<UrlError>)>;

  virtual ~WebSocketTask() = default;
  virtual std::uint64_t taskIdentifier() const = 0;
  virtual const UrlRequest& originalRequest() const = 0;
  virtual State state() const = 0;

  // Opens the socket (once). Any thread.
  virtual void resume() = 0;
  // Sends one message; `completion` (optional) reports the outcome. Any thread.
  virtual void send(WebSocketMessage message, Completion completion = {}) = 0;
  // Takes the next received message (or the error that ended the task). Any thread.
  virtual void receive(std::function<void(ReceiveResult)> completion) = 0;
  // Sends a ping; `pongHandler` gets no error when the pong arrives, else the error that ended the task.
  virtual void sendPing(Completion pongHandler) = 0;
  // Closes with a close code (1000 normal) and reason. Any thread.
  virtual void cancel(int closeCode, QByteArray reason) = 0;
  // Closes with 1001 (going away).
  void cancel() { cancel(1001, {}); }

  // The close code (the server's, or the one given to cancel); 0 while there is none.
  virtual int closeCode() const = 0;
  virtual QByteArray closeReason() const = 0;

  // The HTTP status of the opening handshake's answer: 101 once the upgrade was accepted, the status a server
  // answered with instead; none before an answer, and when none came (a refused connection, a time-out).
  virtual std::optional<int> responseStatusCode() const { return std::nullopt; }
  // The status in the socket layer's text for a refused upgrade ("...: Unhandled http status code: 401
  // (Unauthorized)."), which is where that layer reports it; none in any other text.
  static std::optional<int> handshakeStatusInErrorText(std::string_view text);

  // Sockets of tasks in this process that still exist (open, or closing); for diagnostics and tests.
  static int liveSocketCount();

  // Coroutine forms, for use on the task's executor: throw UrlError on failure, CancellationError when the token
  // fires (the task goes on; a receive given up this way takes no message).
  QCoro::Task<void> send(WebSocketMessage message, CancellationToken token);
  QCoro::Task<WebSocketMessage> receive(CancellationToken token);

 protected:
  // A receive that can be withdrawn while it waits: returns its id; withdrawReceive is true when it was still waiting
  // (its completion will then never run).
  virtual std::uint64_t enqueueReceive(std::function<void(ReceiveResult)> completion) = 0;
  virtual bool withdrawReceive(std::uint64_t id) = 0;
  // Puts a message back in front of the received ones (for a receive given up after the message was handed over).
  virtual void requeueFront(WebSocketMessage message) = 0;
};

}  // namespace platform

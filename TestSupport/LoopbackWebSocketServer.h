// A WebSocket server on 127.0.0.1 for tests (plain "ws://", ephemeral port).
//
// Threading: like LoopbackHttpServer it runs on a thread of its own; the scripted handlers run there, every other call
// may be made from any thread. Pings from clients are answered by the WebSocket layer itself.
//
//   testsupport::LoopbackWebSocketServer server;
//   server.setEcho(true);                                   // every message comes back unchanged
//   server.onMessage([](const testsupport::WsMessage& m) {  // or scripted replies
//     return std::vector<testsupport::WsMessage>{testsupport::WsMessage::text("ack")};
//   });
//   ... client connects to server.url("/terminal/ws/0?name=a")
//   pumpUntil([&] { return server.messages().size() == 1; });
//   server.close(1, 4001, "exited");                        // close connection 1 with a code
#pragma once

#include "TestSupport/LoopbackHttpServer.h"

#include <QtCore/QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct WsMessage {
  bool binary = false;
  std::string data;
  int connection = 0;  // 1-based connection number (received messages only)

  static WsMessage text(std::string data) { return WsMessage{false, std::move(data), 0}; }
  static WsMessage binaryMessage(std::string data) { return WsMessage{true, std::move(data), 0}; }
};

// The opening handshake of one connection.
struct WsConnectionInfo {
  int connection = 0;
  std::string path;   // percent-encoded
  std::string query;  // text after "?", empty when none
  HeaderList headers; // the handshake request's headers
  std::optional<std::string> header(std::string_view name) const { return findHeader(headers, name); }
};

// How a connection ended, from the server's side.
struct WsCloseInfo {
  int connection = 0;
  int code = 0;        // the close code the client sent (0 when the connection dropped without a close frame)
  std::string reason;
};

class LoopbackWebSocketServer {
public:
  using ConnectHandler = std::function<std::vector<WsMessage>(const WsConnectionInfo&)>;
  using MessageHandler = std::function<std::vector<WsMessage>(const WsMessage&)>;

  // Listens before returning; throws std::runtime_error when it cannot.
  LoopbackWebSocketServer();
  ~LoopbackWebSocketServer();
  LoopbackWebSocketServer(const LoopbackWebSocketServer&) = delete;
  LoopbackWebSocketServer& operator=(const LoopbackWebSocketServer&) = delete;

  std::uint16_t port() const;
  // "ws://127.0.0.1:<port>" followed by the path (and query), which begins with "/".
  QUrl url(std::string_view pathAndQuery = "/") const;

  // Every received message is sent back unchanged (in addition to scripted replies).
  void setEcho(bool echo);
  // Messages sent to each new connection as soon as it is open.
  void onConnect(ConnectHandler handler);
  // Replies to each received message, sent on the same connection.
  void onMessage(MessageHandler handler);

  // Server-initiated traffic on one connection (ignored when it is gone).
  void sendText(int connection, std::string text);
  void sendBinary(int connection, std::string bytes);
  void close(int connection, int code = 1000, std::string reason = {});
  // Drops the TCP connection without a close frame.
  void abort(int connection);

  std::vector<WsConnectionInfo> connections() const;
  std::vector<WsMessage> messages() const;
  std::vector<WsCloseInfo> closes() const;
  int openConnectionCount() const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testsupport

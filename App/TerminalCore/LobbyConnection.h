#pragma once

// A Bearer-authorised terminal WebSocket speaking the terminal-host frames: "init" (first size) then "resize",
// "input" as binary JSON messages, "output" (base64) from the server. No input queue (input without a socket is
// dropped), no close-code bookkeeping: every end is a failure and every ping answers true. The token is sent only
// over wss or to a loopback host (the URL layer refuses it otherwise). Main thread only; make it with create().

#include "App/TerminalCore/TerminalBackend.h"
#include "App/TerminalCore/TerminalConnection.h"

#include <QtCore/QUrl>

#include <memory>
#include <optional>
#include <string>

namespace orvek {

class LobbyConnection final : public TerminalBackend, public std::enable_shared_from_this<LobbyConnection> {
 public:
  static std::shared_ptr<LobbyConnection> create(QUrl url, std::optional<std::string> token);
  ~LobbyConnection() override;

  bool isOpen() const { return isOpen_; }

  void setOnOutput(OutputHandler handler) override { onOutput_ = std::move(handler); }
  void setOnDisconnect(DisconnectHandler handler) override { onDisconnect_ = std::move(handler); }
  void connect() override;
  void close() override;
  void send(const std::string& text) override;
  void resize(std::uint16_t cols, std::uint16_t rows) override;
  QCoro::Task<bool> ping(platform::Duration timeout) override;

 private:
  class Delegate;
  LobbyConnection(QUrl url, std::optional<std::string> token);
  void receiveNext();

  QUrl url_;
  std::optional<std::string> token_;
  std::shared_ptr<platform::WebSocketTask> webSocketTask_;
  std::shared_ptr<platform::UrlSession> urlSession_;
  bool didSendInit_ = false;
  bool isOpen_ = false;
  std::optional<TerminalGrid> pendingResize_;
  OutputHandler onOutput_;
  DisconnectHandler onDisconnect_;
};

}  // namespace orvek

/*
 * Runs a terminal session over one WebSocket: connect() opens the socket and starts a chain of
 * receives in which each message arms the next, and output goes to the handler after decoding.
 * Socket callbacks hop to the main queue and hold the connection weakly, so the state is touched
 * there and a late callback finds nothing to do. resize() and the open callback share
 * pendingResize_, which carries a size chosen before the socket was ready.
 */
#include "App/TerminalCore/LobbyConnection.h"

#include "App/TerminalCore/TerminalFrames.h"
#include "Platform/MainQueue.h"
#include "Platform/Net/UrlSession.h"
#include "Platform/Net/WebSocketTask.h"

namespace orvek {

class LobbyConnection::Delegate final : public platform::WebSocketTaskDelegate {
 public:
  explicit Delegate(std::weak_ptr<LobbyConnection> owner) : owner_(std::move(owner)) {}
  void didOpen(const std::string&) override {
    platform::postToMain([owner = owner_] {
      auto self = owner.lock();
      if (!self) return;
      self->isOpen_ = true;
      // On the first open, a size stored by an early resize() goes out here as "init", since
      // didSendInit_ is still false.
      if (self->pendingResize_) self->resize(self->pendingResize_->cols, self->pendingResize_->rows);
    });
  }

 private:
  std::weak_ptr<LobbyConnection> owner_;
};

std::shared_ptr<LobbyConnection> LobbyConnection::create(QUrl url, std::optional<std::string> token) {
  return std::shared_ptr<LobbyConnection>(new LobbyConnection(std::move(url), std::move(token)));
}

LobbyConnection::LobbyConnection(QUrl url, std::optional<std::string> token)
    : url_(std::move(url)), token_(std::move(token)) {}

LobbyConnection::~LobbyConnection() {
  if (webSocketTask_) webSocketTask_->cancel(1000, {});
}

void LobbyConnection::connect() {
  platform::UrlRequest request(url_, platform::UrlCachePolicy::useProtocolCachePolicy, 60.0);
  if (token_) request.setHeader("Authorization", "Bearer " + *token_);
  urlSession_ = platform::UrlSession::create(platform::UrlSessionConfiguration::defaultConfiguration());
  webSocketTask_ = urlSession_->webSocketTask(std::move(request), std::make_shared<Delegate>(weak_from_this()));
  webSocketTask_->resume();
  receiveNext();
}

void LobbyConnection::receiveNext() {
  if (!webSocketTask_) return;
  std::weak_ptr<LobbyConnection> weak = weak_from_this();
  webSocketTask_->receive([weak](platform::WebSocketTask::ReceiveResult result) {
    platform::postToMain([weak, result = std::move(result)] {
      auto self = weak.lock();
      if (!self) return;
      if (std::holds_alternative<platform::UrlError>(result)) {
        if (self->onDisconnect_) {
          // Calls a copy, because the handler may call close(), which clears onDisconnect_ while
          // it would still be running.
          auto handler = self->onDisconnect_;
          handler(TerminalDisconnect::failure);
        }
        // Not arming another receive is what ends the chain after an error.
        return;
      }
      const auto& message = std::get<platform::WebSocketMessage>(result);
      auto frame = TerminalFrames::decodeHostFrame(
          std::string_view(message.data.constData(), static_cast<std::size_t>(message.data.size())));
      if (frame.output && self->onOutput_) {
        auto handler = self->onOutput_;
        handler(std::move(*frame.output));
      }
      self->receiveNext();
    });
  });
}

void LobbyConnection::send(const std::string& text) {
  if (!webSocketTask_) return;
  webSocketTask_->send(platform::WebSocketMessage::binary(QByteArray::fromStdString(TerminalFrames::inputFrame(text))));
}

void LobbyConnection::resize(std::uint16_t cols, std::uint16_t rows) {
  // Remembered even when it cannot be sent, and the latest wins: 80x24 then 120x40 before the open
  // sends just 120x40.
  pendingResize_ = TerminalGrid{cols, rows};
  if (!webSocketTask_ || !isOpen_) return;
  const char* type = didSendInit_ ? "resize" : "init";
  didSendInit_ = true;
  webSocketTask_->send(
      platform::WebSocketMessage::binary(QByteArray::fromStdString(TerminalFrames::sizeFrame(type, cols, rows))));
}

void LobbyConnection::close() {
  // Handlers go first, so the error that ends the pending receive is not reported as a disconnect.
  onOutput_ = nullptr;
  onDisconnect_ = nullptr;
  isOpen_ = false;
  pendingResize_.reset();
  TerminalFrames::closeSocket(webSocketTask_, urlSession_);
}

QCoro::Task<bool> LobbyConnection::ping(platform::Duration) { co_return true; }

}  // namespace orvek

// WebSocket tasks on Qt's WebSocket layer (NetworkTransport::webSocketTask).
#include "Platform/Net/Transport/SocketTask.h"

#include "Platform/Scheduler.h"
#include "Platform/Net/UrlSession.h"
#include "Platform/Net/UrlSessionInternal.h"
#include "Platform/Net/Transport/NetworkWire.h"

#include <QtCore/QPointer>
#include <QtCore/QRandomGenerator>
#include <QtNetwork/QNetworkRequest>
#include <QtNetwork/QTcpSocket>
#include <QtWebSockets/QWebSocket>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <mutex>
#include <set>

namespace platform {

namespace {

using namespace urldetail;

constexpr double kCloseGracePeriodSeconds = 5.0;

// QWebSockets made by tasks and not yet destroyed.
std::atomic<int> liveSockets{0};

struct SocketDeleteLater {
  void operator()(QObject* o) const {
    if (o) o->deleteLater();
  }
};

// The client's close frame: FIN, opcode 8, masked; the payload is the code (big-endian) and at most 123 bytes of
// reason, cut at a character boundary.
QByteArray maskedCloseFrame(int code, const QByteArray& reason) {
  qsizetype reasonLength = std::min<qsizetype>(reason.size(), 123);
  while (reasonLength > 0 && reasonLength < reason.size() && (static_cast<unsigned char>(reason[reasonLength]) & 0xC0) == 0x80) {
    --reasonLength;
  }
  QByteArray payload;
  payload.append(static_cast<char>((code >> 8) & 0xFF));
  payload.append(static_cast<char>(code & 0xFF));
  payload.append(reason.left(reasonLength));
  const quint32 key = QRandomGenerator::system()->generate();
  const char mask[4] = {static_cast<char>(key >> 24), static_cast<char>(key >> 16), static_cast<char>(key >> 8),
                        static_cast<char>(key)};
  QByteArray frame;
  frame.append(static_cast<char>(0x88));
  frame.append(static_cast<char>(0x80 | payload.size()));
  frame.append(mask, 4);
  for (qsizetype i = 0; i < payload.size(); ++i) frame.append(static_cast<char>(payload[i] ^ mask[i % 4]));
  return frame;
}

// Closes an open connection with the closing handshake: our close frame goes out, the server answers with its own
// and ends the connection, and only then is the socket closed. Whatever the server still sends meanwhile is read and
// dropped: a socket closed with data unread, or with data still arriving, resets the connection, and a server that
// was writing would see a dropped connection instead of our close. The WebSocket layer itself closes the connection
// right after its close frame, so the frame is written on its connection directly and the layer no longer reads it.
// A server that never ends the connection is cut off after a grace period.
void closeWithHandshake(QWebSocket* socket, int code, const QByteArray& reason, Executor& executor) {
  QPointer<QWebSocket> guarded = socket;
  auto* connection = socket->findChild<QTcpSocket*>(QString(), Qt::FindDirectChildrenOnly);
  if (connection && connection->state() == QAbstractSocket::ConnectedState) {
    QObject::disconnect(connection, &QIODevice::readyRead, socket, nullptr);
    QObject::connect(connection, &QIODevice::readyRead, socket, [connection] { connection->skip(connection->bytesAvailable()); });
    connection->write(maskedCloseFrame(code, reason));
    connection->skip(connection->bytesAvailable());
  } else {
    socket->close(static_cast<QWebSocketProtocol::CloseCode>(code), QString::fromUtf8(reason));
  }
  if (socket->state() == QAbstractSocket::UnconnectedState) {
    // The connection went down already.
    socket->deleteLater();
    return;
  }
  QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
  Scheduler::shared().schedule(seconds(kCloseGracePeriodSeconds), executor, [guarded] {
    if (guarded) {
      guarded->abort();
      guarded->deleteLater();
    }
  });
}

class SocketTask final : public WebSocketTask, public std::enable_shared_from_this<SocketTask> {
 public:
  SocketTask(UrlRequest request, std::shared_ptr<WebSocketTaskDelegate> delegate,
             const UrlSessionConfiguration& configuration, std::shared_ptr<UrlSession::Registry> registry,
             Executor& executor)
      : id_(nextTaskIdentifier()),
        request_(std::move(request)),
        delegate_(std::move(delegate)),
        cookies_(configuration.cookieStorage),
        registry_(std::move(registry)),
        executor_(&executor) {}

  ~SocketTask() override {
    if (socket_) {
      QObject::disconnect(socket_, nullptr, context_.get(), nullptr);
      socket_->abort();
      socket_->deleteLater();
    }
  }

  std::uint64_t taskIdentifier() const override { return id_; }
  const UrlRequest& originalRequest() const override { return request_; }
  State state() const override {
    std::lock_guard lock(mutex_);
    return state_;
  }
  int closeCode() const override {
    std::lock_guard lock(mutex_);
    return closeCode_;
  }
  QByteArray closeReason() const override {
    std::lock_guard lock(mutex_);
    return closeReason_;
  }
  std::optional<int> responseStatusCode() const override {
    std::lock_guard lock(mutex_);
    return responseStatus_;
  }

  void resume() override {
    {
      std::lock_guard lock(mutex_);
      if (state_ != State::suspended || resumed_) return;
      resumed_ = true;
      state_ = State::running;
      selfRetain_ = shared_from_this();
    }
    auto self = shared_from_this();
    executor_->post([self] { self->start(); });
  }

  void send(WebSocketMessage message, Completion completion) override {
    onExecutor([message = std::move(message), completion = std::move(completion)](SocketTask& t) mutable {
      if (t.finalError_) return t.reply(std::move(completion), *t.finalError_);
      if (!t.open_) {
        t.pendingSends_.emplace_back(std::move(message), std::move(completion));
        return;
      }
      t.transmit(message, std::move(completion));
    });
  }

  void receive(std::function<void(ReceiveResult)> completion) override { enqueueReceive(std::move(completion)); }

  void sendPing(Completion pongHandler) override {
    onExecutor([pongHandler = std::move(pongHandler)](SocketTask& t) mutable {
      if (t.finalError_) return t.reply(std::move(pongHandler), *t.finalError_);
      t.pongHandlers_.push_back(std::move(pongHandler));
      if (t.open_) t.socket_->ping();
      else ++t.pingsBeforeOpen_;
    });
  }

  void cancel(int code, QByteArray reason) override {
    {
      std::lock_guard lock(mutex_);
      if (state_ == State::completed || state_ == State::canceling) return;
      state_ = State::canceling;
    }
    onExecutor([code, reason = std::move(reason)](SocketTask& t) {
      if (t.completed_) return;
      {
        std::lock_guard lock(t.mutex_);
        t.closeCode_ = code;
        t.closeReason_ = reason;
      }
      const UrlError error(UrlErrorCode::cancelled, t.request_.urlString());
      if (t.socket_ && t.open_) {
        QWebSocket* socket = t.socket_.data();
        QObject::disconnect(socket, nullptr, t.context_.get(), nullptr);
        t.socket_ = nullptr;
        closeWithHandshake(socket, code, reason, *t.executor_);
      } else {
        // Still opening: nothing to close politely.
        t.dropSocket();
      }
      t.finish(error, error);
    });
  }

 protected:
  std::uint64_t enqueueReceive(std::function<void(ReceiveResult)> completion) override {
    const std::uint64_t id = nextReceiveId_.fetch_add(1);
    onExecutor([id, completion = std::move(completion)](SocketTask& t) mutable {
      if (t.withdrawn_.erase(id)) return;
      t.receivers_.emplace_back(id, std::move(completion));
      t.serveReceivers();
    });
    return id;
  }

  void requeueFront(WebSocketMessage message) override {
    if (completed_ && !finalError_) return;
    received_.push_front(std::move(message));
    serveReceivers();
  }

  bool withdrawReceive(std::uint64_t id) override {
    // Runs on the executor (the coroutine forms call it there); a receive still queued behind this call is marked.
    for (auto it = receivers_.begin(); it != receivers_.end(); ++it) {
      if (it->first == id) {
        receivers_.erase(it);
        return true;
      }
    }
    if (servedReceives_.count(id)) return false;
    withdrawn_.insert(id);
    return true;
  }

 private:
  void onExecutor(std::function<void(SocketTask&)> fn) {
    executor_->post([self = shared_from_this(), fn = std::move(fn)] { fn(*self); });
  }

  template <typename F, typename... Args>
  void reply(F&& callback, Args&&... args) {
    if (!callback) return;
    // The task stays alive until the callback has run (a given-up receive hands its message back to it).
    executor_->post([self = shared_from_this(), callback = std::forward<F>(callback),
                     ... args = std::forward<Args>(args)]() mutable { callback(std::move(args)...); });
  }

  void start() {
    if (completed_) return;
    if (state() == State::canceling) return;
    std::weak_ptr<SocketTask> weak = weak_from_this();
    if (!registry_->add(id_, [weak] {
          if (auto t = weak.lock()) t->cancel(1001, {});
        })) {
      const UrlError e(UrlErrorCode::cancelled, request_.urlString());
      return finish(e, e);
    }
    registered_ = true;
    QUrl url = request_.url;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http")) url.setScheme(QStringLiteral("ws"));
    else if (scheme == QLatin1String("https")) url.setScheme(QStringLiteral("wss"));
    if (!url.isValid() || url.host().isEmpty()) {
      const UrlError e(UrlErrorCode::badUrl, request_.urlString());
      return finish(e, e);
    }
    if (url.scheme() != QLatin1String("ws") && url.scheme() != QLatin1String("wss")) {
      const UrlError e(UrlErrorCode::unsupportedUrl, request_.urlString());
      return finish(e, e);
    }

    UrlRequest wireRequest = request_;
    wireRequest.url = url;
    const QNetworkRequest qr = wireNetworkRequest(wireRequest, cookies_.get());

    urldetail::keepOpenSslStateUntilExit();
    socket_ = new QWebSocket;
    liveSockets.fetch_add(1);
    QObject::connect(socket_, &QObject::destroyed, [] { liveSockets.fetch_sub(1); });
    context_.reset(new QObject);
    QObject* ctx = context_.get();
    std::weak_ptr<SocketTask> w = weak_from_this();
    QObject::connect(socket_, &QWebSocket::connected, ctx, [w] {
      if (auto t = w.lock()) t->onConnected();
    });
    QObject::connect(socket_, &QWebSocket::textMessageReceived, ctx, [w](const QString& text) {
      if (auto t = w.lock()) t->onMessage(WebSocketMessage{WebSocketMessage::Kind::text, text.toUtf8()});
    });
    QObject::connect(socket_, &QWebSocket::binaryMessageReceived, ctx, [w](const QByteArray& bytes) {
      if (auto t = w.lock()) t->onMessage(WebSocketMessage{WebSocketMessage::Kind::binary, bytes});
    });
    QObject::connect(socket_, &QWebSocket::pong, ctx, [w](quint64, const QByteArray&) {
      if (auto t = w.lock()) t->onPong();
    });
    QObject::connect(socket_, &QWebSocket::sslErrors, ctx, [w](const QList<QSslError>&) {
      if (auto t = w.lock()) t->sawSslErrors_ = true;
    });
    QObject::connect(socket_, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), ctx, [w](QAbstractSocket::SocketError error) {
      if (auto t = w.lock()) t->onError(error);
    });
    QObject::connect(socket_, &QWebSocket::aboutToClose, ctx, [w] {
      // Reached through a closing handshake only (here always the server's: our own close cuts these connections
      // first); a dropped connection disconnects without it.
      if (auto t = w.lock()) t->closingHandshake_ = true;
    });
    QObject::connect(socket_, &QWebSocket::disconnected, ctx, [w] {
      if (auto t = w.lock()) t->onDisconnected();
    });
    armTimeout();
    socket_->open(qr);
  }

  void armTimeout() {
    const double t = request_.timeoutInterval;
    if (!(t > 0) || !std::isfinite(t)) return;
    std::weak_ptr<SocketTask> weak = weak_from_this();
    timer_ = Scheduler::shared().schedule(seconds(t), *executor_, [weak] {
      auto self = weak.lock();
      if (!self || self->completed_ || self->open_) return;
      const UrlError e(UrlErrorCode::timedOut, self->request_.urlString());
      self->dropSocket();
      self->finish(e, e);
    });
  }

  void onConnected() {
    if (completed_) return;
    timer_.cancel();
    open_ = true;
    {
      std::lock_guard lock(mutex_);
      responseStatus_ = 101;  // Switching Protocols
    }
    if (delegate_) delegate_->didOpen(socket_->subprotocol().toStdString());
    if (completed_ || !socket_) return;
    auto sends = std::move(pendingSends_);
    pendingSends_.clear();
    for (auto& [message, completion] : sends) transmit(message, std::move(completion));
    for (; pingsBeforeOpen_ > 0 && socket_; --pingsBeforeOpen_) socket_->ping();
  }

  void transmit(const WebSocketMessage& message, Completion completion) {
    const qint64 sent = message.isText() ? socket_->sendTextMessage(QString::fromUtf8(message.data))
                                         : socket_->sendBinaryMessage(message.data);
    if (sent < 0 || (sent == 0 && !message.data.isEmpty())) {
      return reply(std::move(completion), std::optional<UrlError>(UrlError(UrlErrorCode::networkConnectionLost, request_.urlString())));
    }
    reply(std::move(completion), std::optional<UrlError>());
  }

  void onMessage(WebSocketMessage message) {
    if (completed_) return;
    received_.push_back(std::move(message));
    serveReceivers();
  }

  void serveReceivers() {
    while (!receivers_.empty() && (!received_.empty() || finalError_)) {
      auto [id, completion] = std::move(receivers_.front());
      receivers_.pop_front();
      servedReceives_.insert(id);
      if (!received_.empty()) {
        WebSocketMessage m = std::move(received_.front());
        received_.pop_front();
        reply(std::move(completion), ReceiveResult(std::move(m)));
      } else {
        reply(std::move(completion), ReceiveResult(*finalError_));
      }
    }
  }

  void onPong() {
    if (pongHandlers_.empty()) return;
    auto handler = std::move(pongHandlers_.front());
    pongHandlers_.pop_front();
    reply(std::move(handler), std::optional<UrlError>());
  }

  void onError(QAbstractSocket::SocketError error) {
    if (completed_ || !socket_) return;
    if (open_) {
      // An open socket ends on disconnect, where a close frame is told apart from a dropped connection.
      if (error != QAbstractSocket::RemoteHostClosedError) {
        pendingError_ = errorForSocket(error, request_.urlString(), socket_->errorString());
      }
      return;
    }
    // Opening failed. A refused handshake (an HTTP answer instead of the upgrade) leaves the connection up, so the
    // task ends here rather than waiting for a disconnect.
    UrlError failure = errorForSocket(error, request_.urlString(), socket_->errorString());
    if (sawSslErrors_ && error == QAbstractSocket::SslHandshakeFailedError) {
      failure = UrlError(UrlErrorCode::serverCertificateUntrusted, request_.urlString());
    } else if (socket_->errorString().contains(QLatin1String("handshake"), Qt::CaseInsensitive)) {
      // The server answered the upgrade with something else (an HTTP status such as 401, or a malformed answer);
      // the WebSocket layer reports that under a socket error code, but only its text tells it from a refusal.
      failure = UrlError(UrlErrorCode::badServerResponse, request_.urlString(), socket_->errorString().toStdString());
      const auto status = handshakeStatusInErrorText(socket_->errorString().toStdString());
      std::lock_guard lock(mutex_);
      responseStatus_ = status;
    }
    dropSocket();
    finish(failure, failure);
  }

  void onDisconnected() {
    if (completed_ || !socket_) return;
    const bool wasOpen = open_;
    const int code = static_cast<int>(socket_->closeCode());
    const QByteArray reason = socket_->closeReason().toUtf8();
    const bool closedByServer = wasOpen && closingHandshake_ && code != QWebSocketProtocol::CloseCodeAbnormalDisconnection;
    dropSocket();
    if (closedByServer) {
      {
        std::lock_guard lock(mutex_);
        closeCode_ = code;
        closeReason_ = reason;
      }
      if (delegate_) delegate_->didClose(code, reason);
      finish(UrlError(UrlErrorCode::networkConnectionLost, request_.urlString()), std::nullopt);
      return;
    }
    UrlError error = pendingError_.value_or(UrlError(wasOpen ? UrlErrorCode::networkConnectionLost
                                                             : UrlErrorCode::cannotConnectToHost,
                                                     request_.urlString()));
    finish(error, error);
  }

  void dropSocket() {
    if (!socket_) return;
    QWebSocket* socket = socket_;
    socket_ = nullptr;
    QObject::disconnect(socket, nullptr, context_.get(), nullptr);
    socket->abort();
    socket->deleteLater();
  }

  // Ends the task: everything waiting fails with `pending`, then the delegate hears `completion`.
  void finish(const UrlError& pending, const std::optional<UrlError>& completion) {
    if (completed_) return;
    std::shared_ptr<SocketTask> keepAlive;
    {
      std::lock_guard lock(mutex_);
      keepAlive = std::move(selfRetain_);
    }
    completed_ = true;
    open_ = false;
    timer_.cancel();
    finalError_ = pending;
    serveReceivers();
    for (auto& [message, done] : pendingSends_) reply(std::move(done), std::optional<UrlError>(pending));
    pendingSends_.clear();
    for (auto& handler : pongHandlers_) reply(std::move(handler), std::optional<UrlError>(pending));
    pongHandlers_.clear();
    if (registered_) registry_->remove(id_);
    {
      std::lock_guard lock(mutex_);
      state_ = State::completed;
    }
    auto delegate = std::move(delegate_);
    if (delegate) delegate->didComplete(completion);
  }

  const std::uint64_t id_;
  const UrlRequest request_;
  std::shared_ptr<WebSocketTaskDelegate> delegate_;
  const std::shared_ptr<UrlCookieStorage> cookies_;
  const std::shared_ptr<UrlSession::Registry> registry_;
  Executor* const executor_;

  mutable std::mutex mutex_;  // state_, resumed_, closeCode_, closeReason_, responseStatus_, selfRetain_
  State state_ = State::suspended;
  bool resumed_ = false;
  int closeCode_ = 0;
  QByteArray closeReason_;
  std::optional<int> responseStatus_;
  std::atomic<std::uint64_t> nextReceiveId_{1};

  // A running task keeps itself alive until it completes.
  std::shared_ptr<SocketTask> selfRetain_;

  // Executor only:
  QPointer<QWebSocket> socket_;
  // Receiver of the socket's signals (so that exactly our connections can be cut); deleted through the event loop.
  std::unique_ptr<QObject, SocketDeleteLater> context_;
  bool open_ = false;
  bool completed_ = false;
  bool registered_ = false;
  bool sawSslErrors_ = false;
  bool closingHandshake_ = false;
  std::optional<UrlError> pendingError_;
  std::optional<UrlError> finalError_;
  std::deque<std::pair<WebSocketMessage, Completion>> pendingSends_;
  std::deque<Completion> pongHandlers_;
  int pingsBeforeOpen_ = 0;
  std::deque<WebSocketMessage> received_;
  std::deque<std::pair<std::uint64_t, std::function<void(ReceiveResult)>>> receivers_;
  std::set<std::uint64_t> withdrawn_;
  std::set<std::uint64_t> servedReceives_;
  TimerHandle timer_;
};

}  // namespace


std::shared_ptr<WebSocketTask> urldetail::makeSocketTask(UrlRequest request,
                                                         std::shared_ptr<WebSocketTaskDelegate> delegate,
                                                         const UrlSessionConfiguration& configuration,
                                                         std::shared_ptr<UrlSession::Registry> registry,
                                                         Executor& executor) {
  return std::make_shared<SocketTask>(std::move(request), std::move(delegate), configuration, std::move(registry),
                                      executor);
}

int urldetail::liveSocketCount() { return liveSockets.load(); }

}  // namespace platform

/*
 * Runs a WebSocket server with an event loop on a thread of its own, where its sockets live and
 * the handlers run. Calls from the test take one of two ways in: settings and records are read or
 * swapped under a mutex, while anything that touches a socket is posted to the server thread.
 * There each new connection gets a number, which ties together its socket, its messages and its
 * close record. Construction and destruction both block until the server thread has done its part.
 */
#include "TestSupport/LoopbackWebSocketServer.h"
#include "TestSupport/FreshLoopbackPort.h"

#include <QtCore/QMetaObject>
#include <QtCore/QThread>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QNetworkRequest>
#include <QtWebSockets/QWebSocket>
#include <QtWebSockets/QWebSocketServer>

#include <map>
#include <mutex>
#include <stdexcept>

namespace testsupport {

struct LoopbackWebSocketServer::Impl {
  QThread thread;
  QObject* worker = nullptr;
  QWebSocketServer* server = nullptr;
  std::uint16_t port = 0;

  mutable std::mutex mutex;  // guards the fields below
  bool echo = false;
  ConnectHandler connectHandler;
  MessageHandler messageHandler;
  std::vector<WsConnectionInfo> infos;
  std::vector<WsMessage> received;
  std::vector<WsCloseInfo> closes;
  int accepted = 0;
  int open = 0;

  // Server thread only.
  std::map<int, QWebSocket*> sockets;

  // Queued even when called on the server thread, so a handler that sends through the server has
  // its bytes go out only after the handler has returned.
  void post(std::function<void()> fn) { QMetaObject::invokeMethod(worker, std::move(fn), Qt::QueuedConnection); }

  // Goes by the given socket alone; a connection number inside the message is not looked at, so a
  // handler's reply reaches the peer that caused it.
  static void sendOn(QWebSocket* socket, const WsMessage& m) {
    if (m.binary) socket->sendBinaryMessage(QByteArray(m.data.data(), static_cast<qsizetype>(m.data.size())));
    else socket->sendTextMessage(QString::fromStdString(m.data));
  }

  void accept() {
    // One newConnection signal may find several sockets waiting, so the queue is drained.
    while (QWebSocket* socket = server->nextPendingConnection()) {
      WsConnectionInfo info;
      ConnectHandler onConnect;
      {
        // The handler is copied out and later run without the lock: the mutex is not recursive, so
        // a handler that called, say, setEcho() under it would deadlock. Numbers start at 1.
        std::lock_guard lock(mutex);
        info.connection = ++accepted;
        ++open;
        onConnect = connectHandler;
      }
      const int id = info.connection;
      const QNetworkRequest request = socket->request();
      const QUrl url = request.url();
      // Percent-encoding is kept: "/a%20b?x=1" gives the path "/a%20b" and the query "x=1".
      info.path = url.path(QUrl::FullyEncoded).toStdString();
      info.query = url.query(QUrl::FullyEncoded).toStdString();
      for (const QByteArray& name : request.rawHeaderList()) {
        info.headers.emplace_back(name.toStdString(), request.rawHeader(name).toStdString());
      }
      {
        // `open` was raised earlier, so openConnectionCount() can briefly be ahead of
        // connections().
        std::lock_guard lock(mutex);
        infos.push_back(info);
      }
      sockets[id] = socket;
      QObject::connect(socket, &QWebSocket::textMessageReceived, worker, [this, id](const QString& text) {
        handle(id, WsMessage{false, text.toStdString(), id});
      });
      QObject::connect(socket, &QWebSocket::binaryMessageReceived, worker, [this, id](const QByteArray& bytes) {
        handle(id, WsMessage{true, bytes.toStdString(), id});
      });
      // The close code and reason are read while the socket still exists. Erasing the entry turns
      // later posts for this number into no-ops, and deleteLater() is used because the socket is
      // still emitting this signal.
      QObject::connect(socket, &QWebSocket::disconnected, worker, [this, id, socket] {
        {
          std::lock_guard lock(mutex);
          closes.push_back(WsCloseInfo{id, static_cast<int>(socket->closeCode()), socket->closeReason().toStdString()});
          --open;
        }
        sockets.erase(id);
        socket->deleteLater();
      });
      if (onConnect) {
        for (const auto& m : onConnect(info)) sendOn(socket, m);
      }
    }
  }

  // Records the message first, then answers: with echo on and a handler returning "b" and "c", the
  // message "a" is answered by "a", "b", "c".
  void handle(int id, const WsMessage& message) {
    bool echoing = false;
    MessageHandler handler;
    {
      std::lock_guard lock(mutex);
      received.push_back(message);
      echoing = echo;
      handler = messageHandler;
    }
    auto it = sockets.find(id);
    if (it == sockets.end()) return;
    if (echoing) sendOn(it->second, message);
    if (handler) {
      for (const auto& reply : handler(message)) {
        // Looked up again for each reply, since a disconnect handled in the meantime erases the
        // entry and would leave `it` dangling.
        it = sockets.find(id);
        if (it == sockets.end()) return;
        sendOn(it->second, reply);
      }
    }
  }
};

LoopbackWebSocketServer::LoopbackWebSocketServer() : impl_(std::make_unique<Impl>()) {
  impl_->thread.setObjectName(QStringLiteral("loopback-ws"));
  impl_->worker = new QObject;
  impl_->worker->moveToThread(&impl_->thread);
  impl_->thread.start();
  bool ok = false;
  QString error;
  // Blocking, so the captured locals outlive the call and the port is set before anyone can ask
  // for it; port() therefore needs no lock. The server is created here because its parent, the
  // worker, belongs to this thread.
  QMetaObject::invokeMethod(impl_->worker, [this, &ok, &error] {
    impl_->server = listenOnFreshLoopbackPort<QWebSocketServer>(
        [&] { return new QWebSocketServer(QStringLiteral("loopback"), QWebSocketServer::NonSecureMode, impl_->worker); },
        &error);
    ok = impl_->server != nullptr;
    if (!ok) return;
    impl_->port = impl_->server->serverPort();
    QObject::connect(impl_->server, &QWebSocketServer::newConnection, impl_->worker, [this] { impl_->accept(); });
  }, Qt::BlockingQueuedConnection);
  if (!ok) throw std::runtime_error("loopback WebSocket server cannot listen: " + error.toStdString());
}

LoopbackWebSocketServer::~LoopbackWebSocketServer() {
  // Sockets and server must be destroyed on their own thread. A handler must not destroy the
  // server: a blocking call from the server thread to itself would deadlock.
  QMetaObject::invokeMethod(impl_->worker, [this] {
    impl_->server->close();
    auto sockets = impl_->sockets;
    for (auto& [id, socket] : sockets) {
      // Cut off first, so that abort() cannot run the disconnected handler, which would erase the
      // entry and schedule a second deletion.
      QObject::disconnect(socket, nullptr, impl_->worker, nullptr);
      socket->abort();
      delete socket;
    }
    impl_->sockets.clear();
    // Takes the QWebSocketServer, its child, along.
    delete impl_->worker;
    impl_->worker = nullptr;
  }, Qt::BlockingQueuedConnection);
  impl_->thread.quit();
  // A QThread must have finished before it is destroyed with Impl.
  impl_->thread.wait();
}

std::uint16_t LoopbackWebSocketServer::port() const { return impl_->port; }

QUrl LoopbackWebSocketServer::url(std::string_view pathAndQuery) const {
  return QUrl(QString::fromStdString("ws://127.0.0.1:" + std::to_string(impl_->port) + std::string(pathAndQuery)));
}

void LoopbackWebSocketServer::setEcho(bool echo) {
  std::lock_guard lock(impl_->mutex);
  impl_->echo = echo;
}

// Applies to connections accepted from now on; earlier ones are not greeted again.
void LoopbackWebSocketServer::onConnect(ConnectHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->connectHandler = std::move(handler);
}

void LoopbackWebSocketServer::onMessage(MessageHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->messageHandler = std::move(handler);
}

// Returns before anything is sent; a number that is unknown or already disconnected is ignored.
void LoopbackWebSocketServer::sendText(int connection, std::string text) {
  impl_->post([this, connection, text = std::move(text)] {
    auto it = impl_->sockets.find(connection);
    if (it != impl_->sockets.end()) it->second->sendTextMessage(QString::fromStdString(text));
  });
}

void LoopbackWebSocketServer::sendBinary(int connection, std::string bytes) {
  impl_->post([this, connection, bytes = std::move(bytes)] {
    auto it = impl_->sockets.find(connection);
    if (it != impl_->sockets.end()) it->second->sendBinaryMessage(QByteArray::fromStdString(bytes));
  });
}

void LoopbackWebSocketServer::close(int connection, int code, std::string reason) {
  impl_->post([this, connection, code, reason = std::move(reason)] {
    auto it = impl_->sockets.find(connection);
    if (it != impl_->sockets.end()) {
      it->second->close(static_cast<QWebSocketProtocol::CloseCode>(code), QString::fromStdString(reason));
    }
  });
}

void LoopbackWebSocketServer::abort(int connection) {
  impl_->post([this, connection] {
    auto it = impl_->sockets.find(connection);
    if (it != impl_->sockets.end()) it->second->abort();
  });
}

// A copy, as the server thread may append to the list at any moment.
std::vector<WsConnectionInfo> LoopbackWebSocketServer::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->infos;
}

std::vector<WsMessage> LoopbackWebSocketServer::messages() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

std::vector<WsCloseInfo> LoopbackWebSocketServer::closes() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->closes;
}

int LoopbackWebSocketServer::openConnectionCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->open;
}

}  // namespace testsupport

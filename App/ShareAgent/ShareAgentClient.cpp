#include "App/ShareAgent/ShareAgentClient.h"

#include <chrono>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <QtCore/QDeadlineTimer>
#include <QtCore/QProcess>
#include <QtCore/QStringList>
#include <QtCore/QTimer>
#include <QtNetwork/QLocalSocket>

#include <unistd.h>

namespace shareagent {

namespace {

bool connectOnce(QLocalSocket& socket, const QString& name, int milliseconds) {
  socket.connectToServer(name);
  if (socket.waitForConnected(milliseconds)) return true;
  socket.abort();
  return false;
}

}  // namespace

bool Client::hasJournal(const Places& places, const std::string& session) {
  std::error_code ec;
  return isValidSessionIdentifier(session) && std::filesystem::file_size(places.journalPath(session), ec) > 0 && !ec;
}

std::unique_ptr<Client> Client::open(const Options& options, const std::string& session, bool start,
                                     std::vector<TaskInfo>* tasks, std::function<void(const Event&)> onEvent,
                                     std::function<void()> onClosed) {
  if (!isValidSessionIdentifier(session)) throw std::runtime_error("not a session identifier");
  ensureOwnerOnlyFolder(options.places.runtimeFolder);
  const QString name = QString::fromStdString(options.places.socketPath().string());
  const QDeadlineTimer deadline(options.connectTimeoutMilliseconds);
  bool started = false;
  std::string failure = "the share agent does not answer";
  // An agent that was just ending when this connected closes the connection before it answers: then again, with
  // a new agent.
  while (true) {
    std::unique_ptr<Client> client(new Client);
    client->socket_ = new QLocalSocket();
    QLocalSocket& socket = *client->socket_;
    bool connected = connectOnce(socket, name, 200);
    if (!connected && start) {
      if (!started) {
        QStringList arguments{"--state-dir", QString::fromStdString(options.places.stateFolder.string()),
                              "--runtime-dir", QString::fromStdString(options.places.runtimeFolder.string())};
        for (const auto& a : options.arguments) arguments << QString::fromStdString(a);
        if (!QProcess::startDetached(QString::fromStdString(options.program.string()), arguments)) {
          throw std::runtime_error("cannot start the share agent");
        }
        started = true;
      }
      while (!connected && !deadline.hasExpired()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        connected = connectOnce(socket, name, 200);
      }
    }
    if (!connected) throw std::runtime_error(failure);
    const auto peer = peerUid(static_cast<int>(socket.socketDescriptor()));
    if (!peer || *peer != ::getuid()) throw std::runtime_error("the share agent's socket belongs to another user");

    socket.write(encodeFrame(openMessage(session)));
    std::optional<std::vector<TaskInfo>> listed;
    bool dropped = false;
    while (!listed && !dropped) {
      if (auto message = client->reader_.next()) {
        listed = tasksOfOpened(*message);
        if (!listed) throw std::runtime_error("the share agent answered something else");
        break;
      }
      if (client->reader_.broken()) throw std::runtime_error("the share agent answered something else");
      if (deadline.hasExpired()) throw std::runtime_error("the share agent did not open the session");
      if (socket.state() != QLocalSocket::ConnectedState ||
          !socket.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) {
        client->reader_.append(socket.readAll());
        if (auto message = client->reader_.next()) {
          listed = tasksOfOpened(*message);
          if (!listed) throw std::runtime_error("the share agent answered something else");
          break;
        }
        dropped = true;
        break;
      }
      client->reader_.append(socket.readAll());
    }
    if (dropped) {
      failure = "the share agent did not open the session";
      started = false;  // the agent that took the connection ended; a new one is needed
      if (deadline.hasExpired() || (!start && !std::filesystem::exists(options.places.socketPath()))) {
        throw std::runtime_error(failure);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      continue;
    }
    *tasks = std::move(*listed);
    client->onEvent_ = std::move(onEvent);
    client->onClosed_ = std::move(onClosed);
    Client* raw = client.get();
    QObject::connect(&socket, &QLocalSocket::readyRead, &socket, [raw] { raw->readAvailable(); });
    QObject::connect(&socket, &QLocalSocket::disconnected, &socket, [raw] {
      if (raw->closed_) return;
      raw->closed_ = true;
      if (raw->onClosed_) raw->onClosed_();
    });
    // Events that came with the list are handed on once the caller has taken the list.
    QTimer::singleShot(0, &socket, [raw] { raw->readAvailable(); });
    return client;
  }
}

Client::~Client() {
  closed_ = true;
  if (socket_) {
    socket_->disconnect();
    // What was sent last (the acknowledgement of the event just handled) goes out before the socket closes: once in
    // the system's buffer it reaches the agent, while a write still waiting in the socket would be dropped and the
    // event handed to the next process again.
    if (socket_->state() == QLocalSocket::ConnectedState) socket_->flush();
    socket_->abort();
    delete socket_;
  }
}

bool Client::isConnected() const { return !closed_ && socket_ && socket_->state() == QLocalSocket::ConnectedState; }

void Client::send(const QJsonObject& message) {
  if (isConnected()) socket_->write(encodeFrame(message));
}

void Client::readAvailable() {
  reader_.append(socket_->readAll());
  while (!closed_) {
    auto message = reader_.next();
    if (!message) break;
    if (operation(*message) != "event") continue;
    if (auto event = eventFromJson(*message)) {
      onEvent_(*event);
    }
  }
  if (reader_.broken() && !closed_) {
    closed_ = true;
    socket_->abort();
    if (onClosed_) onClosed_();
  }
}

}  // namespace shareagent

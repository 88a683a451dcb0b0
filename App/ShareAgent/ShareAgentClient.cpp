#include "App/ShareAgent/ShareAgentClient.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <QtCore/QDeadlineTimer>
#include <QtCore/QProcess>
#include <QtCore/QSocketNotifier>
#include <QtCore/QStringList>
#include <QtCore/QTimer>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace shareagent {

namespace {

// What one turn of the event loop reads at most, so that an agent sending fast does not hold the thread.
constexpr qsizetype readLimitPerTurn = 1024 * 1024;

// A socket connected to the agent's socket at `path`, non-blocking from then on; -1 when nobody listens there (no
// socket, a stale one, a path too long for a socket address, or a listener that did not take the connection within
// `milliseconds`).
int connectOnce(const std::string& path, int milliseconds) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // A listener whose queue of connections is full lets connect() wait for room: this long at most.
  const timeval timeout{milliseconds / 1000, static_cast<suseconds_t>(milliseconds % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  int rc = 0;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  const int flags = rc == 0 || errno == EISCONN ? ::fcntl(fd, F_GETFL) : -1;
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

Client::Client() = default;

bool Client::hasJournal(const Places& places, const std::string& session) {
  std::error_code ec;
  return isValidSessionIdentifier(session) && std::filesystem::file_size(places.journalPath(session), ec) > 0 && !ec;
}

std::unique_ptr<Client> Client::open(const Options& options, const std::string& session, bool start,
                                     std::vector<TaskInfo>* tasks, std::function<void(const Event&)> onEvent,
                                     std::function<void()> onClosed) {
  if (!isValidSessionIdentifier(session)) throw std::runtime_error("not a session identifier");
  ensureOwnerOnlyFolder(options.places.runtimeFolder);
  const std::string path = options.places.socketPath().string();
  const QDeadlineTimer deadline(options.connectTimeoutMilliseconds);
  bool started = false;
  std::string failure = "the share agent does not answer";
  // An agent that was just ending when this connected closes the connection before it answers: then again, with
  // a new agent.
  while (true) {
    std::unique_ptr<Client> client(new Client);
    client->fd_ = connectOnce(path, 200);
    if (client->fd_ < 0 && start) {
      if (!started) {
        QStringList arguments{"--state-dir", QString::fromStdString(options.places.stateFolder.string()),
                              "--runtime-dir", QString::fromStdString(options.places.runtimeFolder.string())};
        for (const auto& a : options.arguments) arguments << QString::fromStdString(a);
        if (!QProcess::startDetached(QString::fromStdString(options.program.string()), arguments)) {
          throw std::runtime_error("cannot start the share agent");
        }
        started = true;
      }
      while (client->fd_ < 0 && !deadline.hasExpired()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        client->fd_ = connectOnce(path, 200);
      }
    }
    if (client->fd_ < 0) throw std::runtime_error(failure);
    const auto peer = peerUid(client->fd_);
    if (!peer || *peer != ::getuid()) throw std::runtime_error("the share agent's socket belongs to another user");

    client->writeBuffer_ = encodeFrame(openMessage(session));
    std::optional<std::vector<TaskInfo>> listed;
    auto takeListed = [&] {
      auto message = client->reader_.next();
      if (!message) return false;
      listed = tasksOfOpened(*message);
      if (!listed) throw std::runtime_error("the share agent answered something else");
      return true;
    };
    // Until the list has arrived: the open message goes out and the answer comes in, or the connection ends (then
    // what arrived before its end still counts).
    bool dropped = false;
    while (!takeListed()) {
      if (client->reader_.broken()) throw std::runtime_error("the share agent answered something else");
      if (client->ended_) {
        dropped = true;
        break;
      }
      if (deadline.hasExpired()) throw std::runtime_error("the share agent did not open the session");
      pollfd watched{client->fd_, POLLIN, 0};
      if (client->writeOffset_ < client->writeBuffer_.size()) watched.events |= POLLOUT;
      const int ready = ::poll(&watched, 1, static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) {
        client->ended_ = true;
        continue;
      }
      if (ready == 0) continue;  // the deadline passed
      if ((watched.revents & POLLOUT) && !client->writeSome()) client->ended_ = true;
      if (watched.revents & (POLLIN | POLLHUP | POLLERR)) {
        if (client->readSome(std::numeric_limits<qsizetype>::max())) client->ended_ = true;
      }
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
    client->readNotifier_ = std::make_unique<QSocketNotifier>(client->fd_, QSocketNotifier::Read);
    client->writeNotifier_ = std::make_unique<QSocketNotifier>(client->fd_, QSocketNotifier::Write);
    QObject::connect(client->readNotifier_.get(), &QSocketNotifier::activated, client->readNotifier_.get(),
                     [raw] { raw->readAvailable(); });
    QObject::connect(client->writeNotifier_.get(), &QSocketNotifier::activated, client->writeNotifier_.get(),
                     [raw] { raw->writeReady(); });
    client->writeNotifier_->setEnabled(client->writeOffset_ < client->writeBuffer_.size());
    // Events that came with the list are handed on once the caller has taken the list.
    QTimer::singleShot(0, client->readNotifier_.get(), [raw] { raw->readAvailable(); });
    return client;
  }
}

Client::~Client() {
  closed_ = true;
  readNotifier_.reset();
  writeNotifier_.reset();
  if (fd_ >= 0) {
    // What was sent last (the acknowledgement of the event just handled) goes out before the socket closes: once in
    // the system's buffer it reaches the agent, while a write still waiting here would be dropped and the event
    // handed to the next process again.
    if (!writeFailed_) writeSome();
    ::close(fd_);
  }
}

bool Client::isConnected() const { return !closed_ && fd_ >= 0; }

void Client::send(const QJsonObject& message) {
  if (!isConnected() || writeFailed_) return;
  const bool waiting = writeOffset_ < writeBuffer_.size();
  writeBuffer_ += encodeFrame(message);
  // Behind frames still waiting for room, this one waits too (the write notifier sends them in order).
  if (waiting) return;
  if (!writeSome()) {
    // Reported from the event loop, as a send may come from within onEvent.
    writeFailed_ = true;
    QTimer::singleShot(0, readNotifier_.get(), [this] { close(); });
    return;
  }
  if (writeOffset_ < writeBuffer_.size()) writeNotifier_->setEnabled(true);
}

bool Client::writeSome() {
  while (writeOffset_ < writeBuffer_.size()) {
    const ssize_t n = ::send(fd_, writeBuffer_.constData() + writeOffset_,
                             static_cast<std::size_t>(writeBuffer_.size() - writeOffset_), MSG_NOSIGNAL);
    if (n > 0) {
      writeOffset_ += n;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      return false;
    }
  }
  if (writeOffset_ == writeBuffer_.size()) {
    writeBuffer_.clear();
    writeOffset_ = 0;
  } else if (writeOffset_ >= 64 * 1024 && writeOffset_ * 2 >= writeBuffer_.size()) {
    // Most of the buffer went out: what is left moves to the front, so that the buffer does not only grow.
    writeBuffer_.remove(0, writeOffset_);
    writeOffset_ = 0;
  }
  return true;
}

bool Client::readSome(qsizetype limit) {
  qsizetype total = 0;
  while (total < limit) {
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    const ssize_t n = ::recv(fd_, chunk.data(), static_cast<std::size_t>(chunk.size()), 0);
    if (n > 0) {
      chunk.truncate(n);
      reader_.append(chunk);
      total += n;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return false;
    } else {
      return true;  // the agent closed its end (0), or the socket failed
    }
  }
  return false;
}

void Client::readAvailable() {
  if (closed_) return;
  if (!ended_ && readSome(readLimitPerTurn)) ended_ = true;
  while (!closed_) {
    auto message = reader_.next();
    if (!message) break;
    if (operation(*message) != "event") continue;
    if (auto event = eventFromJson(*message)) {
      onEvent_(*event);
    }
  }
  if (!closed_ && (reader_.broken() || ended_)) close();
}

void Client::writeReady() {
  if (closed_) return;
  if (!writeSome()) {
    writeFailed_ = true;
    close();
    return;
  }
  if (writeOffset_ == writeBuffer_.size()) writeNotifier_->setEnabled(false);
}

void Client::close() {
  if (closed_) return;
  closed_ = true;
  // The notifiers stay (this may run inside one of theirs) but watch nothing: the socket closes now.
  readNotifier_->setEnabled(false);
  writeNotifier_->setEnabled(false);
  ::close(fd_);
  fd_ = -1;
  writeBuffer_.clear();
  writeOffset_ = 0;
  if (onClosed_) onClosed_();
}

}  // namespace shareagent

#include "App/SignIn/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include <QtCore/QByteArray>
#include <QtCore/QElapsedTimer>
#include <QtCore/QSocketNotifier>
#include <QtCore/QStringList>
#include <QtCore/QTimer>

#include "App/SignIn/AuthManager.h"
#include "Platform/Logging.h"

namespace orvek {

namespace {

const platform::Logger& instanceLog() {
  static const platform::Logger log("SingleInstance");
  return log;
}

std::atomic<int> g_folderWriteError{0};

std::string errorText(int error) { return std::strerror(error); }

// The variable that chooses where the instance folder goes, for what to do about it.
std::string folderVariable() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime && *runtime == '/' ? "XDG_RUNTIME_DIR" : "TMPDIR";
}

// What to do about a folder in which nothing can be made for `error`; `where` is the folder that refused.
std::string writeRemedy(int error, const std::filesystem::path& where) {
  switch (error) {
    case EROFS:
      return "Its file system is read-only: set " + folderVariable() +
             " to a folder of yours on one that can be written, then open Orvek again.";
    case ENOSPC:
    case EDQUOT:
      return "Free space on its disk, then open Orvek again.";
    case EACCES:
    case EPERM:
      return "Make " + where.string() + " writable for you (chmod u+rwx " + where.string() +
             "), then open Orvek again.";
    case ENOENT:
      return where.string() + " does not exist: set " + folderVariable() +
             " to a folder of yours, then open Orvek again.";
    default:
      return "Make sure you can create files in " + where.string() + ", then open Orvek again.";
  }
}

// mkdir, owner-only from the start: 0 when made, else the error (EEXIST when something stands there).
int makeFolder(const std::filesystem::path& folder) {
  if (const int injected = g_folderWriteError.load()) {
    struct stat st {};
    return ::lstat(folder.c_str(), &st) == 0 ? EEXIST : injected;
  }
  return ::mkdir(folder.c_str(), 0700) == 0 ? 0 : errno;
}

// The folder exists (made when missing), is a real folder of this user and open to nobody else; otherwise what is
// wrong with it. One that fails is refused as it is: another user may have made it to catch the socket.
std::optional<InstanceFolderProblem> checkOwnerOnlyFolder(const std::filesystem::path& folder) {
  const int made = makeFolder(folder);
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    // Missing even after mkdir: its parent refused (read-only, full, not ours, or not there at all).
    const int error = made != 0 && made != EEXIST ? made : errno;
    return InstanceFolderProblem{folder, "cannot be made (" + errorText(error) + ")",
                                 writeRemedy(error, folder.parent_path())};
  }
  const std::string removeIt = "Remove " + folder.string() + " so that Orvek can make it anew, then open Orvek again.";
  if (S_ISLNK(st.st_mode)) return InstanceFolderProblem{folder, "is a link, not a folder", removeIt};
  if (!S_ISDIR(st.st_mode)) return InstanceFolderProblem{folder, "is not a folder", removeIt};
  if (st.st_uid != ::getuid()) {
    return InstanceFolderProblem{folder, "belongs to another user",
                                 "Remove " + folder.string() +
                                     " (it may take an administrator) so that Orvek can make it anew, then open "
                                     "Orvek again."};
  }
  if ((st.st_mode & 0077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(st.st_mode & 0777));
    return InstanceFolderProblem{folder, std::string("is open to other users (mode ") + mode + ")",
                                 "Close it to others (chmod 700 " + folder.string() + "), then open Orvek again."};
  }
  return std::nullopt;
}

std::string sayProblem(const InstanceFolderProblem& problem) {
  return "the folder " + problem.folder.string() + " " + problem.cause;
}

bool peerIsThisUser(int fd) {
  struct ucred cred {};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::getuid();
}

// The socket address of `path`; false when the path is too long for one.
bool socketAddress(const std::filesystem::path& path, sockaddr_un& address) {
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.empty() || text.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

// Closes a descriptor when it goes out of scope, unless released.
class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  ~ScopedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

enum class SocketProbe { absent, refused, listening, unusable };

// What connecting to the socket file says, without waiting: a listener (even a stopped one, whose backlog still
// accepts), a file nobody listens on, no file, or something that is not a socket we can use.
SocketProbe probeSocket(const std::filesystem::path& path) {
  sockaddr_un address {};
  if (!socketAddress(path, address)) return SocketProbe::unusable;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return SocketProbe::unusable;
  const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  const int error = rc == 0 ? 0 : errno;
  ::close(fd);
  if (rc == 0 || error == EAGAIN || error == EINPROGRESS) return SocketProbe::listening;
  if (error == ECONNREFUSED) return SocketProbe::refused;
  if (error == ENOENT) return SocketProbe::absent;
  return SocketProbe::unusable;
}

enum class HandOffResult { taken, noListener, noAnswer };

// The listener's backlog: launches that knock while the app is busy wait there.
constexpr int listenBacklog = 50;
// What one wake-up of a connection reads at most, so a peer that keeps sending does not hold up the event loop.
constexpr std::size_t readChunkBytes = 16 * 1024;
constexpr int readChunksPerWake = 4;
// How long the listener rests after accept() failed (out of descriptors or memory, say): the connection waits in the
// backlog instead of waking the event loop on every turn.
constexpr int acceptRetryMs = 200;

// A message line: "@" + kind + " " + the payload in base64 (so it holds no line break).
QByteArray messageLine(const InstanceMessage& message) {
  return "@" + QByteArray::fromStdString(message.kind) + " " + QByteArray::fromStdString(message.payload).toBase64();
}

std::optional<InstanceMessage> messageFromLine(const QByteArray& line) {
  if (!line.startsWith('@')) return std::nullopt;
  const auto space = line.indexOf(' ');
  InstanceMessage message;
  message.kind = (space < 0 ? line.mid(1) : line.mid(1, space - 1)).toStdString();
  if (!InstanceMessage::isKnownKind(message.kind)) return std::nullopt;
  if (space >= 0) {
    auto decoded = QByteArray::fromBase64Encoding(line.mid(space + 1), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || static_cast<std::size_t>(decoded.decoded.size()) > InstanceMessage::maxPayloadBytes) {
      return std::nullopt;
    }
    message.payload = decoded.decoded.toStdString();
  }
  return message;
}

using Clock = std::chrono::steady_clock;

int millisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 24LL * 3600 * 1000));
}

// Waits until `fd` is ready for `events` (or hung up or failed, which the next call on it tells) before `deadline`;
// false when the deadline passed first.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  while (true) {
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, millisecondsLeft(deadline));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

// A connected socket to the listener at `path` (non-blocking from then on), or -1 when nobody listens there or its
// backlog stays full until `deadline`.
int connectTo(const std::filesystem::path& path, Clock::time_point deadline) {
  sockaddr_un address {};
  if (!socketAddress(path, address)) return -1;
  ScopedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return -1;
  // A blocking connect returns at once unless the listener's backlog is full (a stopped instance many launches knocked
  // on); then it waits for room, at most until the deadline (SO_SNDTIMEO, 0 would be no limit).
  while (true) {
    const int ms = std::max(1, millisecondsLeft(deadline));
    const timeval limit{ms / 1000, (ms % 1000) * 1000};
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) return -1;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) break;
    if (errno == EISCONN) break;
    if (errno != EINTR || millisecondsLeft(deadline) == 0) return -1;
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) return -1;
  return fd.release();
}

// Writes all of `data` before `deadline`; false when the listener stops taking it in time or goes away (never
// SIGPIPE).
bool sendAll(int fd, const QByteArray& data, Clock::time_point deadline) {
  qsizetype sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.constData() + sent, static_cast<std::size_t>(data.size() - sent), MSG_NOSIGNAL);
    if (n > 0) {
      sent += n;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!waitFor(fd, POLLOUT, deadline)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// The first line the listener answers (without its end), when it comes before `deadline`; none when the listener
// closes first or says more than an answer holds.
std::optional<QByteArray> readAnswer(int fd, Clock::time_point deadline) {
  constexpr qsizetype maxAnswerBytes = 256;
  QByteArray answer;
  char chunk[64];
  while (true) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n > 0) {
      answer.append(chunk, n);
      if (const qsizetype end = answer.indexOf('\n'); end >= 0) return answer.left(end);
      if (answer.size() > maxAnswerBytes) return std::nullopt;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!waitFor(fd, POLLIN, deadline)) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
}

// One hand-over: connects, sends the lines and the empty line that ends them, and waits for "ok", all within
// `timeoutMs`.
HandOffResult sendURLs(const std::filesystem::path& socketPath, const std::vector<QUrl>& urls, int timeoutMs,
                       int* dropped, const std::vector<InstanceMessage>& messages = {}) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
  ScopedFd socket(connectTo(socketPath, deadline));
  if (socket.get() < 0) return HandOffResult::noListener;
  QByteArray payload;
  int sent = 0;
  int left = 0;
  for (const auto& url : urls) {
    if (!SingleInstance::isAppURL(url)) continue;
    const QByteArray line = url.toEncoded();
    if (sent == SingleInstance::maxURLs || line.size() > SingleInstance::maxURLBytes) {
      ++left;
      continue;
    }
    payload += line + '\n';
    ++sent;
  }
  for (const auto& message : messages) {
    const QByteArray line = messageLine(message);
    if (!InstanceMessage::isKnownKind(message.kind) || message.payload.size() > InstanceMessage::maxPayloadBytes) {
      ++left;
      continue;
    }
    payload += line + '\n';
  }
  if (dropped) *dropped = left;
  payload += "\n";  // an empty line ends the hand-over
  if (!sendAll(socket.get(), payload, deadline)) return HandOffResult::noAnswer;
  const auto answer = readAnswer(socket.get(), deadline);
  return answer && answer->trimmed() == "ok" ? HandOffResult::taken : HandOffResult::noAnswer;
}

void tellUser(const std::string& text) { std::fprintf(stderr, "orvek: %s\n", text.c_str()); }

}  // namespace

bool InstanceMessage::isKnownKind(const std::string& kind) {
  return kind == askDrevan || kind == voiceMode || kind == sharePass || kind == reopen;
}

std::vector<InstanceMessage> SingleInstance::messagesForLaunch(const std::vector<QUrl>& urls,
                                                               std::vector<InstanceMessage> messages) {
  if (urls.empty() && messages.empty()) messages.push_back(InstanceMessage{InstanceMessage::reopen, {}});
  return messages;
}

SingleInstance::SingleInstance(std::filesystem::path socketPath, QObject* parent)
    : QObject(parent), socketPath_(std::move(socketPath)) {
  if (socketPath_.empty()) {
    InstanceFolderProblem problem;
    if (auto path = defaultSocketPath(&problem)) {
      socketPath_ = *path;
    } else {
      folderProblem_ = std::move(problem);
    }
  }
}

void SingleInstance::setFolderWriteErrorForTesting(int error) { g_folderWriteError.store(error); }

struct SingleInstance::Connection {
  int fd = -1;
  QSocketNotifier* notifier = nullptr;
  QByteArray pending;     // the part of a line not yet ended
  int received = 0;       // lines within the length limits so far; only the first maxURLs are handed on
  bool overlong = false;  // inside a line past the limit: everything up to its end is dropped
};

SingleInstance::~SingleInstance() {
  for (const auto& connection : connections_) {
    delete connection->notifier;
    ::close(connection->fd);
  }
  connections_.clear();
  // The socket goes before the lock, so nobody finds the lock free while the socket still answers; its file goes
  // with it, so the next launch finds none to probe.
  if (listenFd_ >= 0) {
    delete listenNotifier_;
    listenNotifier_ = nullptr;
    ::close(listenFd_);
    listenFd_ = -1;
    ::unlink(socketPath_.c_str());
  }
  if (lockFd_ >= 0) ::close(lockFd_);
}

std::optional<std::filesystem::path> SingleInstance::defaultSocketPath(InstanceFolderProblem* problem) {
  std::filesystem::path base;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
    base = std::filesystem::path(runtime) / "dev.orvek.app";
  } else {
    std::error_code ec;
    std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    if (ec || temp.empty()) temp = "/tmp";
    base = temp / ("dev.orvek.app-" + std::to_string(::getuid()));
  }
  if (auto refused = checkOwnerOnlyFolder(base)) {
    instanceLog().error("no folder for the instance socket: " + sayProblem(*refused));
    if (problem) *problem = std::move(*refused);
    return std::nullopt;
  }
  return base / "instance.sock";
}

bool SingleInstance::isAppURL(const QUrl& url) {
  return url.isValid() && url.scheme() == QLatin1String(AuthManager::urlScheme);
}

std::vector<QUrl> SingleInstance::urlsFromArguments(const QStringList& arguments) {
  std::vector<QUrl> urls;
  for (int i = 1; i < arguments.size(); ++i) {
    QUrl url(arguments[i], QUrl::StrictMode);
    if (isAppURL(url)) urls.push_back(url);
  }
  return urls;
}

bool SingleInstance::handOff(const std::vector<QUrl>& urls, int timeoutMs, int* dropped) const {
  if (socketPath_.empty()) return false;
  return sendURLs(socketPath_, urls, timeoutMs, dropped) == HandOffResult::taken;
}

SingleInstance::LockResult SingleInstance::takeLock(InstanceFolderProblem* problem) {
  if (lockFd_ >= 0) return LockResult::taken;
  const auto folder = socketPath_.parent_path();
  const auto lockPath = folder / "instance.lock";
  const int injected = g_folderWriteError.load();
  const int fd = injected ? -1 : ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
  if (fd < 0) {
    // Not another launch: the folder (read-only, full, or the lock's name taken by something else) keeps anyone
    // from locking, so waiting for a running instance would wait for nobody.
    const int error = injected ? injected : errno;
    instanceLog().error("cannot open the instance lock " + lockPath.string() + ": " + errorText(error));
    if (problem) {
      switch (error) {
        case EROFS:
        case ENOSPC:
        case EDQUOT:
        case EACCES:
        case EPERM:
          *problem = InstanceFolderProblem{folder, "cannot be written (" + errorText(error) + ")",
                                           writeRemedy(error, folder)};
          break;
        default:
          *problem = InstanceFolderProblem{folder,
                                           "holds an instance lock that cannot be opened (" + errorText(error) + ")",
                                           "Remove " + lockPath.string() + ", then open Orvek again."};
      }
    }
    return LockResult::failed;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error != EWOULDBLOCK && error != EINTR) {
      instanceLog().error("cannot lock the instance lock " + lockPath.string() + ": " + errorText(error));
      if (problem) {
        *problem = InstanceFolderProblem{folder, "does not let the instance lock be taken (" + errorText(error) + ")",
                                         "Keep the folder on a file system that supports file locks (set " +
                                             folderVariable() + " to such a folder of yours), then open Orvek again."};
      }
      return LockResult::failed;
    }
    return LockResult::held;
  }
  lockFd_ = fd;
  return LockResult::taken;
}

bool SingleInstance::handOff(const std::vector<InstanceMessage>& messages, int timeoutMs) const {
  if (socketPath_.empty()) return false;
  int dropped = 0;
  return sendURLs(socketPath_, {}, timeoutMs, &dropped, messages) == HandOffResult::taken && dropped == 0;
}

std::optional<int> SingleInstance::claim(const std::vector<QUrl>& urls, int timeoutMs) {
  return claim(urls, {}, timeoutMs);
}

std::optional<int> SingleInstance::claim(const std::vector<QUrl>& urls, const std::vector<InstanceMessage>& messages,
                                         int timeoutMs) {
  if (socketPath_.empty()) {
    tellUser((folderProblem_ ? sayProblem(*folderProblem_) : std::string("no folder for the instance socket")) +
             "; not starting");
    return 1;
  }
  QElapsedTimer clock;
  clock.start();
  while (true) {
    InstanceFolderProblem problem;
    const LockResult lock = takeLock(&problem);
    if (lock == LockResult::taken) {
      if (startServer()) return std::nullopt;
      tellUser("cannot listen on " + socketPath_.string() + " (see the log); not starting");
      return 1;
    }
    if (lock == LockResult::failed) {
      tellUser(sayProblem(problem) + "; not starting");
      folderProblem_ = std::move(problem);
      return 1;
    }
    // Another launch holds the lock: it is the running instance, or about to be.
    const int remaining = std::max(1, timeoutMs - static_cast<int>(clock.elapsed()));
    int dropped = 0;
    switch (sendURLs(socketPath_, urls, remaining, &dropped, messages)) {
      case HandOffResult::taken:
        if (dropped == 0) return 0;
        tellUser(std::to_string(dropped) + " address(es) not handed to the running app: longer than " +
                 std::to_string(maxURLBytes) + " bytes or more than " + std::to_string(maxURLs));
        return 1;
      case HandOffResult::noAnswer:
        tellUser("the running app does not answer (is it stopped?); not starting a second one");
        return 1;
      case HandOffResult::noListener:
        break;
    }
    if (clock.elapsed() >= timeoutMs) {
      tellUser("another launch holds the instance lock but does not listen; not starting a second one");
      return 1;
    }
    ::usleep(50 * 1000);  // the other launch is still starting: its socket comes in a moment
  }
}

bool SingleInstance::startServer() {
  if (listenFd_ >= 0) return true;
  // The lock is ours, so no instance runs. A socket file nobody listens on was left by one that ended without
  // cleaning up; one that still accepts belongs to a process outside the lock and is left alone.
  switch (probeSocket(socketPath_)) {
    case SocketProbe::absent:
      break;
    case SocketProbe::refused: {
      struct stat st {};
      if (::lstat(socketPath_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(socketPath_.c_str());
      break;
    }
    case SocketProbe::listening:
      instanceLog().error("the instance socket answers, but its process does not hold the instance lock");
      return false;
    case SocketProbe::unusable:
      instanceLog().error("the instance socket " + socketPath_.string() + " cannot be used");
      return false;
  }
  sockaddr_un address {};
  if (!socketAddress(socketPath_, address)) {
    instanceLog().error("the instance socket's path is too long: " + socketPath_.string());
    return false;
  }
  ScopedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) {
    instanceLog().error("cannot make the instance socket: " + errorText(errno));
    return false;
  }
  // Bound in place (the folder is owner-only), so an existing file is never replaced: bind fails on it.
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    instanceLog().error("cannot listen on the instance socket: " + errorText(errno));
    return false;
  }
  ::chmod(socketPath_.c_str(), 0600);
  if (::listen(fd.get(), listenBacklog) != 0) {
    instanceLog().error("cannot listen on the instance socket: " + errorText(errno));
    ::unlink(socketPath_.c_str());
    return false;
  }
  listenFd_ = fd.release();
  listenNotifier_ = new QSocketNotifier(listenFd_, QSocketNotifier::Read, this);
  connect(listenNotifier_, &QSocketNotifier::activated, this, [this] { acceptConnections(); });
  return true;
}

void SingleInstance::acceptConnections() {
  while (true) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      const int error = errno;
      if (error == EINTR || error == ECONNABORTED) continue;
      if (error == EAGAIN || error == EWOULDBLOCK) return;
      instanceLog().error("cannot accept a connection on the instance socket: " + errorText(error));
      listenNotifier_->setEnabled(false);
      QTimer::singleShot(acceptRetryMs, this, [this] {
        if (listenNotifier_) listenNotifier_->setEnabled(true);
      });
      return;
    }
    // Nothing is read from another user's process.
    if (!peerIsThisUser(fd)) {
      ::close(fd);
      continue;
    }
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    connection->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    Connection* raw = connection.get();
    connect(connection->notifier, &QSocketNotifier::activated, this, [this, raw] { readConnection(raw); });
    connections_.push_back(std::move(connection));
  }
}

void SingleInstance::readConnection(Connection* connection) {
  // Not woken for this connection again while its lines are handed on: a handler may run an event loop.
  connection->notifier->setEnabled(false);
  char chunk[readChunkBytes];
  for (int round = 0; round < readChunksPerWake; ++round) {
    const ssize_t n = ::recv(connection->fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      // The peer is gone (or its socket failed) before the empty line: what it had not ended is dropped.
      closeConnection(connection);
      return;
    }
    connection->pending.append(chunk, n);
    if (takeLines(*connection)) {
      // The send buffer is empty, so the answer fits at once; the peer may be gone already (never SIGPIPE).
      (void)::send(connection->fd, "ok\n", 3, MSG_NOSIGNAL | MSG_DONTWAIT);
      closeConnection(connection);
      return;
    }
  }
  connection->notifier->setEnabled(true);
}

bool SingleInstance::takeLines(Connection& connection) {
  qsizetype start = 0;
  bool ended = false;
  while (!ended) {
    const qsizetype end = connection.pending.indexOf('\n', start);
    if (end < 0) break;
    const QByteArray line = connection.pending.mid(start, end - start).trimmed();
    start = end + 1;
    if (connection.overlong) {
      connection.overlong = false;
      continue;
    }
    if (line.isEmpty()) {
      ended = true;
      break;
    }
    const int limit = line.startsWith('@') ? maxMessageLineBytes : maxURLBytes;
    if (line.size() > limit || ++connection.received > maxURLs) continue;
    if (auto message = messageFromLine(line)) {
      deliver(*message);
      continue;
    }
    const QUrl url = QUrl::fromEncoded(line, QUrl::StrictMode);
    if (isAppURL(url)) deliver(url);
  }
  if (ended) return true;
  connection.pending.remove(0, start);
  if (connection.pending.size() > std::max(maxURLBytes, maxMessageLineBytes) + 1) {
    // Part of a line already longer than any URL or message: drop it, and the rest of it as it comes.
    connection.pending.clear();
    connection.overlong = true;
  }
  return false;
}

void SingleInstance::closeConnection(Connection* connection) {
  // Its notifier may be the one whose signal runs now: it goes when control is back in the event loop.
  connection->notifier->setEnabled(false);
  connection->notifier->deleteLater();
  ::close(connection->fd);
  std::erase_if(connections_, [connection](const auto& c) { return c.get() == connection; });
}

void SingleInstance::deliver(const QUrl& url) {
  if (onURL_) {
    onURL_(url);
  } else if (waiting_.size() < static_cast<std::size_t>(maxURLs)) {
    waiting_.push_back(url);
  }
}

void SingleInstance::deliver(const InstanceMessage& message) {
  if (onMessage_) {
    onMessage_(message);
  } else if (waitingMessages_.size() < static_cast<std::size_t>(maxURLs)) {
    waitingMessages_.push_back(message);
  }
}

void SingleInstance::onMessage(std::function<void(const InstanceMessage&)> handler) {
  onMessage_ = std::move(handler);
  if (waitingMessages_.empty()) return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        auto waiting = std::move(waitingMessages_);
        waitingMessages_.clear();
        for (const auto& message : waiting) deliver(message);
      },
      Qt::QueuedConnection);
}

bool SingleInstance::listen(std::function<void(const QUrl&)> onURL) {
  if (socketPath_.empty()) return false;
  if (const LockResult lock = takeLock(); lock != LockResult::taken) {
    if (lock == LockResult::held) instanceLog().error("another process holds the instance lock");
    return false;
  }
  if (!startServer()) return false;
  onURL_ = std::move(onURL);
  // URLs handed over while the app was still starting.
  if (!waiting_.empty()) {
    QMetaObject::invokeMethod(
        this,
        [this] {
          auto waiting = std::move(waiting_);
          waiting_.clear();
          for (const auto& url : waiting) deliver(url);
        },
        Qt::QueuedConnection);
  }
  return true;
}

}  // namespace orvek

#include "moc_SingleInstance.cpp"

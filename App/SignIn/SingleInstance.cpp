#include "App/SignIn/SingleInstance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QByteArray>
#include <QtCore/QStringList>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>

#include "App/SignIn/AuthManager.h"
#include "Platform/Logging.h"
#include "Platform/Paths.h"

namespace orvek {

namespace {

const platform::Logger& instanceLog() {
  static const platform::Logger log("SingleInstance");
  return log;
}

// The folder exists (made when missing), is a real folder of this user and open to nobody else.
bool ownerOnlyFolder(const std::filesystem::path& folder) {
  ::mkdir(folder.c_str(), 0700);
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
  if ((st.st_mode & 0077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return false;
  return true;
}

bool peerIsThisUser(qintptr descriptor) {
  struct ucred cred {};
  socklen_t len = sizeof(cred);
  if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::getuid();
}

}  // namespace

SingleInstance::SingleInstance(std::filesystem::path socketPath, QObject* parent)
    : QObject(parent), socketPath_(std::move(socketPath)) {
  if (socketPath_.empty()) {
    if (auto path = defaultSocketPath()) socketPath_ = *path;
  }
}

SingleInstance::~SingleInstance() = default;

std::optional<std::filesystem::path> SingleInstance::defaultSocketPath() {
  std::filesystem::path base;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
    base = std::filesystem::path(runtime) / "dev.orvek.app";
  } else {
    base = platform::Paths::temporary();
  }
  if (!ownerOnlyFolder(base)) {
    instanceLog().error("no owner-only folder for the instance socket");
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

bool SingleInstance::handOff(const std::vector<QUrl>& urls, int timeoutMs) const {
  if (socketPath_.empty()) return false;
  QLocalSocket socket;
  socket.connectToServer(QString::fromStdString(socketPath_.string()));
  if (!socket.waitForConnected(timeoutMs)) return false;
  QByteArray payload;
  int sent = 0;
  for (const auto& url : urls) {
    if (!isAppURL(url) || sent == maxURLs) continue;
    const QByteArray line = url.toEncoded();
    if (line.size() > maxURLBytes) continue;
    payload += line + '\n';
    ++sent;
  }
  payload += "\n";  // an empty line ends the hand-over
  socket.write(payload);
  if (!socket.waitForBytesWritten(timeoutMs)) return false;
  while (!socket.canReadLine()) {
    if (!socket.waitForReadyRead(timeoutMs)) return false;
  }
  return socket.readLine().trimmed() == "ok";
}

bool SingleInstance::listen(std::function<void(const QUrl&)> onURL) {
  if (socketPath_.empty()) return false;
  onURL_ = std::move(onURL);
  const QString name = QString::fromStdString(socketPath_.string());
  // A socket left by an instance that crashed answers nobody; the caller asked first (handOff), so remove it.
  QLocalServer::removeServer(name);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(name)) {
    instanceLog().error("cannot listen on the instance socket: " + server_->errorString().toStdString());
    return false;
  }
  ::chmod(socketPath_.c_str(), 0600);
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      if (!peerIsThisUser(socket->socketDescriptor())) {
        socket->abort();
        continue;
      }
      auto received = std::make_shared<int>(0);
      connect(socket, &QLocalSocket::readyRead, socket, [this, socket, received] {
        while (socket->canReadLine()) {
          const QByteArray line = socket->readLine(maxURLBytes + 2).trimmed();
          if (line.isEmpty()) {
            socket->write("ok\n");
            socket->flush();
            socket->disconnectFromServer();
            return;
          }
          if (++*received > maxURLs) continue;
          const QUrl url = QUrl::fromEncoded(line, QUrl::StrictMode);
          if (isAppURL(url) && onURL_) onURL_(url);
        }
        if (socket->bytesAvailable() > maxURLBytes * 2) socket->abort();
      });
    }
  });
  return true;
}

}  // namespace orvek

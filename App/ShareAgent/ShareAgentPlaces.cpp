/*
 * Works out which runtime folder belongs to a state folder, makes folders private to this user,
 * and asks the kernel which user holds a socket's other end.
 */
#include "App/ShareAgent/ShareAgentPlaces.h"

#include <stdexcept>
#include <system_error>

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace shareagent {

namespace fs = std::filesystem;

Places Places::forState(const fs::path& stateFolder) {
  // Normalised first, so that /a/../b and /b name the same folder; 16 hex digits keep the socket
  // path short, as a socket address holds little.
  const QByteArray hash =
      QCryptographicHash::hash(QByteArray::fromStdString(fs::absolute(stateFolder).lexically_normal().string()),
                               QCryptographicHash::Sha256)
          .toHex()
          .left(16);
  const std::string name = "orvek-share-agent-" + hash.toStdString();
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  fs::path base = runtime && *runtime == '/' ? fs::path(runtime) : fs::path(QDir::tempPath().toStdString());
  // The temporary folder is shared between users, so the uid keeps their names apart there.
  fs::path folder = runtime && *runtime == '/' ? base / name : base / (name + "-" + std::to_string(::getuid()));
  return Places{folder, stateFolder};
}

void ensureOwnerOnlyFolder(const fs::path& folder) {
  std::error_code ec;
  // A failure here is ignored because mkdir below then fails too and reports it.
  if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::runtime_error("cannot make " + folder.string() + ": " + std::generic_category().message(errno));
  }
  struct stat info {};
  // lstat does not follow a symlink, so one placed at this path is refused.
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    throw std::runtime_error(folder.string() + " is not a folder");
  }
  if (info.st_uid != ::getuid()) throw std::runtime_error(folder.string() + " belongs to another user");
  // For example, 0750 & 077 leaves 050, so the mode is reset to 0700.
  if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    throw std::runtime_error("cannot make " + folder.string() + " private");
  }
}

std::optional<uid_t> peerUid(int socketDescriptor) {
  struct ucred credentials {};
  socklen_t length = sizeof credentials;
  if (socketDescriptor < 0 ||
      ::getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
      length != sizeof credentials) {
    return std::nullopt;
  }
  return credentials.uid;
}

}  // namespace shareagent

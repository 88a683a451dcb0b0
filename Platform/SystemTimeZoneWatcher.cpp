#include "Platform/SystemTimeZoneWatcher.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QFileSystemWatcher>

#include "Platform/MainQueue.h"
#include "Platform/NotificationCenter.h"

namespace platform {

namespace {

// Where the link points (empty for a plain file) and a digest of what the file reads; empty when it cannot be read
// (between the removal and the re-creation of a replaced file).
QByteArray zoneFileSignature(const QString& path) {
  const QFileInfo info(path);
  QByteArray signature = info.isSymLink() ? info.symLinkTarget().toUtf8() : QByteArray();
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return signature;
  QCryptographicHash digest(QCryptographicHash::Sha256);
  // A zone file is a few KiB; a larger file is not one, and its first 1 MiB tells a change apart.
  digest.addData(file.read(1 << 20));
  return signature + '\n' + digest.result().toHex();
}

}  // namespace

struct SystemTimeZoneWatcher::Impl {
  QString path;
  QString folder;
  QByteArray lastSignature;
  int posted = 0;
  QFileSystemWatcher watcher;

  // Watches the folder always and the file whenever it exists: a replaced file drops out of the watch list.
  void arm() {
    if (!folder.isEmpty() && !watcher.directories().contains(folder) && QFileInfo::exists(folder)) {
      watcher.addPath(folder);
    }
    if (!watcher.files().contains(path) && QFileInfo::exists(path)) watcher.addPath(path);
  }
};

const std::string& SystemTimeZoneWatcher::notificationName() {
  static const std::string name = "SystemTimeZoneDidChange";
  return name;
}

void SystemTimeZoneWatcher::post() { NotificationCenter::defaultCenter().post(notificationName()); }

void SystemTimeZoneWatcher::startShared() {
  assertMainThread();
  // Lives for the process, like the main queue it reports on. The pointer is never read: volatile keeps the compiler
  // from dropping it, so the watcher stays held rather than counted as lost by a leak check.
  static SystemTimeZoneWatcher* volatile shared = new SystemTimeZoneWatcher("/etc/localtime");
  (void)shared;
}

SystemTimeZoneWatcher::SystemTimeZoneWatcher(std::string zoneFile) : impl_(std::make_unique<Impl>()) {
  impl_->path = QString::fromStdString(zoneFile);
  impl_->folder = QFileInfo(impl_->path).absolutePath();
  impl_->lastSignature = zoneFileSignature(impl_->path);
  Impl* impl = impl_.get();
  QObject::connect(&impl->watcher, &QFileSystemWatcher::fileChanged, &impl->watcher, [this](const QString&) { check(); });
  QObject::connect(&impl->watcher, &QFileSystemWatcher::directoryChanged, &impl->watcher,
                   [this](const QString&) { check(); });
  impl_->arm();
}

SystemTimeZoneWatcher::~SystemTimeZoneWatcher() = default;

bool SystemTimeZoneWatcher::check() {
  impl_->arm();
  QByteArray now = zoneFileSignature(impl_->path);
  // A file being replaced can read as missing for a moment; the event of its re-creation follows.
  if (now.isEmpty() || now == impl_->lastSignature) return false;
  impl_->lastSignature = std::move(now);
  ++impl_->posted;
  post();
  return true;
}

int SystemTimeZoneWatcher::postedCount() const { return impl_->posted; }

}  // namespace platform

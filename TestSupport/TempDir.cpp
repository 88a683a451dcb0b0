/*
 * Keeps a uniquely named folder under the system's temporary path for as long as the object lives,
 * with Qt doing the file work behind an interface of standard types. The constructor fixes the
 * absolute path once, and writing, reading and existence checks all join their relative name to it
 * through filePath. Failing to create the folder or write a file throws, while a failed read gives
 * an empty optional.
 */
#include "TestSupport/TempDir.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <stdexcept>

namespace testsupport {

struct TempDir::Impl {
  QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/orvek-test-XXXXXX")};
};

TempDir::TempDir() : impl_(std::make_unique<Impl>()) {
  if (!impl_->dir.isValid()) {
    throw std::runtime_error("cannot create a temporary folder: " + impl_->dir.errorString().toStdString());
  }
  impl_->dir.setAutoRemove(true);
  path_ = QDir(impl_->dir.path()).absolutePath().toStdString();
}

// Defined here, where Impl is complete, because unique_ptr cannot destroy an incomplete type;
// destroying Impl is what removes the folder.
TempDir::~TempDir() = default;

std::string TempDir::filePath(std::string_view relative) const {
  return path_ + "/" + std::string(relative);
}

std::string TempDir::writeFile(std::string_view relative, std::string_view bytes) const {
  const QString full = QString::fromStdString(filePath(relative));
  // Opening a file does not create missing folders, so "sub/a.bin" needs "sub" made first.
  QDir().mkpath(QFileInfo(full).absolutePath());
  QFile file(full);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    throw std::runtime_error("cannot write " + full.toStdString() + ": " + file.errorString().toStdString());
  }
  const auto written = file.write(bytes.data(), static_cast<qint64>(bytes.size()));
  if (written != static_cast<qint64>(bytes.size())) {
    throw std::runtime_error("short write to " + full.toStdString());
  }
  return full.toStdString();
}

std::optional<std::string> TempDir::readFile(std::string_view relative) const {
  QFile file(QString::fromStdString(filePath(relative)));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray all = file.readAll();
  return std::string(all.constData(), static_cast<std::size_t>(all.size()));
}

bool TempDir::exists(std::string_view relative) const {
  return QFileInfo::exists(QString::fromStdString(filePath(relative)));
}

}  // namespace testsupport

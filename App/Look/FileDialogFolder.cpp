#include "App/Look/FileDialogFolder.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

namespace orvek::FileDialogFolder {

namespace {

QString& last() {
  static QString folder;
  return folder;
}

}  // namespace

QString folder() {
  const QString& remembered = last();
  if (!remembered.isEmpty() && QFileInfo(remembered).isDir()) return remembered;
  return QDir::homePath();
}

QString proposed(const QString& name) { return QDir(folder()).filePath(QFileInfo(name).fileName()); }

void chosen(const QString& path) {
  if (path.isEmpty()) return;
  last() = QFileInfo(path).absolutePath();
}

void chosen(const QStringList& paths) {
  if (!paths.isEmpty()) chosen(paths.front());
}

}  // namespace orvek::FileDialogFolder

/*
 * Keeps one pointer to the Remembered in place; the dialog helpers read and write the folder
 * through it. Scoped objects nest: each restores the one it replaced, so they must end in reverse
 * order of creation.
 */
#include "App/Look/FileDialogFolder.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <utility>

namespace orvek::FileDialogFolder {

namespace {

// The app's, while its composition lives.
Remembered*& installed() {
  static Remembered* remembered = nullptr;
  return remembered;
}

}  // namespace

Scoped::Scoped(Remembered& remembered) : previous_(std::exchange(installed(), &remembered)) {}

Scoped::~Scoped() { installed() = previous_; }

QString folder() {
  const Remembered* remembered = installed();
  // A folder deleted since it was chosen falls back to home.
  if (remembered && !remembered->folder.isEmpty() && QFileInfo(remembered->folder).isDir()) return remembered->folder;
  return QDir::homePath();
}

// Any directories in the name are dropped: "a/b.txt" is proposed as "b.txt".
QString proposed(const QString& name) { return QDir(folder()).filePath(QFileInfo(name).fileName()); }

void chosen(const QString& path) {
  if (path.isEmpty() || !installed()) return;
  installed()->folder = QFileInfo(path).absolutePath();
}

void chosen(const QStringList& paths) {
  if (!paths.isEmpty()) chosen(paths.front());
}

}  // namespace orvek::FileDialogFolder

#include "Platform/ProgramModule.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>

#include <dlfcn.h>

namespace platform {

QString programModulePath(const char* fileName) {
  const QString programFolder = QCoreApplication::applicationDirPath();
  if (programFolder.isEmpty()) return {};
  return QDir::cleanPath(programFolder + QStringLiteral("/../lib/orvek/") + QLatin1String(fileName));
}

void* openProgramModule(const QString& path, const char* entryName, const std::string& what, std::string* error) {
  const QByteArray file = QFile::encodeName(path);
  // Every symbol resolved now: a library that does not fit this program fails here, not in the middle of a call.
  void* handle = ::dlopen(file.constData(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    *error = what + " " + path.toStdString() + " could not be loaded: " + (why ? why : "unknown error");
    return nullptr;
  }
  void* entry = ::dlsym(handle, entryName);
  if (!entry) {
    ::dlclose(handle);
    *error = what + " " + path.toStdString() + " has no entry point";
    return nullptr;
  }
  // Kept loaded for the rest of the run: what these parts start (the web engine, GStreamer's plugins and threads)
  // cannot be unloaded.
  return entry;
}

}  // namespace platform

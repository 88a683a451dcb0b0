#include "AppCore/MediaModule.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>

#include <mutex>

#include <dlfcn.h>

#include "Platform/Logging.h"

// Defined only in a program that links the module's code itself; the app's program does not.
extern "C" const orvek::MediaModule* orvek_media_module() __attribute__((weak));

namespace orvek {

namespace {

constexpr char kModuleFile[] = "liborvek-media.so";

struct Loaded {
  const MediaModule* module = nullptr;
  std::string error;
  bool tried = false;
};

Loaded& loaded() {
  static Loaded state;
  return state;
}

std::mutex& loadMutex() {
  static std::mutex mutex;
  return mutex;
}

const MediaModule* checked(const MediaModule* module, std::string* error) {
  if (!module) {
    *error = "the media module gave no functions";
    return nullptr;
  }
  if (module->version != MediaModule::kVersion) {
    *error = "the media module is of another version (" + std::to_string(module->version) + ", not " +
             std::to_string(MediaModule::kVersion) + ")";
    return nullptr;
  }
  return module;
}

const MediaModule* load(std::string* error) {
  if (&orvek_media_module != nullptr) return checked(orvek_media_module(), error);
  const QString path = mediaModulePath();
  if (path.isEmpty()) {
    *error = "the program's own folder is unknown";
    return nullptr;
  }
  return loadMediaModuleFrom(path, error);
}

}  // namespace

const MediaModule* loadMediaModuleFrom(const QString& path, std::string* error) {
  const QByteArray file = QFile::encodeName(path);
  // Every symbol resolved now: a module that does not fit this program fails here, not in the middle of a call.
  void* handle = ::dlopen(file.constData(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    *error = "the media module " + path.toStdString() + " could not be loaded: " + (why ? why : "unknown error");
    return nullptr;
  }
  using Entry = const MediaModule* (*)();
  auto entry = reinterpret_cast<Entry>(::dlsym(handle, "orvek_media_module"));
  if (!entry) {
    ::dlclose(handle);
    *error = "the media module " + path.toStdString() + " has no entry point";
    return nullptr;
  }
  // Kept loaded for the rest of the run: GStreamer's plugins and threads cannot be unloaded.
  return checked(entry(), error);
}

QString mediaModulePath() {
  const QString programFolder = QCoreApplication::applicationDirPath();
  if (programFolder.isEmpty()) return {};
  return QDir::cleanPath(programFolder + QStringLiteral("/../lib/orvek/") + QLatin1String(kModuleFile));
}

const MediaModule* mediaModule(std::string* error) {
  std::lock_guard guard(loadMutex());
  Loaded& state = loaded();
  if (!state.tried) {
    state.tried = true;
    state.module = load(&state.error);
    if (!state.module) {
      static const platform::Logger log("media");
      log.error("sound, calls, recordings and camera unavailable: " + state.error);
    }
  }
  if (!state.module && error) *error = state.error;
  return state.module;
}

const MediaModule* loadedMediaModule() {
  std::lock_guard guard(loadMutex());
  return loaded().module;
}

}  // namespace orvek

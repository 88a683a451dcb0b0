#include "App/WebHost/WebEngineModule.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtWidgets/QLabel>

#include <mutex>

#include <dlfcn.h>

#include "Platform/Logging.h"

// Defined only in a program that links the module's code itself; the app's program does not.
extern "C" const orvek::WebEngineModule* orvek_web_engine_module() __attribute__((weak));

namespace orvek {

namespace {

constexpr char kModuleFile[] = "liborvek-web.so";

struct Loaded {
  const WebEngineModule* module = nullptr;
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

const WebEngineModule* checked(const WebEngineModule* module, std::string* error) {
  if (!module) {
    *error = "the web engine module gave no functions";
    return nullptr;
  }
  if (module->version != WebEngineModule::kVersion) {
    *error = "the web engine module is of another version (" + std::to_string(module->version) + ", not " +
             std::to_string(WebEngineModule::kVersion) + ")";
    return nullptr;
  }
  return module;
}

}  // namespace

const WebEngineModule* loadWebEngineModuleFrom(const QString& path, std::string* error) {
  const QByteArray file = QFile::encodeName(path);
  // Every symbol resolved now: a module that does not fit this program fails here, not in the middle of a call.
  void* handle = ::dlopen(file.constData(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    *error = "the web engine module " + path.toStdString() + " could not be loaded: " + (why ? why : "unknown error");
    return nullptr;
  }
  using Entry = const WebEngineModule* (*)();
  auto entry = reinterpret_cast<Entry>(::dlsym(handle, "orvek_web_engine_module"));
  if (!entry) {
    ::dlclose(handle);
    *error = "the web engine module " + path.toStdString() + " has no entry point";
    return nullptr;
  }
  // Kept loaded for the rest of the run: the web engine cannot be unloaded.
  return checked(entry(), error);
}

namespace {

const WebEngineModule* load(std::string* error) {
  if (&orvek_web_engine_module != nullptr) return checked(orvek_web_engine_module(), error);
  const QString path = webEngineModulePath();
  if (path.isEmpty()) {
    *error = "the program's own folder is unknown";
    return nullptr;
  }
  return loadWebEngineModuleFrom(path, error);
}

}  // namespace

QString webEngineModulePath() {
  const QString programFolder = QCoreApplication::applicationDirPath();
  if (programFolder.isEmpty()) return {};
  return QDir::cleanPath(programFolder + QStringLiteral("/../lib/orvek/") + QLatin1String(kModuleFile));
}

const WebEngineModule* webEngineModule(std::string* error) {
  std::lock_guard guard(loadMutex());
  Loaded& state = loaded();
  if (!state.tried) {
    state.tried = true;
    state.module = load(&state.error);
    if (!state.module) {
      static const platform::Logger log("web-views");
      log.error("web views unavailable: " + state.error);
    }
  }
  if (!state.module && error) *error = state.error;
  return state.module;
}

const WebEngineModule* loadedWebEngineModule() {
  std::lock_guard guard(loadMutex());
  return loaded().module;
}

QWidget* webEngineUnavailableView(const std::string& error, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(QStringLiteral("web-engine-unavailable"));
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  label->setText(QCoreApplication::translate("WebViews", "Web content cannot be shown: %1")
                     .arg(QString::fromStdString(error.empty() ? std::string("the web engine is unavailable") : error)));
  label->setAccessibleName(label->text());
  return label;
}

}  // namespace orvek

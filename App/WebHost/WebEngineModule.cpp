/*
 * Gives callers the web engine's table of functions through one shared ProgramModule, to which the
 * path, load and lookup functions here all forward. The fallback view stands apart from it and
 * builds a plain Qt label from the error text a failed load left behind.
 */
#include "App/WebHost/WebEngineModule.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QLabel>

#include "Platform/Logging.h"
#include "Platform/ProgramModule.h"

// Defined only in a program that links the module's code itself; the app's program does not.
extern "C" const orvek::WebEngineModule* orvek_web_engine_module() __attribute__((weak));

namespace orvek {

namespace {

// Constructed on the first call. The weak entry point's address is null in a program that does not
// define it, and that of the linked function otherwise.
platform::ProgramModule<WebEngineModule>& module() {
  static platform::ProgramModule<WebEngineModule> part{"liborvek-web.so", "orvek_web_engine_module",
                                                       "the web engine module", &orvek_web_engine_module};
  return part;
}

}  // namespace

const WebEngineModule* loadWebEngineModuleFrom(const QString& path, std::string* error) {
  return module().loadFrom(path, error);
}

QString webEngineModulePath() { return module().path(); }

const WebEngineModule* webEngineModule(std::string* error) {
  return module().get(error, [](const std::string& why) {
    static const platform::Logger log("web-views");
    log.error("web views unavailable: " + why);
  });
}

const WebEngineModule* loadedWebEngineModule() { return module().loaded(); }

QWidget* webEngineUnavailableView(const std::string& error, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(QStringLiteral("web-engine-unavailable"));
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  // Without this, QLabel would guess the format and could render markup in the error as rich text.
  label->setTextFormat(Qt::PlainText);
  label->setText(QCoreApplication::translate("WebViews", "Web content cannot be shown: %1")
                     .arg(QString::fromStdString(error.empty() ? std::string("the web engine is unavailable") : error)));
  label->setAccessibleName(label->text());
  return label;
}

}  // namespace orvek

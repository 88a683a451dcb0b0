#include "App/VMWeb/WebEngineFlags.h"

#include <QtGui/QGuiApplication>

#include <cstdlib>
#include <mutex>

#include <unistd.h>

namespace orvek {

std::string webEngineChromiumFlags(const std::string& existing, bool runsAsRoot, const std::string& platformName) {
  std::string flags = existing;
  const auto add = [&flags](const char* flag) {
    if (flags.find(flag) != std::string::npos) return;
    if (!flags.empty()) flags += ' ';
    flags += flag;
  };
  if (runsAsRoot) add("--no-sandbox");
  if (platformName == "offscreen") add("--disable-gpu");
  return flags;
}

void prepareWebEngine() {
  static std::once_flag once;
  std::call_once(once, [] {
    const char* existing = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
    const std::string platform = QGuiApplication::platformName().toStdString();
    const std::string flags = webEngineChromiumFlags(existing ? existing : "", geteuid() == 0, platform);
    if (!flags.empty()) setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
  });
}

}  // namespace orvek

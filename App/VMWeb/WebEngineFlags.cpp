#include "App/VMWeb/WebEngineFlags.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QOffscreenSurface>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLFunctions>

#include <algorithm>
#include <cctype>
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

bool isSoftwareRasterizer(const std::string& glRenderer) {
  std::string name = glRenderer;
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const char* cpu : {"llvmpipe", "softpipe", "swrast", "software rasterizer", "swiftshader", "basic render driver"}) {
    if (name.find(cpu) != std::string::npos) return true;
  }
  return false;
}

std::string webContentQuickBackend(const char* quickBackend, const char* rhiBackend, const std::string& platformName,
                                   const std::string& glRenderer) {
  if ((quickBackend && *quickBackend) || (rhiBackend && *rhiBackend)) return {};
  if (platformName == "offscreen") return {};
  return isSoftwareRasterizer(glRenderer) ? "software" : "";
}

namespace {

// GL_RENDERER of a context made the way Qt makes its own (empty when the platform offers no OpenGL).
std::string openGLRendererName() {
  QOpenGLContext context;
  if (!context.create()) return {};
  QOffscreenSurface surface;
  surface.setFormat(context.format());
  surface.create();
  if (!surface.isValid() || !context.makeCurrent(&surface)) return {};
  const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
  std::string renderer = name ? name : "";
  context.doneCurrent();
  return renderer;
}

}  // namespace

void prepareWebEngine() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The context the web views' GL contexts share with, named at start-up and made only now (Chromium's compositor
    // needs it made before its first profile). Making it fails quietly where the platform has no OpenGL, as before.
    // It was named before there was a screen, so it takes the primary one now, as one made at this point would.
    if (QOpenGLContext* shared = QOpenGLContext::globalShareContext(); shared && !shared->isValid()) {
      if (!shared->screen()) shared->setScreen(QGuiApplication::primaryScreen());
      shared->create();
    }
    const char* existing = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
    const std::string platform = QGuiApplication::platformName().toStdString();
    const std::string flags = webEngineChromiumFlags(existing ? existing : "", geteuid() == 0, platform);
    if (!flags.empty()) setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
    // Qt Quick reads its backend when its first window is made, which for this app is the first web view's.
    const char* quick = std::getenv("QT_QUICK_BACKEND");
    const char* rhi = std::getenv("QSG_RHI_BACKEND");
    const bool decided = (quick && *quick) || (rhi && *rhi) || platform == "offscreen";
    const std::string backend = decided ? std::string() : webContentQuickBackend(quick, rhi, platform, openGLRendererName());
    if (!backend.empty()) setenv("QT_QUICK_BACKEND", backend.c_str(), 1);
  });
}

}  // namespace orvek

#pragma once

// Chromium's command line for the process's WebEngine, set before its first profile is made: Chromium refuses to run
// as root with its sandbox, so the sandbox goes only then ("--no-sandbox"), and the offscreen platform (tests and
// headless runs) has no GPU to offer ("--disable-gpu"). Flags already given in QTWEBENGINE_CHROMIUM_FLAGS stay.
//
// Where the process's OpenGL draws on the CPU (Mesa's llvmpipe, softpipe, swrast; no GPU at all), web views draw with
// Qt Quick's software renderer instead: a window that holds a GL-drawn web view is composited whole, through GL, for
// every repaint of any widget in it (a spinner's frame costs a full-window software composite on every core), while
// a window of software-drawn web views flushes only what changed. Nothing is lost: the GL path drew on the CPU too.
// A Qt Quick backend the user chose (QT_QUICK_BACKEND, QSG_RHI_BACKEND) stays.

#include <string>

namespace orvek {

// The flags to add to `existing` for a process that runs as root or not on the named Qt platform.
std::string webEngineChromiumFlags(const std::string& existing, bool runsAsRoot, const std::string& platformName);
// Whether an OpenGL renderer name (GL_RENDERER) is a rasteriser that runs on the CPU.
bool isSoftwareRasterizer(const std::string& glRenderer);
// The Qt Quick backend to ask for ("software"), or empty for Qt's own choice, given the environment's choices (null
// when unset), the Qt platform and the name of the OpenGL renderer in use (empty when there is none).
std::string webContentQuickBackend(const char* quickBackend, const char* rhiBackend, const std::string& platformName,
                                   const std::string& glRenderer);
// Applies them to the environment and makes the web views' shared GL context (QOpenGLContext::globalShareContext(),
// when it is not made yet) once; later calls do nothing. Runs before the first web profile or view of any kind is
// made, not at start-up: the first window shows no web content.
void prepareWebEngine();

}  // namespace orvek

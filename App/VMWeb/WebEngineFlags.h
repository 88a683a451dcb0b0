#pragma once

// Chromium's command line for the process's WebEngine, set before its first profile is made: Chromium refuses to run
// as root with its sandbox, so the sandbox goes only then ("--no-sandbox"), and the offscreen platform (tests and
// headless runs) has no GPU to offer ("--disable-gpu"). Flags already given in QTWEBENGINE_CHROMIUM_FLAGS stay.

#include <string>

namespace orvek {

// The flags to add to `existing` for a process that runs as root or not on the named Qt platform.
std::string webEngineChromiumFlags(const std::string& existing, bool runsAsRoot, const std::string& platformName);
// Applies them to the environment once; later calls do nothing.
void prepareWebEngine();

}  // namespace orvek

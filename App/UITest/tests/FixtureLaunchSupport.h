#pragma once

// What the program entry does in fixture mode before the first window's content, for UI tests of the launched app:
// the app object over the shared window registry, a keychain kept in memory that receives the first fixture account
// when the first content is made, the fixture service's address, and consent given. The registry's content factory
// is restored on destruction, and the tabs the windows saved are forgotten.
//
//   orvek::uitest::FixtureLaunch launch;   // before the driver
//   orvek::uitest::UITestDriver app;

#include <functional>
#include <memory>
#include <string>

#include "App/Shell/OrvekApp.h"
#include "App/UITest/UITestDriver.h"
#include "Platform/Net/Keychain.h"

class QWidget;

namespace orvek::uitest {

class FixtureLaunch {
 public:
  FixtureLaunch();
  ~FixtureLaunch();
  FixtureLaunch(const FixtureLaunch&) = delete;
  FixtureLaunch& operator=(const FixtureLaunch&) = delete;

  platform::InMemoryKeychain& keychain() const { return *keychain_; }
  OrvekApp& app() { return app_; }

 private:
  std::shared_ptr<platform::InMemoryKeychain> keychain_;
  platform::ScopedKeychainBackend keychainInstalled_;
  OrvekApp app_;
  std::function<QWidget*()> previousContent_;
};

// Saves a picture of a widget shown outside the app's window (a sheet in a test host) in the light and the dark
// palette, as <pictures>/<name>-light.png and <name>-dark.png; `beforeGrab` runs after each palette change. False when
// a picture could not be written.
bool saveLightAndDarkPictures(QWidget* widget, const std::string& name, const std::function<void()>& beforeGrab = {});

}  // namespace orvek::uitest

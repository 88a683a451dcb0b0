#pragma once

// The launched app of a UI test: the composition's app object, entered in fixture mode by the test's first driver
// as the program enters it (the fixture's first account in a keychain kept in memory, the fixture service's address,
// consent given). The tabs the windows saved are forgotten on destruction.
//
//   orvek::uitest::FixtureLaunch launch;   // before the driver
//   orvek::uitest::UITestDriver app;
//   launch.app().delegate().openURLs({url});

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "App/Root/OrvekApp.h"
#include "App/UITest/UITestDriver.h"
#include "Platform/Net/Keychain.h"

class QMessageBox;
class QWidget;

namespace orvek::uitest {

class FixtureLaunch {
 public:
  FixtureLaunch() = default;
  ~FixtureLaunch();
  FixtureLaunch(const FixtureLaunch&) = delete;
  FixtureLaunch& operator=(const FixtureLaunch&) = delete;

  // Once the test's first driver has launched the app.
  platform::InMemoryKeychain& keychain() const;
  OrvekApp& app();
};

// Saves a picture of a widget shown outside the app's window (a sheet in a test host) in the light and the dark
// palette, as <pictures>/<name>-light.png and <name>-dark.png; `beforeGrab` runs after each palette change. False when
// a picture could not be written.
bool saveLightAndDarkPictures(QWidget* widget, const std::string& name, const std::function<void()>& beforeGrab = {});

// The shown alert of a hand-over the desktop refused ("Couldn't open …", its reason as the informative text), or
// null.
QMessageBox* shownHandOverAlert();
// Waits for that alert and answers its text and reason (none when no alert came), closing it.
struct HandOverAlert {
  std::string text;
  std::string why;
};
std::optional<HandOverAlert> takeHandOverAlert(UITestDriver& app);

}  // namespace orvek::uitest

#pragma once

// Drives the app's main window in fixture mode, for screen tests on the offscreen platform.
//
//   orvek::uitest::UITestDriver app({"-UITestMultiAccount", "1"});  // fixture mode is always on
//   app.click("sidebar-new-chat");
//   ASSERT_TRUE(app.waitUntil([&] { return app.find("composer") != nullptr; }));
//   app.type("composer", "hello");
//   app.savePicture("new-chat");                                 // <build>/ui-pictures/new-chat.png
//
// Each test gets an app of its own, made as the program entry makes it when the test first asks for it
// (appServices() or its first driver) and taken down when the test ends: its settings, data and caches in a private
// folder, its window registry, session store, notification centre and fixture backend, and the diagnostics the
// Window and account menus open (the network log of its requests, the stall file found in its application-support
// folder when the first driver starts, the profiler with its saved runs), and a desktop that keeps what the app hands
// it instead of starting the machine's programs (testDesktop()). Nothing one test did (a
// setting, an open window, a loaded model, a VM created through the fixture) is seen by the next. The app's clock is
// a virtual one that only the driver moves: waits advance it in steps while Qt's events are processed, so a test
// that waits for a 5 s retry takes no real time. The fixture switches are applied by the test's first driver (as
// the app does at launch), so the drivers of one test use one set of switches.

#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/Clock.h"
#include "Platform/Widgets/Desktop.h"

class QMainWindow;

namespace orvek {
class AppComposition;
class MicrophoneSource;
struct AppServices;
class FixtureEnv;
}

namespace orvek::uitest {

// The app services of the running test, made as the program entry makes them: settings read from the test's private
// folder, the test's virtual clock, its own notification centre, the window registry, a session store in a private
// folder and the home feed for signed-in windows. They last until the test ends. Tests that make the app object
// (OrvekApp) pass these.
orvek::AppServices& appServices();
// The app of the running test, composed as the program composes it (App/Composition): its registry, windows and,
// once the test's first driver has entered the test mode, its app object and fixture keychain.
orvek::AppComposition& appComposition();
// Takes the running test's app down now, as the end of the test does (its drivers must be gone first); the test's
// next driver launches the app again over a fresh private folder, as a second launch in one process would.
void endTestApp();
// The fixture backend's env of those services (the VM names, the accounts' token); the test's first driver makes the
// backend, so this is asked once one exists.
const orvek::FixtureEnv& fixtureEnv();

// The next test app keeps its data, settings, caches and stores in `folder` (made when missing, left in place when the
// app ends) instead of private folders of its own: an app made later on the same folder, in this process or in
// another, is a relaunch on the same machine. Asked before that app is made (before appServices() or its first driver).
void useStorageFolder(std::filesystem::path folder);

// The capture sources of the running test's recordings in place of the silent stand-in: `microphone` (a
// RecordingCapture over "audiotestsrc is-live=true", say) and, when given, `screen` for screen recordings (none:
// the app records no screen). Asked before the test's app is made (before appServices() or its first driver).
using RecordingCaptureFactory = std::function<std::unique_ptr<orvek::MicrophoneSource>()>;
void useRecordingCapture(RecordingCaptureFactory microphone, RecordingCaptureFactory screen = {});

// The running test's app keeps a remote log as the program's does (uploading its entries to the service it talks
// to), in place of none: a log of its own on an executor of its own, timed by the test's clock. Asked before the
// test's app is made; the log is the app's services' `networking.remoteLog`.
void useRemoteLog();

// The desktop of the running test's app, in place of the system's: it keeps every hand-over (addresses and files
// opened, files shown in the file manager, programs started) and takes each one, unless the test has it refuse them.
//
//   auto& desktop = orvek::uitest::testDesktop();
//   desktop.refusal = "No web browser is set up on this computer.";   // every hand-over is refused so
class TestDesktop final : public platform::Desktop {
 public:
  struct HandedOver {
    std::string kind;    // "open", "start" or "reveal"
    std::string target;  // the address, the program and its arguments joined by blanks, the first file
    friend bool operator==(const HandedOver&, const HandedOver&) = default;
  };
  std::vector<HandedOver> handedOver;
  // When set, every hand-over is refused with this reason.
  std::optional<std::string> refusal;
  // The link schemes the desktop names a program for.
  std::set<std::string> schemes{"http", "https", "mailto", "ssh"};

  platform::HandOver open(const QUrl& url) override;
  platform::HandOver start(const std::string& program, const std::vector<std::string>& arguments) override;
  bool handlesScheme(const std::string& scheme) override { return schemes.count(scheme) > 0; }
  void reveal(const std::vector<std::string>& paths, std::function<void(platform::HandOver)> done) override;

 private:
  platform::HandOver answer() const;
};
// The running test's desktop (the app's from its first driver or appServices() on; a new one for every test).
TestDesktop& testDesktop();

class UITestDriver {
 public:
  using WindowFactory = std::function<std::unique_ptr<QMainWindow>()>;

  // Applies "-UITestFixtureMode 1" and the given extra switches, then opens and shows the main window (from
  // `factory`, by default the app's own main window).
  explicit UITestDriver(std::vector<std::string> switches = {}, WindowFactory factory = {});
  ~UITestDriver();
  UITestDriver(const UITestDriver&) = delete;
  UITestDriver& operator=(const UITestDriver&) = delete;

  QMainWindow& window() const;

  // The visible-or-not widget with this object name, searched in the main window first and then in every other
  // top-level widget (sheets, menus, alerts). Null when there is none.
  QWidget* find(const QString& objectName) const;
  template <typename T>
  T* find(const QString& objectName) const {
    return qobject_cast<T*>(find(objectName));
  }

  // A left click in the middle of the named widget (buttons, rows, fields). False when it is missing, hidden or
  // disabled.
  bool click(const QString& objectName);
  // Focuses the named widget and types the text into it key by key. False when it is missing, hidden or disabled.
  bool type(const QString& objectName, const QString& text);
  // Sends one key (with modifiers) to the named widget, or to the focused widget when the name is empty.
  bool key(const QString& objectName, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

  // Processes events and moves the virtual clock in `step`s until `condition` holds; false once `limit` has passed
  // without it both on the virtual clock and on the wall clock.
  bool waitUntil(const std::function<bool()>& condition, platform::Duration limit = platform::seconds(10),
                 platform::Duration step = platform::seconds(0.05));
  // Processes pending events and due work without moving the clock.
  void settle();

  // Saves a picture of the main window (or of the named widget) to <build>/ui-pictures/<name>.png and returns its
  // path. The folder is the build folder's when the tests run under CTest, else the current folder's.
  std::filesystem::path savePicture(const std::string& name, const QString& objectName = {}) const;

  // The private folder standing in for the user's data, settings, caches and temporary files.
  std::filesystem::path storageRoot() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Where pictures go: $ORVEK_BINARY_DIR/ui-pictures, else ./ui-pictures.
std::filesystem::path picturesFolder();

}  // namespace orvek::uitest

#pragma once

// The one composition of the app: every service the app runs on, every feature installed into the workspace
// registry, the app object and its launch. The program entry and the UI test driver both compose the app here; they
// differ only in the outside parties they hand in (the clock, the settings and folders, the URL loading and keychain,
// the notification centre, the capture sources, the remote log, the desktop and the test mode's
// switches), never in what is wired to what.
//
//   orvek::CompositionInputs inputs = ...;                 // the outside parties
//   auto app = orvek::composeApp(qapp, std::move(inputs)); // services and features, then the launch steps
//   app->launch();                                         // windows restored, recording panel, tray
//
// Composing runs in two steps so that a test can look at the settings and windows before it picks its launch
// switches: the services and installed features first (AppComposition's constructor), then the step that depends on
// the switches (`connect`: the test mode, the HTTP path and what sits on it, the account sessions, the app object).
// composeApp runs both.

#include <QtCore/QUrl>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Net/AppContext.h"

class QApplication;
class QScreen;

namespace platform {
class Desktop;
class Executor;
class KeychainBackend;
}

namespace orvek {

struct AppServices;
class ComposerRecorder;
class MicrophoneSource;
class OrvekApp;
class RecordingPanel;
class RemoteLog;
class WorkspaceRegistry;
class Windows;
struct CursorTrackRecorder;
class TerminalLivenessSources;

// The most workers Qt's shared thread pool runs at once in a composed app (fewer where the pool was sized smaller,
// as Qt sizes it by the machine's cores).
inline constexpr int kSharedPoolWorkers = 4;

// The parties outside the app that it is composed over.
struct CompositionInputs {
  // Time and timers, URL loading, the keychain, the settings suites and the in-process notification centre.
  platform::AppContext::Services platform;
  // The executors settings files, the browser activity sidecars and the stall file are written on; none: the
  // writing thread.
  platform::Executor* settingsWriter = nullptr;
  platform::Executor* browserActivityFiles = nullptr;
  platform::Executor* stallWriter = nullptr;
  // The recorded main-thread stalls of earlier runs; empty: the stall inspector's default file.
  std::filesystem::path stallFile;
  // Where the per-account session stores live; empty: the application-support folder's "AccountStores".
  std::filesystem::path storesDirectory;
  // Where the composers' recordings go; empty: the application-support folder's "Recordings".
  std::filesystem::path recordingsFolder;
  // Where earlier builds left recordings, moved into the recordings folder at launch; empty: the temporary folder's
  // "Recordings" with the default recordings folder, none with a given one.
  std::filesystem::path olderRecordingsFolder;
  // The capture sources of recordings (the microphone, the screen), the pointer track of a screen recording and the
  // session's idle inhibitor; none: the recorder's own (no screen recording, no track, nothing held).
  std::function<std::unique_ptr<MicrophoneSource>()> microphone;
  std::function<std::unique_ptr<MicrophoneSource>()> screen;
  std::function<std::function<void()>()> holdActivity;
  bool trackCursor = false;
  // The machine's sleep, wake, activation and network-change signals that every terminal's liveness follows; none:
  // the desktop session's own (logind, the application's activation, the network monitor).
  std::shared_ptr<TerminalLivenessSources> terminalLiveness;
  // The remote log the app's diagnostics and timing lines reach; none: nothing leaves the machine.
  RemoteLog* remoteLog = nullptr;
  // An in-house build: its timing lines are forwarded.
  bool devBuild = false;
  // The desktop the app hands web addresses, links, files to show and the terminal program to, put in place for the
  // composition's lifetime; none: the system's (platform::systemDesktop).
  platform::Desktop* desktop = nullptr;
  // The MCP app views' opener of web addresses (none: the desktop, telling the user when nothing took one) and their
  // log line sink.
  std::function<void(const QUrl&)> openURL;
  std::function<void(const std::string&)> mcpAppLog;
  // The test mode: applies the launch switches to the services (settings, the fixture backend, the terminals' fake
  // shell) and, in fixture mode, answers the keychain that holds the fixture's accounts and how to take the fixture
  // backend down again. None: no test mode.
  struct TestMode {
    std::shared_ptr<platform::KeychainBackend> keychain;
    std::function<void(AppServices&)> leave;
  };
  std::function<TestMode(AppServices&)> enterTestMode;
  // Runs the work due on the clock when the composition drains its leftovers on the way down (a test's virtual
  // clock); none: the process's scheduler runs it by itself.
  std::function<void()> runDueWork;
  // Warms the diff highlighter's grammars on a worker at start.
  bool warmUpHighlighting = true;
};

class AppComposition {
 public:
  // The services and the installed features; nothing here depends on the launch switches.
  AppComposition(QApplication& application, CompositionInputs inputs);
  ~AppComposition();
  AppComposition(const AppComposition&) = delete;
  AppComposition& operator=(const AppComposition&) = delete;

  // The test mode's switches, the HTTP path, the shares' delivery, the account sessions, the MCP app sessions and
  // the app object. Once; later calls do nothing.
  void connect();
  bool connected() const;
  // The first window's account opens its cache from now on, beside the rest of the start-up (the program calls it
  // once composed, before launch). Connects first when that has not happened.
  void prepareFirstWindow();
  // The launch steps once the event loop can run: the saved windows restored (one when none was saved), the
  // floating panel of a running recording. Connects first when that has not happened. Once.
  void launch();
  bool launched() const;

  AppServices& services();
  WorkspaceRegistry& registry();
  Windows& windows();
  // The app object (after connect).
  OrvekApp& app();
  // The floating panel of a running recording (after launch).
  RecordingPanel* recordingPanel();
  // The keychain of the test mode's accounts; none outside fixture mode.
  std::shared_ptr<platform::KeychainBackend> testKeychain() const;

  // The factories, hooks and features the app's screens rely on that nothing provides, by name; empty for the app as
  // composed. Each step of the composition checks it: a gap is a fault in the log, and in builds with assertions the
  // start-up stops there, so no screen quietly falls back to a stand-in.
  std::vector<std::string> missingParts() const;

  // Leaves the objects that work may still reach during the process's exit (the Markdown caches' repair worker, the
  // timing lines' loggers) alive past this composition. The program entry calls it before returning.
  void keepProcessObjectsUntilExit();

  struct Parts;

 private:
  std::unique_ptr<Parts> parts_;
};

// Both steps of the composition.
std::unique_ptr<AppComposition> composeApp(QApplication& application, CompositionInputs inputs);

}  // namespace orvek

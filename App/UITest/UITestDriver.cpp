#include "App/UITest/UITestDriver.h"

#include <chrono>
#include <filesystem>
#include <fstream>

#include <QtCore/QCoreApplication>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <gtest/gtest.h>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include "App/Composition/AppComposition.h"
#include "App/Fixtures/FixtureBackend.h"
#include "App/Fixtures/UITestHooks.h"
#include "App/Networking/RemoteLog.h"
#include "App/Recording/ComposerRecorder.h"
#include "App/Services/AppServices.h"
#include "App/TerminalCore/TerminalLiveness.h"
#include "App/Shell/MainWindow.h"
#include "App/Shell/Windows.h"
#include "App/Look/AppStyle.h"
#include "Platform/MainQueue.h"
#include "Platform/Net/UrlProtocolRegistry.h"
#include "KorrinKit/KorrinProfiler.h"
#include "KorrinKit/KorrinStore.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Paths.h"
#include "Platform/SerialExecutor.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/TempDir.h"

namespace orvek::uitest {
namespace {

std::vector<std::string> withFixtureMode(std::vector<std::string> switches) {
  std::vector<std::string> all{"-UITestFixtureMode", "1"};
  all.insert(all.end(), switches.begin(), switches.end());
  return all;
}

bool usable(const QWidget* widget) { return widget && widget->isVisible() && widget->isEnabled(); }

// The app of one test, made as the program entry makes it when the test first asks for it and taken down when the
// test ends: a private folder for the user's data, settings, caches and temporary files; a virtual clock that only
// the driver moves (installed as the process's for the code that still reads the process's clock); a notification
// centre of its own; the window registry, the session store on a folder of its own and the installed features.
// The fixture switches and the fixture backend come with the test's first driver.
class SilentCapture final : public MicrophoneSource {
 public:
  QCoro::Task<void> start(std::filesystem::path file) override {
    std::ofstream(file) << "audio";
    co_return;
  }
  QCoro::Task<void> stop() override { co_return; }
};

// The machine's sleep, wake and network signals: none arrive unless a test sends them (a test may install sources
// of its own on the terminal screens' monitor before its first terminal opens).
class QuietLivenessSources final : public TerminalLivenessSources {
 public:
  void start(Handlers handlers) override { handlers_ = std::move(handlers); }

 private:
  Handlers handlers_;
};

// The capture sources the next test app records with (useRecordingCapture); taken by it.
struct PendingCapture {
  RecordingCaptureFactory microphone;
  RecordingCaptureFactory screen;
};
std::optional<PendingCapture>& pendingCapture() {
  static std::optional<PendingCapture> pending;
  return pending;
}

// The folder the next test app keeps its data in (useStorageFolder); taken by it.
std::optional<std::filesystem::path>& pendingStorageFolder() {
  static std::optional<std::filesystem::path> pending;
  return pending;
}

// Where one test app keeps its data: a private temporary folder, or the folder a test named, which stays.
class StorageFolder {
 public:
  // `within`: the named folder's subfolder this one is; none: a temporary folder of its own.
  StorageFolder(const std::optional<std::filesystem::path>& named, const char* within) {
    if (!named) {
      own_.emplace();
      path_ = own_->path();
      return;
    }
    path_ = (*named / within).string();
    std::filesystem::create_directories(path_);
  }
  const std::string& path() const { return path_; }

 private:
  std::optional<testsupport::TempDir> own_;
  std::string path_;
};

// Whether the next test app keeps a remote log (useRemoteLog); taken by it.
bool& pendingRemoteLog() {
  static bool pending = false;
  return pending;
}

struct TestApp {
  std::optional<std::filesystem::path> named = std::exchange(pendingStorageFolder(), std::nullopt);
  StorageFolder storage{named, "storage"};
  // Settings read from here on come from the private folder (the suites are re-read from it, so none of an earlier
  // test's values is seen).
  platform::ScopedUserDefaultsRoot paths{storage.path()};
  platform::VirtualScheduler clock;
  platform::ScopedScheduler installedClock{clock};
  platform::NotificationCenter notifications;
  StorageFolder stores{named, "stores"};
  platform::SerialExecutor stallWriter{"stall-inspector"};
  // The switches the test mode was entered with (none until the first driver).
  std::optional<std::vector<std::string>> switches;
  // Nothing the app hands to the desktop reaches the machine's programs.
  TestDesktop desktop;
  // The remote log of a test that asked for one, on its own executor; both outlive the composition.
  std::unique_ptr<platform::SerialExecutor> remoteLogExecutor;
  std::shared_ptr<RemoteLog> remoteLog;
  // The app, composed as the program composes it over this test's outside parties.
  std::unique_ptr<AppComposition> composition;

  TestApp() {
    CompositionInputs inputs;
    // The settings suites are the process's, read from this test's folder.
    inputs.platform = platform::AppContext::Services{
        .scheduler = &clock,
        .notificationCenter = &notifications,
    };
    inputs.stallWriter = &stallWriter;
    // The stalls of earlier runs: "stall-inspector.json" in the private application-support folder, read when the
    // first driver launches, so a test can leave a file there first.
    inputs.storesDirectory = std::filesystem::path(stores.path()) / "AccountStores";
    inputs.recordingsFolder = std::filesystem::path(storage.path()) / "Recordings";
    // The composers' recorder captures nothing: its file gets a few bytes when it starts.
    inputs.microphone = [] { return std::make_unique<SilentCapture>(); };
    if (auto& capture = pendingCapture()) {
      inputs.microphone = std::move(capture->microphone);
      inputs.screen = std::move(capture->screen);
      capture.reset();
    }
    // The desktop records what it is handed; MCP app views log nowhere.
    inputs.desktop = &desktop;
    inputs.mcpAppLog = [](const std::string&) {};
    if (pendingRemoteLog()) {
      pendingRemoteLog() = false;
      remoteLogExecutor = std::make_unique<platform::SerialExecutor>("remote-log");
      remoteLog = RemoteLog::create(*remoteLogExecutor);
      inputs.remoteLog = remoteLog.get();
    }
    inputs.runDueWork = [this] { clock.runUntilIdle(); };
    inputs.terminalLiveness = std::make_shared<QuietLivenessSources>();
    inputs.enterTestMode = [this](AppServices& services) { return enterTestMode(services); };
    composition = std::make_unique<AppComposition>(*qApp, std::move(inputs));
  }

  ~TestApp() {
    composition.reset();
    clock.runUntilIdle();
    platform::UserDefaults::setLaunchArguments(std::vector<std::string>{});
  }
  TestApp(const TestApp&) = delete;
  TestApp& operator=(const TestApp&) = delete;

  AppServices& services() { return composition->services(); }

  // The switches of the test's first driver, applied as the app applies its launch arguments, over a keychain that
  // never holds the user's accounts.
  CompositionInputs::TestMode enterTestMode(AppServices& services) {
    // Connected before any driver: fixture mode alone.
    if (!switches) switches = withFixtureMode({});
    const std::vector<std::string>& requested = *switches;
    // "-Key value" switches form the argument domain, where the fixture's read-when-needed keys
    // ("UITest.TranscriptLimit" and the like) are looked up.
    platform::UserDefaults::setLaunchArguments(requested);
    UITestHooks::LaunchEnvironment environment;
    environment.arguments.push_back("orvek");
    environment.arguments.insert(environment.arguments.end(), requested.begin(), requested.end());
    environment.testModePermitted = true;
    environment.storesDirectory = UITestHooks::accountSessionStoresDirectory();
    // Fixture mode never needs the system keychain; an empty store keeps tests away from the user's accounts.
    environment.accountStore.loadAccounts = [] { return std::vector<AuthAccount>{}; };
    environment.accountStore.removeAccount = [](const std::string&) {};
    environment.accountStore.mergeAccount = [](const std::string& token, const std::optional<std::string>& email) {
      return AuthAccount{"uitest-driver-account", token, email, {}};
    };
    environment.accountStore.setActiveAccount = [](const std::string&) {};
    environment.appToken = [] { return std::optional<std::string>{}; };
    environment.services = &services;
    CompositionInputs::TestMode mode;
    mode.keychain = UITestHooks::enterTestMode(environment);
    mode.leave = UITestHooks::leaveTestMode;
    return mode;
  }

  // Enters the test mode with the switches of the test's first driver and connects the app (once per test; a later
  // driver of the test must ask for the same switches).
  void applySwitches(const std::vector<std::string>& requested) {
    if (switches) {
      if (*switches != requested) {
        throw std::logic_error("UITestDriver: the drivers of one test run with one set of fixture switches");
      }
      return;
    }
    switches = requested;
    composition->connect();
  }
};

// The app of the running test. A listener of the test framework takes it down when the test ends, after the test's
// fixture (and so every driver and app object it made) is gone.
std::unique_ptr<TestApp>& currentApp() {
  static std::unique_ptr<TestApp> app;
  return app;
}

class TestAppTeardown : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override { currentApp().reset(); }
};

TestApp& testApp() {
  auto& app = currentApp();
  if (!app) app = std::make_unique<TestApp>();
  static std::once_flag once;
  std::call_once(once, [&app] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new TestAppTeardown);
    // Screens look as they do in the app: its style and palettes, the light one unless a test switches. The style
    // follows the standard settings suite, which is one object for the whole program (each test re-reads it from
    // its own folder).
    if (auto* qapp = qobject_cast<QApplication*>(QCoreApplication::instance())) {
      AppStyle::install(*qapp, app->services().defaults(), /*listenToDesktop=*/false);
    }
  });
  return *app;
}

}  // namespace

const FixtureEnv& fixtureEnv() {
  const auto& backend = appServices().fixture.fixtureBackend;
  if (!backend) throw std::logic_error("fixtureEnv: no fixture backend before the test's first driver");
  return backend->env();
}

AppServices& appServices() { return testApp().services(); }

TestDesktop& testDesktop() { return testApp().desktop; }

platform::HandOver TestDesktop::answer() const {
  return refusal ? platform::HandOver::refused(*refusal) : platform::HandOver::accepted();
}

platform::HandOver TestDesktop::open(const QUrl& url) {
  handedOver.push_back({"open", url.toString(QUrl::FullyEncoded).toStdString()});
  return answer();
}

platform::HandOver TestDesktop::start(const std::string& program, const std::vector<std::string>& arguments) {
  std::string line = program;
  for (const auto& argument : arguments) line += " " + argument;
  handedOver.push_back({"start", line});
  return answer();
}

void TestDesktop::reveal(const std::vector<std::string>& paths, std::function<void(platform::HandOver)> done) {
  handedOver.push_back({"reveal", paths.empty() ? std::string() : paths.front()});
  // Later, as the file manager answers.
  platform::postToMain([done = std::move(done), answer = answer()] {
    if (done) done(answer);
  });
}

void useRemoteLog() {
  if (currentApp()) throw std::logic_error("useRemoteLog: the test's app is already made");
  pendingRemoteLog() = true;
}

void useRecordingCapture(RecordingCaptureFactory microphone, RecordingCaptureFactory screen) {
  if (currentApp()) throw std::logic_error("useRecordingCapture: the test's app is already made");
  pendingCapture() = PendingCapture{std::move(microphone), std::move(screen)};
}

void useStorageFolder(std::filesystem::path folder) {
  if (currentApp()) throw std::logic_error("useStorageFolder: the test's app is already made");
  pendingStorageFolder() = std::move(folder);
}

AppComposition& appComposition() { return *testApp().composition; }

void endTestApp() { currentApp().reset(); }

struct UITestDriver::Impl {
  TestApp& app;
  std::unique_ptr<QMainWindow> owned;  // a window made by the test's factory
  QMainWindow* window = nullptr;       // the factory's window, else the app's first main window

  explicit Impl(const std::vector<std::string>& switches) : app(testApp()) { app.applySwitches(switches); }
};

UITestDriver::UITestDriver(std::vector<std::string> switches, WindowFactory factory)
    : impl_(std::make_unique<Impl>(withFixtureMode(std::move(switches)))) {
  if (factory) {
    impl_->owned = factory();
    impl_->window = impl_->owned.get();
  } else {
    // The app's own windows, restored as at launch (the saved list is in the private folder); a later driver of the
    // test restores them again.
    AppComposition& composition = *impl_->app.composition;
    if (composition.launched()) {
      composition.windows().restoreWindows();
    } else {
      composition.launch();
    }
    // The active one; a window of an earlier step may still hold the activation, so else the first.
    MainWindow* main = composition.windows().active.peek();
    if (!main && !composition.windows().windows.peek().empty()) main = composition.windows().windows.peek().front();
    if (main) impl_->window = main->window();
  }
  if (!impl_->window) throw std::invalid_argument("UITestDriver: the window factory made no window");
  impl_->window->show();
  settle();
}

UITestDriver::~UITestDriver() {
  if (impl_->window) impl_->window->close();
  impl_->window = nullptr;
  if (impl_->owned) {
    impl_->owned.reset();
  } else {
    impl_->app.composition->windows().discardAllForTesting();
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  impl_->app.clock.runUntilIdle();
}

QMainWindow& UITestDriver::window() const { return *impl_->window; }

QWidget* UITestDriver::find(const QString& objectName) const {
  if (objectName.isEmpty()) return nullptr;
  QMainWindow* main = impl_->window;
  if (main->objectName() == objectName) return main;
  if (auto* found = main->findChild<QWidget*>(objectName)) return found;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top == main) continue;
    if (top->objectName() == objectName) return top;
    if (auto* found = top->findChild<QWidget*>(objectName)) return found;
  }
  return nullptr;
}

bool UITestDriver::click(const QString& objectName) {
  QWidget* widget = find(objectName);
  if (!usable(widget)) return false;
  QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
  settle();
  return true;
}

bool UITestDriver::type(const QString& objectName, const QString& text) {
  QWidget* widget = find(objectName);
  if (!usable(widget)) return false;
  widget->activateWindow();
  widget->setFocus(Qt::OtherFocusReason);
  QTest::keyClicks(widget, text);
  settle();
  return true;
}

bool UITestDriver::key(const QString& objectName, Qt::Key key, Qt::KeyboardModifiers modifiers) {
  QWidget* widget = objectName.isEmpty() ? QApplication::focusWidget() : find(objectName);
  if (!widget) widget = impl_->window;
  if (!usable(widget)) return false;
  QTest::keyClick(widget, key, modifiers);
  settle();
  return true;
}

void UITestDriver::settle() {
  // Qt's events and the app's main-queue work feed each other (a reply posts work that repaints); a few rounds
  // reach the quiet state.
  for (int round = 0; round < 4; ++round) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    impl_->app.clock.runUntilIdle();
  }
}

bool UITestDriver::waitUntil(const std::function<bool()>& condition, platform::Duration limit,
                             platform::Duration step) {
  if (step <= platform::Duration::zero()) step = platform::seconds(0.05);
  platform::Duration waited{};
  const auto realStart = std::chrono::steady_clock::now();
  const auto realLimit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit);
  for (;;) {
    settle();
    if (condition()) return true;
    // Work on other threads and processes (the caches' reads and writes, a shell behind a terminal) does not move
    // with the virtual clock: give it a moment of real time to post its answer before the clock moves on. Once the
    // virtual limit has passed, the wait goes on in real time alone until the limit has also passed on the wall
    // clock, so a busy machine cannot run the limit out first.
    if (impl_->app.clock.runUntil(condition, std::chrono::milliseconds(5))) return true;
    if (waited >= limit) {
      if (std::chrono::steady_clock::now() - realStart >= realLimit) return false;
      continue;
    }
    impl_->app.clock.advance(step);
    waited += step;
  }
}

std::filesystem::path UITestDriver::savePicture(const std::string& name, const QString& objectName) const {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    throw std::invalid_argument("UITestDriver::savePicture: the name must be one plain file name");
  }
  QWidget* widget = objectName.isEmpty() ? impl_->window : find(objectName);
  if (!widget) throw std::invalid_argument("UITestDriver::savePicture: no widget named " + objectName.toStdString());
  const auto folder = picturesFolder();
  std::filesystem::create_directories(folder);
  const auto path = folder / (name + ".png");
  if (!widget->grab().save(QString::fromStdString(path.string()), "PNG")) {
    throw std::runtime_error("UITestDriver::savePicture: could not write " + path.string());
  }
  return path;
}

std::filesystem::path UITestDriver::storageRoot() const { return impl_->app.storage.path(); }

std::filesystem::path picturesFolder() {
  if (const char* binary = std::getenv("ORVEK_BINARY_DIR"); binary && *binary) {
    return std::filesystem::path(binary) / "ui-pictures";
  }
  return std::filesystem::current_path() / "ui-pictures";
}

}  // namespace orvek::uitest

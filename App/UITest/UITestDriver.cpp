#include "App/UITest/UITestDriver.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>

#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "App/Commands/CommandsInstall.h"
#include "App/Conversation/ActiveConversationTracker.h"
#include "App/Conversation/McpAppContextCenter.h"
#include "App/Conversation/VMStreamLifecycle.h"
#include "App/Look/AppStyle.h"
#include "App/Markdown/MarkdownCaches.h"
#include "App/Transcript/MarkdownTableView.h"
#include "App/Networking/SyncTiming.h"
#include "App/Fixtures/FixtureBackend.h"
#include "App/Fixtures/UITestHooks.h"
#include "App/Account/Sheets/AccountSheets.h"
#include "App/HomeFeed/HomeFeedInstall.h"
#include "App/Services/AppServices.h"
#include "App/SignIn/AccountSessionStore.h"
#include "App/Shell/ContentView.h"
#include "App/Shell/MemoryPressure.h"
#include "App/Shell/OrvekAppLifecycle.h"
#include "App/Shell/Sheets/ShellSheets.h"
#include "App/Shell/Windows.h"
#include "App/Account/Push.h"
#include "Platform/Widgets/AppEventMonitors.h"
#include "App/Workspace/WorkspaceRegistry.h"
#include "App/Workspace/WorkspaceView.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/TempDir.h"

namespace orvek::uitest {
namespace {

// What the app sets up once per launch is set up once per test program: the private storage folder and the
// fixture switches. Both live until the program ends, so every driver of the program sees the same fixture state.
struct ProcessState {
  testsupport::TempDir storage;
  std::optional<platform::ScopedUserDefaultsRoot> paths;
  std::vector<std::string> switches;
};

ProcessState& processState(const std::vector<std::string>& switches) {
  static ProcessState* state = nullptr;
  static std::once_flag once;
  std::call_once(once, [&] {
    state = new ProcessState;  // kept to the end of the program, like the app's launch state
    state->paths.emplace(state->storage.path());
    state->switches = switches;
    // Settings read from here on come from the private folder; "-Key value" switches form the argument domain,
    // where the fixture's read-when-needed keys ("UITest.TranscriptLimit" and the like) are looked up.
    platform::UserDefaults::setLaunchArguments(switches);

    UITestHooks::LaunchEnvironment environment;
    environment.arguments.push_back("orvek");
    environment.arguments.insert(environment.arguments.end(), switches.begin(), switches.end());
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
    environment.services = &appServices();
    UITestHooks::applyLaunchArguments(environment);
    // Screens look as they do in the app: its style and palettes, the light one unless a test switches.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
      AppStyle::install(*app, appServices().defaults(), /*listenToDesktop=*/false);
    }
  });
  if (state->switches != switches) {
    throw std::logic_error("UITestDriver: a test program runs with one set of fixture switches");
  }
  return *state;
}

std::vector<std::string> withFixtureMode(std::vector<std::string> switches) {
  std::vector<std::string> all{"-UITestFixtureMode", "1"};
  all.insert(all.end(), switches.begin(), switches.end());
  return all;
}

bool usable(const QWidget* widget) { return widget && widget->isVisible() && widget->isEnabled(); }

// What appServices() keeps to the end of the program, like the app's launch state.
struct ProgramServices {
  testsupport::TempDir stores;
  AppServices services;
  // The app-level objects the program entry makes: the event filter, the window registry, the push router and
  // notification record, memory pressure, the window-less command router and the wake resync.
  platform::AppEventMonitors eventMonitors;
  std::optional<Windows> windows;
  std::optional<PushRouter> pushRouter;
  MemoryPressure memoryPressure{MemoryPressure::kSystemFile, MemoryPressure::kPollInterval};
  CommandRouter commands;
  std::optional<ChatWakeResync> chatWakeResync;
  std::optional<AccountSessionStore> sessions;
  McpAppContextCenter appContextNotes;
  ActiveConversationTracker activeConversation;
  // The Markdown caches, timing lines, stopwatches and background grace, on the clock of the running test (each
  // driver installs its own virtual clock as the process's, and the services' context reads the process's).
  MarkdownCaches markdownCaches{[context = services.platform] { return context.now(); }, measureMarkdownTableCell};
  SyncTiming syncTiming{false, services.platform};
  RefreshTimer refreshTimer{syncTiming};
  ChatOpenTimer chatOpenTimer{syncTiming};
  BackgroundStreamGrace backgroundStreamGrace;
  // The features installed as the program installs them at launch.
  WorkspaceRegistry registry;
  std::optional<AppCommands> appCommands;
};

}  // namespace

const FixtureEnv& fixtureEnv() {
  const auto& backend = appServices().fixtureBackend;
  if (!backend) throw std::logic_error("fixtureEnv: no fixture backend before the first driver");
  return backend->env();
}

AppServices& appServices() {
  static ProgramServices* program = [] {
    auto* made = new ProgramServices;
    made->windows.emplace(made->services.platform, made->eventMonitors);
    made->windows->openWindowsForDraggedTabs();
    made->services.windows = &*made->windows;
    made->services.eventMonitors = &made->eventMonitors;
    made->services.pushRouter = &made->pushRouter.emplace(made->services.notifications());
    made->services.deliveredNotifications = std::make_shared<DeliveredNotifications>();
    made->services.memoryPressure = &made->memoryPressure;
    made->services.commands = &made->commands;
    made->services.chatWakeResync = &made->chatWakeResync.emplace(made->services.notifications());
    made->services.markdownCaches = &made->markdownCaches;
    made->services.syncTiming = &made->syncTiming;
    made->services.refreshTimer = &made->refreshTimer;
    made->services.chatOpenTimer = &made->chatOpenTimer;
    made->services.appContextNotes = &made->appContextNotes;
    made->services.activeConversation = &made->activeConversation;
    made->activeConversation.setNotificationSink([record = made->services.deliveredNotifications](const auto& t) {
      PushClears::clear(record, t.vmName, t.conversationID);
    });
    made->services.backgroundStreamGrace = &made->backgroundStreamGrace;
    // The signed-in windows show a workspace of the installed features, as the program entry gives it.
    installHomeFeed(made->services, made->registry);
    installStandInPages(made->services, made->registry);
    installAccountSheets(made->services, made->registry);
    installShellSheets(made->services, made->registry);
    made->appCommands.emplace(made->services, *made->windows, made->registry);
    const WorkspaceRegistry* registry = &made->registry;
    made->services.homeFeed = [registry](const HomeFeedInputs& inputs, QWidget* parent) -> QWidget* {
      return new WorkspaceView(*registry, inputs, parent);
    };
    made->sessions.emplace(made->services, std::filesystem::path(made->stores.path()) / "AccountStores");
    made->services.sessions = &*made->sessions;
    return made;
  }();
  return program->services;
}

struct UITestDriver::Impl {
  ProcessState& state;
  platform::VirtualScheduler clock;
  std::optional<platform::ScopedScheduler> installed;
  std::unique_ptr<QMainWindow> owned;  // a window made by the test's factory
  QMainWindow* window = nullptr;       // the factory's window, else the app's first main window

  explicit Impl(const std::vector<std::string>& switches) : state(processState(switches)) {}
};

UITestDriver::UITestDriver(std::vector<std::string> switches, WindowFactory factory)
    : impl_(std::make_unique<Impl>(withFixtureMode(std::move(switches)))) {
  impl_->installed.emplace(impl_->clock);
  if (factory) {
    impl_->owned = factory();
    impl_->window = impl_->owned.get();
  } else {
    // The app's own windows, restored by the registry as at launch (the saved list is in the private folder).
    appServices().windows->restoreWindows();
    if (auto* active = appServices().windows->active.peek()) impl_->window = active->window();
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
    appServices().windows->discardAllForTesting();
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  impl_->clock.runUntilIdle();
  impl_->installed.reset();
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
    impl_->clock.runUntilIdle();
  }
}

bool UITestDriver::waitUntil(const std::function<bool()>& condition, platform::Duration limit,
                             platform::Duration step) {
  if (step <= platform::Duration::zero()) step = platform::seconds(0.05);
  platform::Duration waited{};
  for (;;) {
    settle();
    if (condition()) return true;
    if (waited >= limit) return false;
    // Work on other threads (the caches' reads and writes) does not move with the virtual clock: give it a moment of
    // real time to post its answer before the clock moves on, so a busy machine cannot run the limit out first.
    if (impl_->clock.runUntil(condition, std::chrono::milliseconds(5))) return true;
    impl_->clock.advance(step);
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

std::filesystem::path UITestDriver::storageRoot() const { return impl_->state.storage.path(); }

std::filesystem::path picturesFolder() {
  if (const char* binary = std::getenv("ORVEK_BINARY_DIR"); binary && *binary) {
    return std::filesystem::path(binary) / "ui-pictures";
  }
  return std::filesystem::current_path() / "ui-pictures";
}

}  // namespace orvek::uitest

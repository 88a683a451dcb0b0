/*
 * Joins the app's services to the desktop: start, windows, menus, tray icon and quitting. The
 * constructor hands callbacks to the app delegate and to the window list, and the destructor takes
 * back those left on objects it does not own. Sign-in, live call, approvals and push are built on
 * first request and then shared by the root contents of the windows. At launch the saved windows
 * are restored, and the tray icon follows once the first window has painted. Closing the last
 * window and the end of the desktop session both ask the delegate to quit; it comes back through
 * the callbacks for the question and the actual end.
 */
#include "App/Root/OrvekApp.h"

#include "App/VMWeb/VMWebViewDataStores.h"

#include <QtCore/QPointer>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtGui/QCursor>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSystemTrayIcon>
#include <QtWidgets/QVBoxLayout>


#include "App/LiveCall/FixtureLiveTransport.h"
#include "App/LiveCall/LiveCallController.h"
#include "App/LiveCall/Views/LiveCallToolbar.h"
#include "App/Look/AppTextScaleRoot.h"
#include "App/Look/Metrics.h"
#include "App/Account/Push.h"
#include "App/Approval/IntegrationApprovals.h"
#include "App/Approval/Views/IntegrationApprovalViews.h"
#include "App/Networking/AuthTokenStore.h"
#include "App/Conversation/ComposerDrafts.h"
#include "App/Conversation/LocalDraftStore.h"
#include "App/Networking/ClientIdentity.h"
#include "App/Networking/Net.h"
#include "App/Networking/RemoteLog.h"
#include "App/Recording/ComposerRecorder.h"
#include "App/Services/AppServices.h"
#include "App/Root/ContentView.h"
#include "App/Shell/OrvekAppLifecycle.h"
#include "App/Shell/StorageNotice.h"
#include "App/Shell/Windows.h"
#include "App/Root/ContentViewModel.h"
#include "App/SignIn/AccountSessionStore.h"
#include "App/SignIn/AuthManager.h"
#include "Platform/BundleInfo.h"
#include "App/TellDrevan/TellDrevanWindow.h"
#include "App/Networking/SyncTiming.h"
#include "Platform/MainQueue.h"
#include "Platform/StartupReport.h"
#include "Platform/Net/Keychain.h"
#include "Platform/Net/UrlSession.h"
#include "Platform/Paths.h"
#include "Platform/UserDefaults.h"
#include "Platform/Widgets/ObservationWidgets.h"
#include "Platform/Widgets/Desktop.h"

namespace orvek {

namespace {

// Quick feedback is offered when the build names its feedback server (the working folder is optional).
bool tellDrevanAvailable() { return TellDrevan::Config::current().has_value(); }

// Holds a window's root view: runs the once-per-process start-up work when it first shows, adds the app group to
// its window's menu, and reports its window's scene phase changes (not the phase it starts with).
class RootHost : public QWidget {
 public:
  // The layout makes this host the parent of the content, so both go together. The lifecycle and
  // wake objects are plain pointers and must outlive the host.
  RootHost(QWidget* content, AppLifecycle* lifecycle, ChatWakeResync* wake, std::function<void(QMainWindow*)> onWindow)
      : lifecycle_(lifecycle), wake_(wake), onWindow_(std::move(onWindow)) {
    setObjectName(QStringLiteral("window-root"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(Metrics::noMargins);
    layout->addWidget(content);
  }

 protected:
  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    if (lifecycle_) lifecycle_->startOnce(wake_);
    MainWindow* main = MainWindow::of(this);
    // A show event comes again whenever the window is hidden and shown. Without this test each of
    // them would add one more observer and run the window callback again.
    if (!main || main == watched_) return;
    watched_ = main;
    if (onWindow_ && main->window()) onWindow_(main->window());
    platform::observeRendering(this, [this, main] {
      // An observer made for an earlier window lives as long as this widget, so it first checks
      // that its window is still the watched one. watched_ turns null when the window is
      // destroyed, which also keeps the closure away from a dead pointer.
      if (watched_ != main) return;
      const ScenePhase now = main->phase().value.get();
      // The first run finds no earlier phase and merely records one; later runs report the old and
      // the new phase when they differ.
      if (phase_ && *phase_ != now && lifecycle_) lifecycle_->sceneBecameActive(*phase_, now);
      phase_ = now;
    });
  }

 private:
  AppLifecycle* lifecycle_;
  ChatWakeResync* wake_;
  std::function<void(QMainWindow*)> onWindow_;
  QPointer<MainWindow> watched_;
  std::optional<ScenePhase> phase_;
};

// Builds the window of one auxiliary scene. The content function may be empty or return null for
// an id; a centered label with the scene's title fills the window then.
QWidget* makeAuxContent(const AuxWindowScene& scene, platform::UserDefaults& defaults,
                        const std::function<QWidget*(const std::string&, QWidget*)>& content) {
  auto* window = new QWidget(nullptr, Qt::Window);
  // A closed window deletes itself, so callers have to hold it through a QPointer, as
  // openAuxWindow() does.
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setObjectName(QString::fromStdString(scene.id));
  window->setWindowTitle(QString::fromStdString(scene.title));
  window->resize(scene.width, scene.height);
  // Parented to the window and freed with it, hence no variable.
  new AppTextScaleRoot(window, defaults);
  auto* layout = new QVBoxLayout(window);
  if (QWidget* made = content ? content(scene.id, window) : nullptr) {
    layout->setContentsMargins(Metrics::noMargins);
    layout->addWidget(made);
    return window;
  }
  auto* label = new QLabel(QString::fromStdString(scene.title), window);
  label->setObjectName(QString::fromStdString(scene.id + "-content"));
  label->setAlignment(Qt::AlignCenter);
  layout->addWidget(label);
  return window;
}

}  // namespace

namespace {

// Translates the recorder's phase into the one the app delegate works with. No recorder counts as
// idle. The switch has no default, so a compiler that warns about unhandled enumerators points
// here when a phase is added.
RecorderPhase recorderPhaseOf(const ComposerRecorder* recorder) {
  if (!recorder) return RecorderPhase::idle;
  switch (recorder->phase.peek()) {
    case ComposerRecorder::Phase::starting: return RecorderPhase::starting;
    case ComposerRecorder::Phase::recording: return RecorderPhase::recording;
    case ComposerRecorder::Phase::stopping: return RecorderPhase::stopping;
    case ComposerRecorder::Phase::stopped: return RecorderPhase::stopped;
    case ComposerRecorder::Phase::sending: return RecorderPhase::sending;
    case ComposerRecorder::Phase::idle: break;
  }
  return RecorderPhase::idle;
}

}  // namespace

// The application and the services are used throughout this object's life and must outlive it.
OrvekApp::OrvekApp(QApplication& application, AppServices& services)
    : application_(application), services_(services), windows_(*services.shell.windows) {
  platform::assertMainThread();
  // A wake makes every open account session reconnect its streams.
  if (AccountSessionStore* sessions = services_.accounts.sessions; sessions && services_.accounts.chatWakeResync) {
    // Holds the plain store pointer, and the wake object is not owned here, so the destructor
    // clears this callback.
    services_.accounts.chatWakeResync->resync = [sessions] { sessions->restartAllStreams(); };
  }
  // The delegate's construction: the shared HTTP cache on disk and the tooltip delay default.
  platform::UrlCache::enableShared((platform::Paths::caches() / "URLCache").string(), urlCacheDiskBytes);
  services_.defaults().registerDefaults({{"NSInitialToolTipDelay", 400}});

  AppDelegate::Environment env;
  env.recorderPhase = [recorder = services_.recording.composerRecorder] {
    return recorderPhaseOf(recorder);
  };
  env.finishRecording =
      [recorder = services_.recording.composerRecorder]() -> QCoro::Task<void> {
    // Without a recorder the coroutine completes at once and the quit need not wait.
    if (recorder)
      co_await recorder->finishBeforeTermination();
  };
  env.presentQuitAlert = [this](const QuitPrompt& prompt, bool asSheet, std::function<void(bool)> answer) {
    presentQuitAlert(prompt, asSheet, std::move(answer));
  };
  env.activeWindowVisible = [this] { return activeWindowVisible(); };
  env.anyMainWindowVisible = [this] { return anyMainWindowVisible(); };
  env.showOrCreateWindow = [this] { windows_.showOrCreateWindow(); };
  env.terminate = [this] {
    // Settings and drafts that a full disk kept from their files get one more try, now that space may be back.
    if (storageRetry_) storageRetry_->retrySettingsWrites();
    // Qt first closes every window; a window it cannot close (one under a modal sheet) would keep the process running
    // with nothing on screen, so the loop is ended outright once the quit has been decided.
    application_.quit();
    // A loop level of 0 means no event loop is running and there is none to end. The exit is put
    // on a zero timer so that the present call returns first.
    if (QThread::currentThread()->loopLevel() > 0) {
      QTimer::singleShot(0, &application_, [] { QCoreApplication::exit(0); });
    }
  };
  // An opened approval link shows its request in the front window's sheet; every other URL is a sign-in callback.
  env.handleAuthCallback = [this](const QUrl& url) {
    // Approvals see the link first and claim it by returning true. As long as
    // integrationApprovals() has not built them, every link goes on to sign-in.
    if (services_.integrations.approvals && services_.integrations.approvals->openLink(url, std::nullopt)) return;
    auth()->handleAuthCallback(url);
  };
  env.activate = [this] {
    // With no active main window there is nothing to raise, and the call does nothing.
    MainWindow* main = windows_.active.peek();
    if (QMainWindow* w = main ? main->window() : nullptr) {
      w->raise();
      w->activateWindow();
    }
  };
  env.notifications = &services_.notifications();
  delegate_ = std::make_unique<AppDelegate>(std::move(env));

  // Closing the last window and the desktop session ending both go through the one quit request.
  application_.setQuitOnLastWindowClosed(false);
  connect(&application_, &QGuiApplication::lastWindowClosed, this, [this] { delegate_->requestQuit(); });
  connect(&application_, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) {
    delegate_->requestQuit();
  });

  // Set before applicationDidFinishLaunching() restores the windows, so that those can already get
  // their root content.
  windows_.makeContent = [this] { return makeRootContent(); };
  std::vector<platform::UserDefaults*> watched{&services_.defaults(), &services_.platform.appGroupDefaults()};
  // The drafts may live in a suite of their own, which is watched along with the two others when a
  // drafts object exists.
  if (services_.conversations.drafts) watched.push_back(&services_.conversations.drafts->suite());
  storageNotice_ = std::make_shared<StorageNoticeModel>(std::move(watched), services_.accounts.sessions);
  windows_.installStatusBar = [notice = storageNotice_](QMainWindow& window) {
    showStorageNoticeWhenNeeded(window, notice);
  };
  storageRetry_ = std::make_unique<StorageWriteRetry>(storageNotice_, services_.scheduler());
}

OrvekApp::~OrvekApp() {
  // These callbacks sit on objects that belong to the services. Left in place, they could still be
  // called after this object is gone, and those on the window list use it directly.
  if (services_.accounts.sessions && services_.accounts.chatWakeResync)
    services_.accounts.chatWakeResync->resync = nullptr;
  windows_.makeContent = nullptr;
  windows_.installStatusBar = nullptr;
  for (auto& [id, window] : auxWindows_) {
    // A window the user has closed has deleted itself and its QPointer is null, so no window is
    // deleted twice.
    if (window) delete window.data();
  }
}

// Built on first call and returned from then on. The prepared session, the live call, the
// approvals and the root contents thereby work with the same sign-in state.
std::shared_ptr<AuthManager> OrvekApp::auth() {
  platform::assertMainThread();
  if (!auth_) {
    AuthManager::Options options;
    options.baseURL = services_.accounts.serviceBaseURL;
    options.platform = services_.platform;
    options.net = services_.networking.net;
    // "Sign In", "Sign In Again…" and "Add Account…" say so when no browser takes the sign-in page.
    options.openBrowser = [](const WebSignInRequest& request) {
      platform::openOrExplain(request.url, "the sign-in page in the browser");
    };
    auth_ = AuthManager::create(std::move(options));
  }
  return auth_;
}

std::shared_ptr<LiveCallController> OrvekApp::liveCall() {
  platform::assertMainThread();
  // The controller is kept in the services and not in this object; one that was put there
  // beforehand is used as it is.
  if (services_.voice.liveCall) return services_.voice.liveCall;
  LiveCallController::Environment env;
  env.notifications = &services_.notifications();
  env.scheduler = &services_.scheduler();
  RemoteLog* remoteLog = services_.networking.remoteLog;
  env.log = std::make_unique<LiveCallLog>(
      LiveCallLog::logsFolder(),
      [remoteLog](bool warn, const std::string& message, const LiveCallLog::Attributes& attrs) {
        // The remote log is optional: without one the callback drops the line.
        if (remoteLog) remoteLog->post(warn ? RemoteLog::Level::warn : RemoteLog::Level::info, message, attrs);
      },
      services_.scheduler());
  AccountSessionStore* sessions = services_.accounts.sessions;
  // The closure shares ownership of the auth manager, which therefore lives as long as the
  // controller's environment, but holds the session store by plain pointer.
  env.session = [sessions, auth = this->auth()](std::string accountID)
      -> QCoro::Task<std::optional<LiveCallController::Account>> {
    if (!sessions) co_return std::nullopt;
    auto session = co_await sessions->session(std::move(accountID), auth);
    // No store and no session look the same to the controller: it gets no account.
    if (!session) co_return std::nullopt;
    co_return LiveCallController::Account::of(*session);
  };
  // A transport factory is set for a fixture backend alone; otherwise the environment's own
  // default is left untouched.
  if (services_.fixture.fixtureBackend) {
    env.makeTransport = [] { return std::shared_ptr<LiveCallTransport>(FixtureLiveTransport::create()); };
  }
  services_.voice.liveCall = std::make_shared<LiveCallController>(std::move(env));
  services_.voice.liveCall->setAuthorized(true);
  return services_.voice.liveCall;
}

std::shared_ptr<IntegrationApprovals> OrvekApp::integrationApprovals() {
  platform::assertMainThread();
  // Kept in the services, where the URL callback of the constructor looks for them, so that the
  // windows and opened links share one set of approvals.
  if (!services_.integrations.approvals) {
    services_.integrations.approvals = IntegrationApprovals::make(
        {.accounts = authManagerAccounts(auth()),
         .net = services_.networking.net ? services_.networking.net : Net::makeServices(services_.platform),
         .scheduler = &services_.scheduler(),
         .openURL = [](const QUrl& url) { platform::openOrExplain(url, "the approval page in the browser"); }});
  }
  return services_.integrations.approvals;
}

std::shared_ptr<PushManager> OrvekApp::pushManager() {
  // One push manager serves all windows; every root content made later receives the same instance.
  if (!push_) push_ = std::make_shared<PushManager>();
  return push_;
}

QWidget* OrvekApp::makeRootContent() {
  platform::assertMainThread();
  auto auth = this->auth();
  auto push = pushManager();
  // The slot is shared because isFront has to exist before the host widget does: the environment
  // takes the closure, the model takes the environment, and the host is built last and put into
  // the slot. A QPointer inside means the closure sees null, not a dead widget, once the host is
  // destroyed.
  auto root = std::make_shared<QPointer<QWidget>>();
  Windows* windows = &windows_;
  // Only the root of the active main window acts on open requests; a root outside any main window always does.
  auto isFront = [root, windows] {
    // Before the slot is filled and after the host is gone there is no window to compare, and the
    // answer is true.
    MainWindow* mine = *root ? MainWindow::of(root->data()) : nullptr;
    return !mine || windows->active.peek() == mine;
  };
  // The approval cards and sheets of the window act through the app's one set of approvals.
  (void)integrationApprovals();
  auto call = liveCall();
  // Comes after integrationApprovals() and liveCall(), which have stored their objects in the
  // services passed on here.
  auto environment = ContentViewModel::live(services_, auth, push, isFront);
  // Held weakly, so a window's model does not keep the call controller alive; hanging up after the
  // controller is gone does nothing.
  environment.hangUpLiveCall = [weak = std::weak_ptr<LiveCallController>(call)] {
    if (auto controller = weak.lock()) controller->hangUp();
  };
  auto model = std::make_shared<ContentViewModel>(std::move(environment));
  auto* content = new ContentView(model);
  auto* host = new RootHost(content, services_.shell.lifecycle, services_.accounts.chatWakeResync,
                            [this](QMainWindow* window) { installWindowMenu(window); });
  // Parented to the host and deleted with it. The raw controller pointer is backed by the shared
  // one in the services.
  new LiveCallSwitchConfirmation(call.get(), host);  // asks before a running call is ended for another chat
  *root = host;
  // The approval sheet of an opened link shows over the front main window.
  installIntegrationApprovalSheet(services_.integrations.approvals, isFront, host);
  return host;
}

void OrvekApp::showTrayIcon() {
  // A second call or a desktop without a tray changes nothing.
  if (tray_ || !QSystemTrayIcon::isSystemTrayAvailable()) return;
  tray_ = new QSystemTrayIcon(QApplication::windowIcon(), this);
  tray_->setToolTip(QStringLiteral("Orvek"));
  trayMenu_ = new QMenu();
  // The menu is rebuilt each time it opens, like the Dock menu.
  connect(trayMenu_, &QMenu::aboutToShow, this, [this] {
    // Clearing deletes the actions the menu owns together with their connections, so the entry is
    // not doubled and its check mark is read afresh.
    trayMenu_->clear();
    fillDockMenu(trayMenu_);
  });
  tray_->setContextMenu(trayMenu_);
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    // Other activations are ignored here, among them the request for the context menu, which the
    // tray icon handles through the menu set above.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
      delegate_->handleReopen(anyMainWindowVisible());
    }
  });
  tray_->show();
}

// Starts preparing the session of the account that the first window is going to show, so that the
// work is under way before the window asks for it. Without a session store it does nothing.
void OrvekApp::prepareFirstWindowSession() {
  platform::assertMainThread();
  AccountSessionStore* sessions = services_.accounts.sessions;
  if (!sessions) return;
  const auto manager = auth();
  const RootContent content = chooseRootContent(
      manager->isSignedIn(), services_.defaults().boolForKey(ContentViewModel::consentKey), manager->activeID());
  // Any other kind of root content, or a missing account id, prepares no session.
  if (content.kind == RootContentKind::signedIn && content.accountID) sessions->prepare(*content.accountID, manager);
}

void OrvekApp::applicationDidFinishLaunching() {
  platform::assertMainThread();
  // Launch work is done once; a repeated call would restore the windows a second time.
  if (launched_) return;
  launched_ = true;
  windows_.restoreWindows();
  delegate_->becomeNotificationDelegate();
  // Whether the desktop has a tray takes round trips to the display server: the first window's picture does not
  // wait for them.
  platform::afterFirstWindowPainted([self = QPointer<OrvekApp>(this)] {
    // The painting may come after this object has been destroyed; the QPointer is null then.
    if (self) self->showTrayIcon();
  });
  // The web data stores of accounts removed in an earlier run whose deletion did not finish go now, before any
  // page opens over them.
  if (services_.web.vmWebDataStores) {
    // The ids of the accounts still signed in let the cleanup tell stores in use from leftovers.
    std::set<std::string> signedIn;
    for (const auto& account : auth()->accounts()) signedIn.insert(account.id);
    services_.web.vmWebDataStores->removeLeftoverStores(signedIn);
  }
  // The hook is copied out and may be empty, either because there is no lifecycle or because none
  // was set. The task carries its own copy.
  auto reschedule = services_.shell.lifecycle ? services_.shell.lifecycle->hooks().reschedulePendingShares : nullptr;
  if (reschedule) platform::TaskHandle<void>::startOn(platform::mainExecutor(), [reschedule] { return reschedule(); });
}

// Title, id, width and height of the windows openAuxWindow() can make. The ids are the ones
// runWindowMenuItem() passes, so a renamed id has to change in both places.
const std::vector<AuxWindowScene>& OrvekApp::auxWindowScenes() {
  static const std::vector<AuxWindowScene> scenes = {{"Network", "net-console", 900, 600},
                                                     {"Profiler", "profiler", 900, 700}};
  return scenes;
}

// Fits the wanted size into the screen area left after the frame and centers it there. With 800 by
// 500 available and a frame of 8, 40, 8, 8 the room is 784 by 452, so a wanted 900 by 600 becomes
// 784 by 452 and fills it.
QRect OrvekApp::auxWindowGeometry(QSize wanted, const QRect& available, const QMargins& frame) {
  const QRect room = available.marginsRemoved(frame);
  // The lower bound of 1 by 1 keeps the size valid when the frame leaves no room at all.
  const QSize size = wanted.boundedTo(room.size()).expandedTo(QSize(1, 1));
  QRect geometry(QPoint(0, 0), size);
  geometry.moveCenter(room.center());
  return geometry;
}

// Shows the window of that id and returns it, or null for an id that is not among the scenes.
// There is at most one window per id.
QWidget* OrvekApp::openAuxWindow(const std::string& id) {
  platform::assertMainThread();
  for (const auto& scene : auxWindowScenes()) {
    if (scene.id != id) continue;
    QPointer<QWidget>& slot = auxWindows_[id];
    // The slot is null on the first request and again after the window was closed and deleted
    // itself. A window still there keeps the place and size the user gave it, as the geometry is
    // set just on creation.
    if (!slot) {
      slot = makeAuxContent(scene, services_.defaults(),
                            services_.diagnostics.auxWindowContent);
      // The window opens on the screen the user is working on: that of the active window, else the
      // one under the cursor. screenAt() gives null for a point on no screen, and the primary
      // screen is taken then.
      QScreen* screen = QApplication::activeWindow() ? QApplication::activeWindow()->screen()
                                                     : QGuiApplication::screenAt(QCursor::pos());
      if (screen == nullptr) screen = QGuiApplication::primaryScreen();
      if (screen != nullptr) {
        // The frame is not known before the window shows; room for a title bar and thin borders is kept.
        constexpr QMargins kAssumedFrame(8, 40, 8, 8);
        slot->setGeometry(auxWindowGeometry(QSize(scene.width, scene.height), screen->availableGeometry(),
                                            kAssumedFrame));
      }
    }
    slot->show();
    slot->raise();
    slot->activateWindow();
    return slot.data();
  }
  return nullptr;
}

// Depends on its two flags alone. With the first false and the second true the menu gets "Orvek"
// and "Tell Drevan…". The identifier serves both as the action's object name and as the key
// runWindowMenuItem() acts on.
std::vector<WindowMenuItem> OrvekApp::windowMenuItems(bool inHouse, bool tellDrevan) {
  std::vector<WindowMenuItem> items{{"Orvek", "window-menu-orvek", QKeySequence()}};
  if (inHouse) {
    items.push_back({"Network Console", "net-console-open", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_N)});
    items.push_back({"Profiler", "profiler-open", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_P)});
  }
  if (tellDrevan) {
    items.push_back({"Tell Drevan\u2026", "tell-drevan", QKeySequence(Qt::CTRL | Qt::ALT | Qt::META | Qt::Key_S)});
  }
  return items;
}

void OrvekApp::installWindowMenu(QMainWindow* window) {
  if (!window) return;
  QMenuBar* bar = window->menuBar();
  QMenu* menu = nullptr;
  // The window may already have a menu of this name; the items are then added to it and no second
  // Window menu appears.
  for (QAction* action : bar->actions()) {
    if (action->menu() && action->menu()->objectName() == QLatin1String("window-menu")) menu = action->menu();
  }
  if (!menu) {
    menu = bar->addMenu(QStringLiteral("&Window"));
    menu->setObjectName(QStringLiteral("window-menu"));
  } else if (menu->findChild<QAction*>(QStringLiteral("window-menu-orvek"))) {
    return;
  }
  menu->addSeparator();
  for (const auto& item : windowMenuItems(ClientIdentity::isInHouseBuild(), tellDrevanAvailable())) {
    auto* action = menu->addAction(QString::fromStdString(item.title));
    action->setObjectName(QString::fromStdString(item.identifier));
    if (!item.shortcut.isEmpty()) action->setShortcut(item.shortcut);
    // Copied for the lambda, which runs long after the loop's item is gone.
    const std::string id = item.identifier;
    connect(action, &QAction::triggered, this, [this, id] { runWindowMenuItem(id); });
  }
}

void OrvekApp::runWindowMenuItem(const std::string& identifier) {
  platform::assertMainThread();
  if (identifier == "window-menu-orvek") {
    windows_.showOrCreateWindow();
  } else if (identifier == "net-console-open") {
    openAuxWindow("net-console");
  } else if (identifier == "profiler-open") {
    openAuxWindow("profiler");
  } else if (identifier == "tell-drevan") {
    // Created on first use and kept for later openings.
    if (!tellDrevan_) {
      TellDrevan::Feature::Inputs inputs;
      inputs.net = services_.networking.net;
      inputs.defaults = &services_.defaults();
      // Without sync timing the report function stays empty.
      if (SyncTiming *timing = services_.diagnostics.syncTiming)
        inputs.timingReport = [timing] { return timing->timingReport(); };
      inputs.temporaryFolder = platform::Paths::temporary();
      tellDrevan_ = std::make_unique<TellDrevan::Feature>(std::move(inputs));
    }
    // The window the user was looking at: the active one, else the first visible main window.
    QWidget* source = QApplication::activeWindow();
    if (!source) {
      for (MainWindow* main : windows_.windows.peek()) {
        if (main && main->window() && main->window()->isVisible()) {
          source = main->window();
          break;
        }
      }
    }
    // With neither an active window nor a visible main window the source is null.
    tellDrevan_->open(source);
  }
}

void OrvekApp::fillDockMenu(QMenu* menu) {
  auto& defaults = services_.defaults();
  // Registered before it is read, so the item shows as checked while no choice has been stored.
  defaults.registerDefaults({{lookAroundKey, true}});
  auto* item = menu->addAction(QStringLiteral("Look Around at Launch"));
  item->setObjectName(QStringLiteral("dock-look-around"));
  item->setCheckable(true);
  item->setChecked(defaults.boolForKey(lookAroundKey));
  connect(item, &QAction::triggered, this, [d = &defaults](bool) {
    // The stored value is flipped and the action's own check state ignored, so the setting decides
    // even if it changed while the menu was open.
    d->set(lookAroundKey, !d->boolForKey(lookAroundKey));
  });
}

bool OrvekApp::anyMainWindowVisible() const {
  for (MainWindow* main : windows_.windows.peek()) {
    QMainWindow* w = main ? main->window() : nullptr;
    // Qt still calls a minimized window visible, so that state is tested separately; an app with
    // nothing but minimized windows counts as having none on screen.
    if (w && w->isVisible() && !w->isMinimized()) return true;
  }
  return false;
}

bool OrvekApp::activeWindowVisible() const {
  MainWindow* main = windows_.active.peek();
  QMainWindow* w = main ? main->window() : nullptr;
  return w && w->isVisible() && !w->isMinimized();
}

// Asks whether to quit and passes the reply to answer. As a sheet it returns at once and the reply
// comes later; without a parent window it blocks until the reply is there. A caller must cope with
// both.
void OrvekApp::presentQuitAlert(const QuitPrompt& prompt, bool asSheet, std::function<void(bool)> answer) {
  // A sheet needs an active main window. If there is none, the question falls back to a box of its
  // own.
  MainWindow* active = asSheet ? windows_.active.peek() : nullptr;
  QMainWindow* parent = active ? active->window() : nullptr;
  auto* box = new QMessageBox(parent);
  box->setObjectName(QStringLiteral("quit-recording-alert"));
  box->setIcon(QMessageBox::Warning);
  box->setText(QString::fromStdString(prompt.message));
  box->setInformativeText(QString::fromUtf8(QuitPrompt::informativeText));
  auto* confirm = box->addButton(QString::fromStdString(prompt.confirmTitle), QMessageBox::AcceptRole);
  box->addButton(QString::fromUtf8(QuitPrompt::cancelTitle), QMessageBox::RejectRole);
  if (parent) {
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    // Anything but the confirm button counts as no, including a box closed with Escape. The box is
    // the connection's context, so the connection ends with it.
    connect(box, &QMessageBox::finished, box, [box, confirm, answer](int) { answer(box->clickedButton() == confirm); });
    // Asked from another window (the network console, a second window over this one), the question comes up over
    // every window with its window and takes the keyboard: the keys typed next answer it.
    parent->raise();
    parent->activateWindow();
    box->open();
    box->raise();
    box->activateWindow();
  } else {
    box->exec();
    // Read before the box is deleted, as the buttons go with it. The answer is given last, so a
    // quit it sets off does not meet the question still open.
    const bool confirmed = box->clickedButton() == confirm;
    delete box;
    answer(confirmed);
  }
}

}  // namespace orvek

#include "moc_OrvekApp.cpp"

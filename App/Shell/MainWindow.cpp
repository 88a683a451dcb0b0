#include "App/Shell/MainWindow.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtGui/QAction>
#include <QtGui/QWindow>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QVBoxLayout>

#include "App/Look/AppTextScaleRoot.h"
#include "App/Look/Metrics.h"
#include "App/Look/ScreenFit.h"
#include "App/Tabs/TabActions.h"
#include "Platform/MainQueue.h"
#include "Platform/Net/AppContext.h"
#include "Platform/StartupReport.h"
#include "Platform/UserDefaults.h"
#include "Platform/Widgets/ObservationWidgets.h"
#include "Platform/Widgets/PictureBeforeMapping.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace orvek {

namespace {

constexpr int kWindowWidth = 1000;
constexpr int kWindowHeight = 760;
constexpr int kMinimumWidth = 730;
constexpr int kMinimumHeight = 420;
// Room kept for the desktop's title bar above a new window's content.
constexpr int kTitleBarAllowance = 32;
constexpr int kCascadeOffset = 22;
const platform::Duration kRootHideDelay = platform::seconds(0.3);
constexpr const char* kMainWindowProperty = "orvek.mainWindow";

// With ORVEK_REPORT_MAPPED_AT_FIRST_PAINT set as well, what the process holds at the first paint goes to stderr, read
// in the paint itself, before any work that waits for it: the files mapped into it ("mapped-at-first-paint <path>"),
// the named widgets and actions of its windows ("object-at-first-paint <name>") and the sockets it has connected, by
// the address of their peer ("socket-at-first-paint <path>").
void reportFirstPaintHoldings() {
  std::ifstream maps("/proc/self/maps");
  std::set<std::string> files;
  for (std::string line; std::getline(maps, line);) {
    if (const auto slash = line.find('/'); slash != std::string::npos) files.insert(line.substr(slash));
  }
  for (const auto& file : files) std::fprintf(stderr, "mapped-at-first-paint %s\n", file.c_str());
  std::set<QString> names;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    for (QObject* object : top->findChildren<QObject*>()) {
      if (!object->objectName().isEmpty() && (object->isWidgetType() || qobject_cast<QAction*>(object))) {
        names.insert(object->objectName());
      }
    }
  }
  for (const auto& name : names) std::fprintf(stderr, "object-at-first-paint %s\n", name.toLocal8Bit().constData());
  std::set<std::string> peers;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    char* end = nullptr;
    const long fd = std::strtol(entry.path().filename().c_str(), &end, 10);
    if (!end || *end) continue;
    sockaddr_un peer{};
    socklen_t size = sizeof peer;
    if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &size) != 0) continue;
    if (peer.sun_family != AF_UNIX) continue;
    if (size > offsetof(sockaddr_un, sun_path) && peer.sun_path[0]) peers.insert(peer.sun_path);
  }
  for (const auto& path : peers) std::fprintf(stderr, "socket-at-first-paint %s\n", path.c_str());
}

// The first paint of any main window: with ORVEK_REPORT_FIRST_PAINT set, the time since process start goes to
// stderr (the start-up benchmark reads it); with ORVEK_QUIT_AFTER_FIRST_PAINT set as well, the app then quits. The
// work waiting for the first window (platform::afterFirstWindowPainted) starts after this paint.
void noteFirstPaint() {
  static bool noted = false;
  if (noted) return;
  noted = true;
  platform::noteFirstWindowPainted();
  if (!std::getenv("ORVEK_REPORT_FIRST_PAINT")) return;
  if (std::getenv("ORVEK_REPORT_MAPPED_AT_FIRST_PAINT")) reportFirstPaintHoldings();
  if (const auto ms = platform::millisecondsSinceProcessStart()) {
    std::fprintf(stderr, "first-main-window-painted-ms %.1f\n", *ms);
  }
  // The process start above is known to the kernel's clock tick (10 ms); the benchmark, which started the process,
  // takes the moment of the paint on the monotonic clock too and subtracts its own moment of launch.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::fprintf(stderr, "first-main-window-painted-clock-ns %lld\n",
               static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec);
  std::fflush(stderr);
  if (std::getenv("ORVEK_QUIT_AFTER_FIRST_PAINT")) {
    platform::postToMain([] { QCoreApplication::quit(); });
  }
}

}  // namespace

ApplicationState ApplicationState::ofApplication() {
  const auto state = QGuiApplication::applicationState();
  ApplicationState result;
  result.hidden = state == Qt::ApplicationHidden || state == Qt::ApplicationSuspended;
  result.active = state == Qt::ApplicationActive;
  return result;
}

// ---- MainWindowPhase ----

MainWindowPhase::MainWindowPhase() {
  // Qt reports active, inactive and hidden as one signal; every change recomputes the phase.
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState) { update(); });
  }
}

void MainWindowPhase::update() {
  const auto app = source ? source() : ApplicationState::ofApplication();
  ScenePhase next;
  if (app.hidden || !window || !window->isVisible() || window->isMinimized()) {
    next = ScenePhase::background;
  } else {
    next = app.active ? ScenePhase::active : ScenePhase::inactive;
  }
  value.set(next);
}

// ---- WindowContentController ----

WindowContentController::WindowContentController(QWidget* root, RootOverlays& overlays, QWidget* parent)
    : QWidget(parent), rootBox_(new QWidget(this)), overlays_(overlays) {
  setObjectName(QStringLiteral("window-content"));
  rootBox_->setObjectName(QStringLiteral("window-root-box"));
  // The root fills the box; the box fills the controller and stays above the shell.
  auto* layout = new QVBoxLayout(rootBox_);
  layout->setContentsMargins(Metrics::noMargins);
  layout->setSpacing(Metrics::none);
  if (root) layout->addWidget(root);
  resize(kWindowWidth, kWindowHeight);
  rootBox_->setGeometry(rect());
  trackOverlays();
  updateRootVisibility(true);
}

WindowContentController::~WindowContentController() {
  tasks_.end();
  overlaysTracking_.cancel();
}

void WindowContentController::trackOverlays() {
  overlaysTracking_ = platform::trackObservation(
      [this] { overlaysShown_ = overlays_.isShowingAny(); },
      [this] {
        platform::postToMain(tasks_.bind([this] {
          trackOverlays();
          updateRootVisibility(true);
        }));
      });
}

void WindowContentController::install(QWidget* shell) {
  if (!shell || (shell_ == shell && shell->parentWidget() == this)) return;
  shell->setParent(this);
  // Known before it is shown: showing the shell adds its toolbar row to the window, which resizes this controller at
  // once, and the resize must reach the shell too.
  shell_ = shell;
  shell->setGeometry(rect());
  shell->stackUnder(rootBox_);
  shell->show();
  shell->setGeometry(rect());
  platform::postToMain(tasks_.bind([this] { updateRootVisibility(false); }));
}

void WindowContentController::uninstall(QWidget* shell) {
  if (!shell || shell_ != shell) return;
  shell_ = nullptr;
  updateRootVisibility(false);
}

void WindowContentController::updateRootVisibility(bool delayHide) {
  hideTask_.reset();
  if (!shell_ || overlaysShown_) {
    rootBox_->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    rootBox_->show();
    rootBox_->raise();
    for (const auto& overlay : keptAbove_) {
      if (overlay) overlay->raise();
    }
    return;
  }
  if (!delayHide) {
    rootBox_->hide();
    return;
  }
  if (rootBox_->isHidden()) return;
  // Until it hides, the box shows no overlay any more: the pointer goes through it to the shell below, so a click
  // right after an overlay closed reaches what it is on.
  rootBox_->setAttribute(Qt::WA_TransparentForMouseEvents, true);
  hideTask_ = platform::postToMainAfter(kRootHideDelay, tasks_.bind([this] { rootBox_->hide(); }));
}

void WindowContentController::keepAbove(QWidget* overlay) {
  if (!overlay) return;
  keptAbove_.erase(std::remove(keptAbove_.begin(), keptAbove_.end(), nullptr), keptAbove_.end());
  keptAbove_.emplace_back(overlay);
  overlay->raise();
}

void WindowContentController::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  rootBox_->setGeometry(rect());
  if (shell_) shell_->setGeometry(rect());
}

// ---- MainWindow ----

MainWindow::MainWindow(std::string id, MainWindowHost& host)
    : id_(std::move(id)), host_(host),
      tabKeys_(std::make_unique<TabKeyMonitor>(host.eventMonitors(), host.context().scheduler())) {
  phase_.source = [&host] { return host.currentApplicationState(); };
  // The window's tab actions read the click being handled; tracked from the first window on.
  TabActions::installCurrentEventTracking(host.eventMonitors());
  tabKeys_->setShortcutLabelsVisible = [this](bool visible) { hints_.visible.set(visible); };
}

MainWindow::~MainWindow() {
  if (window_) {
    window_->removeEventFilter(this);
    window_->setProperty(kMainWindowProperty, QVariant());
  }
}

MainWindow* MainWindow::of(const QWidget* widget) {
  if (!widget) return nullptr;
  const auto* top = widget->window();
  const auto value = top->property(kMainWindowProperty);
  if (!value.isValid()) return nullptr;
  return qobject_cast<MainWindow*>(value.value<QObject*>());
}

std::string MainWindow::frameName() const { return id_.empty() ? std::string("home") : "home-" + id_; }

std::string MainWindow::frameKey(const std::string& frameName) { return "windowFrame." + frameName; }

QPoint MainWindow::cascadePoint(QPoint sourceTopLeft) {
  return sourceTopLeft + QPoint(kCascadeOffset, kCascadeOffset);
}

QMainWindow* MainWindow::makeWindow(QMainWindow* cascadeFrom, std::optional<QRect> frame) {
  auto window = std::make_unique<QMainWindow>();
  window->setObjectName(QStringLiteral("main-window"));
  window->setWindowTitle(QStringLiteral("Orvek"));
  window->setMinimumSize(kMinimumWidth, kMinimumHeight);
  window->resize(kWindowWidth, kWindowHeight);
  window->setProperty(kMainWindowProperty, QVariant::fromValue(static_cast<QObject*>(this)));
  // Every text in the window follows the app text scale through this root.
  new AppTextScaleRoot(window.get(), host_.defaults());

  const auto saved = host_.defaults().dataForKey(frameKey(frameName()));
  const bool restored =
      saved && window->restoreGeometry(QByteArray(reinterpret_cast<const char*>(saved->bytes.data()),
                                                  static_cast<qsizetype>(saved->bytes.size())));
  if (!restored) {
    if (frame) {
      window->setGeometry(*frame);
    } else if (cascadeFrom) {
      const auto source = cascadeFrom->geometry();
      QRect placed(cascadePoint(source.topLeft()), source.size());
      // A window that fills its screen's free area gives up the cascade's step at its right and bottom edges, so
      // that both title bars show (moved back inside whole, it would stand exactly over the first); one that cannot
      // shrink so far starts again a step from the area's top left corner.
      if (const auto* screen = cascadeFrom->screen()) {
        const QRect room = screen->availableGeometry().adjusted(0, kTitleBarAllowance, 0, 0);
        placed.setRight(std::min(placed.right(), std::max(room.right(), placed.left() + kMinimumWidth - 1)));
        placed.setBottom(std::min(placed.bottom(), std::max(room.bottom(), placed.top() + kMinimumHeight - 1)));
        if (!room.contains(placed) && room.contains(QRect(cascadePoint(room.topLeft()), placed.size()))) {
          placed.moveTopLeft(cascadePoint(room.topLeft()));
        }
      }
      window->setGeometry(placed);
    } else if (const auto* screen = QGuiApplication::primaryScreen()) {
      // Centred on the screen, no larger than its free area, with the title bar on it.
      const auto available = screen->availableGeometry();
      const QRect placed = ScreenFit::windowGeometry(QPoint(), window->size(), QMargins(0, kTitleBarAllowance, 0, 0),
                                                     available);
      window->resize(placed.size().expandedTo(window->minimumSize()));
      const QSize framed = window->size().grownBy(QMargins(0, kTitleBarAllowance, 0, 0));
      window->move(ScreenFit::fitInside(QRect(available.center() - QPoint(framed.width() / 2, framed.height() / 2),
                                              framed),
                                        available)
                       .topLeft());
    }
  }
  // A saved or cascaded frame from a larger or another screen is brought back onto this one when the window shows
  // (the app's screen fit).
  window->installEventFilter(this);
  window_ = std::move(window);
  autosaving_ = true;
  phase_.window = window_.get();
  tabKeys_->window = window_.get();
  return window_.get();
}

void MainWindow::installContent(QMainWindow* window) {
  const auto& makeContent = host_.contentBuilder();
  if (!window || !makeContent) return;
  const auto frame = window->geometry();
  QWidget* root = makeContent();
  if (root) root->setObjectName(root->objectName().isEmpty() ? QStringLiteral("window-root") : root->objectName());
  auto* controller = new WindowContentController(root, overlays_);
  content_ = controller;
  window->setCentralWidget(controller);
  if (const auto& installStatusBar = host_.statusBarInstaller()) installStatusBar(*window);
  if (const auto& decorate = host_.windowDecorator()) decorate(*this);
  window->setGeometry(frame);
}

void MainWindow::saveFrame() {
  if (!autosaving_ || !window_ || window_->isMinimized()) return;
  const auto bytes = window_->saveGeometry();
  platform::DefaultsData data(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  const auto key = frameKey(frameName());
  if (host_.defaults().dataForKey(key) == data) return;
  host_.defaults().set(key, std::move(data));
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (window_ && watched == window_->windowHandle()) {
    // A window that comes into view paints there and then, without an update request: that picture too (the first
    // one at launch) shows the results handed back for it (the first feed) and the renders and layouts still to come.
    if (event->type() == QEvent::Expose) {
      const QPointer<QMainWindow> window(window_.get());
      platform::runWorkAheadOfPicture();
      if (window) renderAheadOfPicture();
    }
    return false;
  }
  if (watched != window_.get()) return QObject::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::WindowActivate:
      windowDidBecomeKey();
      break;
    case QEvent::Show: {
      if (auto* handle = window_->windowHandle()) handle->installEventFilter(this);
      saveFrame();
      // The window is about to be mapped: its first picture, with what is handed back for it so far, goes to the X
      // server with it, so the screen shows no empty window before it.
      const QPointer<QMainWindow> window(window_.get());
      platform::drawPictureBeforeMapping(window, [this, window] {
        platform::runWorkAheadOfPicture();
        if (window) renderAheadOfPicture();
      });
      break;
    }
    case QEvent::Close:
      saveFrame();
      windowWillClose();
      break;
    case QEvent::WindowStateChange:
      phase_.update();
      saveFrame();
      break;
    case QEvent::UpdateRequest: {
      const QPointer<QMainWindow> window(window_.get());
      platform::runWorkAheadOfPicture();
      if (window) renderAheadOfPicture();
      break;
    }
    case QEvent::Paint:
      if (!platform::drawingPictureBeforeMapping()) noteFirstPaint();
      break;
    case QEvent::Move:
    case QEvent::Resize:
      if (window_->isVisible()) saveFrame();
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

void MainWindow::renderAheadOfPicture() {
  // The renders and layouts that changes since the last picture left for a later turn are redone first, so the
  // picture shows the window as it stays rather than one that a render or layout pass replaces a moment later.
  platform::renderAheadOfPaint(window_.get());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

void MainWindow::windowDidBecomeKey() { host_.windowBecameKey(this); }

void MainWindow::windowWillClose() {
  QPointer<MainWindow> self(this);
  platform::postToMain([self] {
    if (self) self->windowDidClose();
  });
}

void MainWindow::windowDidClose() {
  if (!window_ || window_->isVisible()) return;
  // The content, its controllers and their views go with the central widget.
  if (auto* central = window_->takeCentralWidget()) delete central;
  phase_.update();
  host_.windowClosed(this);
}

}  // namespace orvek

#include "moc_MainWindow.cpp"

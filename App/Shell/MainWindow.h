#pragma once

// One main window of the app: the Qt window itself (made on first presentation and kept after it closes), the
// per-window objects that the views and commands of that window share, the window's own scene phase and its
// full-window overlay state. The registry (Windows.h) creates every MainWindow, asks it to make its window and to
// install its content, and is told when the window has closed.
//
//   auto* main = windows.openWindow();                    // registry-made; never constructed by views
//   MainWindow* mine = MainWindow::of(someWidget);        // the window a view belongs to ("macWindow")
//   mine->phase().value.get();                            // active / inactive / background
//   mine->overlays().paletteShown.set(true);              // shows the root box above the shell at once
//
// The window's central widget is a WindowContentController: the root box (the app's root content) stacked above
// the window shell once the signed-in home installs it. The box is shown while there is no shell, and above the
// shell while a full-window overlay (command palette, image viewer) is shown; it hides 0.3 s after the overlays go.
//
// Frames are saved per autosave name ("home" for the empty id, "home-<id>" otherwise) in the standard settings
// under "windowFrame.<name>".
//
// Main thread only.

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QRect>
#include <QtCore/QUuid>
#include <QtWidgets/QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "App/Shell/CommandRouter.h"
#include "App/Tabs/TabKeyMonitor.h"
#include "App/Tabs/TabsModel.h"
#include "Platform/Observation.h"
#include "Platform/Scheduler.h"
#include "Platform/TaskScope.h"

class QMainWindow;

namespace platform {
class AppContext;
class AppEventMonitors;
class UserDefaults;
}

namespace orvek {

class MainWindow;
class Windows;
class ShellController;

// The scene phase of one window.
enum class ScenePhase { active, inactive, background };

// What the phase reads of the application; replaceable in tests.
struct ApplicationState {
  bool hidden = false;
  bool active = true;
  // The application's state now: Qt's application state (hidden/suspended count as hidden).
  static ApplicationState ofApplication();
};

// The scene phase of one window, recomputed on application state changes, miniaturising and closing.
class MainWindowPhase : public QObject {
  Q_OBJECT
 public:
  MainWindowPhase();
  MainWindowPhase(const MainWindowPhase&) = delete;
  MainWindowPhase& operator=(const MainWindowPhase&) = delete;

  platform::Observed<ScenePhase> value{ScenePhase::active};
  QPointer<QMainWindow> window;
  // What the phase reads of the application (the registry's); none: the application's state.
  std::function<ApplicationState()> source;

  // Background when the application is hidden or the window is gone, hidden or minimised; else active when the
  // application is active, else inactive. Stored only when it differs.
  void update();
};

// State of the full-window overlays drawn by the window's root content: the palette's, and those that features add
// (the image viewer's).
class RootOverlays {
 public:
  platform::Observed<bool> paletteShown{false};
  // Adds a feature's overlay; `shown` is an observed read of whether it is showing, valid as long as these overlays.
  void addOverlay(std::function<bool()> shown) {
    overlays_.push_back(std::move(shown));
    added_.set(added_.peek() + 1);
  }
  // True while the palette or an added overlay is shown; registers observation of them.
  bool isShowingAny() const {
    (void)added_.get();
    if (paletteShown.get()) return true;
    for (const auto& shown : overlays_) {
      if (shown()) return true;
    }
    return false;
  }

 private:
  std::vector<std::function<bool()>> overlays_;
  platform::Observed<int> added_{0};
};

// The window shell's state; only the shell controller writes it.
class ShellState {
 public:
  platform::Observed<bool> sidebarCollapsed{false};
  QPointer<ShellController> controller;
};

// Whether the window's shortcut labels show under its controls; only the window's key monitor writes it.
class ShortcutHints {
 public:
  platform::Observed<bool> visible{false};
};

// Hosts the window's content: the root box above the window shell.
class WindowContentController : public QWidget {
  Q_OBJECT
 public:
  // `root` becomes a child of the root box.
  WindowContentController(QWidget* root, RootOverlays& overlays, QWidget* parent = nullptr);
  ~WindowContentController() override;
  WindowContentController(const WindowContentController&) = delete;
  WindowContentController& operator=(const WindowContentController&) = delete;

  // Adds the shell below the root box (once; a second call with the same shell does nothing) and hides the box on
  // the next main-queue turn.
  void install(QWidget* shell);
  // Takes the shell out again (the shell being torn down) and shows the box.
  void uninstall(QWidget* shell);
  // Shows or hides the root box for the current shell and overlay state (see the header comment).
  void updateRootVisibility(bool delayHide);
  // A child drawn over the whole window content (the image viewer): it stays above the root box and the shell
  // whenever the box is raised, so the pointer reaches it where it is drawn.
  void keepAbove(QWidget* overlay);

  QWidget* rootBox() const { return rootBox_; }
  QWidget* shell() const { return shell_; }
  bool hidePending() const { return hideTask_.isPending(); }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void trackOverlays();

  QWidget* rootBox_;
  RootOverlays& overlays_;
  QPointer<QWidget> shell_;
  std::vector<QPointer<QWidget>> keptAbove_;
  bool overlaysShown_ = false;
  platform::ScopedTimer hideTask_;
  platform::ObservationHandle overlaysTracking_;
  platform::TaskScope tasks_;  // last: ends first
};

// What a main window asks of the registry that keeps it (Windows, Windows.h, is the one kind): the app it serves,
// how its content is built, and to be told when it becomes key and when it has closed.
class MainWindowHost {
 public:
  virtual ~MainWindowHost() = default;

  // The registry itself, for what the window's features reach through MainWindow::registry().
  virtual Windows& registry() = 0;
  virtual const platform::AppContext& context() const = 0;
  virtual platform::AppEventMonitors& eventMonitors() const = 0;
  // The settings the windows' frames are saved in.
  virtual platform::UserDefaults& defaults() const = 0;
  // What the window's phase reads of the application.
  virtual ApplicationState currentApplicationState() const = 0;
  // The builders of a window's root content, its status bar and what it carries besides (the menu bar); each is
  // empty while the app has not set it.
  virtual const std::function<QWidget*()>& contentBuilder() const = 0;
  virtual const std::function<void(QMainWindow&)>& statusBarInstaller() const = 0;
  virtual const std::function<void(MainWindow&)>& windowDecorator() const = 0;
  virtual void windowBecameKey(MainWindow* window) = 0;
  // Called by a main window after its window closed and dropped its content.
  virtual void windowClosed(MainWindow* window) = 0;
};

class MainWindow : public QObject {
  Q_OBJECT
 public:
  // Made by the registry only; `host` is told of activation and closing.
  MainWindow(std::string id, MainWindowHost& host);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // The main window a widget belongs to; none outside main windows.
  static MainWindow* of(const QWidget* widget);

  const std::string& id() const { return id_; }
  CommandRouter& router() { return router_; }
  ShortcutHints& hints() { return hints_; }
  ShellState& shell() { return shell_; }
  RootOverlays& overlays() { return overlays_; }
  // What a feature keeps per window (the image viewer's state): attached once, destroyed with the window.
  template <class T>
  T* findAttachment() const {
    auto it = attachments_.find(std::type_index(typeid(T)));
    return it == attachments_.end() ? nullptr : static_cast<T*>(it->second.get());
  }
  template <class T>
  T& attach(std::unique_ptr<T> object) {
    T& attached = *object;
    attachments_[std::type_index(typeid(T))] = std::shared_ptr<T>(std::move(object));
    return attached;
  }
  MainWindowPhase& phase() { return phase_; }
  Windows& registry() { return host_.registry(); }
  // The window's tab keys and number hints: made with the window, pointed at its Qt window when that is made, and
  // armed by the home feed with the window's tab model. Released with the window.
  TabKeyMonitor& tabKeys() { return *tabKeys_; }
  // Tabs the window's tab model takes over when it is first built; read once and cleared by the home feed.
  std::optional<TabsModel::Moving> adopting;

  QMainWindow* window() const { return window_.get(); }
  WindowContentController* content() const { return content_; }

  // "home" for the empty id, else "home-" followed by the id.
  std::string frameName() const;
  // The settings key under which the frame of `frameName` is saved.
  static std::string frameKey(const std::string& frameName);

  // Makes the Qt window: 1000 × 760, at least 730 × 420, titled "Orvek". Its frame comes from the saved frame of
  // its autosave name, else `frame`, else cascaded from `cascadeFrom`, else centred; from then on it is saved.
  QMainWindow* makeWindow(QMainWindow* cascadeFrom = nullptr, std::optional<QRect> frame = std::nullopt);
  // Builds the content from the registry's factory into the window, keeping the window's frame. Nothing without a
  // factory.
  void installContent(QMainWindow* window);

  // Where a window cascaded from a window at `sourceTopLeft` goes.
  static QPoint cascadePoint(QPoint sourceTopLeft);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void windowDidBecomeKey();
  // Runs the renders and layouts left for a later turn, before a picture of the window.
  void renderAheadOfPicture();
  void windowWillClose();
  void windowDidClose();
  void saveFrame();

  std::string id_;
  MainWindowHost& host_;
  CommandRouter router_;
  ShortcutHints hints_;
  ShellState shell_;
  std::map<std::type_index, std::shared_ptr<void>> attachments_;
  MainWindowPhase phase_;
  RootOverlays overlays_;
  std::unique_ptr<QMainWindow> window_;
  QPointer<WindowContentController> content_;
  std::unique_ptr<TabKeyMonitor> tabKeys_;
  bool autosaving_ = false;
};

}  // namespace orvek

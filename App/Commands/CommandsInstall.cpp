/*
 * Wires the app-wide commands to whichever main window is active. The constructor fills the shared
 * command registry, then sets a hook on the window list that runs `decorate`, where a window gets
 * its menu bar, overlays and text-size shortcut. The menu bar calls back for a fresh snapshot: its
 * values are observed reads, while most of its actions look up their target again when chosen.
 * Quitting goes through the one `requestQuit` callback, which may still be empty, so it is checked
 * before each call. The SSH and About functions stand apart and take what they need as arguments.
 */
#include "App/Commands/CommandsInstall.h"

#include <QtCore/QUrl>
#include <QtGui/QKeyEvent>
#include <QtGui/QShortcut>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenuBar>

#include "App/Commands/CommandPaletteView.h"
#include "App/Commands/DiffKeys.h"
#include "App/Commands/DiffViewerLink.h"
#include "App/Commands/MenuBar.h"
#include "App/Commands/MenuCommands.h"
#include "App/Commands/ShortcutHintOverlay.h"
#include "App/Commands/TextSize.h"
#include "App/Look/AppTextScaleRoot.h"
#include "App/Networking/Clipboard.h"
#include "App/Networking/ClientIdentity.h"
#include "App/Networking/RemoteImage.h"
#include "App/Rich/Views/ImageViewerOverlay.h"
#include "App/Rich/Views/WindowImageViewer.h"
#include "App/Services/AppServices.h"
#include "App/DockEyes/DockEyes.h"
#include "App/Shell/MainWindow.h"
#include "App/Shell/ShellController.h"
#include "App/Shell/Windows.h"
#include "App/Workspace/WindowRoles.h"
#include "App/Workspace/WindowWorkspace.h"
#include "App/Workspace/WorkspaceRegistry.h"
#include "Platform/BundleInfo.h"
#include "Platform/Widgets/BlockedWindows.h"
#include "Platform/Widgets/Desktop.h"
#include "Platform/MainQueue.h"
#include "Platform/UserDefaults.h"

namespace orvek {

namespace {

// Read both for the menu's state and for each window's diff keys, so the two follow the same
// stored setting.
constexpr const char* kShowViewedKey = "TolverDiffViewer.showViewed";

// An absent bundle name and an empty one both fall back to "Orvek", so menu titles built from it
// are not blank.
std::string appName() {
  const auto name = platform::BundleInfo::value("CFBundleName");
  return name && !name->empty() ? *name : std::string("Orvek");
}

}  // namespace

void launchSshTerminal(const SshLaunch::Plan& plan) {
  platform::Desktop& desktop = platform::Desktop::current();
  // The host as the user knows it: the link's, or the last argument of the terminal's ssh line.
  std::string host = plan.url ? plan.url->substr(std::string("ssh://").size())
                              : (plan.arguments.empty() ? std::string() : plan.arguments.back());
  // Both sentences stored here end in a space, because the terminal's own reason is appended
  // directly after them.
  std::string refusals;
  if (plan.url) {
    if (desktop.handlesScheme("ssh")) {
      const platform::HandOver handed = desktop.open(QUrl(QString::fromStdString(*plan.url)));
      if (handed) return;
      refusals = handed.why + " ";
    } else {
      refusals = "No program on this computer is set up to open ssh links. ";
    }
  }
  // The given plan stays in use when it has no URL or when no fallback plan can be made for the
  // host; otherwise the fallback's program and arguments replace it.
  SshLaunch::Plan direct = plan;
  if (plan.url) {
    if (auto fallback = SshLaunch::plan(host, false)) direct = *fallback;
  }
  const platform::HandOver started = desktop.start(direct.program, direct.arguments);
  if (started) return;
  platform::explainRefusal("a terminal on " + host, platform::HandOver::refused(refusals + started.why));
}

AppCommands::AppCommands(AppServices& services, Windows& windows, WorkspaceRegistry& registry)
    : services_(services), windows_(windows), shared_([&]() -> CommandRouter& {
        if (services.shell.commands) return *services.shell.commands;
        ownShared_ = std::make_unique<CommandRouter>();
        return *ownShared_;
      }()) {
  // Stored back into the services, so others that read them share this registry instead of filling
  // a second one.
  if (!services.shell.commandRegistry) services.shell.commandRegistry = std::make_shared<CommandRegistry>();
  commands_ = services.shell.commandRegistry;
  declareWindowCommands(*commands_);
  // The hook holds `this`, which is why the destructor clears it.
  windows_.decorateWindow = [this](MainWindow& window) { decorate(window); };
  if (services.shell.eventMonitors) diffViewers_ = linkEmbeddedDiffViewers(*services.shell.eventMonitors);
  // Ctrl+Q quits from every window of the app. In a window that a modal one blocks (the main window clicked while a
  // sheet is open) Qt hands the key to no widget, nor the window manager's close to the window: those are taken
  // before Qt drops them, and the close does what a close does.
  blockedWindows_ = std::make_unique<platform::BlockedWindowsHandling>(tasks_.bind([this] {
    if (requestQuit) requestQuit();
  }));
  if (services.shell.eventMonitors) {
    auto& monitors = *services.shell.eventMonitors;
    // Registered for key presses only, which is what makes the cast to QKeyEvent valid. Returning
    // false leaves the key to its usual receiver.
    quitKey_ = platform::AppEventMonitorRegistration(monitors, monitors.addFilter({QEvent::KeyPress}, [this](QObject* watched,
                                                                                                       QEvent* event) {
      const auto* key = static_cast<QKeyEvent*>(event);
      // Masks out other modifier bits, such as the keypad's, before the exact comparison. Ctrl+Q
      // matches; Ctrl+Shift+Q does not. Auto-repeat is refused too, so holding the keys down asks
      // once.
      const auto mods = key->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
      if (key->key() != Qt::Key_Q || mods != Qt::ControlModifier || key->isAutoRepeat()) return false;
      const auto* widget = qobject_cast<QWidget*>(watched);
      const QWidget* window = widget ? widget->window() : nullptr;
      // In a main window its menu bar's Quit takes the key; elsewhere (a sheet, a dialog, a window above a modal one)
      // nothing would.
      if (!window || (qobject_cast<const QMainWindow*>(window) && !QApplication::activeModalWidget())) return false;
      if (!requestQuit) return false;
      // On the next turn: the quit question may open over the sheet, outside the key's delivery.
      platform::postToMain(tasks_.bind([this] {
        // Checked again because this runs a turn later, when the callback may have been cleared.
        if (requestQuit) requestQuit();
      }));
      return true;
    }));
  }
  // Builds the palette from the workspace's PaletteHost role, and gives no overlay when the
  // workspace has none. The sources keep the host as a bare pointer, so it must outlive the
  // palette's model.
  registry.registerOverlay(presentations::quickOpen, [](WindowWorkspace& workspace, QWidget* parent) -> QWidget* {
    auto* context = workspace.find<PaletteHost>();
    if (!context) return nullptr;
    CommandPaletteModel::Sources sources;
    sources.baseItems = context->paletteBaseItems();
    sources.loadChats = [context] { return context->loadPaletteChats(); };
    sources.searchText = [context](const std::string& query, const std::map<std::string, std::string>& titles) {
      return context->paletteSearchText(query, titles);
    };
    // An empty action is dropped here, so the host is not asked to set up an open place for
    // nothing.
    sources.opening = [context](OpenPlace place, const std::function<void()>& action) {
      if (action) context->withOpenPlace(place, action);
    };
    sources.onDismiss = [context] { context->dismissPalette(); };
    return new CommandPaletteView(std::make_shared<CommandPaletteModel>(std::move(sources)), parent);
  });
}

std::string aboutVersion() {
  std::string text = ClientIdentity::build().empty() ? std::string("?") : ClientIdentity::build();
  // A missing commit and an empty one are treated alike: the separator is added only together with
  // a commit. Build "412" with commit "9fe1c2" gives "412 · 9fe1c2", and without the commit just
  // "412".
  if (const auto& commit = ClientIdentity::gitCommit(); commit && !commit->empty()) text += " \u00b7 " + *commit;
  return text;
}

AboutInfo aboutWindowInfo() {
  AboutInfo info = AboutInfo::current();
  info.appName = appName();
  // With short version 1.4.0, build 412 and no commit this reads "Version 1.4.0 (412)". A bundle
  // without a short version shows 0.0.0.
  info.versionLine =
      "Version " + platform::BundleInfo::value("CFBundleShortVersionString", "0.0.0") + " (" + aboutVersion() + ")";
  info.buildLine.clear();
  return info;
}

// Closing the window deletes it, which empties the `open` pointer, so the next call builds a new
// one. While it is still open, the call only brings it to the front, and `parent` is then ignored.
AboutView* showAboutWindow(QPointer<AboutView>& open, QWidget* parent, platform::Scheduler& clock) {
  if (!open) {
    open = new AboutView(aboutWindowInfo(), parent);
    // Attributes and modality are set before the first show, since Qt ignores a modality change on
    // a window that is already visible.
    open->setAttribute(Qt::WA_DeleteOnClose);
    // A window of its own beside the main windows, not a sheet that blocks one of them.
    open->setWindowModality(Qt::NonModal);
  }
  open->show();
  open->raise();
  open->activateWindow();
  DockEyes::attachToVisiblePanel(clock);
  return open;
}

// The window list may outlive this object, and its hook would then call into a destroyed one.
AppCommands::~AppCommands() {
  if (windows_.decorateWindow) windows_.decorateWindow = nullptr;
}

// Collects the menu state in one pass. Values read with `get()` are observed, so a change to them
// has the menus built again. The callbacks use `peek()` instead: they run later, on a user's
// choice, and need the current value without subscribing to it.
MenuInputs AppCommands::menuInputs() {
  MenuInputs in;
  MainWindow* active = windows_.active.get();
  Windows* windows = &windows_;
  CommandRouter* shared = &shared_;
  // Resolved at each call, so a command goes to the window active at that moment, or to the shared
  // router when there is none.
  in.router = [windows, shared]() -> CommandRouter& {
    MainWindow* now = windows->active.peek();
    return now ? now->router() : *shared;
  };
  in.commands = commands_;
  in.hasActiveWindow = active != nullptr;
  in.appName = appName();
  in.showAbout = [this, windows] {
    MainWindow* now = windows->active.peek();
    showAboutWindow(about_, now ? now->window() : nullptr, services_.platform.scheduler());
  };
  in.checkForUpdates = [this, windows] {
    MainWindow* now = windows->active.peek();
    CheckForUpdatesMenuButton::check(updater_, now ? now->window() : nullptr);
  };
  in.canCheckForUpdates = updater_.canCheckForUpdates.get();
  in.quit = [this] {
    if (requestQuit) requestQuit();
  };
  in.newWindow = [windows] { windows->openWindow(); };
  in.moveTabToNewWindow = [windows](const QUuid& id) { windows->moveTabToNewWindow(id); };
  // Closes the active window of any kind, a dialog included, not just a main window.
  in.closeKeyWindow = [] {
    if (QWidget* key = QApplication::activeWindow()) key->close();
  };
  in.copy = [](std::string text) { copyToClipboard(std::move(text)); };
  // Left unset when the conversation service offers no scrolling.
  if (services_.conversations.scrollTranscript)
    in.scrollTranscript = services_.conversations.scrollTranscript;
  in.launchTerminal = [](const SshLaunch::Plan& plan) { launchSshTerminal(plan); };
  in.sshHandlerExists = true;  // decided again when chosen; ssh itself is the fallback
  in.showViewed = services_.defaults().boolForKey(kShowViewedKey);
  auto& defaults = services_.defaults();
  in.storedTextScale = TextSize::storedScale(defaults);
  // Holds the defaults by reference, so the services must outlive the menus that keep this
  // callback.
  in.storeTextScale = [&defaults](double value) { TextSize::store(defaults, value); };
  // Without an active window the fields below keep the defaults of MenuInputs.
  if (active) {
    in.sidebarCollapsed = active->shell().sidebarCollapsed.get();
    // A guarded pointer, because the menu can keep this action after the window and its controller
    // are gone; it then does nothing.
    QPointer<ShellController> controller = active->shell().controller;
    in.toggleSidebar = [controller] {
      if (controller) controller->toggleSidebar();
    };
    in.diffKeys = &DiffKeys::of(*active);
    in.viewerOpen = windowImageViewer(*active).request.get().has_value();
    QPointer<QWidget> window = active->window();
    // Only the sign of `step` counts: 1 and 3 both zoom in by one step, -1 zooms out, and 0
    // returns to actual size. The overlay is looked up when the action runs, and nothing happens
    // if it is missing or has no content.
    in.zoomViewer = [window](int step) {
      auto* overlay = window ? window->findChild<ImageViewerOverlay*>() : nullptr;
      ImageViewerContent* content = overlay ? overlay->content() : nullptr;
      if (!content) return;
      if (step > 0) {
        content->zoomIn();
      } else if (step < 0) {
        content->zoomOut();
      } else {
        content->actualSize();
      }
      overlay->update();
    };
    // The scale the window shows follows the setting; reading it here re-builds the menus when it changes.
    if (auto* root = active->window() ? AppTextScaleRoot::of(active->window()) : nullptr) (void)root->scale.get();
  }
  return in;
}

// The callbacks installed here hold `this`, so this object must outlive the windows it decorates.
void AppCommands::decorate(MainWindow& window) {
  QMainWindow* qt = window.window();
  if (!qt) return;
  DiffKeys::of(window).showViewed = [this] { return services_.defaults().boolForKey(kShowViewedKey); };
  // An existing controller is kept, so a menu bar does not get two of them filling the same menus.
  if (!qt->menuBar()->findChild<MenuBarController*>()) {
    // The bar's titles show with the first paint; the menus' items come right after it.
    new MenuBarController(qt->menuBar(), [this] { return menuInputs(); }, MenuBarController::Items::afterFirstPaint);
  }
  if (!qt->findChild<ShortcutHintOverlay*>()) new ShortcutHintOverlay(window);
  // The window's image viewer over its whole content; the token goes only to the conversation's agent.
  if (QWidget* content = window.content(); content && !content->findChild<ImageViewerOverlay*>()) {
    // Captured on its own, so that loading an image does not reach back into this object.
    Net::ServicesPtr net = services_.networking.net;
    new ImageViewerOverlay(
        windowImageViewer(window),
        [net](QUrl url, std::optional<std::string> token,
              std::vector<QUrl> origins) -> QCoro::Task<std::optional<QImage>> {
          // Origins matter only alongside a token. Without a token the access stays empty and the
          // image is requested without credentials.
          std::optional<RemoteImageAccess> access;
          if (token) access = RemoteImageAccess{*token, std::move(origins)};
          // Captures live in the closure, not in the coroutine, so `net` is used before the first
          // suspension. After it only locals of the coroutine are touched.
          auto load = loadRemoteImageData(net, std::move(url), std::move(access), std::string("mac-image-viewer"));
          const RemoteImageResult result = co_await std::move(load);
          // Any other outcome of the load becomes an empty result, so the viewer sees only "image"
          // or "no image".
          if (const auto* loaded = std::get_if<RemoteImageLoaded>(&result)) co_return loaded->image.image;
          co_return std::nullopt;
        },
        content);
  }
  // Ctrl+= makes text bigger like Ctrl++, while no image viewer is open.
  auto* bigger = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Equal), qt);
  bigger->setObjectName(QStringLiteral("text-bigger-shortcut"));
  QPointer<MainWindow> guarded(&window);
  // The Qt window is the context object, so the connection ends with it.
  QObject::connect(bigger, &QShortcut::activated, qt, [this, guarded] {
    if (guarded && windowImageViewer(*guarded).request.peek()) return;
    auto& defaults = services_.defaults();
    // Starts from the stored scale at each press, so repeated presses build on one another and on
    // changes made from the menu.
    TextSize::store(defaults, TextSize::biggerFromStored(TextSize::storedScale(defaults)));
  });
}

}  // namespace orvek

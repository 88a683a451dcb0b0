/*
 * Creates, shows, restores and forgets the main windows, and mirrors their ids in the saved
 * settings list. owned_ holds the window objects while the observed list holds plain pointers to
 * the same objects, so adding or removing a window has to touch both. Opening registers a window
 * first, then makes its Qt window and content. Closing comes back through windowClosed(), which
 * either keeps the window for a later reopen or drops it along with its list entry and tab state.
 */
#include "App/Shell/Windows.h"

#include <QtCore/QUuid>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>

#include <algorithm>

#include "App/Shell/BarOpenMenu.h"
#include "App/Tabs/TabStripWidget.h"
#include "Platform/MainQueue.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Scheduler.h"
#include "Platform/UserDefaults.h"

namespace orvek {

namespace {

// Shared by the check and the generator, so that a generated id passes isValidID() when it is read
// back.
constexpr std::size_t kWindowIDLength = 8;

// Qt's isVisible() stays true for a minimized window, so that state is tested separately.
bool isVisibleWindow(const MainWindow* window) {
  return window && window->window() && window->window()->isVisible() && !window->window()->isMinimized();
}

}  // namespace

Windows::Windows(platform::AppContext context, platform::AppEventMonitors& events)
    : context_(std::move(context)), events_(events), barMenus_(std::make_unique<BarOpenMenuMonitor>(events)) {}

Windows::~Windows() {
  // The opener captures this registry and must not outlive it. The flag keeps a registry that
  // never installed an opener from clearing someone else's.
  if (opensDraggedTabs_) setTabWindowOpener(nullptr);
}

ShellServices Windows::shell() const {
  return ShellServices{context_.standardDefaults(), context_.scheduler(), context_.notificationCenter(), events_,
                       *barMenus_};
}

void Windows::openWindowsForDraggedTabs() {
  // A tab dragged out of every window, or moved from the strip's menu, opens in a new window.
  setTabWindowOpener([this](TabsModel::Moving moving, std::optional<QRect> frame) {
    openWindow(std::move(moving), frame);
  });
  opensDraggedTabs_ = true;
}

// "0A1B2C3D" passes; "0a1b2c3d" fails for its lower-case letters and "0A1B" for its length.
bool Windows::isValidID(const std::string& id) {
  if (id.empty()) return true;
  if (id.size() != kWindowIDLength) return false;
  return std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

// The first 8 characters of a UUID come before its first dash: "3f2504e0-4f89-..." becomes
// "3F2504E0". Cutting it this short makes a repeat possible, hence the loop.
std::string Windows::makeID(const std::vector<std::string>& taken) {
  for (;;) {
    auto text = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    text.resize(kWindowIDLength);
    if (std::find(taken.begin(), taken.end(), text) == taken.end()) return text;
  }
}

// Keeps the stored order and the first of any repeats: ["", "0A1B2C3D", "xyz", ""] gives ["",
// "0A1B2C3D"].
std::vector<std::string> Windows::savedIDs() const {
  std::vector<std::string> ids;
  const auto stored = defaults().stringArrayForKey(savedListKey);
  if (!stored) return ids;
  for (const auto& id : *stored) {
    // A list edited by hand or written by something else must not name frames or tab state it has no right to.
    if (!isValidID(id) || std::find(ids.begin(), ids.end(), id) != ids.end()) continue;
    ids.push_back(id);
  }
  return ids;
}

void Windows::writeSavedList() {
  std::vector<std::string> ids;
  for (const auto* window : windows.peek()) ids.push_back(window->id());
  defaults().set(savedListKey, platform::DefaultsValue(ids));
}

// Ownership is taken before the pointer is published, so whoever observes the list finds a live
// window. The saved list is not written here; openWindow() does that itself.
MainWindow* Windows::registerWindow(std::string id) {
  owned_.push_back(std::make_unique<MainWindow>(std::move(id), *this));
  auto* window = owned_.back().get();
  windows.mutate([window](auto& list) { list.push_back(window); });
  return window;
}

void Windows::show(MainWindow* window) {
  if (!window) return;
  auto* qt = window->window();
  // A registered window may have lost its Qt window or just its content, so each is made again
  // separately.
  if (!qt) qt = window->makeWindow();
  if (!qt->centralWidget()) window->installContent(qt);
  // showNormal() also brings back a minimized window, which show() would leave minimized.
  qt->showNormal();
  qt->raise();
  qt->activateWindow();
  window->phase().update();
}

void Windows::restoreWindows() {
  auto ids = savedIDs();
  // With nothing usable saved, one window with the empty id is made.
  if (ids.empty()) ids.push_back(std::string());
  for (auto& id : ids) {
    // A window of this id may already be registered (a restore after an earlier one): keep ids unique.
    const auto& list = windows.peek();
    if (std::any_of(list.begin(), list.end(), [&](const MainWindow* w) { return w->id() == id; })) continue;
    show(registerWindow(std::move(id)));
  }
  const auto& list = windows.peek();
  if (list.empty()) return;
  MainWindow* key = nullptr;
  for (auto* window : list) {
    if (window->window() && window->window()->isActiveWindow()) key = window;
  }
  // Falls back to the last window when Qt reports none of them as active yet.
  active.set(key ? key : list.back());
  if (auto* last = list.back()->window()) {
    last->raise();
    last->activateWindow();
  }
}

// Preference runs from the visible active window to the first visible one, then to a hidden or
// minimized one (the active one, else the first), and finally to a restore when none is
// registered.
void Windows::showOrCreateWindow() {
  auto* current = active.peek();
  if (isVisibleWindow(current)) {
    current->window()->raise();
    current->window()->activateWindow();
    return;
  }
  const auto& list = windows.peek();
  for (auto* window : list) {
    if (isVisibleWindow(window)) {
      show(window);
      return;
    }
  }
  auto* target = current ? current : (list.empty() ? nullptr : list.front());
  if (!target) {
    restoreWindows();
    return;
  }
  show(target);
}

MainWindow* Windows::openWindow(std::optional<TabsModel::Moving> adopting, std::optional<QRect> frame) {
  // Listed ids count as taken even when no window uses them now, since frames and tab state may
  // still be stored under them.
  std::vector<std::string> taken = savedIDs();
  for (const auto* window : windows.peek()) taken.push_back(window->id());
  auto* window = registerWindow(makeID(taken));
  // Set before the window and its content are built, so the moved tab is already there for them to
  // pick up.
  window->adopting = std::move(adopting);
  writeSavedList();
  QMainWindow* cascade = active.peek() ? active.peek()->window() : nullptr;
  auto* qt = window->makeWindow(cascade, frame);
  if (!qt->centralWidget()) window->installContent(qt);
  qt->show();
  qt->raise();
  qt->activateWindow();
  window->phase().update();
  return window;
}

void Windows::moveTabToNewWindow(const QUuid& tabID, TabsModel* tabs) {
  if (!tabs && active.peek()) tabs = active.peek()->router().tabs;
  std::optional<TabsModel::Moving> moving;
  if (tabs) moving = tabs->detachForMove(tabID, false);
  // Covers both the lack of a tab model and a tab that could not be detached; no window is
  // registered in either case.
  if (!moving) {
    if (beep) beep();
    return;
  }
  openWindow(std::move(moving));
}

MainWindow* Windows::window(const QUuid& containingTab) const {
  for (auto* window : windows.peek()) {
    const auto* tabs = window->router().tabs;
    if (!tabs) continue;
    const auto& list = tabs->tabs();
    if (std::any_of(list.begin(), list.end(), [&](const Tab& tab) { return tab.id == containingTab; })) {
      return window;
    }
  }
  return nullptr;
}

ApplicationState Windows::currentApplicationState() const {
  return applicationState ? applicationState() : ApplicationState::ofApplication();
}

void Windows::windowClosed(MainWindow* closed) {
  const auto& list = windows.peek();
  const bool otherVisible =
      std::any_of(list.begin(), list.end(), [&](const MainWindow* w) { return w != closed && isVisibleWindow(w); });
  // With A open and B minimized, closing A stops here: A stays registered and listed, ready to be
  // shown again.
  if (!otherVisible) return;
  // A repeated call for a window already forgotten ends here, before its pointer is used.
  if (std::find(list.begin(), list.end(), closed) == list.end()) return;
  windows.mutate([closed](auto& windows) { std::erase(windows, closed); });
  // Another window's closing leaves the active one alone; otherwise the first visible window in
  // creation order takes over.
  if (active.peek() == closed) {
    MainWindow* next = nullptr;
    for (auto* window : windows.peek()) {
      if (isVisibleWindow(window)) {
        next = window;
        break;
      }
    }
    if (!next && !windows.peek().empty()) next = windows.peek().front();
    active.set(next);
  }
  writeSavedList();
  // The closed window's id can still be read because owned_ keeps the object alive up to this
  // point.
  TabsModel::purgeClosedWindows(closed->id(), defaults());
  // The window object may be the caller; it goes once the current event is done.
  auto it = std::find_if(owned_.begin(), owned_.end(), [&](const auto& owned) { return owned.get() == closed; });
  if (it != owned_.end()) {
    // Released before the entry is erased, because erasing a filled unique_ptr would delete the
    // window at once, possibly inside its own call.
    it->release()->deleteLater();
    owned_.erase(it);
  }
}

void Windows::discardAllForTesting() {
  // The observed pointers are cleared before the objects are destroyed, so observers are not left
  // with dangling ones.
  active.set(nullptr);
  windows.set({});
  for (auto& owned : owned_) {
    if (auto* qt = owned->window()) qt->hide();
  }
  owned_.clear();
}

}  // namespace orvek

#pragma once

// The state of one main window's workspace: its tabs, the pages of its detail deck, the data of its title bar, the
// actions handed to the screens of its tabs and what the window presents over its content. Features reach it
// through the registry's page and sheet factories and through the window's feed; none of them owns it.
//
//   auto workspace = std::make_shared<WindowWorkspace>();
//   workspace->tabs().openInNewTab(tab);
//   workspace->present({presentations::about});       // the about sheet shows; closing it dismisses
//   workspace->isPresenting(presentations::about);    // true until then
//
// Main thread only.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <typeindex>
#include <typeinfo>

#include "App/Shell/CommandRouter.h"
#include "App/Shell/DetailDeck.h"
#include "App/Tabs/TabActions.h"
#include "App/Tabs/TabsModel.h"
#include "App/Tabs/TitleBarModel.h"
#include "App/Workspace/Presentation.h"
#include "Platform/Observation.h"

namespace orvek {

class WindowWorkspace : public std::enable_shared_from_this<WindowWorkspace>, public PresentationSlot {
 public:
  explicit WindowWorkspace(TabsModel::Environment tabs = {});
  ~WindowWorkspace();
  WindowWorkspace(const WindowWorkspace&) = delete;
  WindowWorkspace& operator=(const WindowWorkspace&) = delete;

  TabsModel& tabs() { return *tabs_; }
  const TabsModel& tabs() const { return *tabs_; }
  DetailDeck deck;
  TitleBarModel titleBar;
  // The handlers the screens of the window's tabs open, bind and close tabs through (filled by the window's feed).
  std::shared_ptr<TabActions::Box> tabActionsBox = std::make_shared<TabActions::Box>();
  // What the palette and the tab actions reach through the window: the commands of its router (by id), new windows
  // and the sidebar. The window's content fills them when it is
  // installed; tests replace them. An unset hook does nothing (a query answers none).
  struct WindowHooks {
    std::function<void(CommandID)> runCommand;
    std::function<void()> openNewWindow;
    std::function<void()> toggleSidebar;
    std::function<bool()> sidebarCollapsed;
  };
  WindowHooks windowHooks;
  // The window's toolbar layout and the inset of its top bar's corner.
  platform::Observed<bool> verticalToolbar{false};
  platform::Observed<double> topBarCornerInset{0};

  // ---- Presentation ----
  // The one sheet (or palette, or picker) the window asks to show: `presentation`, `present`, `dismiss`,
  // `isPresenting` and `toggle` of PresentationSlot.

  // ---- Window features ----
  // A feature of the window offers an object to the pages and sheets of the window's other features (the feed
  // offers its model); absent ones answer null. Offered objects must outlive their offer or withdraw it.
  template <class T>
  void offer(T& object) {
    offered_[std::type_index(typeid(T))] = &object;
  }
  template <class T>
  void withdraw(const T& object) {
    auto it = offered_.find(std::type_index(typeid(T)));
    if (it != offered_.end() && it->second == &object) offered_.erase(it);
  }
  template <class T>
  T* find() const {
    auto it = offered_.find(std::type_index(typeid(T)));
    return it == offered_.end() ? nullptr : static_cast<T*>(it->second);
  }

 private:
  std::unique_ptr<TabsModel> tabs_;
  std::map<std::type_index, void*> offered_;
};

}  // namespace orvek

#pragma once

// Keeps a main window's QMenuBar equal to the menu model: one QMenu per model menu and one QAction per item, each
// named by the item's id. The actions follow the model while the menus are closed (observation of everything the
// model read), so their shortcuts always match the current state; opening a menu refreshes its titles first.
// Items that keep their place are updated in place; a menu whose shape changed is rebuilt.
//
//   new MenuBarController(window->menuBar(), [&] { return inputsForActiveWindow(); });
//
// A window's first controller may leave the items for after the first window has painted (Items::afterFirstPaint):
// the bar shows its titles at once, and the menus get their items (and the shortcuts with them) right after that
// paint, or as soon as one is opened.

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "App/Commands/MenuModel.h"
#include "Platform/Observation.h"
#include "Platform/TaskScope.h"

class QAction;
class QMenu;
class QMenuBar;

namespace orvek {

class MenuBarController : public QObject {
  Q_OBJECT
 public:
  enum class Items { now, afterFirstPaint };
  // Owned by `bar`.
  MenuBarController(QMenuBar* bar, std::function<MenuInputs()> inputs, Items items = Items::now);
  ~MenuBarController() override;

  // Builds the model now and applies it to the bar.
  void refresh();

 private:
  struct MenuState {
    QPointer<QMenu> menu;
    std::vector<std::string> shape;
  };
  void apply(const std::vector<MenuModel::Menu>& menus);
  void fill(QMenu* menu, const std::vector<MenuItem>& items);
  void update(QMenu* menu, const std::vector<MenuItem>& items);
  void track();

  QMenuBar* bar_;
  std::function<MenuInputs()> inputs_;
  std::map<std::string, MenuState> menus_;
  std::map<QAction*, std::function<void()>> actions_;
  platform::ObservationHandle tracking_;
  bool pending_ = false;
  bool titlesOnly_ = false;
  int refreshes_ = 0;
  platform::TaskScope tasks_;  // last, so it ends first: a change seen after the controller went does nothing
};

}  // namespace orvek

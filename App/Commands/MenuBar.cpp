/*
 * Builds the menu model under observation and mirrors it into the menu bar. A refresh ends in
 * `apply`, which compares each menu's shape with the one built last: an equal shape is updated in
 * place, a different one is refilled. Observed changes are gathered into one posted refresh, while
 * opening a menu refreshes directly. Each update also rewrites the map from action to closure, so
 * a triggered action runs the closure of the latest build.
 */
#include "App/Commands/MenuBar.h"

#include <QtGui/QAction>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>

#include "Platform/MainQueue.h"
#include "Platform/StartupReport.h"

namespace orvek {

namespace {

// Only ids and dividers count as shape, so a new title, shortcut or enabled state never forces a
// rebuild. An item "a" with the submenu entry "b" gives "a", "a/b".
std::vector<std::string> shapeOf(const std::vector<MenuItem>& items) {
  std::vector<std::string> shape;
  for (const auto& item : items) {
    shape.push_back(item.separator ? std::string("-") : item.id);
    for (const auto& sub : item.submenu) shape.push_back(item.id + "/" + sub.id);
  }
  return shape;
}

}  // namespace

MenuBarController::MenuBarController(QMenuBar* bar, std::function<MenuInputs()> inputs, Items items)
    : QObject(bar), bar_(bar), inputs_(std::move(inputs)), titlesOnly_(items == Items::afterFirstPaint) {
  setObjectName(QStringLiteral("menu-bar-controller"));
  refresh();
  if (titlesOnly_) {
    platform::afterFirstWindowPainted(tasks_.bind([this] {
      // A menu opened before the paint has already cleared the flag and filled the menus.
      if (!titlesOnly_) return;
      titlesOnly_ = false;
      refresh();
    }));
  }
}

MenuBarController::~MenuBarController() { tracking_.cancel(); }

void MenuBarController::refresh() {
  platform::assertMainThread();
  // Turns a refresh still waiting in the queue into a no-op, unless another change sets the flag
  // again.
  pending_ = false;
  ++refreshes_;
  std::vector<MenuModel::Menu> menus;
  tracking_.cancel();
  tracking_ = platform::trackObservation([&] { menus = MenuModel::build(inputs_()); }, tasks_.bind([this] {
    // Only the first change after a build posts a refresh; ten changes in one turn cost one
    // rebuild.
    if (pending_) return;
    pending_ = true;
    platform::postToMain(tasks_.bind([this] {
      if (pending_) refresh();
    }));
  }));
  apply(menus);
}

void MenuBarController::apply(const std::vector<MenuModel::Menu>& menus) {
  for (const auto& model : menus) {
    auto& state = menus_[model.id];
    if (!state.menu) {
      // A menu of the same name already on the bar (the app's Window menu) is shared.
      for (QAction* action : bar_->actions()) {
        if (action->menu() && action->menu()->objectName() == QString::fromStdString(model.id)) {
          state.menu = action->menu();
        }
      }
      if (!state.menu) {
        state.menu = bar_->addMenu(QString::fromStdString(model.title));
        state.menu->setObjectName(QString::fromStdString(model.id));
      }
      connect(state.menu, &QMenu::aboutToShow, this, [this] {
        titlesOnly_ = false;
        refresh();
      });
    }
    state.menu->setTitle(QString::fromStdString(model.title));
    // The stored shape stays empty here, so the first full pass sees a difference and fills the
    // menu.
    if (titlesOnly_) continue;
    auto shape = shapeOf(model.items);
    if (shape != state.shape) {
      fill(state.menu, model.items);
      state.shape = std::move(shape);
    } else {
      update(state.menu, model.items);
    }
  }
}

void MenuBarController::fill(QMenu* menu, const std::vector<MenuItem>& items) {
  // Only the actions this controller made go; others (the app's own Window items) stay below ours.
  const auto existing = menu->actions();
  for (QAction* action : existing) {
    if (action->property("orvekMenuModel").toBool()) {
      // Gone from every look-up at once; deleted once the event that may be running it has finished.
      if (action->menu()) {
        action->menu()->setObjectName(QString());
        for (QAction* sub : action->menu()->actions()) {
          sub->setObjectName(QString());
          actions_.erase(sub);
        }
        action->menu()->deleteLater();
      }
      action->setObjectName(QString());
      // The map is keyed by raw pointer, so the entry must go before the action does.
      actions_.erase(action);
      menu->removeAction(action);
      action->deleteLater();
    }
  }
  // What is left was not made here; ours go in front of it. A null `before` makes insertAction
  // append.
  QAction* before = menu->actions().isEmpty() ? nullptr : menu->actions().front();
  for (const auto& item : items) {
    QAction* action = nullptr;
    if (item.separator) {
      action = new QAction(menu);
      action->setSeparator(true);
      // A titled divider is a section header.
      if (!item.title.empty()) action->setText(QString::fromStdString(item.title));
    } else if (!item.submenu.empty()) {
      auto* sub = new QMenu(QString::fromStdString(item.title), menu);
      sub->setObjectName(QString::fromStdString(item.id));
      action = sub->menuAction();
      fill(sub, item.submenu);
    } else {
      action = new QAction(QString::fromStdString(item.title), menu);
      action->setObjectName(QString::fromStdString(item.id));
      QAction* raw = action;
      connect(action, &QAction::triggered, this, [this, raw] {
        auto it = actions_.find(raw);
        if (it != actions_.end() && it->second) {
          // Copied first, because the command may refresh the menus and erase this entry while it
          // runs.
          auto run = it->second;
          run();
        }
      });
    }
    action->setProperty("orvekMenuModel", true);
    menu->insertAction(before, action);
  }
  update(menu, items);
}

void MenuBarController::update(QMenu* menu, const std::vector<MenuItem>& items) {
  std::vector<QAction*> own;
  for (QAction* action : menu->actions()) {
    if (action->property("orvekMenuModel").toBool()) own.push_back(action);
  }
  // Items and actions are paired by position, which holds because the shapes match and dividers
  // carry the property too.
  for (std::size_t i = 0; i < items.size() && i < own.size(); ++i) {
    const auto& item = items[i];
    QAction* action = own[i];
    if (item.separator) continue;
    action->setText(QString::fromStdString(item.title));
    action->setEnabled(item.enabled);
    if (!item.submenu.empty()) {
      update(action->menu(), item.submenu);
      continue;
    }
    action->setShortcut(item.key);
    action->setCheckable(item.checkable);
    if (item.checkable) action->setChecked(item.checked);
    actions_[action] = item.action;
  }
}

}  // namespace orvek

#include "moc_MenuBar.cpp"

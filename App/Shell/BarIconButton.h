#pragma once

// The icon button of the bars above a VM's panes (the VM screen's bar and the window's overlay bar): the image at
// the app font's fixed 15 points in at least 28 × 24, its title as tooltip and accessible name. A button whose action
// opens something can send it to a new tab or a split: a click with Ctrl held opens a new tab, with Alt held a split
// (the Command and Option clicks of other desktops), and a secondary click offers the three places in the bar open
// menu. Outside a window with tabs it simply runs its action.
//
//   auto* diff = new BarIconButton({"Diff", "Shift+Ctrl+D", "plus.forwardslash.minus", "mac-bar-diff", true},
//                                  tabActions, &barMenus, [this] { openDiff(); }, bar);

#include <QtWidgets/QToolButton>

#include <functional>
#include <memory>
#include <optional>

#include "App/Tabs/TabActions.h"

namespace orvek {

class BarOpenMenuAnchor;
class BarOpenMenuMonitor;

// The tooltip of a bar control: the title, then " (" + the shortcut's label + ")", then the click modifiers when it
// opens tabs.
QString barHelp(const QString& title, const std::optional<QString>& shortcutLabel, bool opensTab);

class BarIconButton : public QToolButton {
  Q_OBJECT

 public:
  struct Look {
    QString title;
    std::optional<QString> shortcutLabel;  // as this desktop writes it ("Shift+Ctrl+D")
    QString symbol;                        // an icon name of the icon table
    QString identifier;                    // the object name
    bool opensTab = false;
  };

  // `tabActions`: the window's tab actions, none outside a tabbed window; `menus`: none offers no secondary menu.
  BarIconButton(Look look, std::shared_ptr<TabActions::Box> tabActions, BarOpenMenuMonitor* menus,
                std::function<void()> action, QWidget* parent = nullptr);

  const Look& look() const { return look_; }
  // Whether clicks may choose a tab: it opens tabs and the window has tab actions.
  bool opensTabs() const;
  BarOpenMenuAnchor* openMenu() const { return anchor_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void activate();
  void updateMenu();

  Look look_;
  std::shared_ptr<TabActions::Box> tabActions_;
  std::function<void()> action_;
  BarOpenMenuAnchor* anchor_ = nullptr;
};

}  // namespace orvek

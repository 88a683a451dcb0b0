#pragma once

// The title bar a main window shows in its tab-bar box while no deck page is shown (viewer, diff and git-graph tabs,
// or nothing active). It names the selected tab and its VM and offers one-click jumps from that tool to the other
// tools of the same VM: the diff, the git graph, a terminal, the VM's web page and the VM info.
//
//   auto* bar = new OverlayBar(tabsModel, titleBarModel, shellServices, toolbarBox);   // follows both models
//
// A click on a jump button opens in the current tab; with Ctrl held in a new tab, with Alt held in a split (the
// Command and Option clicks of other desktops). Each jump button also carries the bar open menu.

#include <QtGui/QKeySequence>
#include <QtWidgets/QWidget>

#include <optional>
#include <string>
#include <vector>

#include "App/Shell/ShellServices.h"
#include "App/Tabs/TabsModel.h"
#include "Platform/NotificationCenter.h"
#include "App/Tabs/TitleBarModel.h"

class QHBoxLayout;

namespace orvek {

inline constexpr const char* kShowVMConversationsNotification = "macShowVMConversations";

enum class OverlayBarItem { diff, gitGraph, terminal, web, info };

struct OverlayBarItemInfo {
  QString title;
  QString symbol;      // icon symbol name
  QString identifier;  // object name
  QKeySequence shortcut;
};

class OverlayBar : public QWidget {
  Q_OBJECT

 public:
  OverlayBar(TabsModel& tabs, TitleBarModel& titleBar, const ShellServices& services, QWidget* parent = nullptr);

  // The jump buttons for a tab: none without a VM name or for chat, web, terminal and info tabs.
  static std::vector<OverlayBarItem> items(const Tab& tab);
  static OverlayBarItemInfo itemInfo(OverlayBarItem item);
  // The bar's title: by kind; a viewer tab shows its own title when it has one.
  static QString title(const Tab& tab);
  // "Diff (Ctrl+Shift+D) · Ctrl-click for a new tab, Alt-click to split".
  static QString helpText(const QString& title, const QKeySequence& shortcut, bool opensTab);

  // Opening a tool of the tab's VM through the window's tab actions (nothing without them): an opening already in
  // progress keeps its place; otherwise the mouse click being handled chooses (Alt: split, Ctrl: new tab), else the
  // current tab.
  static void openTool(const TitleBarModel& titleBar, TabKind tool, const Tab& tab);
  static void openGitTool(const TitleBarModel& titleBar, TabKind tool, const Tab& tab);
  // Posts "macShowVMConversations" with the tab's VM name (a std::string under the user-info key "object").
  void showVMConversations(const Tab& tab);

  // The opening behind an item, for the selected tab.
  void run(OverlayBarItem item);

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void render();
  QWidget* makeTitle(const Tab& tab, bool hasActions);
  QWidget* makeItemButton(OverlayBarItem item, const Tab& tab, bool hasActions);

  ShellServices services_;
  TabsModel& tabs_;
  TitleBarModel& titleBar_;
  QHBoxLayout* row_;
};

}  // namespace orvek

#pragma once

// The pane of one of the window's tool tabs (viewer, diff and git-graph tabs) as the detail pane shows it: it
// follows the tab in the window's workspace and rebuilds its page when the pane's identity (the window's overlay
// content of the tab) changes. A tab without content, and a tool tab whose VM is not listed yet or serves no agent,
// show the pane's own pages; the rest are the feature's, which registers the pane of its tab kind with the workspace
// registry.
//
//   registry.registerTabPage(TabKind::viewer, [](WindowWorkspace& workspace, const Tab& tab) -> QWidget* {
//     auto* tools = workspace.find<ToolTabHost>();
//     return tools ? new ToolTabPane(workspace, *tools, tab.id, makeViewerPage) : nullptr;
//   });
//
// Main thread only.

#include <QtCore/QPointer>
#include <QtCore/QUuid>
#include <QtWidgets/QWidget>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "App/Tabs/Tab.h"
#include "App/Workspace/WindowRoles.h"

namespace orvek {

// A feature's page for the content of its tab (a viewer's document, a diff or git-graph tab whose VM serves its
// agent); owned by the pane that asks.
using ToolTabPageMaker = std::function<QWidget*(const OverlayContent& content, const Tab& tab)>;

class ToolTabPane : public QWidget {
  Q_OBJECT
 public:
  ToolTabPane(WindowWorkspace& workspace, ToolTabHost& tools, QUuid tabID, ToolTabPageMaker page,
              QWidget* parent = nullptr);

  const std::string& identity() const { return identity_; }
  QWidget* page() const { return page_; }

 private:
  void render();

  WindowWorkspace& workspace_;
  ToolTabHost& tools_;
  QUuid tabID_;
  ToolTabPageMaker makePage_;
  std::string identity_;
  bool built_ = false;
  QPointer<QWidget> page_;
};

// A centred symbol, title and lines of text (object name and text; empty texts are left out) on the window
// background: the pages of tool tabs that cannot show their tool.
QWidget* centredToolTabPage(const char* name, const char* symbol, const QString& title,
                            const std::vector<std::pair<const char*, QString>>& lines);

}  // namespace orvek

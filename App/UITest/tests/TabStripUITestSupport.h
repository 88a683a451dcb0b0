#pragma once

// The main window's tabs as the UI tests and desktop journeys reach them: its tab model, the strip of its detail pane
// and the strip's chips, found through the window's command router and by object name.
//
//   ASSERT_TRUE(app.waitUntil([&] { return tabstripui::ready(app); }, platform::seconds(60)));
//   tabstripui::tabs()->openInNewTab(tabstripui::chatTab(vm, "c-1", "Plans for the atlas release"));
//   app.waitUntil([&] { return tabstripui::chipShowsWhole(app, id); });

#include <QtCore/QPoint>
#include <QtCore/QRect>
#include <QtCore/QUuid>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QWidget>

#include <string>

#include "App/HomeFeed/HomeFeedModel.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/Root/ContentView.h"
#include "App/Services/AppServices.h"
#include "App/Shell/MainWindow.h"
#include "App/Shell/Windows.h"
#include "App/Tabs/Tab.h"
#include "App/Tabs/TabStripWidget.h"
#include "App/Tabs/TabsModel.h"
#include "App/UITest/UITestDriver.h"
#include "App/HomeFeed/HomeFeedLoadState.h"

namespace tabstripui {

// A chat tab on a conversation of `vm`, titled, not yet opened.
inline orvek::Tab chatTab(const std::string& vm, const std::string& conversation, const std::string& title) {
  orvek::Tab tab;
  tab.id = QUuid::createUuid();
  tab.vmName = vm;
  tab.kind = orvek::TabKind::chat;
  tab.conversationID = conversation;
  tab.title = title;
  return tab;
}

// The first main window, once one is open.
inline orvek::MainWindow* mainWindow() {
  const auto& windows = orvek::uitest::appServices().shell.windows->windows.peek();
  return windows.empty() ? nullptr : windows.front();
}

// The main window's tab model, once its content has published one.
inline orvek::TabsModel* tabs() { return mainWindow() ? mainWindow()->router().tabs : nullptr; }

// The window's tabs and shell are up and the home feed's first load is over (its sweep of tabs is done).
inline bool ready(const orvek::uitest::UITestDriver& app) {
  auto* root = app.find<orvek::AuthenticatedRoot>(QStringLiteral("authenticated-root"));
  auto* feed = root ? (root->homeFeed() ? root->homeFeed()->findChild<orvek::HomeFeedView*>() : nullptr) : nullptr;
  return tabs() != nullptr && app.find(QStringLiteral("mac-shell")) && feed &&
         feed->model().loading().loadedScopeID.get() && !feed->model().loading().isLoading.get();
}

// The strip of the window's detail pane.
inline orvek::TabStripContent* strip(const orvek::uitest::UITestDriver& app) {
  auto* row = dynamic_cast<orvek::TabStripRow*>(app.find(QStringLiteral("tab-strip-row")));
  return row ? row->content() : nullptr;
}

// The shown chip of a tab in the strip.
inline QWidget* chip(const orvek::uitest::UITestDriver& app, const QUuid& id) {
  auto* content = strip(app);
  if (!content) return nullptr;
  for (QWidget* w : content->findChildren<QWidget*>(QString::fromStdString("mac-tab-" + orvek::tabIDString(id)))) {
    if (w->isVisible()) return w;
  }
  return nullptr;
}

// Whether the chip shows whole inside the strip's track (not scrolled or clipped out of it).
inline bool chipShowsWhole(const orvek::uitest::UITestDriver& app, const QUuid& id) {
  QWidget* c = chip(app, id);
  auto* scroll = strip(app) ? strip(app)->findChild<QScrollArea*>() : nullptr;
  if (!c || !scroll) return false;
  return scroll->viewport()->rect().contains(QRect(c->mapTo(scroll->viewport(), QPoint(0, 0)), c->size()));
}

}  // namespace tabstripui

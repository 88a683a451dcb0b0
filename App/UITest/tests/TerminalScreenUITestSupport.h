#pragma once

// The fixture the UI tests of a VM's terminal screen share: the window's tabs, whether the app has loaded its feed,
// the terminal screen in view and its active session's terminal, and pictures of the window in both palettes.
//
//   class MyTerminalUITest : public terminalui::TerminalScreenUITestBase { ... };
//   tabs()->openTerminal(vm, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
//   orvek::TerminalView* view = activeView(app);

#include <gtest/gtest.h>

#include <string>

#include <QtWidgets/QMainWindow>
#include <QtWidgets/QWidget>

#include "App/HomeFeed/HomeFeedModel.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/Look/AppStyle.h"
#include "App/Root/ContentView.h"
#include "App/Services/AppServices.h"
#include "App/Shell/Windows.h"
#include "App/Tabs/TabsModel.h"
#include "App/Terminal/TerminalSessionPane.h"
#include "App/Terminal/TerminalView.h"
#include "App/TerminalScreen/VMTerminalView.h"
#include "App/UITest/UITestDriver.h"
#include "HomeFeedUITestSupport.h"
#include "App/HomeFeed/HomeFeedLoadState.h"

namespace terminalui {

class TerminalScreenUITestBase : public ::testing::Test {
 protected:
  orvek::TabsModel* tabs() const {
    const auto& windows = orvek::uitest::appServices().shell.windows->windows.peek();
    return windows.empty() ? nullptr : windows.front()->router().tabs;
  }
  bool ready(const orvek::uitest::UITestDriver& app) const {
    auto* root = app.find<orvek::AuthenticatedRoot>(QStringLiteral("authenticated-root"));
    auto* feed = root ? (root->homeFeed() ? root->homeFeed()->findChild<orvek::HomeFeedView*>() : nullptr) : nullptr;
    return tabs() != nullptr && feed && feed->model().loading().loadedScopeID.get() &&
           !feed->model().loading().isLoading.get();
  }
  orvek::VMTerminalView* screen(const orvek::uitest::UITestDriver& app) const {
    for (auto* view : app.window().findChildren<orvek::VMTerminalView*>()) {
      if (view->isVisible()) return view;
    }
    return nullptr;
  }
  // The terminal of the screen's active session, while that session shows its terminal.
  orvek::TerminalView* activeView(const orvek::uitest::UITestDriver& app) const {
    auto* s = screen(app);
    auto tab = s ? s->sessions().activeTab() : nullptr;
    auto* pane = tab ? s->pane(tab->id) : nullptr;
    return pane && pane->face() == orvek::TerminalSessionPane::Face::terminal ? pane->terminalView() : nullptr;
  }
  // Pictures of the window, and of `dialog` when given, in both palettes.
  void pictures(orvek::uitest::UITestDriver& app, const std::string& name, QWidget* dialog = nullptr) {
    for (const char* scheme : {"light", "dark"}) {
      orvek::uitest::appServices().defaults().set(orvek::kColorSchemeKey, std::string(scheme));
      app.settle();
      homefeedui::savePicture(&app.window(), name + "-" + scheme);
      if (dialog) homefeedui::savePicture(dialog, name + "-alert-" + scheme);
    }
  }
};

}  // namespace terminalui

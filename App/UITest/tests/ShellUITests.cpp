/*
 * Runs the shell's windows over a feed of three invented VMs. The test installs a content factory
 * on the window list, then lets the driver bring up the first window, opens two chats there and
 * puts them side by side. A second window opened from the same factory must get its own feed,
 * shell and deck. Views and panes appear with a delay, so lookups are polled before their results
 * are used. The factory is in place before the driver is built and is cleared only after the
 * driver has gone.
 */
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QSplitter>
#include <gtest/gtest.h>

#include "App/Composition/AppComposition.h"
#include "App/Account/Sheets/AccountSheets.h"
#include "App/HomeFeed/HomeFeedInstall.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/Shell/ShellController.h"
#include "App/Shell/ShellDetail.h"
#include "App/Shell/Sheets/ShellSheets.h"
#include "App/Shell/Windows.h"
#include "App/UITest/UITestDriver.h"
#include "App/Services/AppServices.h"
#include "App/Workspace/WorkspaceRegistry.h"
#include "App/Workspace/WorkspaceView.h"

namespace {

using orvek::HomeFeedView;
using orvek::Windows;
using orvek::uitest::UITestDriver;

// Gives null while the window has no content or no feed yet, so it can be polled inside waitUntil.
// It searches below the given window only, which keeps the two windows' feeds apart.
HomeFeedView* homeFeedOf(orvek::MainWindow* window) {
  if (!window || !window->content()) return nullptr;
  return window->content()->rootBox()->findChild<HomeFeedView*>();
}

// A window's workspace holding a feed without services that lists these VMs.
QWidget* shellTestFeed(const orvek::WorkspaceRegistry& registry) {
  orvek::HomeFeedInputs inputs;
  inputs.accountID = "fixture-account";
  // Created without a parent, so whoever calls the factory has to take the widget over.
  auto* workspace = new orvek::WorkspaceView(registry, inputs);
  auto* home = qobject_cast<HomeFeedView*>(workspace->content());
  std::vector<orvek::VMListItem> vms;
  std::vector<orvek::RecentFeedItem> rows;
  for (const char* name : {"atlas", "borealis", "cinder"}) {
    orvek::VMListItem vm;
    vm.vmName = name;
    vms.push_back(vm);
    orvek::RecentVM row;
    row.vmName = name;
    rows.push_back(orvek::RecentFeedItem::vm(row));
  }
  // Both lists are filled in the same loop, so each row names a VM that is also in the VM list.
  home->model().applyFeed(vms, rows, {});
  return workspace;
}

// Two windows of a home feed; the first splits its detail pane between two chats.
TEST(ShellUITest, TwoWindowsAndASplitDetailPane) {
  // The app's features; its windows show a feed of three VMs instead of the signed-in root.
  orvek::uitest::appComposition().connect();
  const orvek::WorkspaceRegistry* registry = &orvek::uitest::appComposition().registry();
  // The registry pointer is captured by value; the factory runs again when the second window
  // opens.
  orvek::uitest::appServices().shell.windows->makeContent = [registry] { return shellTestFeed(*registry); };
  {
    UITestDriver app;
    auto* first = orvek::uitest::appServices().shell.windows->windows.peek().front();
    ASSERT_TRUE(app.waitUntil([&] { return homeFeedOf(first) && homeFeedOf(first)->shell(); }));
    auto* home = homeFeedOf(first);
    ASSERT_NE(app.find("mac-shell"), nullptr);
    ASSERT_NE(app.find("home-sidebar-list"), nullptr);

    // Two chats, then side by side, in a window wide enough for two panes beside the sidebar.
    app.window().resize(1440, 860);
    for (const char* vm : {"atlas", "borealis"}) {
      orvek::Tab tab;
      // Each tab needs its own ID, because showBeside below picks its two tabs by ID.
      tab.id = QUuid::createUuid();
      tab.vmName = vm;
      tab.kind = orvek::TabKind::chat;
      tab.conversationID = std::string("c-") + vm;
      tab.title = std::string("Plans for ") + vm;
      home->model().workspace().tabs().openInNewTab(tab);
    }
    ASSERT_TRUE(app.waitUntil([&] { return home->model().workspace().tabs().tabs().size() == 2; }));
    const auto left = home->model().workspace().tabs().tabs()[0].id;
    const auto right = home->model().workspace().tabs().tabs()[1].id;
    home->model().workspace().tabs().showBeside(left, right);
    auto* detail = app.find<orvek::DetailController>("detail-pane");
    ASSERT_NE(detail, nullptr);
    // The frames have a value only once the split is laid out, so the divider and focus line are
    // checked after this wait.
    ASSERT_TRUE(app.waitUntil([&] { return detail->paneFrames().has_value(); }));
    // isHidden reports the widget's own hidden state, whatever its parents' visibility.
    EXPECT_FALSE(detail->divider()->isHidden());
    EXPECT_FALSE(detail->focusLine()->isHidden());
    EXPECT_TRUE(detail->stripShown());
    EXPECT_EQ(home->model().workspace().deck.split()->left.kind, orvek::DetailDeck::Pane::Kind::detail);
    app.savePicture("shell-split-detail");

    // A second window with its own shell.
    auto* second = orvek::uitest::appServices().shell.windows->openWindow();
    ASSERT_TRUE(app.waitUntil([&] { return homeFeedOf(second) && homeFeedOf(second)->shell(); }));
    homeFeedOf(second)->model().openTarget(orvek::OpenedVMTarget{"cinder"});
    app.settle();
    ASSERT_TRUE(app.waitUntil([&] { return !homeFeedOf(second)->model().workspace().deck.entries().empty(); }));
    EXPECT_EQ(orvek::uitest::appServices().shell.windows->windows.peek().size(), 2u);
    EXPECT_NE(second->window(), first->window());
    app.settle();
    const auto picture = orvek::uitest::picturesFolder() / "shell-second-window.png";
    // Saving a pixmap does not create missing folders.
    std::filesystem::create_directories(picture.parent_path());
    EXPECT_TRUE(second->window()->grab().save(QString::fromStdString(picture.string())));
    second->window()->close();
    app.settle();
  }
  orvek::uitest::appServices().shell.windows->makeContent = nullptr;
}

}  // namespace

// The Diff menu of a main window acts on the diff viewer embedded in it: enabled while the viewer is on screen in the
// selected diff tab, disabled otherwise, and a viewer of its own (a sheet) never takes it.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QVBoxLayout>

#include "App/Commands/DiffFocus.h"
#include "App/Commands/DiffKeys.h"
#include "App/Commands/DiffViewerLink.h"
#include "App/Commands/MenuModel.h"
#include "App/DiffViewer/TolverDiffViewerView.h"
#include "App/Shell/MainWindow.h"
#include "App/Shell/Windows.h"
#include "Platform/Paths.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualScheduler.h"
#include "Platform/Widgets/AppEventMonitors.h"
#include "TestSupport/TempDir.h"
#include "DiffTabSupport.h"

using namespace orvek;

TEST(DiffViewerLinkWidget, TheDiffMenuActsOnTheEmbeddedViewerWhileItIsShown) {
  testsupport::TempDir dir;
  platform::ScopedPathsRoot paths(dir.path());
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed(vs);
  auto& defaults = platform::UserDefaults::suite("commands-diff-viewer-link");
  platform::AppEventMonitors events;
  auto link = linkEmbeddedDiffViewers(events);
  Windows windows(platform::AppContext({.scheduler = &vs, .standardDefaults = &defaults}), events);
  TolverDiffViewerView* embedded = nullptr;
  TolverDiffViewerView* sheet = nullptr;
  windows.makeContent = [&] {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    embedded = new TolverDiffViewerView({.embeddedInWindow = true}, defaults, nullptr, box);
    layout->addWidget(embedded, 1);
    sheet = new TolverDiffViewerView({.embeddedInWindow = false}, defaults, nullptr, box);
    sheet->hide();
    layout->addWidget(sheet, 1);
    return box;
  };
  MainWindow* main = windows.openWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(main->window()));
  TabsModel tabs;
  commandstest::showDiffTab(*main, tabs, vs);

  DiffKeys& keys = DiffKeys::of(*main);
  MenuInputs in;
  in.router = [main]() -> CommandRouter& { return main->router(); };
  in.hasActiveWindow = true;
  in.diffKeys = &keys;
  const char* ids[] = {"menu-next-change", "menu-previous-change", "menu-next-file", "menu-previous-file",
                       "menu-toggle-file-list", "menu-diff-refresh"};
  auto enabled = [&](const char* id) {
    const auto menus = MenuModel::build(in);
    const MenuItem* item = MenuModel::find(menus, id);
    return item != nullptr && item->enabled;
  };
  EXPECT_TRUE(keys.isActive()) << "the embedded viewer registered when it showed";
  for (const char* id : ids) EXPECT_TRUE(enabled(id)) << id;

  // Choosing an item runs the command in the viewer.
  const bool listShown = embedded->model().showFileList();
  const auto menus = MenuModel::build(in);
  MenuModel::find(menus, "menu-toggle-file-list")->action();
  EXPECT_NE(embedded->model().showFileList(), listShown);

  // Hidden, the viewer lets go: every item is disabled. Shown again, they come back.
  embedded->hide();
  vs.runUntilIdle();
  EXPECT_FALSE(keys.isActive());
  for (const char* id : ids) EXPECT_FALSE(enabled(id)) << id;
  embedded->show();
  vs.runUntilIdle();
  EXPECT_TRUE(enabled("menu-next-change"));

  // Another tab selected: disabled.
  Tab chat;
  chat.id = QUuid::createUuid();
  chat.kind = TabKind::chat;
  chat.vmName = "dev";
  tabs.open(chat, OpenDisposition::newTab);
  EXPECT_FALSE(enabled("menu-next-change"));

  // A viewer of its own never takes the window's menu.
  sheet->show();
  EXPECT_EQ(sheet->findChild<DiffKeysRegistration*>(), nullptr);
  EXPECT_EQ(linkDiffViewer(sheet), nullptr);
  EXPECT_NE(embedded->findChild<DiffKeysRegistration*>(), nullptr);
  EXPECT_EQ(linkDiffViewer(embedded), nullptr) << "linked once";
}

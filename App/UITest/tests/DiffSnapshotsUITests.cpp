// The diff viewers' saved states are the app's, not a window's: a diff tab moved to another window opens there where
// it was left, without loading again, and every window's feed holds the one cache.

#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>

#include "App/DiffViewer/TolverDiffViewerModel.h"
#include "App/DiffViewer/TolverDiffViewerView.h"
#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/FixtureRouter.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/Root/ContentView.h"
#include "App/Shell/Windows.h"
#include "App/Tabs/TabStripWidget.h"
#include "App/UITest/UITestDriver.h"
#include "App/Workspace/WindowWorkspace.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"

namespace {

using orvek::TolverDiffViewerView;
using orvek::uitest::UITestDriver;

orvek::HomeFeedView* feedOfWindow(orvek::MainWindow* window) {
  if (!window || !window->content()) return nullptr;
  return window->content()->rootBox()->findChild<orvek::HomeFeedView*>();
}

TolverDiffViewerView* shownViewer(QWidget* window) {
  for (auto* v : window->findChildren<TolverDiffViewerView*>()) {
    if (v->isVisible()) return v;
  }
  return nullptr;
}

bool diffLoaded(TolverDiffViewerView* viewer) {
  auto& m = viewer->model();
  return m.didLoad() && !m.loadingList() && m.loadingFiles().empty() && !m.refreshing() && !m.entries().empty();
}

TEST(DiffSnapshotsUITest, ADiffTabMovedToAnotherWindowStartsWhereItWasLeft) {
  orvek::setFixtureLaunchArgumentsForTesting(std::vector<std::string>{"orvek"});
  orvek::uitest::FixtureLaunch launch;
  UITestDriver app;
  app.window().resize(1200, 760);
  auto* feed = homefeedui::loadedFeed(app);
  orvek::uitest::appServices().defaults().set("UITest.RichTranscript", true);
  ASSERT_NE(feed, nullptr);
  auto& windows = *orvek::uitest::appServices().shell.windows;
  auto* first = windows.windows.peek().front();

  orvek::Tab tab;
  tab.id = QUuid::createUuid();
  tab.kind = orvek::TabKind::diff;
  tab.vmName = orvek::uitest::fixtureEnv().alphaVMName();
  tab.repoCwd = std::string("/home/orvek/fixture-repo");
  auto& tabs = feed->model().workspace().tabs();
  // A chat tab stays behind in the first window.
  orvek::Tab chat;
  chat.id = QUuid::createUuid();
  chat.kind = orvek::TabKind::chat;
  chat.vmName = tab.vmName;
  tabs.openInNewTab(chat);
  tab = tabs.openInNewTab(tab);
  TolverDiffViewerView* viewer = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    viewer = shownViewer(&app.window());
    return viewer && diffLoaded(viewer);
  }, platform::seconds(30)));
  const auto entries = viewer->model().entries().size();
  // The user peeks at the last file: a fresh load would not.
  const std::string entryID = viewer->model().entries().back().id();
  viewer->model().togglePeek(entryID);
  ASSERT_TRUE(viewer->model().peeked().contains(entryID));

  // The tab goes to a window of its own: its viewer here saves its state as it leaves the screen.
  auto* row = first->window()->findChild<orvek::TabStripRow*>(QStringLiteral("tab-strip-row"));
  ASSERT_NE(row, nullptr);
  row->content()->moveToNewWindow(tab.id);
  orvek::MainWindow* second = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    for (auto* w : windows.windows.peek()) {
      if (w != first) second = w;
    }
    return second != nullptr && feedOfWindow(second) != nullptr;
  }, platform::seconds(30)));
  auto* secondFeed = feedOfWindow(second);
  // One cache for the whole app.
  EXPECT_EQ(secondFeed->model().diffSnapshots(), feed->model().diffSnapshots());
  ASSERT_NE(feed->model().diffSnapshots(), nullptr);
  EXPECT_LE(feed->model().diffSnapshots()->recent().size(), 4u);

  // The other window's viewer of the same tab starts from the saved state.
  TolverDiffViewerView* moved = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    moved = shownViewer(second->window());
    return moved != nullptr;
  }, platform::seconds(30)));
  ASSERT_TRUE(app.waitUntil([&] { return diffLoaded(moved); }, platform::seconds(30)));
  EXPECT_EQ(moved->model().entries().size(), entries);
  EXPECT_TRUE(moved->model().peeked().contains(entryID));
  second->window()->close();
  app.settle();
  orvek::setFixtureLaunchArgumentsForTesting(std::nullopt);
}

}  // namespace

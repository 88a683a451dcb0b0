// The git graph in fixture mode, in a git-graph tab of the home feed: the rows with their ref badges (one row with
// more refs than fit), the scope menu, a commit opened inline with its file diff, the too-big commit, the context
// menu's detail sheet and the graph's own diff sheet; and the git info card of the commit fixture in the
// conversation's transcript with its files and "View Diff". Pictures in the light and the dark palette.

#include <gtest/gtest.h>

#include <QtCore/QThreadPool>
#include <QtGui/QAccessible>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "App/Composer/DirectoryPicker.h"
#include "App/DiffViewer/TolverDiffViewerView.h"
#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/FixtureRouter.h"
#include "App/GitGraph/GitGraphScreen.h"
#include "App/GitGraph/GitInfoCard.h"
#include "App/Conversation/Views/Screen/ChannelView.h"
#include "App/HomeFeed/HomeFeedModel.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/Look/AppStyle.h"
#include "App/Services/AppServices.h"
#include "App/UITest/UITestDriver.h"
#include "App/Workspace/WindowWorkspace.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"

namespace {

using orvek::GitGraphView;
using orvek::uitest::UITestDriver;

constexpr const char* kGraphRepo = "/home/orvek/repo";
constexpr const char* kSmall = "7a5c0ffee1234567890abcdef1234567890abcd";
constexpr const char* kBig = "b16b16b16b16b16b16b16b16b16b16b16b16b16b";

class GitGraphUITest : public ::testing::Test {
 protected:
  void TearDown() override { orvek::setFixtureLaunchArgumentsForTesting(std::nullopt); }

  orvek::Tab graphTab() const {
    orvek::Tab tab;
    tab.id = QUuid::createUuid();
    tab.kind = orvek::TabKind::gitGraph;
    tab.vmName = orvek::uitest::fixtureEnv().alphaVMName();
    tab.repoCwd = std::string(kGraphRepo);
    return tab;
  }

  // The window's loaded feed with a git graph tab opened on the fixture VM without a folder, whose directory menu
  // offers the repository as a folder used there before; the tab's id.
  QUuid openGraphWithoutFolder(UITestDriver& app, orvek::HomeFeedView*& feed) {
    feed = homefeedui::loadedFeed(app);
    if (!feed) return {};
    const auto content = feed->model().overlayContent(graphTab());
    orvek::DirectoryPickerSheet::saveRecent(orvek::uitest::appServices().defaults(), content.tool.drevanURL, kGraphRepo);
    orvek::Tab tab = graphTab();
    tab.repoCwd.reset();
    return feed->model().workspace().tabs().openInNewTab(tab).id;
  }

  // The git graph the window shows, if any.
  static GitGraphView* shownGraph(UITestDriver& app) {
    GitGraphView* graph = nullptr;
    for (auto* v : app.window().findChildren<GitGraphView*>()) {
      if (v->isVisible()) graph = v;
    }
    return graph;
  }

  // Picks the repository from the graph's directory menu, among its recent folders, as the user does.
  static void pickRecentRepo(UITestDriver& app, GitGraphView* graph) {
    auto* directory = graph->findChild<QToolButton*>("git-graph-choose-dir");
    ASSERT_NE(directory, nullptr);
    QMenu* menu = directory->menu();
    menu->popup(directory->mapToGlobal(QPoint(0, directory->height())));
    ASSERT_TRUE(app.waitUntil([&] { return menu->isVisible(); }));
    QAction* recent = nullptr;
    for (QAction* a : menu->actions()) {
      if (a->text() == kGraphRepo) recent = a;
    }
    ASSERT_NE(recent, nullptr);
    recent->trigger();
    menu->close();
  }

  // Opens a git-graph tab on the fixture VM and waits for its list.
  GitGraphView* openTab(UITestDriver& app, orvek::HomeFeedView* feed, std::size_t commits) {
    feed->model().workspace().tabs().openInNewTab(graphTab());
    GitGraphView* graph = nullptr;
    app.waitUntil([&] {
      graph = nullptr;
      for (auto* v : app.window().findChildren<GitGraphView*>()) {
        if (v->isVisible()) graph = v;
      }
      return graph && graph->list()->isVisible() && graph->list()->commits().size() == commits;
    });
    return graph;
  }

  // The loaded feed of a new app with these switches, its window at 1200 × 760, and its git-graph tab of `commits`.
  GitGraphView* launchGraph(std::unique_ptr<UITestDriver>& app, orvek::HomeFeedView*& feed,
                            std::vector<std::string> switches, std::size_t commits) {
    orvek::setFixtureLaunchArgumentsForTesting(std::move(switches));
    app = std::make_unique<UITestDriver>();
    app->window().resize(1200, 760);
    feed = homefeedui::loadedFeed(*app);
    return feed ? openTab(*app, feed, commits) : nullptr;
  }

  orvek::uitest::FixtureLaunch launch_;
};

}  // namespace

TEST_F(GitGraphUITest, RowsBadgesScopeMenuAndDetailSheet) {
  std::unique_ptr<UITestDriver> driver;
  orvek::HomeFeedView* feed = nullptr;
  auto* graph = launchGraph(driver, feed, {"orvek", "-UITestDiffManyRefs"}, 2);
  ASSERT_NE(graph, nullptr);
  UITestDriver& app = *driver;
  auto* list = graph->list();
  const int head = list->rowNamed(QStringLiteral("git-graph-row-abcdef0123"));
  ASSERT_EQ(head, 0);
  EXPECT_EQ(list->rowNamed(QStringLiteral("git-graph-row-0987654321")), 1);
  QAccessibleInterface* items = QAccessible::queryAccessibleInterface(list);
  ASSERT_NE(items, nullptr);
  ASSERT_EQ(items->childCount(), 2);
  EXPECT_EQ(items->child(0)->text(QAccessible::Name), "Commit abcdef0. fixture: work on this branch. by Fixture User.");
  EXPECT_TRUE(items->child(0)->state().selected) << "HEAD is selected after the load";
  // Embedded: the bar names the directory and offers scope, directory and Refresh; no Done.
  EXPECT_EQ(graph->findChild<QLabel*>("git-graph-cwd")->toolTip(), kGraphRepo);
  EXPECT_EQ(graph->findChild<QPushButton*>("git-graph-close"), nullptr);
  EXPECT_TRUE(graph->findChild<QToolButton*>("git-graph-refresh")->isEnabled());
  EXPECT_EQ(graph->findChild<QToolButton*>("git-graph-branch-scope")->text(), "This");
  app.settle();
  homefeedui::saveSettledPalettePictures(app, graph, "git-graph-tab");

  // The scope menu lists both scopes with "This branch" checked; "All branches" reloads.
  auto* scope = graph->findChild<QToolButton*>("git-graph-branch-scope");
  QMenu* menu = scope->menu();
  menu->popup(scope->mapToGlobal(QPoint(0, scope->height())));
  ASSERT_TRUE(app.waitUntil([&] { return menu->isVisible(); }));
  QStringList entries;
  for (QAction* a : menu->actions()) {
    if (a->isCheckable()) entries << a->text() + (a->isChecked() ? "*" : "");
  }
  EXPECT_EQ(entries, (QStringList{"This branch*", "All branches"}));
  homefeedui::saveSettledPalettePictures(app, menu, "git-graph-tab-scope-menu");
  menu->actions().last()->trigger();
  menu->close();
  ASSERT_TRUE(app.waitUntil([&] { return scope->text() == "All" && list->isVisible() && list->commits().size() == 2; }));

  // The context menu of the HEAD row offers both diffs, Copy SHA and the details; the detail sheet shows the commit.
  graph->showContextMenu(list->commits()[0], list->viewport()->mapToGlobal(list->rowRect(0).center()));
  QMenu* context = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    context = graph->findChild<QMenu*>("git-graph-context-menu");
    return context && context->isVisible();
  }));
  EXPECT_NE(homefeedui::menuAction(context, "git-graph-ctx-through-abcdef0123"), nullptr);
  ASSERT_TRUE(homefeedui::choose(context, "git-graph-ctx-details-abcdef0123"));
  ASSERT_TRUE(app.waitUntil([&] {
    return graph->detailDialog() && graph->detailDialog()->isVisible() && !graph->model().detailLoading();
  }));
  QDialog* detail = graph->detailDialog();
  EXPECT_NE(detail->findChild<QWidget*>("git-graph-detail-through-diff"), nullptr);
  bool subjectShown = false;
  for (auto* label : detail->findChildren<QLabel*>()) subjectShown |= label->text() == "fixture: work on this branch";
  EXPECT_TRUE(subjectShown);
  homefeedui::saveSettledPalettePictures(app, detail, "git-graph-tab-detail-sheet");
  ASSERT_TRUE(app.click(QStringLiteral("git-graph-detail-close")));
  ASSERT_TRUE(app.waitUntil([&] { return !graph->model().detailSheet(); }));
}

TEST_F(GitGraphUITest, InlineCommitTooBigCommitDiffSheetAndGitInfoCard) {
  std::unique_ptr<UITestDriver> driver;
  orvek::HomeFeedView* feed = nullptr;
  auto* graph = launchGraph(driver, feed, {"orvek", "-UITestCommitFixture", "-UITestCommitFixtureBigCommit"}, 2);
  ASSERT_NE(graph, nullptr);
  UITestDriver& app = *driver;
  auto* list = graph->list();
  auto& model = graph->model();

  // The small commit opens under its row with its file's diff.
  const int small = list->rowNamed(QString::fromStdString(std::string("git-graph-row-") + kSmall));
  ASSERT_GE(small, 0);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->rowRect(static_cast<std::size_t>(small)).center());
  ASSERT_TRUE(app.waitUntil([&] {
    const auto& contents = model.expandedFileContents();
    auto it = contents.find("hello.go");
    return list->section() && it != contents.end() && it->second.kind == orvek::GraphInlineFileState::Kind::loaded;
  }));
  QThreadPool::globalInstance()->waitForDone();
  app.settle();
  ASSERT_TRUE(app.waitUntil([&] { return list->section()->findChild<QWidget*>("inline-diff-body") != nullptr; }));
  EXPECT_NE(list->section()->findChild<QWidget*>(QString::fromStdString(std::string("git-graph-inline-open-diff-") + kSmall)),
            nullptr);
  homefeedui::saveSettledPalettePictures(app, graph, "git-graph-tab-inline");

  // The big commit (30 files) is too big to open inline; its row opens the full diff, here as a diff tab.
  const int big = list->rowNamed(QString::fromStdString(std::string("git-graph-row-") + kBig));
  ASSERT_GE(big, 0);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->rowRect(static_cast<std::size_t>(big)).center());
  QPushButton* tooBig = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    tooBig = list->section() ? list->section()->findChild<QPushButton*>(
                                   QString::fromStdString(std::string("git-graph-inline-toobig-") + kBig))
                             : nullptr;
    return tooBig != nullptr;
  }));
  bool countsShown = false;
  for (auto* label : tooBig->findChildren<QLabel*>()) {
    countsShown |= label->text().startsWith("30 files, ~4500 lines changed.");
  }
  EXPECT_TRUE(countsShown);
  app.settle();
  homefeedui::saveSettledPalettePictures(app, graph, "git-graph-tab-too-big");
  // The diff takes the graph's place in its tab (Back returns to the graph).
  auto& tabs = feed->model().workspace().tabs();
  // The pictures' palettes rebuilt the section: its button is found again.
  tooBig = list->section()->findChild<QPushButton*>(QString::fromStdString(std::string("git-graph-inline-toobig-") + kBig));
  ASSERT_NE(tooBig, nullptr);
  tooBig->click();
  ASSERT_TRUE(app.waitUntil([&] {
    const auto selected = tabs.selectedTab();
    return selected && selected->kind == orvek::TabKind::diff;
  }));
  EXPECT_EQ(tabs.selectedTab()->diffCommit, std::string(kBig));
  EXPECT_EQ(tabs.selectedTab()->diffTo, std::string("self"));
  EXPECT_EQ(tabs.selectedTab()->repoCwd, std::string(kGraphRepo));

  // As a sheet (the conversation screen's), the graph shows a pick in its own diff sheet.
  const auto content = feed->model().overlayContent(graphTab());
  ASSERT_TRUE(content.tool.context.api);
  QDialog sheet(&app.window());
  sheet.setObjectName(QStringLiteral("git-graph-test-sheet"));
  auto* layout = new QVBoxLayout(&sheet);
  layout->setContentsMargins(0, 0, 0, 0);
  bool closed = false;
  auto* screen = orvek::makeGitGraphScreen({.api = content.tool.context.api,
                                            .drevanURL = content.tool.drevanURL,
                                            .cwd = std::string(kGraphRepo),
                                            .settings = &orvek::uitest::appServices().defaults(),
                                            .close = [&] { closed = true; }},
                                           &sheet);
  layout->addWidget(screen);
  sheet.resize(760, 560);
  sheet.show();
  ASSERT_TRUE(app.waitUntil([&] { return screen->list()->isVisible() && screen->list()->commits().size() == 2; }));
  EXPECT_EQ(screen->findChild<QLabel*>("git-graph-title")->text(), "Git Graph");
  ASSERT_TRUE(app.click(QStringLiteral("git-graph-close")));
  EXPECT_TRUE(closed);
  screen->model().askDiffChoice(screen->list()->commits()[0]);
  ASSERT_TRUE(app.waitUntil([&] { return screen->choiceDialog() && screen->choiceDialog()->isVisible(); }));
  ASSERT_TRUE(app.click(QStringLiteral("git-graph-confirm-single")));
  ASSERT_TRUE(app.waitUntil([&] { return screen->diffDialog() && screen->diffDialog()->isVisible(); }));
  EXPECT_EQ(screen->model().diffCover()->id(), std::string(kSmall) + "..self");
  app.waitUntil([] { return false; }, platform::seconds(2));
  homefeedui::saveSettledPalettePictures(app, screen->diffDialog(), "git-graph-sheet-diff-sheet");
  screen->diffDialog()->reject();
  sheet.close();
  app.settle();

  // The conversation's git info card: branch, short hash, worktree, subject, two of its five files and View Diff.
  ASSERT_TRUE(homefeedui::clickConversationRow(app, feed, "conv-alpha-1"));
  orvek::GitInfoCard* card = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    card = nullptr;
    for (auto* c : app.window().findChildren<orvek::GitInfoCard*>()) {
      if (c->isVisible()) card = c;
    }
    return card && card->files().has_value();
  }));
  EXPECT_EQ(card->findChild<QLabel*>("git-info-branch")->text(), "main");
  EXPECT_EQ(card->findChild<QLabel*>("git-info-hash")->text(), "7a5c0ff");
  EXPECT_EQ(card->findChild<QLabel*>("git-info-subject")->text(), "fixture: greet in hello.go");
  EXPECT_EQ(card->files()->size(), 5u);
  auto* more = card->findChild<QPushButton*>("git-info-more-files");
  ASSERT_NE(more, nullptr);
  EXPECT_EQ(more->text(), "3 more files");
  auto* viewDiff = card->findChild<QPushButton*>(QString::fromStdString(std::string("git-info-view-diff-") + kSmall));
  ASSERT_NE(viewDiff, nullptr);
  app.settle();
  homefeedui::saveSettledPalettePictures(app, card, "git-info-card");
  homefeedui::saveSettledPalettePictures(app, &app.window(), "git-info-card-transcript");
  viewDiff = card->findChild<QPushButton*>(QString::fromStdString(std::string("git-info-view-diff-") + kSmall));
  ASSERT_NE(viewDiff, nullptr);
  viewDiff->click();
  ASSERT_TRUE(app.waitUntil([&] {
    const auto selected = tabs.selectedTab();
    return selected && selected->kind == orvek::TabKind::diff && selected->diffCommit == std::string(kSmall);
  }));
  EXPECT_EQ(tabs.selectedTab()->repoCwd, std::string(kGraphRepo));
}

namespace {

// The git-graph tab's diff, shown: the viewer of the tab's page visible with its entries loaded.
orvek::TolverDiffViewerView* shownDiff(UITestDriver& app) {
  for (auto* v : app.window().findChildren<orvek::TolverDiffViewerView*>()) {
    if (v->isVisible() && v->model().didLoad() && !v->model().loadingList() && !v->model().entries().empty()) return v;
  }
  return nullptr;
}

}  // namespace

// A git-graph tab opened without a folder: the folder is chosen from the graph's directory menu, a commit opened
// inline, and "Open full diff" (then "… through working tree") shows that commit's diff in the tab, with its bar,
// files and rows; Window › Back shows the graph again on the folder chosen.
TEST_F(GitGraphUITest, OpenFullDiffShowsTheCommitAndBackTheGraphOfItsFolder) {
  orvek::setFixtureLaunchArgumentsForTesting(std::vector<std::string>{"orvek", "-UITestCommitFixture"});
  UITestDriver app;
  app.window().resize(1200, 760);
  orvek::HomeFeedView* feed = nullptr;
  openGraphWithoutFolder(app, feed);
  ASSERT_NE(feed, nullptr);
  auto& tabs = feed->model().workspace().tabs();
  GitGraphView* graph = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    graph = nullptr;
    for (auto* v : app.window().findChildren<GitGraphView*>()) {
      if (v->isVisible()) graph = v;
    }
    return graph != nullptr;
  }));
  EXPECT_EQ(graph->findChild<QLabel*>("git-graph-cwd")->text(), "No directory");
  pickRecentRepo(app, graph);
  if (HasFatalFailure()) return;
  // The tab takes the folder: its page is the graph of that folder from then on.
  ASSERT_TRUE(app.waitUntil([&] {
    graph = shownGraph(app);
    return graph && graph->list()->isVisible() && graph->list()->commits().size() == 1;
  }));

  for (const char* button : {"git-graph-inline-open-diff-", "git-graph-inline-open-through-"}) {
    SCOPED_TRACE(button);
    const int row = graph->list()->rowNamed(QString::fromStdString(std::string("git-graph-row-") + kSmall));
    ASSERT_GE(row, 0);
    if (!graph->list()->section()) {
      QTest::mouseClick(graph->list()->viewport(), Qt::LeftButton, {},
                        graph->list()->rowRect(static_cast<std::size_t>(row)).center());
    }
    // Opened inline, the commit lists the five files the diff viewer lists, each with its changes.
    const auto& inline_ = graph->model();
    ASSERT_TRUE(app.waitUntil([&] {
      if (!inline_.expandedFiles() || inline_.expandedFiles()->size() != 5) return false;
      for (const auto& file : *inline_.expandedFiles()) {
        const auto it = inline_.expandedFileContents().find(file.path);
        if (it == inline_.expandedFileContents().end() || it->second.kind == orvek::GraphInlineFileState::Kind::loading) {
          return false;
        }
      }
      return true;
    })) << (inline_.expandedFiles() ? inline_.expandedFiles()->size() : 0) << " files inline";
    for (const auto& [path, state] : inline_.expandedFileContents()) {
      EXPECT_NE(state.kind, orvek::GraphInlineFileState::Kind::error) << path << ": " << state.message;
    }
    QPushButton* open = nullptr;
    ASSERT_TRUE(app.waitUntil([&] {
      open = graph->list()->section() ? graph->list()->section()->findChild<QPushButton*>(
                                             QString::fromStdString(std::string(button) + kSmall))
                                       : nullptr;
      return open && open->isVisible();
    }));
    open->click();
    orvek::TolverDiffViewerView* viewer = nullptr;
    ASSERT_TRUE(app.waitUntil([&] { return (viewer = shownDiff(app)) != nullptr; }))
        << "the diff tab shows no diff viewer with its entries";
    EXPECT_EQ(tabs.selectedTab()->kind, orvek::TabKind::diff);
    EXPECT_EQ(viewer->model().cwd(), kGraphRepo);
    EXPECT_EQ(viewer->model().selectedDiff(), std::string(kSmall));
    const auto& items = viewer->model().fileListItems();
    EXPECT_EQ(std::count_if(items.begin(), items.end(), [](const orvek::DiffFileListItem& i) { return i.status.has_value(); }), 5);
    app.settle();
    // The range's commit count (through the working tree: the commit to now) is told where the pointer rests on it:
    // the chip's tooltip names it.
    auto* count = viewer->findChild<QLabel*>(QStringLiteral("tolver-diff-title-count"));
    const bool through = std::string(button).find("through") != std::string::npos;
    if (through) {
      EXPECT_TRUE(count && count->isVisible()) << "the range shows no commit count";
    }
    if (count && count->isVisible()) {
      QWidget* under = count;
      while (under && under->testAttribute(Qt::WA_TransparentForMouseEvents)) under = under->parentWidget();
      ASSERT_NE(under, nullptr);
      const std::string commits = count->text().toStdString() + (count->text() == QStringLiteral("1") ? " commit" : " commits");
      EXPECT_NE(under->toolTip().toStdString().find(commits), std::string::npos)
          << "the count \"" << count->text().toStdString() << "\" shows the tooltip \""
          << under->toolTip().toStdString() << "\"";
    }
    homefeedui::saveSettledPalettePictures(app, &app.window(), std::string("git-graph-open-full-diff-") +
                                                                   (std::string(button).find("through") != std::string::npos ? "through" : "single"));

    // Window › Back: the graph again, on the folder chosen in it.
    QAction* back = app.window().findChild<QAction*>(QStringLiteral("menu-back"));
    ASSERT_NE(back, nullptr);
    ASSERT_TRUE(back->isEnabled());
    back->trigger();
    ASSERT_TRUE(app.waitUntil([&] {
      graph = nullptr;
      for (auto* v : app.window().findChildren<GitGraphView*>()) {
        if (v->isVisible()) graph = v;
      }
      return graph && graph->list()->isVisible() && graph->list()->commits().size() == 1;
    })) << "Back shows no graph of the folder";
    EXPECT_EQ(graph->findChild<QLabel*>("git-graph-cwd")->toolTip(), kGraphRepo);
  }
  // The graph with its commit open inline, at both window sizes.
  QTest::mouseClick(graph->list()->viewport(), Qt::LeftButton, {}, graph->list()->rowRect(0).center());
  for (const auto& [w, h] : {std::pair{900, 700}, std::pair{1920, 1080}}) {
    app.window().resize(w, h);
    ASSERT_TRUE(app.waitUntil([&] {
      return graph->list()->section() && graph->list()->section()->findChild<QWidget*>("inline-diff-body");
    }));
    QThreadPool::globalInstance()->waitForDone();
    homefeedui::saveSettledPalettePictures(app, &app.window(),
                                           "git-graph-inline-" + std::to_string(w) + "x" + std::to_string(h));
  }
}

// A git graph tab opened without a folder: the folder picked in it gives the tab its title ("Git Graph — repo"),
// and the tab shows that folder's graph.
TEST_F(GitGraphUITest, AFolderPickedInTheGraphNamesItsTab) {
  orvek::setFixtureLaunchArgumentsForTesting(std::vector<std::string>{"orvek", "-UITestCommitFixture"});
  UITestDriver app;
  app.window().resize(1200, 760);
  orvek::HomeFeedView* feed = nullptr;
  const QUuid opened = openGraphWithoutFolder(app, feed);
  ASSERT_NE(feed, nullptr);
  ASSERT_TRUE(app.waitUntil([&] { return shownGraph(app) != nullptr; }));
  const QString chipName = QStringLiteral("mac-tab-") + orvek::tabIDString(opened).c_str();
  const auto chipText = [&] {
    auto* chip = app.find(chipName);
    return chip ? chip->accessibleName().toStdString() : std::string("(no tab)");
  };
  ASSERT_TRUE(app.waitUntil([&] { return app.find(chipName) != nullptr; }));
  EXPECT_EQ(chipText().find("repo"), std::string::npos) << chipText();
  pickRecentRepo(app, shownGraph(app));
  if (HasFatalFailure()) return;
  EXPECT_TRUE(app.waitUntil([&] { return chipText().find("Git Graph \u2014 repo") != std::string::npos; }))
      << chipText();
  ASSERT_TRUE(app.waitUntil([&] {
    auto* graph = shownGraph(app);
    return graph && graph->list()->isVisible() && graph->list()->commits().size() == 1;
  }));
  EXPECT_EQ(feed->model().workspace().tabs().selectedTab()->repoCwd, std::optional<std::string>(kGraphRepo));
  homefeedui::saveSettledPalettePictures(app, &app.window(), "git-graph-folder-picked-tab");
}

// The bar's jumps between the tools of a tab: from a diff tab, Git Graph shows the graph of the same folder in the
// tab, and Diff from there the folder's diff, each with its content.
TEST_F(GitGraphUITest, TheBarsJumpsBetweenDiffAndGraphShowTheirTool) {
  orvek::setFixtureLaunchArgumentsForTesting(std::vector<std::string>{"orvek", "-UITestCommitFixture"});
  UITestDriver app;
  app.window().resize(1200, 760);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  orvek::Tab tab = graphTab();
  tab.kind = orvek::TabKind::diff;
  auto& tabs = feed->model().workspace().tabs();
  tabs.openInNewTab(tab);
  ASSERT_TRUE(app.waitUntil([&] { return shownDiff(app) != nullptr; }));
  ASSERT_TRUE(app.click(QStringLiteral("mac-bar-git-graph")));
  GitGraphView* graph = nullptr;
  EXPECT_TRUE(app.waitUntil([&] {
    graph = nullptr;
    for (auto* v : app.window().findChildren<GitGraphView*>()) {
      if (v->isVisible()) graph = v;
    }
    return graph && graph->list()->isVisible() && graph->list()->commits().size() == 1;
  })) << "the tab shows no graph";
  EXPECT_EQ(tabs.selectedTab()->kind, orvek::TabKind::gitGraph);
  ASSERT_TRUE(app.click(QStringLiteral("mac-bar-diff")));
  EXPECT_TRUE(app.waitUntil([&] { return shownDiff(app) != nullptr; })) << "the tab shows no diff";
  EXPECT_EQ(tabs.selectedTab()->kind, orvek::TabKind::diff);
}

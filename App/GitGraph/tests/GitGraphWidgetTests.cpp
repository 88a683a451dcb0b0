// The graph's widgets on the offscreen platform: lane colours and widths, ref badge colours, the collapsing badge
// line and the wrapping flow; the screen's states and its commit list with an open commit, the press-and-hold
// choice, the detail sheet and the diff sheet, with pictures in the light and the dark palette.

#include <gtest/gtest.h>

#include <QtCore/QThreadPool>
#include <QtGui/QAccessible>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <filesystem>

#include "App/DiffViewer/DiffRowList.h"
#include "App/GitGraph/GitGraphBadges.h"
#include "App/GitGraph/GitGraphSections.h"
#include "App/GitGraph/GitGraphView.h"
#include "App/Look/AppStyle.h"
#include "App/Look/AppTextScaleRoot.h"
#include "GitGraphFakeSource.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/Pump.h"
#include "TestSupport/TempDir.h"

using namespace orvek;
using graphtest::commit;
using graphtest::detailOf;
using graphtest::graphOf;

namespace {

// The ten lane colours repeat: 23 gives lane 3 and 10 gives lane 0. A negative index wraps as
// well, -1 to 9, which C++'s % alone would not do, since -1 % 10 is -1.
TEST(GitGraphPaintingTest, LaneColoursAndWidths) {
  EXPECT_EQ(laneColor(-1), laneColor(9));
  EXPECT_EQ(laneColor(23), laneColor(3));
  EXPECT_EQ(laneColor(10), laneColor(0));
  EXPECT_NEAR(laneColor(0).redF(), 0.902, 0.002);
  EXPECT_EQ(graphWidth(GitGraphRow{1, 0, {}, 0}), 24);
  // A line that reaches a lane further right widens the row from 24 to 52, though its commit is in
  // the same place as in the row above.
  EXPECT_EQ(graphWidth(GitGraphRow{1, 0, {{true, 3, 1, 2}}, 0}), 52);
  EXPECT_DOUBLE_EQ(laneX(2), 24);
}

// The colour follows from the form of the name: HEAD, a tag prefix, a name with a slash, or any
// other name.
TEST(GitGraphPaintingTest, RefBadgeStyles) {
  struct Case {
    std::string name;
    QString label;
    QColor background;
  };
  // "main" and "origin/main" supply the reference colours, so the table tests which group a name
  // falls into and not the exact shade.
  const auto green = refBadgeStyle("main").background;
  const auto gray = refBadgeStyle("origin/main").background;
  EXPECT_NEAR(green.alphaF(), 0.85, 0.01);
  EXPECT_NEAR(refBadgeStyle("tag: release").background.alphaF(), 0.8, 0.01);
  // "HEAD-old" is green because HEAD is matched as a whole name, not as a prefix. "feature/x" is a
  // local-looking name but has a slash, so it shares gray with "origin/main". A tag loses its
  // prefix in the label.
  const std::vector<Case> cases = {{"HEAD", "HEAD", refBadgeStyle("HEAD").background},
                                   {"HEAD-old", "HEAD-old", green},
                                   {"main", "main", green},
                                   {"origin/main", "origin/main", gray},
                                   {"tag: release", "release", refBadgeStyle("tag: v1").background},
                                   {"feature/x", "feature/x", gray}};
  for (const auto& c : cases) {
    const auto style = refBadgeStyle(c.name);
    EXPECT_EQ(style.label, c.label) << c.name;
    EXPECT_EQ(style.background, c.background) << c.name;
    EXPECT_EQ(style.foreground, QColor(Qt::white)) << c.name;
  }
  // The HEAD row above takes its colour from the same function, so this line is what sets HEAD
  // apart from the plain names.
  EXPECT_NE(refBadgeStyle("HEAD").background, green);
}

// The count is the largest number of leading badges that fits together with the overflow badge,
// which is needed only when some are left out.
TEST(GitGraphPaintingTest, CollapsingBadgeCountTable) {
  // The overflow badge is given a fixed width of 20 here, which keeps the arithmetic free of
  // fonts.
  auto overflow = [](std::size_t) { return 20; };
  struct Case {
    int available;
    std::size_t shown;
  };
  // Three badges of 30 with spacing 4: all fit in 98; one plus "+2" in 54; none but the overflow below that.
  for (const auto& c : std::vector<Case>{{98, 3}, {97, 2}, {54, 1}, {53, 0}, {5, 0}}) {
    // At 97 the three badges, 3 x 30 + 2 x 4 = 98, no longer fit. Two with the overflow take 30 +
    // 4 + 30 + 4 + 20 = 88 and do. At 5 not even the overflow fits, and the count still stops at
    // 0.
    EXPECT_EQ(collapsingBadgeCount({30, 30, 30}, overflow, 4, c.available), c.shown) << c.available;
  }
  EXPECT_EQ(collapsingBadgeCount({}, overflow, 4, 0), 0u);

  CollapsingBadgeRow row({"a", "b", "c"}, 4);
  row.resize(row.sizeHint());
  EXPECT_EQ(row.shownCount(), 3u);
  // The exact width for one badge, the gap and "+2", measured with the row's own font, so the test
  // does not depend on the fonts installed.
  const int one = badgeSize("a", refBadgeFont(), 5).width() + 4 + badgeSize("+2", refBadgeFont(), 4).width();
  row.resize(one, row.height());
  EXPECT_EQ(row.shownCount(), 1u);
  // The hidden names start right after the shown ones and keep their order; the caller chooses the
  // separator.
  EXPECT_EQ(row.hiddenNames("\n"), "b\nc");
  EXPECT_EQ(row.hiddenNames(", "), "b, c");
  row.resize(2, row.height());
  EXPECT_EQ(row.shownCount(), 0u);
}

// Badges run left to right and wrap when the next one would pass the right edge; measure() and
// place() have to agree on where lines break.
TEST(GitGraphPaintingTest, FlowMeasureAndPlace) {
  EXPECT_EQ(RefBadgeFlow::measure({}, 100, 4, 4), QSize(0, 0));
  const std::vector<QSize> three(3, QSize(30, 12));
  // A width of -1 means no limit. The measured width counts the spacing after each badge, the last
  // included: 3 x (30 + 4) = 102.
  EXPECT_EQ(RefBadgeFlow::measure(three, -1, 4, 4), QSize(102, 12));
  // Two badges fit in 70 and the third wraps, so the width is 2 x 34 = 68 and the height 12 + 4 +
  // 12 = 28.
  EXPECT_EQ(RefBadgeFlow::measure(three, 70, 4, 4), QSize(68, 28));
  // Placed in the measured width of 68, the line breaks at the same badge, and the second line
  // starts at 12 + 4 = 16.
  const auto rects = RefBadgeFlow::place(three, QRect(0, 0, 68, 40), 4, 4);
  EXPECT_EQ(rects, (std::vector<QRect>{QRect(0, 0, 30, 12), QRect(34, 0, 30, 12), QRect(0, 16, 30, 12)}));
  // A badge wider than the bounds takes a line of its own.
  const auto wide = RefBadgeFlow::place({QSize(10, 10), QSize(200, 10)}, QRect(0, 0, 50, 40), 4, 4);
  // The second line starts below the first at 10 + 4 = 14. The wide badge begins at the left edge
  // although it cannot fit.
  EXPECT_EQ(wide[1].topLeft(), QPoint(0, 14));
}

// A count of zero is left out, "file" is singular for one, and the minus is U+2212, not a hyphen.
// In the detail text the insertions bring a trailing space, which stays when there are no
// deletions: "+5 ".
TEST(GitGraphPaintingTest, SummaryTexts) {
  EXPECT_EQ(inlineSummaryText(detailOf("h", 3, 12, 4)), QStringLiteral("3 files  +12  \u22124"));
  EXPECT_EQ(inlineSummaryText(detailOf("h", 1, 0, 0)), QStringLiteral("1 file"));
  EXPECT_EQ(detailSummaryText(detailOf("h", 3, 12, 4)), QStringLiteral("3 files changed \u2014 +12 \u22124"));
  EXPECT_EQ(detailSummaryText(detailOf("h", 1, 5, 0)), QStringLiteral("1 file changed \u2014 +5 "));
  EXPECT_EQ(detailSummaryText(detailOf("h", 2, 0, 3)), QStringLiteral("2 files changed \u2014 \u22123"));
}

std::filesystem::path picturesDir() {
  // getenv gives null when the variable is unset, and a path must not be built from null, so that
  // is tested before the conversion.
  const char* dir = std::getenv("ORVEK_UI_PICTURES");
  return dir ? std::filesystem::path(dir) : std::filesystem::current_path() / "ui-pictures";
}

// Base of the view tests: real widgets over a real model, with the fake source and the virtual
// clock underneath. Tests reach the widgets by object name, so those names are part of what is
// checked.
class GitGraphViewTest : public ::testing::Test {
 protected:
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  graphtest::FakeSource fake;

  // Besides the model's work, the widgets' own events have to run: layout, focus and painting
  // follow from model changes and may lead to more, hence several rounds.
  void settle() {
    for (int i = 0; i < 4; ++i) {
      testsupport::pumpPending();
      vs.runUntilIdle();
      QApplication::processEvents();
    }
  }
  void savePictures(QWidget* widget, const std::string& name) {
    // The palette belongs to the whole application, so it is kept and put back at the end;
    // otherwise the next test would start in the dark palette. The check inside the loop does not
    // stop the function, so the restore is reached even when saving fails.
    const QPalette before = QApplication::palette();
    for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
      QApplication::setPalette(paletteFor(scheme));
      // Lets the widgets take in the new palette before the repaint is asked for and the picture
      // is taken.
      settle();
      const auto path = picturesDir() / (name + (scheme == ColorScheme::dark ? "-dark" : "-light") + ".png");
      std::filesystem::create_directories(path.parent_path());
      widget->update();
      settle();
      EXPECT_TRUE(widget->grab().save(QString::fromStdString(path.string()))) << path;
    }
    QApplication::setPalette(before);
    settle();
  }
  // The view and the test hold the model together, hence a shared pointer.
  std::shared_ptr<GitGraphModel> makeModel(std::optional<std::string> cwd = std::string("/home/u/app")) {
    GitGraphModel::Inputs in;
    in.source = fake.source();
    // Ages are counted from the virtual clock, the one history() takes its timestamps from, so the
    // texts do not depend on the day of the run.
    in.source.nowUnix = [this] { return vs.nowWall().unixSeconds(); };
    in.cwd = std::move(cwd);
    return std::make_shared<GitGraphModel>(std::move(in));
  }
  // Six commits used throughout the view tests. h1 is HEAD and merges f1 into m1; s1 hangs off m2
  // and is the only one HEAD does not reach. On the current branch the rows are f1, h1, m1, m2,
  // m3; with all branches s1 stands between m1 and m2.
  static std::vector<GitGraphCommit> history() {
    const double now = platform::Scheduler::shared().nowWall().unixSeconds();
    std::vector<GitGraphCommit> commits = {
        commit("f1", {"m1"}), commit("h1", {"m1", "f1"}, true), commit("m1", {"m2"}), commit("s1", {"m2"}),
        commit("m2", {"m3"}), commit("m3", {})};
    commits[0].subject = "Add the <b>feature</b> flag behind a setting that nobody will ever find in the menus";
    commits[0].refs = std::vector<std::string>{"feature/flags", "origin/feature/flags"};
    commits[1].subject = "Merge branch 'feature/flags'";
    commits[1].refs = std::vector<std::string>{"HEAD", "main", "origin/main", "tag: v2.0", "tag: v2.0-rc1",
                                              "origin/HEAD", "release/2.0"};
    commits[2].subject = "Fix the parser";
    commits[3].subject = "Side work on an unrelated branch";
    commits[3].refs = std::vector<std::string>{"spike"};
    commits[4].subject = "Base";
    commits[4].isMergeBase = true;
    commits[5].subject = "Initial commit";
    for (std::size_t i = 0; i < commits.size(); ++i) {
      // The distance grows with the square of the index, so the rows show different units: 30 s,
      // 5030 s, 20030 s, 45030 s, 80030 s and 125030 s before now read "just now", "1h", "5h",
      // "12h", "22h" and "1d ago".
      commits[i].timestamp = static_cast<std::int64_t>(now) - static_cast<std::int64_t>(i * i * 5000 + 30);
      commits[i].email = "ada@example.com";
    }
    return commits;
  }
};

// Goes through the screens that have no list: no directory, loading, error and empty, with the
// refresh button's state in each of the first three.
TEST_F(GitGraphViewTest, StatesAndBar) {
  auto none = makeModel(std::nullopt);
  std::vector<std::string> chosen;
  GitGraphView noDir(none, {.embeddedInWindow = true, .pickDirectory = [&](std::function<void(std::string)> answer) {
                              chosen.push_back("asked");
                              // Answers while the view is still inside its call, so the view has
                              // to cope with a choice that comes back at once.
                              answer("/picked");
                            }});
  noDir.resize(560, 360);
  noDir.show();
  settle();
  EXPECT_TRUE(noDir.findChild<QWidget*>("git-graph-no-directory")->isVisible());
  // Without a directory there is nothing to reload.
  EXPECT_FALSE(noDir.findChild<QToolButton*>("git-graph-refresh")->isEnabled());
  EXPECT_EQ(noDir.findChild<QLabel*>("git-graph-cwd")->toolTip(), "No directory");
  EXPECT_TRUE(fake.graphs.empty());
  savePictures(&noDir, "git-graph-no-directory");
  noDir.findChild<QPushButton*>("git-graph-choose-directory")->click();
  settle();
  EXPECT_EQ(chosen.size(), 1u);
  EXPECT_EQ(none->cwd(), std::string("/picked"));
  ASSERT_EQ(fake.graphs.size(), 1u);
  // Starts the numbering afresh for the second view below. The first view's request is never
  // answered.
  fake.graphs.clear();

  auto model = makeModel();
  GitGraphView view(model, {});
  view.resize(560, 360);
  view.show();
  settle();
  // The view starts the load itself; the test does not call startLoad.
  ASSERT_EQ(fake.graphs.size(), 1u);
  EXPECT_TRUE(view.findChild<QWidget*>("git-graph-loading")->isVisible());
  EXPECT_FALSE(view.findChild<QToolButton*>("git-graph-refresh")->isEnabled());
  EXPECT_EQ(view.findChild<QLabel*>("git-graph-title")->text(), "Git Graph");
  fake.graphs[0]->fail(std::make_exception_ptr(DrevanKit::APIError::badStatus(500)));
  settle();
  EXPECT_TRUE(view.findChild<QWidget*>("git-graph-error")->isVisible());
  // After a failure refresh is the way to try again, so it has to be enabled, unlike during the
  // load above.
  EXPECT_TRUE(view.findChild<QToolButton*>("git-graph-refresh")->isEnabled());
  savePictures(&view, "git-graph-error");
  view.findChild<QToolButton*>("git-graph-refresh")->click();
  settle();
  // An answer without commits is a success with its own screen, not an error.
  fake.graphs[1]->succeed(graphOf({}));
  settle();
  EXPECT_TRUE(view.findChild<QWidget*>("git-graph-empty")->isVisible());
  EXPECT_EQ(view.findChild<QPushButton*>("git-graph-close")->text(), "Done");
}

// One long session with one view. The fake's lists grow from step to step, so each index depends
// on the requests made before it, and a step added in the middle shifts the later ones.
TEST_F(GitGraphViewTest, ListInlineSectionAndSheets) {
  auto model = makeModel();
  GitGraphView view(model, {.embeddedInWindow = true,
                            .recents = [] { return std::vector<std::string>{"/home/u/app", "/srv/x"}; },
                            .pickDirectory = [](std::function<void(std::string)>) {}});
  view.resize(640, 420);
  view.show();
  settle();
  fake.graphs[0]->succeed(graphOf(history(), std::string("main")));
  settle();
  auto* list = view.list();
  ASSERT_TRUE(list->isVisible());
  EXPECT_EQ(list->commits().size(), 5u);  // the unrelated side commit is hidden on "This branch"
  EXPECT_TRUE(list->hasFocus());
  // HEAD is selected although it is in the second row, and the list's spoken description follows
  // the selection.
  EXPECT_EQ(model->selected(), "h1");
  EXPECT_EQ(list->accessibleDescription(), "Commit h1. Merge branch 'feature/flags'. by Ada.");
  EXPECT_EQ(view.findChild<QToolButton*>("git-graph-branch-scope")->text(), "This");
  savePictures(&view, "git-graph-list");

  // The scope menu: "All branches" reloads and shows every commit.
  auto* scope = view.findChild<QToolButton*>("git-graph-branch-scope");
  QStringList entries;
  for (QAction* a : scope->menu()->actions()) {
    // Counts only the checkable entries, so anything else the menu may hold does not disturb the
    // comparison.
    if (a->isCheckable()) entries << a->text();
  }
  EXPECT_EQ(entries, (QStringList{"This branch", "All branches"}));
  scope->menu()->actions().last()->trigger();
  settle();
  EXPECT_EQ(scope->text(), "All");
  fake.graphs[1]->succeed(graphOf(history(), std::string("main")));
  settle();
  // The change of scope alone brings in s1, as the same history is answered both times.
  EXPECT_EQ(view.list()->commits().size(), 6u);

  // The directory menu lists the current directory (on), the recents, a divider and "Choose…".
  auto* dirMenu = view.findChild<QToolButton*>("git-graph-choose-dir")->menu();
  // The entries are read after this signal, which is emitted by hand so that no popup has to be
  // opened.
  Q_EMIT dirMenu->aboutToShow();
  QStringList dirs;
  for (QAction* a : dirMenu->actions()) dirs << (a->isSeparator() ? "-" : a->text() + (a->isChecked() ? "*" : ""));
  EXPECT_EQ(dirs, (QStringList{"/home/u/app*", "/srv/x", "-", "Choose\u2026"}));

  // A click on the merge row opens its files under it.
  const QRect mergeRow = list->rowRect(1);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, mergeRow.center());
  settle();
  EXPECT_EQ(model->expandedHash(), "h1");
  ASSERT_EQ(fake.details.size(), 1u);
  GitCommitDetail detail = detailOf("h1", 0, 9, 2);
  detail.body = "Brings the flag in.\n\nReviewed-by: Bo";
  // The totals given above agree with the files: 7 + 0 + 2 = 9 insertions and 1 + 0 + 1 = 2
  // deletions.
  detail.files = {{"src/features/flags/registry.ts", 7, 1, false}, {"assets/logo.png", 0, 0, true},
                  {"docs/flags.md", 2, 1, false}};
  fake.details[0]->succeed(detail);
  settle();
  // The picture file is binary and is not requested, so request 0 is registry.ts and request 1 is
  // flags.md.
  ASSERT_EQ(fake.fileDiffs.size(), 2u);
  GitFileDiffContent content;
  content.oldContent = "export const flags = {\n  a: true,\n};\n";
  content.newContent = "export const flags = {\n  a: true,\n  b: false,\n};\n";
  fake.fileDiffs[0]->succeed(content);
  fake.fileDiffs[1]->fail(std::make_exception_ptr(DrevanKit::APIError::badStatus(500)));
  settle();
  // The thread pool runs on real threads that the virtual clock does not drive. The settle before
  // lets the work be started, this waits for it, and the settle after brings its results into the
  // widgets.
  QThreadPool::globalInstance()->waitForDone();
  settle();
  ASSERT_NE(list->section(), nullptr);
  EXPECT_NE(list->section()->findChild<QWidget*>("git-graph-inline-binary"), nullptr);
  // The binary row, the failed file and the loaded diff stand side by side in one section: one
  // file's failure does not take away the others.
  auto* error = list->section()->findChild<QLabel*>("git-graph-inline-error");
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->text().toStdString(),
            std::string("Couldn't load the changes of this file: ") + DrevanKit::APIError::badStatus(500).what());
  EXPECT_NE(list->section()->findChild<QWidget*>("inline-diff-body"), nullptr);
  savePictures(&view, "git-graph-inline");

  // Keys reach the model: Left closes the section.
  list->setFocus();
  QTest::keyClick(list, Qt::Key_Left);
  settle();
  EXPECT_FALSE(model->expandedHash());

  // A commit of 26 files shows the too-big row.
  const QRect firstRow = list->rowRect(0);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, firstRow.center());
  settle();
  // The 3000 + 200 = 3200 lines are within the limit of 4000, so it is the 26th file alone that
  // makes the commit too big.
  fake.details[1]->succeed(detailOf("f1", 26, 3000, 200));
  settle();
  ASSERT_NE(list->section(), nullptr);
  EXPECT_NE(list->section()->findChild<QPushButton*>("git-graph-inline-toobig-f1"), nullptr);
  savePictures(&view, "git-graph-too-big");

  // Press and hold: the choice dialog with both diffs for a commit on HEAD's line.
  model->askDiffChoice(model->displayedCommits()[2]);
  settle();
  ASSERT_NE(view.choiceDialog(), nullptr);
  EXPECT_NE(view.choiceDialog()->findChild<QPushButton*>("git-graph-confirm-through"), nullptr);
  savePictures(view.choiceDialog(), "git-graph-choice");
  view.choiceDialog()->findChild<QPushButton*>("git-graph-confirm-single")->click();
  settle();
  // The answer clears the pending choice in the model and opens the diff; the dialogs only mirror
  // the model's state.
  EXPECT_FALSE(model->pendingChoice());
  ASSERT_NE(view.diffDialog(), nullptr);
  savePictures(view.diffDialog(), "git-graph-diff-sheet");
  // Closing the dialog from the widget side has to reach the model too, or the cover would still
  // count as open.
  view.diffDialog()->reject();
  settle();
  EXPECT_FALSE(model->diffCover());

  // The detail sheet from the context menu's "Show details": loading, then the files.
  model->openDetailSheet(model->displayedCommits()[1]);
  settle();
  ASSERT_NE(view.detailDialog(), nullptr);
  EXPECT_NE(view.detailDialog()->findChild<QWidget*>("git-graph-detail-single-diff"), nullptr);
  EXPECT_NE(view.detailDialog()->findChild<QWidget*>("git-graph-detail-through-diff"), nullptr);
  EXPECT_NE(view.detailDialog()->findChild<QWidget*>("git-graph-detail-refs"), nullptr);
  view.detailDialog()->resize(480, 560);
  savePictures(view.detailDialog(), "git-graph-detail-sheet");
  view.detailDialog()->findChild<QPushButton*>("git-graph-detail-close")->click();
  settle();
  EXPECT_FALSE(model->detailSheet());
}

// The menu for a commit off HEAD's line: no entry for the diff through to the working state. The
// details entry comes in addition to the two the model's contextMenu() gives for such a commit.
TEST_F(GitGraphViewTest, ContextMenuItems) {
  auto model = makeModel();
  GitGraphView view(model, {});
  view.resize(560, 360);
  view.show();
  settle();
  fake.graphs[0]->succeed(graphOf(history()));
  settle();
  // s1 has no row on the current branch. The menu is built from the commit passed in, not from a
  // row under the point.
  view.showContextMenu(history()[3], QPoint(50, 50));
  settle();
  // The call above returns while the menu is still open, so it can be found, read and closed here.
  auto* menu = view.findChild<QMenu*>("git-graph-context-menu");
  ASSERT_NE(menu, nullptr);
  QStringList names;
  for (QAction* a : menu->actions()) {
    if (!a->isSeparator()) names << a->objectName();
  }
  EXPECT_EQ(names, (QStringList{"git-graph-ctx-single-s1", "git-graph-ctx-copy-sha-s1", "git-graph-ctx-details-s1"}));
  menu->close();
}

// The directory menu's entries are normalised and unique; a return to the foreground reloads only a graph on screen;
// each row in view is a list item of its own for assistive technology; the inline diff and the rows follow the
// window's text scale.
TEST_F(GitGraphViewTest, RecentsForegroundRowsReadOutAndTextScale) {
  // The text scale is stored in the user defaults, so these are pointed at a temporary directory
  // before the scale is made; the user's own settings are neither read nor changed.
  testsupport::TempDir dir;
  platform::ScopedUserDefaultsRoot root(dir.path());
  QWidget window;
  AppTextScaleRoot scale(&window, platform::UserDefaults::suite("dev.orvek.tests.gitgraphscale"));
  auto* layout = new QVBoxLayout(&window);
  // The trailing slash is there for the directory menu: "/home/u/app/" has to match the recent
  // "/home/u/app", "/srv/x/" and "/srv/x" have to become one entry, and the empty one has to go.
  auto model = makeModel(std::string("/home/u/app/"));
  auto* view = new GitGraphView(model, {.embeddedInWindow = true,
                                        .recents = [] { return std::vector<std::string>{"/home/u/app", "/srv/x/", "", "/srv/x"}; },
                                        .pickDirectory = [](std::function<void(std::string)>) {}});
  layout->addWidget(view);
  window.resize(640, 420);
  window.show();
  settle();
  ASSERT_EQ(fake.graphs.size(), 1u);
  auto* dirMenu = view->findChild<QToolButton*>("git-graph-choose-dir")->menu();
  Q_EMIT dirMenu->aboutToShow();
  QStringList dirs;
  for (QAction* a : dirMenu->actions()) dirs << (a->isSeparator() ? "-" : a->text() + (a->isChecked() ? "*" : ""));
  EXPECT_EQ(dirs, (QStringList{"/home/u/app*", "/srv/x", "-", "Choose\u2026"}));

  // Active again before any graph arrived: no second load.
  Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
  settle();
  EXPECT_EQ(fake.graphs.size(), 1u);
  fake.graphs[0]->succeed(graphOf(history(), std::string("main")));
  settle();
  // Leaving the foreground must not load; only the return does.
  Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
  settle();
  EXPECT_EQ(fake.graphs.size(), 1u);
  Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
  settle();
  ASSERT_EQ(fake.graphs.size(), 2u);
  EXPECT_TRUE(view->list()->isVisible()) << "the graph stays while it reloads";
  fake.graphs[1]->succeed(graphOf(history(), std::string("main")));
  settle();

  // One list item per row in view, with the row's label and identifier; the selected one is HEAD's.
  auto* list = view->list();
  // The interface is asked for once and used to the end of the test, so its children have to
  // follow the list through reloads and scrolling.
  QAccessibleInterface* items = QAccessible::queryAccessibleInterface(list);
  ASSERT_NE(items, nullptr);
  EXPECT_EQ(items->role(), QAccessible::List);
  ASSERT_EQ(items->childCount(), 5);
  QStringList ids;
  // The stable identifier is read from UserText, while Name holds the spoken sentence.
  for (int i = 0; i < items->childCount(); ++i) ids << items->child(i)->text(QAccessible::UserText);
  EXPECT_EQ(ids, (QStringList{"git-graph-row-f1", "git-graph-row-h1", "git-graph-row-m1", "git-graph-row-m2",
                              "git-graph-row-m3"}));
  QAccessibleInterface* head = items->child(1);
  EXPECT_EQ(head->role(), QAccessible::ListItem);
  EXPECT_EQ(head->text(QAccessible::Name), "Commit h1. Merge branch 'feature/flags'. by Ada.");
  EXPECT_TRUE(head->state().selected);
  EXPECT_FALSE(items->child(0)->state().selected);
  EXPECT_EQ(items->focusChild(), head);
  EXPECT_EQ(items->indexOfChild(head), 1);
  // The identifier leads back to the index of the displayed row; a commit that the branch filter
  // hides gives -1.
  EXPECT_EQ(list->rowNamed("git-graph-row-m1"), 2);
  EXPECT_EQ(list->rowNamed("git-graph-row-s1"), -1);

  // At 1.5 the inline diff is drawn at 18 points and the rows grow to hold their two lines.
  scale.scale.set(1.5);
  settle();
  // A lower bound only, since the height needed for two lines depends on the font.
  EXPECT_GE(list->rowHeight(), GitGraphList::kRowHeight);
  model->activateRow(model->displayedCommits()[2]);
  settle();
  // The detail is built in place by a lambda called at once: detailOf() with no files, then one
  // file whose counts match the totals of 1 and 1.
  fake.details[0]->succeed([] {
    GitCommitDetail d = detailOf("m1", 0, 1, 1);
    d.files = {{"a.txt", 1, 1, false}};
    return d;
  }());
  settle();
  ASSERT_EQ(fake.fileDiffs.size(), 1u);
  GitFileDiffContent content;
  content.oldContent = "a\n";
  content.newContent = "b\n";
  fake.fileDiffs[0]->succeed(content);
  settle();
  // As above, work on the thread pool has to finish between two settles before the diff's rows can
  // be looked at.
  QThreadPool::globalInstance()->waitForDone();
  settle();
  ASSERT_NE(list->section(), nullptr);
  auto* rows = list->section()->findChild<DiffRowList*>();
  ASSERT_NE(rows, nullptr);
  EXPECT_DOUBLE_EQ(rows->fontSize(), 18);
  // Puts back the normal scale and closes the section, so the focus and paging steps below start
  // from a plain list.
  scale.scale.set(1.0);
  model->collapseInline();
  settle();

  // Shown again (its tab became active), the list has the keyboard focus without a click.
  QLineEdit elsewhere;
  // The layout makes this stack object a child of the window. It is declared after the window and
  // so destroyed first, which takes it off the window before the window deletes its children.
  layout->addWidget(&elsewhere);
  view->hide();
  // The focus is moved away while the view is hidden, so finding it on the list afterwards shows
  // that the view took it when shown.
  elsewhere.setFocus();
  settle();
  view->show();
  settle();
  EXPECT_TRUE(list->hasFocus());
  layout->removeWidget(&elsewhere);

  // A full page ends in "Load 500 more…", read out once it is scrolled into view.
  std::vector<GitGraphCommit> page;
  // A chain from HEAD c0 to its parent c1 and so on, so the branch filter keeps every commit. The
  // count equals the first page's limit, which is what makes the model offer more.
  for (int i = 0; i < GitGraphModel::kFirstPage; ++i) {
    page.push_back(graphtest::commit("c" + std::to_string(i), {"c" + std::to_string(i + 1)}, i == 0));
  }
  QTest::keyClick(list, Qt::Key_F5);
  settle();
  ASSERT_EQ(fake.graphs.size(), 3u) << "the refresh key reloads";
  fake.graphs[2]->succeed(graphOf(page));
  settle();
  ASSERT_TRUE(model->offersLoadMore());
  EXPECT_FALSE(list->loadMoreInView());
  // The list's accessible children are those in view, so the button can be found only after
  // scrolling to the end. There the button is last and c199, the 200th commit counted from c0,
  // comes just before it.
  list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
  settle();
  ASSERT_TRUE(list->loadMoreInView());
  QAccessibleInterface* last = items->child(items->childCount() - 1);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->text(QAccessible::UserText), "git-graph-load-more");
  EXPECT_EQ(last->role(), QAccessible::Button);
  EXPECT_EQ(items->child(items->childCount() - 2)->text(QAccessible::UserText), "git-graph-row-c199");
}

}  // namespace

namespace {

// Collects the regions the viewport repaints.
class PaintRecorder : public QObject {
 public:
  // Grows with each paint event until the filter is removed.
  QRegion painted;
  // Returning false lets the event go on to the viewport, which still paints as usual. The cast is
  // valid because the type was tested first.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(event)->region();
    return false;
  }
};

}  // namespace

// The open commit's section grows after it is shown (its rows arrive): the rows below it are drawn again where they
// now are, not left standing where they were.
TEST_F(GitGraphViewTest, AnInlineSectionThatGrowsRedrawsTheRowsBelowIt) {
  // Same start as in the list test: h1 is row 1 and its one file keeps the section short. The
  // file's diff is left unanswered.
  auto model = makeModel();
  GitGraphView view(model, {.embeddedInWindow = true});
  view.resize(640, 520);
  view.show();
  settle();
  fake.graphs[0]->succeed(graphOf(history(), std::string("main")));
  settle();
  auto* list = view.list();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->rowRect(1).center());
  settle();
  ASSERT_EQ(fake.details.size(), 1u);
  GitCommitDetail detail = detailOf("h1", 0, 1, 1);
  detail.files = {{"docs/flags.md", 1, 1, false}};
  fake.details[0]->succeed(detail);
  settle();
  QThreadPool::globalInstance()->waitForDone();
  settle();
  ASSERT_NE(list->section(), nullptr);
  // Taken after everything has settled, so that any later shift of row 2 comes from the widget
  // added below.
  const QRect nextBefore = list->rowRect(2);

  PaintRecorder recorder;
  // Installed after the first painting, so the region holds only what is drawn from here on.
  list->viewport()->installEventFilter(&recorder);
  // More content in the section, as when its rows come.
  auto* grown = new QWidget(list->section());
  // The fixed height makes the growth certain and independent of fonts. The section owns the
  // widget as its parent.
  grown->setFixedHeight(60);
  ASSERT_NE(list->section()->layout(), nullptr);
  list->section()->layout()->addWidget(grown);
  // The growth passes from the section's layout to its size and then to the place of the rows,
  // each step by way of posted events, so the queue is drained several times over.
  for (int i = 0; i < 5; ++i) settle();
  const QRect next = list->rowRect(2);
  ASSERT_GT(next.top(), nextBefore.top()) << "the section grew";
  // QRect::bottom() is the last pixel inside the rectangle, so one more gives the first pixel
  // below the section, where the next row has to begin without a gap or an overlap.
  EXPECT_EQ(list->section()->geometry().bottom() + 1, next.top());
  EXPECT_TRUE(recorder.painted.contains(next)) << "the next row is drawn at its new place";
  list->viewport()->removeEventFilter(&recorder);
}

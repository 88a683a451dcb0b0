// The diff viewer screen's widget against a loopback agent: the continuous list keeps live panes only around what is
// in view and pins the top file's header, the floating navigation bar of a screen of its own, the window's plain keys
// through the app's event monitors, the directory menu's choices and the counters, and the chunk flash of the rows.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QThreadPool>
#include <QtCore/QVariantAnimation>
#include <QtGui/QWheelEvent>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <memory>
#include <set>
#include <string>
#include <utility>

#include "App/DiffViewer/DiffDisplayOptions.h"
#include "App/DiffViewer/DiffFileEntry.h"
#include "App/DiffViewer/DiffRowList.h"
#include "App/DiffViewer/StyledLineText.h"
#include "App/DiffViewer/TolverDiffViewerView.h"
#include "App/Look/AppStyle.h"
#include "App/Networking/API/APIClient.h"
#include "Platform/UserDefaults.h"
#include "Platform/Widgets/AppEventMonitors.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/ScratchDefaults.h"
#include "App/Look/LineField.h"

using namespace orvek;

namespace {

using orvek::PullToRefresh;
using orvek::TolverDiffViewerView;

class WidgetAuth : public orvek::AuthSource {
 public:
  std::optional<std::string> mirroredToken(const std::optional<std::string>&) const override { return std::string("t"); }
  std::optional<std::string> activeID() const override { return std::string("acct"); }
  std::vector<std::string> accountIDs() const override { return {"acct"}; }
};

std::string lines(int file, bool changed, int count) {
  std::string text;
  if (count <= 12) {
    for (int line = 0; line < count; ++line) {
      text += "line " + std::to_string(line) + " of " + std::to_string(file) + (changed && line == 5 ? " changed" : "");
      text += "\\n";
    }
    return text;
  }
  // Longer files read like code (lines long enough to wrap beside each other), with a change near the top, the middle
  // and the end.
  for (int line = 0; line < count; ++line) {
    const bool edit = changed && (line == 3 || line == count / 2 || line == count - 4);
    text += "func step" + std::to_string(file) + "_" + std::to_string(line) +
            "(ctx context.Context, values []int, offset int) (int, error) { return sum(values) " + (edit ? "* " : "+ ") +
            std::to_string(line) + " + offset, ctx.Err() }";
    text += "\\n";
  }
  return text;
}

// The working changes of `count` files, each with one changed line in 12 (three changes in longer files).
struct ManyFilesAgent {
  testsupport::LoopbackHttpServer server;
  explicit ManyFilesAgent(int count, int lineCount = 12) {
    std::string files = "[";
    for (int i = 0; i < count; ++i) {
      if (i) files += ",";
      files += R"({"path":"src/f)" + std::to_string(1000 + i) +
               R"(.txt","status":"modified","additions":1,"deletions":1,"isGenerated":false})";
    }
    files += "]";
    server.route("GET", "/api/git/diffs",
                 testsupport::HttpReply::json(200, R"({"gitRoot":"/repo","diffs":[{"id":"working","message":"",)"
                                                   R"("author":"","timestamp":"2026-01-02T03:04:05Z","filesCount":)" +
                                                       std::to_string(count) + R"(,"additions":1,"deletions":1}]})"));
    server.route("GET", "/api/git/diffs/working/files", testsupport::HttpReply::json(200, files));
    server.setFallback([lineCount](const testsupport::RecordedRequest& r) {
      const auto at = r.path.rfind("/f");
      const int n = at == std::string::npos ? 0 : std::atoi(r.path.c_str() + at + 2);
      return testsupport::HttpReply::json(200, R"({"path":"f","oldContent":")" + lines(n, false, lineCount) +
                                                   R"(","newContent":")" + lines(n, true, lineCount) + "\"}");
    });
  }
};

class ViewerWidgetBase : public ::testing::Test {
 protected:
  ViewerWidgetBase(int files, int lineCount) : agent(files, lineCount) {}
  // A closed viewer leaves the file loads it started to run to their end (their replies are dropped): they end
  // before the agent goes. A viewer counts as settled before the loads its file list starts on the next turn.
  ~ViewerWidgetBase() override {
    EXPECT_TRUE(pumpUntil([this] { return agent.server.clientRequestsInFlight().empty(); }));
  }

  std::unique_ptr<TolverDiffViewerView> open(bool embedded, bool pageMode, orvek::TolverDiffViewerHost host = {},
                                             std::shared_ptr<orvek::DiffModeBridge> bridge = nullptr) {
    scratch.defaults().set(orvek::DiffDisplaySettings::pageModeKey, pageMode);
    orvek::TolverDiffViewerModel::Inputs in;
    in.api = std::make_shared<orvek::APIClient>(agent.server.baseUrl(), std::make_shared<WidgetAuth>());
    in.drevanURL = agent.server.baseUrl();
    in.initialCwd = std::string("/repo");
    in.embeddedInWindow = embedded;
    in.modeBridge = std::move(bridge);
    auto view = std::make_unique<TolverDiffViewerView>(std::move(in), scratch.defaults(), nullptr, std::move(host));
    view->resize(1100, 700);
    view->show();
    return view;
  }
  template <class F>
  bool pumpUntil(F done) {
    // Replies come from the agent's own thread: wait for them, up to a generous bound.
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < 30000) {
      QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
      QThreadPool::globalInstance()->waitForDone(1);
    }
    return done();
  }
  // Until the viewer is at rest: the pool's work handed back and nothing queued for a later turn.
  // The pool has to be idle at two checks in a row, with a turn between them to take in what its last work posted.
  bool rested(TolverDiffViewerView& v) {
    bool idleBefore = false;
    bool rest = false;
    pumpUntil([&] {
      const bool idle = QThreadPool::globalInstance()->activeThreadCount() == 0;
      rest = idle && idleBefore && v.atRest();
      idleBefore = idle;
      return rest;
    });
    return rest;
  }
  static bool settled(TolverDiffViewerView& v) {
    const auto& m = v.model();
    return m.didLoad() && !m.loadingList() && m.loadingFiles().empty() && !m.entries().empty();
  }
  // An embedded continuous viewer with every file of the change loaded and drawn once.
  std::unique_ptr<TolverDiffViewerView> openWithAllFiles(std::size_t files) {
    auto view = open(true, false);
    if (!pumpUntil([&] { return settled(*view); })) return nullptr;
    auto& m = view->model();
    m.showAllFiles();
    if (!pumpUntil([&] { return m.loadingFiles().empty() && m.fileContents().size() == files; })) return nullptr;
    view->renderNow();
    return view;
  }

  testsupport::ScratchDefaults scratch;
  ManyFilesAgent agent;
};

class ViewerWidgetTest : public ViewerWidgetBase {
 protected:
  ViewerWidgetTest() : ViewerWidgetBase(120, 12) {}
};

// Continuous mode over files of 40 lines, as many as the parameter.
class ContinuousScrollTest : public ViewerWidgetBase, public ::testing::WithParamInterface<int> {
 protected:
  ContinuousScrollTest() : ViewerWidgetBase(GetParam(), 40) {}
};

}  // namespace

TEST_F(ViewerWidgetTest, ContinuousListKeepsPanesOnlyAroundTheVisibleStripAndPinsTheTopHeader) {
  auto view = open(true, false);
  ASSERT_TRUE(pumpUntil([&] { return settled(*view); }));
  view->model().showAllFiles();
  ASSERT_TRUE(pumpUntil([&] { return view->model().loadingFiles().empty() && view->model().fileContents().size() == 120; }));
  view->renderNow();
  auto* list = view->continuousScroll();
  const auto live = view->shownPanes().size();
  EXPECT_GT(live, 0u);
  EXPECT_LT(live, 40u) << "only the panes around the visible strip are made";
  EXPECT_EQ(view->stickyHeader(), nullptr) << "no header has reached the top yet";
  EXPECT_EQ(view->floatingBar()->isVisible(), false) << "an embedded screen has its bar group instead";

  // Far down the list: still a handful of panes, and the file at the top keeps its header pinned.
  auto* bar = list->verticalScrollBar();
  bar->setValue(bar->maximum() / 2);
  ASSERT_TRUE(rested(*view));
  view->renderNow();
  EXPECT_LT(view->shownPanes().size(), 40u);
  ASSERT_TRUE(view->model().topFileID());
  ASSERT_NE(view->stickyHeader(), nullptr);
  EXPECT_EQ(view->stickyHeader()->y(), 0);
  EXPECT_EQ(view->stickyHeader()->property("entryID").toString().toStdString(), *view->model().topFileID());

  // A jump far away makes the target's pane and brings it to the top.
  const auto target = view->model().entries()[100].id();
  view->model().jumpToEntry(target);
  // Its pane is among those made already: the list glides there.
  ASSERT_TRUE(pumpUntil([&] { return view->scrollAnimation() != nullptr; }));
  EXPECT_EQ(view->scrollAnimation()->duration(), 220);
  EXPECT_EQ(view->scrollAnimation()->easingCurve().type(), QEasingCurve::InOutQuad);
  ASSERT_TRUE(pumpUntil([&] { return view->scrollAnimation() == nullptr; }));
  bool found = false;
  for (QWidget* pane : view->shownPanes()) {
    if (pane->property("entryID").toString().toStdString() == target) {
      found = true;
      EXPECT_NEAR(pane->y(), 0, 2);
    }
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(view->model().topFileID(), target);
}

// The reader scrolls while the list glides to a file picked: the reader's scroll wins, and the glide neither goes on
// nor pulls the list back to the file when it would have ended.
TEST_F(ViewerWidgetTest, AReadersScrollDuringAGlideTakesOverFromIt) {
  auto view = openWithAllFiles(120);
  ASSERT_TRUE(view);
  auto& m = view->model();
  auto* bar = view->continuousScroll()->verticalScrollBar();
  bar->setValue(bar->maximum() / 2);
  ASSERT_TRUE(rested(*view));
  const auto target = m.entries()[100].id();
  m.jumpToEntry(target);
  ASSERT_TRUE(pumpUntil([&] { return view->scrollAnimation() != nullptr; }));
  // A notch of the wheel's worth up, as the glide sets off down.
  const int place = bar->value() - 120;
  bar->setValue(place);
  EXPECT_EQ(view->scrollAnimation(), nullptr) << "the glide stops at the reader's scroll";
  // The file at the top of the list where the reader put it, and where its top stands. Files above it that get their
  // rows meanwhile change the list's length above, and so the scroll bar's value, but not what the reader sees.
  const auto fileAtTop = [&]() -> std::pair<std::string, int> {
    for (QWidget* pane : view->shownPanes()) {
      if (pane->y() <= 0 && pane->y() + pane->height() > 0) {
        return {pane->property("entryID").toString().toStdString(), pane->y()};
      }
    }
    return {};
  };
  const auto readers = fileAtTop();
  ASSERT_FALSE(readers.first.empty());
  // Longer than the glide would have taken.
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < 500) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    QThreadPool::globalInstance()->waitForDone(1);
  }
  ASSERT_TRUE(rested(*view));
  const auto now = fileAtTop();
  EXPECT_EQ(now.first, readers.first) << "the list stays where the reader put it";
  EXPECT_NEAR(now.second, readers.second, view->continuousScroll()->viewport()->height() / 2)
      << "the list stays where the reader put it";
  EXPECT_NE(now.first, target) << "the glide did not pull the list to the file";
}

// A file whose rows arrive in the list stands as tall as its header and rows at once. Rows are first laid out while
// the list that shows them is still hidden (at a narrow width: many times too tall) and again at the list's width;
// a file measured between the two kept thousands of pixels of blank room under its rows until a later turn, and
// keeping the reader's place inside that room then moved the list by a dozen files.
TEST_F(ViewerWidgetTest, AFilesRowsTakeTheirOwnHeightInTheListAsTheyArrive) {
  std::set<QObject*> watched;
  int checked = 0;
  auto view = openWithAllFiles(120);
  ASSERT_TRUE(view);
  // Each file body in the list, as its rows are shown: the list has measured and placed its pane by then.
  const auto watchBodies = [&] {
    for (QWidget* pane : view->shownPanes()) {
      auto* body = pane->findChild<orvek::DiffFileEntryBody*>();
      if (!body || !watched.insert(body).second) continue;
      QObject::connect(body, &orvek::DiffFileEntryBody::rowsShown, view.get(), [&, body, pane] {
        auto* header = pane->findChild<orvek::DiffFileHeader*>();
        ASSERT_NE(header, nullptr);
        EXPECT_NEAR(pane->height(), header->height() + body->rowList()->height(), 4)
            << pane->property("entryID").toString().toStdString() << " has room beyond its rows";
        ++checked;
      });
    }
  };
  watchBodies();
  // Far down, where no file's rows were made yet: the panes that left the top take the files there, and new ones
  // are made beside them.
  auto* bar = view->continuousScroll()->verticalScrollBar();
  bar->setValue(bar->maximum() / 2);
  watchBodies();
  const auto showRows = [&] {
    for (QWidget* pane : view->shownPanes()) {
      auto* body = pane->findChild<orvek::DiffFileEntryBody*>();
      if (body && !(body->shows() == orvek::FileBodyShows::rows && body->rowList()->content().rows)) return false;
    }
    return true;
  };
  ASSERT_TRUE(pumpUntil(showRows));
  ASSERT_TRUE(rested(*view));
  EXPECT_GT(checked, 0) << "rows arrived for files in view";
}

// Scrolling the whole list down and back up: panes that left the reach are taken again by the files coming into it
// (far fewer are made than files pass by), and every pane shows its own file: its header, its rows, and a viewed
// file's fold, never those of the file it showed before.
TEST_F(ViewerWidgetTest, PanesThatLeftTheReachShowTheFilesComingIntoItAsTheirOwn) {
  auto view = openWithAllFiles(120);
  ASSERT_TRUE(view);
  auto& m = view->model();
  // The first file viewed (folded): the pane that showed it later shows an unviewed file.
  const auto viewedID = m.entries()[0].id();
  m.toggleViewed(viewedID);
  ASSERT_TRUE(rested(*view));
  auto* bar = view->continuousScroll()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  const int step = view->continuousScroll()->viewport()->height();
  const auto madeBefore = view->continuousPanesMade();
  int checked = 0;
  // Each pane in view as its file shows it.
  const auto checkPanes = [&](int at) {
    for (QWidget* pane : view->shownPanes()) {
      ASSERT_TRUE(pane->isVisible());
      const auto id = pane->property("entryID").toString().toStdString();
      const NDVEntry* entry = nullptr;
      for (const auto& e : m.entries()) {
        if (e.id() == id) entry = &e;
      }
      ASSERT_NE(entry, nullptr) << "a pane in view shows no entry (at " << at << ")";
      ASSERT_TRUE(entry->isFile());
      auto* header = pane->findChild<orvek::DiffFileHeader*>();
      auto* body = pane->findChild<orvek::DiffFileEntryBody*>();
      ASSERT_TRUE(header && body);
      EXPECT_EQ(header->file().path, entry->file()->path) << "at " << at;
      const bool folded = m.isMarkedViewed(*entry);
      EXPECT_EQ(body->isVisible(), !folded) << entry->file()->path << " at " << at;
      EXPECT_EQ(header->viewedBox()->property("accessibleValue").toString(), folded ? "1" : "0") << entry->file()->path;
      if (folded) continue;
      EXPECT_EQ(body->shows(), orvek::FileBodyShows::rows) << entry->file()->path << " at " << at;
      const auto& content = body->rowList()->content();
      ASSERT_TRUE(content.rows) << entry->file()->path << " at " << at;
      EXPECT_EQ(content.entryID, id);
      EXPECT_EQ(content.path, entry->file()->path);
      // The rows are the file's own: its changed line reads "line 5 of <its number> changed".
      const auto number = entry->file()->path.substr(5, 4);
      bool ownLine = false;
      for (const auto& row : *content.rows) {
        std::vector<const orvek::StyledLine*> sides;
        if (const auto* line = row.line()) sides.push_back(line);
        if (const auto* pair = row.pair()) {
          if (pair->left) sides.push_back(&*pair->left);
          if (pair->right) sides.push_back(&*pair->right);
        }
        for (const auto* side : sides) {
          ownLine = ownLine || orvek::styledLineText(*side, false).text.contains(QString::fromStdString("of " + number + " changed"));
        }
      }
      EXPECT_TRUE(ownLine) << entry->file()->path << " at " << at;
      ++checked;
    }
  };
  // Until every pane in view shows its own file's rows (or its fold): on a busy machine the rows of the files that
  // came in are still being made on the pool for a while.
  const auto panesCaughtUp = [&] {
    for (QWidget* pane : view->shownPanes()) {
      const auto id = pane->property("entryID").toString().toStdString();
      auto* body = pane->findChild<orvek::DiffFileEntryBody*>();
      if (!body) return false;
      bool folded = false;
      for (const auto& e : m.entries()) {
        if (e.id() == id) folded = m.isMarkedViewed(e);
      }
      if (folded) continue;
      if (body->shows() != orvek::FileBodyShows::rows) return false;
      const auto& content = body->rowList()->content();
      if (!content.rows || content.entryID != id) return false;
    }
    return true;
  };
  const auto scrollTo = [&](int at) {
    bar->setValue(at);
    ASSERT_TRUE(rested(*view));
    ASSERT_TRUE(pumpUntil(panesCaughtUp)) << "the panes in view at " << at << " never showed their files' rows";
    checkPanes(at);
  };
  for (int at = 0; at < bar->maximum(); at += step) scrollTo(at);
  for (int at = bar->maximum(); at > 0; at -= step) scrollTo(at);
  scrollTo(0);
  EXPECT_GT(checked, 120);
  // Down and up again passes every file twice; the panes made stay a few screens' worth.
  EXPECT_LT(view->continuousPanesMade() - madeBefore, 60u);
}

TEST_F(ViewerWidgetTest, AScreenOfItsOwnHasTheFloatingBarWithItsCounter) {
  auto view = open(false, true);
  ASSERT_TRUE(pumpUntil([&] { return settled(*view); }));
  view->renderNow();
  auto* floating = view->floatingBar();
  ASSERT_TRUE(floating->isVisible());
  auto* counter = floating->findChild<QLabel*>("tolver-diff-float-counter");
  ASSERT_NE(counter, nullptr);
  EXPECT_EQ(counter->text(), "1/120");
  EXPECT_EQ(counter->accessibleName(), "Entry 1/120");
  auto* prev = floating->findChild<QToolButton*>("tolver-diff-prev-file");
  auto* next = floating->findChild<QToolButton*>("tolver-diff-next-file");
  EXPECT_FALSE(prev->isEnabled());
  EXPECT_TRUE(next->isEnabled());
  QTest::mouseClick(next, Qt::LeftButton);
  pumpUntil([&] { return counter->text() == "2/120"; });
  view->renderNow();
  EXPECT_EQ(counter->text(), "2/120");
  EXPECT_EQ(floating->y() + floating->height(), view->content()->height() - 18);
  // A file page has the minimap strip beside its rows once they show.
  ASSERT_NE(view->minimapStrip(), nullptr);
  EXPECT_TRUE(pumpUntil([&] {
    view->renderNow();
    return view->minimapStrip()->isVisible();
  }));
  // Pictures of the bar over a page, in both schemes.
  const QPalette before = QApplication::palette();
  QDir().mkpath(QCoreApplication::applicationDirPath() + QStringLiteral("/../ui-pictures"));
  for (const auto scheme : {orvek::ColorScheme::light, orvek::ColorScheme::dark}) {
    QApplication::setPalette(orvek::paletteFor(scheme));
    ASSERT_TRUE(rested(*view));
    view->renderNow();
    ASSERT_TRUE(rested(*view));
    view->grab().save(QCoreApplication::applicationDirPath() + QStringLiteral("/../ui-pictures/diff-viewer-floating-nav-") +
                      (scheme == orvek::ColorScheme::dark ? QStringLiteral("dark.png") : QStringLiteral("light.png")));
  }
  QApplication::setPalette(before);
  // Plain keys belong to a screen embedded in a main window.
  view->setFocus();
  QTest::keyClick(view.get(), Qt::Key_Greater, Qt::ShiftModifier);
  pumpUntil([&] { return view->model().currentPageIndex() == 1; });
  EXPECT_EQ(view->model().currentPageIndex(), 1);
}

TEST_F(ViewerWidgetTest, WindowKeysReachTheEmbeddedScreenButNotATextField) {
  platform::AppEventMonitors monitors;
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* field = new QLineEdit(&window);
  auto* other = new QPushButton(QStringLiteral("Elsewhere"), &window);
  layout->addWidget(field);
  layout->addWidget(other);
  orvek::TolverDiffViewerHost host;
  host.eventMonitors = &monitors;
  auto view = open(true, true, host);
  layout->addWidget(view.get());
  window.resize(1100, 800);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(pumpUntil([&] { return settled(*view); }));
  if (!pumpUntil([&] { return view->takesWindowKeys(); })) GTEST_SKIP() << "the platform gives no active window";
  other->setFocus();
  QTest::keyClick(other, Qt::Key_Greater, Qt::ShiftModifier);
  EXPECT_EQ(view->model().currentPageIndex(), 1);
  field->setFocus();
  QTest::keyClick(field, Qt::Key_Greater, Qt::ShiftModifier);
  EXPECT_EQ(view->model().currentPageIndex(), 1);
  EXPECT_EQ(field->text(), ">");
  // Ctrl+\ toggles the file list from anywhere in the window.
  const bool before = view->model().showFileList();
  other->setFocus();
  QTest::keyClick(other, Qt::Key_Backslash, Qt::ControlModifier);
  EXPECT_NE(view->model().showFileList(), before);
}

TEST(DiffViewerTexts, DirectoryChoicesAndCounters) {
  using orvek::directoryMenuChoices;
  EXPECT_EQ(directoryMenuChoices("/repo/", {"/a", "/repo", "/b/"}), (std::vector<std::string>{"/repo", "/a", "/b"}));
  EXPECT_EQ(directoryMenuChoices("", {"/a", ""}), (std::vector<std::string>{"/a"}));
  std::vector<std::string> many;
  for (int i = 0; i < 14; ++i) many.push_back("/d" + std::to_string(i));
  EXPECT_EQ(directoryMenuChoices("/x", many).size(), 11u);  // the current one and ten recent ones

  orvek::GitCommitMessage message;
  message.hash = "abc";
  orvek::GitFileInfo a, b, c;
  a.path = "a";
  b.path = "b";
  c.path = "c";
  const std::vector<orvek::NDVEntry> entries{{message}, {a}, {b}, {c}};
  EXPECT_EQ(orvek::navCounterText(entries, 2), "File 2 of 3");
  EXPECT_EQ(orvek::navCounterText(entries, 0), "Commit 1 of 1");
  EXPECT_EQ(orvek::navCounterText({}, 0), "");
  EXPECT_EQ(orvek::compactCounterText(entries.size(), 2), "3/4");
  EXPECT_EQ(orvek::compactCounterText(12, 2), "3/12");
}

TEST(DiffRowListFlash, AFlashLightsOneChunkAndARepeatRestartsIt) {
  orvek::DiffRowList list;
  EXPECT_FALSE(list.flashingChunk());
  list.flashChunk(2);
  EXPECT_EQ(list.flashingChunk(), 2);
  EXPECT_GT(list.flashOpacity(), 0);
  list.flashChunk(2);
  EXPECT_EQ(list.flashingChunk(), 2);
  list.flashChunk(1);
  EXPECT_EQ(list.flashingChunk(), 1);
}

namespace {

orvek::GitDiffInfo commit(std::string id, bool mergeBase = false) {
  orvek::GitDiffInfo d;
  d.id = std::move(id);
  d.message = "m " + d.id;
  if (mergeBase) d.isMergeBase = true;
  return d;
}

std::vector<orvek::GitDiffInfo> commits(int count, int mergeBase = -1) {
  std::vector<orvek::GitDiffInfo> out;
  for (int i = 0; i < count; ++i) out.push_back(commit("c" + std::to_string(i), i == mergeBase));
  return out;
}

}  // namespace

TEST(RangePickerRules, RowsDimmingRangesAndWhatApplyHandsOver) {
  using Picker = orvek::TolverRangePickerView;
  using Mode = Picker::Mode;
  struct Rows {
    int count;
    int mergeBase;
    std::size_t shown;
    std::size_t dimmed;
  } rows[] = {{100, -1, 30, 0}, {100, 3, 14, 96}, {100, 55, 60, 44}, {5, -1, 5, 0}};
  for (const auto& r : rows) {
    const auto diffs = commits(r.count, r.mergeBase);
    EXPECT_EQ(Picker::visibleDiffs(diffs).size(), r.shown) << r.count << "/" << r.mergeBase;
    EXPECT_EQ(Picker::idsBelowMergeBase(diffs).size(), r.dimmed) << r.count << "/" << r.mergeBase;
  }
  // Two working entries: one row, the first, on top.
  auto withWorking = commits(3);
  auto working = commit("working");
  working.message = "first";
  auto second = working;
  second.message = "second";
  withWorking.insert(withWorking.begin() + 1, working);
  withWorking.push_back(second);
  const auto visible = Picker::visibleDiffs(withWorking);
  ASSERT_EQ(visible.size(), 4u);
  EXPECT_EQ(visible[0].message, "first");

  EXPECT_EQ(Picker::modeFor(std::nullopt, std::nullopt), Mode::throughNow);
  EXPECT_EQ(Picker::modeFor(std::string("working"), std::nullopt), Mode::single);
  EXPECT_EQ(Picker::modeFor(std::string("c1"), std::string("self")), Mode::single);
  EXPECT_EQ(Picker::modeFor(std::string("c1"), std::string("other")), Mode::throughNow);

  // Through now with the fourth row pending lights the rows above it; single lights the pending row alone.
  EXPECT_TRUE(Picker::isInRange(visible, std::string("c1"), Mode::throughNow, "working"));
  EXPECT_TRUE(Picker::isInRange(visible, std::string("c1"), Mode::throughNow, "c0"));
  EXPECT_FALSE(Picker::isInRange(visible, std::string("c1"), Mode::throughNow, "c2"));
  EXPECT_FALSE(Picker::isInRange(visible, std::string("c1"), Mode::single, "c0"));
  EXPECT_FALSE(Picker::isInRange(visible, std::string("gone"), Mode::throughNow, "c0"));
  EXPECT_TRUE(Picker::isInRange(visible, std::string("working"), Mode::throughNow, "working"));
  EXPECT_FALSE(Picker::isInRange(visible, std::string("working"), Mode::throughNow, "c0"));

  EXPECT_FALSE(Picker::choice(std::nullopt, Mode::single));
  EXPECT_EQ(Picker::choice(std::string("working"), Mode::throughNow)->second, std::nullopt);
  EXPECT_EQ(Picker::choice(std::string("c1"), Mode::single)->second, std::string("self"));
  EXPECT_EQ(Picker::choice(std::string("c1"), Mode::throughNow)->second, std::nullopt);
}

TEST(RangePickerWidget, AClickChoosesApplyHandsOverAndAnUntouchedChoiceFollowsTheViewer) {
  auto diffs = commits(4);
  diffs.insert(diffs.begin(), commit("working"));
  orvek::TolverRangePickerView picker(diffs, std::nullopt, std::nullopt, false);
  std::vector<std::pair<std::string, std::optional<std::string>>> picked;
  int cancelled = 0;
  picker.onPick = [&](const std::string& id, std::optional<std::string> to) { picked.emplace_back(id, to); };
  picker.onCancel = [&] { ++cancelled; };
  auto* apply = picker.findChild<QPushButton*>("tolver-diff-range-apply");
  ASSERT_NE(apply, nullptr);
  EXPECT_FALSE(apply->isEnabled());  // nothing chosen yet
  EXPECT_EQ(picker.mode(), orvek::TolverRangePickerView::Mode::throughNow);
  picker.selectRow(0);  // the working changes: single, the modes disabled
  EXPECT_EQ(picker.mode(), orvek::TolverRangePickerView::Mode::single);
  EXPECT_FALSE(picker.findChild<QToolButton*>("tolver-diff-range-through-now")->isEnabled());
  EXPECT_TRUE(picked.empty()) << "a click only chooses";
  apply->click();
  picker.selectRow(2);
  picker.setMode(orvek::TolverRangePickerView::Mode::throughNow);
  apply->click();
  ASSERT_EQ(picked.size(), 2u);
  EXPECT_EQ(picked[0], (std::pair<std::string, std::optional<std::string>>{"working", std::nullopt}));
  EXPECT_EQ(picked[1], (std::pair<std::string, std::optional<std::string>>{"c1", std::nullopt}));
  picker.findChild<QPushButton*>("tolver-diff-range-cancel")->click();
  EXPECT_EQ(cancelled, 1);

  // Opened on (c0, self) and left alone, the choice follows the viewer to (c2, through now); once chosen, it stays.
  orvek::TolverRangePickerView follows(diffs, std::string("c0"), std::string("self"), false);
  follows.update(diffs, std::string("c2"), std::nullopt, false);
  EXPECT_EQ(follows.pending(), std::string("c2"));
  EXPECT_EQ(follows.mode(), orvek::TolverRangePickerView::Mode::throughNow);
  follows.selectRow(4);
  follows.update(diffs, std::string("c1"), std::string("self"), true);
  EXPECT_EQ(follows.pending(), std::string("c3"));
  EXPECT_FALSE(follows.findChild<QToolButton*>("tolver-diff-range-refresh")->isEnabled());
}

TEST_F(ViewerWidgetTest, AHostToolbarTakesTheBarsControlsAndItsRequestsOpenThePickers) {
  auto bridge = std::make_shared<orvek::DiffModeBridge>();
  auto view = open(false, true, {}, bridge);
  ASSERT_TRUE(pumpUntil([&] { return settled(*view); }));
  view->renderNow();
  EXPECT_TRUE(bridge->status.peek().hasFileList);
  EXPECT_EQ(bridge->status.peek().directoryLabel, "Directory: repo");
  EXPECT_TRUE(view->findChild<QToolButton*>("tolver-diff-file-list-toggle")->isHidden());
  EXPECT_TRUE(view->findChild<QToolButton*>("tolver-diff-options")->isHidden());
  EXPECT_FALSE(view->findChild<QToolButton*>("tolver-diff-refresh")->isHidden());
  bridge->requestRange();
  ASSERT_TRUE(pumpUntil([&] { return view->rangePicker() != nullptr; }));
  view->rangePicker()->close();
  EXPECT_TRUE(pumpUntil([&] { return !view->model().showRangePicker(); }));
}

TEST_F(ViewerWidgetTest, APullPastTheTopRefreshesAndTheRefreshButtonSpinsMeanwhile) {
  auto view = open(true, false);
  ASSERT_TRUE(pumpUntil([&] { return settled(*view); }));
  view->renderNow();
  auto* refresh = view->refreshButton();
  auto* indicator = view->pullIndicator();
  auto* text = indicator->findChild<QLabel*>("tolver-diff-pull-text");
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(refresh->isEnabled());
  EXPECT_EQ(refresh->property("spinning").toInt(), -1);
  EXPECT_FALSE(indicator->isVisible());

  // A short pull shows the indicator; scrolling down lets it go.
  auto* viewport = view->continuousScroll()->viewport();
  auto wheel = [&](int dy, Qt::ScrollPhase phase) {
    QWheelEvent event(QPointF(200, 200), viewport->mapToGlobal(QPointF(200, 200)), QPoint(0, dy), QPoint(0, dy * 3),
                      Qt::NoButton, Qt::NoModifier, phase, false);
    QApplication::sendEvent(viewport, &event);
  };
  wheel(40, Qt::ScrollUpdate);
  EXPECT_TRUE(indicator->isVisible());
  EXPECT_EQ(text->text(), "Keep scrolling up to refresh");
  EXPECT_FALSE(view->model().refreshing());
  view->pullScrolled(-10);
  EXPECT_FALSE(indicator->isVisible());

  // A full pull starts one refresh: the button turns into a spinner and the indicator stays until the refresh ends.
  const auto before = agent.server.requestCount();
  wheel(60, Qt::ScrollUpdate);
  wheel(60, Qt::ScrollUpdate);
  EXPECT_EQ(text->text(), "Refreshing\u2026") << "at once, before the refresh's first turn";
  ASSERT_TRUE(pumpUntil([&] { return view->model().refreshing(); }));
  view->renderNow();
  EXPECT_FALSE(refresh->isEnabled());
  EXPECT_GE(refresh->property("spinning").toInt(), 0);
  EXPECT_EQ(refresh->accessibleDescription(), "Refreshing");
  EXPECT_TRUE(indicator->isVisible());
  EXPECT_EQ(text->text(), "Refreshing\u2026");
  EXPECT_GE(indicator->y(), 0);
  wheel(200, Qt::ScrollUpdate);  // the same gesture goes on: no second refresh
  wheel(0, Qt::ScrollEnd);
  ASSERT_TRUE(pumpUntil([&] { return !view->model().refreshing(); }));
  view->renderNow();
  EXPECT_EQ(agent.server.requestCount() - before >= 2, true) << "the list and the range were asked for again";
  EXPECT_FALSE(indicator->isVisible());
  EXPECT_TRUE(refresh->isEnabled());
  EXPECT_EQ(refresh->property("spinning").toInt(), -1);

  // Away from the top, scrolling up moves through the list and pulls nothing.
  view->continuousScroll()->verticalScrollBar()->setValue(300);
  EXPECT_FALSE(view->pullScrolled(PullToRefresh::threshold * 2));
  EXPECT_FALSE(view->pull().pulling());
  EXPECT_FALSE(view->model().refreshing());
}

// A file picked in the list, then the wheel down to the end: the list lays itself out once per change and makes a
// pane only for an entry coming into reach, never again for one that stayed, and comes to rest.
TEST_P(ContinuousScrollTest, PickingAFileAndScrollingDownSettlesWithoutLayoutReenteringItself) {
  auto view = open(true, false);
  ASSERT_TRUE(pumpUntil([&] { return settled(*view); }));
  view->renderNow();
  ASSERT_TRUE(rested(*view));
  const auto& m = view->model();
  const int files = GetParam();
  ASSERT_EQ(int(m.entries().size()), files);
  // The third file, as a click on its row in the file list does.
  view->fileListPane()->onSelect(m.entries()[2].id());
  // The list glides there, setting off on a later turn of the event loop; the wheel turns once it has landed.
  bool glided = false;
  ASSERT_TRUE(pumpUntil([&] {
    glided = glided || view->scrollAnimation() != nullptr;
    return glided && view->scrollAnimation() == nullptr && m.loadingFiles().empty();
  }));
  ASSERT_TRUE(rested(*view));

  auto* list = view->continuousScroll();
  auto* bar = list->verticalScrollBar();
  auto* viewport = list->viewport();
  int steps = 0;
  int lastValue = -1;
  int still = 0;
  // Down a notch at a time until the list stops moving (its end, or the footer of the files not yet shown).
  while (still < 3 && steps < 1000) {
    QWheelEvent event(QPointF(200, 300), viewport->mapToGlobal(QPointF(200, 300)), QPoint(0, -120), QPoint(0, -360),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &event);
    // Each notch's files come in before the next (on a busy machine their rows could otherwise land a few notches
    // later and move the panes around them as they do).
    ASSERT_TRUE(rested(*view)) << "the files of notch " << steps << " never came in";
    ++steps;
    still = bar->value() == lastValue ? still + 1 : 0;
    lastValue = bar->value();
  }
  EXPECT_EQ(view->continuousLayoutDepth(), 1) << "a layout pass ran inside another (" << steps << " steps)";
  EXPECT_GT(bar->value(), 0);
  EXPECT_EQ(bar->value(), bar->maximum()) << "the wheel reached the end";
  // Every revealed entry came into reach once on the way down; a pane is made again only after it left the reach
  // (a screen's height around the visible strip), which scrolling one way never does twice.
  const auto shown = std::size_t(std::min(m.visibleEntryCount(), files));
  EXPECT_LE(view->continuousPanesMade(), 2 * shown) << "panes made again for entries that stayed (" << steps << " steps)";
  // At rest: nothing more is made or laid out.
  const auto made = view->continuousPanesMade();
  ASSERT_TRUE(rested(*view));
  view->renderNow();
  ASSERT_TRUE(rested(*view));
  EXPECT_EQ(view->continuousPanesMade(), made);
  // The panes in view are laid out where the list says, covering the viewport.
  int covered = 0;
  for (QWidget* pane : view->shownPanes()) {
    EXPECT_EQ(pane->width(), viewport->width());
    const int top = std::max(pane->y(), 0);
    const int bottom = std::min(pane->y() + pane->height(), viewport->height());
    if (bottom > top) covered += bottom - top;
  }
  EXPECT_GT(covered, viewport->height() / 2);
}

INSTANTIATE_TEST_SUITE_P(Files, ContinuousScrollTest, ::testing::Values(30, 50),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param); });

namespace {

// What the file bodies in reach show, by entry id.
std::map<std::string, orvek::FileBodyShows> bodiesShown(TolverDiffViewerView& view) {
  std::map<std::string, orvek::FileBodyShows> out;
  for (QWidget* pane : view.shownPanes()) {
    if (auto* body = pane->findChild<orvek::DiffFileEntryBody*>()) {
      out[pane->property("entryID").toString().toStdString()] = body->shows();
    }
  }
  return out;
}

int indexOfEntry(const orvek::TolverDiffViewerModel& m, const std::string& id) {
  for (std::size_t i = 0; i < m.entries().size(); ++i) {
    if (m.entries()[i].id() == id) return int(i);
  }
  return -1;
}

// The entry the cursor is in.
int cursorEntry(const orvek::TolverDiffViewerModel& m) {
  if (!m.activeAnchor()) return -1;
  for (const auto& anchor : m.anchors()) {
    if (anchor.id == *m.activeAnchor()) return indexOfEntry(m, anchor.entryID);
  }
  return -1;
}

}  // namespace

// Page mode loads the page and its neighbour; switching to the continuous list in the options (which only writes
// the setting) loads every revealed file, each showing as loading until its rows come; what scrolls into reach
// loads too; and "." goes on from what is at the top of the list, through every file to the last.
TEST_F(ViewerWidgetTest, ContinuousListLoadsWhatItShowsAndNavigationGoesOnFromTheTop) {
  auto view = open(true, true);
  auto& m = view->model();
  // The page's files are asked for once the list is in: on a busy machine the list can settle a turn before.
  ASSERT_TRUE(pumpUntil([&] { return settled(*view) && !m.fileContents().empty(); }));
  EXPECT_EQ(m.fileContents().size(), 2u) << "the page and the next one";

  // The options menu's "Continuous scroll" writes the setting.
  scratch.defaults().set(orvek::DiffDisplaySettings::pageModeKey, false);
  pumpUntil([&] { return m.loadingFiles().size() + m.fileContents().size() >= 30u; });
  EXPECT_EQ(m.loadingFiles().size() + m.fileContents().size(), 30u) << "the revealed files load";
  view->renderNow();
  for (const auto& [id, shows] : bodiesShown(*view)) {
    EXPECT_TRUE(shows == orvek::FileBodyShows::loading || shows == orvek::FileBodyShows::rows) << id;
  }
  ASSERT_TRUE(pumpUntil([&] { return m.loadingFiles().empty() && m.fileContents().size() >= 30u; }));
  view->renderNow();
  ASSERT_TRUE(pumpUntil([&] {
    for (const auto& [id, shows] : bodiesShown(*view)) {
      if (shows != orvek::FileBodyShows::rows) return false;
    }
    return true;
  })) << "the revealed files' rows never showed";

  // The reader scrolls down to the twentieth file: "." goes to its change or one below it, not back up.
  auto* list = view->continuousScroll();
  auto* viewport = list->viewport();
  auto wheelDown = [&] {
    QWheelEvent event(QPointF(200, 300), viewport->mapToGlobal(QPointF(200, 300)), QPoint(0, -40), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &event);
    ASSERT_TRUE(rested(*view));
  };
  for (int i = 0; i < 400 && m.currentEntryIndex() < 20; ++i) wheelDown();
  ASSERT_GE(m.currentEntryIndex(), 20);
  const int top = m.currentEntryIndex();
  view->perform(orvek::DiffNavCommand::nextChange);
  ASSERT_TRUE(pumpUntil([&] { return !m.pendingChunkJump(); }));
  ASSERT_TRUE(rested(*view));
  EXPECT_GE(cursorEntry(m), top) << "the next change is below what the reader looks at";

  // On to the end: every file is reached, the hidden ones revealed and loaded on the way.
  std::set<int> reached{cursorEntry(m)};
  for (int step = 0; step < 400; ++step) {
    const auto before = m.activeAnchor();
    view->perform(orvek::DiffNavCommand::nextChange);
    ASSERT_TRUE(pumpUntil([&] { return m.loadingFiles().empty() && !m.pendingChunkJump(); }));
    if (m.activeAnchor() == before) break;
    reached.insert(cursorEntry(m));
  }
  EXPECT_EQ(int(reached.size()), 120 - *reached.begin()) << "one file after the other";
  EXPECT_EQ(*reached.rbegin(), 119);
  EXPECT_GE(m.visibleEntryCount(), 120);
}

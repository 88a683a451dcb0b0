// The diff body's path from a file diff to rows with the real highlighter: the placeholder until the background task
// ends, rows from the cache at once, a result for an older key dropped, separators unfolding one file only, and
// the minimap fed once per ready key. Also the font-size steps of the display options.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>

#include <functional>
#include <set>
#include <vector>

#include "App/DiffViewer/DiffBodyModel.h"
#include "App/DiffViewer/DiffDisplayOptions.h"
#include "Platform/UserDefaults.h"
#include "TestSupport/TempDir.h"
#include "TolverDiffsHighlight/resource_bundle_accessor.h"

using namespace orvek;

namespace {

std::string numbered(int n, const std::string& changedAt = {}, int at = -1) {
  std::string out;
  for (int i = 1; i <= n; ++i) out += (i == at ? changedAt : "int v" + std::to_string(i) + " = " + std::to_string(i) + ";") + "\n";
  return out;
}

class DiffBodyTest : public ::testing::Test {
 protected:
  // The app's finished rows, one per test.
  std::shared_ptr<orvek::RowCache> cache = std::make_shared<orvek::RowCache>();

  orvek::DiffBodyInputs inputs(const std::string& path, const std::string& oldText, const std::string& newText,
                               orvek::TolverDiffLayout layout = orvek::TolverDiffLayout::unified) {
    orvek::DiffBodyInputs in;
    in.meta = std::make_shared<const TolverDiffs::FileDiffMetadata>(orvek::makeFileDiffMetadata(path, oldText, newText));
    in.registry = TolverDiffsHighlight::sharedGrammarRegistry();
    in.theme = TolverDiffsHighlight::sharedTheme("github-light");
    in.entryID = "file:" + path;
    in.layout = layout;
    in.rowCache = cache;
    return in;
  }

  // Runs the main loop until the body shows rows.
  static bool waitForRows(const orvek::DiffBodyModel& body) {
    QElapsedTimer timer;
    timer.start();
    while (!body.rows() && timer.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return body.rows() != nullptr;
  }
};

TEST_F(DiffBodyTest, HighlightsOffTheMainThreadThenServesFromTheCache) {
  orvek::MinimapModel minimap;
  const auto oldText = numbered(40);
  const auto newText = numbered(40, "int changed = 0;", 20);
  orvek::DiffBodyModel body(inputs("a.c", oldText, newText), &minimap);
  body.evaluate();
  EXPECT_FALSE(body.rows());  // the placeholder
  EXPECT_TRUE(body.isHighlighting());
  ASSERT_TRUE(waitForRows(body));
  const auto rows = body.rows();
  // Folds above and below the hunk, the changed pair in the middle, one chunk anchored six rows up.
  ASSERT_GE(rows->size(), 5u);
  EXPECT_TRUE(rows->front().separator());
  EXPECT_TRUE(rows->back().separator());
  std::size_t labelled = 0;
  for (std::size_t i = 0; i < rows->size(); ++i) {
    if ((*rows)[i].chunkLabel) labelled = i;
  }
  EXPECT_EQ((*rows)[labelled].chunkLabel, 1);
  EXPECT_EQ((*rows)[labelled > 6 ? labelled - 6 : 0].chunkAnchorID, "file:a.c#chunk-0");
  EXPECT_EQ(minimap.generation(), 1);
  EXPECT_EQ(minimap.rows.peek().size(), rows->size());

  // A second body with the same inputs shows the cached rows at once and highlights nothing.
  orvek::DiffBodyModel again(inputs("a.c", oldText, newText), &minimap);
  again.evaluate();
  EXPECT_EQ(again.rows(), rows);
  EXPECT_EQ(again.tasksStarted(), 0);
  EXPECT_EQ(minimap.generation(), 1);

  // The other layout shows the placeholder until its rows exist; switching back is immediate.
  auto split = body.inputs();
  split.layout = orvek::TolverDiffLayout::split;
  body.setInputs(split);
  body.evaluate();
  EXPECT_FALSE(body.rows());
  ASSERT_TRUE(waitForRows(body));
  EXPECT_TRUE(body.rows()->front().separator());
  EXPECT_NE(body.rows()->at(1).pair(), nullptr);
  EXPECT_EQ(body.digits(), 2);
  auto unified = body.inputs();
  unified.layout = orvek::TolverDiffLayout::unified;
  body.setInputs(unified);
  body.evaluate();
  EXPECT_EQ(body.rows(), rows);
}

TEST_F(DiffBodyTest, AResultForAnOlderKeyIsDropped) {
  std::vector<std::function<void()>> queued;
  const auto later = [&](std::function<void()> work) { queued.push_back(std::move(work)); };
  auto first = inputs("b.c", numbered(30), numbered(30, "x();", 3));
  orvek::DiffBodyModel body(first, nullptr, later);
  body.evaluate();
  auto second = first;
  second.expandedSeparators = {"file:b.c#hunk-1", "file:other#hunk-0"};
  body.setInputs(second);
  body.evaluate();
  ASSERT_EQ(queued.size(), 2u);
  queued[0]();  // the first key's rows arrive after the key changed
  QCoreApplication::processEvents();
  EXPECT_FALSE(body.rows());
  queued[1]();
  QCoreApplication::processEvents();
  ASSERT_TRUE(body.rows());
  // The unfolded tail shows every line: no separator after the hunk.
  EXPECT_FALSE(body.rows()->back().separator());
  EXPECT_EQ(cache->size(), 1u);
}

// The bodies of one app share its finished rows; another app's (another composition in the process) and a body
// given no cache compute their own.
TEST_F(DiffBodyTest, OneAppsBodiesShareRowsThatAnotherAppsDoNotSee) {
  const auto oldText = numbered(30);
  const auto newText = numbered(30, "int other = 1;", 12);
  orvek::DiffBodyModel first(inputs("shared.c", oldText, newText));
  first.evaluate();
  ASSERT_TRUE(waitForRows(first));
  orvek::DiffBodyModel sameApp(inputs("shared.c", oldText, newText));
  sameApp.evaluate();
  EXPECT_EQ(sameApp.rows(), first.rows()) << "at once, from the app's cache";
  EXPECT_EQ(sameApp.tasksStarted(), 0);

  const auto otherCache = std::make_shared<orvek::RowCache>();
  auto otherInputs = inputs("shared.c", oldText, newText);
  otherInputs.rowCache = otherCache;
  orvek::DiffBodyModel otherApp(otherInputs);
  otherApp.evaluate();
  EXPECT_FALSE(otherApp.rows()) << "nothing of the first app's rows";
  ASSERT_TRUE(waitForRows(otherApp));
  EXPECT_EQ(otherApp.tasksStarted(), 1);
  EXPECT_NE(otherApp.rows(), first.rows());
  EXPECT_EQ(otherCache->size(), 1u);
  EXPECT_EQ(cache->size(), 1u);

  auto alone = inputs("shared.c", oldText, newText);
  alone.rowCache = nullptr;
  orvek::DiffBodyModel uncached(alone);
  uncached.evaluate();
  EXPECT_FALSE(uncached.rows());
  ASSERT_TRUE(waitForRows(uncached));
  EXPECT_EQ(uncached.rows()->size(), first.rows()->size());
  EXPECT_EQ(cache->size(), 1u);
  EXPECT_EQ(otherCache->size(), 1u);
}

TEST(DiffFontSize, StepsStayInsideTheLimits) {
  struct Case {
    double stored;
    double shown, smaller, bigger;
  };
  const std::vector<Case> cases = {
      {0, 12, 11, 13}, {-3, 12, 11, 13}, {9, 9, 9, 10}, {9.5, 9.5, 9, 10.5}, {21.5, 21.5, 20.5, 22}, {22, 22, 21, 22},
      {30, 22, 21, 22},
  };
  testsupport::TempDir dir;
  platform::ScopedUserDefaultsRoot root(dir.path());
  auto& store = platform::UserDefaults::suite("dev.orvek.tests.difffont");
  for (const auto& c : cases) {
    EXPECT_EQ(orvek::DiffFontSize::effective(c.stored), c.shown) << c.stored;
    store.set(orvek::DiffFontSize::storageKey, c.stored);
    orvek::DiffFontSize::smaller(store);
    EXPECT_EQ(store.doubleForKey(orvek::DiffFontSize::storageKey), c.smaller) << c.stored;
    store.set(orvek::DiffFontSize::storageKey, c.stored);
    orvek::DiffFontSize::bigger(store);
    EXPECT_EQ(store.doubleForKey(orvek::DiffFontSize::storageKey), c.bigger) << c.stored;
  }
  store.removeObject(orvek::DiffFontSize::storageKey);
  orvek::DiffFontSize::smaller(store);
  EXPECT_EQ(store.doubleForKey(orvek::DiffFontSize::storageKey), 11);
  orvek::DiffFontSize::reset(store);
  EXPECT_EQ(store.doubleForKey(orvek::DiffFontSize::storageKey), 12);
}

}  // namespace

// Whether two rows show the same: the same kind, lines, separator and chunk marks.
bool sameRow(const orvek::AnnotatedRow& a, const orvek::AnnotatedRow& b) {
  if (a.chunk != b.chunk || a.chunkLabel != b.chunkLabel || a.chunkAnchorID != b.chunkAnchorID) return false;
  if (a.separator() || b.separator()) {
    return a.separator() && b.separator() && a.separator()->hunkIndex == b.separator()->hunkIndex &&
           a.separator()->folded == b.separator()->folded;
  }
  if (a.line() || b.line()) return a.line() && b.line() && *a.line() == *b.line();
  return a.pair() && b.pair() && a.pair()->left == b.pair()->left && a.pair()->right == b.pair()->right;
}

// A large file shows its first rows unhighlighted at once: its first hunks only, or the first lines of a hunk that
// holds far more (a file changed all over makes one), which are the first rows of the whole file's, with the gutter
// that all its rows need, folded or not, split or unified. Then the whole file's rows replace them, unhighlighted,
// then highlighted. First rows that come after the file's rows are dropped, a large file whose changes all fit the
// first rows shows its rows unhighlighted from the highlighting alone, and a small file makes no unhighlighted rows
// at all.
TEST_F(DiffBodyTest, ALargeFileShowsItsFirstRowsWhileItHighlights) {
  std::vector<std::function<void()>> tasks;
  const auto queue = [&tasks](std::function<void()> work) { tasks.push_back(std::move(work)); };
  // A change every 30 lines of 3,000: a hundred hunks, far more rows than the first screens hold; and every fifth
  // line changed, the changes three lines apart making one hunk of the whole file.
  struct Shape {
    const char* name;
    int every;
    orvek::TolverDiffLayout layout;
  };
  const Shape shapes[] = {{"a change every 30 lines", 30, orvek::TolverDiffLayout::split},
                          {"every fifth line changed", 5, orvek::TolverDiffLayout::split},
                          {"every fifth line changed, unified", 5, orvek::TolverDiffLayout::unified}};
  std::string oldText, newText;
  for (const auto& shape : shapes) {
    oldText.clear();
    newText.clear();
    for (int i = 1; i <= 3000; ++i) {
      const std::string line = "int v" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
      oldText += line;
      newText += i % shape.every == 0 ? "long changed" + std::to_string(i) + ";\n" : line;
    }
    for (const bool unfolded : {false, true}) {
      SCOPED_TRACE(std::string(shape.name) + (unfolded ? ", unchanged lines unfolded" : ", unchanged lines folded"));
      cache->clear();
      tasks.clear();
      auto in = inputs("large.c", oldText, newText, shape.layout);
      in.expandUnchanged = unfolded;
      // The whole file's rows unhighlighted, as the highlighting hands them over first.
      orvek::AnnotatedRows whole;
      orvek::highlightRowsInOrder(in, [] { return std::size_t(0); }, [&](const orvek::AnnotatedRows& rows) {
        whole = rows;
        return false;
      });
      orvek::DiffBodyModel body(in, nullptr, queue);
      body.evaluate();
      ASSERT_EQ(tasks.size(), 2u);
      EXPECT_FALSE(body.rows());
      tasks[0]();  // the first rows
      QCoreApplication::processEvents();
      const auto first = body.rows();
      ASSERT_TRUE(first);
      EXPECT_GE(first->size(), orvek::kRowsPerScreen);
      EXPECT_LT(first->size(), whole.size() / 4);
      ASSERT_LE(first->size(), whole.size());
      // Where a jump to a chunk after them lands may be among them, which they do not mark.
      std::set<std::string> anchors;
      for (const auto& row : *first) {
        if (row.chunkAnchorID) anchors.insert(*row.chunkAnchorID);
      }
      std::size_t same = 0;
      for (; same < first->size(); ++same) {
        auto want = whole[same];
        if (want.chunkAnchorID && !anchors.contains(*want.chunkAnchorID)) want.chunkAnchorID.reset();
        if (!sameRow((*first)[same], want)) break;
      }
      EXPECT_EQ(same, first->size()) << "the first rows are the whole file's first rows";
      if (shape.layout == orvek::TolverDiffLayout::split) {
        EXPECT_EQ(body.digits(), orvek::lineNumberDigits(whole));
      }
      EXPECT_TRUE(body.isHighlighting());
      EXPECT_EQ(body.tasksStarted(), 1);
      body.evaluate();  // asked again while it highlights: the first rows stay
      EXPECT_EQ(body.rows(), first);
      EXPECT_EQ(tasks.size(), 2u);
      tasks[1]();  // the whole file's rows, unhighlighted and then highlighted
      QCoreApplication::processEvents();
      ASSERT_TRUE(body.rows());
      EXPECT_EQ(body.rows()->size(), whole.size());
      EXPECT_FALSE(body.isHighlighting());
      EXPECT_EQ(cache->lookup(body.key()), body.rows());
    }
  }
  cache->clear();
  tasks.clear();
  {
    orvek::DiffBodyModel body(inputs("large.c", oldText, newText), nullptr, queue);
    body.evaluate();
    ASSERT_EQ(tasks.size(), 2u);
    tasks[1]();
    QCoreApplication::processEvents();
    const auto highlighted = body.rows();
    ASSERT_TRUE(highlighted);
    tasks[0]();
    QCoreApplication::processEvents();
    EXPECT_EQ(body.rows(), highlighted);
  }
  cache->clear();
  tasks.clear();
  {
    const int lines = static_cast<int>(orvek::DiffBodyModel::kPlainFirstLines / 2) + 10;
    orvek::DiffBodyModel body(inputs("large.c", numbered(lines), numbered(lines, "int changed = 0;", lines / 2)), nullptr,
                              queue);
    body.evaluate();
    ASSERT_EQ(tasks.size(), 1u);
    tasks[0]();
    QCoreApplication::processEvents();
    ASSERT_TRUE(body.rows());
    EXPECT_FALSE(body.isHighlighting());
  }
  tasks.clear();
  {
    orvek::DiffBodyModel body(inputs("small.c", numbered(40), numbered(40, "int changed = 0;", 20)), nullptr, queue);
    body.evaluate();
    EXPECT_EQ(tasks.size(), 1u);
  }
}

// A large file's highlighting hands over its rows unhighlighted, then with the rows around the first row in view
// styled while rows far from it are not yet, and ends with the same rows the whole-file highlighting makes; a
// hand-over refused stops it.
TEST_F(DiffBodyTest, ALargeFileHighlightsTheRowsInViewFirstAndEndsWithTheWholeFilesRows) {
  std::string oldText, newText;
  for (int i = 0; i < 3000; ++i) {
    const std::string line = i % 40 == 0 ? "/* note " + std::to_string(i) : i % 40 == 3 ? "*/" : "int v" + std::to_string(i) + ";";
    oldText += line + "\n";
    if (i % 7 == 1) continue;  // removed
    newText += (i % 5 == 0 ? line + " int w;" : line) + "\n";
    if (i % 11 == 2) newText += "long added" + std::to_string(i) + ";\n";
  }
  const auto in = inputs("big.c", oldText, newText, orvek::TolverDiffLayout::split);
  const auto want = orvek::computeRowsNow(in);
  const auto plain = [](const orvek::AnnotatedRow& row) {
    const auto* pair = row.pair();
    return !pair || ((!pair->left || pair->left->tokens.size() == 1) && (!pair->right || pair->right->tokens.size() == 1));
  };
  const auto same = [](const orvek::AnnotatedRows& a, const orvek::AnnotatedRows& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      const auto* p = a[i].pair();
      const auto* q = b[i].pair();
      if (!p || !q) {
        if (!p != !q) return false;
        continue;
      }
      if (p->left != q->left || p->right != q->right || a[i].chunk != b[i].chunk || a[i].chunkLabel != b[i].chunkLabel ||
          a[i].chunkAnchorID != b[i].chunkAnchorID || !a[i].measure != !b[i].measure)
        return false;
    }
    return true;
  };
  const std::size_t view = 2000;
  std::vector<orvek::AnnotatedRows> handed;
  const auto rows = orvek::highlightRowsInOrder(in, [&] { return view; }, [&](const orvek::AnnotatedRows& r) {
    handed.push_back(r);
    return true;
  });
  EXPECT_TRUE(same(rows, want)) << "the rows styled in place equal the whole file's highlighted rows";
  ASSERT_GE(handed.size(), 2u);
  ASSERT_EQ(handed[0].size(), want.size());
  EXPECT_TRUE(std::all_of(handed[0].begin(), handed[0].end(), plain));
  const auto& second = handed[1];
  std::size_t styledInView = 0;
  for (std::size_t i = view; i < view + orvek::kRowsPerScreen; ++i) styledInView += !plain(second[i]);
  EXPECT_GT(styledInView, orvek::kRowsPerScreen / 2) << "the rows in view are styled in the second hand-over";
  EXPECT_TRUE(std::all_of(second.begin(), second.begin() + 200, plain)) << "rows far above the view wait";

  int calls = 0;
  orvek::highlightRowsInOrder(in, [] { return std::size_t(0); }, [&](const orvek::AnnotatedRows&) { return ++calls < 1; });
  EXPECT_EQ(calls, 1) << "a refused hand-over stops the highlighting";
}

// The file list pane: header texts and totals, the viewed count, file and folder rows with their callbacks, and the
// file menu's entries.

#include <gtest/gtest.h>

#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>

#include "App/DiffViewer/DiffFileListPane.h"

using namespace orvek;

namespace {

using orvek::DiffFileListItem;
using orvek::DiffFileTree::Row;

Row fileRow(std::string path, std::optional<std::string> status, std::int64_t add, std::int64_t del, std::int64_t depth = 0) {
  DiffFileListItem item{"file:" + path, path, std::move(status), add, del, 0, true};
  return {item, orvek::fileNameOf(path), depth, 0};
}

TEST(DiffFileList, HeaderTextsTotalsAndMenus) {
  EXPECT_EQ(orvek::fileCountText(1, false), "1 file");
  EXPECT_EQ(orvek::fileCountText(0, false), "0 files");
  EXPECT_EQ(orvek::fileCountText(2, true), "2 files by importance");
  const std::vector<Row> rows = {{Row::Folder{"src", true}, "src", 0, 0}, fileRow("src/a.c", "M", 3, 1, 1),
                                 fileRow("src/b.c", "A", 0, 0, 1)};
  EXPECT_EQ(orvek::changeTotals(rows), (std::pair<std::int64_t, std::int64_t>{3, 1}));
  for (const auto& [path, name] : std::vector<std::pair<std::string, std::string>>{
           {"src/app/main.c", "main.c"}, {"README", "README"}, {"dir/", "dir"}}) {
    EXPECT_EQ(orvek::fileNameOf(path), name);
  }

  const DiffFileListItem item{"file:src/a.c", "src/a.c", "M", 1, 1, 0, true};
  const auto rooted = orvek::fileMenuEntries(item, "/repo");
  ASSERT_GE(rooted.size(), 4u);
  EXPECT_EQ(rooted[1].value, "/repo/src/a.c");
  EXPECT_EQ(rooted[2].value, "a.c");
  EXPECT_EQ(rooted[3].kind, orvek::FileMenuEntry::Kind::ignore);
  const auto unrooted = orvek::fileMenuEntries(item, std::string());
  ASSERT_EQ(unrooted.size(), 2u);
  EXPECT_EQ(unrooted[0].title, "Copy Relative Path");
  EXPECT_EQ(unrooted[1].title, "Copy File Name");
  EXPECT_TRUE(orvek::fileMenuEntries({"commit-message:1", "Fix", std::nullopt, 0, 0, 0, false}, "/repo").empty());
}

TEST(DiffFileList, PaneRowsCallBack) {
  orvek::DiffFileListPane pane;
  pane.resize(320, 300);
  std::vector<std::string> selected, viewed, folders;
  pane.onSelect = [&](const std::string& id) { selected.push_back(id); };
  pane.onToggleViewed = [&](const std::string& id) { viewed.push_back(id); };
  pane.onToggleFolder = [&](const std::string& key) { folders.push_back(key); };
  orvek::DiffFileListState state;
  state.rows = {{Row::Folder{"src", true}, "src", 0, 0}, fileRow("src/a.c", "M", 3, 1, 1), fileRow("src/b.c", "D", 0, 4, 1)};
  state.fileCount = 2;
  state.showsViewed = true;
  state.viewedIDs = {"file:src/a.c", "file:src/b.c"};
  state.currentID = "file:src/b.c";
  pane.setState(state);
  EXPECT_EQ(pane.countLabel()->text(), "2 files");
  EXPECT_EQ(pane.viewedLabel()->text(), "2/2 viewed");
  EXPECT_TRUE(pane.viewedLabel()->property("allViewed").toBool());
  EXPECT_EQ(pane.additionsLabel()->text(), "+3");
  EXPECT_EQ(pane.deletionsLabel()->text(), "\u22125");
  auto* rows = pane.rowsView();
  EXPECT_TRUE(rows->viewedBoxRect(0).isEmpty());  // folders have no box
  ASSERT_FALSE(rows->viewedBoxRect(1).isEmpty());
  QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->rowRect(2).center());
  QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->viewedBoxRect(1).center());
  QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->rowRect(0).center());
  EXPECT_EQ(selected, std::vector<std::string>{"file:src/b.c"});
  EXPECT_EQ(viewed, std::vector<std::string>{"file:src/a.c"});
  EXPECT_EQ(folders, std::vector<std::string>{"src"});
  EXPECT_EQ(rows->rowDescription(2), "current, viewed");
  // The keyboard: Down to the first file, Space marks it, Return opens it.
  rows->setFocus();
  QTest::keyClick(rows, Qt::Key_Down);
  QTest::keyClick(rows, Qt::Key_Space);
  QTest::keyClick(rows, Qt::Key_Return);
  EXPECT_EQ(rows->keyboardRow(), 1);
  EXPECT_EQ(viewed.back(), "file:src/a.c");
  EXPECT_EQ(selected.back(), "file:src/a.c");

  state.fileCount = 0;
  state.viewedIDs.clear();
  state.rows = {{Row::Folder{"src", false}, "src", 0, 0}};
  pane.setState(state);
  EXPECT_FALSE(pane.viewedLabel()->property("allViewed").toBool());
  EXPECT_TRUE(pane.additionsLabel()->isHidden());
}

// The screen hands the current file and the marks alone while the rows stay (a scroll moves the current file on
// every frame): the rows and totals shown are kept, the rest is taken, and the list follows the current file.
TEST(DiffFileList, PaneKeepsItsRowsWhenOnlyTheMarksChange) {
  orvek::DiffFileListPane pane;
  pane.resize(320, 200);
  orvek::DiffFileListState state;
  for (int i = 0; i < 60; ++i) state.rows.push_back(fileRow("src/f" + std::to_string(i) + ".c", "M", 2, 1));
  state.fileCount = 60;
  state.showsViewed = true;
  state.currentID = "file:src/f0.c";
  pane.setState(state);
  auto* rows = pane.rowsView();
  EXPECT_EQ(rows->verticalScrollBar()->value(), 0);

  orvek::DiffFileListState marks;  // no rows: the ones shown stay
  marks.fileCount = 60;
  marks.showsViewed = true;
  marks.viewedIDs = {"file:src/f0.c"};
  marks.currentID = "file:src/f50.c";
  pane.setStateKeepingRows(marks);
  EXPECT_EQ(pane.state().rows, state.rows);
  EXPECT_EQ(pane.state().currentID, marks.currentID);
  EXPECT_EQ(pane.viewedLabel()->text(), "1/60 viewed");
  EXPECT_EQ(pane.additionsLabel()->text(), "+120");
  EXPECT_EQ(pane.deletionsLabel()->text(), "\u221260");
  EXPECT_EQ(rows->rowDescription(50), "current");
  EXPECT_EQ(rows->rowDescription(0), "viewed");
  EXPECT_TRUE(rows->viewport()->rect().intersects(rows->rowRect(50)));
}

// The current file moving on repaints only its old and new rows, and the list following it moves the rows drawn: what
// the window then shows is what a whole paint of the list draws.
TEST(DiffFileList, ACurrentFileMovedOnPaintsAsAWholePaintDoes) {
  orvek::DiffFileListPane pane;
  pane.resize(320, 300);
  orvek::DiffFileListState state;
  for (int i = 0; i < 60; ++i) {
    state.rows.push_back(fileRow("src/dir/a_long_file_name_that_is_cut_in_the_middle_" + std::to_string(i) + ".c",
                                 i % 3 ? "M" : "A", 2 + i, i % 4));
  }
  state.fileCount = 60;
  state.showsViewed = true;
  state.viewedIDs = {"file:src/dir/a_long_file_name_that_is_cut_in_the_middle_4.c"};
  state.currentID = "file:src/dir/a_long_file_name_that_is_cut_in_the_middle_3.c";
  pane.setState(state);
  pane.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
  QApplication::processEvents();
  auto* rows = pane.rowsView();
  const auto shown = [&] {
    QApplication::processEvents();
    return pane.screen()->grabWindow(pane.winId()).toImage().convertToFormat(QImage::Format_RGB32);
  };
  const auto whole = [&] { return pane.grab().toImage().convertToFormat(QImage::Format_RGB32); };
  // Within view, far down (the list scrolls to it), back a row, and on past the bottom a row at a time.
  for (const int next : {4, 5, 40, 39, 41, 42, 43}) {
    SCOPED_TRACE(next);
    const int scrolled = rows->verticalScrollBar()->value();
    orvek::DiffFileListState marks = state;
    marks.rows.clear();
    marks.currentID = "file:src/dir/a_long_file_name_that_is_cut_in_the_middle_" + std::to_string(next) + ".c";
    pane.setStateKeepingRows(marks);
    const QImage onScreen = shown();
    ASSERT_EQ(onScreen.size(), whole().size());
    EXPECT_TRUE(onScreen == whole()) << "the window shows what a whole paint draws";
    if (next == 40) {
      EXPECT_NE(rows->verticalScrollBar()->value(), scrolled) << "the list followed the file";
    }
  }
}

}  // namespace

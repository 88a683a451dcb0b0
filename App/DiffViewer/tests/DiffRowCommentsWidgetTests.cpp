// Comments on rows and the file entry around them: the place a comment names (selected rows, one side, blank
// rows), highlight callouts with their Comment button, typing over a selection, the selection's pill, the inline
// editor's keys, long lines wrapping, separators as buttons of visible rows only; the file header and the file
// entry body's one-line states.

#include <gtest/gtest.h>

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QHelpEvent>
#include <QtGui/QTextDocument>
#include <QtWidgets/QApplication>
#include <QtWidgets/QToolTip>
#include <QtGui/QPainterPath>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>

#include "App/DiffViewer/CommitMessageEntry.h"
#include "App/DiffViewer/DiffFileEntry.h"
#include "App/DiffViewer/DiffRowList.h"
#include "StyledLineFixtures.h"
#include "TolverDiffsHighlight/resource_bundle_accessor.h"

using namespace orvek;

namespace {

using orvek::AnnotatedRow;
using orvek::RowTextPosition;
using orvek::StyledLine;
using LineKind = TolverDiffs::ParsedLine::Kind;

using diffviewer_test::textLine;

// Builds small diffs by hand and drives the row list, file header and file entry body over them,
// checking where a comment lands, what it quotes and which widgets are offered. The comment tests
// share a fixture that owns a shown list and records the comments added; handlers start unset, so
// a test can check the list both without and with a way to comment. Clicks and keys go through
// QTest, and results are read back from the callbacks, the list's comment target and the child
// widgets found by object name. The header and body tests build their own widgets and use no
// fixture.
AnnotatedRow lineRow(LineKind kind, std::string text, std::optional<std::int64_t> oldN, std::optional<std::int64_t> newN) {
  return {textLine(kind, std::move(text), oldN, newN), {}, {}, {}};
}

// Rows 0–13: context lines 1–13 with a separator at row 5 and a deletion of old line 12 before the addition of new
// line 12.
std::shared_ptr<const orvek::AnnotatedRows> unifiedRows() {
  auto rows = std::make_shared<orvek::AnnotatedRows>();
  for (int i = 1; i <= 5; ++i) rows->push_back(lineRow(LineKind::context, i == 4 ? "   " : "line " + std::to_string(i), i, i));
  rows->push_back({AnnotatedRow::Separator{1, 3}, {}, {}, {}});
  for (int i = 9; i <= 11; ++i) rows->push_back(lineRow(LineKind::context, "line " + std::to_string(i), i, i));
  rows->push_back(lineRow(LineKind::deletion, "old twelve", 12, std::nullopt));
  rows->push_back(lineRow(LineKind::addition, "new twelve", std::nullopt, 12));
  for (int i = 13; i <= 15; ++i) rows->push_back(lineRow(LineKind::context, "line " + std::to_string(i), i, i));
  return rows;
}

TEST(DiffRowComment, PlaceOfACommentOnARow) {
  const auto rows = unifiedRows();
  // `row` is the row the comment is asked for on; `anchorRow` is the row it ends up under. The two
  // differ when the row lies inside a selection, as the comment then moves to the selection's last
  // row.
  struct Case {
    std::string name;
    std::size_t row;
    std::optional<RowTextPosition> anchor, focus;
    std::string selected;
    std::optional<orvek::DiffLineRange> lines;
    std::string snippet;
    std::size_t anchorRow;
  };
  const std::vector<Case> cases = {
      {"one row", 7, {}, {}, "", orvek::DiffLineRange{10, 10}, "line 10\n", 7},
      {"inside the selection: its rows, their lines whole, under its last row", 7, RowTextPosition{9, 2, 0},
       RowTextPosition{2, 3, 0}, "e 3\n   \nline 5\nline 9\nline 10\nline 11\nol", orvek::DiffLineRange{3, 12},
       "line 3\n   \nline 5\nline 9\nline 10\nline 11\nold twelve", 9},
      {"outside the selection: the row alone", 12, RowTextPosition{2, 0, 0}, RowTextPosition{9, 2, 0}, "picked",
       orvek::DiffLineRange{14, 14}, "line 14\n", 12},
      {"a selection without text: first non-blank line", 4, RowTextPosition{3, 0, 0}, RowTextPosition{6, 0, 0}, "",
       orvek::DiffLineRange{4, 9}, "line 5\n", 6},
  };
  for (const auto& c : cases) {
    const auto place = orvek::rowCommentPlace(*rows, orvek::TolverDiffLayout::unified, c.row, c.anchor, c.focus, c.selected);
    EXPECT_EQ(place.lines, c.lines) << c.name;
    EXPECT_EQ(place.snippet, c.snippet) << c.name;
    EXPECT_EQ(place.anchorRow, c.anchorRow) << c.name;
  }
  // A row whose line is blank gives an empty snippet.
  EXPECT_EQ(orvek::rowCommentPlace(*rows, orvek::TolverDiffLayout::unified, 3, {}, {}, "").snippet, "");

  // Split: a selection made on the left takes old lines only; a pair without a left line adds nothing.
  orvek::AnnotatedRows split;
  split.push_back({AnnotatedRow::Pair{textLine(LineKind::deletion, "a", 20, {}), textLine(LineKind::addition, "b", {}, 30)}, {}, {}, {}});
  split.push_back({AnnotatedRow::Pair{std::nullopt, textLine(LineKind::addition, "c", {}, 31)}, {}, {}, {}});
  split.push_back({AnnotatedRow::Pair{textLine(LineKind::deletion, "d", 21, {}), std::nullopt}, {}, {}, {}});
  const auto left = orvek::rowCommentPlace(split, orvek::TolverDiffLayout::split, 1, RowTextPosition{0, 0, 0},
                                           RowTextPosition{2, 1, 0}, "a\nd");
  EXPECT_EQ(left.lines, (orvek::DiffLineRange{20, 21}));
  EXPECT_EQ(left.snippet, "a\nd");
  // Without a selection a pair names its right line, else its left one.
  EXPECT_EQ(orvek::rowCommentPlace(split, orvek::TolverDiffLayout::split, 0, {}, {}, "").lines, (orvek::DiffLineRange{30, 30}));
  // Row 2 has no right line, so the old number 21 is used; row 0 has both and gives 30, not 20.
  EXPECT_EQ(orvek::rowCommentPlace(split, orvek::TolverDiffLayout::split, 2, {}, {}, "").lines, (orvek::DiffLineRange{21, 21}));

  // Highlights sit on new lines only.
  EXPECT_EQ(orvek::highlightLineOf((*rows)[9]), std::nullopt);  // a deletion
  EXPECT_EQ(orvek::highlightLineOf((*rows)[10]), 12);
  EXPECT_EQ(orvek::highlightLineOf(split[2]), std::nullopt);    // no right line
  EXPECT_EQ(orvek::highlightLineOf((*rows)[5]), std::nullopt);  // a separator

  EXPECT_EQ(orvek::separatorLabel(1, false), "Show 1 unchanged line");
  EXPECT_EQ(orvek::separatorLabel(5, false), "Show 5 unchanged lines");
  EXPECT_EQ(orvek::separatorLabel(5, true), "Hide 5 unchanged lines");
}

// Each test gets a fresh list, shown but empty and without handlers. A test calls `fill` for the
// rows and `comments` when the list should accept comments.
class DiffRowCommentWidget : public ::testing::Test {
 protected:
  // The list has to be on screen, since `isVisible` is false for every child of a window that is
  // not shown and the tests tell offered buttons from withheld ones by it.
  DiffRowCommentWidget() {
    list.resize(640, 400);
    list.show();
    (void)QTest::qWaitForWindowExposed(&list);
  }
  // Line numbers are the keys of `highlights`, not row indexes. The repaint draws at once instead
  // of waiting for the event loop, so a test can look at the widgets directly afterwards.
  void fill(std::map<std::int64_t, std::vector<std::string>> highlights = {}) {
    orvek::DiffRowListContent content{unifiedRows(), "file:a.ts", "a.ts", orvek::TolverDiffLayout::unified, 1,
                                      orvek::SplitShare::even, std::move(highlights), {}};
    list.setContent(std::move(content));
    list.viewport()->repaint();
  }
  // `findChildren` also returns hidden buttons, so they are filtered out here; a button that
  // exists but is hidden counts as not offered.
  std::vector<QToolButton*> shown(const char* name) {
    std::vector<QToolButton*> out;
    for (auto* b : list.findChildren<QToolButton*>(name)) {
      if (b->isVisible()) out.push_back(b);
    }
    return out;
  }
  orvek::DiffRowList list;
  std::vector<std::pair<orvek::DiffCommentTarget, std::string>> added;
  // Records each comment with its target and returns true. It is a separate step because a list
  // without this handler must offer no way to add a comment, which several tests check first.
  void comments() {
    list.onAddComment = [this](const orvek::DiffCommentTarget& target, const std::string& text) {
      added.emplace_back(target, text);
      return true;
    };
  }
};

TEST_F(DiffRowCommentWidget, HighlightCalloutsCommentOnTheirHighlight) {
  comments();
  fill({{12, {"Why twelve?", "Also here"}}, {99, {"no such line"}}});
  // Two callouts under the added line: the row grows by both, each has a Comment button.
  EXPECT_GT(list.rowHeight(10), 3 * list.lineHeight());
  EXPECT_EQ(list.rowHeight(9), list.lineHeight());
  auto buttons = shown("tolver-diff-highlight-comment");
  ASSERT_EQ(buttons.size(), 2u);
  // The second button must carry its own highlight into the target, not the first one of the same
  // line.
  QTest::mouseClick(buttons[1], Qt::LeftButton);
  ASSERT_TRUE(list.commentRow());
  EXPECT_EQ(*list.commentRow(), 10u);
  ASSERT_TRUE(list.commentTarget());
  EXPECT_EQ(list.commentTarget()->highlight, "Also here");
  EXPECT_EQ(list.commentTarget()->reference, "a.ts:12");
  // The snippet quotes the code of the row; the highlight's text travels separately in the target.
  EXPECT_EQ(list.commentTarget()->snippet, "new twelve\n");

  // Without any comment action the callouts have no button.
  list.onAddComment = nullptr;
  fill({{12, {"Why twelve?"}}});
  EXPECT_TRUE(shown("tolver-diff-highlight-comment").empty());
}

TEST_F(DiffRowCommentWidget, TypingOverASelectionStartsACommentUnderItsLastRow) {
  fill();
  list.select({2, 1, 0}, {7, 3, 0});
  // Without a way to add comments typing does nothing.
  QTest::keyClick(&list, Qt::Key_W);
  EXPECT_FALSE(list.commentRow());
  comments();
  QTest::keyClick(&list, Qt::Key_W, Qt::NoModifier);
  ASSERT_TRUE(list.commentRow());
  EXPECT_EQ(*list.commentRow(), 7u);
  // The key that opened the editor must not be lost: it becomes the first character, and the
  // typing further down continues after it.
  EXPECT_EQ(list.commentEditor()->toPlainText(), "w");
  EXPECT_EQ(list.commentTarget()->reference, "a.ts:3-10");

  // Ctrl+Return adds the text as typed and clears the selection; the editor closes.
  QTest::keyClicks(list.commentEditor(), "hy ");
  QTest::keyClick(list.commentEditor(), Qt::Key_Return, Qt::ControlModifier);
  ASSERT_EQ(added.size(), 1u);
  // "w" from the list and "hy " from the editor join to "why "; the trailing space is kept, as the
  // text is not trimmed.
  EXPECT_EQ(added[0].second, "why ");
  EXPECT_FALSE(list.commentRow());
  EXPECT_FALSE(list.hasSelection());

  // Escape closes without adding; blank text cannot be added.
  list.beginComment(1);
  auto* add = list.findChild<QPushButton*>("diff-inline-comment-add");
  EXPECT_FALSE(add->isEnabled());
  list.commentEditor()->setPlainText("  \n ");
  EXPECT_FALSE(add->isEnabled());
  // The shortcut is a second way to add besides the button, so it needs the same check for blank
  // text. The count stays at 1 from the comment added before.
  QTest::keyClick(list.commentEditor(), Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(added.size(), 1u);
  QTest::keyClick(list.commentEditor(), Qt::Key_Escape);
  EXPECT_FALSE(list.commentRow());
  EXPECT_EQ(added.size(), 1u);

  // An emoji (two UTF-16 units) typed over a selection starts a comment with it, as a letter does.
  list.select({2, 1, 0}, {7, 3, 0});
  const QString thumbsUp = QString::fromUtf8("\xF0\x9F\x91\x8D");
  // The event has no usable key code, only text, so the list must go by the text of the event.
  // Code that expects exactly one UTF-16 unit would ignore this emoji.
  QTest::sendKeyEvent(QTest::Click, &list, Qt::Key_unknown, thumbsUp, Qt::NoModifier);
  ASSERT_TRUE(list.commentRow());
  EXPECT_EQ(list.commentEditor()->toPlainText(), thumbsUp);
}

TEST_F(DiffRowCommentWidget, SelectionPillCommentsOrCopies) {
  fill();
  list.select({0, 0, 0}, {1, 4, 0});
  ASSERT_NE(list.selectionActions(), nullptr);
  EXPECT_TRUE(list.selectionActions()->isVisible());
  // Copy only, without a way to comment.
  auto* comment = list.findChild<QToolButton*>("tolver-diff-comment-selection");
  EXPECT_FALSE(comment->isVisible());
  QTest::mouseClick(list.findChild<QToolButton*>("tolver-diff-copy-selection"), Qt::LeftButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "line 1\nline");
  EXPECT_FALSE(list.hasSelection());
  EXPECT_FALSE(list.selectionActions()->isVisible());

  // With only a sheet to comment in, Comment hands over the target and opens no editor.
  std::vector<orvek::DiffCommentTarget> sheets;
  list.onComment = [&](const orvek::DiffCommentTarget& target) { sheets.push_back(target); };
  // Copying cleared the first selection, so it has to be made again before the pill can appear.
  // This time Comment must show, because a handler is now set.
  list.select({0, 0, 0}, {1, 4, 0});
  ASSERT_TRUE(comment->isVisible());
  QTest::mouseClick(comment, Qt::LeftButton);
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].reference, "a.ts:1-2");
  EXPECT_EQ(sheets[0].snippet, "line 1\nline 2") << "the selected lines whole, as copying takes only the selection";
  EXPECT_FALSE(list.commentRow());
}

TEST_F(DiffRowCommentWidget, LongLinesWrapAndSeparatorsAreButtonsOfVisibleRows) {
  // Row 0 is a separator, row 1 a line of 400 characters, rows 2–399 are short lines and row 400
  // is the second separator. The many short lines keep that last one far below the 400-pixel
  // window.
  auto rows = std::make_shared<orvek::AnnotatedRows>();
  rows->push_back({AnnotatedRow::Separator{0, 1}, {}, {}, {}});
  rows->push_back(lineRow(LineKind::addition, std::string(400, 'x'), std::nullopt, 1));
  for (int i = 2; i < 400; ++i) rows->push_back(lineRow(LineKind::context, "c", i, i));
  rows->push_back({AnnotatedRow::Separator{1, 7}, {}, {}, {}});
  list.setContent({rows, "file:w.c", "w.c", orvek::TolverDiffLayout::unified, 1, orvek::SplitShare::even, {}, {}});
  EXPECT_GT(list.rowLines(1), 2);
  EXPECT_EQ(list.rowHeight(1), list.rowLines(1) * list.lineHeight());
  const int before = list.rowLines(1);
  // Half the width without new content: the wrapping must be worked out again on resize, not only
  // when rows are set.
  list.resize(320, 400);
  QApplication::processEvents();
  EXPECT_GT(list.rowLines(1), before);  // narrower: more lines

  // Only the separator on screen has a button; it names its fold and reads Show or Hide.
  auto buttons = shown("tolver-diff-hunk-separator-file:w.c#hunk-0");
  // The object name ends in the separator's id, which is the entry id, "#hunk-" and the
  // separator's index. The same id is passed to the toggle callback and looked up in
  // `expandedSeparators`.
  ASSERT_EQ(buttons.size(), 1u);
  EXPECT_EQ(buttons[0]->text(), "Show 1 unchanged line");
  EXPECT_TRUE(shown("tolver-diff-hunk-separator-file:w.c#hunk-1").empty());
  std::vector<std::string> toggled;
  list.onToggleSeparator = [&](const std::string& id, std::int64_t) { toggled.push_back(id); };
  QTest::mouseClick(buttons[0], Qt::LeftButton);
  EXPECT_EQ(toggled, std::vector<std::string>{"file:w.c#hunk-0"});
  // A copy of the content is changed and set again, as the caller would do after a toggle. The
  // label turns to Hide once the id is among the expanded ones.
  auto content = list.content();
  content.expandedSeparators = {"file:w.c#hunk-0"};
  list.setContent(content);
  EXPECT_EQ(shown("tolver-diff-hunk-separator-file:w.c#hunk-0")[0]->text(), "Hide 1 unchanged line");
  // At the far end the two separators change places: the first one's button must go and the second
  // one's appear. The buttons are looked up anew by name because the earlier vector describes the
  // old scroll position.
  list.verticalScrollBar()->setValue(list.verticalScrollBar()->maximum());
  EXPECT_TRUE(shown("tolver-diff-hunk-separator-file:w.c#hunk-0").empty());
  ASSERT_EQ(shown("tolver-diff-hunk-separator-file:w.c#hunk-1").size(), 1u);
}

TEST(DiffFileHeader, GlyphPathRenameCountsAndMarks) {
  struct Case {
    std::string status;
    std::optional<std::string> oldPath;
    std::string symbol;
  };
  // An old path wins over the status, so "M" with one gets the rename arrow. Status words are
  // matched by case: "added" gives the plus, while "Added" falls through to the pencil used for
  // modified files.
  for (const auto& c : std::vector<Case>{{"M", {}, "pencil.circle.fill"},
                                         {"M", "src/old.c", "arrow.right.circle.fill"},
                                         {"A", {}, "plus.circle.fill"},
                                         {"added", {}, "plus.circle.fill"},
                                         {"Added", {}, "pencil.circle.fill"},
                                         {"deleted", {}, "minus.circle.fill"},
                                         {"R", {}, "arrow.right.circle.fill"}}) {
    orvek::GitFileInfo file{"src/new.c", c.status, 1, 1, false, c.oldPath};
    EXPECT_EQ(orvek::fileStatusGlyph(file).symbol, c.symbol) << c.status;
  }

  orvek::DiffFileHeader moved({"lib/new.c", "R", 3, 0, false, std::string("src/old.c")}, 9);
  int viewed = 0, folded = 0;
  moved.onToggleViewed = [&] { ++viewed; };
  moved.onToggleCollapsed = [&] { ++folded; };
  EXPECT_EQ(moved.renameLabel()->text(), "Renamed from src/old.c");
  EXPECT_EQ(moved.foldButton()->accessibleName(), "lib/new.c, renamed from src/old.c");
  // `isHidden` is used in place of `isVisible` because the header is never shown in this test, so
  // `isVisible` would be false for all its children. A count of zero hides its label: 3 additions
  // show, 0 deletions do not.
  EXPECT_FALSE(moved.additionsLabel()->isHidden());
  EXPECT_EQ(moved.additionsLabel()->text(), "+3");
  EXPECT_TRUE(moved.deletionsLabel()->isHidden());
  EXPECT_TRUE(moved.viewedBox()->isHidden());
  EXPECT_EQ(moved.renameLabel()->font().pointSizeF(), 9);  // the lower bound at font size 9
  // Folding is offered only for viewed files.
  EXPECT_TRUE(moved.chevron()->isHidden());
  // Before any marks are set the click must have no effect: no callback runs, and no expanded or
  // collapsed value is announced.
  QTest::mouseClick(moved.foldButton(), Qt::LeftButton);
  EXPECT_EQ(folded, 0);
  EXPECT_EQ(moved.foldButton()->property("accessibleValue").toString(), "");
  // With these marks the file is viewed and collapsed, so the chevron and the box appear, the
  // tooltip offers the reverse action, and each of the two clicks below reaches its own callback
  // exactly once.
  moved.setMarks(true, true, true);
  EXPECT_FALSE(moved.chevron()->isHidden());
  EXPECT_FALSE(moved.viewedBox()->isHidden());
  EXPECT_EQ(moved.viewedBox()->toolTip(), "Mark as not viewed (V)");
  EXPECT_EQ(moved.foldButton()->property("accessibleValue").toString(), "collapsed");
  QTest::mouseClick(moved.foldButton(), Qt::LeftButton);
  QTest::mouseClick(moved.viewedBox(), Qt::LeftButton);
  EXPECT_EQ(folded, 1);
  EXPECT_EQ(viewed, 1);

  orvek::DiffFileHeader same({"src/b.c", "R", 0, 0, false, std::string("src/a.c")}, 12);
  // Both paths lie in "src", so the label shortens the old one to its file name; the move from
  // "src" to "lib" above shows it in full. The accessible name gives the full old path in both
  // cases.
  EXPECT_EQ(same.renameLabel()->text(), "Renamed from a.c");
  EXPECT_EQ(same.foldButton()->accessibleName(), "src/b.c, renamed from src/a.c");
  EXPECT_TRUE(same.additionsLabel()->isHidden());
  EXPECT_TRUE(same.deletionsLabel()->isHidden());
}

// A path is any text git takes, markup included: the header's tooltip shows it as written, never an image read
// from the disk or bold text.
TEST(DiffFileHeader, ThePathsTooltipShowsThePathAsWritten) {
  const std::string path = "<img src=\"/tmp/local.png\"><b>B</b>/x.c";
  orvek::DiffFileHeader header({path, "M", 1, 1, false, {}}, 12);
  header.resize(500, 40);
  header.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&header));
  QLabel* label = header.pathLabel();
  EXPECT_EQ(label->text().toStdString(), path);
  // Sent directly to the label, so the test does not depend on the pointer resting there or on the
  // tooltip delay.
  QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), label->mapToGlobal(QPoint(2, 2)));
  QApplication::sendEvent(label, &help);
  QString drawn;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      auto* tip = qobject_cast<QLabel*>(top);
      // `QTipLabel` is Qt's internal tooltip class and cannot be named in a cast, so it is
      // recognised by its class name among the top-level widgets.
      if (!tip || !top->inherits("QTipLabel") || !top->isVisible()) continue;
      // What counts is the text as drawn, so the header may pass it plain or as escaped HTML. Rich
      // text is rendered first and read back as plain text: an unescaped path would lose its tags
      // there, "<b>B</b>" becoming "B", and fail the comparison.
      if (!Qt::mightBeRichText(tip->text())) {
        drawn = tip->text();
      } else {
        QTextDocument document;
        document.setHtml(tip->text());
        drawn = document.toPlainText();
      }
      return true;
    }
    return false;
  }, 5000));
  EXPECT_EQ(drawn.toStdString(), path);
  // Tooltips are shared by the whole application, so this one is taken down before other tests
  // run.
  QToolTip::hideText();
}

TEST(DiffFileEntryBody, ShowsRowsOrSaysWhyNot) {
  using orvek::NDVFileState;
  using orvek::FileBodyShows;
  // Equal old and new text gives metadata without hunks, while "x" to "y" gives one change. The
  // cases use the pair to tell a loaded file with nothing to show from one with rows.
  auto empty = std::make_shared<const TolverDiffs::FileDiffMetadata>(orvek::makeFileDiffMetadata("a.c", "x\n", "x\n"));
  auto changed = std::make_shared<const TolverDiffs::FileDiffMetadata>(orvek::makeFileDiffMetadata("a.c", "x\n", "y\n"));
  struct Case {
    std::string name;
    std::optional<NDVFileState> state;
    bool loading, theme;
    FileBodyShows shows;
  };
  // The cases fix an order of precedence: a loaded result beats the loading flag, so rows stay up
  // during a re-fetch, and the absence of hunks is settled before the theme, so an unchanged file
  // says so even when no theme is available.
  const std::vector<Case> cases = {
      {"loading", std::nullopt, true, true, FileBodyShows::loading},
      {"nothing yet", std::nullopt, false, true, FileBodyShows::nothing},
      {"a re-fetch keeps the result", NDVFileState::loaded(changed), true, true, FileBodyShows::rows},
      {"no theme", NDVFileState::loaded(changed), false, false, FileBodyShows::themeFailed},
      {"no hunks needs no theme", NDVFileState::loaded(empty), false, false, FileBodyShows::noContent},
      {"error", NDVFileState::error(""), false, true, FileBodyShows::error},
      {"skipped", NDVFileState::skipped(orvek::DiffSkipReason::longLines()), false, true, FileBodyShows::skipped},
  };
  for (const auto& c : cases) EXPECT_EQ(orvek::fileBodyShows(c.state, c.loading, c.theme), c.shows) << c.name;
  for (const auto& [status, text] : std::vector<std::pair<std::string, std::string>>{
           {"added", "Empty file"}, {"D", "Empty file"}, {"M", "No changed lines"}, {"Added", "No changed lines"}}) {
    EXPECT_EQ(orvek::noContentText({"a.c", status, 0, 0, false, {}}).toStdString(), text) << status;
  }

  orvek::DiffFileEntryBody body({"src/a.c", "M", 1, 1, false, {}}, "file:src/a.c", 12);
  body.resize(600, 300);
  body.show();
  orvek::DiffBodyInputs inputs;
  inputs.registry = TolverDiffsHighlight::sharedGrammarRegistry();
  inputs.theme = TolverDiffsHighlight::sharedTheme("github-light");
  body.setState(NDVFileState::error("Couldn't load the changes of this file: Server returned status 404"), false, inputs);
  EXPECT_EQ(body.message(), "Couldn't load the changes of this file: Server returned status 404");
  body.setState(NDVFileState::skipped(orvek::DiffSkipReason::binary(10, 20)), false, inputs);
  EXPECT_EQ(body.shows(), FileBodyShows::skipped);
  EXPECT_TRUE(body.message().startsWith("Binary file not shown"));
  // Dropping the state while loading must replace the earlier skip message, as the same body is
  // reused from one state to the next.
  body.setState(std::nullopt, true, inputs);
  EXPECT_EQ(body.message(), "Loading…");

  // A comment on a line names the file's path, not the entry id.
  std::vector<std::string> references;
  body.onAddComment = [&](const orvek::DiffCommentTarget& target, const std::string&) {
    references.push_back(target.reference);
    return true;
  };
  body.setState(NDVFileState::loaded(changed), false, inputs);
  // Rows do not have to be there when `setState` returns, so the test waits up to 20 seconds for
  // them. Everything after this line needs them, hence the ASSERT.
  ASSERT_TRUE(QTest::qWaitFor([&] { return body.rowList()->content().rows != nullptr; }, 20000));
  EXPECT_EQ(body.shows(), FileBodyShows::rows);
  const auto& rows = *body.rowList()->content().rows;
  ASSERT_FALSE(rows.empty());
  body.rowList()->beginComment(rows.size() - 1);
  body.rowList()->commentEditor()->setPlainText("why?");
  QTest::mouseClick(body.findChild<QPushButton*>("diff-inline-comment-add"), Qt::LeftButton);
  ASSERT_EQ(references.size(), 1u);
  // `rfind` with position 0 is a starts-with test. The entry id "file:src/a.c" would fail it, as
  // its reference would begin with "file:".
  EXPECT_EQ(references[0].rfind("src/a.c:", 0), 0u) << references[0];
}

TEST(CommitMark, CircleBetweenTwoLines) {
  // The centre is (10, 5), so the circle alone spans x 6.5 to 13.5 and y 5 − 3.5 = 1.5 to 5 + 3.5
  // = 8.5. Bounds of 0 and 20 can therefore only come from the two side lines.
  const QPainterPath path = orvek::commitMarkPath(QRectF(0, 0, 20, 10));
  // r = 3.5 at the centre; lines from each side to the circle.
  EXPECT_TRUE(path.contains(QPointF(10, 5)));
  EXPECT_NEAR(path.boundingRect().left(), 0, 1e-9);
  EXPECT_NEAR(path.boundingRect().right(), 20, 1e-9);
  EXPECT_NEAR(path.boundingRect().top(), 1.5, 1e-9);
  EXPECT_NEAR(path.boundingRect().bottom(), 8.5, 1e-9);
}

}  // namespace

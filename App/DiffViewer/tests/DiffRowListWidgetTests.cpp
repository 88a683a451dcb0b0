// The row list on the offscreen platform: only the rows in the viewport paint, a separator click names its fold,
// the selection's text across rows and columns, Ctrl+C, and the inline comment editor that keeps a comment the
// draft cannot take. Also the colours of styled lines.

#include <gtest/gtest.h>

#include <QtCore/QThreadPool>

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>

#include "App/DiffViewer/CommitMessageEntry.h"
#include "App/DiffViewer/DiffDraftBadge.h"
#include "App/DiffViewer/DiffFileEntry.h"
#include "App/DiffViewer/DiffRowList.h"
#include "App/DiffViewer/TolverDiffSnapshotView.h"
#include "App/DiffViewer/MinimapStrip.h"
#include "App/DiffViewer/StyledLineText.h"
#include "App/Look/AppStyle.h"
#include "App/Look/AppTextScaleRoot.h"
#include "Platform/UserDefaults.h"
#include "TestSupport/Pump.h"
#include "TestSupport/TempDir.h"
#include "TolverDiffsHighlight/resource_bundle_accessor.h"
#include "StyledLineFixtures.h"

using namespace orvek;

namespace {

using orvek::AnnotatedRow;
using orvek::RowTextPosition;
using orvek::StyledLine;
using TextLineKind = TolverDiffs::ParsedLine::Kind;

StyledLine rowListTextLine(TextLineKind kind, std::string text, std::optional<std::int64_t> oldN, std::optional<std::int64_t> newN) {
  return diffviewer_test::textLine(kind, std::move(text), oldN, newN, std::string("#cf222e"));
}

std::shared_ptr<const orvek::AnnotatedRows> manyRows(int n) {
  auto rows = std::make_shared<orvek::AnnotatedRows>();
  rows->push_back({AnnotatedRow::Separator{0, 12}, {}, {}, {}});
  for (int i = 1; i <= n; ++i) {
    rows->push_back({rowListTextLine(i % 5 == 0 ? TextLineKind::addition : TextLineKind::context, "line " + std::to_string(i), i, i), {}, {}, {}});
  }
  return rows;
}

std::shared_ptr<const orvek::AnnotatedRows> splitRows() {
  auto rows = std::make_shared<orvek::AnnotatedRows>();
  rows->push_back({AnnotatedRow::Pair{rowListTextLine(TextLineKind::deletion, "old one", 1, {}), rowListTextLine(TextLineKind::addition, "new one", {}, 1)}, {}, {}, {}});
  rows->push_back({AnnotatedRow::Separator{1, 4}, {}, {}, {}});
  rows->push_back({AnnotatedRow::Pair{rowListTextLine(TextLineKind::context, "same", 6, 2), rowListTextLine(TextLineKind::context, "same", 6, 2)}, {}, {}, {}});
  rows->push_back({AnnotatedRow::Pair{rowListTextLine(TextLineKind::deletion, "gone", 7, {}), std::nullopt}, {}, {}, {}});
  return rows;
}

TEST(DiffRowListText, SelectionAcrossRowsAndColumns) {
  const auto rows = splitRows();
  struct Case {
    std::string name;
    RowTextPosition from, to;
    std::string expected;
  };
  // The text runs down the side the selection started on; line endings never reach the copied text.
  const std::vector<Case> cases = {
      {"inside one side", {0, 4, 0}, {0, 7, 0}, "one"},
      {"left side, over the separator", {0, 4, 0}, {3, 2, 0}, "one\nsame\ngo"},
      {"right side skips rows without a right line", {0, 4, 1}, {3, 2, 1}, "one\nsame"},
      {"backwards", {2, 4, 1}, {0, 4, 1}, "one\nsame"},
      {"end past the last line takes it whole", {0, 0, 0}, {2, 99, 0}, "old one\nsame"},
      {"the end's column is not consulted", {0, 4, 0}, {2, 2, 1}, "one\nsa"},
      {"empty", {2, 1, 0}, {2, 1, 0}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(orvek::selectedRowText(*rows, c.from, c.to), c.expected) << c.name;
  }
  // Select all on a side runs from the first to the last line of that side.
  const auto right = orvek::selectAllOnSide(*rows, 1);
  ASSERT_TRUE(right);
  EXPECT_EQ(right->first, (RowTextPosition{0, 0, 1}));
  EXPECT_EQ(right->second, (RowTextPosition{2, 5, 1}));  // "same\n": the offset counts the line ending
  EXPECT_FALSE(orvek::selectAllOnSide(orvek::AnnotatedRows{{AnnotatedRow::Separator{0, 3}, {}, {}, {}}}, 0));
}

TEST(DiffRowListText, HexColoursAndEmphasis) {
  EXPECT_EQ(orvek::parseHexColor("#ff0000", 0), QColor(255, 0, 0));
  EXPECT_EQ(orvek::parseHexColor(" #ff000080 \n", 0)->alpha(), 128);
  EXPECT_EQ(orvek::parseHexColor("ff0000", 0), QColor(255, 0, 0));
  EXPECT_FALSE(orvek::parseHexColor("#fff", 0));
  EXPECT_FALSE(orvek::parseHexColor("#gg0000", 0));
  EXPECT_NEAR(orvek::parseHexColor("#000000", 0.5)->redF(), 0.5, 0.01);

  auto line = rowListTextLine(TextLineKind::deletion, "abcdef", 1, {});
  line.tokens[0].fontStyle = TolverDiffsHighlight::FontStyle{3};  // bold and italic: drawn bold, upright
  line.inlineDecorations = TolverDiffs::DiffDecorations{{{2, 2}, {5, 9}, {40, 2}, {1, 0}}, {{0, 6}}};
  const auto light = orvek::styledLineText(line, false);
  EXPECT_EQ(light.text, "abcdef");
  ASSERT_EQ(light.emphasis.size(), 2u);  // past the end ignored, empty ignored, the long one cut
  EXPECT_EQ(light.emphasis[1].start, 5);
  EXPECT_EQ(light.emphasis[1].length, 1);
  EXPECT_TRUE(light.runs[0].bold);
  EXPECT_FALSE(light.runs[0].italic);
  const auto dark = orvek::styledLineText(line, true);
  EXPECT_GT(dark.runs.size(), 1u);  // emphasised words lifted towards white
  EXPECT_EQ(orvek::lineBackground(TextLineKind::context, false).alpha(), 0);
  EXPECT_EQ(orvek::styledLineText(rowListTextLine(TextLineKind::context, "x", 1, 1), false).emphasis.size(), 0u);
}

class DiffRowListWidget : public ::testing::Test {
 protected:
  DiffRowListWidget() {
    list.resize(600, 300);
    list.show();
    (void)QTest::qWaitForWindowExposed(&list);
  }
  void paint() {
    list.viewport()->repaint();
  }
  orvek::DiffRowList list;
};

TEST_F(DiffRowListWidget, PaintsOnlyVisibleRowsAndNamesTheFoldClicked) {
  list.setContent({manyRows(20000), "file:big.c", "big.c", orvek::TolverDiffLayout::unified, 1, orvek::SplitShare::even, {}, {}});
  paint();
  const auto visible = static_cast<std::size_t>(list.viewport()->height() / list.lineHeight()) + 1;
  ASSERT_FALSE(list.paintedRows().empty());
  EXPECT_LE(list.paintedRows().size(), visible);
  EXPECT_EQ(list.paintedRows().front(), 0u);
  list.verticalScrollBar()->setValue(list.rowTop(10000));
  paint();
  EXPECT_EQ(list.paintedRows().front(), 10000u);
  EXPECT_LE(list.paintedRows().size(), visible + 1);

  list.verticalScrollBar()->setValue(0);
  std::vector<std::pair<std::string, std::int64_t>> toggled;
  list.onToggleSeparator = [&](const std::string& id, std::int64_t index) { toggled.emplace_back(id, index); };
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, QPoint(40, list.lineHeight() / 2));
  ASSERT_EQ(toggled.size(), 1u);
  EXPECT_EQ(toggled[0], (std::pair<std::string, std::int64_t>{"file:big.c#hunk-0", 0}));
}

TEST_F(DiffRowListWidget, CtrlCCopiesTheSelectionAndCtrlASelectsAll) {
  list.setContent({splitRows(), "file:s.c", "s.c", orvek::TolverDiffLayout::split, 1, orvek::SplitShare::even, {}, {}});
  list.select({0, 4, 1}, {2, 4, 1});
  QTest::keyClick(&list, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "one\nsame");
  // Ctrl+A selects the side the selection is on.
  QTest::keyClick(&list, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(list.selectedText(), "new one\nsame");
  list.select({3, 0, 0}, {3, 1, 0});
  QTest::keyClick(&list, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(list.selectedText(), "old one\nsame\ngone");
}

TEST_F(DiffRowListWidget, CommentEditorKeepsACommentTheDraftCannotTake) {
  list.setContent({splitRows(), "file:s.c", "s.c", orvek::TolverDiffLayout::split, 1, orvek::SplitShare::even, {}, {}});
  const int before = list.contentHeight();
  bool accept = false;
  std::vector<std::string> references;
  list.onAddComment = [&](const orvek::DiffCommentTarget& target, const std::string&) {
    references.push_back(target.reference);
    return accept;
  };
  list.beginComment(2);
  ASSERT_TRUE(list.commentEditor());
  EXPECT_GT(list.contentHeight(), before);
  list.commentEditor()->setPlainText("why?");
  auto* submit = list.findChild<QPushButton*>("diff-inline-comment-add");
  QTest::mouseClick(submit, Qt::LeftButton);
  EXPECT_EQ(list.commentRow(), 2u);
  EXPECT_EQ(list.commentEditor()->toPlainText(), "why?");
  EXPECT_FALSE(list.findChild<QLabel*>("diff-inline-comment-error")->isHidden());
  accept = true;
  QTest::mouseClick(submit, Qt::LeftButton);
  EXPECT_FALSE(list.commentRow());
  EXPECT_EQ(list.contentHeight(), before);
  EXPECT_EQ(references, (std::vector<std::string>{"s.c:2", "s.c:2"}));
}

TEST(DiffSnapshotWidget, ChecksTheTextsFirstAndShowsOnlyTheCurrentTexts) {
  // A line too long to draw: the reason shows and nothing is diffed.
  orvek::TolverDiffSnapshotView skipped("long.txt", "a\n", std::string(6000, 'x') + "\n");
  EXPECT_FALSE(skipped.skipText().isEmpty());
  EXPECT_FALSE(skipped.hasRows());
  // A binary text: its reason.
  orvek::TolverDiffSnapshotView binary("bin", std::string("a\0b", 3), "c");
  EXPECT_FALSE(binary.skipText().isEmpty());
  EXPECT_NE(binary.skipText(), skipped.skipText());

  orvek::TolverDiffSnapshotView view("", "one\ntwo\n", "one\nthree\n");
  view.setTexts("one\ntwo\n", "one\nfour\n");  // the first result is dropped when it comes
  ASSERT_TRUE(QTest::qWaitFor([&] { return view.hasRows(); }, 20000));
  const auto& content = view.rowList()->content();
  EXPECT_EQ(content.entryID, "snapshot:");
  std::string texts;
  for (const auto& row : *content.rows) {
    if (const auto* line = row.line()) {
      for (const auto& token : line->tokens) texts += token.text;
    }
  }
  EXPECT_NE(texts.find("four"), std::string::npos);
  EXPECT_EQ(texts.find("three"), std::string::npos);

  // The diff font size follows the app's text scale: 1.5 × the default 12.
  testsupport::TempDir dir;
  platform::ScopedUserDefaultsRoot root(dir.path());
  QWidget window;
  orvek::AppTextScaleRoot scale(&window, platform::UserDefaults::suite("dev.orvek.tests.snapshotscale"));
  scale.scale.set(1.5);
  orvek::TolverDiffSnapshotView scaled("a.txt", "a\n", "b\n", 0, &window);
  EXPECT_DOUBLE_EQ(scaled.rowList()->fontSize(), 18);
  orvek::TolverDiffSnapshotView stepped("a.txt", "a\n", "b\n", 5, &window);
  EXPECT_DOUBLE_EQ(stepped.rowList()->fontSize(), 13.5);  // 5 counts as 9
}

TEST(CommitMessageWidget, MessageLinesAreOneAddedChunkAndCommentsNameTheCommit) {
  EXPECT_EQ(orvek::commitMessageText({"abc", "Fix it", "", "me", false}), "Fix it\n");
  EXPECT_EQ(orvek::commitMessageText({"abc", "Fix it", "Because.", "me", false}), "Fix it\n\nBecause.\n");

  orvek::CommitMessageEntry entry({"0123456789abcdef", "Retry the nightly upload on a timeout", "It failed twice.", "me", true}, 12);
  entry.resize(600, 200);
  entry.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return entry.hasRows(); }, 20000));
  EXPECT_EQ(entry.entryID(), "commit-message:0123456789abcdef");
  const auto& rows = *entry.rowList()->content().rows;
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& row : rows) {
    ASSERT_NE(row.line(), nullptr);
    EXPECT_EQ(row.line()->kind, TextLineKind::addition);
    EXPECT_EQ(row.chunk, 0);
  }
  EXPECT_EQ(rows[0].chunkAnchorID, "commit-message:0123456789abcdef#chunk-0");
  EXPECT_NE(entry.findChild<QLabel*>("tolver-diff-commit-head"), nullptr);
  EXPECT_EQ(entry.findChild<QLabel*>("tolver-diff-commit-hash")->text(), "01234567");

  std::string reference;
  entry.onAddComment = [&](const orvek::DiffCommentTarget& target, const std::string&) {
    reference = target.reference;
    return true;
  };
  entry.commentActionsChanged();
  entry.rowList()->beginComment(2);
  entry.rowList()->commentEditor()->setPlainText("why twice?");
  QTest::mouseClick(entry.findChild<QPushButton*>("diff-inline-comment-add"), Qt::LeftButton);
  EXPECT_EQ(reference, "commit 01234567:3 (Retry the nightly upload on a timeout)");
}

TEST(DraftBadgeWidget, CountsBlocksAndSendsFromThePopover) {
  int sent = 0;
  int opened = 0;
  orvek::DiffDraftTarget target;
  target.title = "fix-login";
  target.send = [&] { ++sent; };
  target.open = [&] { ++opened; };
  orvek::DiffDraftBadge badge(target);
  struct Case {
    std::string draft;
    std::int64_t count;
    QString tooltip;
  };
  for (const auto& c : std::vector<Case>{{"", 0, "Draft (select code to comment)"},
                                         {"just text", 0, "Draft (select code to comment)"},
                                         {"> a.c:1\n> quoted reply", 1, "1 comment in the draft"},
                                         {"> a:1\nx\n\n> b:2\ny\n\n> c:3\nz", 3, "3 comments in the draft"}}) {
    badge.setDraft(c.draft);
    EXPECT_EQ(badge.count(), c.count) << c.draft;
    EXPECT_EQ(badge.toolTip(), c.tooltip) << c.draft;
  }
  badge.setDraft("");
  badge.showDraft();
  ASSERT_TRUE(badge.popover());
  EXPECT_FALSE(badge.popover()->findChild<QPushButton*>("diff-draft-send")->isEnabled());
  badge.popover()->close();
  QCoreApplication::processEvents();
  badge.setDraft("> a.c:1\nwhy?");
  badge.showDraft();
  QTest::mouseClick(badge.popover()->findChild<QPushButton*>("diff-draft-send"), Qt::LeftButton);
  EXPECT_EQ(sent, 1);

  target.open = nullptr;  // an image viewer's target: no way to the conversation
  orvek::DiffDraftBadge noOpen(target);
  noOpen.showDraft();
  EXPECT_EQ(noOpen.popover()->findChild<QPushButton*>("diff-draft-open-conversation"), nullptr);
  EXPECT_NE(noOpen.popover()->findChild<QPushButton*>("diff-draft-send"), nullptr);
  noOpen.popover()->close();
}

TEST(CommentSheetWidget, AddsTheTextAsTypedOrStaysWithAMessage) {
  bool accept = false;
  std::vector<std::string> added;
  orvek::DiffCommentSheet sheet(orvek::DiffCommentTarget::file("a.c", orvek::DiffLineRange{3, 4}, "x = 1", "Slow path"),
                                [&](const std::string& text) {
                                  added.push_back(text);
                                  return accept;
                                });
  EXPECT_NE(sheet.findChild<QLabel*>("diff-comment-highlight"), nullptr);
  sheet.field()->setPlainText(" \n ");
  EXPECT_FALSE(sheet.addButton()->isEnabled());
  sheet.field()->setPlainText("  why? \n");
  ASSERT_TRUE(sheet.addButton()->isEnabled());
  sheet.addButton()->click();
  EXPECT_EQ(sheet.result(), 0);
  EXPECT_FALSE(sheet.findChild<QLabel*>("diff-comment-error")->isHidden());
  EXPECT_EQ(sheet.field()->toPlainText(), "  why? \n");
  accept = true;
  sheet.addButton()->click();
  EXPECT_EQ(sheet.result(), QDialog::Accepted);
  EXPECT_EQ(added, (std::vector<std::string>{"  why? \n", "  why? \n"}));
}

TEST_F(DiffRowListWidget, RowsOnScreenFeedTheMinimapWhoseStripScrollsThem) {
  orvek::MinimapModel minimap;
  orvek::RowCacheKey key;
  key.entryID = "file:big.c";
  const auto rows = manyRows(2000);
  minimap.update(*rows, key);
  list.setMinimap(&minimap);
  orvek::DiffRowListContent content{rows, "file:big.c", "big.c", orvek::TolverDiffLayout::unified, 1, orvek::SplitShare::even, {}, {}};
  content.key = key;
  list.setContent(content);
  orvek::MinimapStrip strip(minimap, list);
  strip.resize(orvek::MinimapStrip::hitWidth + 2, 300);
  paint();
  EXPECT_EQ(minimap.onScreen.peek().size(), list.paintedRows().size());
  EXPECT_EQ(minimap.frames.peek().at(1).minY, list.rowTop(1));
  const auto top = strip.viewportBox();
  ASSERT_TRUE(top);
  EXPECT_EQ(top->first, 0);
  strip.jump(150);  // the middle of the strip: about the middle of the file
  paint();
  const auto middle = list.paintedRows().front();
  EXPECT_GT(middle, 800u);
  EXPECT_LT(middle, 1200u);
  EXPECT_FALSE(minimap.onScreen.peek().contains(0));
  const auto box = strip.viewportBox();
  ASSERT_TRUE(box);
  EXPECT_GT(box->first, 100);
}

// The glyphs of a shown list's lines are laid out on the thread pool before any paint asks for them, and a paint of
// lines laid out ahead draws exactly what a list that lays out each line as it paints it draws: for unified and split
// rows, wrapped lines, at a new width and in the dark scheme. A list too long to lay out whole lays out only what it
// paints.
TEST(DiffRowListAhead, LinesLaidOutBeforeTheirFirstPaintDrawTheSameAsLinesLaidOutByThePaint) {
  const auto rows = [](bool split) {
    auto out = std::make_shared<orvek::AnnotatedRows>();
    out->push_back({AnnotatedRow::Separator{0, 3}, {}, {}, {}});
    for (int i = 1; i <= 30; ++i) {
      std::string text = "int value" + std::to_string(i) + " = compute(" + std::to_string(i * 7) + ");";
      if (i % 4 == 0) text += " // a long comment that runs on past the width of a narrow list, so it wraps";
      const auto kind = i % 3 == 0 ? TextLineKind::addition : i % 5 == 0 ? TextLineKind::deletion : TextLineKind::context;
      // Token colours, and lines in the default text colour.
      const auto colour = i % 3 == 1 ? std::nullopt : std::optional<std::string>(i % 2 ? "#cf222e" : "#0550ae");
      auto line = diffviewer_test::textLine(kind, text, i, i, colour);
      if (split) {
        out->push_back({AnnotatedRow::Pair{line, i % 6 == 0 ? std::nullopt : std::optional<StyledLine>(line)}, {}, {}, {}});
      } else {
        out->push_back({line, {}, {}, {}});
      }
    }
    return std::shared_ptr<const orvek::AnnotatedRows>(out);
  };
  const auto lineCount = [](const orvek::AnnotatedRows& r) {
    std::size_t n = 0;
    for (const auto& row : r) n += row.line() ? 1 : row.pair() ? (row.pair()->left ? 1 : 0) + (row.pair()->right ? 1 : 0) : 0;
    return n;
  };
  struct Case {
    const char* name;
    bool split;
    bool dark;
    int width;
  } cases[] = {
      {"unified", false, false, 700},
      {"split, wrapped at a narrow width", true, false, 520},
      {"dark", true, true, 900},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto content = rows(c.split);
    std::vector<std::unique_ptr<orvek::DiffRowList>> lists;
    for (bool ahead : {true, false}) {
      auto list = std::make_unique<orvek::DiffRowList>();
      list->setLaysOutAhead(ahead);
      if (c.dark) list->setPalette(orvek::darkPalette());
      list->resize(c.width - 200, 300);
      list->show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(list.get()));
      list->setContent({content, "file:a.c", "a.c", c.split ? orvek::TolverDiffLayout::split : orvek::TolverDiffLayout::unified,
                        2, orvek::SplitShare::even, {}, {}});
      // A new width after the rows arrived: what was laid out for the old one is not used.
      list->resize(c.width, 300);
      lists.push_back(std::move(list));
    }
    auto& ahead = *lists[0];
    auto& painted = *lists[1];
    ASSERT_GT(ahead.rowLines(4), 1) << "the long lines wrap";
    // Shown, the lists paint what is in view; the one that lays out ahead has every line ready, the other only those.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ahead.readyLines() == lineCount(*content); }, 30000))
        << ahead.readyLines() << " of " << lineCount(*content) << " lines laid out ahead";
    EXPECT_LT(painted.readyLines(), lineCount(*content));
    // What is in view, then the end of the rows, never painted before: drawn the same from lines laid out ahead.
    for (bool end : {false, true}) {
      for (auto* list : {&ahead, &painted}) list->verticalScrollBar()->setValue(end ? list->verticalScrollBar()->maximum() : 0);
      const QImage fromAhead = ahead.grab().toImage();
      const QImage fromPaint = painted.grab().toImage();
      ASSERT_FALSE(ahead.paintedRows().empty());
      EXPECT_EQ(ahead.paintedRows(), painted.paintedRows());
      EXPECT_EQ(ahead.readyLines(), lineCount(*content)) << "the paint laid out nothing more";
      EXPECT_TRUE(fromAhead == fromPaint) << "the lines laid out ahead draw as the paint draws them" << (end ? " (end)" : "");
    }
  }

  // A list too long to lay out whole: the paint lays out what it shows, nothing more.
  orvek::DiffRowList big;
  big.resize(700, 300);
  big.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&big));
  big.setContent({manyRows(5000), "file:big.c", "big.c", orvek::TolverDiffLayout::unified, 1, orvek::SplitShare::even, {}, {}});
  // Whatever the new content set off (the posted lay-out, work on the pool) has run, so a lay-out ahead would show.
  testsupport::pumpPending();
  ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));
  testsupport::pumpPending();
  big.viewport()->repaint();
  EXPECT_GT(big.readyLines(), 0u);
  EXPECT_LE(big.readyLines(), big.paintedRows().size());
}

}  // namespace

// Long lines wrap at the last blank or punctuation that fits, keeping words whole; a word longer than the width is
// cut at the width.
TEST(DiffRowListWrap, LinesWrapBetweenWordsAndCutOnlyWordsTooLongForALine) {
  struct Case {
    std::string text;
    int columns;
    std::vector<std::int32_t> starts;
  } cases[] = {
      {"fmt.Println(\"line 1\")", 14, {12}},              // after "(", not "l" / "ine 1"
      {"    FeedStep7(value: 49) // keep feed going", 16, {14, 28}},
      {"short", 14, {}},
      {"abcdefghijklmnopqrstuvwxyz", 10, {10, 20}},       // one long word: cut at the width
      {"a, b, c", 3, {3, 6}},
      {"x = 1", 1, {1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    const auto line = rowListTextLine(TextLineKind::context, c.text, 1, 1);
    const auto length = orvek::styledLineUtf16Length(line);
    EXPECT_EQ(orvek::wrapStarts(length, orvek::styledLineBreaks(line), c.columns), c.starts) << c.text << " / " << c.columns;
  }
  EXPECT_EQ(orvek::styledLineBreaks(rowListTextLine(TextLineKind::context, "a  b(c", 1, 1)),
            (std::vector<std::int32_t>{3, 5}));
}

// A body whose rows scroll inside a page (page mode) and that shows a one-line state instead: the state keeps its
// own height at the top of the page, the room goes under it.
TEST(DiffFileEntryBodyPage, AOneLineStateStaysAtTheTopOfATallPage) {
  GitFileInfo file;
  file.path = "assets/icon.png";
  file.status = "added";
  DiffFileEntryBody body(file, "file:assets/icon.png", 12);
  body.setScrollsRows(true);
  body.setState(NDVFileState::skipped(DiffSkipReason::binary(0, 2048)), false, {});
  body.resize(500, 600);
  body.show();
  QApplication::processEvents();
  auto* row = body.findChild<QWidget*>(QStringLiteral("tolver-diff-skipped"));
  ASSERT_NE(row, nullptr);
  ASSERT_TRUE(row->isVisible());
  EXPECT_EQ(row->y(), 0);
  EXPECT_LE(row->height(), row->sizeHint().height() + 2) << "not stretched over the page";
}

namespace {

// Counts the widths a widget is resized to.
class ResizeWidths : public QObject {
 public:
  explicit ResizeWidths(QWidget* watched) { watched->installEventFilter(this); }
  std::vector<int> widths;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Resize) widths.push_back(static_cast<QResizeEvent*>(event)->size().width());
    return false;
  }
};

// A file of `lines` lines, every fifth one changed, wide enough to wrap beside the other side.
std::shared_ptr<const TolverDiffs::FileDiffMetadata> wrappingFile(const std::string& path, int lines) {
  std::string before, after;
  for (int i = 0; i < lines; ++i) {
    const std::string line = "int value" + std::to_string(i) + " = compute(" + std::to_string(i) +
                             ", the_other_argument, yet_another_argument_that_runs_long);";
    before += line + "\n";
    after += (i % 5 == 0 ? "// now " + line : line) + "\n";
  }
  return std::make_shared<const TolverDiffs::FileDiffMetadata>(orvek::makeFileDiffMetadata(path, before, after));
}

}  // namespace

// A body as tall as its rows (a continuous list's file) shown again for a taller file, as a pane kept for another
// file is: its rows never scroll, so no scroll bar takes room from them on the way and the lines wrap, and are laid
// out, at the one width the body has.
TEST(DiffFileEntryBodyFillsRows, AnotherFilesTallerRowsWrapAtTheBodysWidthFromTheStart) {
  DiffFileEntryBody body({"src/short.c", "M", 2, 2, false, {}}, "file:src/short.c", 12);
  body.setScrollsRows(false);
  body.resize(700, 400);
  body.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&body));
  DiffBodyInputs inputs;
  inputs.registry = TolverDiffsHighlight::sharedGrammarRegistry();
  inputs.theme = TolverDiffsHighlight::sharedTheme("github-light");
  for (const auto layout : {TolverDiffLayout::unified, TolverDiffLayout::split}) {
    SCOPED_TRACE(layout == TolverDiffLayout::split ? "split" : "unified");
    inputs.layout = layout;
    body.showFile({"src/short.c", "M", 2, 2, false, {}}, "file:src/short.c");
    body.setState(NDVFileState::loaded(wrappingFile("short.c", 6)), false, inputs);
    ASSERT_TRUE(QTest::qWaitFor([&] { return body.shows() == FileBodyShows::rows && body.rowList()->isVisible(); }, 20000));
    QApplication::processEvents();
    auto* list = body.rowList();
    const int width = list->viewport()->width();
    ASSERT_EQ(width, body.width()) << "a short file's rows have the body's width";

    ResizeWidths resized(list->viewport());
    body.showFile({"src/tall.c", "M", 8, 8, false, {}}, "file:src/tall.c");
    body.setState(NDVFileState::loaded(wrappingFile("tall.c", 40)), false, inputs);
    ASSERT_TRUE(QTest::qWaitFor([&] { return body.shows() == FileBodyShows::rows && list->isVisible(); }, 20000));
    QApplication::processEvents();
    EXPECT_GT(list->height(), 400) << "the taller file's rows make the body taller";
    EXPECT_FALSE(list->verticalScrollBar()->isVisible());
    for (const int w : resized.widths) EXPECT_EQ(w, width) << "the rows were laid out at another width on the way";
    EXPECT_EQ(list->viewport()->width(), width);
  }
}

// A line drawn as one stretch of text (a plain file, or one not highlighted yet) that holds a tab: its characters are
// drawn in the cells the selection counts, the tab one blank cell, so a drag from the first drawn glyph to the last
// selects exactly those lines.
TEST_F(DiffRowListWidget, ADragOverLinesWithTabsSelectsTheCharactersDrawnUnderIt) {
  auto rows = std::make_shared<orvek::AnnotatedRows>();
  rows->push_back({rowListTextLine(TextLineKind::context, "\tfmt.Println(\"a\")", 1, 1), {}, {}, {}});
  rows->push_back({rowListTextLine(TextLineKind::addition, "\tfmt.Println(\"b\")\tx", {}, 2), {}, {}, {}});
  list.setContent({rows, "file:a.txt", "a.txt", orvek::TolverDiffLayout::unified, 1, orvek::SplitShare::even, {}, {}});
  paint();
  const QImage image = list.viewport()->grab().toImage();
  // The first and the last column of ink of a row, from where its text begins.
  const auto ink = [&](std::size_t row) {
    int first = -1, last = -1;
    const int ground = qGray(image.pixel(list.textX(0) - 2, list.rowTop(row) + list.lineHeight() / 2));
    for (int x = list.textX(0); x < image.width() - 40; ++x) {
      for (int y = list.rowTop(row) + 1; y < list.rowTop(row) + list.lineHeight() - 1; ++y) {
        if (std::abs(qGray(image.pixel(x, y)) - ground) > 60) {
          if (first < 0) first = x;
          last = x;
          break;
        }
      }
    }
    return std::pair{first, last};
  };
  const auto [from, unused] = ink(0);
  const auto [unusedToo, to] = ink(1);
  ASSERT_GE(from, 0);
  const int y0 = list.rowTop(0) + list.lineHeight() / 2, y1 = list.rowTop(1) + list.lineHeight() / 2;
  QTest::mousePress(list.viewport(), Qt::LeftButton, {}, QPoint(from, y0));
  QMouseEvent move(QEvent::MouseMove, QPointF(to + 1, y1), list.viewport()->mapToGlobal(QPointF(to + 1, y1)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(list.viewport(), &move);
  QTest::mouseRelease(list.viewport(), Qt::LeftButton, {}, QPoint(to + 1, y1));
  EXPECT_EQ(list.selectedText(), "fmt.Println(\"a\")\n\tfmt.Println(\"b\")\tx");
  (void)unused;
  (void)unusedToo;
}

namespace {

// A C file of `lines` lines with a block comment every 50 lines, every fifth line changed.
std::shared_ptr<const TolverDiffs::FileDiffMetadata> largeCFile(const std::string& path, int lines) {
  std::string before, after;
  for (int i = 0; i < lines; ++i) {
    const std::string line = i % 50 == 0 ? "/* section " + std::to_string(i) : i % 50 == 2 ? "*/" : "int v" + std::to_string(i) + " = " + std::to_string(i) + ";";
    before += line + "\n";
    after += (i % 5 == 4 ? line + " // changed" : line) + "\n";
  }
  return std::make_shared<const TolverDiffs::FileDiffMetadata>(orvek::makeFileDiffMetadata(path, before, after));
}

// Whether a row's sides are each drawn as one token (its text unhighlighted).
bool rowIsPlain(const orvek::AnnotatedRow& row) {
  const auto* pair = row.pair();
  return pair && (!pair->left || pair->left->tokens.size() == 1) && (!pair->right || pair->right->tokens.size() == 1);
}

}  // namespace

// A large file in a page of its own shows its rows before its highlighting ends (held here on the grammar's lock),
// its first rows alone first, and the highlighted rows replace them in place later: the same rows at the same scroll position, with the
// selection the reader made meanwhile.
TEST(DiffFileEntryBodyPage, ALargeFilesRowsShowBeforeTheyAreHighlightedAndTakeTheirColoursInPlace) {
  const auto cache = std::make_shared<orvek::RowCache>();
  const auto registry = TolverDiffsHighlight::sharedGrammarRegistry();
  const auto grammar = registry->compiledGrammar("source.c");
  ASSERT_TRUE(grammar);
  DiffFileEntryBody body({"src/large.c", "M", 1200, 1200, false, {}}, "file:src/large.c", 12);
  body.setScrollsRows(true);
  body.resize(900, 600);
  body.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&body));
  DiffBodyInputs inputs;
  inputs.registry = registry;
  inputs.theme = TolverDiffsHighlight::sharedTheme("github-light");
  inputs.layout = TolverDiffLayout::split;
  inputs.expandUnchanged = true;
  inputs.rowCache = cache;
  auto* list = body.rowList();
  {
    std::unique_lock gate(grammar->tokenizing);
    body.setState(NDVFileState::loaded(largeCFile("large.c", 6000)), false, inputs);
    ASSERT_TRUE(QTest::qWaitFor([&] { return body.shows() == FileBodyShows::rows && list->isVisible() && list->content().rows; }, 20000));
    // The top of the file may show first, alone (its changes make one hunk of the whole file), then all its rows,
    // drawn the same where they meet.
    EXPECT_TRUE(std::all_of(list->content().rows->begin(), list->content().rows->end(), rowIsPlain));
    const QImage top = list->viewport()->grab().toImage();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->content().rows->size() >= 6000u; }, 20000));
    EXPECT_EQ(list->viewport()->grab().toImage(), top) << "all the rows draw the first screen as the first rows did";
    ASSERT_TRUE(body.bodyModel()->isHighlighting());
    const auto& rows = *list->content().rows;
    EXPECT_TRUE(std::all_of(rows.begin(), rows.end(), rowIsPlain)) << "shown before any highlighting";
    // The reader scrolls down and selects a line meanwhile.
    list->scrollToRow(3000, 0);
    list->select({3001, 0, 1}, {3001, 5, 1});
  }
  const int scroll = list->verticalScrollBar()->value();
  ASSERT_GT(scroll, 0);
  const auto plain = list->content().rows;
  ASSERT_TRUE(list->rowAt(0));
  const std::size_t top = *list->rowAt(0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->content().rows != plain && !body.bodyModel()->isHighlighting(); }, 30000));
  QApplication::processEvents();
  EXPECT_EQ(cache->lookup(*list->content().key), list->content().rows) << "the final rows are shown";
  EXPECT_EQ(list->content().rows->size(), plain->size());
  EXPECT_EQ(list->verticalScrollBar()->value(), scroll) << "the scroll position stays";
  EXPECT_EQ(*list->rowAt(0), top);
  EXPECT_EQ(list->selectedText(), "int v");
  const auto& shown = *list->content().rows;
  EXPECT_FALSE(std::all_of(shown.begin() + static_cast<std::ptrdiff_t>(top), shown.begin() + static_cast<std::ptrdiff_t>(top) + 20, rowIsPlain))
      << "the rows in view are highlighted";
}

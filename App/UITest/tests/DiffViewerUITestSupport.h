#pragma once

// What the diff viewer journeys share: the fixture that opens a diff tab, pictures, and reading and selecting
// rows by what is drawn.

#include <gtest/gtest.h>

#include <set>

#include <QtCore/QPointer>
#include <QtCore/QThreadPool>
#include <QtGui/QAction>
#include <QtGui/QWheelEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QPlainTextEdit>

#include "App/Composer/DirectoryPicker.h"
#include "App/Conversation/LocalDraftStore.h"
#include "App/Conversation/Views/Screen/ChannelView.h"
#include "App/DiffViewer/DiffDisplayOptions.h"
#include "App/DiffViewer/DiffDraftBadge.h"
#include "App/DiffViewer/DiffFileEntry.h"
#include "App/DiffViewer/DiffFileListPane.h"
#include "App/DiffViewer/DiffRowList.h"
#include "App/DiffViewer/TolverDiffViewerView.h"
#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/FixtureRouter.h"
#include "App/Fixtures/UITestFixtureData.h"
#include "App/GitGraph/GitInfoCard.h"
#include "App/Composer/DiffViewerHost.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/Look/AppStyle.h"
#include "App/Services/AppServices.h"
#include "App/UITest/UITestDriver.h"
#include "App/Workspace/WindowWorkspace.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"
#include "App/Look/LineField.h"
#include "App/VM/Detail/VMDetailView.h"

namespace diffviewerui {


using orvek::TolverDiffViewerView;
using orvek::uitest::UITestDriver;

constexpr const char* kRepo = "/home/orvek/fixture-repo";
// The chat the reviewed diffs are opened from: their comments go to its draft.
constexpr const char* kChat = "conv-alpha-1";
// The commit fixture's big commit (-UITestCommitFixtureBigCommit).
constexpr const char* kBigCommit = "b16b16b16b16b16b16b16b16b16b16b16b16b16b";

inline QWidget* shownTop(const QString& objectName) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->objectName() == objectName && top->isVisible()) return top;
  }
  return nullptr;
}

// Light and dark pictures of a widget.
inline void saveDiffViewerPictures(UITestDriver& app, QWidget* widget, const std::string& name) {
  const QPalette before = QApplication::palette();
  for (const auto scheme : {orvek::ColorScheme::light, orvek::ColorScheme::dark}) {
    QApplication::setPalette(orvek::paletteFor(scheme));
    app.settle();
    QThreadPool::globalInstance()->waitForDone();
    app.settle();
    homefeedui::savePicture(widget, name + (scheme == orvek::ColorScheme::dark ? "-dark" : "-light"));
  }
  QApplication::setPalette(before);
  app.settle();
}

class DiffViewerUITest : public ::testing::Test {
 protected:
  void TearDown() override { orvek::setFixtureLaunchArgumentsForTesting(std::nullopt); }

  // Opens a diff tab on the fixture VM and waits for its screen.
  TolverDiffViewerView* openTab(UITestDriver& app, orvek::HomeFeedView* feed, std::optional<std::string> cwd,
                                std::optional<std::string> commit = std::nullopt,
                                std::optional<std::string> to = std::nullopt,
                                std::optional<std::string> chat = std::nullopt) {
    orvek::Tab tab;
    tab.id = QUuid::createUuid();
    tab.kind = orvek::TabKind::diff;
    tab.vmName = orvek::uitest::fixtureEnv().alphaVMName();
    tab.repoCwd = std::move(cwd);
    tab.diffCommit = std::move(commit);
    tab.diffTo = std::move(to);
    tab.sourceConversationID = std::move(chat);
    feed->model().workspace().tabs().openInNewTab(tab);
    TolverDiffViewerView* viewer = nullptr;
    app.waitUntil([&] {
      viewer = nullptr;
      for (auto* v : app.window().findChildren<TolverDiffViewerView*>()) {
        if (v->isVisible()) viewer = v;
      }
      return viewer != nullptr;
    });
    return viewer;
  }

  // The fixture feed in a 1200 × 760 window, with the rich transcript's commit and the render mode asked for.
  static orvek::HomeFeedView* richFeed(UITestDriver& app, bool pageMode) {
    app.window().resize(1200, 760);
    auto* feed = homefeedui::loadedFeed(app);
    auto& settings = orvek::uitest::appServices().defaults();
    settings.set("UITest.RichTranscript", true);
    settings.set(orvek::DiffDisplaySettings::pageModeKey, pageMode);
    return feed;
  }
  // The repository of the rich feed (see richFeed) in a diff tab opened from a chat, once its entries have loaded;
  // null when the feed, the tab or the entries never came.
  TolverDiffViewerView* openLoadedRepo(UITestDriver& app, bool pageMode) {
    auto* feed = richFeed(app, pageMode);
    if (feed == nullptr) return nullptr;
    auto* viewer = openTab(app, feed, std::string(kRepo), std::nullopt, std::nullopt, std::string(kChat));
    if (viewer == nullptr) return nullptr;
    return app.waitUntil([&] { return loaded(viewer) && !viewer->model().entries().empty(); }) ? viewer : nullptr;
  }
  // The commit fixture's reviewed commit in page mode in a 1400 × 900 window, opened from a chat; null when the feed
  // or the tab does not come up.
  TolverDiffViewerView* openFixtureCommit(UITestDriver& app) {
    app.window().resize(1400, 900);
    auto* feed = homefeedui::loadedFeed(app);
    if (feed == nullptr) return nullptr;
    orvek::uitest::appServices().defaults().set(orvek::DiffDisplaySettings::pageModeKey, true);
    return openTab(app, feed, std::string("/home/orvek/repo"), std::string("7a5c0ffee1234567890abcdef1234567890abcd"),
                   std::string("self"), std::string(kChat));
  }
  // The commit fixture's big commit in the continuous list (page mode off) in a 1200 × 760 window, once it lists
  // `entries` entries or more; null when the feed, the tab or the list never came.
  TolverDiffViewerView* openBigCommitInOneList(UITestDriver& app, std::size_t entries) {
    app.window().resize(1200, 760);
    auto* feed = homefeedui::loadedFeed(app);
    if (feed == nullptr) return nullptr;
    orvek::uitest::appServices().defaults().set(orvek::DiffDisplaySettings::pageModeKey, false);
    auto* viewer = openTab(app, feed, std::string("/home/orvek/repo"), std::string(kBigCommit), std::string("self"));
    if (viewer == nullptr) return nullptr;
    auto& model = viewer->model();
    const bool listed = app.waitUntil([&] {
      return model.didLoad() && !model.loadingList() && model.entries().size() >= entries;
    });
    if (!listed || !app.waitUntil([&] {
          return viewer->content()->currentWidget()->objectName() == "tolver-diff-continuous";
        })) {
      return nullptr;
    }
    return viewer;
  }
  // Presses `key` in the viewer and, once its scroll is over, answers the entry its anchor stands in (none without an
  // anchor).
  static std::optional<std::string> pressForAnchor(UITestDriver& app, TolverDiffViewerView* viewer, Qt::Key key,
                                                   Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(viewer, key, modifiers);
    app.waitUntil([&] { return viewer->scrollAnimation() == nullptr; });
    app.settle();
    std::optional<std::string> entryID = viewer->model().activeAnchor();
    if (entryID) {
      if (const auto hash = entryID->find('#'); hash != std::string::npos) entryID->resize(hash);
    }
    return entryID;
  }
  // The rows of the viewer's current page, if it has one.
  static orvek::DiffRowList* pageRows(TolverDiffViewerView* viewer) {
    auto* page = viewer->currentPage();
    return page ? page->findChild<orvek::DiffRowList*>() : nullptr;
  }
  static bool loaded(TolverDiffViewerView* viewer) {
    auto& m = viewer->model();
    return m.didLoad() && !m.loadingList() && m.loadingFiles().empty() && !m.refreshing();
  }

  orvek::uitest::FixtureLaunch launch_;
};

// ---- Selecting text as a reader does: by what is drawn ----

// A side's text as the rows hold it (without its line feed); empty when the row has no line there.
inline std::string sideText(const orvek::AnnotatedRow& row, int column) {
  const orvek::StyledLine* line = nullptr;
  if (const auto* l = row.line()) line = column == 0 ? l : nullptr;
  if (const auto* pair = row.pair()) line = column == 0 ? (pair->left ? &*pair->left : nullptr) : (pair->right ? &*pair->right : nullptr);
  std::string text;
  if (line) {
    for (const auto& token : line->tokens) text += token.text;
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

inline bool hasSide(const orvek::AnnotatedRow& row, int column) {
  if (row.line()) return column == 0;
  if (const auto* pair = row.pair()) return column == 0 ? pair->left.has_value() : pair->right.has_value();
  return false;
}

// Where word k (split at blanks and tabs) starts and ends in a text.
inline std::pair<std::size_t, std::size_t> wordAt(const std::string& text, std::size_t k) {
  std::size_t i = 0;
  for (std::size_t n = 0;; ++n) {
    i = text.find_first_not_of(" \t", i);
    if (i == std::string::npos) return {text.size(), text.size()};
    const std::size_t end = std::min(text.find_first_of(" \t", i), text.size());
    if (n == k) return {i, end};
    i = end;
  }
}

// The words of a row's first line as drawn on screen: x ranges of ink on the side's text, split where the ink
// leaves a gap of most of a character cell (a blank or a tab).
inline std::vector<std::pair<int, int>> wordsOnScreen(orvek::DiffRowList* rows, std::size_t row, int column) {
  const QImage image = rows->viewport()->grab().toImage();
  const int top = rows->rowTop(row) - rows->verticalScrollBar()->value();
  const int left = rows->textX(column);
  const int right = column == 0 && rows->content().layout == orvek::TolverDiffLayout::split ? rows->textX(1) - 60
                                                                                          : rows->viewport()->width() - 40;
  const int cell = QFontMetrics(rows->viewport()->font()).horizontalAdvance(QLatin1Char('M'));
  const int ground = qGray(image.pixel(left - 2, top + rows->lineHeight() / 2));
  const auto inked = [&](int x) {
    // Above the underline of a changed word, which runs under the blank after it.
    for (int y = top + 1; y < top + rows->lineHeight() - 3; ++y) {
      if (std::abs(qGray(image.pixel(x, y)) - ground) > 60) return true;
    }
    return false;
  };
  std::vector<std::pair<int, int>> words;
  int gap = cell;
  for (int x = left; x < std::min(right, image.width()); ++x) {
    if (!inked(x)) {
      ++gap;
      continue;
    }
    if (gap * 10 >= cell * 8 || words.empty()) words.push_back({x, x});
    words.back().second = x;
    gap = 0;
  }
  return words;
}

// Presses on the drawn start of word `fromWord` of row `fromRow` (or `intoWord` characters into it), drags to the
// drawn end of word `toWord` of row `toRow`, and releases, all on one side.
inline void dragOverWords(orvek::DiffRowList* rows, int column, std::size_t fromRow, std::size_t fromWord, std::size_t toRow,
                   std::size_t toWord, std::size_t intoWord = 0) {
  // Nothing selected while the words are found: a selection's tint would join them.
  rows->select({0, 0, 0}, {0, 0, 0});
  const auto first = wordsOnScreen(rows, fromRow, column);
  const auto last = wordsOnScreen(rows, toRow, column);
  ASSERT_LT(fromWord, first.size());
  ASSERT_LT(toWord, last.size());
  const auto [start, end] = wordAt(sideText((*rows->content().rows)[fromRow], column), fromWord);
  // A character's drawn width, from the word's own ink.
  const double glyph = double(first[fromWord].second - first[fromWord].first + 1) / double(std::max<std::size_t>(end - start, 1));
  const int scroll = rows->verticalScrollBar()->value();
  const QPoint press(first[fromWord].first + int(glyph * double(intoWord)), rows->rowTop(fromRow) - scroll + rows->lineHeight() / 2);
  const QPoint release(last[toWord].second + 1, rows->rowTop(toRow) - scroll + rows->lineHeight() / 2);
  QTest::mousePress(rows->viewport(), Qt::LeftButton, {}, press);
  QMouseEvent move(QEvent::MouseMove, QPointF(release), rows->viewport()->mapToGlobal(QPointF(release)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(rows->viewport(), &move);
  QTest::mouseRelease(rows->viewport(), Qt::LeftButton, {}, release);
}

// The inline editor lies under the lines of its row and above the next row, over none of them.
inline void expectEditorBetweenRows(orvek::DiffRowList* rows) {
  ASSERT_TRUE(rows->commentRow());
  const std::size_t row = *rows->commentRow();
  auto* box = rows->viewport()->findChild<QWidget*>(QStringLiteral("diff-inline-comment"));
  ASSERT_NE(box, nullptr);
  const int scroll = rows->verticalScrollBar()->value();
  EXPECT_GE(box->y(), rows->rowTop(row) + rows->rowLines(row) * rows->lineHeight() - scroll) << "over its row";
  if (row + 1 < rows->content().rows->size()) {
    EXPECT_LE(box->y() + box->height(), rows->rowTop(row + 1) - scroll) << "over the next row";
  }
  EXPECT_FALSE(rows->selectionActions()->isVisible()) << "the selection's Comment button stays over the editor";
}

// Comments on the rows' selection with its Comment button: the editor opens between the rows on exactly `snippet`,
// `head` takes the comment's quoted line, and Escape closes the editor again.
inline void commentOnSelection(UITestDriver& app, orvek::DiffRowList* rows, const std::string& snippet, std::string& head) {
  auto* comment = rows->selectionActions()->findChild<QToolButton*>(QStringLiteral("tolver-diff-comment-selection"));
  ASSERT_NE(comment, nullptr);
  comment->click();
  app.settle();
  ASSERT_TRUE(rows->commentTarget());
  expectEditorBetweenRows(rows);
  EXPECT_EQ(rows->commentTarget()->snippet, snippet);
  head = rows->commentTarget()->headLine();
  ASSERT_NE(rows->commentEditor(), nullptr);
  QTest::keyClick(rows->commentEditor(), Qt::Key_Escape);
  app.settle();
}

// What the reader selected: from `intoWord` characters into word `fromWord` of the first row through the end of word
// `toWord` of the last, every line between whole; rows without a line on the side add nothing.
inline std::string expectedSelection(const orvek::AnnotatedRows& rows, int column, std::size_t fromRow, std::size_t fromWord,
                              std::size_t toRow, std::size_t toWord, std::size_t intoWord = 0) {
  std::string out;
  bool first = true;
  for (std::size_t r = fromRow; r <= toRow; ++r) {
    if (!hasSide(rows[r], column)) continue;
    std::string text = sideText(rows[r], column);
    if (r == toRow) text = text.substr(0, wordAt(text, toWord).second);
    if (r == fromRow) text = text.substr(std::min(wordAt(text, fromWord).first + intoWord, text.size()));
    if (!first) out += "\n";
    first = false;
    out += text;
  }
  return out;
}

// What a comment on a selection quotes: the lines of rows `fromRow` to `toRow` on the side, whole, one a line.
inline std::string selectedLines(const orvek::AnnotatedRows& rows, int column, std::size_t fromRow, std::size_t toRow) {
  std::string out;
  bool first = true;
  for (std::size_t r = fromRow; r <= toRow; ++r) {
    if (!hasSide(rows[r], column)) continue;
    if (!first) out += "\n";
    first = false;
    out += sideText(rows[r], column);
  }
  return out;
}

}  // namespace diffviewerui

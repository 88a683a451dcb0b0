// The diff viewer's rows in fixture mode, in a test host until the viewer screen places them: split rows with a
// fold, review highlights and a draft comment under their lines, the inline comment editor open under a row, the
// same file unified with its fold unfolded, and a new file whose old side is a narrow filler. Pictures are saved in
// the light and the dark palette.

#include <gtest/gtest.h>

#include <QtCore/QThreadPool>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QVBoxLayout>

#include "App/DiffViewer/CommitMessageEntry.h"
#include "App/DiffViewer/DiffBodyModel.h"
#include "App/DiffViewer/DiffDraftBadge.h"
#include "App/DiffViewer/DiffFileEntry.h"
#include "App/DiffViewer/DiffFileListPane.h"
#include "App/DiffViewer/DiffRowList.h"
#include "App/DiffViewer/MinimapStrip.h"
#include "App/Look/AppStyle.h"
#include "App/UITest/UITestDriver.h"
#include "TolverDiffsHighlight/resource_bundle_accessor.h"

namespace {

using orvek::uitest::UITestDriver;

const char* kOld = R"(import { readFile } from "node:fs/promises";

export async function loadConfig(path: string) {
  const text = await readFile(path, "utf8");
  const config = JSON.parse(text);
  return config;
}

export function timeoutOf(config: { timeout?: number }) {
  return config.timeout ?? 30;
}

export function retriesOf(config: { retries?: number }) {
  return config.retries ?? 3;
}

export function describe(config: { timeout?: number; retries?: number }) {
  const parts = [];
  parts.push(`timeout ${timeoutOf(config)}`);
  parts.push(`retries ${retriesOf(config)}`);
  return parts.join(", ");
}


export const defaults = { timeout: 30, retries: 3 };
)";

const char* kNew = R"(import { readFile } from "node:fs/promises";

export async function loadConfig(path: string, strict = false) {
  const text = await readFile(path, "utf8");
  const config = strict ? parseStrict(text) : JSON.parse(text);
  return config;
}

export function timeoutOf(config: { timeout?: number }) {
  return config.timeout ?? 30;
}

export function retriesOf(config: { retries?: number }) {
  return config.retries ?? 5;
}

export function describe(config: { timeout?: number; retries?: number }) {
  const parts = [];
  parts.push(`timeout ${timeoutOf(config)}`);
  parts.push(`retries ${retriesOf(config)}`);
  return parts.join(", ");
}


export const defaults = { timeout: 30, retries: 5 };
)";

// Builds what one row list shows, with the rows computed before it returns, so callers need not
// wait for a load. The highlight theme goes into that computation: after a palette change the
// content has to be built again, which is why fill() takes the scheme.
orvek::DiffRowListContent contentFor(const std::string& path, const std::string& oldText, const std::string& newText,
                                     orvek::TolverDiffLayout layout, bool dark, std::set<std::string> expanded = {}) {
  orvek::DiffBodyInputs in;
  in.meta = std::make_shared<const TolverDiffs::FileDiffMetadata>(orvek::makeFileDiffMetadata(path, oldText, newText));
  in.registry = TolverDiffsHighlight::sharedGrammarRegistry();
  in.theme = TolverDiffsHighlight::sharedTheme(dark ? "github-dark" : "github-light");
  // Fold ids are built on this id: the unified list unfolds "file:src/config.ts#hunk-1", which
  // matches only while the prefix and the path stay the same.
  in.entryID = "file:" + path;
  in.layout = layout;
  // Copied here and moved into the content only at the end: both the row computation and the
  // list's content need the same set of unfolded separators.
  in.expandedSeparators = expanded;
  auto rows = std::make_shared<const orvek::AnnotatedRows>(orvek::computeRowsNow(in));
  // The number width and the split share are both derived from the finished rows. Unified layout
  // has a single column, so it takes the even share without looking at the rows.
  orvek::DiffRowListContent content{rows, in.entryID, path, layout, orvek::lineNumberDigits(*rows),
                                    layout == orvek::TolverDiffLayout::split ? orvek::splitShareForRows(*rows)
                                                                             : orvek::SplitShare::even,
                                    {}, {}};
  content.expandedSeparators = std::move(expanded);
  return content;
}

// Holds the minimap model by value while the split list and its strip refer to it, so this struct
// must outlive the window. The widget pointers own nothing; the window's widget tree does.
struct DiffRowsWindow {
  orvek::MinimapModel minimap;
  QMainWindow* window = nullptr;
  orvek::DiffRowList* split = nullptr;
  orvek::DiffRowList* unified = nullptr;
  orvek::DiffRowList* created = nullptr;

  // Gives all three lists new content in one scheme's theme. It needs the lists that make()
  // creates, and it replaces their content, so callers scroll, select or open the editor again
  // afterwards.
  void fill(bool dark) {
    auto s = contentFor("src/config.ts", kOld, kNew, orvek::TolverDiffLayout::split, dark);
    s.highlightsByLine = orvek::highlightsByLine({{"src/config.ts", 5, "Strict parsing throws on comments"}});
    s.draftsByRow = orvek::draftCommentsByRow(
        {{orvek::DiffDraftComment::Subject::file("src/config.ts", orvek::DiffLineRange{14, 14}), std::nullopt,
          "Why five retries now?"}},
        *s.rows);
    orvek::RowCacheKey key;
    key.entryID = s.entryID;
    key.layout = orvek::TolverDiffLayout::split;
    // The address of the rows serves as the theme part of the key. The list still holds the
    // previous rows while the new ones are made, so two fills in a row cannot get the same
    // address.
    key.themeKey = s.rows.get();
    s.key = key;
    // Must run before the content is moved into the list on the next line, as it reads the rows
    // through it. The minimap and the list get the same key for the same rows.
    minimap.update(*s.rows, key);
    split->setContent(std::move(s));
    // Accepts the comment and stores nothing; the notes shown come only from the content set
    // above.
    split->onAddComment = [](const orvek::DiffCommentTarget&, const std::string&) { return true; };
    unified->onAddComment = [](const orvek::DiffCommentTarget&, const std::string&) { return true; };
    unified->setContent(contentFor("src/config.ts", kOld, kNew, orvek::TolverDiffLayout::unified, dark,
                                   {"file:src/config.ts#hunk-1"}));
    // An empty old text makes this a new file, which is what gives the list the oldEmpty share
    // checked in the test.
    created->setContent(contentFor("src/new.ts", "", "export const added = true;\nexport const more = 2;\n",
                                   orvek::TolverDiffLayout::split, dark));
  }

  // Builds the window and hands its ownership to the caller, keeping plain pointers for the test.
  // Widgets made without a parent get one when their layout is installed or the central widget is
  // set.
  std::unique_ptr<QMainWindow> make() {
    auto main = std::make_unique<QMainWindow>();
    window = main.get();
    auto* central = new QWidget;
    central->setObjectName("diff-rows-host");
    auto* column = new QVBoxLayout(central);
    column->setSpacing(8);
    const auto title = [&](const QString& text) {
      auto* label = new QLabel(text);
      label->setTextFormat(Qt::PlainText);
      column->addWidget(label);
    };
    title("src/config.ts — side by side");
    split = new orvek::DiffRowList;
    split->setObjectName("diff-rows-split");
    split->setMinimumHeight(360);
    split->setMinimap(&minimap);
    auto* withStrip = new QHBoxLayout;
    withStrip->setSpacing(0);
    withStrip->addWidget(split, 1);
    withStrip->addWidget(new orvek::MinimapStrip(minimap, *split));
    column->addLayout(withStrip, 3);
    title("src/config.ts — unified, fold unfolded");
    unified = new orvek::DiffRowList;
    unified->setObjectName("diff-rows-unified");
    column->addWidget(unified, 3);
    title("src/new.ts — new file");
    created = new orvek::DiffRowList;
    created->setObjectName("diff-rows-created");
    column->addWidget(created, 1);
    main->setCentralWidget(central);
    main->resize(900, 900);
    // Comes last because fill() uses all three lists and the minimap already joined to the split
    // one.
    fill(false);
    return main;
  }
};

// Saves one picture per scheme. The palette alone is not enough, since the rows carry their
// theme's colours, so each round sets the palette, refills, scrolls and only then grabs.
void saveDiffRowPictures(DiffRowsWindow& content, const std::string& name) {
  const QPalette before = QApplication::palette();
  for (const auto scheme : {orvek::ColorScheme::light, orvek::ColorScheme::dark}) {
    QApplication::setPalette(orvek::paletteFor(scheme));
    content.fill(scheme == orvek::ColorScheme::dark);
    // Both lists show a separator: the split one folded, the unified one unfolded (when it still has its row).
    for (auto* list : {content.split, content.unified}) {
      const auto& rows = *list->content().rows;
      // Stops at the first separator. A list without one is simply not scrolled.
      for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].separator()) {
          list->scrollToRow(i, 0.5);
          break;
        }
      }
    }
    QApplication::processEvents();
    const auto path = orvek::uitest::picturesFolder() /
                      (name + (scheme == orvek::ColorScheme::dark ? "-dark" : "-light") + ".png");
    // The editor and selection pictures are saved straight into the same folder later, and count
    // on it having been made here.
    std::filesystem::create_directories(path.parent_path());
    content.window->update();
    QApplication::processEvents();
    EXPECT_TRUE(content.window->grab().save(QString::fromStdString(path.string()))) << path;
  }
  QApplication::setPalette(before);
  content.fill(false);
}

TEST(DiffRowsUITest, SplitUnifiedRowsNotesAndTheInlineEditor) {
  // Declared before the driver so that it is destroyed after it: the window made by the lambda
  // refers to the minimap inside.
  DiffRowsWindow content;
  UITestDriver app({}, [&] { return content.make(); });
  app.settle();
  ASSERT_NE(content.split->content().rows, nullptr);
  EXPECT_FALSE(content.split->paintedRows().empty());
  // Both layouts show the four runs of changes, labelled 1 to 4.
  for (const auto* list : {content.split, content.unified}) {
    std::int64_t labels = 0;
    for (const auto& row : *list->content().rows) labels = std::max(labels, row.chunkLabel.value_or(0));
    EXPECT_EQ(labels, 4);
  }
  EXPECT_EQ(content.created->content().share, orvek::SplitShare::oldEmpty);
  saveDiffRowPictures(content, "diff-rows");

  // "Comment…" on a row opens the editor under it; pictures with the editor open.
  content.split->beginComment(3);
  ASSERT_NE(app.find("diff-inline-comment-field"), nullptr);
  content.split->commentEditor()->setPlainText("Could strict be the default?");
  content.split->scrollToRow(0, 0);
  app.settle();
  content.window->grab().save(QString::fromStdString((orvek::uitest::picturesFolder() / "diff-rows-editor-light.png").string()));
  QApplication::setPalette(orvek::paletteFor(orvek::ColorScheme::dark));
  // Refilling replaces the rows, so the editor is opened and its text set again rather than
  // expected to survive.
  content.fill(true);
  content.split->beginComment(3);
  content.split->commentEditor()->setPlainText("Could strict be the default?");
  content.split->scrollToRow(0, 0);
  QApplication::processEvents();
  content.window->grab().save(QString::fromStdString((orvek::uitest::picturesFolder() / "diff-rows-editor-dark.png").string()));
  QApplication::setPalette(orvek::paletteFor(orvek::ColorScheme::light));

  // A selection over three unified rows shows its Comment/Copy pill.
  content.split->commentEditor()->clear();
  QTest::keyClick(content.split->commentEditor(), Qt::Key_Escape);
  // Runs from row 2 to row 4, both included, hence three rows. The rows still have the dark theme
  // here, which does not matter for the check; the loop below refills before each picture.
  content.unified->select({2, 0, 0}, {4, 12, 0});
  app.settle();
  ASSERT_NE(content.unified->selectionActions(), nullptr);
  EXPECT_TRUE(content.unified->selectionActions()->isVisible());
  for (const auto scheme : {orvek::ColorScheme::light, orvek::ColorScheme::dark}) {
    QApplication::setPalette(orvek::paletteFor(scheme));
    content.fill(scheme == orvek::ColorScheme::dark);
    // The earlier pictures may have left this list scrolled to its separator; back at the top,
    // rows 2 to 4 are near the start of the view. The selection is then made again on the new
    // rows.
    content.unified->verticalScrollBar()->setValue(0);
    content.unified->select({2, 0, 0}, {4, 12, 0});
    QApplication::processEvents();
    content.window->grab().save(QString::fromStdString(
        (orvek::uitest::picturesFolder() /
         (std::string("diff-rows-selection-") + (scheme == orvek::ColorScheme::dark ? "dark" : "light") + ".png"))
            .string()));
  }
  QApplication::setPalette(orvek::paletteFor(orvek::ColorScheme::light));
}

// The commit message entry, the file list pane, the draft badge with its popover and the comment sheet.
struct DiffPartsWindow {
  QMainWindow* window = nullptr;
  orvek::CommitMessageEntry* commit = nullptr;
  orvek::DiffDraftBadge* badge = nullptr;

  std::unique_ptr<QMainWindow> make() {
    auto main = std::make_unique<QMainWindow>();
    window = main.get();
    auto* central = new QWidget;
    auto* row = new QHBoxLayout(central);
    auto* files = new orvek::DiffFileListPane;
    files->setFixedWidth(280);
    orvek::DiffFileListState state;
    std::vector<orvek::DiffFileListItem> items = {
        {"commit-message:0123456789ab", "Retry uploads", std::nullopt, 0, 0, 0, false},
        {"file:src/config.ts", "src/config.ts", "M", 4, 4, 1, true},
        {"file:src/new.ts", "src/new.ts", "A", 2, 0, 0, true},
        {"file:docs/old.md", "docs/old.md", "D", 0, 12, 0, true},
    };
    state.rows = orvek::DiffFileTree::rows(items, {}, false);
    // Three, though there are four items: the commit message is listed with the files but is not
    // one.
    state.fileCount = 3;
    state.showsViewed = true;
    state.viewedIDs = {"file:src/new.ts"};
    state.currentID = "file:src/config.ts";
    state.gitRoot = "/home/dev/app";
    files->setState(state);
    row->addWidget(files);
    auto* column = new QVBoxLayout;
    orvek::DiffDraftTarget target;
    target.title = "fix-login";
    target.open = [] {};
    target.send = [] {};
    badge = new orvek::DiffDraftBadge(target);
    // Two quoted places, one with a line range and quoted code, one with a single line and no
    // code. Each counts as a comment, so the test expects the badge to show 2.
    badge->setDraft("Please look at these.\n\n> src/config.ts:12-14: timeout: 30\nWhy so long?\n\n> src/new.ts:1\nNeeded?");
    auto* bar = new QHBoxLayout;
    bar->addStretch(1);
    bar->addWidget(badge);
    column->addLayout(bar);
    commit = new orvek::CommitMessageEntry(
        {"0123456789abcdef", "Retry the nightly upload on a timeout", "It failed twice last week.", "dev", true}, 12);
    column->addWidget(commit);
    // File headers over the one-line states of their bodies.
    orvek::DiffBodyInputs inputs;
    inputs.registry = TolverDiffsHighlight::sharedGrammarRegistry();
    inputs.theme = TolverDiffsHighlight::sharedTheme("github-light");
    // Adds a header and a body for one file to the column. It captures locals by reference, so it
    // may only be called inside make().
    const auto entry = [&](orvek::GitFileInfo file, bool viewed, std::optional<orvek::NDVFileState> state) {
      auto* header = new orvek::DiffFileHeader(file, 12);
      header->setMarks(true, viewed, false);
      column->addWidget(header);
      auto* body = new orvek::DiffFileEntryBody(file, "file:" + file.path, 12);
      body->setState(std::move(state), false, inputs);
      column->addWidget(body);
    };
    entry({"assets/logo.png", "M", 0, 0, false, {}}, false,
          orvek::NDVFileState::skipped(orvek::DiffSkipReason::binary(10240, 12288)));
    entry({"src/upload/retry.ts", "R", 12, 3, false, std::string("src/retry.ts")}, true,
          orvek::NDVFileState::error("The VM did not answer in time."));
    // Both sides are empty, so this body is loaded and has no changes to show, unlike the skipped
    // and failed ones above.
    entry({"docs/empty.md", "added", 0, 0, false, {}}, false,
          orvek::NDVFileState::loaded(std::make_shared<const TolverDiffs::FileDiffMetadata>(
              orvek::makeFileDiffMetadata("docs/empty.md", "", ""))));
    column->addStretch(1);
    row->addLayout(column, 1);
    main->setCentralWidget(central);
    main->resize(900, 640);
    return main;
  }
};

// Unlike saveDiffRowPictures, this changes only the palette and leaves it to the widget to follow,
// so it has to wait for work the change sets off.
void saveWindowPictures(QWidget* widget, const std::string& name) {
  const QPalette before = QApplication::palette();
  for (const auto scheme : {orvek::ColorScheme::light, orvek::ColorScheme::dark}) {
    QApplication::setPalette(orvek::paletteFor(scheme));
    // Lets the views see the new palette and queue their work first; otherwise the wait below
    // could find the pool idle and return at once.
    QApplication::processEvents();
    // Views that highlight again in the other scheme's theme do it on the thread pool.
    for (int i = 0; i < 4; ++i) {
      // Finished jobs may hand their results over through the event loop, and handling those may
      // start more jobs, so waiting and event handling alternate for four rounds. Each wait is
      // limited to 10 seconds.
      QThreadPool::globalInstance()->waitForDone(10000);
      QApplication::processEvents();
    }
    const auto path = orvek::uitest::picturesFolder() /
                      (name + (scheme == orvek::ColorScheme::dark ? "-dark" : "-light") + ".png");
    std::filesystem::create_directories(path.parent_path());
    widget->update();
    QApplication::processEvents();
    EXPECT_TRUE(widget->grab().save(QString::fromStdString(path.string()))) << path;
  }
  QApplication::setPalette(before);
}

TEST(DiffRowsUITest, CommitMessageFileListDraftBadgeAndCommentSheet) {
  DiffPartsWindow content;
  UITestDriver app({}, [&] { return content.make(); });
  // The commit message's rows may arrive after the window is shown, so the pictures wait for them.
  ASSERT_TRUE(app.waitUntil([&] { return content.commit->hasRows(); }));
  EXPECT_EQ(content.badge->count(), 2);
  saveWindowPictures(content.window, "diff-parts");

  content.badge->showDraft();
  ASSERT_NE(content.badge->popover(), nullptr);
  app.settle();
  saveWindowPictures(content.badge->popover(), "diff-draft-popover");
  content.badge->popover()->close();

  auto* sheet = new orvek::DiffCommentSheet(
      orvek::DiffCommentTarget::file("src/config.ts", orvek::DiffLineRange{12, 14}, "  timeout: 30", "Timeouts are long"),
      [](const std::string&) { return true; }, content.window);
  // The sheet deletes itself once closed, so the pointer must not be used after the close() at the
  // end.
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  // Returns at once, so the test can go on to fill the field and take pictures while the sheet is
  // open.
  sheet->show();
  sheet->field()->setPlainText("Why so long?");
  app.settle();
  saveWindowPictures(sheet, "diff-comment-sheet");
  EXPECT_TRUE(sheet->addButton()->isEnabled());
  sheet->close();
}

}  // namespace

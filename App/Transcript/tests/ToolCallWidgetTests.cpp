/*
 * Checks the tool-call widgets by building them from message snapshots and reading back child
 * widgets, label texts, the clipboard and the presenter's current request. The fixture's
 * environment points at one set of caches and one sheet presenter; a test that needs an expansion
 * store, a size cache or a host callback plugs it in before building the widget. Work queued by a
 * click or a menu action is run with vs.pump() before its effect is read, while the patch diffs
 * are awaited on the real event loop. Some tests also save pictures, which no check reads.
 */
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QLocale>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <string>
#include <vector>

#include "App/Look/AppStyle.h"
#include "App/Transcript/CommittedRowHeightCache.h"
#include "App/Transcript/MessageSheetPresenter.h"
#include "App/DiffViewer/DiffDisplayOptions.h"
#include "App/DiffViewer/DiffRowList.h"
#include "App/DiffViewer/TolverDiffSnapshotView.h"
#include "App/Transcript/PatchInputView.h"
#include "App/Transcript/ToolCallViews.h"
#include "App/Transcript/ToolDetailSheet.h"
#include "App/Transcript/ToolGroupRow.h"
#include "ChatModel/OutputIframeData.h"
#include "Platform/VirtualScheduler.h"
#include "ToolCallTestSupport.h"
#include "Transcript/TranscriptRowExpansion.h"

namespace {

using namespace orvek;

// Saves a picture of the widget in the light and the dark palette under the build folder, for looking at.
void savePictures(QWidget* w, const QString& name) {
  const QString dir = qEnvironmentVariable("ORVEK_BINARY_DIR", ".") + "/screens";
  QDir().mkpath(dir);
  // The palette belongs to the whole application, so it is kept here and put back at the end;
  // otherwise later tests would run in the dark palette, the last one set by the loop.
  const QPalette before = QApplication::palette();
  for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
    QApplication::setPalette(paletteFor(scheme));
    // Lets pending events, such as those of the palette change, reach the widgets before the
    // picture is taken.
    QApplication::processEvents();
    w->grab().save(dir + "/" + name + (scheme == ColorScheme::dark ? "-dark" : "-light") + ".png");
  }
  QApplication::setPalette(before);
}

std::string lines(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "line " + std::to_string(i) + (i + 1 < n ? "\n" : "");
  return out;
}

// Holds what the widgets share. The environment keeps pointers to the caches and the presenter,
// which are declared before it and so are destroyed after it.
class ToolCallWidgets : public ::testing::Test {
 protected:
  ToolCallWidgets() {
    // Fixes the default locale, so that texts formatted with it do not depend on the machine
    // running the tests.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    environment.caches = &caches;
    environment.sheets = &presenter;
  }

  // Makes the single call for one message. The result is filed under the ID of the tool use, not
  // under its own message ID, because that is how a call finds its result; without a result the
  // call counts as running.
  ToolGroupCall call(const MessageSnapshot& message, std::optional<MessageSnapshot> result = std::nullopt) {
    ToolResultMap map;
    if (result) map.emplace(message.messageID(), *result);
    return ToolGroupCall::calls({message}, map, caches).at(0);
  }

  // Must stay above the scope that installs it: members are destroyed in reverse order, so the
  // installation ends while the scheduler still exists.
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  ToolCallCaches caches;
  MessageSheetPresenter presenter;
  ToolCallEnvironment environment;
};

TEST_F(ToolCallWidgets, RowUnfoldsRecordsItsStateAndOffersItsMenu) {
  const std::vector<MessageSnapshot> messages = {toolcalltest::toolUse("m1", "bash", "cd /r && make"), toolcalltest::toolUse("m2", "bash", "ls")};
  ToolResultMap results{{"m1", toolcalltest::toolResult("r1", "built")}, {"m2", toolcalltest::toolResult("r2", "a\nb")}};
  TranscriptRowExpansion expansion;
  // The expansion store is declared before the row, so it outlives the row that records its state
  // there.
  environment.rowExpansion = &expansion;
  ToolGroupRow row("g1", messages, results, std::nullopt, false, environment);
  EXPECT_EQ(row.headerText(), "Ran 2 commands");
  EXPECT_EQ(row.headerButton()->objectName(), "channel-tool-group-g1");
  EXPECT_EQ(row.headerButton()->toolTip(), "Show commands and output");
  EXPECT_EQ(row.details(), nullptr);
  EXPECT_EQ(row.findChild<QWidget*>("tool-diff-counts"), nullptr);
  EXPECT_EQ(row.findChild<MiniSpinner*>(), nullptr);

  // Made without a parent, the menu belongs to the caller, hence the unique_ptr. Action 0 copies
  // and action 1 folds or unfolds.
  std::unique_ptr<QMenu> menu(row.makeContextMenu(nullptr));
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[0]->text(), "Copy Commands");
  EXPECT_EQ(menu->actions()[1]->text(), "Expand");

  row.headerButton()->click();
  EXPECT_TRUE(row.isExpanded());
  // The store's key is "tools:" followed by the ID given to the row.
  EXPECT_TRUE(expansion.isExpanded("tools:g1"));
  ASSERT_NE(row.details(), nullptr);
  EXPECT_NE(row.findChild<QWidget*>("tool-call-m1"), nullptr);
  EXPECT_NE(row.findChild<QWidget*>("tool-call-m2"), nullptr);
  EXPECT_EQ(row.headerButton()->toolTip(), "Hide details");
  EXPECT_EQ(row.headerButton()->accessibleDescription(), "expanded");
  // The label of the second action tells the state at the time the menu is made, so a new menu is
  // built after the click.
  menu.reset(row.makeContextMenu(nullptr));
  EXPECT_EQ(menu->actions()[1]->text(), "Collapse");
  menu->actions()[1]->trigger();
  EXPECT_FALSE(row.isExpanded());
  EXPECT_FALSE(expansion.isExpanded("tools:g1"));
  // Folding removes the details altogether instead of hiding them, so details() is null again as
  // it was before the first unfolding.
  EXPECT_EQ(row.details(), nullptr);

  // A row built anew for an unfolded run starts unfolded.
  row.toggle();
  // The new row gets its starting state through the constructor's flag, which the caller reads
  // from the store.
  ToolGroupRow again("g1", messages, results, std::nullopt, expansion.isExpanded("tools:g1"),
                     environment);
  EXPECT_NE(again.details(), nullptr);
  row.toggle();

  // Copy Commands: one command a line, no line feed at the end.
  QGuiApplication::clipboard()->clear();
  menu.reset(row.makeContextMenu(nullptr));
  menu->actions()[0]->trigger();
  // Runs what the copy action queued on the virtual scheduler; the clipboard is read only after
  // that.
  vs.pump();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "cd /r && make\nls");
}

TEST_F(ToolCallWidgets, RowHeaderTitleTotalsAndSpinner) {
  // Two removed lines and no added one, so the totals below are +0 and 2 removed. The running bash
  // call adds nothing to them.
  const auto edit = toolcalltest::toolUse("e1", "apply_patch", "input: *** Update File: a.txt\n-x\n-y");
  const auto running = toolcalltest::toolUse("b1", "bash", "sleep 9");
  ToolGroupRow row("g2", {edit, running}, {{"e1", toolcalltest::toolResult("re1")}}, std::nullopt, false, environment);
  EXPECT_TRUE(row.isRunning());
  // The content version is 1 while a call has no result and 0 once all have one. It is part of the
  // size key, so a row with a spinner and one without never share a stored size.
  EXPECT_EQ(row.contentVersion(), 1);
  EXPECT_EQ(row.collapsedSizeKey(), "collapsed:tools:g2");
  EXPECT_NE(row.findChild<MiniSpinner*>(), nullptr);
  auto* counts = row.findChild<ToolDiffCounts*>();
  ASSERT_NE(counts, nullptr);
  EXPECT_EQ(counts->addedLabel()->text(), "+0");
  // The sign is U+2212, the minus sign, not the ASCII hyphen; a comparison with "-2" would fail.
  EXPECT_EQ(counts->removedLabel()->text(), "\u22122");
  // The result arrives: no spinner, content version 0.
  row.setContent({edit, running}, {{"e1", toolcalltest::toolResult("re1")}, {"b1", toolcalltest::toolResult("rb1", "done")}}, std::nullopt);
  EXPECT_FALSE(row.isRunning());
  EXPECT_EQ(row.contentVersion(), 0);
  EXPECT_EQ(row.findChild<MiniSpinner*>(), nullptr);
  // A title replaces the summary, verbatim.
  row.setContent({running}, {}, std::string("Background job: *raw*"));
  EXPECT_EQ(row.headerText(), "Background job: *raw*");
  EXPECT_EQ(row.headerButton()->accessibleName(), "Background job: *raw*");
  // The row now holds just a bash call, so the counts are removed, not shown as zeros.
  EXPECT_EQ(row.findChild<ToolDiffCounts*>(), nullptr);

  // Copy Commands of an edit copies its input without the "input: " prefix.
  row.setContent({edit}, {}, std::nullopt);
  row.copyCommands();
  vs.pump();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "*** Update File: a.txt\n-x\n-y");
}

TEST_F(ToolCallWidgets, AFoldedRowKeepsItsSizePerWidthUntilItsContentChanges) {
  CommittedRowHeightCache sizes;
  environment.rowSizes = &sizes;
  const auto running = toolcalltest::toolUse("b1", "bash", "make");
  ToolGroupRow row("g5", {running}, {}, std::nullopt, false, environment);
  // The qualified call bypasses the row's own sizeHint(), so the size cache is not consulted
  // before the first miss is checked below.
  row.resize(400, row.QWidget::sizeHint().height());
  // Rebuilds the key the row uses, so that the test can look up the row's entry and also plant a
  // size of its own under it.
  const auto keyAt = [&](double width, std::int64_t version) {
    return CommittedRowHeightCache::key("collapsed:tools:g5", width, version, 1.0);
  };

  // A miss measures and stores under the width and the running call's content version.
  const QSize measured = row.sizeHint();
  EXPECT_GT(measured.height(), 0);
  EXPECT_FALSE(row.hasHeightForWidth());
  ASSERT_TRUE(sizes.size(keyAt(400, 1)));
  EXPECT_EQ(sizes.size(keyAt(400, 1))->height, measured.height());
  // A hit is taken as it is, without measuring.
  sizes.store({400, 77}, keyAt(400, 1));
  EXPECT_EQ(row.sizeHint().height(), 77);
  // Another width is another entry.
  row.resize(480, row.height());
  EXPECT_EQ(row.sizeHint().height(), measured.height());
  EXPECT_TRUE(sizes.size(keyAt(480, 1)));

  // Unfolded the row is measured every time and stores nothing.
  row.toggle();
  // A height of 5 is planted while the row is unfolded. Not getting it back shows that the cache
  // is not read in that state, and getting it after folding shows that the unfolded measuring did
  // not overwrite it.
  sizes.store({480, 5}, keyAt(480, 1));
  EXPECT_NE(row.sizeHint().height(), 5);
  row.toggle();
  EXPECT_EQ(row.sizeHint().height(), 5);

  // The result arrives: the content changed, every kept size of the row goes and the spinner-less row is measured
  // under content version 0.
  row.setContent({running}, {{"b1", toolcalltest::toolResult("rb1", "done")}}, std::nullopt);
  // The entry for 400 goes too, although the row is 480 wide by now: the kept sizes are dropped
  // for the row as a whole, not just for its current width.
  EXPECT_FALSE(sizes.size(keyAt(400, 1)));
  EXPECT_FALSE(sizes.size(keyAt(480, 1)));
  EXPECT_GT(row.sizeHint().height(), 5);
  EXPECT_TRUE(sizes.size(keyAt(480, 0)));
  // The size cache is local to this test and the environment belongs to the fixture, so the
  // pointer is cleared before the cache goes.
  environment.rowSizes = nullptr;
}

TEST_F(ToolCallWidgets, DetailBlocksCapCommandsAndOutputs) {
  // One command with its output, and what the unfolded detail should show for the two.
  struct Case {
    const char* name;
    std::string command;
    std::optional<std::string> output;  // none: still running
    bool failed;
    // Whether the command gets a block of its own, which happens when it is longer than 90
    // characters or holds a line feed, even a final one.
    bool commandBlock;
    std::string outputShows;  // "" none, "No output", "text", or the show-all label
  };
  const std::string ninety(90, 'c');
  // Output is capped at 12 lines. With 20 lines, 20 - 12 = 8 are hidden and the button gives that
  // number; with 13 just one is hidden and the button says "Show all" without a number. Output of
  // white space alone counts as none, but a failed call with empty output shows neither a block
  // nor the "No output" note.
  const std::vector<Case> cases = {
      {"90 characters", ninety, "ok", false, false, "text"},
      {"91 characters", ninety + "c", "ok", false, true, "text"},
      {"two lines", "a\nb", "ok", false, true, "text"},
      {"a final line feed", "a\n", "ok", false, true, "text"},
      {"12 output lines", "ls", lines(12), false, false, "text"},
      {"13 output lines", "ls", lines(13), false, false, "Show all\u2026"},
      {"20 output lines", "ls", lines(20), false, false, "Show 8 more lines\u2026"},
      {"blank output", "ls", " \n\t\n", false, false, "No output"},
      {"failed without output", "ls", "", true, false, ""},
      {"running", "ls", std::nullopt, false, false, ""},
  };
  for (const auto& c : cases) {
    const auto message = toolcalltest::toolUse("m", "bash", c.command, "t1");
    std::optional<MessageSnapshot> result;
    // An absent output leaves the call without a result, so it is running. An empty string still
    // makes a result, which is what the failed case needs.
    if (c.output) {
      // The error flag travels in the model data under "t1", the same ID the tool use was given
      // above.
      result = toolcalltest::toolResult("r", *c.output, c.failed ? std::optional(toolcalltest::resultData("t1", R"("ToolError":true)")) : std::nullopt);
    }
    ToolGroupCallDetail detail(call(message, result), {}, environment);
    const auto blocks = detail.findChildren<ToolMonoBlock*>();
    // Command and output use the same widget type, so the command's block is told by its "$ "
    // prefix. None of the outputs in the table begins with it.
    const bool hasCommandBlock = std::any_of(blocks.begin(), blocks.end(), [](ToolMonoBlock* b) {
      return b->textLabel()->text().startsWith("$ ");
    });
    EXPECT_EQ(hasCommandBlock, c.commandBlock) << c.name;
    auto* output = detail.findChild<ToolMonoBlock*>("tool-call-output");
    auto* none = detail.findChild<QLabel*>("tool-call-no-output");
    if (c.outputShows.empty()) {
      EXPECT_EQ(output, nullptr) << c.name;
      EXPECT_EQ(none, nullptr) << c.name;
    } else if (c.outputShows == "No output") {
      EXPECT_NE(none, nullptr) << c.name;
    } else if (c.outputShows == "text") {
      ASSERT_NE(output, nullptr) << c.name;
      EXPECT_EQ(output->showAllButton(), nullptr) << c.name;
    } else {
      ASSERT_NE(output, nullptr) << c.name;
      ASSERT_NE(output->showAllButton(), nullptr) << c.name;
      EXPECT_EQ(output->showAllButton()->text().toStdString(), c.outputShows) << c.name;
      // Twelve shown lines have 11 line feeds between them, whether 1 or 8 lines are hidden.
      EXPECT_EQ(output->textLabel()->text().count('\n'), 11) << c.name;
    }
  }
}

TEST_F(ToolCallWidgets, DetailOpensTheSheetCopiesAndLinksTheSubagent) {
  const auto message = toolcalltest::toolUse("m7", "bash", "npm test", "t7");
  // Blank lines around the text make the shown and the stored output differ, so the checks below
  // can tell which of the two was used.
  ToolResultMap results{{"m7", toolcalltest::toolResult("r7", "  \npassed\n\n")}};
  ToolGroupCallDetail detail(call(message, results.at("m7")), results, environment);
  EXPECT_EQ(detail.objectName(), "tool-call-m7");
  // Leading blank lines are dropped and a short output is trimmed at its end too; Copy Output copies it as stored.
  EXPECT_EQ(detail.findChild<ToolMonoBlock*>("tool-call-output")->textLabel()->text(), "passed");
  auto* open = detail.findChild<QToolButton*>("tool-call-open-m7");
  ASSERT_NE(open, nullptr);
  open->click();
  const auto& request = presenter.toolDetail.get();
  ASSERT_TRUE(request);
  ASSERT_EQ(request->messages.size(), 1u);
  EXPECT_EQ(request->messages[0].messageID(), "m7");
  EXPECT_EQ(request->toolResults.count("m7"), 1u);
  // Copied before the second click, because request is a reference into the presenter and may no
  // longer show the first request afterwards.
  const QUuid first = request->id;
  open->click();
  // A second click on the same call makes a request with a new ID, so it can be told from the
  // first although the call is the same.
  EXPECT_NE(presenter.toolDetail.get()->id, first);

  std::unique_ptr<QMenu> menu(detail.makeContextMenu(nullptr));
  EXPECT_EQ(menu->actions()[0]->text(), "Copy Command");
  EXPECT_TRUE(menu->actions()[1]->isEnabled());
  menu->actions()[1]->trigger();
  vs.pump();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "  \npassed\n\n");

  // Copy Output is disabled while the call runs.
  ToolGroupCallDetail runningDetail(call(toolcalltest::toolUse("m8", "bash", "x")), {}, environment);
  menu.reset(runningDetail.makeContextMenu(nullptr));
  EXPECT_FALSE(menu->actions()[1]->isEnabled());

  // A subagent link only when the host can open conversations.
  MessageSnapshot::Fields f;
  f.messageID = "rs";
  f.type = "user";
  // The slug ends up in the button's text and conversation_id is what the callback receives:
  // "fixer" gives "Open fixer", and clicking passes "c-sub".
  f.displayData = R"([{"display":{"conversation_id":"c-sub","slug":"fixer"}}])";
  const MessageSnapshot subResult(f);
  const auto subCall = call(toolcalltest::toolUse("s1", "subagent", "fix it"), subResult);
  EXPECT_EQ(ToolGroupCallDetail(subCall, {}, environment).findChild<QPushButton*>("tool-call-subagent-s1"), nullptr);
  std::string opened;
  // Until this callback is set the same call shows no link, as the check above proves; the next
  // detail is built after setting it.
  environment.openConversation = [&opened](const std::string& id) { opened = id; };
  ToolGroupCallDetail withLink(subCall, {}, environment);
  auto* link = withLink.findChild<QPushButton*>("tool-call-subagent-s1");
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->text(), "Open fixer");
  link->click();
  EXPECT_EQ(opened, "c-sub");
}

TEST_F(ToolCallWidgets, PatchTextColoursAndCounts) {
  ToolPatchTextBlock block("*** Begin Patch\n*** Update File: a.txt\n-old\n+new\n*** End Patch", std::nullopt, {});
  // Five lines go in and three labels come out, since the Begin Patch and End Patch markers are
  // not shown.
  ASSERT_EQ(block.lineLabels().size(), 3u);
  EXPECT_EQ(block.tones(), (std::vector<PatchLineTone>{PatchLineTone::secondary, PatchLineTone::removed,
                                                       PatchLineTone::added}));
  EXPECT_EQ(block.lineLabels()[1]->text(), "-old");
  // The file line keeps the label's default look; an added line gets a style sheet for its colour.
  EXPECT_TRUE(block.lineLabels()[0]->styleSheet().isEmpty());
  EXPECT_FALSE(block.lineLabels()[2]->styleSheet().isEmpty());
  EXPECT_EQ(block.moreButton(), nullptr);

  ToolDiffCounts counts(0, 7);
  EXPECT_EQ(counts.addedLabel()->text(), "+0");
  EXPECT_EQ(counts.removedLabel()->text(), "\u22127");
  EXPECT_EQ(counts.accessibleName(), "0 lines added, 7 removed");

  // An edit detail: a long apply_patch text is cut at 40 lines with a link to the sheet.
  std::string patch = "*** Begin Patch\n*** Update File: src/a.txt\n";
  for (int i = 0; i < 60; ++i) patch += "+line " + std::to_string(i) + "\n";
  ToolGroupCallDetail detail(call(toolcalltest::toolUse("p1", "apply_patch", "input: " + patch), toolcalltest::toolResult("rp")), {}, environment);
  auto* text = detail.findChild<ToolPatchTextBlock*>();
  ASSERT_NE(text, nullptr);
  ASSERT_NE(text->moreButton(), nullptr);
  // The number matches 63 - 40 = 23, where 63 counts the Begin Patch line, the file line, 60 added
  // lines and the empty piece after the last line feed.
  EXPECT_EQ(text->moreButton()->text(), "Show 23 more lines\u2026");
  // The result carries no text, and for this edit that gives no output block.
  EXPECT_EQ(detail.findChild<ToolMonoBlock*>("tool-call-output"), nullptr);
  text->moreButton()->click();
  EXPECT_TRUE(presenter.toolDetail.get());
}

TEST_F(ToolCallWidgets, PatchInputShowsEachOperationAndItsDiffOffTheMainThread) {
  // Four operations for four cases: texts that differ, equal texts, no text at all, and a new text
  // without an old one.
  const std::string input =
      R"({"path":"src/main.go","patches":[{"operation":"replace","oldText":"a\nb\nc","newText":"a\nB\nc"},)"
      R"({"operation":"noop","oldText":"same","newText":"same"},{"operation":"empty"},)"
      R"({"operation":"copy","toClipboard":"k1","fromClipboard":"k2","newText":"x"}]})";
  // The ID passed in is the one the block carries in its data.
  const auto parsed = PatchInput::parse(toolcalltest::toolUseData("t", input), std::string("t"));
  ASSERT_TRUE(parsed);
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* view = new PatchInputView(*parsed, 0, &window);
  layout->addWidget(view);
  EXPECT_EQ(view->findChild<QLabel*>("patch-input-path")->text(), "src/main.go");
  // Operations are numbered from 1, so the fourth is patch-op-4.
  EXPECT_NE(view->findChild<QWidget*>("patch-op-4"), nullptr);
  EXPECT_NE(view->findChild<QLabel*>("patch-op-no-change"), nullptr);
  const auto diffs = view->findChildren<TolverDiffSnapshotView*>();
  // Just the first and the last operation get a diff: the second has equal texts and shows the
  // no-change label, and the third has no text to compare.
  ASSERT_EQ(diffs.size(), 2u);
  for (auto* diff : diffs) {
    // The rows are made off the main thread, so the wait has to run the event loop for them to
    // arrive. The limit is 20 seconds for each diff.
    ASSERT_TRUE(QTest::qWaitFor([&] { return diff->hasRows(); }, 20000));
  }
  // The first operation's diff: its four lines, "b" deleted and "B" added, every unchanged line shown.
  std::vector<std::string> lines;
  for (const auto& row : *diffs[0]->rowList()->content().rows) {
    const auto* line = row.line();
    ASSERT_NE(line, nullptr) << "a row without a line: unchanged lines were folded";
    std::string text;
    for (const auto& token : line->tokens) text += token.text;
    const char mark = line->kind == TolverDiffs::ParsedLine::Kind::addition   ? '+'
                      : line->kind == TolverDiffs::ParsedLine::Kind::deletion ? '-'
                                                                              : ' ';
    // Cuts the line feeds at the end. For a text of nothing but line feeds, or an empty one,
    // find_last_not_of gives npos, and npos + 1 wraps to 0, so just the mark is left.
    lines.push_back(mark + text.substr(0, text.find_last_not_of('\n') + 1));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{" a", "-b", "+B", " c"}));
  // The stored font size is the diff viewer's: the default for 0, within the steps' range otherwise.
  EXPECT_DOUBLE_EQ(diffs[0]->rowList()->fontSize(), DiffFontSize::effective(0));
  window.resize(520, 360);
  savePictures(&window, "tool-patch-input");
  // In the dark appearance the diffs colour again with the dark theme, keeping their rows meanwhile.
  const QPalette before = QApplication::palette();
  std::vector<std::unique_ptr<QSignalSpy>> recoloured;
  // The spies are attached before the palette changes, since a signal sent right at the change
  // would otherwise be missed.
  for (auto* diff : diffs) recoloured.push_back(std::make_unique<QSignalSpy>(diff, &TolverDiffSnapshotView::rowsShown));
  QApplication::setPalette(paletteFor(ColorScheme::dark));
  for (qsizetype i = 0; i < diffs.size(); ++i) {
    EXPECT_TRUE(diffs[i]->hasRows()) << "the rows stay while the colours are made again";
    const auto& spy = recoloured[static_cast<std::size_t>(i)];
    // wait() only sees a signal that comes after it is called. The second diff may finish while
    // the first is being awaited, so the count is checked first; without that the wait would run
    // into its limit.
    EXPECT_TRUE(spy->count() > 0 || spy->wait(20000));
  }
  window.grab().save(qEnvironmentVariable("ORVEK_BINARY_DIR", ".") + "/screens/tool-patch-input-recoloured-dark.png");
  QApplication::setPalette(before);
}

TEST_F(ToolCallWidgets, SheetChoosesOneCallOrAList) {
  const auto bash = toolcalltest::toolUse("b1", "bash", "make test", "tb");
  // The exit code lies in the Display part of the model data, beside the error flag.
  const auto failed = toolcalltest::toolResult("rb", "boom", toolcalltest::resultData("tb", R"("ToolError":true)", R"({"exitCode":2})"));
  // A call without a tool name, for the fallback title "tool" checked further down. It has no
  // result either.
  const auto shot = toolcalltest::toolUse("s1", std::nullopt, "x");
  {
    ToolDetailSheet one({bash}, {}, environment);
    EXPECT_EQ(one.content(), ToolDetailSheet::Content::call);
    EXPECT_EQ(one.title(), QString::fromStdString("\U0001F6E0\uFE0F bash"));
    EXPECT_NE(one.findChild<QWidget*>("tool-detail-running"), nullptr);
    // isVisibleTo asks whether the button would show if the sheet did. The sheet is not shown
    // here, so isVisible() would be false in any case and prove nothing.
    EXPECT_FALSE(one.findChild<QPushButton*>("tool-detail-back")->isVisibleTo(&one));
  }
  {
    ToolDetailSheet none({}, {}, environment);
    // A single message opens its call directly; none at all gives the list, like several do, with
    // a general title.
    EXPECT_EQ(none.content(), ToolDetailSheet::Content::list);
    EXPECT_EQ(none.title(), "Used tools");
  }
  ToolDetailSheet list({bash, shot}, {{"b1", failed}}, environment);
  EXPECT_EQ(list.content(), ToolDetailSheet::Content::list);
  EXPECT_EQ(list.title(), "Ran make test");
  auto* outcome = list.findChild<QLabel*>("tool-call-outcome-b1");
  ASSERT_NE(outcome, nullptr);
  EXPECT_EQ(outcome->text(), "exit 2");
  // Without a result there is no outcome to show, so the row has no such label.
  EXPECT_EQ(list.findChild<QLabel*>("tool-call-outcome-s1"), nullptr);
  list.resize(560, 420);
  list.show();
  savePictures(&list, "tool-detail-list");
  auto* second = list.findChild<QAbstractButton*>("tool-call-row-s1");
  ASSERT_NE(second, nullptr);
  second->click();
  // The path holds the message IDs of the calls opened from the list. An empty path means the list
  // itself.
  EXPECT_EQ(list.path(), std::vector<std::string>{"s1"});
  EXPECT_EQ(list.title(), QString::fromStdString("\u2699\uFE0F tool"));
  auto* back = list.findChild<QPushButton*>("tool-detail-back");
  EXPECT_TRUE(back->isVisibleTo(&list));
  back->click();
  EXPECT_TRUE(list.path().empty());
  EXPECT_EQ(list.title(), "Ran make test");
  // An ID that matches no call is still pushed and gives an empty title; back() then takes it off
  // again.
  list.push("nothing");
  EXPECT_EQ(list.title(), "");
  list.back();
  // Close dismisses the sheet.
  QSignalSpy finished(&list, &QDialog::finished);
  list.findChild<QPushButton*>("tool-detail-close")->click();
  EXPECT_EQ(finished.count(), 1);
}

TEST_F(ToolCallWidgets, SheetInputsOutputsAndCaps) {
  // apply_patch without its "input: " prefix.
  ToolDetailSheet patch({toolcalltest::toolUse("a1", "apply_patch", "input: *** Update File: x\n+y")}, {{"a1", toolcalltest::toolResult("r")}},
                        environment);
  auto* text = patch.findChild<ToolPatchTextBlock*>("tool-detail-patch-text");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->lineLabels()[0]->text(), "*** Update File: x");
  // 600 output lines: no show-all; 601: a show-all told in kilobytes; 602: in lines.
  struct Case {
    int lines;
    QString label;
  };
  for (const auto& c : std::vector<Case>{{600, ""}, {601, "\u2026 1 KB more \u2014 show all"},
                                          {602, "\u2026 2 more lines \u2014 show all"}}) {
    ToolDetailSheet sheet({toolcalltest::toolUse("o1", "bash", "cat big")}, {{"o1", toolcalltest::toolResult("r", lines(c.lines))}}, environment);
    auto* button = sheet.findChild<QPushButton*>("tool-detail-show-all");
    if (c.label.isEmpty()) {
      EXPECT_EQ(button, nullptr) << c.lines;
    } else {
      ASSERT_NE(button, nullptr) << c.lines;
      EXPECT_EQ(button->text(), c.label) << c.lines;
    }
  }
  // A finished call without output shows neither output nor the running note.
  ToolDetailSheet quiet({toolcalltest::toolUse("q1", "bash", "true")}, {{"q1", toolcalltest::toolResult("r")}}, environment);
  EXPECT_EQ(quiet.findChild<QWidget*>("tool-detail-block-Output"), nullptr);
  EXPECT_EQ(quiet.findChild<QWidget*>("tool-detail-running"), nullptr);
  EXPECT_NE(quiet.findChild<QWidget*>("tool-detail-block-Input"), nullptr);
  // A patch call whose input decodes shows its operations, else the plain input.
  const std::string good = toolcalltest::toolUseData("t", R"({"path":"a.go","patches":[{"operation":"replace","newText":"x"}]})");
  ToolDetailSheet decoded({toolcalltest::toolUse("p1", "patch", "a.go", "t", good)}, {}, environment);
  EXPECT_NE(decoded.findChild<QWidget*>("patch-input"), nullptr);
  EXPECT_EQ(decoded.findChild<QWidget*>("tool-detail-block-Input"), nullptr);
  // A lone brace is not valid JSON, so decoding fails and the sheet falls back to the plain input
  // block.
  ToolDetailSheet undecoded({toolcalltest::toolUse("p2", "patch", "a.go", "t", "{")}, {}, environment);
  EXPECT_EQ(undecoded.findChild<QWidget*>("patch-input"), nullptr);
  EXPECT_NE(undecoded.findChild<QWidget*>("tool-detail-block-Input"), nullptr);
}

// A result carrying an HTML page shows it in the host's HTML output view, between the input and the output; a
// host without one (or one that makes nothing) shows a card naming the page.
TEST_F(ToolCallWidgets, SheetShowsHtmlOutputInTheHostsView) {
  orvek::MessageSnapshot::Fields f;
  f.messageID = "h1-result";
  f.conversationID = "c1";
  f.type = "user";
  // The result has a text as well as a page, so that there is an output block to compare positions
  // with.
  f.toolResultText = "displayed";
  f.displayData = R"([{"display":{"type":"output_iframe","title":"Chart","html":"<p>rows: 3</p>"}}])";
  const orvek::MessageSnapshot result(std::move(f));
  const auto use = toolcalltest::toolUse("h1", "output_html", "{\"title\":\"Chart\"}");
  // Makes sure the page is read from the display data at all; without it the sheet checks below
  // would fail for a reason that has nothing to do with the sheet.
  ASSERT_TRUE(result.outputIframe().has_value());

  std::vector<OutputIframeData> made;
  // A copy is changed, so the fixture's environment keeps no HTML view and can serve below as the
  // host without one.
  ToolCallEnvironment withView = environment;
  withView.htmlOutput = [&made](const OutputIframeData& data, QWidget* parent) -> QWidget* {
    made.push_back(data);
    // The parent passed in owns the view, which therefore goes with the sheet.
    auto* view = new QLabel(QString::fromStdString(data.html), parent);
    view->setObjectName("fake-html-output");
    return view;
  };
  {
    ToolDetailSheet sheet({use}, {{"h1", result}}, withView);
    // The host is asked for one view per sheet; a second entry would mean the page was built
    // twice.
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].html, "<p>rows: 3</p>");
    EXPECT_EQ(made[0].title, std::optional<std::string>("Chart"));
    auto* view = sheet.findChild<QLabel*>("fake-html-output");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(sheet.findChild<QWidget*>("tool-detail-html-placeholder"), nullptr);
    // In order: input, the page, output.
    auto* detail = sheet.findChild<QWidget*>("tool-detail-call");
    ASSERT_NE(detail, nullptr);
    auto* layout = detail->layout();
    const int input = layout->indexOf(sheet.findChild<QWidget*>("tool-detail-block-Input"));
    const int page = layout->indexOf(view);
    const int output = layout->indexOf(sheet.findChild<QWidget*>("tool-detail-block-Output"));
    // indexOf gives -1 for a widget that is not in the layout. With input at 0 or above and both
    // others greater, all three are known to be in it.
    EXPECT_GE(input, 0);
    EXPECT_LT(input, page);
    EXPECT_LT(page, output);
  }
  // No view from the host: the card names the page and says nothing else.
  ToolCallEnvironment refusing = environment;
  refusing.htmlOutput = [](const OutputIframeData&, QWidget*) -> QWidget* { return nullptr; };
  for (const ToolCallEnvironment* env : {&environment, &refusing}) {
    ToolDetailSheet sheet({use}, {{"h1", result}}, *env);
    auto* card = sheet.findChild<QWidget*>("tool-detail-html-placeholder");
    ASSERT_NE(card, nullptr);
    QStringList texts;
    for (auto* label : card->findChildren<QLabel*>()) texts << label->text();
    // Comparing the whole list of texts also proves that the card has no further label.
    EXPECT_EQ(texts, QStringList{QString::fromUtf8("\u2728 Chart")});
  }
}

// Needs no fixture, because the URL is made by a static function from two strings. The agent URL's
// own path is kept, one slash is put between the parts whether or not either brings it, the query
// stays and the fragment is dropped. If either part is absent, or the agent URL is not a URL,
// there is no result.
TEST(ToolDetailScreenshot, URLsAppendThePathToTheAgentURL) {
  struct Case {
    std::optional<std::string> agent, path;
    std::optional<std::string> url;
  };
  const std::vector<Case> cases = {
      {"https://vm.example", "/shots/a.png", "https://vm.example/shots/a.png"},
      {"https://vm.example/", "/shots/a.png", "https://vm.example/shots/a.png"},
      {"https://vm.example/agent", "shots/a.png", "https://vm.example/agent/shots/a.png"},
      {"https://vm.example", "/a.png?x=1#f", "https://vm.example/a.png?x=1"},
      {"https://vm.example/agent", "/api/message/m1/download?path=/tmp/a.png",
       "https://vm.example/agent/api/message/m1/download?path=/tmp/a.png"},
      {"https://vm.example", "@other.example/a.png", "https://vm.example/@other.example/a.png"},
      {"https://vm.example", "/a.png?@other.example/x", "https://vm.example/a.png?@other.example/x"},
      {"https://vm.example", "//evil.example/a.png", "https://vm.example//evil.example/a.png"},
      {std::nullopt, "/a.png", std::nullopt},
      {"https://vm.example", std::nullopt, std::nullopt},
      {"not a url", "/a.png", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto url = ToolDetailSheet::screenshotURL(c.agent, c.path);
    // Compared in fully encoded form, so that the text checked is the URL as it would be sent, not
    // a decoded form for display.
    EXPECT_EQ(url ? std::optional(url->toString(QUrl::FullyEncoded).toStdString()) : std::nullopt, c.url)
        << c.path.value_or("<none>");
    if (url) {
      // The path is appended, not resolved against the agent URL. Resolving one that starts with
      // two slashes would take the host from the path; here it has to stay the agent's.
      EXPECT_EQ(url->host(), "vm.example");
    }
  }
}

TEST_F(ToolCallWidgets, SheetsPresentPerRequestAndClearOnDismissal) {
  QWidget host;
  ToolDetailSheets::install(&host, presenter, environment);
  host.show();
  // Setting the request is all a caller does to present a sheet: the installed observer makes the
  // sheet when the scheduler is pumped.
  presenter.toolDetail.set(ToolDetailRequest{QUuid::createUuid(), {toolcalltest::toolUse("m1", "bash", "ls")}, {}});
  vs.pump();
  // Searched from the host's window, not from the host itself, since the sheet may be a child of
  // the window.
  auto* sheet = host.window()->findChild<ToolDetailSheet*>();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->isVisible());
  sheet->reject();
  vs.pump();
  // Dismissing the sheet must empty the request as well, so that the presenter does not go on
  // holding a sheet that is gone.
  EXPECT_FALSE(presenter.toolDetail.get());
}

TEST_F(ToolCallWidgets, PicturesOfARowAndACallScreen) {
  const std::vector<MessageSnapshot> messages = {
      toolcalltest::toolUse("p1", "bash", "cd /repo && go test ./loop -run TestChangeDir -race", "t1"),
      toolcalltest::toolUse("p2", "apply_patch",
              "input: *** Begin Patch\n*** Update File: loop/loop.go\n@@ func runBatch\n-\treturn l.dispatch(ctx, calls)\n"
              "+\tif mixed(calls) {\n+\t\treturn errMixedBatch\n+\t}\n+\treturn l.dispatch(ctx, calls)\n*** End Patch"),
      toolcalltest::toolUse("p3", "screenshot", "input: http://localhost:8000/"),
      toolcalltest::toolUse("p4", "bash", "sleep 30 && make release"),
  };
  // The fourth call has no entry and so is the running one. The third has an empty text, which
  // still counts as finished.
  ToolResultMap results{
      {"p1", toolcalltest::toolResult("r1", "--- FAIL: TestChangeDir (0.01s)\n    loop_test.go:41: batch ran\nFAIL\nexit status 1",
                        toolcalltest::resultData("t1", R"("ToolError":true)", R"({"exitCode":1})"))},
      {"p2", toolcalltest::toolResult("r2", "Done!")},
      {"p3", toolcalltest::toolResult("r3", "")},
  };
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  // Both rows show the same messages, under different IDs and with opposite starting states, so
  // one picture holds the folded and the unfolded look.
  auto* collapsed = new ToolGroupRow("pictures-a", messages, results, std::nullopt, false, environment, &window);
  auto* expanded = new ToolGroupRow("pictures-b", messages, results, std::nullopt, true, environment, &window);
  layout->addWidget(collapsed);
  layout->addWidget(expanded);
  // The stretch takes the spare height, so the rows are not pulled apart in the picture.
  layout->addStretch(1);
  window.resize(720, 560);
  window.show();
  // The leading "cd /repo && " is left out of the summary, and so is the running fourth call: just
  // the finished ones are told, each in its own wording.
  EXPECT_EQ(collapsed->headerText(), "Ran go test ./loop -run TestChangeDir -race, edited loop.go, took a screenshot");
  savePictures(&window, "tool-group-rows");

  // The whole result map is passed although the sheet has one message; the call finds its own
  // entry by message ID.
  ToolDetailSheet sheet({messages[0]}, results, environment);
  sheet.resize(620, 480);
  sheet.show();
  savePictures(&sheet, "tool-detail-call");
}


}  // namespace

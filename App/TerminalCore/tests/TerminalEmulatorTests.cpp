// The emulator bridge and the driver fed with byte tables.
#include "App/TerminalCore/TerminalDriver.h"
#include "App/TerminalCore/TerminalEmulator.h"
#include "Platform/VirtualScheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <QtCore/QByteArray>

#include "TerminalTestScreen.h"

using namespace orvek;

namespace {

std::vector<int> allRows(int n) {
  std::vector<int> rows(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) rows[static_cast<std::size_t>(i)] = i;
  return rows;
}

using terminaltest::rowText;

class TerminalEmulatorTest : public ::testing::Test {
 protected:
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  TerminalDriver::Core core;

  TerminalDriver::OutputOutcome feed(std::string_view bytes) { return core.processOutput(bytes); }
};

TEST_F(TerminalEmulatorTest, FirstSnapshotIsFullThenOnlyChangedRows) {
  auto first = feed("hello");
  ASSERT_TRUE(first.snapshot);
  EXPECT_TRUE(first.snapshot->needsFullRedraw);
  EXPECT_EQ(first.snapshot->dirtyRows, allRows(24));
  EXPECT_EQ(rowText(*first.snapshot, 0), "hello");
  EXPECT_EQ(first.snapshot->cursor, (TerminalCursor{5, 0, true}));

  struct Case {
    std::string bytes;
    std::optional<std::vector<int>> dirty;  // none: no snapshot
  };
  const std::vector<Case> cases = {
      {"\r\nab", std::vector<int>{0, 1}},             // new row written; old cursor row repainted
      {"\x1b[1m", std::nullopt},                      // pen change only: nothing visible
      {"\x1b[5;10H", std::vector<int>{1, 4}},          // cursor-only move: old and new cursor rows
      {"", std::nullopt},
      {"\x1b[3;1Hxyz", std::vector<int>{2, 4}},
  };
  std::uint64_t lastSeq = first.snapshot->seq;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    auto out = feed(c.bytes);
    if (!c.dirty) {
      EXPECT_FALSE(out.snapshot.has_value());
      continue;
    }
    ASSERT_TRUE(out.snapshot.has_value());
    EXPECT_EQ(out.snapshot->dirtyRows, *c.dirty);
    EXPECT_FALSE(out.snapshot->needsFullRedraw);
    EXPECT_GT(out.snapshot->seq, lastSeq);
    lastSeq = out.snapshot->seq;
  }
  EXPECT_EQ(rowText(core.latestScreenState(), 0), "hello");
  EXPECT_EQ(rowText(core.latestScreenState(), 2), "xyz");
}

TEST_F(TerminalEmulatorTest, ViewportContentsReadTheCoreAndLeaveItsDamage) {
  feed("hello\r\nab");
  core.emulator().feed("\x1b[3;1Hxyz");
  // What the core holds, before any snapshot has told of the change.
  const auto held = core.viewportContents();
  EXPECT_EQ(held.cells.size(), 24u);
  EXPECT_EQ(rowText(held, 0), "hello");
  EXPECT_EQ(rowText(held, 2), "xyz");
  EXPECT_EQ(held.cursor, (TerminalCursor{3, 2, true}));
  // The next snapshot still reports the rows that changed, and agrees with what was read.
  const auto next = core.snapshot(false);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->dirtyRows, (std::vector<int>{1, 2}));
  for (int row = 0; row < 24; ++row) EXPECT_EQ(rowText(*next, row), rowText(held, row)) << row;

  // Scrolled back, the rows come from the scrollback as the snapshot shows them.
  std::string lines;
  for (int i = 0; i < 40; ++i) lines += "\r\nline " + std::to_string(i);
  feed(lines);
  const auto back = core.scrollViewport(-5);
  ASSERT_TRUE(back);
  const auto scrolled = core.viewportContents();
  for (int row = 0; row < 24; ++row) EXPECT_EQ(rowText(scrolled, row), rowText(*back, row)) << row;
  EXPECT_EQ(scrolled.cursor, back->cursor);
}

// Each snapshot is written over the one before: rows that did not change keep their cells, rows read again reuse
// their storage. After every step the snapshot must hold what the core holds, cell for cell, as read afresh.
TEST_F(TerminalEmulatorTest, EverySnapshotHoldsWhatTheCoreHoldsReadAfresh) {
  std::string flood;
  for (int i = 0; i < 60; ++i) {
    flood += "\x1b[3" + std::to_string(i % 8) + "m" + std::string(static_cast<std::size_t>(i % 70), 'a' + i % 26) +
             "\x1b[0m \xe4\xb8\xad\r\n";
  }
  struct Step {
    const char* what;
    std::function<void()> run;
  };
  const auto out = [this](std::string bytes) { return [this, bytes] { (void)feed(bytes); }; };
  const std::vector<Step> steps = {
      {"wide characters", out("hello \xe4\xb8\xad\xe6\x96\x87 wide \xf0\x9f\x98\x80!")},
      {"narrow over wide halves", out("\x1b[1;7Hab\x1b[1;12Hc")},
      {"colours of every kind", out("\x1b[2;1H\x1b[31mred\x1b[38;5;202midx\x1b[38;2;1;2;3mrgb\x1b[44;1;3;7mbg\x1b[0m plain")},
      {"default colours and plain style over them", out("\x1b[2;1Hplain text over the colours and styles    ")},
      {"hidden text and a combining mark", out("\x1b[3;1H\x1b[8mhidden\x1b[28m shown e\xcc\x81 \x1b[8m\xe4\xb8\xad\x1b[28m")},
      {"shown over hidden", out("\x1b[3;1Hvisible now")},
      {"a cursor move only", out("\x1b[10;10H")},
      {"a flood that scrolls", out(flood)},
      {"a scroll, then a change to a row it moved", out("\r\nnext\r\nnext\x1b[5;3HX\x1b[20;1H\x1b[42mY\x1b[0m")},
      {"a scroll region", out("\x1b[3;10r\x1b[10;1H\r\nregion one\r\nregion two\x1b[r\x1b[24;1H")},
      {"inserted lines and deleted characters", out("\x1b[5;1H\x1b[2L\x1b[7;1H\x1b[3P\x1b[8;4H\x1b[2@")},
      {"an erase in a background colour", out("\x1b[9;1H\x1b[44m\x1b[2K\x1b[0m\x1b[11;5H\x1b[45m\x1b[K\x1b[0m")},
      {"the alternate screen", out("\x1b[?1049h\x1b[H\x1b[2Jalt \xe4\xb8\xad text\x1b[12;1H\x1b[41mrow\x1b[0m")},
      {"back to the main screen", out("\x1b[?1049l")},
      {"narrower and shorter", [this] { (void)core.resize(50, 15, 8, 16); }},
      {"text at that size", out("\x1b[31mafter the resize\x1b[0m\r\n\xe4\xb8\xad\xe6\x96\x87\r\n")},
      {"back to the full size", [this] { (void)core.resize(80, 24, 8, 16); }},
      {"the viewport in the scrollback", [this] { (void)core.scrollViewport(-7); }},
      {"output while scrolled back", out("while scrolled back\r\n\x1b[33mmore\x1b[0m\r\n")},
      {"to the bottom", [this] { (void)core.scrollToBottom(); }},
      {"a line changed in place", out("\x1b[24;1H\x1b[2Kprompt $ \x1b[1mls\x1b[0m")},
      {"rows whose empty ends differ in their last cells",
       out("\x1b[2;1H\x1b[2Kab\x1b[2;80H\x1b[41m\x1b[X\x1b[0m\x1b[3;1H\x1b[2Kcd\x1b[3;79H\x1b[1;3;7m\x1b[X\x1b[0m"
           "\x1b[4;1H\x1b[2Kef\x1b[4;70H\x1b[48;5;1m\x1b[K\x1b[0m\x1b[5;1H\x1b[2K\x1b[41m\x1b[K\x1b[4G\x1b[48;5;1m\x1b[X\x1b[0m"
           "\x1b[6;1H\x1b[2K\x1b[32m\x1b[K\x1b[0mgh\x1b[6;79H\xe4\xb8\xad\x1b[7;1H\x1b[2K\x1b[8m\x1b[K\x1b[28m"
           "\x1b[8;1H\x1b[2K\x1b[44mtext on blue\x1b[K\x1b[0m\x1b[9;1H\x1b[2K\xe4\xb8\xad")},
      {"characters deleted and inserted in rows with coloured ends",
       out("\x1b[10;1H\x1b[2K\x1b[43m\x1b[K\x1b[0mabc\x1b[10;2H\x1b[5P\x1b[11;1H\x1b[2Kxyz\x1b[11;2H\x1b[4@\x1b[12;1H\x1b[2K"
           "\x1b[46m\x1b[K\x1b[0m\x1b[12;70H\x1b[20X")},
      {"protected cells kept by a selective erase", out("\x1b[13;1H\x1b[2K\x1b[1\"qkeep\x1b[0\"q drop\x1b[13;1H\x1b[?2K\x1b[14;1Hp\x1b[?J")},
      {"double-width and double-height lines", out("\x1b[15;1H\x1b[2Kwide line\x1b#6\x1b[16;1H\x1b[2Ktall\x1b#3\x1b[16;1H\x1b#5")},
      {"reverse video and back", out("\x1b[?5h\x1b[17;1Hshown reversed\x1b[?5l")},
      {"left and right margins around rows long and short",
       out("\x1b[?69h\x1b[5;40s\x1b[3;8r\x1b[3;1H\x1b[2Kab\x1b[4;1H\x1b[2K" + std::string(70, 'L') +
           "\x1b[5;1H\x1b[2Kcd\x1b[6;1H\x1b[2K" + std::string(75, 'M') + "\x1b[7;1H\x1b[2Kef\x1b[8;1H\x1b[2K" +
           std::string(60, 'N'))},
      {"scrolling inside the margins", out("\x1b[8;5H\x1b[44m\r\n\r\nin margins\x1b[0m\x1b[3;5H\x1bM\x1bM")},
      {"the margins let go", out("\x1b[r\x1b[s\x1b[?69l")},
      {"the alignment test", out("\x1b#8\x1b[5;1H\x1b[2K")},
      {"the same rows written again", out("\x1b[2;1H\x1b[2Kno tail\x1b[3;1H\x1b[2K\x1b[3;1Hx\x1b[8;1H\x1b[2K")},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.run();
    const auto& shown = core.latestScreenState();
    const auto fresh = core.viewportContents();
    ASSERT_EQ(shown.cells.size(), fresh.cells.size());
    for (std::size_t row = 0; row < fresh.cells.size(); ++row) {
      const auto& a = shown.cells[row];
      const auto& b = fresh.cells[row];
      ASSERT_EQ(a.size(), b.size()) << row;
      const auto differ = std::mismatch(a.begin(), a.end(), b.begin());
      if (differ.first != a.end()) {
        ADD_FAILURE() << "row " << row << " col " << (differ.first - a.begin()) << ": '" << differ.first->character
                      << "' where the core holds '" << differ.second->character << "'";
      }
    }
    EXPECT_EQ(shown.cursor, fresh.cursor);
    EXPECT_EQ(shown.scrollbar, fresh.scrollbar);
  }
}

// A resize that lands while a sequence is half read: the whole screen scrolls again from where that read is between
// sequences, not only from the next read (the rest of the read used the old region, and one past the new bottom
// made libvterm write past its rows).
TEST(TerminalResize, AResizeInTheMiddleOfASequenceResetsTheRegionWithinTheSameRead) {
  for (const char* region : {"\x1b[10;20r", "\x1b[2;4r"}) {
    SCOPED_TRACE(region);
    TerminalEmulator e(80, 24);
    e.feed(region);
    e.feed("\x1b");
    e.resize(60, 3);
    std::string rest = "[1;1Hfirst";
    for (int i = 0; i < 40; ++i) rest += "\r\nline " + std::to_string(i);
    e.feed(rest);
    const auto shown = e.viewportContents();
    ASSERT_EQ(shown.cells.size(), 3u);
    for (int r = 0; r < 3; ++r) EXPECT_EQ(rowText(shown, r), "line " + std::to_string(37 + r)) << r;
  }
}

// A sequence that a read leaves open is held back until the rest comes, so the core is between sequences whenever a
// resize reaches it. Given half a sequence, resized, and then the rest (double-width lines, the alignment test,
// margins, insert mode), libvterm read and wrote past its rows. Output and resizes as generated inputs found them.
TEST(TerminalResize, OutputCutByAResizeInTheMiddleOfASequenceIsReadWhole) {
  struct Step {
    std::string bytes;  // output; empty: a resize to cols x rows
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
  };
  const std::vector<std::vector<Step>> runs = {
      {{"", 119, 29},
       {"v%\x9b\x1b[\x3f" "7l38M119e\xcc\x81" "31\xc2\x9b\x1b#8L77P\x08" "19abc\xc2\x9b" "43L118H109\x09\x1b[2;5s\x0a" "3"},
       {"\x1b"},
       {"", 36, 6},
       {"#6\x1b[4l26@48"},
       {"\x1b#8\x1b" "E126L115l\xf0\x9f\x8e\x89"}},
      {{"\x0b\xfb\x1b#8\x1b#61\xc2\x9b\x1b"},
       {"", 36, 6},
       {"#690\xe5\xae\xae\x1b#819\x1bP64M\x1bP103\x1b[4l\x1b" "D4h\x1b#612P\x1b[\x3f" "1049h\x1b[\x3f" "6h47\x1b[\x3f" "7l\x1b[4h114\x08" "77\x1bMXm\x1b#6K129\x08\x1b[68\x1b[4h\x1b["},
       {"\x3f" "6h88\xe5\xae\xae\x3f;\x1bPP\x1b[\x3f" "7h\x1b#8;X42K86\x1b[\x3f" "69h\x1b[\x3f" "6"},
       {"h70e\xcc\x81" "15H16\x0a\xc2\x9b" "57\x1b[36\x1b[\x3f" "1049le\xcc\x81" "42\xf0\x9f\x8e\x89\x1b[101;J\x1bMM\x9b" "111HJ\x1b[\x3f" "1049l\x1b[4l56\xe5\xae\xae\x1b[2;5s"},
       {"\x1b" "D96S\x08\x1b[4h119J127r25\xe5\xae\xaeS113\x1b\x5c" "96\x9b" "91e\xcc\x81\x1b[\x3f" "7l\x1b" "D34\x1b\x5c" "108"}},
      {{">n\x1b[4h8;72P\x1b#8100\x1b\x5c" "42\x1b[4h103M19\x1b[\x3f" "7hTJm\xf0\x9f\x8e\x89" "31\xe5\xae\xae\x0dJ2M\x1b\x5cH72l80\x1b[\x3f"},
       {"6h47\xf0\x9f\x8e\x89" "14\x9bM64\x1b[2;5s101\x1b" "D\xe5\xae\xae\x1b[\x3f" "1049l5J21K43l96h63H\xc2\x9b\x0d" "4l45"},
       {"\x1b[4h64\x1b[\x3f" "6hTT@7"},
       {"8\x1b[\x3f" "1049l74\x1b"},
       {"", 81, 21},
       {"Pe\xcc\x81m100S\x1b#648\x1b[\x3f" "69he\xcc\x81" "10\x1b\x5c\x1b[\x3f" "7h\x09" "13r8mT\x1b]0;t\x07\x1bP\x1b\x5c" "26\x09" "33S122"}}
  };
  for (std::size_t r = 0; r < runs.size(); ++r) {
    SCOPED_TRACE(r);
    TerminalDriver::Core core;
    std::uint16_t cols = 80;
    std::uint16_t rows = 24;
    for (const Step& step : runs[r]) {
      if (step.bytes.empty()) {
        cols = step.cols;
        rows = step.rows;
        (void)core.resize(cols, rows, 8, 16);
      } else {
        (void)core.processOutput(step.bytes);
      }
    }
    const auto shot = core.snapshot(true);
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->cols, cols);
    EXPECT_EQ(shot->rows, rows);
    const auto fresh = core.viewportContents();
    EXPECT_EQ(shot->cells, fresh.cells);
  }
  // Half a sequence is not the core's yet: the bytes of one split anywhere read as the sequence whole.
  for (std::size_t cut = 1; cut < 6; ++cut) {
    const std::string whole = "\x1b[2;3Hx";
    TerminalEmulator e(20, 5);
    e.feed(whole.substr(0, cut));
    e.resize(30, 6);
    e.feed(whole.substr(cut));
    const auto shown = e.viewportContents();
    EXPECT_EQ(rowText(shown, 1), "  x") << "cut at " << cut;
  }
}

// A cursor saved before the grid shrank comes back inside the grid: libvterm put it back where it was, past the rows
// it has now, and read and wrote past them from there. Inside the grid, a restore still puts the cursor back.
TEST(TerminalResize, ACursorSavedBeforeTheGridShrankIsRestoredInsideIt) {
  struct Case {
    const char* what;
    const char* save;
    const char* restore;
  };
  const std::vector<Case> cases = {
      {"ESC 7 and ESC 8", "\x1b" "7", "\x1b" "8"},
      {"CSI s and CSI u", "\x1b[s", "\x1b[u"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TerminalEmulator e(80, 24);
    e.feed(std::string("\x1b[20;10H") + c.save);
    e.resize(92, 2);
    e.feed(c.restore);
    EXPECT_EQ(e.viewportContents().cursor.y, 1);
    EXPECT_EQ(e.viewportContents().cursor.x, 9);
    e.feed("x\x1b#8");
    EXPECT_EQ(rowText(e.viewportContents(), 1), std::string(92, 'E'));
    e.feed(std::string("\x1b[1;5H") + c.save + "\x1b[2;1H" + c.restore);
    EXPECT_EQ(e.viewportContents().cursor.y, 0);
    EXPECT_EQ(e.viewportContents().cursor.x, 4);
  }
}

// A grid asked to be one column wide is two: the core cannot print a wide character into one column (remote output
// that did so crashed it). The driver reports the width it took, and a wide character printed there stands whole.
TEST(TerminalResize, AGridIsNeverNarrowerThanAWideCharacter) {
  for (const bool fromStart : {true, false}) {
    SCOPED_TRACE(fromStart ? "made one column wide" : "resized to one column");
    TerminalEmulator e(fromStart ? 1 : 80, fromStart ? 1 : 24);
    if (!fromStart) e.resize(1, 1);
    EXPECT_EQ(e.cols(), 2);
    e.feed("x\xe5\xae\xbc");
    const auto shown = e.viewportContents();
    EXPECT_EQ(shown.cols, 2);
    EXPECT_EQ(rowText(shown, static_cast<int>(shown.cells.size()) - 1), "\xe5\xae\xbc");
  }
  TerminalDriver::Core core;
  const auto resized = core.resize(1, 3, 8, 16);
  ASSERT_TRUE(resized.snapshot);
  EXPECT_EQ(resized.snapshot->cols, 2);
  EXPECT_FALSE(core.resize(1, 3, 8, 16).snapshot) << "the same size asked again is no change";
  (void)core.processOutput("\xf0\x9f\x8e\x89 and more");
}

// C1 controls written as UTF-8 (U+0080 to U+009F) are left out, whole or split between reads: libvterm takes them
// for characters, and one followed by text in insert mode crashed it. The text around them prints as it came.
TEST(TerminalSequences, COneControlsWrittenAsUtf8AreLeftOut) {
  struct Case {
    const char* what;
    std::vector<std::string> reads;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"a CSI in insert mode", {"\x1b[4hab\xc2\x9b" "1cd"}, "ab1cd"},
      {"split between reads", {"\x1b[4hab\xc2", "\x9b" "1@cd"}, "ab1@cd"},
      {"a next line and a string start", {"x\xc2\x85y\xc2\x90z"}, "xyz"},
      {"a character just above them stays", {"\xc2\xa0\xc2\xa9"}, "\xc2\xa0\xc2\xa9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TerminalEmulator e(80, 24);
    for (const auto& read : c.reads) e.feed(read);
    const std::string row = rowText(e.viewportContents(), 0);
    EXPECT_EQ(row, c.shown);
  }
}

// A program's scroll region is of the size it was set for: after a resize the whole screen scrolls again (as in
// xterm), whether the region reached past the new bottom or not, and the cursor stays where it was.
TEST(TerminalResize, TheScrollRegionIsTheWholeScreenAfterAResize) {
  struct Case {
    const char* what;
    const char* region;
    std::uint16_t cols, rows;
  };
  const std::vector<Case> cases = {
      {"a region below the new bottom, width changed", "\x1b[10;20r", 60, 3},
      {"a region below the new bottom, same width", "\x1b[10;20r", 80, 3},
      {"a region inside a shorter screen", "\x1b[2;4r", 70, 6},
      {"a region inside a taller screen", "\x1b[2;4r", 80, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TerminalEmulator e(80, 24);
    e.feed("top");
    e.feed(c.region);
    e.feed("\x1b[1;1Hfirst");
    e.resize(c.cols, c.rows);
    const auto before = e.viewportContents().cursor;
    EXPECT_EQ(before.y, 0);
    EXPECT_EQ(before.x, 5);
    std::string lines;
    for (int i = 0; i < 40; ++i) lines += "\r\nline " + std::to_string(i);
    e.feed(lines);
    const auto shown = e.viewportContents();
    ASSERT_EQ(shown.cells.size(), c.rows);
    for (int r = 0; r < c.rows; ++r) {
      EXPECT_EQ(rowText(shown, r), "line " + std::to_string(40 - c.rows + r)) << r;
    }
  }
}

TEST_F(TerminalEmulatorTest, CellsCarryWidthColourAndStyle) {
  auto out = feed("\xe4\xb8\xad" "\x1b[31;1mR\x1b[0m\x1b[3mD\x1b[0m\x1b[7;44mI");
  ASSERT_TRUE(out.snapshot);
  const auto& row = out.snapshot->cells[0];
  EXPECT_EQ(row[0].character, "\xe4\xb8\xad");
  EXPECT_EQ(row[0].width, 2);
  EXPECT_EQ(row[1].width, 0);
  EXPECT_EQ(row[2].character, "R");
  EXPECT_FALSE(row[2].foregroundIsDefault);
  EXPECT_TRUE(row[2].bold);
  EXPECT_TRUE(row[3].foregroundIsDefault);
  EXPECT_EQ(row[3].fg, out.snapshot->fgColor);
  EXPECT_TRUE(row[3].italic);
  EXPECT_TRUE(row[4].inverse);
  EXPECT_TRUE(row[4].bg.has_value());
  EXPECT_EQ(row[5].character, " ");
  EXPECT_EQ(row[5].width, 1);
  EXPECT_FALSE(row[5].bg.has_value());
  EXPECT_EQ(row.size(), 80u);
}

TEST_F(TerminalEmulatorTest, ResizeRedrawsEverythingAndSameSizeKeepsWriteBack) {
  feed("abc");
  auto resized = core.resize(100, 30, 0, 0);
  ASSERT_TRUE(resized.snapshot);
  EXPECT_TRUE(resized.snapshot->needsFullRedraw);
  EXPECT_EQ(resized.snapshot->dirtyRows, allRows(30));
  EXPECT_EQ(resized.snapshot->cells.size(), 30u);
  EXPECT_EQ(resized.snapshot->cells[0].size(), 100u);
  feed("\x1b[6n");  // cursor position report, answered through the write-back path
  auto same = core.resize(100, 30, 8, 16);
  EXPECT_FALSE(same.snapshot.has_value());
  EXPECT_EQ(core.gridSize(), (std::pair<std::uint16_t, std::uint16_t>{100, 30}));
}

// A narrower grid wraps the screen's lines anew, and a wider one joins them again; the scrollback's lines too.
TEST_F(TerminalEmulatorTest, ANarrowerGridRewrapsScreenRowsAndTheScrollbackKeepsItsLinesWhole) {
  (void)core.resize(120, 10, 0, 0);
  const std::string older(100, 'a');
  const std::string newer(100, 'b');
  std::string bytes = older;
  for (int i = 0; i < 12; ++i) bytes += "\r\n";
  bytes += newer;
  feed(bytes);
  (void)core.resize(40, 10, 0, 0);
  (void)core.resize(120, 10, 0, 0);
  const auto shown = core.snapshot(true);
  ASSERT_TRUE(shown);
  EXPECT_EQ(rowText(*shown, 9), newer);
  // Scrolled back to the older line: whole again at the wide grid.
  std::optional<TerminalScreenState> back;
  for (int step = 0; step < 20; ++step) {
    back = core.scrollViewport(-1);
    if (back && rowText(*back, 0) == older) break;
  }
  ASSERT_TRUE(back);
  EXPECT_EQ(rowText(*back, 0), older);
}

TEST_F(TerminalEmulatorTest, WriteBackAnswersQueries) {
  auto out = feed("\x1b[6n");
  EXPECT_EQ(out.ptyBytes, "\x1b[1;1R");
}

TEST_F(TerminalEmulatorTest, SynchronizedOutputHoldsSnapshotsUntilResetOrDeadline) {
  feed("start");
  const auto t0 = vs.now();
  auto held = feed("\x1b[?2026hA");
  EXPECT_FALSE(held.snapshot);
  ASSERT_TRUE(held.synchronizedOutputDeadline);
  EXPECT_EQ(*held.synchronizedOutputDeadline, t0 + std::chrono::seconds(1));
  vs.advance(0.5);
  auto more = feed("B");
  EXPECT_FALSE(more.snapshot);
  EXPECT_EQ(more.synchronizedOutputDeadline, held.synchronizedOutputDeadline);
  const auto deadline = *held.synchronizedOutputDeadline;
  EXPECT_FALSE(core.expireSynchronizedOutput(deadline + std::chrono::milliseconds(1), deadline));
  EXPECT_FALSE(core.expireSynchronizedOutput(deadline, deadline - std::chrono::milliseconds(1)));
  auto released = core.expireSynchronizedOutput(deadline, deadline);
  ASSERT_TRUE(released);
  EXPECT_EQ(rowText(*released, 0), "startAB");
  EXPECT_FALSE(core.synchronizedOutputDeadline());

  auto wholeUpdate = feed("\x1b[?2026hC\x1b[?2026l");
  EXPECT_TRUE(wholeUpdate.snapshot);
  EXPECT_FALSE(wholeUpdate.synchronizedOutputDeadline);
}

TEST_F(TerminalEmulatorTest, ModesAreTrackedAcrossChunks) {
  struct Case {
    std::string bytes;
    int mode;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"\x1b[?2004h", 2004, true}, {"\x1b[?2004l", 2004, false}, {"\x1b[?1;1007h", 1007, true},
      {"\x1b[?1006", 1006, false}, {"h", 1006, true},            {"\x1b" "c", 1007, false},
      {"\x1b[?1h\x1b[!p", 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    feed(c.bytes);
    EXPECT_EQ(core.emulator().mode(c.mode), c.expected);
  }
  EXPECT_FALSE(core.emulator().mode(9999).has_value());
}

// libvterm repeats its last printed character by that character's width; with none, or a zero-width one, it would
// loop forever. Such requests are dropped, every other one still repeats. "<resize>" resizes between chunks.
TEST(TerminalRepeatRequest, RunsOnlyWithAPrecedingCharacter) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::string row0;
  };
  const std::vector<Case> cases = {
      {"first", {"\x1b[b", "ok"}, "ok"},
      {"first with a count", {"\x1b[5b"}, ""},
      {"fuzz finding", {"\x1b[\x1b[bbbbbbb"}, "bbbbbb"},
      {"after a character", {"x\x1b[3b"}, "xxxx"},
      {"after a carriage return", {"x\r\x1b[2b"}, "xx"},
      {"after a wide character", {"\xe4\xb8\x80\x1b[b"}, "\xe4\xb8\x80\xe4\xb8\x80"},
      {"after a reset with nothing printed", {"\x1b" "c\x1b[b"}, ""},
      {"after a reset keeps the character", {"x\x1b" "c\x1b[2b"}, "xx"},
      {"after a soft reset", {"x\x1b[!p\x1b[b"}, "xx"},
      {"after a resize with nothing printed", {"<resize>", "\x1b[b"}, ""},
      {"after a resize", {"x", "<resize>", "\x1b[b"}, "xx"},
      {"split across chunks", {"x", "\x1b[", "3", "b"}, "xxxx"},
      {"split first", {"\x1b", "[", "2b", "y"}, "y"},
      {"character split across chunks", {"\xc3", "\xa9\x1b[2b"}, "\xc3\xa9\xc3\xa9\xc3\xa9"},
      {"after a combining mark alone", {"\xcc\x81\x1b[b"}, "\xcc\x81"},
      {"after a zero-width space", {"\xe2\x80\x8b\x1b[2b"}, "\xe2\x80\x8b"},
      {"after a C1 control, which is left out", {"\xc2\x85\x1b[b"}, ""},
      {"after a cut-short character", {"\xc3\x1b[b"}, ""},
      {"escape final is not printed", {"\x1b(0\x1b[b"}, ""},
      {"escape continues over controls", {"\x1b\r\x7fx\x1b[b"}, ""},
      {"title held across chunks", {"\x1b]0;t", "itle\x07\x1b[b"}, ""},
      {"title held after a character", {"x\x1b]0;t", "itle\x07\x1b[2b"}, "xxx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalDriver::Core core;
    for (const auto& chunk : c.chunks) {
      if (chunk == "<resize>") {
        core.resize(40, 10, 8, 16);
      } else {
        core.processOutput(chunk);
      }
    }
    auto shot = core.snapshot(true);
    ASSERT_TRUE(shot);
    EXPECT_EQ(rowText(*shot, 0), c.row0);
  }
}

// A wide character repeated to the end of its row repeats in whole pairs of columns: libvterm put one at the last
// column too, half past the row's end, and wrote through a null pointer there.
TEST(TerminalRepeatRequest, AWideCharacterRepeatsOnlyWhereItFitsWhole) {
  const std::string wide = "\xe5\xae\xae";
  struct Case {
    const char* what;
    std::string output;
    std::string row0;
  };
  const std::vector<Case> cases = {
      {"from an odd column", "\x1b[2G" + wide + "\x1b[9b", " " + wide + wide + wide + wide},
      {"from an even column", wide + "\x1b[9b", wide + wide + wide + wide + wide},
      {"a wrap pending after the last pair", "\x1b[9G" + wide + "\x1b[3b", "        " + wide},
      {"on a double-width line", "\x1b#6\x1b[2G" + wide + "\x1b[9b", " " + wide + wide},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TerminalEmulator e(10, 3);
    e.feed(c.output);
    EXPECT_EQ(rowText(e.viewportContents(), 0), c.row0);
  }
}

TEST_F(TerminalEmulatorTest, ProgramStatusAndPromptMarks) {
  struct Case {
    std::vector<std::string> chunks;
    std::string ptyBytes;
    std::vector<TerminalStatusEvent> events;
  };
  const auto report = [](ProgramStatusState state, std::optional<int> progress = std::nullopt,
                         std::optional<std::string> message = std::nullopt) {
    ProgramStatusReport r;
    r.state = state;
    r.progress = progress;
    r.message = std::move(message);
    return TerminalStatusEvent::makeReport(std::move(r));
  };
  // A message long enough that its sequence arrives in two chunks.
  const std::string longText(1500, 'a');
  const std::string longMsg = QByteArray::fromStdString(longText).toBase64().toStdString();
  const std::vector<Case> cases = {
      {{"\x1b]7501;?\x07"}, "\x1b]7501;?\x07", {}},
      {{"\x1b]7501;?\x1b\\"}, "\x1b]7501;?\x1b\\", {}},
      {{"a\x1b]7501;state=working:progress=40\x07" "b"}, "", {report(ProgramStatusState::working, 40)}},
      {{"\x1b]7501;state=done:msg=", longMsg.substr(0, 1000), longMsg.substr(1000) + "\x1b\\"},
       "",
       {report(ProgramStatusState::done, std::nullopt, longText)}},
      {{"\x1b]133;A\x07", "\x1b]7501;state=idle\x07"},
       "",
       {TerminalStatusEvent::makePromptStart(), report(ProgramStatusState::idle)}},
      {{"\x1b]7501;state=clear:id=build\x07"}, "", {TerminalStatusEvent::makeReport(ProgramStatusReport::clear("build"))}},
      {{"\x1b]7501;state=idle:msg=" + std::string(4100, 'x') + "\x07"}, "", {}},  // too long
      {{"\x1b]7501;state=sleeping\x07"}, "", {}},                                 // invalid: dropped whole
      {{"\x1b]7501;state=idle\x18more"}, "", {}},                                 // cancelled by CAN
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chunks.front().substr(0, 20));
    std::string pty;
    std::vector<TerminalStatusEvent> events;
    for (const auto& chunk : c.chunks) {
      auto out = feed(chunk);
      pty += out.ptyBytes;
      events.insert(events.end(), out.statusEvents.begin(), out.statusEvents.end());
    }
    EXPECT_EQ(pty, c.ptyBytes);
    EXPECT_EQ(events, c.events);
  }
}

TEST_F(TerminalEmulatorTest, AFloodInOneChunkIsParsedWhole) {
  // A drained output buffer hands over up to 4 MiB at once.
  const std::string line(1023, 'x');
  std::string flood;
  while (flood.size() < (4u << 20)) flood += line + "\n";
  flood += "\r\n\xe2\x94\x80" "end";
  auto out = feed(flood);
  ASSERT_TRUE(out.snapshot);
  EXPECT_EQ(rowText(*out.snapshot, 23), "\xe2\x94\x80" "end");
  EXPECT_EQ(core.emulator().scrollbackSize(), TerminalEmulator::kScrollbackLimit);
}

TEST_F(TerminalEmulatorTest, TitleChangesOnceAndSurvivesSplitting) {
  auto a = feed("\x1b]2;build");
  EXPECT_FALSE(a.title);
  auto b = feed("ing\x07");
  EXPECT_EQ(b.title, "building");
  EXPECT_FALSE(feed("x").title);
  EXPECT_EQ(feed("\x1b]0;\x07").title, "");
}

TEST_F(TerminalEmulatorTest, ScrollGesturesFollowScreenAndModes) {
  std::string lines;
  for (int i = 0; i < 100; ++i) lines += std::to_string(i) + "\r\n";
  feed(lines);
  const auto before = core.emulator().scrollbar();
  EXPECT_EQ(before.total, 77u + 24u);
  EXPECT_EQ(before.offset, 77u);

  auto up = core.scroll(-3, 0, 0);
  ASSERT_TRUE(up.snapshot);
  EXPECT_FALSE(up.ptyBytes);
  EXPECT_TRUE(up.snapshot->needsFullRedraw);
  EXPECT_EQ(up.snapshot->scrollbar.offset, 74u);
  EXPECT_EQ(rowText(*up.snapshot, 0), "74");
  EXPECT_FALSE(core.scrollViewport(0));
  auto top = core.scrollViewport(-1000);
  ASSERT_TRUE(top);
  EXPECT_EQ(top->scrollbar.offset, 0u);
  EXPECT_FALSE(core.scrollViewport(-5)) << "no movement at the top: nothing to repaint";
  auto bottom = core.scrollToBottom();
  ASSERT_TRUE(bottom);
  EXPECT_EQ(bottom->scrollbar.offset, 77u);

  feed("\x1b[?1049h");
  EXPECT_FALSE(core.scroll(-3, 0, 0).ptyBytes) << "alternate screen without alternate scroll";
  feed("\x1b[?1007h\x1b[?1h");
  EXPECT_EQ(core.scroll(-3, 0, 0).ptyBytes, "\x1bOA\x1bOA\x1bOA");
  feed("\x1b[?1l");
  EXPECT_EQ(core.scroll(2, 0, 0).ptyBytes, "\x1b[B\x1b[B");
  feed("\x1b[?1000h\x1b[?1006h");
  auto wheel = core.scroll(-1, 4, 2);
  EXPECT_FALSE(wheel.snapshot);
  EXPECT_EQ(wheel.ptyBytes, "\x1b[<64;5;3M");
  feed("\x1b[?1049l");
  EXPECT_EQ(core.scroll(1, 0, 0).ptyBytes, "\x1b[<65;1;1M") << "mouse tracking wins on the primary screen too";
}

TEST_F(TerminalEmulatorTest, WheelColumnIsClampedWithoutExtendedFormat) {
  core.resize(200, 50, 0, 0);
  feed("\x1b[?1000h");
  auto legacy = core.emulator().encodeMouseWheel(true, 150, 0, 1);
  ASSERT_TRUE(legacy);
  EXPECT_EQ(*legacy, std::string("\x1b[M") + char(32 + 64) + char(32 + 94 + 1) + char(32 + 1));
  feed("\x1b[?1006h");
  EXPECT_EQ(core.emulator().encodeMouseWheel(false, 150, 0, 2), "\x1b[<65;151;1M\x1b[<65;151;1M");
  EXPECT_FALSE(core.emulator().encodeMouseWheel(true, 1, 1, 0));
}

TEST_F(TerminalEmulatorTest, KeyEncodingTable) {
  struct Case {
    TerminalKey key;
    TerminalKeyAction action;
    std::uint16_t mods;
    std::optional<std::string> text;
    std::uint32_t unshifted;
    std::optional<std::string> expected;
  };
  using A = TerminalKeyAction;
  const std::vector<Case> cases = {
      {TerminalKey::character, A::release, 0, "a", 'a', std::nullopt},
      {TerminalKey::character, A::press, 0, "a", 'a', "a"},
      {TerminalKey::character, A::press, TerminalKeyMods::shift, "A", 'a', "A"},
      {TerminalKey::character, A::press, 0, "\xc3\xa9", 0xE9, "\xc3\xa9"},
      {TerminalKey::character, A::press, TerminalKeyMods::ctrl, std::nullopt, 'c', "\x03"},
      {TerminalKey::character, A::press, TerminalKeyMods::alt, "x", 'x', "\x1bx"},
      {TerminalKey::backspace, A::press, 0, "\x7f", 0x7F, "\x7f"},
      {TerminalKey::enter, A::press, 0, "\r", 0, "\r"},
      {TerminalKey::up, A::press, 0, std::nullopt, 0, "\x1b[A"},
      {TerminalKey::f5, A::repeat, 0, std::nullopt, 0, "\x1b[15~"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.key));
    EXPECT_EQ(core.encodeKey(c.key, c.action, c.mods, c.text, c.unshifted), c.expected);
  }
  feed("\x1b[?1h");
  EXPECT_EQ(core.encodeKey(TerminalKey::up, A::press, 0, std::nullopt, 0), "\x1bOA");
}

TEST_F(TerminalEmulatorTest, ScrollbackKeepsTheNewestTenThousandLines) {
  std::string lines;
  for (int i = 0; i < 10100; ++i) lines += std::to_string(i) + "\n\r";
  feed(lines);
  EXPECT_EQ(core.emulator().scrollbackSize(), TerminalEmulator::kScrollbackLimit);
  auto top = core.scrollViewport(-20000);
  ASSERT_TRUE(top);
  EXPECT_EQ(rowText(*top, 0), std::to_string(10100 - 23 - 10000));
}

TEST(TerminalDriverAsync, OperationsRunOnTheDriverAndResumeHere) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  TerminalDriver driver;
  auto outcome = vs.run(driver.processOutput("hi\x1b]2;t\x07"));
  ASSERT_TRUE(outcome.snapshot);
  EXPECT_EQ(outcome.title, "t");
  EXPECT_FALSE(vs.run(driver.isBracketedPasteEnabled()));
  vs.run(driver.processOutput("\x1b[?2004h"));
  EXPECT_TRUE(vs.run(driver.isBracketedPasteEnabled()));
  auto size = vs.run(driver.gridSize());
  EXPECT_EQ(size.first, 80);
  EXPECT_EQ(size.second, 24);
}

}  // namespace

namespace {

// A skin tone after an emoji is shown with it, as one picture in the emoji's two columns; the tone's own two columns
// stay empty, so what follows stands where the program counted it. A tone after anything else stays as it is.
TEST_F(TerminalEmulatorTest, AnEmojiModifierJoinsItsBaseInOneCell) {
  const struct {
    const char* name;
    std::string bytes;
    std::string shown;
    std::string firstCell;
  } cases[] = {
      {"thumbs up, medium skin tone", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD!", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD!",
       "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"},
      {"a waving hand, dark skin tone", "\xF0\x9F\x91\x8B\xF0\x9F\x8F\xBF", "\xF0\x9F\x91\x8B\xF0\x9F\x8F\xBF",
       "\xF0\x9F\x91\x8B\xF0\x9F\x8F\xBF"},
      {"a tone after a letter stays a cell of its own", "a\xF0\x9F\x8F\xBD", "a\xF0\x9F\x8F\xBD", "a"},
      {"a plain emoji", "\xF0\x9F\x91\x8D", "\xF0\x9F\x91\x8D", "\xF0\x9F\x91\x8D"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = feed(std::string("\x1b[2J\x1b[H") + c.bytes);
    ASSERT_TRUE(out.snapshot);
    EXPECT_EQ(rowText(*out.snapshot, 0), c.shown);
    EXPECT_EQ(out.snapshot->cells[0][0].character, c.firstCell);
  }
  // The joined tone's columns are covered, and the "!" stands in column 4, where the program put it.
  auto out = feed("\x1b[2J\x1b[H\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD!");
  ASSERT_TRUE(out.snapshot);
  const auto& row = out.snapshot->cells[0];
  EXPECT_EQ(row[0].width, 2);
  EXPECT_EQ(row[1].width, 0);
  EXPECT_EQ(row[2].width, 0);
  EXPECT_EQ(row[3].width, 0);
  EXPECT_EQ(row[4].character, "!");
  EXPECT_EQ(out.snapshot->cursor.x, 5);
}

}  // namespace

namespace {

// An emoji sequence joined by zero-width joiners is one picture in the cell it starts in; the columns of its other
// parts stay empty and what follows stands where the program counted it (each emoji two columns, the joiners and a
// variation selector none).
TEST_F(TerminalEmulatorTest, AJoinedEmojiSequenceIsOnePicture) {
  const std::string man = "\xF0\x9F\x91\xA8", woman = "\xF0\x9F\x91\xA9", girl = "\xF0\x9F\x91\xA7";
  const std::string zwj = "\xE2\x80\x8D", tone = "\xF0\x9F\x8F\xBD", laptop = "\xF0\x9F\x92\xBB";
  const std::string flag = "\xF0\x9F\x8F\xB3\xEF\xB8\x8F", rainbow = "\xF0\x9F\x8C\x88";
  const struct {
    const char* name;
    std::string sequence;
    int columns;  // the columns the program counts for it
  } cases[] = {
      {"a family of three", man + zwj + woman + zwj + girl, 6},
      {"a woman technologist with a skin tone", woman + tone + zwj + laptop, 6},
      {"a rainbow flag", flag + zwj + rainbow, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = feed(std::string("\x1b[2J\x1b[H") + c.sequence + "!");
    ASSERT_TRUE(out.snapshot);
    const auto& row = out.snapshot->cells[0];
    EXPECT_EQ(row[0].character, c.sequence);
    // Every column after the first up to the "!" is covered by the picture.
    std::size_t bang = 0;
    while (bang < row.size() && row[bang].character != "!") ++bang;
    ASSERT_LT(bang, row.size());
    for (std::size_t col = 1; col < bang; ++col) EXPECT_EQ(row[col].width, 0) << "column " << col;
    if (c.columns > 0) {
      EXPECT_EQ(bang, static_cast<std::size_t>(c.columns));
    }
    EXPECT_EQ(out.snapshot->cursor.x, static_cast<int>(bang) + 1);
  }
  // A joiner before a letter joins nothing.
  auto out = feed("\x1b[2J\x1b[H" + man + zwj + "a");
  ASSERT_TRUE(out.snapshot);
  EXPECT_EQ(out.snapshot->cells[0][0].character, man + zwj);
  EXPECT_EQ(out.snapshot->cells[0][2].character, "a");
}

// A resize while the output read so far ends inside an escape sequence keeps the rows as they are (no re-wrapping):
// a taller grid takes the newest lines back from the scrollback, cut to the new width. A wide character the cut
// splits shows blank, the rest of its line stays, and the sequence goes on as if nothing had come between.
TEST_F(TerminalEmulatorTest, ResizeInsideASequenceTakesBackALineWhoseWideCharacterTheNewWidthCuts) {
  (void)core.resize(20, 2, 8, 16);
  (void)feed("abcdefghij\xE6\x97\xA5x\r\nline2\r\nline3\x1b");
  auto resized = core.resize(11, 6, 8, 16);
  ASSERT_TRUE(resized.snapshot);
  EXPECT_EQ(rowText(*resized.snapshot, 0), "abcdefghij");
  EXPECT_EQ(resized.snapshot->cells[0][10].width, 1);
  EXPECT_EQ(rowText(*resized.snapshot, 1), "line2");
  EXPECT_EQ(rowText(*resized.snapshot, 2), "line3");
  auto out = feed("[1mB");
  ASSERT_TRUE(out.snapshot);
  EXPECT_EQ(rowText(*out.snapshot, 2), "line3B");
  EXPECT_TRUE(out.snapshot->cells[2][5].bold);
}

}  // namespace

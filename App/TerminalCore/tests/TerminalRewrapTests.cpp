// Lines of text wrapped anew when the grid's width changes: the screen and the scrollback, the cursor's place, line
// breaks the program made, wide characters, the alternate screen that is left alone, and the main screen behind it,
// which comes back whole and wrapped anew at the size there is when the program leaves.
#include "App/TerminalCore/TerminalEmulator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TerminalTestScreen.h"

using namespace orvek;
using terminaltest::rowText;

namespace {

// Text whose every stretch of 10 is different, so a piece in the wrong place or missing shows.
std::string numberedText(int length) {
  std::string text;
  for (int i = 0; static_cast<int>(text.size()) < length; ++i) {
    std::string piece = "<" + std::to_string(i) + ">";
    while (piece.size() < 10) piece += static_cast<char>('a' + i % 26);
    text += piece;
  }
  text.resize(static_cast<std::size_t>(length));
  return text;
}

// Every row the emulator holds, the scrollback's first, as text.
std::vector<std::string> everyRow(TerminalEmulator& emulator) {
  std::vector<std::string> rows;
  const std::size_t stored = emulator.scrollbackSize();
  for (std::size_t i = 0; i < stored; ++i) {
    emulator.scrollViewportToBottom();
    emulator.scrollViewport(-static_cast<int>(stored - i));
    rows.push_back(rowText(emulator.viewportContents(), 0));
  }
  emulator.scrollViewportToBottom();
  const auto screen = emulator.viewportContents();
  for (int r = 0; r < screen.rows; ++r) rows.push_back(rowText(screen, r));
  return rows;
}

std::string joined(const std::vector<std::string>& rows, std::size_t from, std::size_t count) {
  std::string text;
  for (std::size_t i = from; i < from + count && i < rows.size(); ++i) text += rows[i];
  return text;
}

TerminalCursor cursorOf(TerminalEmulator& emulator) { return emulator.viewportContents().cursor; }

}  // namespace

// A long line printed at 80 columns, then the grid narrowed and widened: the line reads whole and in order each
// time, on the screen and once it is in the scrollback, with the prompt after it on a row of its own.
TEST(TerminalRewrap, ALongLineReadsWholeOnTheScreenAndInTheScrollbackAtEachWidth) {
  const std::string text = numberedText(200);
  struct Step {
    std::uint16_t cols;
    std::vector<std::size_t> pieces;  // the lengths of the line's rows
  };
  const std::vector<Step> steps = {{80, {80, 80, 40}}, {40, {40, 40, 40, 40, 40}}, {120, {120, 80}},
                                   {33, {33, 33, 33, 33, 33, 33, 2}}, {200, {200}}, {80, {80, 80, 40}}};
  for (const bool inScrollback : {false, true}) {
    SCOPED_TRACE(inScrollback ? "in the scrollback" : "on the screen");
    TerminalEmulator emulator(80, 10);
    emulator.feed("first\r\n" + text + "\r\n$ ");
    if (inScrollback) {
      for (int i = 0; i < 20; ++i) emulator.feed("\r\nfiller " + std::to_string(i));
    }
    for (const Step& step : steps) {
      SCOPED_TRACE("width " + std::to_string(step.cols));
      emulator.resize(step.cols, 10);
      const auto rows = everyRow(emulator);
      std::size_t at = 0;
      while (at < rows.size() && rows[at] != "first") ++at;
      ASSERT_LT(at, rows.size());
      ++at;
      for (std::size_t k = 0; k < step.pieces.size(); ++k) {
        EXPECT_EQ(rows[at + k].size(), step.pieces[k]) << "row " << k << " of the line";
      }
      EXPECT_EQ(joined(rows, at, step.pieces.size()), text);
      EXPECT_EQ(rows[at + step.pieces.size()], "$");
      if (inScrollback) {
        EXPECT_EQ(rows.back(), "filler 19");
      } else {
        const auto cursor = cursorOf(emulator);
        EXPECT_EQ(cursor.x, 2);
        EXPECT_EQ(rowText(emulator.viewportContents(), cursor.y), "$");
      }
    }
  }
}

// Only text that ran on past the last column is joined: a line the program ended at exactly the width, or broke
// with a line feed, stays a line of its own.
TEST(TerminalRewrap, LineBreaksTheProgramMadeStay) {
  TerminalEmulator emulator(80, 10);
  const std::string full(80, 'x');
  emulator.feed(full + "\r\nnext\r\n" + std::string(79, 'y') + "\r\nz\r\n" + full + "\n\rafter");
  emulator.resize(120, 10);
  const auto screen = emulator.viewportContents();
  EXPECT_EQ(rowText(screen, 0), full);
  EXPECT_EQ(rowText(screen, 1), "next");
  EXPECT_EQ(rowText(screen, 2), std::string(79, 'y'));
  EXPECT_EQ(rowText(screen, 3), "z");
  EXPECT_EQ(rowText(screen, 4), full);
  EXPECT_EQ(rowText(screen, 5), "after");
  emulator.resize(50, 10);
  const auto narrow = emulator.viewportContents();
  EXPECT_EQ(rowText(narrow, 0) + rowText(narrow, 1), full);
  EXPECT_EQ(rowText(narrow, 2), "next");
  EXPECT_EQ(rowText(narrow, 5), "z");
}

// The cursor keeps its place in its line (typed text goes on where it was), also from a pending wrap at the end of
// a row that was exactly full.
TEST(TerminalRewrap, TheCursorKeepsItsPlaceInItsLine) {
  struct Case {
    const char* name;
    int typed;  // characters after the prompt "$ "
    std::uint16_t cols;
    TerminalCursor expected;
  };
  const Case cases[] = {
      {"inside the line", 100, 40, {22, 2, true}},
      {"at the end of an exactly full row", 78, 40, {0, 2, true}},
      {"widened past the line", 100, 120, {102, 0, true}},
      {"pending wrap narrowed", 78, 30, {20, 2, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalEmulator emulator(80, 10);
    const std::string typed = numberedText(c.typed);
    emulator.feed("$ " + typed);
    emulator.resize(c.cols, 10);
    EXPECT_EQ(cursorOf(emulator), c.expected);
    emulator.feed("#");
    emulator.resize(200, 10);
    EXPECT_EQ(rowText(emulator.viewportContents(), 0), "$ " + typed + "#");
  }
}

// A wide character that does not fit in the last column goes to the next row whole and leaves no gap when the line
// is joined again.
TEST(TerminalRewrap, AWideCharacterMovesWholeAndLeavesNoGap) {
  const std::string wide = "\xe4\xb8\xad";  // one character two columns wide
  TerminalEmulator emulator(80, 10);
  emulator.feed(std::string(79, 'a') + wide + "b");
  EXPECT_EQ(rowText(emulator.viewportContents(), 1), wide + "b");
  emulator.resize(100, 10);
  EXPECT_EQ(rowText(emulator.viewportContents(), 0), std::string(79, 'a') + wide + "b");
  emulator.resize(40, 10);
  const auto narrow = emulator.viewportContents();
  EXPECT_EQ(rowText(narrow, 0), std::string(40, 'a'));
  EXPECT_EQ(rowText(narrow, 1), std::string(39, 'a'));
  EXPECT_EQ(rowText(narrow, 2), wide + "b");
  emulator.resize(81, 10);
  EXPECT_EQ(rowText(emulator.viewportContents(), 0), std::string(79, 'a') + wide);
}

// Rows pushed into the scrollback by fewer rows, and taken back by more, keep where their text runs on.
TEST(TerminalRewrap, FewerRowsKeepTheWrapOfTheRowsTheyPushOut) {
  const std::string text = numberedText(150);
  TerminalEmulator emulator(50, 10);
  emulator.feed(text + "\r\n$ ");
  emulator.resize(50, 2);
  emulator.resize(50, 10);
  emulator.resize(150, 2);
  const auto rows = everyRow(emulator);
  EXPECT_NE(std::find(rows.begin(), rows.end(), text), rows.end()) << ::testing::PrintToString(rows);
}

// A full-screen program on the alternate screen draws itself anew at the new size: its rows are not joined.
TEST(TerminalRewrap, TheAlternateScreenIsNotRewrapped) {
  TerminalEmulator emulator(80, 10);
  emulator.feed("shell line\r\n\x1b[?1049h\x1b[H" + std::string(80, 'p') + "q");
  emulator.resize(120, 10);
  const auto screen = emulator.viewportContents();
  EXPECT_EQ(rowText(screen, 0), std::string(80, 'p'));
  EXPECT_EQ(rowText(screen, 1), "q");
  emulator.feed("\x1b[?1049l");
  EXPECT_EQ(rowText(emulator.viewportContents(), 0), "shell line");
}

// The shell's lines while a full-screen program runs through resizes: when the program leaves the alternate screen
// the main screen's lines come back whole, wrapped at the width there is then (the scrollback with them), as they
// do when the same resizes come without the alternate screen; leaving with 1049 puts the cursor after the prompt.
TEST(TerminalRewrap, TheMainScreenBehindTheAlternateOneIsWrappedAnewWhenTheProgramLeaves) {
  // No blanks in the text, so that every row it fills ends with a character of it.
  std::string words;
  for (int i = 1; i <= 40; ++i) words += (i < 10 ? "w00" : "w0") + std::to_string(i) + ",";
  words += "END";
  const std::string command = "$:echo:" + words;
  struct Case {
    const char* name;
    std::string enter;
    std::string leave;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> sizes;  // while the program runs
  };
  const std::vector<Case> cases = {
      {"narrower and back (1049)", "\x1b[?1049h", "\x1b[?1049l", {{52, 20}, {90, 20}}},
      {"narrower, left there (1049)", "\x1b[?1049h", "\x1b[?1049l", {{52, 20}}},
      {"fewer rows, then wider (1049)", "\x1b[?1049h", "\x1b[?1049l", {{40, 6}, {150, 4}}},
      {"taller and narrower (1047)", "\x1b[?1047h", "\x1b[?1047l", {{90, 30}, {33, 12}}},
      {"narrower and back (47)", "\x1b[?47h", "\x1b[?47l", {{52, 20}, {90, 20}}},
      {"no alternate screen", "", "", {{52, 20}, {90, 20}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalEmulator emulator(90, 20);
    emulator.feed(command + "\r\n" + words + "\r\n$ ");
    emulator.feed(c.enter);
    if (!c.enter.empty()) emulator.feed("\x1b[H\x1b[2Jprogram");
    for (const auto& [cols, rows] : c.sizes) {
      emulator.resize(cols, rows);
      if (!c.enter.empty()) emulator.feed("\x1b[H\x1b[2Jprogram at " + std::to_string(cols));
    }
    emulator.feed(c.leave);
    const auto rows = everyRow(emulator);
    const std::size_t width = emulator.cols();
    std::size_t at = 0;
    while (at < rows.size() && rows[at].rfind("$:echo", 0) != 0) ++at;
    ASSERT_LT(at, rows.size()) << ::testing::PrintToString(rows);
    const std::size_t commandRows = (command.size() + width - 1) / width;
    const std::size_t outputRows = (words.size() + width - 1) / width;
    EXPECT_EQ(joined(rows, at, commandRows), command) << ::testing::PrintToString(rows);
    EXPECT_EQ(joined(rows, at + commandRows, outputRows), words) << ::testing::PrintToString(rows);
    for (std::size_t k = at; k < at + commandRows + outputRows - 1 && k < rows.size(); ++k) {
      if (k + 1 != at + commandRows) {
        EXPECT_EQ(rows[k].size(), width) << "row " << k << " is cut short";
      }
    }
    ASSERT_LT(at + commandRows + outputRows, rows.size());
    EXPECT_EQ(rows[at + commandRows + outputRows], "$");
    if (c.leave != "\x1b[?1049l" && !c.leave.empty()) continue;
    // The cursor is after the prompt, and typing goes on there.
    const auto screen = emulator.viewportContents();
    EXPECT_EQ(rowText(screen, screen.cursor.y), "$");
    EXPECT_EQ(screen.cursor.x, 2);
    emulator.feed("next");
    EXPECT_EQ(rowText(emulator.viewportContents(), screen.cursor.y), "$ next");
  }
}

// A grid so narrow that a character at the first column ends at or next to its last column: after a carriage return
// and a line feed at the bottom, the cursor stands where printing that character left it, but the next line is a
// line of its own. Text that did run on is still joined.
TEST(TerminalRewrap, ALineBrokenAtTheBottomOfANarrowGridStaysBrokenWhenWidened) {
  struct Case {
    std::uint16_t cols;
    std::string text;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {2, "abc\r\nd\r\nef\r\ngh", {"abc", "d", "ef", "gh"}},
      {2, "a\r\nb\r\nc\r\nde", {"a", "b", "c", "de"}},
      {3, "\xe5\xad\x97\r\n\xe5\xad\x97x\r\nyz", {"\xe5\xad\x97", "\xe5\xad\x97x", "yz"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TerminalEmulator emulator(c.cols, 3);
    emulator.feed(c.text);
    emulator.resize(40, 6);
    auto rows = everyRow(emulator);
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    EXPECT_EQ(rows, c.lines);
  }
}

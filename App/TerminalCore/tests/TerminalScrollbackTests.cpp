// The packed scrollback store: what a line keeps, the line limit, reuse of storage, and lines moved back to the screen.
#include "App/TerminalCore/TerminalDriver.h"
#include "App/TerminalCore/TerminalScrollback.h"
#include "Platform/VirtualScheduler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TerminalTestScreen.h"

using namespace orvek;

namespace {

// The colour types must be set: in libvterm a zeroed type means RGB, so a merely zeroed cell would
// have a black background of its own and would not count as a plain blank.
VTermScreenCell blankVtermCell() {
  VTermScreenCell cell{};
  cell.width = 1;
  cell.fg.type = VTERM_COLOR_DEFAULT_FG;
  cell.bg.type = VTERM_COLOR_DEFAULT_BG;
  return cell;
}

// A line of `cols` cells holding `text` (one code point per byte) from the left.
std::vector<VTermScreenCell> vtermLine(const std::string& text, int cols) {
  std::vector<VTermScreenCell> cells(static_cast<std::size_t>(cols), blankVtermCell());
  // Text longer than the line is cut at its width, and columns past the text stay blank with a
  // zero code point, which differs from a printed space.
  for (std::size_t i = 0; i < text.size() && i < cells.size(); ++i) {
    // The cast keeps bytes from 0x80 up from being sign-extended into huge code points.
    cells[i].chars[0] = static_cast<unsigned char>(text[i]);
    cells[i].chars[1] = 0;
  }
  return cells;
}

// The reader only moves forward, one cell per next(), and line.size() counts the cells left after
// trimming, so trailing blanks are not in the result. Each code point is narrowed to a char, which
// suits only the one-byte text that vtermLine makes.
std::string storedText(const TerminalScrollback& scrollback, std::size_t index) {
  const auto line = scrollback.line(index);
  TerminalScrollback::Line::Reader reader(line);
  std::string text;
  for (std::size_t i = 0; i < line.size(); ++i) text += static_cast<char>(reader.next().ch);
  return text;
}

// A line pushed with the column from which all its cells are the same is stored as it is without it: the blank end
// goes, an end that shows (a background colour, a printed character) stays.
TEST(TerminalScrollbackStore, AUniformEndStoresTheLineAsCellByCell) {
  struct Case {
    const char* what;
    std::vector<VTermScreenCell> cells;
    int uniformFrom;
  };
  auto redEnd = vtermLine("text", 12);
  // The colour starts at column 6 while the text ends at column 4, so two plain blanks lie between
  // them and have to survive, because cells that show follow.
  for (std::size_t i = 6; i < redEnd.size(); ++i) vterm_color_indexed(&redEnd[i].bg, 1);
  auto boldBlankEnd = vtermLine("ab", 12);
  for (std::size_t i = 2; i < boldBlankEnd.size(); ++i) boldBlankEnd[i].attrs.bold = 1;
  auto spaces = vtermLine("x        ", 12);
  auto allBlank = vtermLine("", 12);
  auto allBlue = vtermLine("", 12);
  for (auto& cell : allBlue) vterm_color_indexed(&cell.bg, 4);
  // The last value is the column the uniform end is said to start at. It need not be the earliest
  // one: "hello" is blank from 5, yet 9 must give the same line. A value equal to the width, 12,
  // means there is no such end.
  const std::vector<Case> cases = {
      {"text then blanks", vtermLine("hello", 12), 5},
      {"text then blanks, from a later column", vtermLine("hello", 12), 9},
      {"an end erased in a colour", redEnd, 6},
      {"blank cells with an attribute", boldBlankEnd, 2},
      {"printed spaces then blanks", spaces, 9},
      {"a blank line", allBlank, 0},
      {"a line erased in a colour", allBlue, 0},
      {"no uniform end", vtermLine("abcdefghijkl", 12), 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TerminalScrollback plain(4);
    TerminalScrollback hinted(4);
    plain.push(c.cells.data(), static_cast<int>(c.cells.size()));
    hinted.push(c.cells.data(), static_cast<int>(c.cells.size()), 0, c.uniformFrom);
    const auto a = plain.line(0);
    const auto b = hinted.line(0);
    // Equal sizes are required before the loop, since both readers are stepped together by the
    // size of the first.
    ASSERT_EQ(a.size(), b.size());
    TerminalScrollback::Line::Reader ra(a);
    TerminalScrollback::Line::Reader rb(b);
    for (std::size_t i = 0; i < a.size(); ++i) {
      const auto x = ra.next();
      const auto y = rb.next();
      EXPECT_EQ(x.ch, y.ch) << i;
      EXPECT_TRUE(vterm_color_is_equal(&x.bg, &y.bg)) << i;
      EXPECT_EQ(x.bold, y.bold) << i;
    }
  }
}

TEST(TerminalScrollbackStore, KeepsCellsPackedAndTrimsTrailingBlanks) {
  TerminalScrollback scrollback(10);
  auto cells = vtermLine("ab", 8);
  cells[0].attrs.bold = 1;
  cells[0].attrs.reverse = 1;
  vterm_color_indexed(&cells[0].fg, 3);
  vterm_color_rgb(&cells[1].bg, 10, 20, 30);
  cells[1].attrs.italic = 1;
  // A combining mark on the second cell, a wide character and its right half, then a blank cell with a background
  // (kept: it shows), then plain blanks (trimmed).
  cells[1].chars[1] = 0x301;
  cells[1].chars[2] = 0;
  // A wide character takes two cells: its code point with width 2, then a cell whose code point is
  // 0xFFFFFFFF, libvterm's mark for the right half.
  cells[2].chars[0] = 0x4E2D;
  cells[2].width = 2;
  cells[3].chars[0] = 0xFFFFFFFFu;
  vterm_color_indexed(&cells[4].bg, 1);
  // push() returns whether an old line had to go; one line under a limit of 10 drops nothing.
  EXPECT_FALSE(scrollback.push(cells.data(), 8));
  ASSERT_EQ(scrollback.size(), 1u);

  const auto line = scrollback.line(0);
  // Five of the eight cells remain: "a", "b", the two halves of the wide character and the
  // coloured blank. Columns 5 to 7 are trimmed.
  ASSERT_EQ(line.size(), 5u);
  TerminalScrollback::Line::Reader reader(line);
  const auto a = reader.next();
  EXPECT_EQ(a.ch, 'a');
  EXPECT_TRUE(a.bold && a.inverse && !a.italic && !a.wide);
  EXPECT_TRUE(VTERM_COLOR_IS_INDEXED(&a.fg));
  EXPECT_EQ(a.fg.indexed.idx, 3);
  EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_BG(&a.bg));
  EXPECT_EQ(a.more, nullptr);
  const auto b = reader.next();
  EXPECT_EQ(b.ch, 'b');
  EXPECT_TRUE(b.italic && !b.bold);
  EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_FG(&b.fg));
  EXPECT_TRUE(VTERM_COLOR_IS_RGB(&b.bg));
  EXPECT_EQ((std::vector<int>{b.bg.rgb.red, b.bg.rgb.green, b.bg.rgb.blue}), (std::vector<int>{10, 20, 30}));
  // Combining marks are read through a zero-terminated list that leaves out the base character; a
  // cell without marks, like the first one, has a null pointer.
  ASSERT_NE(b.more, nullptr);
  EXPECT_EQ(b.more[0], 0x301u);
  EXPECT_EQ(b.more[1], 0u);
  const auto wide = reader.next();
  EXPECT_EQ(wide.ch, 0x4E2Du);
  EXPECT_TRUE(wide.wide);
  EXPECT_EQ(reader.next().ch, 0xFFFFFFFFu);
  const auto coloured = reader.next();
  EXPECT_EQ(coloured.ch, 0u);
  EXPECT_TRUE(VTERM_COLOR_IS_INDEXED(&coloured.bg));
}

TEST(TerminalScrollbackStore, DropsTheOldestAtTheLimitAndReusesItsStorage) {
  // Lines of many widths (including empty ones and lines wider than a block) cycle through a small limit.
  TerminalScrollback scrollback(50);
  const std::vector<int> widths = {0, 1, 7, 80, 300, 30000};
  std::vector<std::string> expected;
  for (int i = 0; i < 600; ++i) {
    const int width = widths[static_cast<std::size_t>(i) % widths.size()];
    std::string text(static_cast<std::size_t>(width), static_cast<char>('a' + i % 26));
    // The leading digit and the fill letter repeat together only every 130 pushes, so among the 50
    // lines kept, those of 7 columns or more all differ and a stale or misplaced one shows.
    if (!text.empty()) text[0] = static_cast<char>('0' + i % 10);
    const auto cells = vtermLine(text, std::max(width, 1));
    // A width of 0 is pushed as one blank cell, which reads back as an empty line. From the 51st
    // push on, i being 50, each push drops the oldest line and returns true.
    EXPECT_EQ(scrollback.push(cells.data(), std::max(width, 1)), i >= 50);
    expected.push_back(text);
  }
  ASSERT_EQ(scrollback.size(), 50u);
  for (std::size_t k = 0; k < 50; ++k) {
    SCOPED_TRACE(k);
    // Index 0 is the oldest line kept: after 600 pushes, k = 0 is push 550 and k = 49 is push 599.
    EXPECT_EQ(storedText(scrollback, k), expected[expected.size() - 50 + k]);
  }
}

TEST(TerminalScrollbackStore, PopsTheNewestLineBackPaddedWithBlanks) {
  // With room for three lines, pushing "four" drops "one", which is why "two" is the oldest line
  // checked below.
  TerminalScrollback scrollback(3);
  for (const char* text : {"one", "two", "three", "four"}) {
    auto cells = vtermLine(text, 6);
    cells[0].attrs.bold = 1;
    if (std::string(text) == "four") {
      cells[1].chars[1] = 0x308;
      cells[1].chars[2] = 0x301;
      cells[1].chars[3] = 0;
    }
    scrollback.push(cells.data(), 6);
  }
  const VTermScreenCell blank = blankVtermCell();
  // The target is wider than the six columns pushed, so columns 4 to 7 have to be filled from the
  // blank cell and not from stored data.
  std::vector<VTermScreenCell> out(8);
  ASSERT_TRUE(scrollback.popNewest(out.data(), 8, blank));
  EXPECT_EQ(out[0].chars[0], 'f');
  EXPECT_EQ(out[0].chars[1], 0u);
  EXPECT_TRUE(out[0].attrs.bold);
  EXPECT_EQ((std::vector<std::uint32_t>{out[1].chars[0], out[1].chars[1], out[1].chars[2], out[1].chars[3]}),
            (std::vector<std::uint32_t>{'o', 0x308, 0x301, 0}));
  EXPECT_FALSE(out[1].attrs.bold);
  for (int i = 4; i < 8; ++i) {
    EXPECT_EQ(out[static_cast<std::size_t>(i)].chars[0], 0u);
    EXPECT_EQ(out[static_cast<std::size_t>(i)].width, 1);
  }
  // Pushing again after a pop keeps the order.
  const auto again = vtermLine("five", 6);
  scrollback.push(again.data(), 6);
  ASSERT_EQ(scrollback.size(), 3u);
  EXPECT_EQ(storedText(scrollback, 0), "two");
  EXPECT_EQ(storedText(scrollback, 1), "three");
  EXPECT_EQ(storedText(scrollback, 2), "five");
  // A target narrower than the line cuts it, here "five" to "fi", and the line still leaves the
  // store whole: three pops empty it and the fourth returns false.
  ASSERT_TRUE(scrollback.popNewest(out.data(), 2, blank));
  EXPECT_EQ(out[1].chars[0], 'i');
  ASSERT_TRUE(scrollback.popNewest(out.data(), 2, blank));
  ASSERT_TRUE(scrollback.popNewest(out.data(), 2, blank));
  EXPECT_FALSE(scrollback.popNewest(out.data(), 2, blank));
  EXPECT_EQ(scrollback.size(), 0u);
}

using terminaltest::rowText;

// Members are built in this order and destroyed in reverse, so the scheduler is installed before
// the core exists and stays so until the core is gone.
class TerminalScrollbackEmulatorTest : public ::testing::Test {
 protected:
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  TerminalDriver::Core core;
};

TEST_F(TerminalScrollbackEmulatorTest, ScrolledOffLinesShowWithTheirStyleAndComeBackOnAGrowingScreen) {
  // A styled line with a wide character and a combining mark scrolls off the top, followed by plain lines.
  std::string bytes = "\x1b[1;31mred\x1b[0m \xe4\xb8\xad e\xcc\x81 \x1b[44m  \x1b[0m\r\n";
  for (int i = 1; i <= 30; ++i) bytes += "line " + std::to_string(i) + "\r\n";
  core.processOutput(bytes);
  // The styled line, 30 plain lines and the empty row after the last line feed make 32 rows; a
  // 24-row screen leaves 8 of them in the scrollback.
  ASSERT_EQ(core.emulator().scrollbackSize(), 8u);

  auto top = core.scrollViewport(-8);
  ASSERT_TRUE(top);
  EXPECT_EQ(rowText(*top, 0), "red \xe4\xb8\xad e\xcc\x81");
  const auto& row = top->cells[0];
  EXPECT_TRUE(row[0].bold);
  EXPECT_FALSE(row[0].foregroundIsDefault);
  // Columns run "red" 0 to 2, a space, the wide character at 4 with its zero-width right half at
  // 5, a space, the accented "e" at 7, a space, then blue blanks at 9 and 10.
  EXPECT_EQ(row[4].width, 2);
  EXPECT_EQ(row[5].width, 0);
  EXPECT_EQ(row[7].character, "e\xcc\x81");
  EXPECT_TRUE(row[9].bg.has_value());
  EXPECT_TRUE(row[10].bg.has_value());
  EXPECT_FALSE(row[11].bg.has_value());
  EXPECT_EQ(row.size(), 80u);
  EXPECT_EQ(rowText(*top, 1), "line 1");

  // A taller screen pulls the newest stored lines back onto it.
  core.scrollToBottom();
  auto taller = core.resize(80, 30, 0, 0);
  ASSERT_TRUE(taller.snapshot);
  EXPECT_EQ(core.emulator().scrollbackSize(), 2u);
  EXPECT_EQ(rowText(*taller.snapshot, 0), "line 2");
  auto first = core.scrollViewport(-2);
  ASSERT_TRUE(first);
  EXPECT_EQ(rowText(*first, 0), "red \xe4\xb8\xad e\xcc\x81");
  EXPECT_EQ(first->cells[0][7].character, "e\xcc\x81");
}

}  // namespace

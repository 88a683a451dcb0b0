// The emulator bridge against other terminals: recorded program output read whole and in small reads, and against
// the screens tmux shows for it; and a table of escape sequences libvterm reads differently, each with the screen
// xterm shows for it.
#include "App/TerminalCore/TerminalEmulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>

using namespace orvek;

namespace {

// A row as its columns read: the right half of a wide character as "~", trailing blanks dropped.
std::string sequencesRowLayout(const TerminalScreenState& s, int row) {
  std::string text;
  for (const auto& cell : s.cells[static_cast<std::size_t>(row)]) text += cell.width == 0 ? "~" : cell.character;
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

TerminalScreenState sequencesShot(TerminalEmulator& e) {
  auto shot = e.makeSnapshot(TerminalScreenState{}, true);
  EXPECT_TRUE(shot.has_value());
  return shot ? *shot : TerminalScreenState{};
}

std::string recordingsDir() {
  const char* root = std::getenv("ORVEK_SOURCE_DIR");
  return std::string(root ? root : ".") + "/App/TerminalCore/tests/recordings";
}

// Output recorded from real programs (ls, git log --graph, vim, less, man, tmux, mixed scripts) in an 80 × 24
// terminal, and its screen and scrollback after feeding it in reads of `readSize` bytes (0: whole).
struct FedRecording {
  TerminalScreenState screen;
  TerminalScreenState oldest;  // the viewport scrolled to the top of the scrollback
  std::size_t scrollback = 0;
  // Every scrollback line, oldest first, as the viewport shows it, and where the screen's rows run on.
  std::vector<std::vector<TerminalCell>> history;
  std::vector<std::uint16_t> joins;
};

FedRecording feedRecording(const std::string& bytes, std::size_t readSize) {
  TerminalEmulator e(80, 24);
  const std::size_t step = readSize == 0 ? bytes.size() : readSize;
  for (std::size_t at = 0; at < bytes.size(); at += step) e.feed(std::string_view(bytes).substr(at, step));
  FedRecording fed;
  fed.screen = sequencesShot(e);
  fed.scrollback = e.scrollbackSize();
  fed.joins = e.rowJoins();
  e.scrollViewport(-static_cast<int>(TerminalEmulator::kScrollbackLimit));
  fed.oldest = sequencesShot(e);
  // Page down through the scrollback: the viewport's first row is line `shown` of it.
  for (std::size_t shown = 0; shown < fed.scrollback;) {
    const auto page = sequencesShot(e);
    const std::size_t take = std::min<std::size_t>(24, fed.scrollback - shown);
    fed.history.insert(fed.history.end(), page.cells.begin(), page.cells.begin() + static_cast<long>(take));
    shown += take;
    e.scrollViewport(static_cast<int>(take));
  }
  return fed;
}

TEST(TerminalRecordings, EveryReadSizeGivesTheSameScreen) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(recordingsDir())) {
    if (entry.path().extension() == ".vt") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 8u);
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    const auto whole = feedRecording(bytes, 0);
    // The recordings are well-formed UTF-8: no cell may hold a replacement character.
    for (const auto* shot : {&whole.screen, &whole.oldest}) {
      for (const auto& row : shot->cells) {
        for (const auto& cell : row) ASSERT_EQ(cell.character.find("\xef\xbf\xbd"), std::string::npos);
      }
    }
    ASSERT_EQ(whole.history.size(), whole.scrollback);
    for (std::size_t readSize : {1u, 7u, 64u, 512u, 4096u, 65536u}) {
      SCOPED_TRACE(readSize);
      const auto split = feedRecording(bytes, readSize);
      EXPECT_EQ(split.scrollback, whole.scrollback);
      EXPECT_EQ(split.screen.cursor, whole.screen.cursor);
      EXPECT_EQ(split.joins, whole.joins);
      ASSERT_EQ(split.history.size(), whole.history.size());
      for (std::size_t line = 0; line < whole.history.size(); ++line) {
        ASSERT_EQ(split.history[line], whole.history[line]) << "scrollback line " << line;
      }
      for (int row = 0; row < 24; ++row) {
        EXPECT_EQ(sequencesRowLayout(split.screen, row), sequencesRowLayout(whole.screen, row)) << "row " << row;
        EXPECT_EQ(split.screen.cells[static_cast<std::size_t>(row)], whole.screen.cells[static_cast<std::size_t>(row)])
            << "row " << row;
        EXPECT_EQ(split.oldest.cells[static_cast<std::size_t>(row)], whole.oldest.cells[static_cast<std::size_t>(row)])
            << "scrollback row " << row;
      }
    }
  }
}

// The screens tmux shows for the same recordings (scripts/dev/terminal-reference-screens.sh makes them): the cursor,
// the history's length and every line of history and screen, as text. A recording of a full-screen program is also
// compared just before it leaves its alternate screen.
struct ReferenceScreen {
  int cursorX = 0;
  int cursorY = 0;
  bool cursorShown = false;
  bool alternate = false;
  std::size_t history = 0;
  std::vector<std::string> lines;  // the history, oldest first, then the screen's rows
  std::vector<std::string> styled;  // the screen's rows with their colours and attributes as escape sequences
};

std::optional<ReferenceScreen> readReferenceScreen(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  ReferenceScreen screen;
  std::string line, word;
  int alternate = 0;
  int shown = 0;
  std::getline(in, line);
  std::istringstream(line) >> word >> screen.cursorX >> screen.cursorY >> shown;
  screen.cursorShown = shown != 0;
  std::getline(in, line);
  std::istringstream(line) >> word >> alternate;
  screen.alternate = alternate != 0;
  std::getline(in, line);
  std::istringstream(line) >> word >> screen.history;
  std::getline(in, line);
  if (line != "--") return std::nullopt;
  bool styled = false;
  while (std::getline(in, line)) {
    if (line == "-- styled") {
      styled = true;
    } else {
      (styled ? screen.styled : screen.lines).push_back(line);
    }
  }
  return screen;
}

// A row as its text reads: each cell's character once (a wide character's right half adds nothing), trailing blanks
// dropped.
std::string referenceRowText(const std::vector<TerminalCell>& row) {
  std::string text;
  for (const auto& cell : row) {
    if (cell.width != 0) text += cell.character;
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

TEST(TerminalRecordings, ScreensAndHistoryReadAsTmuxShowsThem) {
  std::vector<std::filesystem::path> references;
  for (const auto& entry : std::filesystem::directory_iterator(recordingsDir())) {
    if (entry.path().extension() == ".screen") references.push_back(entry.path());
  }
  std::sort(references.begin(), references.end());
  ASSERT_GE(references.size(), 12u) << "every recording has its reference screen";
  for (const auto& file : references) {
    SCOPED_TRACE(file.filename().string());
    const auto reference = readReferenceScreen(file);
    ASSERT_TRUE(reference);
    // "vim.open.screen" is "vim.vt" up to its last exit from the alternate screen.
    const std::string stem = file.stem().string();
    const bool open = stem.size() > 5 && stem.ends_with(".open");
    const auto vt = file.parent_path() / ((open ? stem.substr(0, stem.size() - 5) : stem) + ".vt");
    std::ifstream in(vt, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    if (open) {
      const auto leave = bytes.rfind("\x1b[?1049l");
      ASSERT_NE(leave, std::string::npos);
      bytes.resize(leave);
    }
    TerminalEmulator e(80, 24);
    e.feed(bytes);
    const auto screen = sequencesShot(e);
    EXPECT_EQ(screen.cursor.visible, reference->cursorShown);
    if (reference->cursorShown) {
      EXPECT_EQ(screen.cursor.x, reference->cursorX);
      EXPECT_EQ(screen.cursor.y, reference->cursorY);
    }
    std::vector<std::string> lines;
    if (!reference->alternate) {
      EXPECT_EQ(e.scrollbackSize(), reference->history);
      // The history, a viewport at a time from its top.
      const std::size_t history = e.scrollbackSize();
      for (std::size_t top = 0; top < history; top += 24) {
        e.scrollViewportToBottom();
        e.scrollViewport(-static_cast<int>(history - top));
        const auto page = sequencesShot(e);
        for (std::size_t row = 0; row < 24 && top + row < history; ++row) lines.push_back(referenceRowText(page.cells[row]));
      }
      e.scrollViewportToBottom();
    }
    for (const auto& row : screen.cells) lines.push_back(referenceRowText(row));
    // Colours and attributes: tmux's styled rows read into a blank terminal give the cells the recording should have
    // left on the screen.
    ASSERT_EQ(reference->styled.size(), 24u);
    TerminalEmulator styled(80, 24);
    for (std::size_t row = 0; row < 24; ++row) {
      styled.feed("\x1b[" + std::to_string(row + 1) + ";1H" + reference->styled[row]);
    }
    const auto expected = sequencesShot(styled);
    for (int row = 0; row < 24; ++row) {
      const auto& want = expected.cells[static_cast<std::size_t>(row)];
      const auto& got = screen.cells[static_cast<std::size_t>(row)];
      for (int col = 0; col < 80; ++col) {
        const auto& a = got[static_cast<std::size_t>(col)];
        const auto& b = want[static_cast<std::size_t>(col)];
        if (b.character == " " && !b.bg && !b.inverse) continue;  // tmux leaves trailing blanks out
        EXPECT_TRUE(a.fg == b.fg && a.bg == b.bg && a.bold == b.bold && a.italic == b.italic && a.inverse == b.inverse)
            << "row " << row << " column " << col << " '" << a.character << "'";
      }
    }
    const std::size_t skip = reference->alternate ? reference->history : 0;
    ASSERT_EQ(lines.size() + skip, reference->lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i], reference->lines[skip + i]) << "line " << i << (i + 24 >= lines.size() ? " (screen)" : "");
    }
  }
}

TEST(TerminalSequences, ReadAsXtermReadsThem) {
  const TerminalColor red{0xe0, 0, 0};
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> rows;  // of a 10 × 3 screen
    std::optional<std::pair<int, int>> cursor = std::nullopt;  // column, row
    std::function<void(TerminalEmulator&, const TerminalScreenState&)> check = nullptr;
  };
  const std::vector<Case> cases = {
      // UTF-8 split between reads, and a character split by the core's 64 KiB slices.
      {"character split across reads", {"ab\xe4", "\xb8\xad" "cd"}, {"ab\xe4\xb8\xad~cd"}, {{6, 0}}},
      {"character split byte by byte", {"\xf0", "\x9f", "\x98", "\x80" "a"}, {"\xf0\x9f\x98\x80~a"}},
      {"character across a slice",
       {std::string(65535, 'x') + "\xe4\xb8\xad"},
       {"xxxxxxxxxx", "xxxxxxxxxx", "xxxxx\xe4\xb8\xad~"}},
      {"incomplete character before an escape", {"a\xe4", "\x1b[1mb"}, {"ab"}},
      {"incomplete character before a control", {"a\xe4\r\nb"}, {"a", "b"}},
      // CSI 3 J erases the scrollback and leaves the screen.
      {"erase scrollback",
       {"1\r\n2\r\n3\r\n4\r\n5", "\x1b[3J"},
       {"3", "4", "5"},
       {{1, 2}},
       [](TerminalEmulator& e, const TerminalScreenState&) { EXPECT_EQ(e.scrollbackSize(), 0u); }},
      {"erase scrollback keeps later lines",
       {"1\r\n2\r\n3\r\n4\x1b[3J\r\n5\r\n6"},
       {"4", "5", "6"},
       std::nullopt,
       [](TerminalEmulator& e, const TerminalScreenState&) { EXPECT_EQ(e.scrollbackSize(), 2u); }},
      // CSI s and CSI u save and restore the cursor.
      {"save and restore with CSI s and u", {"abc\x1b[s\x1b[2;5Hxy\x1b", "[uZ"}, {"abcZ", "    xy"}, {{4, 0}}},
      {"CSI s is a margin request with margins on",
       {"\x1b[2;2H\x1b[s\x1b[?69h\x1b[s\x1b[?69l\x1b[3;5H\x1b[uZ"},
       {"", " Z"}},
      // A cursor restore restores the character sets.
      {"restore designates the line-drawing set again", {"\x1b(0\x1b" "7\x1b(Bq\x1b" "8q"}, {"\xe2\x94\x80"}},
      {"restore shifts the line-drawing set in again", {"\x1b)0\x0e\x1b" "7\x0fq\x1b" "8q"}, {"\xe2\x94\x80"}},
      {"CSI u restores the sets of CSI s", {"\x1b(0\x1b[s\x1b(Bq\x1b[uqq"}, {"\xe2\x94\x80\xe2\x94\x80"}},
      // Direct colour in the colon form with an empty or given colour space.
      {"colon colour forms",
       {"\x1b[38:2::10:20:30mA\x1b[48:2:0:1:2:3mB\x1b[m\x1b[38:2:40:50:60mC\x1b[38:2::1:1:1;31mD"},
       {"ABCD"},
       std::nullopt,
       [red](TerminalEmulator&, const TerminalScreenState& s) {
         const auto& row = s.cells[0];
         EXPECT_EQ(row[0].fg, (TerminalColor{10, 20, 30}));
         EXPECT_EQ(row[1].bg, (TerminalColor{1, 2, 3}));
         EXPECT_EQ(row[1].fg, (TerminalColor{10, 20, 30}));
         EXPECT_EQ(row[2].fg, (TerminalColor{40, 50, 60}));
         EXPECT_EQ(row[3].fg, red);
       }},
      {"indexed colour with a parameter of 8 is not hidden", {"\x1b[38;5;8mA\x1b[48:5:8mB"}, {"AB"}},
      // Mode 47 switches screens without moving the cursor.
      {"mode 47",
       {"main\x1b[?47hALT"},
       {"    ALT"},
       std::nullopt,
       [](TerminalEmulator& e, const TerminalScreenState&) { EXPECT_TRUE(e.isAlternateScreen()); }},
      {"mode 47 back", {"main\x1b[?47hALT\x1b[?47lX"}, {"main   X"}},
      // Writing over one half of a wide character erases it.
      {"wide character", {"\xe4\xb8\xad"}, {"\xe4\xb8\xad~"}},
      {"right half written over", {"\xe4\xb8\xad\x1b[Dx"}, {" x"}, {{2, 0}}},
      {"left half written over", {"ab\xe4\xb8\xad\x1b[2Dx"}, {"abx"}},
      // Repeat counts characters, not columns.
      {"repeat a wide character", {"\xe4\xb8\xad\x1b[2b"}, {"\xe4\xb8\xad~\xe4\xb8\xad~\xe4\xb8\xad~"}},
      {"repeat split across reads", {"\xe4\xb8\xad\x1b[", "2", "b"}, {"\xe4\xb8\xad~\xe4\xb8\xad~\xe4\xb8\xad~"}},
      // Soft reset keeps bracketed paste.
      {"soft reset",
       {"\x1b[?2004h\x1b[!p"},
       {""},
       std::nullopt,
       [](TerminalEmulator& e, const TerminalScreenState&) { EXPECT_EQ(e.mode(2004), true); }},
      // A line erase cancels a pending wrap.
      {"erase with wrap pending", {"abcdefghij\x1b[KX"}, {"abcdefghiX"}, {{9, 0}}},
      {"erase after a colour reset", {"abcdefghij\x1b[m", "\x1b[KXY"}, {"abcdefghiX", "Y"}},
      {"erase with wrap pending after a wide character", {"abcdefgh\xe4\xb8\xad\x1b[KX"}, {"abcdefgh X"}},
      {"erase without a wrap pending", {"abc\x1b[KX"}, {"abcX"}},
      {"erase after moving to the last column", {"\x1b[1;10H\x1b[KX"}, {"         X"}},
      // Column mode clears the screen and homes the cursor.
      {"column mode", {"abc\r\ndef\x1b[?3lX"}, {"X", ""}, {{1, 0}}},
      {"column mode set", {"abc\x1b[?3h"}, {""}, {{0, 0}}},
      // Back tab from a pending wrap starts from the last column.
      {"back tab after a wide character", {"abcdefgh\xe4\xb8\xad\x1b[ZX"}, {"abcdefghX"}},
      {"back tab after a narrow character", {"abcdefghij\x1b[ZX"}, {"abcdefghXj"}},
      // Hidden text is not shown; other requests for fonts do not show it.
      {"hidden", {"a\x1b[8mbc\x1b[28md"}, {"a  d"}},
      {"hidden through a font request", {"\x1b[8m\x1b[11mA\x1b[10mB\x1b[0mC"}, {"  C"}},
      {"hidden with colour",
       {"\x1b[31;8mA\x1b[m"},
       {""},
       std::nullopt,
       [red](TerminalEmulator&, const TerminalScreenState& s) {
         EXPECT_EQ(s.cells[0][0].fg, red);
         EXPECT_EQ(s.cells[0][0].character, " ");
       }},
      {"hidden restored with the cursor", {"A\x1b[8m\x1b" "7\x1b[m\x1b" "8B"}, {"A"}},
      {"hidden in the scrollback",
       {"\x1b[8mhid\x1b[mden\r\n\r\n\r\n"},
       {"", "", ""},
       std::nullopt,
       [](TerminalEmulator& e, const TerminalScreenState&) {
         e.scrollViewport(-1);
         const auto up = sequencesShot(e);
         EXPECT_EQ(sequencesRowLayout(up, 0), "   den");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalEmulator e(10, 3);
    for (const auto& chunk : c.chunks) e.feed(chunk);
    const auto shot = sequencesShot(e);
    for (int row = 0; row < 3; ++row) {
      const auto index = static_cast<std::size_t>(row);
      const std::string expected = index < c.rows.size() ? c.rows[index] : "";
      EXPECT_EQ(sequencesRowLayout(shot, row), expected) << "row " << row;
    }
    if (c.cursor) {
      EXPECT_EQ(shot.cursor.x, c.cursor->first);
      EXPECT_EQ(shot.cursor.y, c.cursor->second);
    }
    if (c.check) c.check(e, shot);
  }
}

}  // namespace

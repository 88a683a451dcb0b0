// The emulator's own grid against libvterm's screen layer: the same bytes, fed in any split, give the same snapshots
// (cells with their text, width, pen and colours, the cursor, the rows repainted), the same scrollback line by line,
// the same joins of wrapped rows and the same alternate screen after every write, also across resizes and re-wrapping.
#include "App/TerminalCore/TerminalEmulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TerminalCellStorePair.h"

using terminaltest::CellStorePair;

namespace {

std::string recordingsDir() {
  const char* root = std::getenv("ORVEK_SOURCE_DIR");
  return std::string(root ? root : ".") + "/App/TerminalCore/tests/recordings";
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Random {
  std::uint64_t state;
  std::uint32_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<std::uint32_t>(state >> 11);
  }
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
};

// Feeds `bytes` in reads whose sizes `random` picks from 1 to `maxRead` (all at once for 0), comparing after each.
void feedAndCompare(CellStorePair& pair, const std::string& bytes, Random& random, int maxRead) {
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t n = maxRead == 0 ? bytes.size() : static_cast<std::size_t>(1 + random.below(maxRead));
    const std::string_view piece = std::string_view(bytes).substr(at, n);
    pair.feed(piece);
    at += piece.size();
    const std::string d = pair.difference(false);
    ASSERT_EQ(d, "") << "after byte " << at;
  }
}

std::vector<std::filesystem::path> recordings() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(recordingsDir())) {
    if (entry.path().extension() == ".vt") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(TerminalCellGrid, RecordedProgramsGiveTheSameScreensInEverySplit) {
  const auto files = recordings();
  ASSERT_GE(files.size(), 8u);
  for (const auto& file : files) {
    const std::string bytes = readFile(file);
    for (int maxRead : {0, 16, 200, 5000}) {
      SCOPED_TRACE(file.filename().string() + " in reads of up to " + std::to_string(maxRead));
      CellStorePair pair(80, 24);
      Random random{0x9E3779B97F4A7C15ull + static_cast<std::uint64_t>(maxRead)};
      // Twice over in longer reads, so the scrollback fills with the recording's own lines.
      feedAndCompare(pair, maxRead < 100 ? bytes : bytes + bytes, random, maxRead);
      ASSERT_EQ(pair.difference(true), "");
    }
  }
}

// Resizes (narrower, wider, fewer and more rows) between reads of the recordings, the alternate screen's programs
// (vim, less, man, tmux) included: the lines wrapped anew, the rows pushed to the scrollback and taken back.
TEST(TerminalCellGrid, ResizesBetweenReadsGiveTheSameScreens) {
  struct Size {
    std::uint16_t cols, rows;
  };
  const std::vector<Size> sizes = {{60, 20}, {100, 30}, {80, 24}, {33, 8}, {120, 50}, {2, 1}, {79, 25}};
  for (const auto& file : recordings()) {
    SCOPED_TRACE(file.filename().string());
    const std::string bytes = readFile(file);
    CellStorePair pair(80, 24);
    Random random{0xC0FFEEull};
    const std::size_t step = bytes.size() / sizes.size() + 1;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      SCOPED_TRACE(std::to_string(sizes[i].cols) + "x" + std::to_string(sizes[i].rows));
      feedAndCompare(pair, bytes.substr(std::min(bytes.size(), i * step), step), random, 700);
      pair.resize(sizes[i].cols, sizes[i].rows);
      ASSERT_EQ(pair.difference(true), "");
    }
  }
}

// Pieces of output a program may write: text (wide, combining, joined emoji), controls, every kind of erase, move,
// scroll, insert and delete, margins, pens and colours, line sizes, protected text, the screen's reverse mode, the
// three alternate screens, resets, and the queries the emulator answers.
const std::vector<std::string>& pieces() {
  static const std::vector<std::string> all = {
      "hello", "a", std::string(97, 'x'), "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "e\xCC\x81",
      "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9", "\t", "\r\n", "\n", "\r",
      "\b", std::string(30, '\n'), "\x1b[K", "\x1b[1K", "\x1b[2K", "\x1b[J", "\x1b[1J", "\x1b[2J", "\x1b[3J",
      "\x1b[H", "\x1b[5;10H", "\x1b[24;80H", "\x1b[10A", "\x1b[3B", "\x1b[4C", "\x1b[2D", "\x1b[G", "\x1b[40G",
      "\x1b[5d", "\x1b[3@", "\x1b[2P", "\x1b[4X", "\x1b[2L", "\x1b[3M", "\x1b[2S", "\x1b[T", "\x1b[5;15r", "\x1b[r",
      "\x1b[?69h\x1b[10;40s", "\x1b[?69l", "\x1bM", "\x1b" "D", "\x1b" "E", "\x1b" "7", "\x1b" "8", "\x1b[s",
      "\x1b[u", "\x1b[0m", "\x1b[1m", "\x1b[3m", "\x1b[4m", "\x1b[5m", "\x1b[7m", "\x1b[8m", "\x1b[9m", "\x1b[11m",
      "\x1b[10m", "\x1b[31m", "\x1b[42m", "\x1b[38;5;208m", "\x1b[48;5;17m", "\x1b[38;2;10;20;30m",
      "\x1b[48:2::1:2:3m", "\x1b[39;49m", "\x1b[97;100m", "\x1b[22;23;24;27;28;29m", "\x1b[?1049h", "\x1b[?1049l",
      "\x1b[?47h", "\x1b[?47l", "\x1b[?1047h", "\x1b[?1047l", "\x1b[?5h", "\x1b[?5l", "\x1b#6", "\x1b#3", "\x1b#4",
      "\x1b#5", "\x1b#8", "\x1b[1\"q", "\x1b[0\"q", "\x1b[?K", "\x1b[?1K", "\x1b[?J", "\x1b[?2J", "\x1b" "c",
      "\x1b[!p", "\x1b[?7l", "\x1b[?7h", "\x1b[4h", "\x1b[4l", "\x1b[?6h", "\x1b[?6l", "\x1b[3b", "\x1b[?25l",
      "\x1b[?25h", "\x1b]0;title\x07", "\x1b]133;A\x07", "\x1b(0lqqk\x1b(B", "\x1b[?1000h", "\x1b[?1006h",
      "\x1b[?1000l", "\x1b[?2004h", "\x1b[3g", "\x1bH", "\x1b[I", "\x1b[Z", "\x1b[6n", "\x1b[c", "\x1b[5 q",
      "\x1b[?1h", "\x1b[?1l", "\x1b[18t",
  };
  return all;
}

// Random runs of those pieces, cut at random places, with resizes and the viewport moved in the scrollback between
// writes.
TEST(TerminalCellGrid, RandomSequencesGiveTheSameScreens) {
  const auto& table = pieces();
  for (std::uint64_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Random random{seed * 0x2545F4914F6CDD1Dull};
    CellStorePair pair(static_cast<std::uint16_t>(20 + random.below(100)), static_cast<std::uint16_t>(3 + random.below(30)));
    for (int write = 0; write < 300; ++write) {
      std::string bytes;
      const int count = 1 + random.below(12);
      for (int k = 0; k < count; ++k) bytes += table[static_cast<std::size_t>(random.below(static_cast<int>(table.size())))];
      SCOPED_TRACE("write " + std::to_string(write));
      feedAndCompare(pair, bytes, random, 1 + random.below(40));
      switch (random.below(24)) {
        case 0: pair.resize(static_cast<std::uint16_t>(2 + random.below(120)), static_cast<std::uint16_t>(1 + random.below(40))); break;
        case 1: pair.resize(pair.own().cols(), static_cast<std::uint16_t>(1 + random.below(40))); break;
        case 2: pair.scrollViewport(-1 - random.below(50)); break;
        case 3: pair.scrollViewport(1 + random.below(50)); break;
        default: break;
      }
      ASSERT_EQ(pair.difference(write % 50 == 49), "");
    }
    ASSERT_EQ(pair.difference(true), "");
  }
}

// Each piece alone, on a screen full of coloured, wrapped text with lines in the scrollback, and again with the
// pen reversed and a scroll region set, at two sizes.
TEST(TerminalCellGrid, EachPieceOnAFullScreenGivesTheSameScreen) {
  std::string filled;
  for (int i = 0; i < 60; ++i) {
    filled += "\x1b[3" + std::to_string(i % 8) + "mline " + std::to_string(i) + " " + std::string(i % 97, 'y') + "\r\n";
  }
  for (const std::string& prefix : {std::string(), std::string("\x1b[7;44m\x1b[4;20r\x1b[10;5H")}) {
    for (const auto& piece : pieces()) {
      SCOPED_TRACE("piece " + ::testing::PrintToString(piece) + (prefix.empty() ? "" : " after a region"));
      for (const auto& [cols, rows] : {std::pair<std::uint16_t, std::uint16_t>{80, 24}, {13, 5}}) {
        CellStorePair pair(cols, rows);
        pair.feed(filled + prefix);
        ASSERT_EQ(pair.difference(false), "");
        pair.feed(piece);
        ASSERT_EQ(pair.difference(true), "");
        pair.feed(piece + "after");
        ASSERT_EQ(pair.difference(true), "");
        pair.resize(static_cast<std::uint16_t>(cols + 7), static_cast<std::uint16_t>(rows + 3));
        ASSERT_EQ(pair.difference(true), "");
        pair.resize(static_cast<std::uint16_t>(cols - 3), static_cast<std::uint16_t>(rows - 2));
        ASSERT_EQ(pair.difference(true), "");
      }
    }
  }
}

// A resize while a sequence is half read keeps the rows; the lines a taller grid takes back from the scrollback are
// cut to the new width, a wide character among them in two.
TEST(TerminalCellGrid, LinesTakenBackInsideASequenceAreCutTheSameWay) {
  for (const std::string& wide : {std::string("\xE6\x97\xA5"), std::string("\xF0\x9F\x91\x8D")}) {
    for (std::uint16_t cols : {10, 11, 12}) {
      SCOPED_TRACE(std::to_string(cols) + " columns");
      CellStorePair pair(20, 2);
      pair.feed("\x1b[44mabcdefghij" + wide + "x\x1b[0m\r\nline2\r\nline3\x1b");
      ASSERT_EQ(pair.difference(true), "");
      pair.resize(cols, 6);
      ASSERT_EQ(pair.difference(true), "");
      pair.feed("[1mB\r\n" + wide + wide);
      ASSERT_EQ(pair.difference(true), "");
    }
  }
}

// More output than the scrollback keeps: the oldest lines go the same way.
TEST(TerminalCellGrid, AFullScrollbackDropsTheSameLines) {
  CellStorePair pair(40, 10);
  std::string bytes;
  for (std::size_t i = 0; i < orvek::TerminalEmulator::kScrollbackLimit + 500; ++i) {
    bytes += "\x1b[3" + std::to_string(i % 8) + "m" + std::to_string(i) + "\x1b[0m " + std::string(i % 50, 'z') + "\r\n";
  }
  Random random{77};
  feedAndCompare(pair, bytes, random, 4096);
  ASSERT_EQ(pair.own().scrollbackSize(), orvek::TerminalEmulator::kScrollbackLimit);
  ASSERT_EQ(pair.difference(true), "");
}

}  // namespace

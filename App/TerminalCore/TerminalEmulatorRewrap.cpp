#include "App/TerminalCore/TerminalEmulator.h"
#include "App/TerminalCore/TerminalEmulatorInternal.h"

// Re-wrapping the text at a new width, and the main screen kept while the alternate screen is shown.


namespace orvek {

using namespace terminal_emulator_detail;

namespace {

bool isBlankCoreCell(const VTermScreenCell& cell) {
  return (cell.chars[0] == 0 || cell.chars[0] == ' ') && VTERM_COLOR_IS_DEFAULT_BG(&cell.bg) && !cell.attrs.reverse;
}

}  // namespace

// Joins the rows of each line of text (the scrollback's and the screen's down to the cursor or the last row written)
// and cuts them again at the new width, a wide character that does not fit going to the next row whole. The new
// rows go into a fresh scrollback; the core, emptied and shrunk to one row, takes the ones the screen shows back
// from it as it grows again. The screen keeps its first line of text at the top unless its text no longer fits, or
// it was full (then it ends with its last line, taking lines from the scrollback); the cursor keeps its place in its
// line.
void TerminalEmulator::rewrap(std::uint16_t cols, std::uint16_t rows, const MainScreenCopy* from) {
  const int oldCols = from ? from->cols : cols_;
  const int oldRows = from ? from->rows : rows_;
  // The rows the core has now, whatever screen the text comes from.
  const int coreRows = rows_;
  VTermPos cursor;
  if (from) {
    cursor = from->cursor;
  } else {
    vterm_state_get_cursorpos(state_, &cursor);
  }
  // A pending wrap leaves the cursor on the last column, its place being just after it.
  const bool pendingWrap = from ? from->pendingWrap : glyphValid_ && glyphRow_ == cursor.row && glyphEnd_ >= oldCols;
  const int cursorCol = pendingWrap ? oldCols : cursor.col;

  VTermScreenCell blank{};
  vterm_state_get_default_colors(state_, &blank.fg, &blank.bg);
  blank.width = 1;
  auto readScreen = [&](int row, int count, std::vector<VTermScreenCell>& out) {
    out.resize(static_cast<std::size_t>(count));
    for (int col = 0; col < count; ++col) {
      auto& cell = out[static_cast<std::size_t>(col)];
      if (col >= oldCols) {
        cell = blank;
      } else if (from) {
        cell = from->cells[static_cast<std::size_t>(row) * static_cast<std::size_t>(oldCols) +
                           static_cast<std::size_t>(col)];
      } else if (!grid_->cell(VTermPos{row, col}, &cell)) {
        cell = blank;
      }
    }
  };

  std::vector<VTermScreenCell> rowCells;
  int lastUsed = std::clamp(cursor.row, 0, oldRows - 1);
  for (int r = oldRows - 1; r > lastUsed; --r) {
    readScreen(r, oldCols, rowCells);
    if (!std::all_of(rowCells.begin(), rowCells.end(), isBlankCoreCell)) {
      lastUsed = r;
      break;
    }
  }
  const bool screenFull = lastUsed == oldRows - 1;

  const std::size_t stored = scrollback_.size();
  const std::size_t total = stored + static_cast<std::size_t>(lastUsed) + 1;
  const std::size_t screenFirst = stored;
  const std::size_t cursorIndex = stored + static_cast<std::size_t>(std::clamp(cursor.row, 0, oldRows - 1));
  auto joinsOf = [&](std::size_t i) -> int {
    if (i == 0 || i >= total) return 0;
    if (i < stored) return scrollback_.line(i).joins();
    const auto& screenJoins = from ? from->joins : joinsMain_;
    return i - stored < screenJoins.size() ? screenJoins[i - stored] : 0;
  };
  auto readRow = [&](std::size_t i, int count, std::vector<VTermScreenCell>& out) {
    if (i < stored) {
      const auto line = scrollback_.line(i);
      if (count < 0) count = static_cast<int>(line.size());
      out.resize(static_cast<std::size_t>(count));
      line.read(out.data(), count, blank);
    } else {
      readScreen(static_cast<int>(i - stored), count < 0 ? oldCols : count, out);
    }
  };

  TerminalScrollback fresh{kScrollbackLimit};
  std::vector<std::uint16_t> newJoins;  // per new row
  std::size_t screenStart = 0;
  std::size_t cursorRow = 0;
  int cursorX = 0;
  std::vector<VTermScreenCell> line;
  std::vector<VTermScreenCell> out(cols, blank);

  for (std::size_t i = 0; i < total;) {
    // A scrollback line of its own that fits the new width stays as it is stored.
    if (i < stored && joinsOf(i + 1) == 0) {
      const auto kept = scrollback_.line(i);
      if (kept.size() <= cols) {
        newJoins.push_back(0);
        fresh.pushCopy(kept, 0);
        ++i;
        continue;
      }
    }
    // One line of text: this row and the ones that run on from it.
    line.clear();
    long cursorOffset = -1;
    long screenOffset = -1;
    for (;;) {
      if (i == screenFirst) screenOffset = static_cast<long>(line.size());
      if (i == cursorIndex) cursorOffset = static_cast<long>(line.size()) + cursorCol;
      const int next = joinsOf(i + 1);
      readRow(i, next > 0 ? next : -1, rowCells);
      line.insert(line.end(), rowCells.begin(), rowCells.end());
      ++i;
      if (next == 0 || i >= total) break;
    }
    std::size_t length = line.size();
    while (length > 0 && isBlankCoreCell(line[length - 1])) --length;

    // Cut it at the new width. `base` is where the row being cut starts in the line; rows past the text up to the
    // cursor are blank and run on from the one before by the whole width.
    std::size_t pos = 0;
    std::size_t base = 0;
    std::uint16_t joins = 0;
    for (;;) {
      std::fill(out.begin(), out.end(), blank);
      int x = 0;
      while (pos < length && x < cols) {
        const bool wide = line[pos].width == 2 && pos + 1 < line.size();
        const int units = wide ? 2 : 1;
        if (x + units > cols) {
          if (x > 0) break;
          // A wide character in a grid one column wide: it cannot be shown.
          pos += static_cast<std::size_t>(units);
          ++x;
          continue;
        }
        for (int k = 0; k < units; ++k) out[static_cast<std::size_t>(x + k)] = line[pos + static_cast<std::size_t>(k)];
        x += units;
        pos += static_cast<std::size_t>(units);
      }
      const bool moreText = pos < length;
      const std::size_t next = moreText ? pos : base + cols;
      const std::size_t rowIndex = newJoins.size();
      if (screenOffset >= 0 && static_cast<std::size_t>(screenOffset) >= base &&
          (static_cast<std::size_t>(screenOffset) < next || !moreText)) {
        screenStart = rowIndex;
        screenOffset = -1;
      }
      if (cursorOffset >= 0 && static_cast<std::size_t>(cursorOffset) >= base &&
          static_cast<std::size_t>(cursorOffset) < base + cols &&
          (static_cast<std::size_t>(cursorOffset) < next || !moreText)) {
        cursorRow = rowIndex;
        cursorX = static_cast<int>(static_cast<std::size_t>(cursorOffset) - base);
        cursorOffset = -1;
      }
      newJoins.push_back(joins);
      fresh.push(out.data(), cols, joins);
      if (!moreText && cursorOffset < 0) break;
      // A wide character that did not fit leaves this row one column short.
      joins = static_cast<std::uint16_t>(moreText ? x : cols);
      base = next;
    }
  }

  // The rows the screen shows, and the cursor on them.
  const std::size_t produced = newJoins.size();
  std::size_t first = screenStart;
  if (produced - first > rows) {
    first = produced - rows;
  } else if (screenFull) {
    first = produced > rows ? produced - rows : 0;
  }
  first = std::min(first, cursorRow);
  const std::size_t end = std::min(produced, first + rows);
  std::vector<VTermScreenCell> dropped(cols, blank);
  for (std::size_t k = end; k < produced; ++k) fresh.popNewest(dropped.data(), cols, blank);
  const std::size_t shown = std::min(end - first, fresh.size());
  first = end - shown;

  scrollback_.swap(fresh);
  rewrapping_ = true;
  popped_.clear();
  // Emptied, the core takes the shown rows back from the scrollback as it grows by as many rows, with the blank
  // ones below them; with the cursor at the top it then sheds rows at the bottom (or grows blank ones) to the size
  // asked for.
  static constexpr std::string_view kHomeAndErase = "\x1b[H\x1b[2J";
  vterm_input_write(vt_, kHomeAndErase.data(), kHomeAndErase.size());
  const int grown = coreRows + static_cast<int>(shown);
  joinsMain_.assign(static_cast<std::size_t>(std::max<int>(grown, rows)), 0);
  joinsAlt_.assign(joinsMain_.size(), 0);
  cols_ = cols;
  vterm_set_size(vt_, grown, cols);
  static constexpr std::string_view kHome = "\x1b[H";
  vterm_input_write(vt_, kHome.data(), kHome.size());
  noPopline_ = true;
  rows_ = rows;
  vterm_set_size(vt_, rows, cols);
  noPopline_ = false;
  grid_->flushDamage();
  popped_.clear();
  joinsMain_.assign(rows, 0);
  joinsAlt_.assign(rows, 0);
  for (std::size_t k = 0; k < shown && k < rows; ++k) joinsMain_[k] = newJoins[first + k];
  if (cursorRow >= first && cursorRow < end) {
    const std::string move = "\x1b[" + std::to_string(cursorRow - first + 1) + ";" + std::to_string(cursorX + 1) + "H";
    vterm_input_write(vt_, move.data(), move.size());
  }
  rewrapping_ = false;
  pushIndex_ = 0;
  trackCols_ = cols;
}

// Copies the main screen while the core still shows it (a switch to the alternate one is about to be read).
void TerminalEmulator::keepMainScreen() {
  if (altScreen_) return;
  auto copy = std::make_unique<MainScreenCopy>();
  copy->cols = cols_;
  copy->rows = rows_;
  vterm_state_get_cursorpos(state_, &copy->cursor);
  copy->pendingWrap = glyphValid_ && glyphRow_ == copy->cursor.row && glyphEnd_ >= cols_;
  VTermScreenCell blank{};
  vterm_state_get_default_colors(state_, &blank.fg, &blank.bg);
  blank.width = 1;
  copy->cells.resize(static_cast<std::size_t>(rows_) * cols_, blank);
  for (int row = 0; row < rows_; ++row) {
    for (int col = 0; col < cols_; ++col) {
      auto& cell = copy->cells[static_cast<std::size_t>(row) * cols_ + static_cast<std::size_t>(col)];
      if (!grid_->cell(VTermPos{row, col}, &cell)) cell = blank;
    }
  }
  copy->joins = joinsMain_;
  copy->joins.resize(rows_, 0);
  mainScreen_ = std::move(copy);
}

// The core is back on the main screen: when the size changed meanwhile, its cut rows give way to the copy wrapped
// anew at the size there is now.
void TerminalEmulator::restoreMainScreen() {
  if (!mainScreen_ || altScreen_) return;
  const auto copy = std::move(mainScreen_);
  if (!copy->resized) return;
  rewrap(cols_, rows_, copy.get());
  glyphValid_ = false;
  dirtyRows_.assign(rows_, 0);
  forgetUniformEnds();
  viewportOffset_ = 0;
  markAll();
}


}  // namespace orvek

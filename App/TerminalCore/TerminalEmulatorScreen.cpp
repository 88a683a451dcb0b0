#include "App/TerminalCore/TerminalEmulator.h"
#include "App/TerminalCore/TerminalEmulatorInternal.h"

// What the view reads: the viewport over the scrollback and the screen, its rows as cells, and the snapshots the
// view draws from.


namespace orvek {

using namespace terminal_emulator_detail;

TerminalScrollbar TerminalEmulator::scrollbar() const {
  const std::uint64_t sb = altScreen_ ? 0 : scrollback_.size();
  const std::uint64_t offset = altScreen_ ? 0 : viewportOffset_;
  return TerminalScrollbar{sb + rows_, sb - offset, rows_};
}

void TerminalEmulator::scrollViewport(int delta) {
  if (altScreen_ || delta == 0) return;
  const auto old = viewportOffset_;
  if (delta < 0) {
    viewportOffset_ = std::min(scrollback_.size(), viewportOffset_ + static_cast<std::size_t>(-static_cast<long>(delta)));
  } else {
    viewportOffset_ = viewportOffset_ > static_cast<std::size_t>(delta) ? viewportOffset_ - static_cast<std::size_t>(delta) : 0;
  }
  if (old != viewportOffset_) markAll();
}

void TerminalEmulator::scrollViewportToBottom() {
  if (viewportOffset_ != 0) {
    viewportOffset_ = 0;
    markAll();
  }
}

namespace {

// The first scalar of a cell's UTF-8 text (the text is well formed: the core's scalars written out); 0 for none.
char32_t firstScalar(const std::string& text) {
  if (text.empty()) return 0;
  const auto b = static_cast<unsigned char>(text[0]);
  int len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || static_cast<std::size_t>(len) > text.size()) return 0;
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(text[static_cast<std::size_t>(k)]) & 0x3F);
  return c;
}

bool isEmojiModifier(char32_t c) { return c >= 0x1F3FB && c <= 0x1F3FF; }

bool isPictographic(char32_t c) {
  const auto bound = utf8proc_get_property(static_cast<utf8proc_int32_t>(c))->boundclass;
  return bound == UTF8PROC_BOUNDCLASS_EXTENDED_PICTOGRAPHIC || bound == UTF8PROC_BOUNDCLASS_E_ZWG;
}

}  // namespace

bool isWideEmoji(const TerminalCell& cell) { return cell.width == 2 && isPictographic(firstScalar(cell.character)); }

// The core gives each emoji of a sequence a wide cell of its own, as the programs count them (two columns each): a
// modifier (a skin tone) after its base, and each emoji after a zero-width joiner (which the core keeps with the
// cell before it, as it keeps a variation selector), as in 👨‍👩‍👧 or 🏳️‍🌈. Shown so they would read as several
// pictures (a hand and a brown square, three people): each part joins the cell the sequence starts in, drawn as the
// one picture they make, and its own columns stay empty, so that what follows stands where the program put it.
void TerminalEmulator::joinEmojiModifiers(std::vector<TerminalCell>& row) {
  static constexpr std::string_view kJoiner = "\xE2\x80\x8D";  // U+200D ZERO WIDTH JOINER
  for (std::size_t i = 0; i < row.size(); ++i) {
    TerminalCell& base = row[i];
    if (base.width == 0 || !isPictographic(firstScalar(base.character))) continue;
    std::size_t next = i + static_cast<std::size_t>(base.width);
    while (next + 1 < row.size() && row[next].width == 2 && row[next + 1].width == 0) {
      TerminalCell& part = row[next];
      const char32_t first = firstScalar(part.character);
      const bool tone = isEmojiModifier(first);
      const bool joined = base.character.ends_with(kJoiner) && isPictographic(first);
      if (!tone && !joined) break;
      base.character += part.character;
      part.character = " ";
      part.width = 0;
      next += 2;
    }
    i = next - 1;
  }
}

std::vector<TerminalCell> TerminalEmulator::readScreenRow(int row, TerminalColor defaultFg) {
  std::vector<TerminalCell> cells;
  cells.reserve(cols_);
  bool rightHalf = false;
  for (int col = 0; col < cols_; ++col) {
    VTermScreenCell cell;
    if (!grid_->cell(VTermPos{row, col}, &cell)) {
      cells.push_back(TerminalCell::blank(defaultFg));
      rightHalf = false;
      continue;
    }
    const auto shape = cellShape(cell.chars[0], cell.width == 2, rightHalf);
    cells.push_back(makeCell(state_, cell.chars, VTERM_MAX_CHARS_PER_CELL, cell.fg, cell.bg, cell.attrs.bold,
                             cell.attrs.italic, cell.attrs.reverse, shape.wide, shape.covered,
                             shape.blank || cell.attrs.font == TerminalScrollback::kHiddenFont, defaultFg));
    rightHalf = cells.back().width == 2;
  }
  joinEmojiModifiers(cells);
  return cells;
}

// How a stored cell is shown. libvterm leaves the other half of a wide character in place when one half is written
// over; xterm erases the character, so such a half shows blank, and a narrow character written over a left half
// stays one column wide.
TerminalEmulator::CellShape TerminalEmulator::cellShape(std::uint32_t ch, bool wide, bool rightHalf) {
  if (rightHalf) return CellShape{false, true, false};
  if (ch == kRightHalf) return CellShape{false, false, true};
  if (ch < 0x1100) return CellShape{false, false, false};
  const bool wideCharacter = coreWidth(ch) >= 2;
  return CellShape{wide && wideCharacter, false, wideCharacter && !wide};
}

std::vector<TerminalCell> TerminalEmulator::readScrollbackRow(TerminalScrollback::Line line,
                                                              TerminalColor defaultFg) {
  std::vector<TerminalCell> cells;
  cells.reserve(cols_);
  bool rightHalf = false;
  TerminalScrollback::Line::Reader reader(line);
  const std::size_t stored = std::min<std::size_t>(line.size(), cols_);
  for (std::size_t col = 0; col < stored; ++col) {
    const auto cell = reader.next();
    std::uint32_t chars[VTERM_MAX_CHARS_PER_CELL] = {cell.ch};
    int k = 1;
    for (const std::uint32_t* m = cell.more; m && *m != 0 && k < VTERM_MAX_CHARS_PER_CELL; ++m) chars[k++] = *m;
    const auto shape = cellShape(cell.ch, cell.wide, rightHalf);
    cells.push_back(makeCell(state_, chars, k, cell.fg, cell.bg, cell.bold, cell.italic, cell.inverse, shape.wide,
                             shape.covered, shape.blank || cell.hidden, defaultFg));
    rightHalf = cells.back().width == 2;
  }
  while (cells.size() < cols_) cells.push_back(TerminalCell::blank(defaultFg));
  joinEmojiModifiers(cells);
  return cells;
}

TerminalScreenState TerminalEmulator::viewportContents() {
  VTermColor defaultFgRaw, defaultBgRaw;
  vterm_state_get_default_colors(state_, &defaultFgRaw, &defaultBgRaw);
  const TerminalColor defaultFg = toColor(state_, defaultFgRaw);
  TerminalScreenState out;
  out.cols = cols_;
  out.rows = rows_;
  out.fgColor = defaultFg;
  out.bgColor = toColor(state_, defaultBgRaw);
  const std::size_t scrollbackShown = altScreen_ ? 0 : viewportOffset_;
  for (int row = 0; row < rows_; ++row) {
    if (static_cast<std::size_t>(row) < scrollbackShown) {
      out.cells.push_back(readScrollbackRow(
          scrollback_.line(scrollback_.size() - scrollbackShown + static_cast<std::size_t>(row)), defaultFg));
    } else {
      out.cells.push_back(readScreenRow(row - static_cast<int>(scrollbackShown), defaultFg));
    }
  }
  VTermPos pos;
  vterm_state_get_cursorpos(state_, &pos);
  const long y = static_cast<long>(pos.row) + static_cast<long>(scrollbackShown);
  if (cursorVisible_ && y >= 0 && y < rows_ && pos.col >= 0 && pos.col < cols_) {
    out.cursor = TerminalCursor{pos.col, static_cast<int>(y), true};
  } else {
    out.cursor = TerminalCursor{};
  }
  out.scrollbar = scrollbar();
  out.seq = snapshotSeq_;
  return out;
}

std::optional<TerminalScreenState> TerminalEmulator::makeSnapshot(const TerminalScreenState& previous,
                                                                  bool forceFullRedraw) {
  TerminalScreenState next = previous;
  if (!updateSnapshot(next, forceFullRedraw)) return std::nullopt;
  return next;
}

bool TerminalEmulator::updateSnapshot(TerminalScreenState& screen, bool forceFullRedraw) {
  grid_->flushDamage();
  noteGlyphRun();
  const int rows = rows_;
  const int cols = cols_;
  const bool anyRowDirty = std::any_of(dirtyRows_.begin(), dirtyRows_.end(), [](char d) { return d != 0; });
  TerminalDirtyState dirty =
      dirtyAll_ ? TerminalDirtyState::full : (anyRowDirty ? TerminalDirtyState::partial : TerminalDirtyState::clean);
  // With the viewport in the scrollback every change moves what is shown: repaint it whole.
  if (dirty == TerminalDirtyState::partial && viewportOffset_ > 0) dirty = TerminalDirtyState::full;

  const bool fullRedraw = forceFullRedraw || screen.cols != cols || screen.rows != rows ||
                          static_cast<int>(screen.cells.size()) != screen.rows;

  VTermColor defaultFgRaw, defaultBgRaw;
  vterm_state_get_default_colors(state_, &defaultFgRaw, &defaultBgRaw);
  const TerminalColor defaultFg = toColor(state_, defaultFgRaw);
  const TerminalColor defaultBg = toColor(state_, defaultBgRaw);

  TerminalCursor cursor;
  {
    VTermPos pos;
    vterm_state_get_cursorpos(state_, &pos);
    const long y = static_cast<long>(pos.row) + static_cast<long>(altScreen_ ? 0 : viewportOffset_);
    if (cursorVisible_ && y >= 0 && y < rows && pos.col >= 0 && pos.col < cols) {
      cursor = TerminalCursor{pos.col, static_cast<int>(y), true};
    }
  }

  if (dirty == TerminalDirtyState::clean && !fullRedraw) {
    if (cursor == screen.cursor) return false;
    dirty = TerminalDirtyState::partial;
  }

  // The rows that changed are read again (all of them for a full redraw); the others keep what they hold.
  const bool readAll = dirty == TerminalDirtyState::full || fullRedraw;
  std::vector<int> rowsRead;
  rowsRead.reserve(static_cast<std::size_t>(rows));
  for (int row = 0; row < rows; ++row) {
    if (readAll || dirtyRows_[static_cast<std::size_t>(row)]) rowsRead.push_back(row);
  }
  std::fill(dirtyRows_.begin(), dirtyRows_.end(), 0);
  dirtyAll_ = false;

  // Plan the repaint: everything, or the rows read plus the rows of the old and the new cursor.
  const auto previousCursorRow = screen.cursor.visible ? std::optional<int>(screen.cursor.y) : std::nullopt;
  const auto cursorRow = cursor.visible ? std::optional<int>(cursor.y) : std::nullopt;
  auto plan = TerminalRedrawPlanner::plan(dirty, rows, rowsRead, previousCursorRow, cursorRow, fullRedraw);
  if (plan.dirtyRows.empty()) return false;

  if (readAll) {
    screen.cells.resize(static_cast<std::size_t>(rows));
  }
  const std::size_t scrollbackShown = altScreen_ ? 0 : viewportOffset_;
  CellWriter writer(state_, defaultFg);
  std::size_t readIndex = 0;
  for (int row : plan.dirtyRows) {
    if (row < 0 || row >= rows) continue;
    while (readIndex < rowsRead.size() && rowsRead[readIndex] < row) ++readIndex;
    auto& target = screen.cells[static_cast<std::size_t>(row)];
    if (readIndex < rowsRead.size() && rowsRead[readIndex] == row) {
      if (static_cast<std::size_t>(row) < scrollbackShown) {
        const auto line = scrollback_.line(scrollback_.size() - scrollbackShown + static_cast<std::size_t>(row));
        target = readScrollbackRow(line, defaultFg);
      } else {
        fillScreenRow(row - static_cast<int>(scrollbackShown), target, writer);
      }
    } else if (static_cast<int>(target.size()) != cols) {
      target.assign(static_cast<std::size_t>(cols), TerminalCell::blank(defaultFg));
    }
  }
  ++snapshotSeq_;
  screen.cursor = cursor;
  screen.cols = cols;
  screen.rows = rows;
  screen.bgColor = defaultBg;
  screen.fgColor = defaultFg;
  screen.dirtyRows = std::move(plan.dirtyRows);
  screen.needsFullRedraw = plan.fullRedraw;
  screen.scrollbar = scrollbar();
  screen.seq = snapshotSeq_;
  return true;
}

// readScreenRow's cells written over `out` (made `cols_` long), reusing its storage. Where the row is one cell
// repeated from a column to its end (an erased end, often most of a row), that cell is read once.
void TerminalEmulator::fillScreenRow(int row, std::vector<TerminalCell>& out, CellWriter& writer) {
  const int cols = cols_;
  out.resize(static_cast<std::size_t>(cols));
  int readTo = cols;
  if (cols >= 3 && row >= 0 && static_cast<std::size_t>(row) < uniformFrom_.size()) {
    readTo = std::min<int>(cols, uniformFrom_[static_cast<std::size_t>(row)] + 1);
  }
  bool rightHalf = false;
  VTermScreenCell cell;
  for (int col = 0; col < readTo; ++col) {
    TerminalCell& target = out[static_cast<std::size_t>(col)];
    if (!grid_->cell(VTermPos{row, col}, &cell)) {
      target = TerminalCell::blank(writer.defaultForeground());
      rightHalf = false;
      continue;
    }
    const std::uint32_t ch = cell.chars[0];
    CellShape shape;
    if (rightHalf || ch >= 0x1100) shape = cellShape(ch, cell.width == 2, rightHalf);
    writer.write(target, cell, shape.wide, shape.covered,
                 shape.blank || cell.attrs.font == TerminalScrollback::kHiddenFont);
    rightHalf = shape.wide;
  }
  if (readTo < cols) {
    const TerminalCell& like = out[static_cast<std::size_t>(readTo - 1)];
    for (int col = readTo; col < cols; ++col) {
      TerminalCell& target = out[static_cast<std::size_t>(col)];
      if (target.character.size() == 1 && like.character.size() == 1) {
        target.character[0] = like.character[0];
      } else {
        target.character = like.character;
      }
      target.fg = like.fg;
      target.foregroundIsDefault = like.foregroundIsDefault;
      target.bg = like.bg;
      target.bold = like.bold;
      target.italic = like.italic;
      target.inverse = like.inverse;
      target.width = like.width;
    }
  }
  joinEmojiModifiers(out);
}


}  // namespace orvek

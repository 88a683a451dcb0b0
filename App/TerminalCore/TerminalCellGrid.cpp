/*
 * Keeps the terminal's cells by answering the callbacks of libvterm's state layer, or, for
 * `Kind::library`, passes the work to libvterm's own screen layer. Each state callback edits the
 * active buffer first and then tells the user's screen callbacks what changed. Rows are found
 * through `slotOfRow`, so scrolling whole rows reorders indices and copies no cells. `penWords_`
 * mirrors `pen_` and must follow each change to it. Buffers are laid out by `rows_` and `cols_`,
 * so `resize` has to change them in a fixed order.
 */
#include "App/TerminalCore/TerminalCellGrid.h"

#include <algorithm>
#include <cstring>

namespace orvek {

namespace {

// Copies a pen as two 64-bit words. The assertion ties the word count to the pen's size: a pen
// that grew would otherwise be copied in part.
template <typename P>
[[gnu::always_inline]] inline void storePenWords(P& to, const P& from) {
  static_assert(sizeof(P) == 16);
  std::uint64_t words[2];
  std::memcpy(words, &from, sizeof words);
  std::memcpy(&to, words, sizeof words);
}

}  // namespace

// Static functions that libvterm can call. Their `user` is the grid itself, while the pointer
// given to `setCallbacks` is kept in `user_` and goes only to the user's callbacks.
struct TerminalCellGrid::Callbacks {
  static TerminalCellGrid* self(void* user) { return static_cast<TerminalCellGrid*>(user); }

  static int putglyph(VTermGlyphInfo* info, VTermPos pos, void* user) { return self(user)->putglyph(info, pos); }
  static int movecursor(VTermPos pos, VTermPos oldpos, int visible, void* user) {
    auto* g = self(user);
    if (g->callbacks_ && g->callbacks_->movecursor) return g->callbacks_->movecursor(pos, oldpos, visible, g->user_);
    return 0;
  }
  static int scrollrect(VTermRect rect, int downward, int rightward, void* user) {
    return self(user)->scrollrect(rect, downward, rightward);
  }
  static int erase(VTermRect rect, int selective, void* user) {
    auto* g = self(user);
    // Cells are blanked before the damage is reported, so a user who reads them from inside the
    // damage callback sees the new content.
    g->eraseCells(rect, selective != 0);
    g->damage(rect);
    return 1;
  }
  static int setpenattr(VTermAttr attr, VTermValue* val, void* user) { return self(user)->setpenattr(attr, val); }
  static int settermprop(VTermProp prop, VTermValue* val, void* user) { return self(user)->settermprop(prop, val); }
  static int bell(void* user) {
    auto* g = self(user);
    if (g->callbacks_ && g->callbacks_->bell) return g->callbacks_->bell(g->user_);
    return 0;
  }
  static int resize(int rows, int cols, VTermPos* delta, void* user) { return self(user)->resize(rows, cols, delta); }
  static int setlineinfo(int row, const VTermLineInfo* next, const VTermLineInfo* previous, void* user) {
    return self(user)->setlineinfo(row, next, previous);
  }

  // The two passes of a scroll: the cells first (with the rows leaving the top pushed to the scrollback), then what
  // the user is told.
  static int moveCells(VTermRect dest, VTermRect src, void* user) { return self(user)->moveCells(dest, src); }
  static int eraseCells(VTermRect rect, int selective, void* user) {
    return self(user)->eraseCells(rect, selective != 0);
  }
  static int moveForUser(VTermRect dest, VTermRect src, void* user) { return self(user)->moveForUser(dest, src); }
  // The first pass has already blanked these cells, so this one only reports them.
  static int eraseForUser(VTermRect rect, int, void* user) {
    self(user)->damage(rect);
    return 1;
  }

  static const VTermStateCallbacks table;
};

// The entries are positional and must keep the order of VTermStateCallbacks. The empty ones are
// `moverect` and `initpen`; libvterm does not need `moverect`, because `scrollrect` always answers
// that it handled the scroll.
const VTermStateCallbacks TerminalCellGrid::Callbacks::table = {
    &TerminalCellGrid::Callbacks::putglyph,   &TerminalCellGrid::Callbacks::movecursor, &TerminalCellGrid::Callbacks::scrollrect,
    nullptr,                              &TerminalCellGrid::Callbacks::erase,      nullptr,
    &TerminalCellGrid::Callbacks::setpenattr, &TerminalCellGrid::Callbacks::settermprop, &TerminalCellGrid::Callbacks::bell,
    &TerminalCellGrid::Callbacks::resize,     &TerminalCellGrid::Callbacks::setlineinfo,
};

TerminalCellGrid::TerminalCellGrid(VTerm* vt, Kind kind) : vt_(vt), state_(vterm_obtain_state(vt)) {
  if (kind == Kind::library) {
    // Obtaining the screen makes libvterm install its own state callbacks, so this branch returns
    // before the grid's table could replace them.
    library_ = vterm_obtain_screen(vt);
    vterm_screen_set_damage_merge(library_, VTERM_DAMAGE_CELL);
    return;
  }
  vterm_get_size(vt, &rows_, &cols_);
  stateRows_ = rows_;
  // Later copies are made only in `setpenattr`, so the words need this first one to be valid
  // before a glyph arrives.
  std::memcpy(penWords_, &pen_, sizeof penWords_);
  allocate(primary_, rows_, cols_);
  lineBuffer_.assign(static_cast<std::size_t>(cols_), VTermScreenCell{});
  // Registered last, once the buffer and line buffer exist, since callbacks may come from here on.
  vterm_state_set_callbacks(state_, &Callbacks::table, this);
}

// libvterm holds raw pointers, so they are taken back here. The VTerm must therefore still be
// alive when the grid is destroyed.
TerminalCellGrid::~TerminalCellGrid() {
  if (library_) {
    vterm_screen_set_callbacks(library_, nullptr, nullptr);
  } else {
    vterm_state_set_callbacks(state_, nullptr, nullptr);
  }
}

void TerminalCellGrid::setCallbacks(const VTermScreenCallbacks* callbacks, void* user) {
  if (library_) {
    vterm_screen_set_callbacks(library_, callbacks, user);
    return;
  }
  callbacks_ = callbacks;
  user_ = user;
}

void TerminalCellGrid::setUnrecognisedFallbacks(const VTermParserCallbacks* fallbacks, void* user) {
  // This goes to the state layer for both kinds, because the screen layer is built on it as well.
  vterm_state_set_unrecognised_fallbacks(state_, fallbacks, user);
}

void TerminalCellGrid::enableAltScreen() {
  if (library_) {
    vterm_screen_enable_altscreen(library_, 1);
    return;
  }
  // A second call keeps the existing alternate screen and its content. Until the first call,
  // `settermprop` refuses to switch to it.
  if (alternate_.present()) return;
  int rows = 0, cols = 0;
  vterm_get_size(vt_, &rows, &cols);
  allocate(alternate_, rows, cols);
}

void TerminalCellGrid::reset(bool hard) {
  if (library_) {
    vterm_screen_reset(library_, hard ? 1 : 0);
    return;
  }
  // No cell is touched here: a hard reset clears the screen through the `erase` callback.
  vterm_state_reset(state_, hard ? 1 : 0);
}

void TerminalCellGrid::flushDamage() {
  // Damage goes out as it happens: only libvterm's screen layer may hold some.
  if (library_) vterm_screen_flush_damage(library_);
}

void TerminalCellGrid::storePen(Cell& cell, const Pen& pen) { storePenWords(cell.pen, pen); }

void TerminalCellGrid::read(const Cell* row, int col, VTermScreenCell* out) const {
  const Cell& c = row[col];
  // Copying stops after the first 0, so entries of `out->chars` beyond it keep whatever they held.
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL; ++i) {
    out->chars[i] = c.chars[i];
    if (c.chars[i] == 0) break;
  }
  out->attrs = c.pen.attrs;
  // Global reverse is applied on reading and not stored, so switching it needs a repaint but no
  // change to the cells.
  if (globalReverse_) [[unlikely]] out->attrs.reverse ^= 1;
  out->fg = c.pen.fg;
  out->bg = c.pen.bg;
  // A cell is wide when its right neighbour carries the `kRightHalf` mark; the column test keeps
  // the last cell from looking past its row.
  out->width = col < cols_ - 1 && row[col + 1].chars[0] == kRightHalf ? 2 : 1;
}

// A cell taken back from the scrollback: its text and pen, the rest of the cell (protection, line size) as it was.
void TerminalCellGrid::write(int row, int col, const VTermScreenCell& cell) {
  Cell* c = cellAt(row, col);
  if (!c) return;
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL; ++i) {
    c->chars[i] = cell.chars[i];
    if (cell.chars[i] == 0) break;
  }
  c->pen.attrs.bold = cell.attrs.bold;
  c->pen.attrs.underline = cell.attrs.underline;
  c->pen.attrs.italic = cell.attrs.italic;
  c->pen.attrs.blink = cell.attrs.blink;
  // Undoes the flip that `read` adds. With global reverse on, a plain cell reads as 1, is stored
  // here as 0, and reads as 1 again.
  c->pen.attrs.reverse = cell.attrs.reverse ^ (globalReverse_ ? 1 : 0);
  c->pen.attrs.strike = cell.attrs.strike;
  c->pen.attrs.font = cell.attrs.font;
  c->pen.fg = cell.fg;
  c->pen.bg = cell.bg;
  if (cell.width == 2) {
    // Restores the mark from which `read` derives the width of 2.
    if (Cell* next = cellAt(row, col + 1)) next->chars[0] = kRightHalf;
  }
}

void TerminalCellGrid::allocate(Buffer& buffer, int rows, int cols) {
  Cell blank{};
  blank.pen = pen_;
  buffer.cells.assign(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols), blank);
  buffer.slotOfRow.resize(static_cast<std::size_t>(rows));
  for (int r = 0; r < rows; ++r) buffer.slotOfRow[static_cast<std::size_t>(r)] = r;
}

// The rows and columns both sizes have keep their cells; new ones are blank in the current pen.
void TerminalCellGrid::reallocate(Buffer& buffer, int rows, int cols) {
  Cell blank{};
  blank.pen = pen_;
  std::vector<Cell> cells(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols), blank);
  // `rows_` and `cols_` still hold the old size here, and `cols_` is the stride of the old cells.
  // Rows are copied in screen order, so the slots can start again as 0, 1, 2 and so on.
  const int keepRows = std::min(rows, rows_);
  const int keepCols = std::min(cols, cols_);
  for (int r = 0; r < keepRows; ++r) {
    const Cell* from = buffer.cells.data() + static_cast<std::size_t>(buffer.slotOfRow[static_cast<std::size_t>(r)]) * cols_;
    std::copy(from, from + keepCols, cells.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(cols));
  }
  buffer.cells = std::move(cells);
  buffer.slotOfRow.resize(static_cast<std::size_t>(rows));
  for (int r = 0; r < rows; ++r) buffer.slotOfRow[static_cast<std::size_t>(r)] = r;
}

void TerminalCellGrid::damage(VTermRect rect) {
  if (callbacks_ && callbacks_->damage) callbacks_->damage(rect, user_);
}

// The caller must have checked that `sb_pushline` is set. The line buffer is reused for the next
// row, so the callback has to copy what it wants to keep.
void TerminalCellGrid::pushRow(int row) {
  const Cell* cells = rowAt(row);
  for (int col = 0; col < cols_; ++col) read(cells, col, &lineBuffer_[static_cast<std::size_t>(col)]);
  callbacks_->sb_pushline(cols_, lineBuffer_.data(), user_);
}

// Looks at text only: a blank cell with a coloured background still counts as empty, while the
// right half of a wide glyph does not.
bool TerminalCellGrid::isEndOfLine(int row, int col) {
  const Cell* cells = rowAt(row);
  for (; col < cols_; ++col) {
    if (cells[col].chars[0] != 0) return false;
  }
  return true;
}

int TerminalCellGrid::putglyph(VTermGlyphInfo* info, VTermPos pos) {
  Cell* cell = cellAt(pos.row, pos.col);
  if (!cell) return 0;
  int i = 0;
  for (; i < VTERM_MAX_CHARS_PER_CELL && info->chars[i]; ++i) cell->chars[i] = info->chars[i];
  // The list ends with a 0 unless the glyph fills every place.
  if (i < VTERM_MAX_CHARS_PER_CELL) cell->chars[i] = 0;
  // The ready-made words carry no protection or line-size flags, as `setPenField` never sets them,
  // so they fit only a glyph without any. A glyph without characters takes the slow path too,
  // where the cell keeps its old pen apart from those flags.
  if (i > 0 && !info->protected_cell && !info->dwl && !info->dhl) [[likely]] {
    std::memcpy(&cell->pen, penWords_, sizeof penWords_);
  } else {
    Pen pen = i > 0 ? pen_ : cell->pen;
    pen.protectedCell = info->protected_cell;
    pen.attrs.dwl = info->dwl;
    pen.attrs.dhl = info->dhl;
    storePen(*cell, pen);
  }
  // A glyph of width 2 at column 4 marks column 5, and the damage below covers columns 4 up to but
  // not including 6.
  for (int col = 1; col < info->width; ++col) {
    if (Cell* right = cellAt(pos.row, pos.col + col)) right->chars[0] = kRightHalf;
  }
  damage(VTermRect{pos.row, pos.row + 1, pos.col, pos.col + info->width});
  return 1;
}

int TerminalCellGrid::scrollrect(VTermRect rect, int downward, int rightward) {
  // Scrolling 24 rows up by one moves rows 1-23 to 0-22 and erases row 23. Both passes split the
  // rectangle alike, and the user hears of it only after all cells are in place.
  vterm_scroll_rect(rect, downward, rightward, &Callbacks::moveCells, &Callbacks::eraseCells, this);
  vterm_scroll_rect(rect, downward, rightward, &Callbacks::moveForUser, &Callbacks::eraseForUser, this);
  return 1;
}

int TerminalCellGrid::moveCells(VTermRect dest, VTermRect src) {
  // Only a full-width move that lands at the top of the primary screen feeds the scrollback; lower
  // scroll regions and the alternate screen do not. The rows are pushed before the move gives
  // their places to others.
  if (callbacks_ && callbacks_->sb_pushline && dest.start_row == 0 && dest.start_col == 0 && dest.end_col == cols_ &&
      active_ == &primary_) {
    for (int row = 0; row < src.start_row; ++row) pushRow(row);
  }
  const int cols = src.end_col - src.start_col;
  const int downward = src.start_row - dest.start_row;
  if (dest.start_col == 0 && src.start_col == 0 && cols == cols_) {
    // Whole rows: their slots change places. The rows left behind get the slots moved out, which the erase that
    // follows every move blanks.
    auto& slots = active_->slotOfRow;
    if (downward > 0) {
      // Up by one with four rows: slots 0 1 2 3 become 1 2 3 0, so the bottom row gets the old top
      // row's cells to be erased.
      std::rotate(slots.begin() + dest.start_row, slots.begin() + src.start_row, slots.begin() + src.end_row);
    } else if (downward < 0) {
      // Down by one: slots 0 1 2 3 become 3 0 1 2.
      std::rotate(slots.begin() + src.start_row, slots.begin() + src.end_row, slots.begin() + dest.end_row);
    }
    return 1;
  }
  int first, last, step;
  // Content moving down is copied from the bottom row up, so that no source row is overwritten
  // before it is read. Sideways moves overlap within a row, which is why the copy uses memmove.
  if (downward < 0) {
    first = dest.end_row - 1;
    last = dest.start_row - 1;
    step = -1;
  } else {
    first = dest.start_row;
    last = dest.end_row;
    step = 1;
  }
  for (int row = first; row != last; row += step) {
    Cell* to = cellAt(row, dest.start_col);
    Cell* from = cellAt(row + downward, src.start_col);
    if (to && from && cols > 0) std::memmove(to, from, static_cast<std::size_t>(cols) * sizeof(Cell));
  }
  return 1;
}

int TerminalCellGrid::moveForUser(VTermRect dest, VTermRect src) {
  // A user without `moverect`, or one that answers 0, gets the destination as damage and redraws
  // it.
  if (callbacks_ && callbacks_->moverect && callbacks_->moverect(dest, src, user_)) return 1;
  damage(dest);
  return 1;
}

int TerminalCellGrid::eraseCells(VTermRect rect, bool selective) {
  // Line info exists only for the rows the state has, which during a resize can be fewer than the
  // grid still holds.
  const int endRow = std::min(rect.end_row, stateRows_);
  for (int row = rect.start_row; row < endRow; ++row) {
    const VTermLineInfo* info = vterm_state_get_lineinfo(state_, row);
    if (row < 0 || row >= rows_) continue;
    Cell* cells = rowAt(row);
    const int from = std::max(rect.start_col, 0);
    const int to = std::min(rect.end_col, cols_);
    // Erased cells take the current pen, including its background, and lose their protection; the
    // line-size flags come from the row's line info.
    std::uint64_t words[2] = {penWords_[0], penWords_[1]};
    if (info->doublewidth || info->doubleheight) [[unlikely]] {
      Pen pen = pen_;
      pen.attrs.dwl = info->doublewidth;
      pen.attrs.dhl = info->doubleheight;
      std::memcpy(words, &pen, sizeof words);
    }
    for (int col = from; col < to; ++col) {
      Cell& cell = cells[col];
      if (selective && cell.pen.protectedCell) continue;
      cell.chars[0] = 0;
      std::memcpy(&cell.pen, words, sizeof words);
    }
  }
  return 1;
}

int TerminalCellGrid::setpenattr(VTermAttr attr, const VTermValue* val) {
  const int handled = setPenField(attr, val);
  // `putglyph` and `eraseCells` write from these words, so a change to `pen_` without this copy
  // would not reach new cells.
  std::memcpy(penWords_, &pen_, sizeof penWords_);
  return handled;
}

int TerminalCellGrid::setPenField(VTermAttr attr, const VTermValue* val) {
  switch (attr) {
    case VTERM_ATTR_BOLD: pen_.attrs.bold = val->boolean ? 1 : 0; return 1;
    // The masks keep the value within the attribute's bit field: 2 bits here, 4 for the font.
    case VTERM_ATTR_UNDERLINE: pen_.attrs.underline = static_cast<unsigned>(val->number) & 3u; return 1;
    case VTERM_ATTR_ITALIC: pen_.attrs.italic = val->boolean ? 1 : 0; return 1;
    case VTERM_ATTR_BLINK: pen_.attrs.blink = val->boolean ? 1 : 0; return 1;
    case VTERM_ATTR_REVERSE: pen_.attrs.reverse = val->boolean ? 1 : 0; return 1;
    case VTERM_ATTR_STRIKE: pen_.attrs.strike = val->boolean ? 1 : 0; return 1;
    case VTERM_ATTR_FONT: pen_.attrs.font = static_cast<unsigned>(val->number) & 15u; return 1;
    case VTERM_ATTR_FOREGROUND: pen_.fg = val->color; return 1;
    case VTERM_ATTR_BACKGROUND: pen_.bg = val->color; return 1;
    default: return 0;
  }
}

int TerminalCellGrid::settermprop(VTermProp prop, VTermValue* val) {
  switch (prop) {
    case VTERM_PROP_ALTSCREEN:
      // Answering 0 makes libvterm leave the property unchanged, so the state does not believe in
      // a screen that the grid lacks.
      if (val->boolean && !alternate_.present()) return 0;
      active_ = val->boolean ? &alternate_ : &primary_;
      // Switching to the alternate screen erases it, which reports its damage.
      if (!val->boolean) damageScreen();
      break;
    case VTERM_PROP_REVERSE:
      globalReverse_ = val->boolean != 0;
      damageScreen();
      break;
    default: break;
  }
  if (callbacks_ && callbacks_->settermprop) return callbacks_->settermprop(prop, val, user_);
  return 1;
}

// Fewer rows push the top ones to the scrollback where the rows below the cursor are not blank enough to go; more
// rows take lines back from it at the top. Both screens keep the cells both sizes have.
int TerminalCellGrid::resize(int rows, int cols, VTermPos* delta) {
  const bool onAlternate = alternate_.present() && active_ == &alternate_;
  const int oldRows = rows_;
  const int oldCols = cols_;
  // Set before any scrolling, because the state already has its line info at the new height when
  // it calls this.
  stateRows_ = rows;
  if (!onAlternate && rows < oldRows) {
    VTermPos cursor;
    vterm_state_get_cursorpos(state_, &cursor);
    int row = oldRows - 1;
    // Blank rows below the cursor can simply be cut off. From 24 to 20 rows with the cursor on row
    // 21 and blanks below, the loop stops at 21, `firstBlankRow` is 22, and two rows are pushed;
    // the cursor ends on row 19, the last one.
    for (; row >= rows; --row) {
      if (!isEndOfLine(row, 0) || cursor.row == row) break;
    }
    const int firstBlankRow = row + 1;
    if (firstBlankRow > rows) {
      // Runs while the buffers and `rows_` still have the old size, as the rows to be saved are
      // lost once the cells are reallocated.
      scrollrect(VTermRect{0, oldRows, 0, oldCols}, firstBlankRow - rows, 0);
      delta->row -= firstBlankRow - rows;
    }
  }
  // Both buffers are rebuilt before `rows_` and `cols_` change, since `reallocate` reads the old
  // size from them.
  reallocate(primary_, rows, cols);
  if (alternate_.present()) reallocate(alternate_, rows, cols);
  rows_ = rows;
  cols_ = cols;
  lineBuffer_.assign(static_cast<std::size_t>(cols), VTermScreenCell{});
  if (cols > oldCols) damage(VTermRect{0, oldRows, oldCols, cols});
  if (rows > oldRows) {
    if (!onAlternate && callbacks_ && callbacks_->sb_popline) {
      for (int left = rows - oldRows; left > 0; --left) {
        // A 0 means the scrollback is empty, and the rows not yet filled stay blank at the bottom.
        // From 20 to 24 rows with two saved lines, the content and cursor move down by two.
        if (!callbacks_->sb_popline(cols_, lineBuffer_.data(), user_)) break;
        // A downward scroll pushes nothing to the scrollback, so the line just taken back is still
        // intact in `lineBuffer_`.
        scrollrect(VTermRect{0, rows_, 0, cols_}, -1, 0);
        // Steps over the right half of a wide cell, which `write` marks itself; the minimum of 1
        // keeps a width of 0 from looping forever.
        for (int col = 0; col < cols_; col += std::max<int>(lineBuffer_[static_cast<std::size_t>(col)].width, 1)) {
          write(0, col, lineBuffer_[static_cast<std::size_t>(col)]);
        }
        damage(VTermRect{0, 1, 0, cols_});
        delta->row++;
      }
    }
    damage(VTermRect{oldRows, rows, 0, cols});
  }
  // Told last, when the cells already have their new size and content.
  if (callbacks_ && callbacks_->resize) return callbacks_->resize(rows, cols, user_);
  return 1;
}

int TerminalCellGrid::setlineinfo(int row, const VTermLineInfo* next, const VTermLineInfo* previous) {
  // Rows whose size does not change need neither new flags nor a repaint.
  if (next->doublewidth == previous->doublewidth && next->doubleheight == previous->doubleheight) return 1;
  if (row < 0 || row >= rows_) return 1;
  Cell* cells = rowAt(row);
  for (int col = 0; col < cols_; ++col) {
    cells[col].pen.attrs.dwl = next->doublewidth;
    cells[col].pen.attrs.dhl = next->doubleheight;
  }
  // A double-width row shows half as many columns: of 80, columns 0-39 are reported and 40-79 are
  // blanked, protected cells included.
  VTermRect rect{row, row + 1, 0, next->doublewidth ? cols_ / 2 : cols_};
  damage(rect);
  if (next->doublewidth) {
    rect.start_col = cols_ / 2;
    rect.end_col = cols_;
    eraseCells(rect, false);
  }
  return 1;
}

}  // namespace orvek

#pragma once

// The cells of a terminal's main and alternate screens, kept under libvterm's state layer in place of its screen
// layer, and read the way the screen layer's cells are read (the same cells, widths, pens and colours, the same
// damage, moved rectangles and scrollback lines handed to the same callbacks, in the same order). Each screen is a
// set of row slots with a map from screen rows to slots: a scroll moves entries of the map instead of cells, so a line
// feed at the bottom of a full screen costs the row it brings in, not the whole grid.
//
// Damage is reported cell by cell as it happens (nothing is merged or held back), which is how the emulator asks for
// it. With `library` set, the grid is libvterm's own screen layer behind the same calls, to check this one against.

#include <vterm.h>

#include <cstdint>
#include <vector>

namespace orvek {

class TerminalCellGrid {
 public:
  enum class Kind : std::uint8_t { own, library };

  TerminalCellGrid(VTerm* vt, Kind kind);
  ~TerminalCellGrid();
  TerminalCellGrid(const TerminalCellGrid&) = delete;
  TerminalCellGrid& operator=(const TerminalCellGrid&) = delete;

  void setCallbacks(const VTermScreenCallbacks* callbacks, void* user);
  void setUnrecognisedFallbacks(const VTermParserCallbacks* fallbacks, void* user);
  void enableAltScreen();
  void reset(bool hard);
  void flushDamage();

  // As vterm_screen_get_cell: false outside the grid.
  bool cell(VTermPos pos, VTermScreenCell* out) const {
    if (library_) [[unlikely]] return vterm_screen_get_cell(library_, pos, out) != 0;
    if (pos.row < 0 || pos.row >= rows_ || pos.col < 0 || pos.col >= cols_) return false;
    const Cell* row = rowAt(pos.row);
    read(row, pos.col, out);
    return true;
  }

 private:
  // A cell's pen in the form a read hands it out (reverse before the screen's own reverse mode is applied), and the
  // protection of a character written while selective erase was guarded against.
  // Sixteen bytes on an eight-byte boundary, so that an erase writes each cell's pen in two stores.
  struct alignas(8) Pen {
    VTermColor fg{};
    VTermColor bg{};
    VTermScreenCellAttrs attrs{};
    bool protectedCell = false;
  };
  struct Cell {
    std::uint32_t chars[VTERM_MAX_CHARS_PER_CELL];
    Pen pen;
  };
  static_assert(sizeof(Pen) == 16 && sizeof(Cell) == 40);
  // The cell written after a wide character's first column, as the screen layer marks it.
  static constexpr std::uint32_t kRightHalf = 0xFFFFFFFFu;

  struct Buffer {
    std::vector<Cell> cells;     // slot after slot, `cols_` cells each
    std::vector<int> slotOfRow;  // per screen row, the slot holding it
    bool present() const { return !slotOfRow.empty(); }
  };

  struct Callbacks;

  Cell* rowAt(int row) { return active_->cells.data() + static_cast<std::size_t>(active_->slotOfRow[row]) * cols_; }
  const Cell* rowAt(int row) const {
    return active_->cells.data() + static_cast<std::size_t>(active_->slotOfRow[row]) * cols_;
  }
  Cell* cellAt(int row, int col) {
    if (row < 0 || row >= rows_ || col < 0 || col >= cols_) return nullptr;
    return rowAt(row) + col;
  }
  static void storePen(Cell& cell, const Pen& pen);
  void read(const Cell* row, int col, VTermScreenCell* out) const;
  void write(int row, int col, const VTermScreenCell& cell);
  void allocate(Buffer& buffer, int rows, int cols);
  void reallocate(Buffer& buffer, int rows, int cols);
  void damage(VTermRect rect);
  void damageScreen() { damage(VTermRect{0, rows_, 0, cols_}); }
  void pushRow(int row);
  bool isEndOfLine(int row, int col);

  int putglyph(VTermGlyphInfo* info, VTermPos pos);
  int scrollrect(VTermRect rect, int downward, int rightward);
  int moveCells(VTermRect dest, VTermRect src);
  int moveForUser(VTermRect dest, VTermRect src);
  int eraseCells(VTermRect rect, bool selective);
  int setpenattr(VTermAttr attr, const VTermValue* val);
  int setPenField(VTermAttr attr, const VTermValue* val);
  int settermprop(VTermProp prop, VTermValue* val);
  int resize(int rows, int cols, VTermPos* delta);
  int setlineinfo(int row, const VTermLineInfo* next, const VTermLineInfo* previous);

  VTerm* vt_;
  VTermState* state_;
  VTermScreen* library_ = nullptr;
  const VTermScreenCallbacks* callbacks_ = nullptr;
  void* user_ = nullptr;
  int rows_ = 0;
  int cols_ = 0;
  // The rows the state layer has: fewer than the grid's while a resize takes rows away.
  int stateRows_ = 0;
  bool globalReverse_ = false;
  Buffer primary_;
  Buffer alternate_;
  Buffer* active_ = &primary_;
  std::vector<VTermScreenCell> lineBuffer_;  // one row handed to the scrollback callbacks
  Pen pen_;
  // The pen's sixteen bytes as two words, kept as it changes: copied whole into the cells written and erased with
  // it (read back from a pen just put together field by field, they would wait for its bytes to be stored).
  std::uint64_t penWords_[2] = {0, 0};
};

}  // namespace orvek

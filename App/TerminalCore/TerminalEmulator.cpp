#include "App/TerminalCore/TerminalEmulator.h"
#include "App/TerminalCore/ProgramStatusSequence.h"
#include "App/TerminalCore/TerminalRedrawPlanner.h"
#include "Platform/Text.h"

#include <utf8proc.h>
#include <vterm.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "App/TerminalCore/TerminalEmulatorInternal.h"

namespace orvek {

namespace terminal_emulator_detail {



TerminalColor toColor(const VTermState* state, VTermColor color) {
  vterm_state_convert_color_to_rgb(state, &color);
  return TerminalColor{color.rgb.red, color.rgb.green, color.rgb.blue};
}

// The sequence that moves the cursor to a row and column counted from 0.
std::string cursorTo(int row, int col) {
  return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H";
}

bool isScalar(std::uint32_t c) { return c < 0x110000 && !(c >= 0xD800 && c <= 0xDFFF); }


// Decodes UTF-8 into scalars; false when the text is not well-formed.
bool decodeUtf8(std::string_view text, std::vector<std::uint32_t>& out) {
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    int len = 0;
    std::uint32_t c = 0;
    if (b < 0x80) { len = 1; c = b; }
    else if ((b & 0xE0) == 0xC0) { len = 2; c = b & 0x1F; }
    else if ((b & 0xF0) == 0xE0) { len = 3; c = b & 0x0F; }
    else if ((b & 0xF8) == 0xF0) { len = 4; c = b & 0x07; }
    else return false;
    if (i + static_cast<std::size_t>(len) > text.size()) return false;
    for (int k = 1; k < len; ++k) {
      const auto cb = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      if ((cb & 0xC0) != 0x80) return false;
      c = (c << 6) | (cb & 0x3F);
    }
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kMin[len] || !isScalar(c)) return false;
    out.push_back(c);
    i += static_cast<std::size_t>(len);
  }
  return true;
}

// Whether the core prints this scalar as a character of non-zero width, which a repeat request can copy. C1
// controls, zero-width and combining characters and anything the core may not count as one column or more are not.
bool isRepeatableScalar(std::uint32_t c) {
  if (c < 0xA0 || !isScalar(c)) return false;
  // Zero width in the core's older table though no longer combining or format characters.
  if ((c >= 0x1160 && c <= 0x11FF) || c == 0x200B || c == 0x06DE) return false;
  if (utf8proc_charwidth(static_cast<utf8proc_int32_t>(c)) <= 0) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return false;
    default:
      return true;
  }
}

bool isControlOnly(const std::vector<std::uint32_t>& scalars) {
  if (scalars.empty()) return false;
  return std::all_of(scalars.begin(), scalars.end(), [](std::uint32_t c) { return c < 0x20 || c == 0x7F; });
}

VTermModifier toVTermMods(std::uint16_t mods) {
  int m = VTERM_MOD_NONE;
  if (mods & TerminalKeyMods::shift) m |= VTERM_MOD_SHIFT;
  if (mods & TerminalKeyMods::alt) m |= VTERM_MOD_ALT;
  if (mods & TerminalKeyMods::ctrl) m |= VTERM_MOD_CTRL;
  return static_cast<VTermModifier>(m);
}

std::optional<VTermKey> toVTermKey(TerminalKey key) {
  switch (key) {
    case TerminalKey::character: return std::nullopt;
    case TerminalKey::enter: return VTERM_KEY_ENTER;
    case TerminalKey::tab: return VTERM_KEY_TAB;
    case TerminalKey::backspace: return VTERM_KEY_BACKSPACE;
    case TerminalKey::escape: return VTERM_KEY_ESCAPE;
    case TerminalKey::up: return VTERM_KEY_UP;
    case TerminalKey::down: return VTERM_KEY_DOWN;
    case TerminalKey::left: return VTERM_KEY_LEFT;
    case TerminalKey::right: return VTERM_KEY_RIGHT;
    case TerminalKey::home: return VTERM_KEY_HOME;
    case TerminalKey::end: return VTERM_KEY_END;
    case TerminalKey::pageUp: return VTERM_KEY_PAGEUP;
    case TerminalKey::pageDown: return VTERM_KEY_PAGEDOWN;
    case TerminalKey::insert: return VTERM_KEY_INS;
    case TerminalKey::deleteKey: return VTERM_KEY_DEL;
    default: break;
  }
  const int n = static_cast<int>(key) - static_cast<int>(TerminalKey::f1) + 1;
  return static_cast<VTermKey>(VTERM_KEY_FUNCTION(n));
}

// A snapshot cell from what the core stores; `covered` marks the column under a wide character's right half.
// `blank` shows the cell without its character (hidden text, or half of a wide character the other half of which
// was written over).
TerminalCell makeCell(const VTermState* state, const std::uint32_t* chars, int maxChars, VTermColor fg,
                      VTermColor bg, bool bold, bool italic, bool inverse, bool wide, bool covered, bool blank,
                      TerminalColor defaultFg) {
  TerminalCell out = TerminalCell::blank(defaultFg);
  if (covered) {
    out.width = 0;
  } else {
    out.width = wide ? 2 : 1;
    if (!blank && chars[0] != 0 && chars[0] != kRightHalf) {
      std::string text;
      for (int k = 0; k < maxChars && chars[k] != 0; ++k) {
        if (isScalar(chars[k])) platform::appendUtf8(text, static_cast<char32_t>(chars[k]));
      }
      if (!text.empty()) out.character = std::move(text);
    }
  }
  if (!VTERM_COLOR_IS_DEFAULT_FG(&fg)) {
    out.fg = toColor(state, fg);
    out.foregroundIsDefault = false;
  }
  if (!VTERM_COLOR_IS_DEFAULT_BG(&bg)) out.bg = toColor(state, bg);
  out.bold = bold;
  out.italic = italic;
  out.inverse = inverse;
  return out;
}

}  // namespace terminal_emulator_detail

using namespace terminal_emulator_detail;

// libvterm callbacks; `user` is the emulator.
struct TerminalEmulator::Callbacks {
  static TerminalEmulator* self(void* user) { return static_cast<TerminalEmulator*>(user); }

  static int damage(VTermRect rect, void* user) {
    auto* e = self(user);
    if (!e) return 1;
    // Most damage is one character printed away from the first column: mark its row and note where it went.
    const int row = rect.start_row;
    const int width = rect.end_col - rect.start_col;
    if (rect.end_row == row + 1 && row >= 0 && static_cast<std::size_t>(row) < e->dirtyRows_.size() &&
        rect.start_col > 0 && (width == 1 || width == 2) && !e->rewrapping_ && !e->resizing_) {
      e->dirtyRows_[static_cast<std::size_t>(row)] = 1;
      // The row's uniform end is moved past the run of characters when the run ends (noteGlyphRun()).
      e->glyphRunOpen_ = true;
      e->glyphValid_ = true;
      e->glyphRow_ = row;
      e->glyphStart_ = rect.start_col;
      e->glyphEnd_ = rect.end_col;
      return 1;
    }
    return otherDamage(rect, e);
  }
  // Kept apart so that the common case above stays a leaf function.
  [[gnu::noinline]] static int otherDamage(VTermRect rect, TerminalEmulator* e) {
    e->noteGlyphRun();
    const int row = rect.start_row;
    if (rect.end_row == row + 1 && row >= 0 && static_cast<std::size_t>(row) < e->dirtyRows_.size() &&
        !e->rewrapping_ && !e->resizing_ && !e->uniformUnsure_) {
      e->dirtyRows_[static_cast<std::size_t>(row)] = 1;
      const int width = rect.end_col - rect.start_col;
      if (rect.start_col == 0 && rect.end_col >= e->cols_ && e->cols_ == e->trackCols_ &&
          static_cast<std::size_t>(row) < e->joins().size()) {
        // A row erased whole (the one a scroll brings in): one cell repeated, starting a line of its own.
        e->uniformFrom_[static_cast<std::size_t>(row)] = 0;
        e->joins()[static_cast<std::size_t>(row)] = 0;
        return 1;
      }
      if (rect.start_col == 0 && (width == 1 || width == 2) && rect.end_col < e->cols_) {
        // A character at the first column.
        auto& uniform = e->uniformFrom_[static_cast<std::size_t>(row)];
        if (uniform < rect.end_col) uniform = static_cast<std::uint16_t>(rect.end_col);
        e->trackDamage(rect.start_row, rect.end_row, rect.start_col, rect.end_col);
        return 1;
      }
    }
    e->markRows(rect.start_row, rect.end_row);
    e->noteUniformDamage(rect.start_row, rect.end_row, rect.start_col, rect.end_col);
    e->trackDamage(rect.start_row, rect.end_row, rect.start_col, rect.end_col);
    return 1;
  }
  static int moverect(VTermRect dest, VTermRect src, void* user) {
    if (auto* e = self(user)) {
      e->noteGlyphRun();
      e->markRows(dest.start_row, dest.end_row);
      e->noteUniformMove(dest, src);
      if (src.start_col == dest.start_col && src.end_col == dest.end_col) {
        e->trackMove(dest.start_row, dest.end_row, src.start_row, dest.start_col, dest.end_col);
      }
    }
    return 1;
  }
  static int movecursor(VTermPos pos, VTermPos, int, void* user) {
    if (auto* e = self(user)) {
      e->noteGlyphRun();
      e->trackCursor(pos.row, pos.col);
    }
    return 1;
  }
  static int settermprop(VTermProp prop, VTermValue* val, void* user) {
    auto* e = self(user);
    if (!e || !val) return 1;
    switch (prop) {
      case VTERM_PROP_CURSORVISIBLE: e->cursorVisible_ = val->boolean != 0; break;
      case VTERM_PROP_ALTSCREEN:
        e->altScreen_ = val->boolean != 0;
        if (e->altScreen_) std::fill(e->joinsAlt_.begin(), e->joinsAlt_.end(), std::uint16_t{0});
        e->glyphValid_ = false;
        e->viewportOffset_ = 0;
        e->forgetUniformEnds();
        e->markAll();
        break;
      case VTERM_PROP_TITLE:
        e->title_ = val->string ? std::string(val->string) : std::string();
        e->titleChanged_ = true;
        break;
      case VTERM_PROP_MOUSE: e->mouseMode_ = val->number; break;
      default: break;
    }
    return 1;
  }
  static int bell(void*) { return 1; }
  static int resize(int, int, void* user) {
    if (auto* e = self(user)) e->markAll();
    return 1;
  }
  static int pushline(int cols, const VTermScreenCell* cells, void* user) {
    auto* e = self(user);
    if (!e) return 0;
    // libvterm pushes the top rows in order before it moves the others up.
    std::uint16_t joins = 0;
    if (e->pushIndex_ < e->joinsMain_.size()) joins = e->joinsMain_[e->pushIndex_];
    // Where the row is one cell repeated to its end, which saves looking through its blank end cell by cell.
    int uniform = cols;
    if (!e->rewrapping_ && !e->resizing_ && !e->altScreen_ && cols == e->cols_) {
      e->noteGlyphRun();
      if (e->pushIndex_ < e->uniformFrom_.size()) uniform = e->uniformFrom_[e->pushIndex_];
    }
    ++e->pushIndex_;
    const bool dropped = e->scrollback_.push(cells, cols, joins, uniform);
    if (e->viewportOffset_ > 0) {
      // Keep the lines the user is looking at in place while new output scrolls in below.
      if (!dropped) e->viewportOffset_ = std::min(e->viewportOffset_ + 1, e->scrollback_.size());
      e->markAll();
    }
    return 1;
  }
  static int popline(int cols, VTermScreenCell* cells, void* user) {
    auto* e = self(user);
    if (!e || e->noPopline_) return 0;
    VTermScreenCell blank{};
    vterm_state_get_default_colors(e->state_, &blank.fg, &blank.bg);
    blank.width = 1;
    std::uint16_t joins = 0;
    if (!e->scrollback_.popNewest(cells, cols, blank, &joins)) return 0;
    // A wide character that a narrower row now ends in the middle of is handed over one column wide (it shows blank
    // either way): libvterm's screen layer would write its right half past the row.
    if (cols > 0 && cells[cols - 1].width == 2) cells[cols - 1].width = 1;
    e->popped_.push_back(joins);
    e->viewportOffset_ = std::min(e->viewportOffset_, e->scrollback_.size());
    return 1;
  }
  static void output(const char* s, size_t len, void* user) {
    auto* e = self(user);
    if (!e || !s || len == 0) return;
    (e->capture_ ? *e->capture_ : e->responses_).append(s, len);
  }
  static int osc(const char* command, size_t len, void* user) {
    auto* e = self(user);
    if (!e || !command) return 0;
    std::string_view text(command, len);
    if (text.substr(0, 5) == "7501;") {
      bool bel = true;
      if (!e->statusTerminators_.empty()) {
        bel = e->statusTerminators_.front();
        e->statusTerminators_.pop_front();
      }
      // Queries are answered, valid reports delivered; anything else is logged and dropped by the parser.
      auto handled = ProgramStatusSequence::handle(text.substr(5), bel);
      e->responses_ += handled.answer;
      if (handled.report) e->statusEvents_.push_back(TerminalStatusEvent::makeReport(std::move(*handled.report)));
      return 1;
    }
    if (text == "133;A" || text.substr(0, 6) == "133;A;") {
      e->statusEvents_.push_back(TerminalStatusEvent::makePromptStart());
      return 1;
    }
    return 0;
  }
};

TerminalEmulator::TerminalEmulator(std::uint16_t cols, std::uint16_t rows, CellStore store)
    : cols_(gridColumns(cols)), rows_(rows) {
  static const VTermScreenCallbacks screenCallbacks = {
      &Callbacks::damage, &Callbacks::moverect, &Callbacks::movecursor, &Callbacks::settermprop,
      &Callbacks::bell,   &Callbacks::resize,   &Callbacks::pushline,   &Callbacks::popline,
  };
  static const VTermParserCallbacks fallbacks = {nullptr, nullptr, nullptr, nullptr, &Callbacks::osc, nullptr, nullptr};
  vt_ = vterm_new(std::max<int>(rows, 1), cols_);
  vterm_set_utf8(vt_, 1);
  state_ = vterm_obtain_state(vt_);
  // Damage comes as it happens, cell by cell, so the rows a line of text runs on into can be followed.
  grid_ = std::make_unique<TerminalCellGrid>(vt_, store == CellStore::library ? TerminalCellGrid::Kind::library
                                                                          : TerminalCellGrid::Kind::own);
  vterm_output_set_callback(vt_, &Callbacks::output, this);
  grid_->setCallbacks(&screenCallbacks, this);
  grid_->setUnrecognisedFallbacks(&fallbacks, this);
  grid_->enableAltScreen();
  grid_->reset(true);
  dirtyRows_.assign(rows_, 0);
  forgetUniformEnds();
  dirtyAll_ = true;
  joinsMain_.assign(std::max<int>(rows_, 1), 0);
  joinsAlt_.assign(std::max<int>(rows_, 1), 0);
  trackCols_ = std::max<int>(cols_, 1);
}

TerminalEmulator::~TerminalEmulator() {
  if (widthProbe_) vterm_free(widthProbe_);
  if (vt_) {
    grid_->setCallbacks(nullptr, nullptr);
    grid_->setUnrecognisedFallbacks(nullptr, nullptr);
    vterm_output_set_callback(vt_, nullptr, nullptr);
    grid_.reset();
    vterm_free(vt_);
  }
}

void TerminalEmulator::markRows(int startRow, int endRow) {
  startRow = std::max(startRow, 0);
  endRow = std::min(endRow, static_cast<int>(dirtyRows_.size()));
  if (startRow < endRow) std::memset(dirtyRows_.data() + startRow, 1, static_cast<std::size_t>(endRow - startRow));
}

// What a damaged rectangle tells of the rows' uniform ends: an erase across the whole width leaves a row of one
// cell repeated; one from a column to the end (wider than a character) leaves the row uniform from that column;
// anything else was written up to its end column.
void TerminalEmulator::noteUniformDamage(int startRow, int endRow, int startCol, int endCol) {
  const int cols = cols_;
  const int from = std::max(startRow, 0);
  const int to = std::min(endRow, static_cast<int>(uniformFrom_.size()));
  for (int r = from; r < to; ++r) {
    auto& uniform = uniformFrom_[static_cast<std::size_t>(r)];
    if (uniformUnsure_ || rewrapping_ || resizing_) {
      uniform = static_cast<std::uint16_t>(cols);
    } else if (startCol <= 0 && endCol >= cols) {
      uniform = 0;
    } else if (endCol >= cols && endCol - startCol > 2) {
      uniform = static_cast<std::uint16_t>(std::max(startCol, 0));
    } else {
      uniform = static_cast<std::uint16_t>(std::min(std::max<int>(endCol, uniform), cols));
    }
  }
}

// Rows moved whole keep their uniform ends; rows that part of another row was moved into are read whole.
void TerminalEmulator::noteUniformMove(const VTermRect& dest, const VTermRect& src) {
  const int size = static_cast<int>(uniformFrom_.size());
  const int count = dest.end_row - dest.start_row;
  const bool whole = !uniformUnsure_ && !rewrapping_ && !resizing_ && dest.start_col <= 0 && dest.end_col >= cols_ &&
                     src.start_col == dest.start_col && src.end_col == dest.end_col && count > 0 &&
                     dest.start_row >= 0 && src.start_row >= 0 && dest.end_row <= size && src.start_row + count <= size;
  if (!whole) {
    for (int r = std::max(dest.start_row, 0); r < std::min(dest.end_row, size); ++r) {
      uniformFrom_[static_cast<std::size_t>(r)] = static_cast<std::uint16_t>(cols_);
    }
    return;
  }
  moveRowRecords(uniformFrom_, dest.start_row, src.start_row, count);
}

void TerminalEmulator::forgetUniformEnds() {
  uniformFrom_.assign(rows_, cols_);
  glyphRunOpen_ = false;
}

// Characters printed one after the other advance along one row (anything else moves the cursor, damages more than a
// character, or starts at the first column, and ends the run first), so the last one's end column is the run's.
void TerminalEmulator::noteGlyphRun() {
  if (!glyphRunOpen_) return;
  glyphRunOpen_ = false;
  if (glyphRow_ < 0 || static_cast<std::size_t>(glyphRow_) >= uniformFrom_.size()) return;
  auto& uniform = uniformFrom_[static_cast<std::size_t>(glyphRow_)];
  if (uniformUnsure_) {
    uniform = static_cast<std::uint16_t>(cols_);
  } else {
    uniform = static_cast<std::uint16_t>(std::min<int>(std::max<int>(glyphEnd_, uniform), cols_));
  }
}

// A character printed lands as a damaged rectangle one row high and one or two columns wide. When it lands at the
// first column right after one that reached the last column (or stopped one short of it, where a wide character
// did not fit), and nothing moved the cursor in between, the text ran on into this row. A rectangle across the whole
// width (an erase, or the rows a scroll left behind) starts its rows anew.
void TerminalEmulator::trackDamage(int startRow, int endRow, int startCol, int endCol) {
  // A resize damages rows it filled (with lines taken back from the scrollback) as well as blank ones.
  if (rewrapping_ || resizing_) return;
  auto& rows = joins();
  const int width = endCol - startCol;
  if (endRow - startRow == 1 && (width == 1 || width == 2) && !(startCol == 0 && endCol >= trackCols_)) {
    if (glyphValid_ && startCol == 0 && trackCols_ >= 2 && glyphEnd_ >= trackCols_ - 1 && startRow >= 0 &&
        static_cast<std::size_t>(startRow) < rows.size()) {
      rows[static_cast<std::size_t>(startRow)] = static_cast<std::uint16_t>(glyphEnd_);
    }
    glyphValid_ = true;
    glyphRow_ = startRow;
    glyphStart_ = startCol;
    glyphEnd_ = endCol;
    return;
  }
  if (startCol == 0 && endCol >= trackCols_) {
    const int from = std::max(startRow, 0);
    const int to = std::min(endRow, static_cast<int>(rows.size()));
    for (int r = from; r < to; ++r) rows[static_cast<std::size_t>(r)] = 0;
  }
}

// Rows moved whole (a scroll) take their record with them.
void TerminalEmulator::trackMove(int destStart, int destEnd, int srcStart, int startCol, int endCol) {
  pushIndex_ = 0;
  if (rewrapping_ || startCol != 0 || endCol < trackCols_) return;
  auto& rows = joins();
  const int size = static_cast<int>(rows.size());
  const int count = destEnd - destStart;
  if (count <= 0 || destStart < 0 || srcStart < 0 || destEnd > size || srcStart + count > size) return;
  moveRowRecords(rows, destStart, srcStart, count);
}

// A cursor anywhere but where printing the last character left it (just after it, or on it while a wrap is pending
// at the last column) ends the run of text. A carriage return from just after a character at the first column is
// such a move: the next character a line feed at the bottom brings to that column starts a line of its own.
void TerminalEmulator::trackCursor(int row, int col) {
  if (glyphValid_ && !(row == glyphRow_ && col == std::min(glyphEnd_, cols_ - 1))) glyphValid_ = false;
}

void TerminalEmulator::write(std::string_view bytes) {
  // The core is fed in bounded slices: one write of a few megabytes of text (a drained output flood) crashes it.
  // Escape sequences split between slices are continued by the core; a UTF-8 sequence is not (libvterm drops one
  // that a write ends inside of), so a slice never ends inside one.
  while (!bytes.empty()) {
    std::size_t n = std::min(bytes.size(), kMaxWriteSlice);
    if (n < bytes.size()) {
      std::size_t k = n;
      while (k > 0 && n - k < 3 && (static_cast<unsigned char>(bytes[k]) & 0xC0) == 0x80) --k;
      if (k != n && k > 0 && (static_cast<unsigned char>(bytes[k]) & 0xC0) == 0xC0) n = k;
    }
    vterm_input_write(vt_, bytes.data(), n);
    bytes.remove_prefix(n);
  }
}

void TerminalEmulator::writeEdited(std::string_view bytes, const std::vector<Edit>& edits, std::size_t shift) {
  std::size_t from = 0;
  for (const Edit& edit : edits) {
    const std::size_t at = edit.at + shift;
    const std::size_t first = at + 1 - static_cast<std::size_t>(edit.drop);
    if (first < from || at >= bytes.size() || first > at + 1) continue;
    if (edit.drop > 0) {
      write(bytes.substr(from, first - from));
    } else {
      if (edit.keepMainScreen) {
        // The core holds the sequence up to its final byte; reading its screen does not disturb that.
        write(bytes.substr(from, at - from));
        from = at;
        keepMainScreen();
      }
      write(bytes.substr(from, at - from + (edit.cancel ? 0 : 1)));
      if (edit.cancel) write(std::string_view(&kCancel, 1));
    }
    if (!edit.insert.empty()) write(edit.insert);
    if (edit.fix != Fix::none) runFix(edit);
    from = at + 1;
  }
  write(bytes.substr(from));
}

// Mends that depend on where the core's cursor is. libvterm keeps a pending wrap after a wide character in the
// last two columns with the cursor on the character's first column, where xterm has it on the last column; and it
// keeps a wrap pending over a line erase, which xterm cancels.
void TerminalEmulator::runFix(const Edit& edit) {
  if (edit.fix == Fix::resetRegion) {
    if (regionResetPending_) writeRegionReset();
    return;
  }
  if (edit.fix == Fix::repeatWide) {
    // As many columns as the characters take, but only whole pairs of what is left of the row: libvterm puts a wide
    // character at the row's last column too, half past its end, and writes through a null pointer there.
    VTermPos pos;
    vterm_state_get_cursorpos(state_, &pos);
    const VTermLineInfo* line = vterm_state_get_lineinfo(state_, pos.row);
    const int width = line && line->doublewidth ? cols_ / 2 : cols_;
    const int left = std::max(width - pos.col, 0);
    const long columns = std::min<long>(2L * std::max(edit.count, 1), left - left % 2);
    if (columns > 0) write("\x1b[" + std::to_string(columns) + "b");
    return;
  }
  if (edit.fix == Fix::clampCursor) {
    // libvterm restores a cursor saved before the grid shrank where it was, past the rows it has now, and reads and
    // writes past them from there.
    VTermPos pos;
    vterm_state_get_cursorpos(state_, &pos);
    const int rows = std::max<int>(rows_, 1);
    if (pos.row >= rows || pos.col >= cols_) write(cursorTo(std::min(pos.row, rows - 1), std::min<int>(pos.col, cols_ - 1)));
    return;
  }
  if (edit.fix == Fix::leaveAlternate) {
    restoreMainScreen();
    return;
  }
  if (edit.fix == Fix::clearScrollback) {
    scrollback_.clear();
    viewportOffset_ = 0;
    markAll();
    return;
  }
  VTermPos pos;
  vterm_state_get_cursorpos(state_, &pos);
  bool onWideAtEnd = false;
  if (edit.afterWide && pos.col == cols_ - 2) {
    VTermScreenCell cell;
    onWideAtEnd = grid_->cell(pos, &cell) && cell.width == 2;
  }
  std::string out;
  if (onWideAtEnd) out += "\x1b[C";
  out += "\x1b[";
  if (edit.count > 0) out += std::to_string(edit.count);
  out += edit.fix == Fix::eraseLine ? 'K' : 'Z';
  // Stepping back and forth cancels the pending wrap and leaves the cursor where it was.
  if (edit.fix == Fix::eraseLine && !onWideAtEnd && pos.col == cols_ - 1 && pos.col > 0) out += "\b\x1b[C";
  write(out);
}

// The number of columns the core gives a character: learnt from a one-row core of our own, as libvterm does not
// publish its width table.
int TerminalEmulator::coreWidth(std::uint32_t c) {
  if (c < 0x1100 || !isScalar(c)) return 1;
  if (const auto it = widths_.find(c); it != widths_.end()) return it->second;
  if (!widthProbe_) {
    widthProbe_ = vterm_new(1, 4);
    vterm_set_utf8(widthProbe_, 1);
    vterm_screen_reset(vterm_obtain_screen(widthProbe_), 1);
  }
  // After a base character, so that a combining one joins it instead of standing alone.
  std::string bytes = "\r\x1b[Ka";
  platform::appendUtf8(bytes, static_cast<char32_t>(c));
  vterm_input_write(widthProbe_, bytes.data(), bytes.size());
  VTermScreenCell cell;
  int width = 1;
  if (vterm_screen_get_cell(vterm_obtain_screen(widthProbe_), VTermPos{0, 1}, &cell) && cell.chars[0] == c) {
    width = cell.width;
  }
  if (widths_.size() >= kMaxWidthsKept) widths_.clear();
  widths_.emplace(c, static_cast<std::uint8_t>(width));
  return width;
}

void TerminalEmulator::feed(std::string_view bytes) {
  resetScrollRegionAtGround();
  // What an earlier chunk left unfinished (an operating system command, or a UTF-8 sequence) goes first.
  const bool wasHolding = !held_.empty();
  std::string joined;
  std::string_view buffer = bytes;
  std::size_t before = 0;
  if (wasHolding || !utf8Tail_.empty()) {
    joined = wasHolding ? std::move(held_) : std::move(utf8Tail_);
    held_.clear();
    utf8Tail_.clear();
    before = joined.size();
    joined.append(bytes);
    buffer = joined;
  }
  std::vector<Edit> edits;
  std::size_t holdFrom = std::string::npos;
  scan(bytes, holdFrom, edits);
  // A command open since an earlier chunk is held from its start.
  if (holdFrom != std::string::npos) holdFrom = (wasHolding && holdFrom == 0) ? 0 : holdFrom + before;

  std::size_t end = buffer.size();
  if (holdFrom != std::string::npos && !holdingOverflowed_) {
    if (wasHolding && holdFrom == 0 && buffer.size() > kMaxHeldCommand) {
      // Too long to be a command we read: let the core have it as it comes.
      holdingOverflowed_ = true;
    } else {
      end = holdFrom;
    }
  } else if (scanState_ == Scan::ground && textPending_ > 0) {
    end = buffer.size() - std::min<std::size_t>(static_cast<std::size_t>(textHave_), buffer.size());
  }
  writeEdited(buffer.substr(0, end), edits, before);
  // The alternate screen ended some other way (a reset) or never came: the copy of the main screen has no use.
  if (mainScreen_ && !altScreen_) mainScreen_.reset();
  noteGlyphRun();
  uniformUnsure_ = false;
  if (end < buffer.size()) {
    std::string& keep = holdFrom != std::string::npos && end == holdFrom ? held_ : utf8Tail_;
    keep.assign(buffer.substr(end));
  }
  statusTerminators_.clear();
}

void TerminalEmulator::applyPrivateMode(bool on) {
  for (int p : csiParams_) setMode(p, on);
}

void TerminalEmulator::resetModes() {
  modeAppCursor_ = modeSgrMouse_ = modeAltScroll_ = modeUrxvtMouse_ = modeSgrPixels_ = modeBracketedPaste_ =
      modeSyncOutput_ = false;
}

std::optional<bool> TerminalEmulator::mode(int decMode) const {
  switch (decMode) {
    case 1: return modeAppCursor_;
    case 1006: return modeSgrMouse_;
    case 1007: return modeAltScroll_;
    case 1015: return modeUrxvtMouse_;
    case 1016: return modeSgrPixels_;
    case 2004: return modeBracketedPaste_;
    case 2026: return modeSyncOutput_;
    case 25: return cursorVisible_;
    case 1049: case 1047: case 47: return altScreen_;
    default: return std::nullopt;
  }
}

void TerminalEmulator::setMode(int decMode, bool on) {
  switch (decMode) {
    case 1: modeAppCursor_ = on; break;
    case 1006: modeSgrMouse_ = on; break;
    case 1007: modeAltScroll_ = on; break;
    case 1015: modeUrxvtMouse_ = on; break;
    case 1016: modeSgrPixels_ = on; break;
    case 2004: modeBracketedPaste_ = on; break;
    case 2026: modeSyncOutput_ = on; break;
    default: break;
  }
}

bool TerminalEmulator::extendedMouseFormatActive() const {
  return modeSgrMouse_ || modeUrxvtMouse_ || modeSgrPixels_;
}

void TerminalEmulator::resize(std::uint16_t cols, std::uint16_t rows) {
  if (cols == 0 || rows == 0) return;
  cols = gridColumns(cols);
  // Text is wrapped anew on the main screen only, and not while a sequence is half read (the core would take what
  // is sent to it for the rest of that sequence).
  if (cols != cols_ && !altScreen_ && scanState_ == Scan::ground && held_.empty()) {
    rewrap(cols, rows);
  } else {
    // The core cuts the main screen kept behind the alternate one to the new size; the copy is put back instead.
    if (altScreen_ && mainScreen_ && (cols != cols_ || rows != rows_)) mainScreen_->resized = true;
    resizeKeepingRows(cols, rows);
  }
  glyphValid_ = false;
  wrapMayPend_ = false;
  dirtyRows_.assign(rows_, 0);
  forgetUniformEnds();
  viewportOffset_ = std::min(viewportOffset_, scrollback_.size());
  regionResetPending_ = true;
  resetScrollRegionAtGround();
  markAll();
}

// The whole screen scrolls after a resize, as in xterm: libvterm keeps the scroll region set for the old size, and
// one reaching past the new bottom makes it write past its rows when it scrolls. The region is reset (which homes the
// cursor) and the cursor put back, once the core is between sequences.
void TerminalEmulator::resetScrollRegionAtGround() {
  // The core is between sequences when this layer is, or when it holds the sequence still open.
  const bool coreBetween = held_.empty() ? scanState_ == Scan::ground : !holdingOverflowed_;
  if (!regionResetPending_ || !coreBetween) return;
  writeRegionReset();
}

void TerminalEmulator::writeRegionReset() {
  regionResetPending_ = false;
  VTermPos pos;
  vterm_state_get_cursorpos(state_, &pos);
  const std::string reset = "\x1b[r" + cursorTo(pos.row, pos.col);
  vterm_input_write(vt_, reset.data(), reset.size());
}

// libvterm's own resize: fewer rows push the top ones into the scrollback, more rows take lines back from it, and a
// row keeps its first columns. A row that ran on from a longer one no longer does.
void TerminalEmulator::resizeKeepingRows(std::uint16_t cols, std::uint16_t rows) {
  const std::size_t span = std::max<std::size_t>(rows_, rows);
  joinsMain_.resize(span, 0);
  joinsAlt_.resize(span, 0);
  trackCols_ = std::min<int>(cols_, cols);
  popped_.clear();
  pushIndex_ = 0;
  cols_ = cols;
  rows_ = rows;
  resizing_ = true;
  vterm_set_size(vt_, rows, cols);
  grid_->flushDamage();
  resizing_ = false;
  // The lines taken back stand at the top, the first one taken lowest.
  for (std::size_t i = 0; i < popped_.size() && i < joinsMain_.size(); ++i) {
    joinsMain_[i] = popped_[popped_.size() - 1 - i];
  }
  popped_.clear();
  joinsMain_.resize(rows, 0);
  joinsAlt_.resize(rows, 0);
  for (auto* list : {&joinsMain_, &joinsAlt_}) {
    for (auto& j : *list) {
      if (j > cols) j = 0;
    }
  }
  trackCols_ = cols;
}

}  // namespace orvek

#include "App/TerminalCore/TerminalEmulator.h"
#include "App/TerminalCore/ProgramStatusSequence.h"
#include "App/TerminalCore/TerminalRedrawPlanner.h"
#include "Platform/Text.h"

#include <utf8proc.h>
#include <vterm.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace orvek {

namespace {

constexpr std::size_t kMaxHeldCommand = 16384;
constexpr std::size_t kMaxWriteSlice = 64 * 1024;
constexpr char kCancel = 0x18;
constexpr std::uint32_t kRightHalf = 0xFFFFFFFFu;
constexpr std::size_t kMaxWidthsKept = 4096;

TerminalColor toColor(const VTermScreen* screen, VTermColor color) {
  vterm_screen_convert_color_to_rgb(screen, &color);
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
TerminalCell makeCell(const VTermScreen* screen, const std::uint32_t* chars, int maxChars, VTermColor fg,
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
    out.fg = toColor(screen, fg);
    out.foregroundIsDefault = false;
  }
  if (!VTERM_COLOR_IS_DEFAULT_BG(&bg)) out.bg = toColor(screen, bg);
  out.bold = bold;
  out.italic = italic;
  out.inverse = inverse;
  return out;
}

}  // namespace

// Writes a snapshot cell in place, as makeCell builds it, from what vterm_screen_get_cell gave. Colours are converted
// once per distinct value met in a row run (most cells of a screen share a few), and the cell's storage is reused.
class CellWriter {
 public:
  CellWriter(const VTermScreen* screen, TerminalColor defaultFg) : screen_(screen), defaultFg_(defaultFg) {}
  TerminalColor defaultForeground() const { return defaultFg_; }

  [[gnu::always_inline]] void write(TerminalCell& out, const VTermScreenCell& cell, bool wide, bool covered,
                                    bool blank) {
    if (covered) {
      out.width = 0;
      setSpace(out.character);
    } else {
      out.width = wide ? 2 : 1;
      const std::uint32_t c0 = cell.chars[0];
      if (blank || c0 == 0 || c0 == kRightHalf) {
        setSpace(out.character);
      } else if (c0 < 0x80 && cell.chars[1] == 0) {
        const char ch = static_cast<char>(c0);
        if (out.character.size() == 1) {
          out.character[0] = ch;
        } else {
          out.character.assign(1, ch);
        }
      } else {
        char text[VTERM_MAX_CHARS_PER_CELL * 4];
        std::size_t n = 0;
        for (int k = 0; k < VTERM_MAX_CHARS_PER_CELL && cell.chars[k] != 0; ++k) {
          const std::uint32_t c = cell.chars[k];
          if (!isScalar(c)) continue;
          if (c < 0x80) {
            text[n++] = static_cast<char>(c);
          } else if (c < 0x800) {
            text[n++] = static_cast<char>(0xC0 | (c >> 6));
            text[n++] = static_cast<char>(0x80 | (c & 0x3F));
          } else if (c < 0x10000) {
            text[n++] = static_cast<char>(0xE0 | (c >> 12));
            text[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            text[n++] = static_cast<char>(0x80 | (c & 0x3F));
          } else {
            text[n++] = static_cast<char>(0xF0 | (c >> 18));
            text[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            text[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            text[n++] = static_cast<char>(0x80 | (c & 0x3F));
          }
        }
        if (n == 0) {
          setSpace(out.character);
        } else {
          out.character.assign(text, n);
        }
      }
    }
    if (VTERM_COLOR_IS_DEFAULT_FG(&cell.fg)) {
      out.fg = defaultFg_;
      out.foregroundIsDefault = true;
    } else {
      out.fg = convert(cell.fg, fg_);
      out.foregroundIsDefault = false;
    }
    if (VTERM_COLOR_IS_DEFAULT_BG(&cell.bg)) {
      out.bg.reset();
    } else {
      out.bg = convert(cell.bg, bg_);
    }
    out.bold = cell.attrs.bold;
    out.italic = cell.attrs.italic;
    out.inverse = cell.attrs.reverse;
  }

 private:
  struct Cached {
    bool valid = false;
    std::uint32_t key = 0;
    TerminalColor rgb;
  };

  static void setSpace(std::string& s) {
    if (s.size() == 1) {
      s[0] = ' ';
    } else {
      s.assign(1, ' ');
    }
  }

  TerminalColor convert(const VTermColor& color, Cached& cached) {
    std::uint32_t key;
    static_assert(sizeof(VTermColor) == sizeof(key));
    std::memcpy(&key, &color, sizeof key);
    if (!cached.valid || cached.key != key) {
      cached.valid = true;
      cached.key = key;
      cached.rgb = toColor(screen_, color);
    }
    return cached.rgb;
  }

  const VTermScreen* screen_;
  TerminalColor defaultFg_;
  Cached fg_;
  Cached bg_;
};


namespace {

// Moves the records of `count` rows from `src` to `dest` (rows moved whole by a scroll take their records along).
template <typename T>
void moveRowRecords(std::vector<T>& records, int dest, int src, int count) {
  const auto first = records.begin() + src;
  if (dest < src) {
    std::copy(first, first + count, records.begin() + dest);
  } else if (dest > src) {
    std::copy_backward(first, first + count, records.begin() + dest + count);
  }
}

}  // namespace

struct TerminalEmulator::MainScreenCopy {
  int cols = 0;
  int rows = 0;
  std::vector<VTermScreenCell> cells;  // row after row
  std::vector<std::uint16_t> joins;    // per row, as joinsMain_
  VTermPos cursor{0, 0};
  bool pendingWrap = false;
  // The grid's size changed while the alternate screen was shown.
  bool resized = false;
};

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

TerminalEmulator::TerminalEmulator(std::uint16_t cols, std::uint16_t rows) : cols_(gridColumns(cols)), rows_(rows) {
  static const VTermScreenCallbacks screenCallbacks = {
      &Callbacks::damage, &Callbacks::moverect, &Callbacks::movecursor, &Callbacks::settermprop,
      &Callbacks::bell,   &Callbacks::resize,   &Callbacks::pushline,   &Callbacks::popline,
  };
  static const VTermParserCallbacks fallbacks = {nullptr, nullptr, nullptr, nullptr, &Callbacks::osc, nullptr, nullptr};
  vt_ = vterm_new(std::max<int>(rows, 1), cols_);
  vterm_set_utf8(vt_, 1);
  state_ = vterm_obtain_state(vt_);
  screen_ = vterm_obtain_screen(vt_);
  vterm_output_set_callback(vt_, &Callbacks::output, this);
  vterm_screen_set_callbacks(screen_, &screenCallbacks, this);
  vterm_screen_set_unrecognised_fallbacks(screen_, &fallbacks, this);
  // Damage as it happens, cell by cell, so the rows a line of text runs on into can be followed.
  vterm_screen_set_damage_merge(screen_, VTERM_DAMAGE_CELL);
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);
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
    vterm_screen_set_callbacks(screen_, nullptr, nullptr);
    vterm_screen_set_unrecognised_fallbacks(screen_, nullptr, nullptr);
    vterm_output_set_callback(vt_, nullptr, nullptr);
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
    onWideAtEnd = vterm_screen_get_cell(screen_, pos, &cell) && cell.width == 2;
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

// Follows the escape-sequence structure of the bytes: tracks the DEC private modes of this layer and notes where
// an operating system command that is still open at the end began (holdFrom; npos when none is open). Notes the
// sequences the core must not see as they are, and what is sent with or instead of them (edits, positions in
// `bytes`), among them repeat requests (CSI ... b) that arrive while the core has no character to repeat: libvterm
// advances by the width of its last character and would loop forever on a zero width.
void TerminalEmulator::scan(std::string_view bytes, std::size_t& holdFrom, std::vector<Edit>& edits) {
  std::size_t oscStart = std::string::npos;
  if (scanState_ == Scan::osc || scanState_ == Scan::oscEscape) oscStart = 0;
  // Where the sequence still open began (the start of this read when it began in an earlier one).
  std::size_t seqStart = scanState_ == Scan::ground ? std::string::npos : 0;
  const char* data = bytes.data();
  const std::size_t n = bytes.size();
  // A resize that came while a sequence was half read takes effect where this read is between sequences again.
  bool resetWanted = regionResetPending_ && scanState_ != Scan::ground;
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(data[i]);
    if (resetWanted && scanState_ == Scan::ground && i > 0) {
      resetWanted = false;
      Edit edit;
      edit.at = i - 1;
      edit.fix = Fix::resetRegion;
      edits.push_back(std::move(edit));
    }
    switch (scanState_) {
      case Scan::ground: {
        const void* esc = std::memchr(data + i, 0x1b, n - i);
        const std::size_t end = esc ? static_cast<std::size_t>(static_cast<const char*>(esc) - data) : n;
        scanText(data + i, end - i, i, edits);
        if (!esc) {
          i = n;
          break;
        }
        i = end;
        if (textPending_ != 0) {
          // A UTF-8 sequence cut short by the escape prints no character we can vouch for.
          cutShort(i, edits);
          repeatable_ = false;
        }
        seqStart = i;
        scanState_ = Scan::escape;
        break;
      }
      case Scan::escape:
        if (c == '[') {
          scanState_ = Scan::csi;
          csiPrivate_ = csiBang_ = csiOther_ = false;
          csiParams_.assign(1, 0);
          csiColon_.assign(1, 0);
        } else if (c == ']') {
          scanState_ = Scan::osc;
          oscHead_.clear();
          oscStart = i == 0 ? 0 : i - 1;
        } else if (c == 'P' || c == 'X' || c == '^' || c == '_') {
          scanState_ = Scan::string;
        } else if (c == 'c') {
          uniformUnsure_ = true;
          resetModes();
          extras_ = CursorExtras{};
          savedExtras_.reset();
          leftRightMargins_ = false;
          wrapMayPend_ = false;
          scanState_ = Scan::ground;
        } else if (c == 0x18 || c == 0x1a) {
          scanState_ = Scan::ground;
        } else if (c >= 0x20 && c <= 0x2F) {
          escIntermediate_ = static_cast<char>(c);
          scanState_ = Scan::escapeIntermediate;
        } else if (c >= 0x30 && c <= 0x7E) {
          if (c == '7') {
            saveCursorState();
          } else if (c == '8') {
            Edit edit;
            edit.at = i;
            edit.insert = restoreCursorState();
            edit.fix = Fix::clampCursor;
            edits.push_back(std::move(edit));
          } else if (c == 'n' || c == 'o') {
            extras_.shift = c == 'n' ? 2 : 3;
          }
          if (c != '7' && c != '=' && c != '>') wrapMayPend_ = false;
          scanState_ = Scan::ground;
        }
        // Other controls, DEL and bytes above ASCII leave the core waiting for the final byte.
        break;
      case Scan::escapeIntermediate:
        if (c == 0x1b) {
          scanState_ = Scan::escape;
        } else if (c == 0x18 || c == 0x1a) {
          scanState_ = Scan::ground;
        } else if (c >= 0x30 && c <= 0x7E) {
          // Anything but a character set designation (line sizes, the alignment test) may redraw rows in ways
          // the rows' uniform ends cannot follow.
          if (escIntermediate_ < '(' || escIntermediate_ > '+') uniformUnsure_ = true;
          // Designation of a 94-character set to G0-G3.
          if (escIntermediate_ >= '(' && escIntermediate_ <= '+') {
            extras_.charsets[static_cast<std::size_t>(escIntermediate_ - '(')] = static_cast<char>(c);
          } else if (escIntermediate_ == '#') {
            wrapMayPend_ = false;
          }
          scanState_ = Scan::ground;
        } else if (c >= 0x20 && c <= 0x2F) {
          escIntermediate_ = 0;
        }
        break;
      case Scan::csi:
        if (c >= '0' && c <= '9') {
          int& p = csiParams_.back();
          if (p < 100000) p = p * 10 + (c - '0');
        } else if (c == ';' || c == ':') {
          if (csiParams_.size() < 32) {
            csiParams_.push_back(0);
            csiColon_.push_back(c == ':' ? 1 : 0);
          }
        } else if (c == '?') {
          csiPrivate_ = true;
        } else if (c >= 0x3C && c <= 0x3F) {
          csiOther_ = true;
        } else if (c == '!') {
          csiBang_ = true;
        } else if (c >= 0x20 && c <= 0x2F) {
          csiOther_ = true;
        } else if (c >= 0x40 && c <= 0x7E) {
          scanCsiFinal(c, i, edits);
          scanState_ = Scan::ground;
        } else if (c == 0x1b) {
          scanState_ = Scan::escape;
        } else if (c == 0x18 || c == 0x1a) {
          scanState_ = Scan::ground;
        }
        break;
      case Scan::osc:
        if (c == 0x07) {
          oscEnded(true);
          oscStart = std::string::npos;
        } else if (c == 0x1b) {
          scanState_ = Scan::oscEscape;
        } else if (c == 0x18 || c == 0x1a) {
          scanState_ = Scan::ground;
          oscStart = std::string::npos;
        } else if (oscHead_.size() < 8) {
          oscHead_.push_back(static_cast<char>(c));
        }
        break;
      case Scan::oscEscape:
        if (c == '\\') {
          oscEnded(false);
          oscStart = std::string::npos;
        } else {
          // ESC without "\" aborts the command and starts a new sequence with this byte.
          oscStart = std::string::npos;
          seqStart = i == 0 ? 0 : i - 1;
          scanState_ = Scan::escape;
          --i;
        }
        break;
      case Scan::string:
        if (c == 0x1b) scanState_ = Scan::stringEscape;
        else if (c == 0x18 || c == 0x1a) scanState_ = Scan::ground;
        break;
      case Scan::stringEscape:
        if (c == '\\') {
          scanState_ = Scan::ground;
        } else {
          seqStart = i == 0 ? 0 : i - 1;
          scanState_ = Scan::escape;
          --i;
        }
        break;
    }
  }
  // A sequence still open is held from its start, so that the core is between sequences after every read (a resize
  // that reached it in the middle of one made it write past its rows).
  if (scanState_ == Scan::osc || scanState_ == Scan::oscEscape) {
    holdFrom = oscStart;
  } else {
    holdFrom = scanState_ == Scan::ground ? std::string::npos : seqStart;
  }
  if (holdFrom == std::string::npos) holdingOverflowed_ = false;
}

// The final byte `c` (at `at`) of a control sequence whose parameters were collected.
void TerminalEmulator::scanCsiFinal(unsigned char c, std::size_t at, std::vector<Edit>& edits) {
  const bool plain = !csiPrivate_ && !csiOther_ && !csiBang_;
  // Private modes (screen switches, reverse video), selective erases and sequences with intermediates may redraw
  // rows in ways the rows' uniform ends cannot follow.
  if (!plain) uniformUnsure_ = true;
  const int first = csiParams_.front();
  const bool wrapMayPend = wrapMayPend_;
  if (c != 'm') wrapMayPend_ = false;
  Edit edit;
  edit.at = at;
  if (c == 'b') {
    if (!repeatable_) {
      edit.cancel = true;
    } else if (plain && lastPrintedWide_) {
      // libvterm repeats over as many columns as asked, not as many characters (sent where the cursor is known).
      edit.cancel = true;
      edit.fix = Fix::repeatWide;
    }
  } else if (csiPrivate_ && !csiOther_ && !csiBang_ && (c == 'h' || c == 'l')) {
    applyPrivateMode(c == 'h');
    for (int p : csiParams_) {
      if (p == 47 || p == 1047 || p == 1049) {
        // A screen switch: the main screen is kept as it is before the alternate one comes, and put back after it.
        if (c == 'h') {
          edit.keepMainScreen = true;
        } else {
          edit.fix = Fix::leaveAlternate;
        }
      }
      if (p == 3) {
        // Switching between 80 and 132 columns clears the screen (the width itself is the view's).
        edit.insert += "\x1b[H\x1b[2J";
      } else if (p == 47) {
        edit.insert += c == 'h' ? "\x1b[?1047h" : "\x1b[?1047l";
      } else if (p == 69) {
        leftRightMargins_ = c == 'h';
      }
    }
  } else if (csiBang_ && !csiPrivate_ && c == 'p') {
    // Soft reset (DECSTR) clears the cursor-key mode and the graphic rendition.
    modeAppCursor_ = false;
    extras_.concealed = false;
  } else if (plain) {
    switch (c) {
      case 'm': edit.insert = scanSgr(); break;
      case 'K':
        if (wrapMayPend) {
          edit.cancel = true;
          edit.fix = Fix::eraseLine;
        }
        break;
      case 'Z':
        if (wrapMayPend && lastPrintedWide_) {
          edit.cancel = true;
          edit.fix = Fix::backTab;
        }
        break;
      case 'J':
        if (first == 3) edit.fix = Fix::clearScrollback;
        break;
      case 's':
        // A margin request only while left and right margins are on (libvterm always reads it as one, which
        // also homes the cursor).
        if (!leftRightMargins_) {
          saveCursorState();
          edit.cancel = true;
          edit.insert = "\x1b" "7";
        }
        break;
      case 'u':
        if (csiParams_.size() == 1 && first == 0) {
          edit.insert = "\x1b" "8" + restoreCursorState();
          edit.fix = Fix::clampCursor;
        }
        break;
      default: break;
    }
  }
  if (edit.cancel || edit.fix != Fix::none || !edit.insert.empty() || edit.keepMainScreen) {
    edit.count = first;
    edit.afterWide = wrapMayPend && lastPrintedWide_;
    edits.push_back(std::move(edit));
  }
}

// Reads a graphic rendition request for what the core misses; returns the sequence that completes it, or "".
// Hidden text goes to the core as its tenth alternative font (any font a program asks for is replaced by what the
// hidden flag says). A direct colour in the colon form with a colour space slot (38:2:Pi:r:g:b) is sent again in the
// form libvterm reads.
std::string TerminalEmulator::scanSgr() {
  bool touched = false;
  std::optional<std::array<int, 3>> colour[2];
  const std::size_t count = csiParams_.size();
  for (std::size_t i = 0; i < count;) {
    std::size_t next = i + 1;
    while (next < count && csiColon_[next]) ++next;
    const int p = csiParams_[i];
    if (p == 0) {
      extras_.concealed = false;
      colour[0].reset();
      colour[1].reset();
    } else if (p == 8 || p == 28) {
      extras_.concealed = p == 8;
      touched = true;
    } else if (p >= 10 && p <= 19) {
      touched = true;
    } else if (p == 38 || p == 48 || p == 58) {
      auto* slot = p == 58 ? nullptr : &colour[p == 38 ? 0 : 1];
      if (slot) slot->reset();
      if (next > i + 1) {
        // Colon form: 2 then the colour space and r, g, b; libvterm reads the slot as red.
        if (slot && csiParams_[i + 1] == 2 && next - i >= 6) {
          *slot = std::array<int, 3>{std::min(csiParams_[i + 3], 255), std::min(csiParams_[i + 4], 255),
                                     std::min(csiParams_[i + 5], 255)};
        }
      } else if (i + 1 < count) {
        next = std::min(count, i + (csiParams_[i + 1] == 5 ? 3 : csiParams_[i + 1] == 2 ? 5 : 2));
      }
    } else if ((p >= 30 && p <= 39) || (p >= 90 && p <= 97)) {
      colour[0].reset();
    } else if ((p >= 40 && p <= 49) || (p >= 100 && p <= 107)) {
      colour[1].reset();
    }
    i = next;
  }
  std::string out;
  if (touched) out += extras_.concealed ? "\x1b[19m" : "\x1b[10m";
  for (int k = 0; k < 2; ++k) {
    if (!colour[k]) continue;
    out += k == 0 ? "\x1b[38;2;" : "\x1b[48;2;";
    out += std::to_string((*colour[k])[0]) + ";" + std::to_string((*colour[k])[1]) + ";" +
           std::to_string((*colour[k])[2]) + "m";
  }
  return out;
}

// A UTF-8 sequence cut short by a control or escape at `at`: libvterm shows it as a replacement character or not at
// all depending on what came before it in the same write, so it is left out here. Its bytes are always in the bytes
// being written (an incomplete sequence at the end of a chunk waits for the next one); `at` - 1 wraps around when
// they came with the previous chunk, and the shift in writeEdited wraps it back.
void TerminalEmulator::cutShort(std::size_t at, std::vector<Edit>& edits) {
  Edit edit;
  edit.at = at - 1;
  edit.drop = textHave_;
  edits.push_back(std::move(edit));
  textPending_ = 0;
}

// A cursor save keeps the character sets and hidden flag with the position; libvterm keeps neither set.
void TerminalEmulator::saveCursorState() { savedExtras_ = extras_; }

// Restores what a cursor save kept (xterm's defaults when nothing was saved); returns the sequences that set the
// core's character sets to match.
std::string TerminalEmulator::restoreCursorState() {
  extras_ = savedExtras_.value_or(CursorExtras{});
  std::string out;
  static constexpr char kIntermediates[] = {'(', ')', '*', '+'};
  for (std::size_t g = 0; g < 4; ++g) {
    out += '\x1b';
    out += kIntermediates[g];
    out += extras_.charsets[g];
  }
  static constexpr const char* kShifts[] = {"\x0f", "\x0e", "\x1bn", "\x1bo"};
  out += kShifts[extras_.shift];
  return out;
}

// Follows printed text (no escape inside) to know whether the core's last character can be repeated. C0 controls
// and DEL print nothing and keep it; anything that is not a well-formed character of non-zero width clears it.
void TerminalEmulator::scanText(const char* data, std::size_t size, std::size_t offset, std::vector<Edit>& edits) {
  const auto printable = [](unsigned char b) { return b >= 0x20 && b < 0x7F; };
  for (std::size_t i = 0; i < size; ++i) {
    const auto b = static_cast<unsigned char>(data[i]);
    if (textPending_ == 0 && printable(b)) {
      // A run of printable ASCII: each of its characters leaves the same state behind.
      while (i + 1 < size && printable(static_cast<unsigned char>(data[i + 1]))) ++i;
      repeatable_ = true;
      wrapMayPend_ = true;
      lastPrintedWide_ = false;
      continue;
    }
    if (b < 0x80) {
      if (textPending_ != 0) {
        if (b < 0x20) cutShort(offset + i, edits);
        textPending_ = 0;
        repeatable_ = false;
      }
      if (b >= 0x20 && b < 0x7F) {
        repeatable_ = true;
        wrapMayPend_ = true;
        lastPrintedWide_ = false;
      } else if (b == 0x0e || b == 0x0f) {
        extras_.shift = b == 0x0e ? 1 : 0;
      } else if (b != 0x00 && b != 0x07 && b != 0x7F) {
        wrapMayPend_ = false;
      }
    } else if ((b & 0xC0) == 0x80) {
      if (textPending_ == 0) {
        repeatable_ = false;
        continue;
      }
      textScalar_ = (textScalar_ << 6) | (b & 0x3F);
      ++textHave_;
      if (--textPending_ == 0) {
        if (textScalar_ >= 0x80 && textScalar_ < 0xA0) {
          // A C1 control written as UTF-8 is left out: libvterm takes it for a character, and in insert mode one
          // followed by more text makes it move memory past the row.
          Edit edit;
          edit.at = offset + i;
          edit.drop = textHave_;
          edits.push_back(std::move(edit));
          repeatable_ = false;
          continue;
        }
        repeatable_ = isRepeatableScalar(textScalar_);
        wrapMayPend_ = textScalar_ >= 0xA0;
        lastPrintedWide_ = repeatable_ && coreWidth(textScalar_) >= 2;
      }
    } else {
      repeatable_ = false;
      textHave_ = 1;
      if ((b & 0xE0) == 0xC0) { textPending_ = 1; textScalar_ = b & 0x1F; }
      else if ((b & 0xF0) == 0xE0) { textPending_ = 2; textScalar_ = b & 0x0F; }
      else if ((b & 0xF8) == 0xF0) { textPending_ = 3; textScalar_ = b & 0x07; }
      else textPending_ = 0;
    }
  }
}

void TerminalEmulator::oscEnded(bool bel) {
  scanState_ = Scan::ground;
  if (oscHead_.rfind("7501;", 0) == 0) statusTerminators_.push_back(bel);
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
  vterm_screen_flush_damage(screen_);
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
      } else if (!vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell)) {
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
  vterm_screen_flush_damage(screen_);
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
      if (!vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell)) cell = blank;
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
    if (!vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell)) {
      cells.push_back(TerminalCell::blank(defaultFg));
      rightHalf = false;
      continue;
    }
    const auto shape = cellShape(cell.chars[0], cell.width == 2, rightHalf);
    cells.push_back(makeCell(screen_, cell.chars, VTERM_MAX_CHARS_PER_CELL, cell.fg, cell.bg, cell.attrs.bold,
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
    cells.push_back(makeCell(screen_, chars, k, cell.fg, cell.bg, cell.bold, cell.italic, cell.inverse, shape.wide,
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
  const TerminalColor defaultFg = toColor(screen_, defaultFgRaw);
  TerminalScreenState out;
  out.cols = cols_;
  out.rows = rows_;
  out.fgColor = defaultFg;
  out.bgColor = toColor(screen_, defaultBgRaw);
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
  vterm_screen_flush_damage(screen_);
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
  const TerminalColor defaultFg = toColor(screen_, defaultFgRaw);
  const TerminalColor defaultBg = toColor(screen_, defaultBgRaw);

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
  CellWriter writer(screen_, defaultFg);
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
    if (!vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell)) {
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

std::optional<std::string> TerminalEmulator::encodeMouseWheel(bool up, int col, int row, int count) {
  if (count <= 0) return std::nullopt;
  const int limit = extendedMouseFormatActive() ? std::max<int>(cols_, rows_) : 94;
  const int maxCol = cols_ == 0 ? 0 : std::min<int>(cols_ - 1, limit);
  const int maxRow = rows_ == 0 ? 0 : std::min<int>(rows_ - 1, limit);
  col = std::clamp(col, 0, maxCol);
  row = std::clamp(row, 0, maxRow);
  std::string out;
  capture_ = &out;
  vterm_mouse_move(vt_, row, col, VTERM_MOD_NONE);
  for (int i = 0; i < count; ++i) vterm_mouse_button(vt_, up ? 4 : 5, true, VTERM_MOD_NONE);
  capture_ = nullptr;
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> TerminalEmulator::encodeKey(TerminalKey key, TerminalKeyAction action, std::uint16_t mods,
                                                       const std::optional<std::string>& text,
                                                       std::uint32_t unshiftedCodepoint) {
  if (action == TerminalKeyAction::release) return std::nullopt;
  if (unshiftedCodepoint < 0x20 || unshiftedCodepoint == 0x7F) unshiftedCodepoint = 0;
  std::string out;
  capture_ = &out;
  if (auto vkey = toVTermKey(key)) {
    vterm_keyboard_key(vt_, *vkey, toVTermMods(mods));
  } else {
    std::vector<std::uint32_t> scalars;
    const bool textUsable = text && decodeUtf8(*text, scalars) && !scalars.empty() && !isControlOnly(scalars);
    // Shift is consumed by a printable key: it already shaped the text.
    std::uint16_t effective = mods;
    if (unshiftedCodepoint != 0) effective &= static_cast<std::uint16_t>(~TerminalKeyMods::shift);
    if (textUsable && !(mods & TerminalKeyMods::ctrl)) {
      for (auto c : scalars) vterm_keyboard_unichar(vt_, c, toVTermMods(effective));
    } else if (unshiftedCodepoint != 0) {
      vterm_keyboard_unichar(vt_, unshiftedCodepoint, toVTermMods(effective));
    } else if (text && decodeUtf8(*text, scalars) && scalars.size() == 1) {
      vterm_keyboard_unichar(vt_, scalars[0], toVTermMods(effective));
    }
  }
  capture_ = nullptr;
  if (out.empty()) return std::nullopt;
  std::vector<std::uint32_t> check;
  if (!decodeUtf8(out, check)) return std::nullopt;
  return out;
}

}  // namespace orvek

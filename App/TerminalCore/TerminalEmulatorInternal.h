#pragma once

// What the parts of the terminal emulator share (TerminalEmulator.cpp: the core, its callbacks, writing and modes;
// TerminalEmulatorScan.cpp: the scan of the byte stream; TerminalEmulatorRewrap.cpp: re-wrapping and the main
// screen kept under the alternate one; TerminalEmulatorScreen.cpp: the viewport and its snapshots;
// TerminalEmulatorInput.cpp: keys and the wheel encoded for the program). Only those files include it.

#include <vterm.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "App/TerminalCore/TerminalEmulator.h"
#include "App/TerminalCore/TerminalCellGrid.h"

namespace orvek {

namespace terminal_emulator_detail {

constexpr std::size_t kMaxHeldCommand = 16384;
constexpr std::size_t kMaxWriteSlice = 64 * 1024;
constexpr char kCancel = 0x18;
constexpr std::uint32_t kRightHalf = 0xFFFFFFFFu;
constexpr std::size_t kMaxWidthsKept = 4096;

TerminalColor toColor(const VTermState* state, VTermColor color);
std::string cursorTo(int row, int col);
bool isScalar(std::uint32_t c);
bool decodeUtf8(std::string_view text, std::vector<std::uint32_t>& out);
bool isRepeatableScalar(std::uint32_t c);
bool isControlOnly(const std::vector<std::uint32_t>& scalars);
VTermModifier toVTermMods(std::uint16_t mods);
std::optional<VTermKey> toVTermKey(TerminalKey key);
TerminalCell makeCell(const VTermState* state, const std::uint32_t* chars, int maxChars, VTermColor fg,
                      VTermColor bg, bool bold, bool italic, bool inverse, bool wide, bool covered, bool blank,
                      TerminalColor defaultFg);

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

}  // namespace terminal_emulator_detail

// Writes a snapshot cell in place, as makeCell builds it, from what the grid gave. Colours are converted
// once per distinct value met in a row run (most cells of a screen share a few), and the cell's storage is reused.
class CellWriter {
 public:
  CellWriter(const VTermState* state, TerminalColor defaultFg) : state_(state), defaultFg_(defaultFg) {}
  TerminalColor defaultForeground() const { return defaultFg_; }

  [[gnu::always_inline]] void write(TerminalCell& out, const VTermScreenCell& cell, bool wide, bool covered,
                                    bool blank) {
    if (covered) {
      out.width = 0;
      setSpace(out.character);
    } else {
      out.width = wide ? 2 : 1;
      const std::uint32_t c0 = cell.chars[0];
      if (blank || c0 == 0 || c0 == terminal_emulator_detail::kRightHalf) {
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
          if (!terminal_emulator_detail::isScalar(c)) continue;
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
      cached.rgb = terminal_emulator_detail::toColor(state_, color);
    }
    return cached.rgb;
  }

  const VTermState* state_;
  TerminalColor defaultFg_;
  Cached fg_;
  Cached bg_;
};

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

}  // namespace orvek

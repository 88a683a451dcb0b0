#pragma once

// The immutable picture of a terminal screen that the driver produces and the terminal views draw.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvek {

// An opaque colour from the emulator's 8-bit components (alpha is always 1).
struct TerminalColor {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  double redF() const { return red / 255.0; }
  double greenF() const { return green / 255.0; }
  double blueF() const { return blue / 255.0; }
  friend bool operator==(const TerminalColor&, const TerminalColor&) = default;
};

struct TerminalCell {
  std::string character = " ";  // the cell's grapheme cluster; " " when empty
  TerminalColor fg;
  bool foregroundIsDefault = true;
  std::optional<TerminalColor> bg;  // none: the default background
  bool bold = false;
  bool italic = false;
  bool inverse = false;
  int width = 1;  // 2: holds a wide character; 0: the column covered by its right half
  friend bool operator==(const TerminalCell&, const TerminalCell&) = default;

  static TerminalCell blank(TerminalColor defaultForeground) {
    TerminalCell cell;
    cell.fg = defaultForeground;
    return cell;
  }
};

// Whether a wide cell's text is an emoji (it starts with a pictograph), to be drawn as a picture in colour.
bool isWideEmoji(const TerminalCell& cell);

struct TerminalCursor {
  int x = 0;
  int y = 0;
  bool visible = false;
  friend bool operator==(const TerminalCursor&, const TerminalCursor&) = default;
};

// Total rows (scrollback plus screen), the viewport's first row among them, and the viewport length.
struct TerminalScrollbar {
  std::uint64_t total = 0;
  std::uint64_t offset = 0;
  std::uint64_t len = 0;
  friend bool operator==(const TerminalScrollbar&, const TerminalScrollbar&) = default;
};

struct TerminalScreenState {
  std::vector<std::vector<TerminalCell>> cells;  // row 0 is the top of the viewport
  TerminalCursor cursor;
  int cols = 0;
  int rows = 0;
  TerminalColor bgColor;
  TerminalColor fgColor;
  std::vector<int> dirtyRows;  // ascending
  bool needsFullRedraw = false;
  TerminalScrollbar scrollbar;
  std::uint64_t seq = 0;  // strictly increasing per emulator
};

}  // namespace orvek

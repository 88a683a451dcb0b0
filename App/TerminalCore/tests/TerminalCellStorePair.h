/*
 * Drives two emulators in step and reports, as text, the first point where they part. Input goes
 * to both through the same calls, so their reads and sizes stay the same and only the cell store
 * differs. A check first brings both kept snapshots up to date, then compares from the cells
 * outward to modes and scrollback, stopping at the first mismatch. Checking also changes state: it
 * takes the pending row damage and empties the collected responses and status events, so each
 * check covers what came since the last one.
 */
#pragma once

// Two emulators fed the same bytes, one keeping its cells in its own grid and one in libvterm's screen layer, and
// what tells them apart: the snapshot each takes (cells, cursor, the rows it repaints), the viewport read afresh,
// where lines run on, the alternate screen, the scrollback line by line, the modes and what the program is answered.
// Used by the grid's tests and its fuzz target.

#include "App/TerminalCore/TerminalEmulator.h"

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

namespace terminaltest {

class CellStorePair {
 public:
  CellStorePair(std::uint16_t cols, std::uint16_t rows)
      : own_(cols, rows, orvek::TerminalEmulator::CellStore::own),
        library_(cols, rows, orvek::TerminalEmulator::CellStore::library) {}

  // For reading sizes and counts; feeding, resizing or scrolling through this reference would move
  // one emulator without the other and make later differences meaningless.
  orvek::TerminalEmulator& own() { return own_; }

  void feed(std::string_view bytes) {
    own_.feed(bytes);
    library_.feed(bytes);
  }
  void resize(std::uint16_t cols, std::uint16_t rows) {
    own_.resize(cols, rows);
    library_.resize(cols, rows);
  }
  // A negative `delta` moves back towards older lines, a positive one towards the bottom.
  void scrollViewport(int delta) {
    own_.scrollViewport(delta);
    library_.scrollViewport(delta);
  }

  // The first difference found, or "" when the two agree. `scrollback` also reads every scrollback line.
  std::string difference(bool scrollback) {
    // Both updates run before either result is tested, so the two snapshots always advance
    // together.
    const bool ownChanged = own_.updateSnapshot(ownShot_, false);
    const bool libraryChanged = library_.updateSnapshot(libraryShot_, false);
    if (ownChanged != libraryChanged) return "one snapshot changed, the other did not";
    if (auto d = compare(ownShot_, libraryShot_, "snapshot"); !d.empty()) return d;
    if (ownShot_.dirtyRows != libraryShot_.dirtyRows) return "snapshot: other rows repainted";
    if (ownShot_.needsFullRedraw != libraryShot_.needsFullRedraw) return "snapshot: full redraw differs";
    // Reads the cells again from the emulators themselves, apart from the snapshots that are
    // updated over their earlier contents.
    if (auto d = compare(own_.viewportContents(), library_.viewportContents(), "viewport"); !d.empty()) return d;
    if (own_.rowJoins() != library_.rowJoins()) return "row joins differ";
    if (own_.isAlternateScreen() != library_.isAlternateScreen()) return "alternate screen differs";
    if (own_.isMouseTracking() != library_.isMouseTracking()) return "mouse tracking differs";
    if (own_.title() != library_.title()) return "title differs";
    if (own_.responses() != library_.responses()) return "responses differ";
    // Emptied only once they agree, so that the next call compares new answers alone.
    own_.responses().clear();
    library_.responses().clear();
    // Only the number of events is compared, not what they hold.
    if (own_.statusEvents().size() != library_.statusEvents().size()) return "status events differ";
    own_.statusEvents().clear();
    library_.statusEvents().clear();
    // `mode` gives an optional, so a mode known to one side and unknown to the other counts as a
    // difference too.
    for (int mode : {1, 25, 1000, 1002, 1003, 1004, 1006, 1007, 1015, 1016, 2004, 2026}) {
      if (own_.mode(mode) != library_.mode(mode)) return "mode " + std::to_string(mode) + " differs";
    }
    if (own_.scrollbackSize() != library_.scrollbackSize()) {
      return "scrollback sizes " + std::to_string(own_.scrollbackSize()) + " and " +
             std::to_string(library_.scrollbackSize());
    }
    // Asking one emulator is enough, since both were found to agree on the alternate screen above.
    if (scrollback && !own_.isAlternateScreen()) return scrollbackDifference();
    return {};
  }

 private:
  // Sizes, row counts and row lengths are checked before any cell, which keeps every index into
  // `b` within its bounds.
  static std::string compare(const orvek::TerminalScreenState& a, const orvek::TerminalScreenState& b,
                             const char* what) {
    std::ostringstream out;
    if (a.cols != b.cols || a.rows != b.rows) {
      out << what << ": sizes " << a.cols << "x" << a.rows << " and " << b.cols << "x" << b.rows;
      return out.str();
    }
    if (!(a.cursor == b.cursor)) {
      out << what << ": cursor " << a.cursor.x << "," << a.cursor.y << (a.cursor.visible ? "" : " hidden") << " and "
          << b.cursor.x << "," << b.cursor.y << (b.cursor.visible ? "" : " hidden");
      return out.str();
    }
    if (!(a.fgColor == b.fgColor) || !(a.bgColor == b.bgColor)) return std::string(what) + ": default colours differ";
    if (!(a.scrollbar == b.scrollbar)) return std::string(what) + ": scrollbar differs";
    if (a.cells.size() != b.cells.size()) return std::string(what) + ": row counts differ";
    for (std::size_t r = 0; r < a.cells.size(); ++r) {
      if (a.cells[r].size() != b.cells[r].size()) {
        out << what << ": row " << r << " lengths " << a.cells[r].size() << " and " << b.cells[r].size();
        return out.str();
      }
      for (std::size_t c = 0; c < a.cells[r].size(); ++c) {
        const auto& x = a.cells[r][c];
        const auto& y = b.cells[r][c];
        if (x == y) continue;
        out << what << ": row " << r << " column " << c << ": '" << x.character << "' w" << x.width
            << (x.bold ? " bold" : "") << (x.italic ? " italic" : "") << (x.inverse ? " inverse" : "")
            << (x.foregroundIsDefault ? " fg=default" : " fg=set") << (x.bg ? " bg=set" : "") << " and '"
            << y.character << "' w" << y.width << (y.bold ? " bold" : "") << (y.italic ? " italic" : "")
            << (y.inverse ? " inverse" : "") << (y.foregroundIsDefault ? " fg=default" : " fg=set")
            << (y.bg ? " bg=set" : "");
        // Two different set colours both print as "fg=set", so this note is what tells them apart.
        if (!(x.fg == y.fg)) out << " (foregrounds differ)";
        // A background set on one side only already shows in the text; both must be present before
        // they are dereferenced.
        if (x.bg && y.bg && !(*x.bg == *y.bg)) out << " (backgrounds differ)";
        return out.str();
      }
    }
    return {};
  }

  // Pages through the whole scrollback in both, then puts the viewports back where they were.
  std::string scrollbackDifference() {
    // At least 1, or the paging loop would never advance.
    const int rows = std::max<int>(own_.rows(), 1);
    const auto bar = own_.scrollbar();
    // Lines between the viewport and the bottom: a total of 101, a length of 24 and an offset of
    // 74 give 3.
    const auto back = static_cast<int>(bar.total - bar.len - bar.offset);
    const auto lines = static_cast<int>(own_.scrollbackSize());
    scrollViewport(-lines);
    std::string found;
    for (int shown = 0; shown < lines && found.empty(); shown += rows) {
      found = compare(own_.viewportContents(), library_.viewportContents(), "scrollback");
      if (!found.empty()) found += " (page from line " + std::to_string(shown) + ")";
      scrollViewport(rows);
    }
    // The loop may stop on any page, so the way back is measured from the bottom, the one place
    // known in both.
    own_.scrollViewportToBottom();
    library_.scrollViewportToBottom();
    if (back > 0) scrollViewport(-back);
    return found;
  }

  orvek::TerminalEmulator own_;
  orvek::TerminalEmulator library_;
  // Kept between calls because `updateSnapshot` works on the snapshot it filled last time.
  orvek::TerminalScreenState ownShot_;
  orvek::TerminalScreenState libraryShot_;
};

}  // namespace terminaltest

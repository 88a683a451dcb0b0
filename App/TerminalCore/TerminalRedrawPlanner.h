#pragma once

// Which rows of a terminal screen must be rebuilt when the driver takes a snapshot, and what the grid view must
// repaint when it receives one.

#include <cstdint>
#include <optional>
#include <vector>

namespace orvek {

// The emulator's dirty report for a frame.
enum class TerminalDirtyState { clean, partial, full };

struct TerminalRedrawPlan {
  bool fullRedraw = false;
  std::vector<int> dirtyRows;  // ascending, no duplicates
  friend bool operator==(const TerminalRedrawPlan&, const TerminalRedrawPlan&) = default;
};

struct TerminalRepaintDecision {
  enum class Kind { rows, none, fullRedraw };
  Kind kind = Kind::none;
  std::vector<int> rows;  // for Kind::rows

  static TerminalRepaintDecision repaintRows(std::vector<int> rows) { return {Kind::rows, std::move(rows)}; }
  static TerminalRepaintDecision nothing() { return {}; }
  static TerminalRepaintDecision full() { return {Kind::fullRedraw, {}}; }
  friend bool operator==(const TerminalRepaintDecision&, const TerminalRepaintDecision&) = default;
};

namespace TerminalRedrawPlanner {

// The rows to rebuild for a snapshot. Forced or fully dirty frames rebuild every row; a partial frame rebuilds the
// dirty rows plus the rows the cursor leaves and enters (rows outside 0..rows-1 are ignored) and counts as a full
// redraw when that covers every row.
TerminalRedrawPlan plan(TerminalDirtyState dirty, int rows, const std::vector<int>& dirtyRows,
                        std::optional<int> previousCursorRow, std::optional<int> cursorRow, bool forceFull);

// What the grid view repaints when its snapshot sequence number moves from `from` to `to`: nothing for the same
// snapshot, everything when forced, resized or a snapshot was skipped, else the new snapshot's dirty rows.
TerminalRepaintDecision repaintDecision(std::int64_t from, std::int64_t to, bool forceFull,
                                        const std::vector<int>& dirtyRows, bool gridSizeChanged);

}  // namespace TerminalRedrawPlanner
}  // namespace orvek

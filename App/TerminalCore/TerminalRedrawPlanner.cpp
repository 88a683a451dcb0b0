/*
 * Turns dirty reports into row lists in two independent, stateless steps: one picks the rows to
 * rebuild for a frame, the other compares two snapshot numbers to choose between repainting
 * nothing, some rows or everything.
 */
#include "App/TerminalCore/TerminalRedrawPlanner.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace orvek::TerminalRedrawPlanner {

TerminalRedrawPlan plan(TerminalDirtyState dirty, int rows, const std::vector<int>& dirtyRows,
                        std::optional<int> previousCursorRow, std::optional<int> cursorRow, bool forceFull) {
  if (rows < 1) return {};
  const auto everyRow = [rows] {
    std::vector<int> all(static_cast<std::size_t>(rows));
    std::iota(all.begin(), all.end(), 0);
    return TerminalRedrawPlan{true, std::move(all)};
  };
  if (forceFull || dirty == TerminalDirtyState::full) return everyRow();
  // A clean frame gives no rows even when cursor rows are passed in.
  if (dirty == TerminalDirtyState::clean) return {};

  std::vector<int> picked;
  picked.reserve(dirtyRows.size() + 2);
  const auto add = [&](int row) {
    if (row >= 0 && row < rows) picked.push_back(row);
  };
  for (const int row : dirtyRows) add(row);
  if (previousCursorRow) add(*previousCursorRow);
  if (cursorRow) add(*cursorRow);
  std::sort(picked.begin(), picked.end());
  picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
  // The rows are now in range and unique, so an equal count means every row is present: with 3
  // rows, dirty rows 2 and 0 and the cursor on 1, the plan is a full redraw.
  const bool everything = picked.size() == static_cast<std::size_t>(rows);
  return TerminalRedrawPlan{everything, std::move(picked)};
}

TerminalRepaintDecision repaintDecision(std::int64_t from, std::int64_t to, bool forceFull,
                                        const std::vector<int>& dirtyRows, bool gridSizeChanged) {
  // The order of the tests matters: an unchanged number wins even over forceFull, and the test for
  // the largest value must precede from + 1, which would overflow.
  if (from == to) return TerminalRepaintDecision::nothing();
  if (forceFull || gridSizeChanged) return TerminalRepaintDecision::full();
  // A snapshot in between was never shown (or the counter wrapped): its rows are unknown.
  if (from == std::numeric_limits<std::int64_t>::max() || to != from + 1) return TerminalRepaintDecision::full();
  if (dirtyRows.empty()) return TerminalRepaintDecision::nothing();
  return TerminalRepaintDecision::repaintRows(dirtyRows);
}

}  // namespace orvek::TerminalRedrawPlanner

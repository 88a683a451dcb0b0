#pragma once

// Reading a snapshot's rows as text in terminal tests.

#include "App/TerminalCore/TerminalScreenState.h"

#include <string>

namespace terminaltest {

// The characters of a row (right halves of wide characters skipped), without trailing blanks; "" for a row the
// snapshot does not have.
inline std::string rowText(const orvek::TerminalScreenState& s, int row) {
  if (row < 0 || static_cast<int>(s.cells.size()) <= row) return {};
  std::string text;
  for (const auto& cell : s.cells[static_cast<std::size_t>(row)]) {
    if (cell.width != 0) text += cell.character;
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace terminaltest

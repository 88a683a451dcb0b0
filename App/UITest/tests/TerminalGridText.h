#pragma once

// What a terminal grid shows, as text, for the UI tests of terminal screens.

#include <string>

#include "App/Terminal/TerminalView.h"

namespace terminalui {

// The grid's rows without their trailing blanks, joined by line feeds.
inline std::string gridText(const orvek::TerminalView& view) {
  std::string out;
  for (const auto& row : view.screenState().cells) {
    for (const auto& cell : row) {
      if (cell.width != 0) out += cell.character.empty() ? std::string(" ") : cell.character;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    out += '\n';
  }
  return out;
}

}  // namespace terminalui

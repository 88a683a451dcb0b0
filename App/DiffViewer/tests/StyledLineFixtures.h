#pragma once

// Highlighted lines for the row tests: one token holding the text and its line feed.

#include <optional>
#include <string>

#include "App/DiffViewer/DiffRows.h"

namespace diffviewer_test {

inline orvek::StyledLine textLine(TolverDiffs::ParsedLine::Kind kind, std::string text, std::optional<std::int64_t> oldN,
                                  std::optional<std::int64_t> newN, std::optional<std::string> foreground = std::nullopt) {
  orvek::StyledLine l;
  l.kind = kind;
  l.oldLineNumber = oldN;
  l.newLineNumber = newN;
  l.tokens.push_back({std::move(text) + "\n", std::move(foreground), std::nullopt, {}});
  return l;
}

}  // namespace diffviewer_test

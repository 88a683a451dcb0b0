#pragma once

// One highlighted diff line as drawable text: its characters, the runs with their token colours and weights, the
// word-level emphasis of changed words, and the colours of its kind (marker bar and background) in the light and the
// dark scheme. Used by the row list's painter; free of widgets.

#include <QtCore/QString>
#include <QtGui/QColor>

#include <optional>
#include <string>
#include <vector>

#include "App/DiffViewer/DiffRows.h"

namespace orvek {

// "#rrggbb" or "#rrggbbaa" (the "#" optional, white space around ignored), the colour channels lifted towards white
// by `blend` (0…1); none for any other text.
std::optional<QColor> parseHexColor(std::string_view text, double blend);

struct StyledRun {
  int start = 0;   // in UTF-16 units of `text`
  int length = 0;
  std::optional<QColor> foreground;  // none: the default text colour
  bool bold = false;
  bool italic = false;
};

struct EmphasisSpan {
  int start = 0;
  int length = 0;
};

struct StyledLineText {
  QString text;  // without its line ending
  std::vector<StyledRun> runs;
  std::vector<EmphasisSpan> emphasis;
};

StyledLineText styledLineText(const StyledLine& line, bool dark);

// The kind colours: marker bar and row background; clear for context lines.
QColor markerColor(TolverDiffs::ParsedLine::Kind kind, bool dark);
QColor lineBackground(TolverDiffs::ParsedLine::Kind kind, bool dark);
QColor emphasisBackground(TolverDiffs::ParsedLine::Kind kind, bool dark);
QColor emphasisUnderline(TolverDiffs::ParsedLine::Kind kind, bool dark);

}  // namespace orvek

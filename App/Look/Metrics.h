#pragma once

// The spacings and margins layouts are built with, as a few named steps, so one step reads the same in every screen
// and a screen's rhythm can be read (and changed) by name rather than by number.
//
//   row->setContentsMargins(Metrics::regular, Metrics::compact, Metrics::regular, Metrics::compact);
//   row->setSpacing(Metrics::snug);
//   column->setContentsMargins(Metrics::noMargins);
//
// Sizes are device-independent pixels. A layout whose spacing follows from something else (a font, a row's kind)
// computes it; these are the fixed steps.

#include <QtCore/QMargins>

namespace orvek::Metrics {

inline constexpr int none = 0;
inline constexpr int hairline = 1;  // one pixel: a gap that only separates
inline constexpr int tight = 2;     // between parts that read as one (a symbol and its count)
inline constexpr int nudge = 3;     // an optical adjustment
inline constexpr int small = 4;     // inside a control or a badge
inline constexpr int snug = 6;      // between the items of a row
inline constexpr int compact = 8;   // a compact row's padding, between controls
inline constexpr int medium = 10;   // between related groups, a card's padding
inline constexpr int regular = 12;  // the usual padding of rows, cards and bars
inline constexpr int roomy = 14;    // a roomy row's padding
inline constexpr int large = 16;    // a pane's or a section's padding
inline constexpr int larger = 20;   // between sections
inline constexpr int sheet = 24;    // a sheet's or an empty state's padding
inline constexpr int section = 32;  // around a page's centred column
inline constexpr int page = 40;     // a page's outer margin

// No margins at all.
inline constexpr QMargins noMargins{0, 0, 0, 0};

}  // namespace orvek::Metrics

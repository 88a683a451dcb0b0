#pragma once

// What a status glyph shows (StatusGlyphView): its glyph, how far a progress ring goes and the one-line summary
// that is its tooltip and accessible name. A plain value, for models that carry a status without drawing it.

#include <string>

namespace orvek {

struct StatusMark {
  enum class Glyph { none, spinner, ring, doneDot, blockedMark, errorDot };
  Glyph glyph = Glyph::none;
  // How far the ring is drawn, 0 to 100.
  int progress = 0;
  std::string summaryLine;
  friend bool operator==(const StatusMark&, const StatusMark&) = default;
};

}  // namespace orvek

#pragma once

// The app's light and dark palettes, and whether a palette is a dark one.

#include <QtGui/QPalette>

namespace orvek {

// Whether a palette's window colour is dark (lightness below the middle).
bool paletteIsDark(const QPalette& palette);

QPalette lightPalette();
QPalette darkPalette();

}  // namespace orvek

/*
 * Builds the two fixed palettes from literal colours and tells a dark palette from a light one by
 * its window colour. Both builders hand twelve colours per colour group to one helper, which fills
 * twenty roles from them, reusing some and deriving others. Each call makes a new palette, with no
 * state kept between calls.
 */
#include "App/Look/Palettes.h"

namespace orvek {

namespace {

// The colours go by position and share one type, so two swapped arguments still compile and show
// only on screen.
void setColors(QPalette& p, QPalette::ColorGroup group, const QColor& window, const QColor& windowText,
               const QColor& base, const QColor& alternateBase, const QColor& text, const QColor& button,
               const QColor& buttonText, const QColor& highlight, const QColor& highlightedText,
               const QColor& placeholder, const QColor& link, const QColor& mid) {
  p.setColor(group, QPalette::Window, window);
  p.setColor(group, QPalette::WindowText, windowText);
  p.setColor(group, QPalette::Base, base);
  p.setColor(group, QPalette::AlternateBase, alternateBase);
  p.setColor(group, QPalette::ToolTipBase, base);
  p.setColor(group, QPalette::ToolTipText, text);
  p.setColor(group, QPalette::Text, text);
  p.setColor(group, QPalette::Button, button);
  p.setColor(group, QPalette::ButtonText, buttonText);
  p.setColor(group, QPalette::BrightText, QColor(0xff, 0x45, 0x3a));
  p.setColor(group, QPalette::Highlight, highlight);
  p.setColor(group, QPalette::HighlightedText, highlightedText);
  p.setColor(group, QPalette::PlaceholderText, placeholder);
  p.setColor(group, QPalette::Link, link);
  p.setColor(group, QPalette::LinkVisited, link);
  p.setColor(group, QPalette::Mid, mid);
  // These steps scale the colour's HSV value: the light palette's mid has 200, so Midlight gets
  // 230 and Dark about 154.
  p.setColor(group, QPalette::Midlight, mid.lighter(115));
  p.setColor(group, QPalette::Dark, mid.darker(130));
  p.setColor(group, QPalette::Shadow, QColor(0, 0, 0, 90));
  // A value pushed past the top is capped: the light palette's button (246) gives plain white, the
  // dark one's (60) gives 72.
  p.setColor(group, QPalette::Light, button.lighter(120));
}

}  // namespace

// Lightness is the mean of the largest and smallest channel: about 0.93 for the light palette's
// window, 0.17 for the dark one's. Exactly 0.5 counts as light.
bool paletteIsDark(const QPalette& palette) { return palette.color(QPalette::Window).lightnessF() < 0.5; }

QPalette lightPalette() {
  QPalette p;
  const QColor accent(0x0a, 0x64, 0xd8);
  // Both groups get the same colours, so a selection looks the same when its window loses focus.
  for (auto group : {QPalette::Active, QPalette::Inactive}) {
    setColors(p, group, QColor(0xec, 0xec, 0xec), QColor(0x1d, 0x1d, 0x1f), QColor(0xff, 0xff, 0xff),
              QColor(0xf5, 0xf5, 0xf7), QColor(0x1d, 0x1d, 0x1f), QColor(0xf6, 0xf6, 0xf6), QColor(0x1d, 0x1d, 0x1f),
              accent, Qt::white, QColor(0x8a, 0x8a, 0x8e), accent, QColor(0xc6, 0xc6, 0xc8));
  }
  setColors(p, QPalette::Disabled, QColor(0xec, 0xec, 0xec), QColor(0x9a, 0x9a, 0x9e), QColor(0xf7, 0xf7, 0xf7),
            QColor(0xf0, 0xf0, 0xf2), QColor(0x9a, 0x9a, 0x9e), QColor(0xf0, 0xf0, 0xf0), QColor(0xa8, 0xa8, 0xac),
            QColor(0xb8, 0xc8, 0xe0), Qt::white, QColor(0xb0, 0xb0, 0xb4), QColor(0x8a, 0xa8, 0xd8),
            QColor(0xd0, 0xd0, 0xd2));
  return p;
}

QPalette darkPalette() {
  QPalette p;
  const QColor accent(0x2f, 0x81, 0xf7);
  for (auto group : {QPalette::Active, QPalette::Inactive}) {
    // Links are brighter than the accent here, while the light palette uses one colour for both.
    setColors(p, group, QColor(0x2a, 0x2a, 0x2c), QColor(0xf2, 0xf2, 0xf7), QColor(0x1e, 0x1e, 0x20),
              QColor(0x26, 0x26, 0x29), QColor(0xf2, 0xf2, 0xf7), QColor(0x3a, 0x3a, 0x3c), QColor(0xf2, 0xf2, 0xf7),
              accent, Qt::white, QColor(0x8e, 0x8e, 0x93), QColor(0x5e, 0xa8, 0xff), QColor(0x4a, 0x4a, 0x4e));
  }
  // The window colour stays that of the other groups; base and button move closer to it.
  setColors(p, QPalette::Disabled, QColor(0x2a, 0x2a, 0x2c), QColor(0x6e, 0x6e, 0x73), QColor(0x24, 0x24, 0x26),
            QColor(0x28, 0x28, 0x2a), QColor(0x6e, 0x6e, 0x73), QColor(0x32, 0x32, 0x34), QColor(0x6e, 0x6e, 0x73),
            QColor(0x3a, 0x4a, 0x60), QColor(0xb0, 0xb0, 0xb4), QColor(0x5a, 0x5a, 0x5e), QColor(0x4a, 0x6a, 0x90),
            QColor(0x40, 0x40, 0x44));
  return p;
}

}  // namespace orvek

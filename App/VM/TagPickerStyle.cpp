/*
 * Derives text colours by setting the alpha of the palette's window text colour, and picks the red
 * and the fill from fixed light and dark pairs.
 */
#include "App/VM/TagPickerStyle.h"

#include <QtGui/QColor>
#include <QtGui/QPalette>
#include <QtWidgets/QLabel>

#include "App/Look/AppStyle.h"

namespace orvek::TagPickerStyle {

QColor secondary(const QPalette& palette) {
  QColor c = palette.color(QPalette::WindowText);
  c.setAlphaF(0.6f);
  return c;
}

QColor tertiary(const QPalette& palette) {
  QColor c = palette.color(QPalette::WindowText);
  c.setAlphaF(0.4f);
  return c;
}

QColor error(const QPalette& palette) { return paletteIsDark(palette) ? QColor(255, 105, 97) : QColor(200, 30, 30); }

QColor groupedFill(const QPalette& palette) {
  return paletteIsDark(palette) ? QColor(58, 58, 62) : QColor(232, 232, 237);
}

// Works on a copy of the label's palette, so its other roles stay as they are.
void setTextColor(QLabel* label, const QColor& color) {
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, color);
  label->setPalette(p);
}

}  // namespace orvek::TagPickerStyle

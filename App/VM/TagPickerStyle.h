#pragma once

// The colours the tag picker and the sheets embedding it share, taken from the widget's palette so light and dark
// both read.

class QColor;
class QLabel;
class QPalette;

namespace orvek::TagPickerStyle {

QColor secondary(const QPalette& palette);   // secondary text and symbols
QColor tertiary(const QPalette& palette);    // placeholder texts ("No integrations")
QColor error(const QPalette& palette);       // red error lines
QColor groupedFill(const QPalette& palette); // the search row's and the options list's fill
void setTextColor(QLabel* label, const QColor& color);

}  // namespace orvek::TagPickerStyle

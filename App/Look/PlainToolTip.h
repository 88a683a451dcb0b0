#pragma once

// A tooltip that shows text from outside (a path, a title, a command, a name) as written.
//
//   button->setToolTip(plainToolTip(path));   // "<b>B</b>/x.c" shows its angle brackets, not bold text
//
// Qt draws a tooltip whose first line looks like markup as rich text: tags become bold text, links or images read
// from the disk. Every tooltip that carries text the app did not write goes through this.

#include <QtCore/QString>

#include <string_view>

namespace orvek {

// The text unchanged when Qt would draw it as plain text; otherwise the same text escaped into markup that draws
// it exactly, line breaks and runs of spaces kept, unwrapped as a plain tooltip is.
QString plainToolTip(const QString& text);
QString plainToolTip(std::string_view text);

}  // namespace orvek

#pragma once

// The app's icons: system symbol names ("gearshape", "sidebar.left", ...) drawn with the bundled lucide SVGs.
//
//   button->setIcon(orvek::Icons::icon("gearshape"));                    // in the palette's text colour
//   label->setPixmap(orvek::Icons::pixmap("trash", 16, Qt::red));
//
// One table maps every symbol name the app uses to a lucide file name; a symbol ending in ".fill" whose table entry
// allows it is drawn filled. The SVGs are read at run time from the icon folder (`Icons::directory()`): the folder
// named by ORVEK_ICONS_DIR, else share/orvek/icons beside the program's folder, else the source tree's installed
// npm package. An unknown symbol or a missing file gives an empty icon and one logged warning per name.

#include <optional>
#include <span>
#include <string>
#include <string_view>

class QColor;
class QIcon;
class QLabel;
class QPixmap;
class QString;

namespace orvek::Icons {

struct Entry {
  const char* symbol;  // the system symbol name the code uses
  const char* file;    // lucide icon name, without ".svg"
  bool filled;         // draw with the shape filled in the stroke colour
};

// The whole table, sorted by symbol name.
std::span<const Entry> table();
// The table entry of a symbol, if it has one.
std::optional<Entry> entry(std::string_view symbol);

// The folder holding the lucide SVG files (see above); empty when none is found.
QString directory();
// Reads every file of the table from the icon folder, in the calling thread, into the texts kept for all threads (each
// file once: one read already is not read again). The app has a thread of its own do it as it starts, so the first
// window's icons find their files read.
void readFilesAhead();
// The licence text shipped with the icons (empty when missing).
QString licenseText();

// The SVG text of a symbol with its stroke (and fill, for filled entries) set to `color`; nullopt when unknown or
// missing.
std::optional<std::string> svg(std::string_view symbol, const QColor& color);

// The symbol drawn at `size` device-independent pixels in `color` (null pixmap when unknown).
QPixmap pixmap(std::string_view symbol, int size, const QColor& color);
// An icon of the symbol in `color` (sharp at every size it is drawn at); empty when unknown.
QIcon icon(std::string_view symbol, const QColor& color);
// As above, in the application palette's text colour.
QIcon icon(std::string_view symbol);

// Shows the symbol in `label` at `size` device-independent pixels in the application palette's text colour, and
// draws it again whenever the label's palette changes (a pixmap taken from `icon` keeps the colour it was drawn in,
// so a change of the colour scheme would leave it dark on dark).
void showSymbol(QLabel* label, std::string symbol, int size);

}  // namespace orvek::Icons

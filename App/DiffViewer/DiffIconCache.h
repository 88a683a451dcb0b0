#pragma once

// The diff viewer's symbols, each drawn once per symbol, size, colour and pixel ratio and kept in Qt's pixmap cache:
// every file header shows the same few, and drawing one reads and renders its SVG file. Main thread only.
//
//   label->setPixmap(DiffIconCache::pixmap("pencil.circle.fill", 14, color));

#include <QtGui/QIcon>
#include <QtGui/QPixmap>

#include <string_view>

class QColor;

namespace orvek::DiffIconCache {

// As Icons::pixmap, from the cache when drawn before.
QPixmap pixmap(std::string_view symbol, int size, const QColor& color);
// As Icons::icon, made of cached pixmaps at the sizes bar buttons draw (an SVG icon draws its file afresh at every
// paint); in the application palette's text colour without one.
QIcon icon(std::string_view symbol, const QColor& color);
QIcon icon(std::string_view symbol);

}  // namespace orvek::DiffIconCache

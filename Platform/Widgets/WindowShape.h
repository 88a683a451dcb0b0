#pragma once

// Rounded frameless windows on desktops that do not blend. A window with a translucent background shows what lies
// beneath its transparent pixels only while the desktop composites: an X desktop does while a compositing manager
// runs (one owns the _NET_WM_CM_S<screen> selection); without one those pixels are shown black, so a rounded panel
// sits in a dark box. There the window is cut to the shape it paints instead.
//
//   platform::shapeRoundedWindow(panel, panel->height() / 2.0);   // after each show and resize

#include <QtCore/QtGlobal>

class QWidget;

namespace platform {

// Whether the desktop shows through the transparent pixels of `window`'s top-level.
bool desktopBlendsTranslucentWindows(const QWidget* window);

// Cuts the top-level `window` to its rectangle with corners of `radius` when the desktop does not blend; takes any
// such cut away when it does.
void shapeRoundedWindow(QWidget* window, qreal radius);

}  // namespace platform

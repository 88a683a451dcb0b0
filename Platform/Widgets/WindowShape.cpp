/*
 * Decides whether an X desktop blends translucent windows and, where it does not, cuts a window to
 * a rounded mask. The decision is asked anew on each shapeRoundedWindow call, so a compositing
 * manager that starts or stops is noticed only at the next call.
 */
#include "WindowShape.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QPainterPath>
#include <QtGui/QRegion>
#include <QtWidgets/QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace platform {

namespace {

// The screen number of the X display the app is on (":0.1" is screen 1).
int displayScreen() {
  const char* display = std::getenv("DISPLAY");
  if (!display) return 0;
  const char* dot = std::strrchr(display, '.');
  const char* colon = std::strrchr(display, ':');
  // The dot counts only after the last colon, so the dots of a host name are not taken for a
  // screen: "a.b:0" gives 0.
  return dot && colon && dot > colon ? std::atoi(dot + 1) : 0;
}

}  // namespace

bool desktopBlendsTranslucentWindows(const QWidget*) {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x11 || !x11->connection()) return true;  // not X: Wayland and the offscreen platform blend
  xcb_connection_t* connection = x11->connection();
  const std::string name = "_NET_WM_CM_S" + std::to_string(displayScreen());
  // xcb hands over replies allocated with malloc, hence std::free as the deleter.
  const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
                            nullptr),
      &std::free);
  if (!atom) return true;
  const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr), &std::free);
  return owner && owner->owner != XCB_NONE;
}

void shapeRoundedWindow(QWidget* window, qreal radius) {
  if (!window) return;
  if (desktopBlendsTranslucentWindows(window) || window->size().isEmpty()) {
    if (!window->mask().isEmpty()) window->clearMask();
    return;
  }
  QPainterPath path;
  path.addRoundedRect(QRectF(window->rect()), radius, radius);
  // A region holds whole pixels, so the cut corners have hard edges.
  window->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

}  // namespace platform

/*
 * Installs an application-wide event filter that writes the desktop file name into two X
 * properties of a top-level window on its Show event. The atoms are looked up once, when the
 * filter is built, while the name is read afresh at each show, so a later change reaches only
 * windows shown after it. The filter never consumes an event.
 */
#include "DesktopEntryWindows.h"

#include <QtCore/QEvent>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace platform {

namespace {

xcb_atom_t internedAtom(xcb_connection_t* connection, const char* name) {
  // Waits for the server's answer; xcb allocates the reply with malloc, hence `free` as the
  // deleter.
  const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(connection,
                            xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
                            nullptr),
      &std::free);
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// Names the entry on each top-level as it shows: its native window exists by then and is mapped after the show event.
class DesktopEntryNamer : public QObject {
 public:
  DesktopEntryNamer(xcb_connection_t* connection, QObject* parent)
      : QObject(parent),
        connection_(connection),
        utf8_(internedAtom(connection, "UTF8_STRING")),
        names_{internedAtom(connection, "_GTK_APPLICATION_ID"), internedAtom(connection, "_KDE_NET_WM_DESKTOP_FILE")} {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Show || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    // `internalWinId()` is 0 while there is no native window, whereas `winId()` would create one.
    if (!widget->isWindow() || !widget->internalWinId()) return false;
    const QByteArray entry = QGuiApplication::desktopFileName().toUtf8();
    if (entry.isEmpty() || utf8_ == static_cast<xcb_atom_t>(XCB_ATOM_NONE)) return false;
    const auto window = static_cast<xcb_window_t>(widget->internalWinId());
    for (const xcb_atom_t name : names_) {
      // An atom whose lookup failed is skipped, and the other property is still written.
      if (name == static_cast<xcb_atom_t>(XCB_ATOM_NONE)) continue;
      // Format 8 makes the length a count of bytes: "a.é" is sent as 4, with no terminating null.
      xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, name, utf8_, 8,
                          static_cast<std::uint32_t>(entry.size()), entry.constData());
    }
    xcb_flush(connection_);
    return false;
  }

 private:
  xcb_connection_t* connection_;
  xcb_atom_t utf8_;
  xcb_atom_t names_[2];
};

}  // namespace

void nameWindowsAfterDesktopEntry(QApplication& app) {
  auto* x11 = app.nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->connection()) return;  // Wayland takes the desktop file name as the app id; offscreen has no desktop
  app.installEventFilter(new DesktopEntryNamer(x11->connection(), &app));
}

}  // namespace platform

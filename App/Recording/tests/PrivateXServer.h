/*
 * The constructor launches Xvfb, polls until a connection opens, then draws the first window, and
 * the destructor closes the connection before stopping the server. Failure shows up only as a null
 * connection, so a caller checks ready() before anything else here. Clients added later go through
 * that same connection, and both window-creating paths end in a round trip so that a test sees
 * their finished effect.
 */
#pragma once

// A private X server (Xvfb) for one test, on a display of its own, so recording tests never touch the desktop.
//
//   PrivateXServer x;                 // 1280×800, one red window at (100, 100), 400×300
//   if (!x.ready()) GTEST_SKIP() << "Xvfb missing";
//   ... x.display() ... x.connection() ...

#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>

#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "TestSupport/Pump.h"

// A private X server on a display of its own, with one red window at (100, 100), 400×300.
class PrivateXServer {
 public:
  PrivateXServer() {
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) return;
    for (int attempt = 0; attempt < 20 && !connection_; ++attempt) {
      // The result stays within 200 to 899, and the process id spreads concurrent tests apart.
      // With pid 1234, attempt 0 gives 200 + 8638 % 700 = 438 and attempt 1 gives 451.
      const int number = 200 + (static_cast<int>(getpid()) * 7 + attempt * 13) % 700;
      // An X server holds this lock file for its display number, so an existing one means the
      // number is taken.
      if (std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) continue;
      display_ = ":" + std::to_string(number);
      server_.start(QStringLiteral("Xvfb"), {QString::fromStdString(display_), QStringLiteral("-screen"),
                                             QStringLiteral("0"), QStringLiteral("1280x800x24"),
                                             QStringLiteral("-nolisten"), QStringLiteral("tcp")});
      if (!server_.waitForStarted(10'000)) continue;
      // A started process is not yet listening, so connecting is retried until it works. The state
      // check ends the wait early if the server exits, for instance because another one won the
      // same display.
      testsupport::pumpUntil([&] { return tryConnect() || server_.state() != QProcess::Running; }, 15'000);
    }
    if (!connection_) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    const xcb_window_t window = xcb_generate_id(connection_);
    // Values must follow the bit order of the mask: background pixel first, then
    // override-redirect.
    const uint32_t values[] = {0xFF0000, 1};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen->root, 100, 100, 400, 300, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(connection_, window);
    xcb_clear_area(connection_, 0, window, 0, 0, 400, 300);
    // The server handles one connection's requests in order, so this reply proves that the window
    // was created and mapped.
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));  // a round trip
  }
  ~PrivateXServer() {
    if (connection_) xcb_disconnect(connection_);
    if (server_.state() != QProcess::NotRunning) {
      server_.terminate();
      if (!server_.waitForFinished(5'000)) server_.kill();
      server_.waitForFinished(5'000);
    }
  }
  bool ready() const { return connection_ != nullptr; }

  // A top-level window as a window manager lists it (appended to the root's _NET_CLIENT_LIST), filled with `colour`.
  struct Client {
    // Width and height must be set by the caller, as X rejects a window with a zero dimension.
    int x = 0, y = 0, width = 0, height = 0;
    std::uint32_t colour = 0x00FF00;
    // An unset optional leaves the property off the window, while an empty string still creates it
    // with zero length.
    std::optional<std::string> netName;  // _NET_WM_NAME (UTF-8)
    std::optional<std::string> wmName;   // WM_NAME (Latin-1)
    // Build this with an explicit length, such as std::string("a\0b\0", 4), because conversion
    // from a plain literal stops at the first NUL.
    std::optional<std::string> wmClass;  // WM_CLASS as "instance\0class\0"
    std::optional<std::uint32_t> process;  // _NET_WM_PID
    bool mapped = true;
  };
  // Requires ready(), since the connection is used unchecked. Unmapped clients are listed too, in
  // call order, but the constructor's red window is not.
  xcb_window_t addClient(const Client& client) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    const xcb_window_t window = xcb_generate_id(connection_);
    const uint32_t values[] = {client.colour, 1};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen->root, client.x, client.y, client.width,
                      client.height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    auto text = [&](xcb_atom_t name, xcb_atom_t type, const std::string& value) {
      // Format 8 counts bytes, so size() carries embedded NULs through.
      xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, name, type, 8, value.size(), value.data());
    };
    if (client.netName) text(atom("_NET_WM_NAME"), atom("UTF8_STRING"), *client.netName);
    if (client.wmName) text(XCB_ATOM_WM_NAME, XCB_ATOM_STRING, *client.wmName);
    if (client.wmClass) text(XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, *client.wmClass);
    if (client.process) {
      xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                          &*client.process);
    }
    xcb_change_property(connection_, XCB_PROP_MODE_APPEND, screen->root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW,
                        32, 1, &window);
    if (client.mapped) {
      xcb_map_window(connection_, window);
      xcb_clear_area(connection_, 0, window, 0, 0, client.width, client.height);
    }
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));  // a round trip
    return window;
  }
  const std::string& display() const { return display_; }
  xcb_connection_t* connection() const { return connection_; }

 private:
  bool tryConnect() {
    xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
      // xcb_connect returns an object even on failure, and it must still be released.
      xcb_disconnect(c);
      return false;
    }
    connection_ = c;
    return true;
  }
  xcb_atom_t atom(const char* name) {
    // The 0 makes the server create the atom if it does not exist yet. Each call waits for its
    // reply.
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    free(reply);
    return value;
  }
  QProcess server_;
  std::string display_;
  xcb_connection_t* connection_ = nullptr;
};

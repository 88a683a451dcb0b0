#pragma once

// The desktop's screen sharing service (the XDG desktop portal's ScreenCast interface), which is how a Wayland
// session lets an app record the screen: the desktop shows its own chooser of screens and windows, and the app gets
// a PipeWire connection and the stream of what was picked.
//
//   auto portal = orvek::desktopScreenCastPortal(QDBusConnection::sessionBus());
//   auto pick = co_await portal->choose();   // none: the user cancelled; throws MicrophoneError when it fails
//   ... pipewiresrc fd=pick->remote() path=pick->stream.node ...
//   portal->close();                          // ends the session and with it the stream
//
// Behind an interface so the capture can be tested without a desktop; the D-Bus conversation itself is tested
// against a portal played by the test on a private bus. Main thread only.

#include <QCoroTask>
#include <QtDBus/QDBusConnection>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace orvek {

struct ScreenCastStream {
  std::uint32_t node = 0;                         // the PipeWire node to read
  std::optional<std::pair<int, int>> size;        // its size in pixels, when the desktop tells
  std::uint32_t sourceType = 0;                   // 1 a screen, 2 a window
  friend bool operator==(const ScreenCastStream&, const ScreenCastStream&) = default;
};

// An open descriptor of the PipeWire connection, closed when the last holder lets go.
class ScreenCastRemote {
 public:
  explicit ScreenCastRemote(int fd) : fd_(fd) {}
  ~ScreenCastRemote();
  ScreenCastRemote(const ScreenCastRemote&) = delete;
  ScreenCastRemote& operator=(const ScreenCastRemote&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

struct ScreenCastPick {
  std::shared_ptr<const ScreenCastRemote> remote;
  ScreenCastStream stream;
  // The stream carries the pointer as cursor metadata (StreamCursor.h) instead of drawn into its picture.
  bool cursorAsMetadata = false;
};

// What the chooser asks the desktop to do with the pointer, of the cursor modes it offers (bits: 1 hidden, 2 drawn
// into the picture, 4 sent as metadata): sent as metadata when `wantMetadata` and offered, else drawn in when
// offered; none when neither is offered (the desktop's default then).
std::optional<std::uint32_t> screenCastCursorMode(std::optional<std::uint32_t> available, bool wantMetadata);

class ScreenCastPortal {
 public:
  virtual ~ScreenCastPortal();
  // Opens a session and shows the desktop's chooser (one screen or one window, the pointer drawn in or sent as
  // metadata, screenCastCursorMode). None when the
  // user cancelled it or endChoosing() dismissed it; throws MicrophoneError when the service is missing or fails.
  virtual QCoro::Task<std::optional<ScreenCastPick>> choose() = 0;
  // Dismisses a chooser still open.
  virtual void endChoosing() = 0;
  // Ends the session (the stream stops); nothing when none is open.
  virtual void close() = 0;

  // The desktop ended the open session by itself (the user stopped sharing from its controls); not called for close().
  std::function<void()> onClosed;
};

// The portal at "org.freedesktop.portal.Desktop" on `bus`. With `cursorMetadata` the pointer is asked for as the
// stream's cursor metadata when the desktop offers it (for a capture that reads it), else drawn into the picture.
std::unique_ptr<ScreenCastPortal> desktopScreenCastPortal(QDBusConnection bus, bool cursorMetadata = false);

}  // namespace orvek

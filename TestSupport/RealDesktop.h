#pragma once

// A real desktop for journey tests: a private X server (Xvfb) on a free display with its own authority file, a real
// window manager on it (openbox with its default configuration), input sent as X events through XTEST, the screen read
// back through the server, and the geometry the window manager gives its clients.
//
//   testsupport::RealDesktop desktop({QSize(900, 700)});
//   if (!desktop.ready()) FAIL() << desktop.error();
//   setenv("DISPLAY", desktop.display().c_str(), 1);        // before the QApplication (the desktop test main does it)
//   desktop.movePointer({120, 80});
//   desktop.click({120, 80});
//   desktop.typeText(U"emo \U0001F44D");                  // any character: a spare key is mapped to it for the press
//   desktop.compose({0xff20 /* Multi_key */, '\'', 'e'});  // é, through the input method's compose table
//   QImage shot = desktop.grab(desktop.frameGeometry(window->winId()));
//
// Input is sent on the desktop's own connection, which is flushed and synchronised with the server before each call
// returns: the events are queued at the server for the app's connection, in order. The test still waits for what the
// app does with them (a widget under the pointer, a text typed), never for a fixed time.

#include <QtCore/QRect>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtGui/QImage>

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace testsupport {

class RealDesktop {
 public:
  struct Options {
    QSize screen{1920, 1080};
    bool windowManager = true;
  };

  explicit RealDesktop(Options options);
  ~RealDesktop();
  RealDesktop(const RealDesktop&) = delete;
  RealDesktop& operator=(const RealDesktop&) = delete;

  // Whether the server (and the window manager, when asked for) runs; otherwise error() says why.
  bool ready() const { return connection_ != nullptr && error_.empty(); }
  const std::string& error() const { return error_; }
  // ":N" and the authority file that admits clients to it.
  const std::string& display() const { return display_; }
  const std::string& authority() const { return authorityFile_; }
  QSize screenSize() const { return options_.screen; }

  // Pointer. Buttons are X's: 1 left, 2 middle, 3 right.
  void movePointer(QPoint global);
  void pressButton(int button);
  void releaseButton(int button);
  void click(QPoint global, int button = 1);
  // Wheel notches: positive scrolls up (button 4), negative down (button 5).
  void wheel(int notches);
  QPoint pointer() const;
  // The window at the top of the tree (a frame, or an unframed client) that holds the pointer; 0 for none.
  std::uint32_t topWindowAtPointer() const;
  // The innermost window that holds the pointer (the client window inside a frame, or a native window inside a
  // client), the one a button pressed now goes to; 0 for none.
  std::uint32_t windowAtPointer() const;
  // Where the pointer is in `window`'s own coordinates, as the server translates it.
  QPoint pointerIn(std::uint32_t window) const;
  // Releases every pointer button and key the server holds down: a journey that stops between a press and its
  // release (a failed check in a drag, a modifier held) would leave the next one dragging or with the key held.
  void releaseHeld();

  // Keys by keysym (XK_* values). A keysym without a key of its own on the server's keyboard is put on a spare key
  // code for as long as it is pressed.
  void pressKey(std::uint32_t keysym);
  void releaseKey(std::uint32_t keysym);
  void tapKey(std::uint32_t keysym, const std::vector<std::uint32_t>& modifiers = {});
  // Types each character as one key press of its keysym (U+0020..U+007E and Latin-1 as themselves, every other
  // character as 0x01000000 + its code point), Shift held where the key needs it.
  void typeText(const std::u32string& text);
  // Taps the keysyms in turn: a compose sequence when the first is Multi_key (0xff20).
  void compose(const std::vector<std::uint32_t>& keysyms);
  static std::uint32_t keysymOf(char32_t character);

  // The pixels of `area` (root coordinates) as the server holds them.
  QImage grab(QRect area) const;
  QImage grabScreen() const { return grab(QRect(QPoint(0, 0), options_.screen)); }

  // The work area the window manager publishes (_NET_WORKAREA), the whole screen without one.
  QRect workArea() const;
  struct FrameExtents {
    int left = 0, right = 0, top = 0, bottom = 0;
  };
  // _NET_FRAME_EXTENTS of a client window (QWidget::winId()), once the window manager has framed it.
  std::optional<FrameExtents> frameExtents(std::uint32_t window) const;
  // Whether the server shows the window: mapped, and every window that holds it mapped too.
  bool viewable(std::uint32_t window) const;
  // The client area of a window in root coordinates, as the server places it.
  QRect clientGeometry(std::uint32_t window) const;
  // The client area with the window manager's frame around it (title bar included).
  QRect frameGeometry(std::uint32_t window) const;
  // The client windows the window manager manages (_NET_CLIENT_LIST) whose _NET_WM_PID is `pid`, in the list's order.
  std::vector<std::uint32_t> clientWindowsOf(pid_t pid) const;
  // Asks for a client window's client area to stand at `position` (root coordinates), as another client may: the
  // window manager takes the request in.
  void requestClientPosition(std::uint32_t window, QPoint position);
  // The window manager's name (_NET_WM_NAME of its check window); empty while none runs.
  std::string windowManagerName() const;
  // Asks the window manager to close a client window (_NET_CLOSE_WINDOW), as its title bar's close button does: it
  // sends the window WM_DELETE_WINDOW.
  void askWindowManagerToClose(std::uint32_t window);
  // The window that has the keyboard focus (the server's input focus), 0 for none.
  std::uint32_t inputFocus() const;
  // The sizes the server has told of for windows at the top of the tree (the root's children: a client window before
  // its window manager frames it, a frame after), as clients read them from their windows' configure notifications,
  // from the first call of watchTopLevelSizes on. sizesToldOf lists those of one window, oldest first.
  void watchTopLevelSizes();
  std::vector<QSize> sizesToldOf(std::uint32_t window);

 private:
  // Where each keysym is on the keyboard: its key code and whether Shift reaches it. Read once from the server and
  // kept as spare codes are lent.
  struct Key {
    std::uint8_t code = 0;
    bool shifted = false;
  };

  bool startServer();
  bool startWindowManager();
  std::uint32_t atom(const char* name) const;
  void flushAndSync() const;
  Key keyFor(std::uint32_t keysym);

  Options options_;
  std::string error_;
  std::string folder_;
  std::string display_;
  std::string authorityFile_;
  pid_t server_ = -1;
  pid_t windowManager_ = -1;
  xcb_connection_t* connection_ = nullptr;
  std::uint32_t root_ = 0;
  std::uint8_t minKeycode_ = 8, maxKeycode_ = 255;
  std::vector<std::uint8_t> spareKeycodes_;
  std::map<std::uint32_t, Key> keys_;  // by keysym
  bool watchingSizes_ = false;
  std::map<std::uint32_t, std::vector<QSize>> sizesTold_;  // by window
};

// The desktop this test program runs on (the desktop test main starts it before the application), or null when the
// program runs without one (a test then skips).
RealDesktop* currentDesktop();
void setCurrentDesktop(RealDesktop* desktop);

}  // namespace testsupport

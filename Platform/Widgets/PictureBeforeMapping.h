#pragma once

// A top-level window that comes on an X screen with its complete first picture. Without a compositor the X server
// shows a window the moment it is mapped, and until the app's first paint reaches it the window's area shows what
// was there before (a black hole on a bare desktop), for as long as the window manager's and the app's turns take on
// a busy machine. Called from the window's Show event (its widgets shown and laid out, its native window made but
// not yet mapped), this draws the window as its first paint will and hands the picture to the X server as the
// window's background, which the server puts up itself as the window maps; once the app's own first paint has
// reached the window the background is let go, so a later resize shows no copy of it.
//
//   case QEvent::Show: platform::drawPictureBeforeMapping(window, [] { platform::runWorkAheadOfPicture(); }); break;

#include <functional>

class QWidget;

namespace platform {

// `aheadOfPicture` runs before each drawing (what the window runs before it paints). While the launch's first content
// is still to come (firstContentToCome), the main queue runs first, until that content is in or kFirstContentWaitMs
// have passed; the window is drawn then and mapped after. Does nothing on other platforms, for a
// window already mapped, or one whose native window is not the plain 24-bit kind.
inline constexpr int kFirstContentWaitMs = 500;
void drawPictureBeforeMapping(QWidget* window, const std::function<void()>& aheadOfPicture);

// Whether the widgets painting now are painting that picture (a window's paint events also come while it is drawn).
bool drawingPictureBeforeMapping();

}  // namespace platform

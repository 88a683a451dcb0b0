#pragma once

// What an X11 screen recording can record: one display (an area of the X screen) or one top-level window, and the
// chooser that lets the user pick one of them before the recording's files exist.
//
//   auto contents = orvek::displayContents(displays);                      // from the windowing system's screens
//   auto windows = orvek::x11WindowContents(":0", getpid());               // throws when no X server answers
//   auto picked = co_await picker->pick();                                 // none: dismissed or endPicking()
//   ... ximagesrc xid=picked->window, or startx/starty/endx/endy of picked->area ...
//
// The windows are those the window manager lists (_NET_CLIENT_LIST), named by _NET_WM_NAME or else WM_NAME, the
// application by WM_CLASS; the app's own windows (its process id in _NET_WM_PID) are left out. The list is read on
// the caller's thread; it is one round of requests to the X server.

#include <QCoroTask>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvek {

struct ScreenArea {
  int x = 0, y = 0, width = 0, height = 0;  // in X screen pixels
  friend bool operator==(const ScreenArea&, const ScreenArea&) = default;
};

struct ScreenContent {
  enum class Kind { display, window };
  Kind kind = Kind::display;
  std::string label;        // what the chooser and the recording bar show
  std::uint32_t window = 0; // the X window of a window; 0 for a display
  ScreenArea area;          // a display's area; a window's place and size when listed
  friend bool operator==(const ScreenContent&, const ScreenContent&) = default;
};

// A display as the windowing system reports it (QScreen's name and geometry in device pixels).
struct DisplayInfo {
  std::string name;
  ScreenArea area;
};

// The label of a window: "Application – Title", the title alone without an application, the application alone
// without a title; none without either.
std::optional<std::string> windowContentLabel(const std::string& application, const std::string& title);

// The displays that can be recorded, in their order, each labelled with its name ("Display" when it has none).
std::vector<ScreenContent> displayContents(const std::vector<DisplayInfo>& displays);

// The listed windows of the X server at `display` in its list order, leaving out windows of the process
// `ownProcess`, windows not on screen, windows without a label and windows too small to record. Throws
// MicrophoneError when no X server answers at `display`.
std::vector<ScreenContent> x11WindowContents(const std::string& display, std::int64_t ownProcess);

// The chooser of an X11 screen recording (the app's sheet; a scripted one in tests). Main thread only.
class ScreenContentPicker {
 public:
  virtual ~ScreenContentPicker();
  // Shows the chooser; none when the user dismissed it or endPicking() ended it. Throws MicrophoneError when the
  // contents cannot be listed.
  virtual QCoro::Task<std::optional<ScreenContent>> pick() = 0;
  // Ends a pick still open with no content; nothing when none is open.
  virtual void endPicking() = 0;
};

}  // namespace orvek

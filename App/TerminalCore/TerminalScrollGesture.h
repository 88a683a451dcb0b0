#pragma once

// What a scroll of N lines means for the program in a terminal (negative N scrolls up, towards older output):
// move the scrollback viewport, report wheel events, send cursor keys, or nothing.

#include <cstdint>
#include <string>

namespace orvek {

struct TerminalScrollGesture {
  enum class Kind { viewport, mouseWheel, cursorKeys, none };

  Kind kind = Kind::none;
  std::int64_t lines = 0;          // viewport: the signed count; mouseWheel, cursorKeys: the magnitude
  bool up = false;                 // mouseWheel, cursorKeys
  bool applicationCursor = false;  // cursorKeys

  static TerminalScrollGesture viewport(std::int64_t lines) { return {Kind::viewport, lines, false, false}; }
  static TerminalScrollGesture mouseWheel(std::int64_t count, bool up) { return {Kind::mouseWheel, count, up, false}; }
  static TerminalScrollGesture cursorKeys(std::int64_t count, bool up, bool applicationCursor) {
    return {Kind::cursorKeys, count, up, applicationCursor};
  }
  static TerminalScrollGesture none() { return {}; }

  // ESC [A / ESC [B (ESC OA / ESC OB in application-cursor mode) repeated count times; empty for count <= 0.
  static std::string arrowKeySequence(std::int64_t count, bool up, bool applicationCursor);

  friend bool operator==(const TerminalScrollGesture&, const TerminalScrollGesture&) = default;
};

namespace TerminalScrollGesturePolicy {

// Mouse reporting wins on either screen; on the alternate screen, alternate scroll (mode 1007) turns the scroll into
// cursor keys and without it the scroll does nothing; on the primary screen the viewport moves.
TerminalScrollGesture gesture(std::int64_t lines, bool alternateScreen, bool mouseTracking, bool alternateScroll,
                              bool applicationCursor);

}  // namespace TerminalScrollGesturePolicy
}  // namespace orvek

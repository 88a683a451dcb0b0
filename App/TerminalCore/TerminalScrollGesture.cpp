#include "App/TerminalCore/TerminalScrollGesture.h"

namespace orvek {

std::string TerminalScrollGesture::arrowKeySequence(std::int64_t count, bool up, bool applicationCursor) {
  if (count <= 0) return {};
  const char unit[3] = {'\x1b', applicationCursor ? 'O' : '[', up ? 'A' : 'B'};
  std::string out;
  out.reserve(static_cast<std::size_t>(count) * 3);
  for (std::int64_t i = 0; i < count; ++i) out.append(unit, 3);
  return out;
}

namespace TerminalScrollGesturePolicy {

TerminalScrollGesture gesture(std::int64_t lines, bool alternateScreen, bool mouseTracking, bool alternateScroll,
                              bool applicationCursor) {
  if (lines == 0) return TerminalScrollGesture::none();
  const bool up = lines < 0;
  // The magnitude of the most negative count does not fit; one line less is as good for a scroll.
  const std::int64_t count = up ? (lines == INT64_MIN ? INT64_MAX : -lines) : lines;
  if (mouseTracking) return TerminalScrollGesture::mouseWheel(count, up);
  if (alternateScreen && alternateScroll) return TerminalScrollGesture::cursorKeys(count, up, applicationCursor);
  if (alternateScreen) return TerminalScrollGesture::none();
  return TerminalScrollGesture::viewport(lines);
}

}  // namespace TerminalScrollGesturePolicy
}  // namespace orvek

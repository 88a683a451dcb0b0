/*
 * Decides for each title whether to show it now, ask for a timer or leave it to the timer already
 * set.
 */
#include "App/TerminalCore/TerminalTitleThrottle.h"

namespace orvek {

TerminalTitleThrottle::Decision TerminalTitleThrottle::submit(Title title, platform::ContinuousInstant now) {
  if (!armed && (!lastPublished || now - *lastPublished >= interval)) {
    lastPublished = now;
    pending.reset();
    return Decision::publish(std::move(title));
  }
  pending = std::move(title);
  if (armed) return Decision::wait();
  armed = true;
  // Reaching this line unarmed means a last publish exists. With a 500 ms interval and a publish
  // at 0, a title at 100 schedules 500, and one at 300 replaces it and waits.
  return Decision::schedule(*lastPublished + interval);
}

std::optional<TerminalTitleThrottle::Title> TerminalTitleThrottle::takePending(platform::ContinuousInstant now) {
  armed = false;
  if (!pending) return std::nullopt;
  std::optional<Title> title = std::move(pending);
  pending.reset();
  lastPublished = now;
  return title;
}

void TerminalTitleThrottle::reset() {
  pending.reset();
  armed = false;
}

}  // namespace orvek

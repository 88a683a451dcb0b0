#pragma once

// Limits how often a title that a program sets reaches the user interface: the first title after a quiet interval
// shows at once; titles within the interval wait for one timer, and the latest of them shows when it fires.

#include <optional>
#include <string>

#include "Platform/Clock.h"

namespace orvek {

struct TerminalTitleThrottle {
  // A title as programs set it; none means the program cleared its title.
  using Title = std::optional<std::string>;

  struct Decision {
    enum class Kind { publish, schedule, wait };
    Kind kind = Kind::wait;
    Title title;                              // publish: the title to show now
    platform::ContinuousInstant callbackAt;   // schedule: when the caller must call takePending

    static Decision publish(Title title) { return {Kind::publish, std::move(title), {}}; }
    static Decision schedule(platform::ContinuousInstant at) { return {Kind::schedule, std::nullopt, at}; }
    static Decision wait() { return {}; }
    friend bool operator==(const Decision&, const Decision&) = default;
  };

  explicit TerminalTitleThrottle(platform::Duration interval) : interval(interval) {}

  Decision submit(Title title, platform::ContinuousInstant now);
  // The timer fired: the pending title, if one waits (then counted as published now).
  std::optional<Title> takePending(platform::ContinuousInstant now);
  // Drops a pending title and disarms without publishing; the last publish time stays.
  void reset();

  platform::Duration interval;
  std::optional<platform::ContinuousInstant> lastPublished;
  std::optional<Title> pending;  // nothing pending vs. a pending cleared title
  bool armed = false;
};

}  // namespace orvek

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Instant.h"

namespace orvek {

// Recording time: seconds since the recording started, with paused stretches left out. Every time written beside
// a recording (browser activity, cursor track) is on this clock. A value: each holder owns and mutates its copy
// on its own thread.
struct RecordingClock {
  struct Pause {
    platform::Instant start;
    std::optional<platform::Instant> end;  // absent while the pause is open
    friend bool operator==(const Pause&, const Pause&) = default;
  };

  platform::Instant startedAt;
  std::vector<Pause> pauses;

  RecordingClock() = default;
  explicit RecordingClock(platform::Instant started) : startedAt(started) {}

  // Opens a pause unless one is open; a pause never starts before startedAt.
  void pause(platform::Instant at);
  // Closes the open pause, if any; a resume before the pause's start closes it with zero length.
  void resume(platform::Instant at);

  bool hasOpenPause() const noexcept;
  // Whether recording time stands still at the date (always before the start; a pause covers its start, not its end).
  bool isPaused(platform::Instant at) const noexcept;
  // Recording time at the date, never below 0.
  double elapsed(platform::Instant at) const noexcept;

  friend bool operator==(const RecordingClock&, const RecordingClock&) = default;

  // JSON form {"startedAt": date, "pauses": [{"start": date, "end": date?}]}, dates as seconds since 2001.
  std::string encodeJSON() const;
  static RecordingClock decode(std::string_view json);  // throws platform::JsonError
};

}  // namespace orvek

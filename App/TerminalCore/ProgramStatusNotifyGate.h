#pragma once

// Spaces out status notifications: per key, at most one post per interval of wall-clock time.

#include <map>
#include <string>

#include "Platform/Instant.h"

namespace orvek {

struct ProgramStatusNotifyGate {
  explicit ProgramStatusNotifyGate(double intervalSeconds) : interval(intervalSeconds) {}

  // False (and nothing recorded) while `now` is less than `interval` after the key's last allowed post; otherwise
  // records `now` for the key and returns true.
  bool shouldPost(const std::string& key, platform::Instant now);

  double interval = 0;
  std::map<std::string, platform::Instant> lastPosted;
};

}  // namespace orvek

#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "Platform/Instant.h"

namespace orvek {

// VM names deleted on this device, with the time of deletion. Thread-safe.
class DeletedVMTombstones {
 public:
  static constexpr double lifetimeSeconds = 60;

  void record(const std::string& vmName, platform::Instant at);
  // Drops every entry 60 s old or older, then answers the names left.
  std::set<std::string> freshNames(platform::Instant now);

 private:
  std::mutex lock_;
  std::map<std::string, platform::Instant> storage_;
};

}  // namespace orvek

#pragma once

// One background job running on the VM for a conversation, as the agent server lists it.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "Platform/Instant.h"

namespace platform {
class JsonValue;
}

namespace orvek {

struct BackgroundJobInfo {
  std::string jobID;
  std::string command;
  std::string tail;
  std::optional<platform::Instant> startedAt;

  const std::string& id() const noexcept { return jobID; }

  std::size_t hashValue() const;

  friend bool operator==(const BackgroundJobInfo&, const BackgroundJobInfo&) = default;
};

// Reads "job_id", "command", "tail" (all required) and "started_at" (through the decode's date rule).
void fromJson(const platform::JsonValue& json, BackgroundJobInfo& out);

}  // namespace orvek

template <>
struct std::hash<orvek::BackgroundJobInfo> {
  std::size_t operator()(const orvek::BackgroundJobInfo& job) const { return job.hashValue(); }
};

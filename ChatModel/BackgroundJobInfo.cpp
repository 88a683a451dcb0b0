#include "ChatModel/BackgroundJobInfo.h"

#include <cstring>

#include "ChatModel/Hashing.h"
#include "Platform/Json.h"

namespace orvek {

void fromJson(const platform::JsonValue& json, BackgroundJobInfo& out) {
  auto o = json.object();
  out.jobID = o.required<std::string>("job_id");
  out.command = o.required<std::string>("command");
  out.tail = o.required<std::string>("tail");
  out.startedAt = o.optional<platform::Instant>("started_at");
}

std::size_t BackgroundJobInfo::hashValue() const {
  Hasher h;
  h.combine(std::string_view(jobID));
  h.combine(std::string_view(command));
  h.combine(std::string_view(tail));
  h.combine(startedAt.has_value());
  if (startedAt) {
    // Equal instants hash alike, 0.0 and -0.0 included.
    double seconds = startedAt->secondsSinceReference;
    if (seconds == 0) seconds = 0;
    std::uint64_t bits;
    std::memcpy(&bits, &seconds, sizeof bits);
    h.combine(bits);
  }
  return static_cast<std::size_t>(h.finalize());
}

}  // namespace orvek

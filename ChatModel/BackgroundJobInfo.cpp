/*
 * Decodes a background job from JSON and hashes it in a way that agrees with its equality.
 */
#include "ChatModel/BackgroundJobInfo.h"

#include <cstring>

#include "ChatModel/Hashing.h"
#include "Platform/DescribedJson.h"

namespace orvek {

// Decoding goes by this list, so a new field must be added here to be read.
BOOST_DESCRIBE_STRUCT(BackgroundJobInfo, (), (jobID, command, tail, startedAt))

void fromJson(const platform::JsonValue& json, BackgroundJobInfo& out) {
  platform::decodeDescribed<platform::SnakeCaseKeys>(json, out);
}

std::size_t BackgroundJobInfo::hashValue() const {
  Hasher h;
  h.combine(std::string_view(jobID));
  h.combine(std::string_view(command));
  h.combine(std::string_view(tail));
  // Hashing the presence flag keeps a missing start time apart from one at zero seconds.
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

#pragma once

// The token counts of one model call, as the agent's usage record of a message carries them.

#include <cstdint>
#include <optional>
#include <string>

namespace platform {
class JsonValue;
}

namespace orvek {

struct UsageCounts {
  std::optional<std::uint64_t> inputTokens;
  std::optional<std::uint64_t> cacheCreationInputTokens;
  std::optional<std::uint64_t> cacheReadInputTokens;
  std::optional<std::uint64_t> outputTokens;
};

// Reads the four counts; a present count that is not a non-negative integer fails.
void fromJson(const platform::JsonValue& json, UsageCounts& out);

// The sum of the four counts of a usage record (saturating); nothing when the record is absent or is not an object
// of non-negative integer counts.
std::optional<std::uint64_t> usageRecordTotal(const std::optional<std::string>& usageData);

}  // namespace orvek

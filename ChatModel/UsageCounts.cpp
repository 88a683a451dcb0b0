/*
 * Totals a message's usage record by decoding snake_case JSON keys into optional counts and adding
 * those with saturation. An unreadable record gives nothing, which callers can tell apart from a
 * total of 0.
 */
#include "ChatModel/UsageCounts.h"

#include "Platform/DescribedJson.h"
#include "Platform/Json.h"
#include "Platform/Numeric.h"

namespace orvek {

BOOST_DESCRIBE_STRUCT(UsageCounts, (), (inputTokens, cacheCreationInputTokens, cacheReadInputTokens, outputTokens))

void fromJson(const platform::JsonValue& json, UsageCounts& out) {
  platform::decodeDescribed<platform::SnakeCaseKeys>(json, out);
}

std::optional<std::uint64_t> usageRecordTotal(const std::optional<std::string>& usageData) {
  if (!usageData) return std::nullopt;
  auto blob = platform::tryDecodeJson<UsageCounts>(*usageData);
  if (!blob) return std::nullopt;
  std::uint64_t sum = 0;
  // An absent or null count adds 0, so {} totals 0 and {"input_tokens":null,"output_tokens":7}
  // totals 7.
  for (const auto& count : {blob->inputTokens, blob->cacheCreationInputTokens, blob->cacheReadInputTokens,
                            blob->outputTokens}) {
    sum = platform::saturatingAdd<std::uint64_t>(sum, count.value_or(0));
  }
  return sum;
}

}  // namespace orvek

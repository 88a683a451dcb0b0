/*
 * Condenses a message list into a small key taken from its length and last message, and a list of
 * context sizes into a short row of heights from 0 to 1.
 */
#include "App/Conversation/ContextFigures.h"

#include <algorithm>

namespace orvek {

ChannelSideData::ContextTokensKey tokensKeyOf(const std::vector<MessageSnapshot>& messages) {
  ChannelSideData::ContextTokensKey key;
  key.count = static_cast<std::int64_t>(messages.size());
  if (messages.empty()) return key;
  const auto& last = messages.back();
  key.lastID = last.messageID();
  key.lastUsage = static_cast<std::int64_t>(last.usageData() ? last.usageData()->size() : 0);
  key.lastLLM = static_cast<std::int64_t>(last.llmData() ? last.llmData()->size() : 0);
  return key;
}

ChannelSideData::ContextTokensKey sparklineKeyOf(const std::vector<MessageSnapshot>& messages) {
  // Growth of the last message's model text alone leaves this key equal.
  auto key = tokensKeyOf(messages);
  key.lastLLM = 0;
  return key;
}

std::optional<ContextSparkline> makeContextSparkline(const std::vector<std::uint64_t>& sizes, std::size_t maxPoints) {
  if (sizes.size() < 2 || maxPoints == 0) return std::nullopt;
  const std::uint64_t peak = *std::max_element(sizes.begin(), sizes.end());
  if (peak == 0) return std::nullopt;
  const std::size_t length = sizes.size();
  const std::size_t n = std::min(length, maxPoints);
  ContextSparkline sparkline;
  sparkline.peak = peak;
  sparkline.values.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The slices cover the list without gaps or overlap: 5 sizes into 2 points gives indices 0-1
    // and 2-4. As n is at most length, each slice holds at least one size, which max_element needs
    // before its result is dereferenced.
    const std::size_t lo = i * length / n;
    const std::size_t hi = std::max(lo + 1, (i + 1) * length / n);
    const std::uint64_t largest = *std::max_element(sizes.begin() + static_cast<std::ptrdiff_t>(lo),
                                                    sizes.begin() + static_cast<std::ptrdiff_t>(hi));
    sparkline.values.push_back(static_cast<double>(largest) / static_cast<double>(peak));
  }
  return sparkline;
}

}  // namespace orvek

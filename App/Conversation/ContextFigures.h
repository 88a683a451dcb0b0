#pragma once

// The context-window figures of a conversation as pure functions: the summary keys that decide whether a figure
// must be recomputed, and the sparkline of the context sizes of the agent's model calls.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "App/Conversation/ChannelSideData.h"
#include "ChatModel/MessageSnapshot.h"

namespace orvek {

// The key of the context-token figure: message count, last message id, and the UTF-8 byte lengths of the last
// message's usage and model texts (0 when absent). The sparkline key leaves the model text's length at 0.
ChannelSideData::ContextTokensKey tokensKeyOf(const std::vector<MessageSnapshot>& messages);
ChannelSideData::ContextTokensKey sparklineKeyOf(const std::vector<MessageSnapshot>& messages);

// At most `maxPoints` points, each the largest size of its slice of the list divided by the largest size overall;
// none for fewer than two sizes, when every size is 0, or for no points.
std::optional<ContextSparkline> makeContextSparkline(const std::vector<std::uint64_t>& sizes, std::size_t maxPoints);

// The most points the model's sparkline has.
inline constexpr std::size_t kContextSparklineMaxPoints = 48;

}  // namespace orvek

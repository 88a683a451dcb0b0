#pragma once

// Preparing messages for grouping: messages with parallel tool calls are expanded into one message per tool block,
// and every tool use is paired with the message that carries its result. Both resume from the first changed
// position.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Platform/PositionLog.h"
#include "ChatModel/MessageSnapshot.h"

namespace orvek {

// (epoch, pairingCount) of the expanded list: a summary of its tool items for memo keys.
struct ToolShape {
  std::int64_t epoch = 0;
  std::int64_t pairingCount = 0;
  friend bool operator==(const ToolShape&, const ToolShape&) = default;
};

struct ParallelToolExpansion {
  std::vector<MessageSnapshot> all;          // the expanded list
  std::vector<std::size_t> starts;           // per source message: where its expansion starts in `all`
  std::vector<std::int64_t> pairingBefore;   // per source message: pairingCount before it
  std::int64_t pairingCount = 0;             // tool items in `all`
  std::int64_t epoch = 0;                    // advanced by every update that removes or adds tool items

  // Expands the source messages from `from` on; returns the first changed position in `all`.
  std::size_t update(const std::vector<MessageSnapshot>& messages, std::size_t from);

  ToolShape toolShape() const { return ToolShape{epoch, pairingCount}; }
};

struct ToolPairing {
  using ToolResults = std::unordered_map<std::string, MessageSnapshot>;

  platform::KeyedPositionLog<std::string, std::string> uses;         // tool-use id -> id of the message that made the call
  platform::KeyedPositionLog<std::string, MessageSnapshot> results;  // tool-use id -> the result message

  // Re-pairs the tool uses and results from expanded position `from` on, updating `toolResults` (keyed by the
  // tool-use message id); returns the tool-use message ids whose result changed.
  std::unordered_set<std::string> updateToolResults(ToolResults& toolResults, const std::vector<MessageSnapshot>& all,
                                                    std::size_t from);
};

}  // namespace orvek

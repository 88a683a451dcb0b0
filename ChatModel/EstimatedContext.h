#pragma once

// A running estimate of what the model context holds, from the messages' own content: four bytes of text count as
// one token (rounded up) and every image as 1200 tokens.

#include <compare>
#include <cstdint>
#include <map>
#include <string>

#include "ChatModel/InPlaceCompactionInfo.h"

namespace orvek {

class MessageSnapshot;

struct EstimatedContext {
  struct Key {
    std::int64_t from = 0;
    std::int64_t to = 0;
    std::string toolUseID;  // empty when the entry belongs to no tool call
    friend bool operator==(const Key&, const Key&) = default;
    friend auto operator<=>(const Key&, const Key&) = default;
  };

  static constexpr std::int64_t kTokensPerImage = 1200;

  std::map<Key, std::int64_t> entries;
  std::int64_t total = 0;

  void add(const Key& key, std::int64_t tokens);
  void addMessage(const MessageSnapshot& message);
  void applyInPlaceCompaction(const InPlaceCompactionInfo& info);
  void clear() {
    entries.clear();
    total = 0;
  }

  // (UTF-8 bytes + 3) / 4.
  static std::int64_t tokensForText(std::uint64_t bytes);
};

// Saturating 64-bit arithmetic for token counts.

}  // namespace orvek

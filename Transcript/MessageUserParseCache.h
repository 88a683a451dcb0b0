#pragma once

// Parsed message-to-user calls for the whole process, keyed by message ids and their model data, so that each
// call is parsed about once. Safe to use from any thread.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Transcript/MessageUserCall.h"

namespace orvek {

class MessageSnapshot;

class MessageUserParseCache {
 public:
  // Ids and byte lengths, plus a hash of each model text: a message that keeps its id and the length of its
  // model data but changes that data gets a parse of its own, never the earlier one.
  struct Key {
    std::string use;
    std::int64_t useLength = 0;
    std::int64_t useContent = 0;
    std::optional<std::string> result;
    std::int64_t resultLength = 0;
    std::int64_t resultContent = 0;

    friend bool operator==(const Key&, const Key&) = default;
  };

  static constexpr std::size_t limit = 20000;

  static MessageUserParseCache& shared();

  MessageUserParseCache() = default;
  MessageUserParseCache(const MessageUserParseCache&) = delete;
  MessageUserParseCache& operator=(const MessageUserParseCache&) = delete;

  static Key key(const MessageSnapshot& use, const MessageSnapshot* result);

  // The call of a tool-use message and its result message (absent while none arrived).
  MessageUserCall call(const MessageSnapshot& use, const MessageSnapshot* result);
  // Parses every message-to-user call of a list in transcript order into the cache.
  void prewarm(const std::vector<MessageSnapshot>& messages);

  std::size_t count() const;
  void removeAll();

 private:
  struct KeyHash {
    std::size_t operator()(const Key& key) const noexcept;
  };

  mutable std::mutex lock_;
  std::unordered_map<Key, MessageUserCall, KeyHash> calls_;
};

}  // namespace orvek

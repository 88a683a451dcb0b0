#pragma once

// A message's Slack event together with the names table of its conversation, and the process-wide cache of
// parsed Slack events.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "ChatModel/SlackEvent.h"

namespace orvek {

class MessageSnapshot;

struct SlackEventPresentation {
  SlackEvent event;
  SlackNames names;

  std::string senderName() const { return event.senderName(names); }
  std::string channelLabel() const { return event.channelLabel(names); }
  std::string summaryText() const { return event.summaryText(names); }

  friend bool operator==(const SlackEventPresentation&, const SlackEventPresentation&) = default;
};

class SlackEventParseCache {
 public:
  static constexpr std::size_t kCapacity = 5000;

  static SlackEventParseCache& shared();

  // The event of the message's display text (nothing when it does not parse), parsed once per message id and text.
  std::optional<SlackEvent> event(const MessageSnapshot& message);

  std::size_t count() const;
  void removeAll();

  SlackEventParseCache() = default;
  SlackEventParseCache(const SlackEventParseCache&) = delete;
  SlackEventParseCache& operator=(const SlackEventParseCache&) = delete;

 private:
  // Keyed by the whole display text, so that an edit that keeps the text's length is never answered with the parse
  // of the old text.
  struct Key {
    std::string messageID;
    std::string displayText;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const noexcept;
  };

  mutable std::mutex lock_;
  std::unordered_map<Key, std::optional<SlackEvent>, KeyHash> events_;
};

}  // namespace orvek

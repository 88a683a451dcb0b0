/*
 * Answers repeated requests for a message's Slack event from a map and parses only on a miss. A
 * text that holds no event is remembered too. Parsing runs outside the lock, so two threads that
 * miss together may both parse, and the later insert replaces an equal result.
 */
#include "ChatModel/SlackEventPresentation.h"

#include "ChatModel/Hashing.h"
#include "ChatModel/MessageSnapshot.h"

namespace orvek {

std::size_t SlackEventParseCache::KeyHash::operator()(const Key& key) const noexcept {
  Hasher h;
  h.combine(std::string_view(key.messageID));
  h.combine(std::string_view(key.displayText));
  return static_cast<std::size_t>(h.finalize());
}

SlackEventParseCache& SlackEventParseCache::shared() {
  static SlackEventParseCache cache;
  return cache;
}

std::optional<SlackEvent> SlackEventParseCache::event(const MessageSnapshot& message) {
  Key key{message.messageID(), message.displayText()};
  {
    std::lock_guard guard(lock_);
    auto it = events_.find(key);
    if (it != events_.end()) return it->second;
  }
  std::optional<SlackEvent> parsed = SlackEvent::parse(message.displayText());
  std::lock_guard guard(lock_);
  // Emptying a full map before the insert keeps it at kCapacity entries at most.
  if (events_.size() >= kCapacity) events_.clear();
  events_.insert_or_assign(std::move(key), parsed);
  return parsed;
}

std::size_t SlackEventParseCache::count() const {
  std::lock_guard guard(lock_);
  return events_.size();
}

void SlackEventParseCache::removeAll() {
  std::lock_guard guard(lock_);
  events_.clear();
}

}  // namespace orvek

/*
 * Looks up parsed message-to-user calls in one map guarded by lock_, keyed by the ids, lengths and
 * text hashes of the two messages. A lookup builds its key and parses on a miss without holding
 * the lock, which covers just the map access. prewarm sends a list through the same lookup, so
 * later requests with equal keys can be answered from the map until it is emptied.
 */
#include "Transcript/MessageUserParseCache.h"

#include <algorithm>
#include <functional>
#include <string_view>

#include "ChatModel/Hashing.h"
#include "ChatModel/MessageSnapshot.h"

namespace orvek {

MessageUserParseCache& MessageUserParseCache::shared() {
  static MessageUserParseCache instance;
  return instance;
}

std::size_t MessageUserParseCache::KeyHash::operator()(const Key& key) const noexcept {
  Hasher h;
  h.combine(std::string_view(key.use));
  h.combine(key.useLength);
  h.combine(key.useContent);
  h.combine(key.result.has_value());
  if (key.result) h.combine(std::string_view(*key.result));
  h.combine(key.resultLength);
  h.combine(key.resultContent);
  return static_cast<std::size_t>(h.finalize());
}

MessageUserParseCache::Key MessageUserParseCache::key(const MessageSnapshot& use, const MessageSnapshot* result) {
  Key key;
  key.use = use.messageID();
  key.useLength = use.llmData() ? static_cast<std::int64_t>(use.llmData()->size()) : 0;
  key.useContent = use.llmData() ? utf8Hash(*use.llmData()) : 0;
  // Without a result these fields keep their defaults, so a call parsed before its result arrived
  // has another key afterwards and is parsed again.
  if (result != nullptr) {
    key.result = result->messageID();
    key.resultLength = result->llmData() ? static_cast<std::int64_t>(result->llmData()->size()) : 0;
    key.resultContent = result->llmData() ? utf8Hash(*result->llmData()) : 0;
  }
  return key;
}

MessageUserCall MessageUserParseCache::call(const MessageSnapshot& use, const MessageSnapshot* result) {
  Key k = key(use, result);
  {
    std::lock_guard guard(lock_);
    if (!calls_.empty()) {
      auto found = calls_.find(k);
      if (found != calls_.end()) return found->second;
    }
  }
  // Two threads that miss on one key may both parse; the later insert_or_assign overwrites the
  // earlier entry.
  MessageUserCall parsed = MessageUserCall::parse(use, result);
  {
    std::lock_guard guard(lock_);
    // At 20000 entries the whole map is dropped instead of single entries being evicted.
    if (calls_.size() >= limit) calls_.clear();
    calls_.insert_or_assign(std::move(k), parsed);
  }
  return parsed;
}

void MessageUserParseCache::prewarm(const std::vector<MessageSnapshot>& messages) {
  if (std::none_of(messages.begin(), messages.end(), &MessageUserCall::isCall)) return;
  std::unordered_map<std::string_view, const MessageSnapshot*> results;
  for (const auto& m : messages) {
    // try_emplace keeps the first result of a tool-use id, as ToolPairing does.
    if (m.type() == "user" && m.toolUseID()) results.try_emplace(*m.toolUseID(), &m);
  }
  for (const auto& m : messages) {
    if (!MessageUserCall::isCall(m)) continue;
    const MessageSnapshot* result = nullptr;
    if (m.toolUseID()) {
      auto found = results.find(*m.toolUseID());
      if (found != results.end()) result = found->second;
    }
    (void)call(m, result);
  }
}

std::size_t MessageUserParseCache::count() const {
  std::lock_guard guard(lock_);
  return calls_.size();
}

void MessageUserParseCache::removeAll() {
  std::lock_guard guard(lock_);
  calls_.clear();
}

}  // namespace orvek

#pragma once

// A bounded string-keyed cache that evicts the least recently used entry, safe to use from any thread.
//
//   orvek::LRUStringCache<int> cache(2);
//   cache.setValue(1, "a");
//   if (auto v = cache.value("a")) ...      // a hit makes "a" the most recently used entry
//
// Lookups and inserts take constant time and hold the cache's lock only for the map and list updates; values are
// copied out under it, so store cheap-to-copy values (shared pointers for large ones).

#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvek {

template <typename Value>
class LRUStringCache {
 public:
  explicit LRUStringCache(std::size_t limit) : limit_(limit) {}
  LRUStringCache(const LRUStringCache&) = delete;
  LRUStringCache& operator=(const LRUStringCache&) = delete;

  std::size_t limit() const { return limit_; }

  std::optional<Value> value(std::string_view key) {
    std::lock_guard lock(mutex_);
    auto it = map_.find(key);
    if (it == map_.end()) return std::nullopt;
    // The list runs from least to most recently used.
    if (std::next(it->second) != order_.end()) order_.splice(order_.end(), order_, it->second);
    return it->second->second;
  }

  void setValue(Value value, std::string_view key) {
    std::lock_guard lock(mutex_);
    // The new entry goes in first so the map's key can view the list's copy of it: one lookup decides.
    order_.emplace_back(std::string(key), std::move(value));
    const auto added = std::prev(order_.end());
    const auto [it, inserted] = map_.try_emplace(std::string_view(added->first), added);
    if (!inserted) {
      it->second->second = std::move(added->second);
      order_.pop_back();
      if (std::next(it->second) != order_.end()) order_.splice(order_.end(), order_, it->second);
      return;
    }
    if (map_.size() > limit_) {
      map_.erase(order_.front().first);
      order_.pop_front();
    }
  }

  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return map_.size();
  }

  // The keys from least to most recently used (for tests and diagnostics).
  std::vector<std::string> keys() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    out.reserve(order_.size());
    for (const auto& entry : order_) out.push_back(entry.first);
    return out;
  }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  using List = std::list<std::pair<std::string, Value>>;

  mutable std::mutex mutex_;
  List order_;
  // Keys view the strings of the list's entries, which stay in place until the entry is erased.
  std::unordered_map<std::string_view, typename List::iterator, Hash, std::equal_to<>> map_;
  std::size_t limit_;
};

// Key prefix of streaming text: such keys live in the small streaming stores.
inline bool isStreamingMarkdownKey(std::string_view key) { return key.starts_with("sp:"); }

// A settled and a streaming cache; a key beginning "sp:" uses the streaming one.
template <typename Value>
struct MarkdownCacheStore {
  MarkdownCacheStore(std::size_t settledLimit, std::size_t streamingLimit)
      : settled(settledLimit), streaming(streamingLimit) {}

  LRUStringCache<Value>& forKey(std::string_view key) { return isStreamingMarkdownKey(key) ? streaming : settled; }
  std::optional<Value> value(std::string_view key) { return forKey(key).value(key); }
  void setValue(Value value, std::string_view key) { forKey(key).setValue(std::move(value), key); }

  LRUStringCache<Value> settled;
  LRUStringCache<Value> streaming;
};

}  // namespace orvek

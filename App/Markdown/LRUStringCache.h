#pragma once

// A bounded string-keyed cache that evicts the least recently used entry, safe to use from any thread.
//
//   orvek::LRUStringCache<int> cache(2);
//   cache.setValue(1, "a");
//   if (auto v = cache.value("a")) ...      // a hit makes "a" the most recently used entry
//
// Bounded by entries, and by bytes too when given a byte limit and a measure of an entry's bytes: past either, the
// least recently used entries go (the newest entry stays, however large).
//
// Lookups and inserts take constant time and hold the cache's lock only for the map and list updates; values are
// copied out under it, so store cheap-to-copy values (shared pointers for large ones).

#include <cstddef>
#include <cstdint>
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
  // The bytes an entry holds (its key aside).
  using Measure = std::function<std::size_t(const Value&)>;

  explicit LRUStringCache(std::size_t limit, std::size_t byteLimit = 0, Measure measure = {})
      : limit_(limit), byteLimit_(measure ? byteLimit : 0), measure_(std::move(measure)) {}
  LRUStringCache(const LRUStringCache&) = delete;
  LRUStringCache& operator=(const LRUStringCache&) = delete;

  std::size_t limit() const { return limit_; }
  std::size_t byteLimit() const { return byteLimit_; }

  std::optional<Value> value(std::string_view key) {
    std::lock_guard lock(mutex_);
    auto it = map_.find(key);
    if (it == map_.end()) return std::nullopt;
    // The list runs from least to most recently used.
    if (std::next(it->second) != order_.end()) order_.splice(order_.end(), order_, it->second);
    return it->second->value;
  }

  void setValue(Value value, std::string_view key) {
    // Measured outside the lock: a measure may walk a large value.
    const std::size_t bytes = byteLimit_ > 0 ? measure_(value) : 0;
    setMeasuredValue(std::move(value), key, bytes);
  }
  // As setValue, with the bytes the measure gives for `value` (known to the caller from an earlier measure).
  void setMeasuredValue(Value value, std::string_view key, std::size_t valueBytes) {
    const std::size_t bytes = byteLimit_ > 0 ? valueBytes + key.size() : 0;
    std::lock_guard lock(mutex_);
    // The new entry goes in first so the map's key can view the list's copy of it: one lookup decides.
    order_.push_back(Entry{std::string(key), std::move(value), bytes});
    const auto added = std::prev(order_.end());
    const auto [it, inserted] = map_.try_emplace(std::string_view(added->key), added);
    if (!inserted) {
      bytes_ -= it->second->bytes;
      it->second->value = std::move(added->value);
      it->second->bytes = bytes;
      order_.pop_back();
      if (std::next(it->second) != order_.end()) order_.splice(order_.end(), order_, it->second);
    }
    bytes_ += bytes;
    while (order_.size() > 1 && (map_.size() > limit_ || (byteLimit_ > 0 && bytes_ > byteLimit_))) {
      bytes_ -= order_.front().bytes;
      noteErased(order_.front());
      map_.erase(order_.front().key);
      order_.pop_front();
    }
  }

  // A key given as its two parts with the hash of the whole (hashOf): found without making the key again.
  struct SplitKey {
    std::string_view head;
    std::string_view tail;
    std::size_t hash = 0;
  };
  static std::size_t hashOf(std::string_view key) noexcept { return Hash{}(key); }
  // Makes the entries under `keys` the most recently used, in that order, under one hold of the lock; answers the
  // indexes of the keys that have no entry.
  std::vector<std::size_t> touch(const std::vector<SplitKey>& keys) { return touch(keys, nullptr); }

  // The entries a touch found, held so that the next holding (see beginHolding) touches them again without their
  // keys, by where they stand in the list. Empty when the touch missed a key.
  class Held;
  // A new holding: what was held in the one before can be touched again (touchHeld) until an entry of it goes; what
  // was held earlier cannot.
  void beginHolding() {
    std::lock_guard lock(mutex_);
    ++holding_;
    lostInPrevious_ = std::exchange(lostInCurrent_, false);
  }
  // As touch(keys), and the entries found held in the present holding, when every key had one.
  std::vector<std::size_t> touch(const std::vector<SplitKey>& keys, Held* held) {
    std::vector<std::size_t> missing;
    std::lock_guard lock(mutex_);
    if (held) held->clear();
    for (std::size_t i = 0; i < keys.size(); ++i) {
      auto it = map_.find(keys[i]);
      if (it == map_.end()) {
        missing.push_back(i);
        continue;
      }
      if (std::next(it->second) != order_.end()) order_.splice(order_.end(), order_, it->second);
      if (held && missing.empty()) {
        it->second->holding = holding_;
        held->entries_.push_back(it->second);
      }
    }
    if (held) {
      if (missing.empty()) {
        held->holding_ = holding_;
      } else {
        held->clear();
      }
    }
    return missing;
  }
  // Makes the entries `held` (held in the holding before this one) the most recently used, in the order their touch
  // found them, as touch() with their keys would, and holds them in this holding. False, touching nothing, when they
  // cannot be: held in an earlier holding, or one of that holding's entries has gone since.
  bool touchHeld(Held& held) {
    std::lock_guard lock(mutex_);
    if (held.holding_ == 0 || held.holding_ + 1 != holding_ || lostInPrevious_) return false;
    for (const auto& entry : held.entries_) {
      if (std::next(entry) != order_.end()) order_.splice(order_.end(), order_, entry);
      entry->holding = holding_;
    }
    held.holding_ = holding_;
    return true;
  }

  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return map_.size();
  }
  // The bytes the entries hold, as measured (0 without a byte limit).
  std::size_t bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
  }
  // Lets go of every entry (under memory pressure, or when what showed them is gone).
  void clear() {
    std::lock_guard lock(mutex_);
    map_.clear();
    order_.clear();
    bytes_ = 0;
    lostInPrevious_ = lostInCurrent_ = true;
  }

  // The keys from least to most recently used (for tests and diagnostics).
  std::vector<std::string> keys() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    out.reserve(order_.size());
    for (const auto& entry : order_) out.push_back(entry.key);
    return out;
  }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    std::size_t operator()(const SplitKey& k) const noexcept { return k.hash; }
  };
  struct Equal {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
    bool operator()(std::string_view a, const SplitKey& b) const noexcept {
      return a.size() == b.head.size() + b.tail.size() && a.starts_with(b.head) && a.substr(b.head.size()) == b.tail;
    }
    bool operator()(const SplitKey& a, std::string_view b) const noexcept { return (*this)(b, a); }
  };
  struct Entry {
    std::string key;
    Value value;
    std::size_t bytes = 0;
    std::uint64_t holding = 0;  // the last holding that held it (0: none)
  };
  using List = std::list<Entry>;

 public:
  class Held {
   public:
    bool empty() const { return entries_.empty(); }

   private:
    friend class LRUStringCache;
    void clear() {
      entries_.clear();
      holding_ = 0;
    }
    std::vector<typename List::iterator> entries_;
    std::uint64_t holding_ = 0;
  };

 private:
  // An entry going: the entries of the holding it is held in can no longer be touched by where they stand, nor those
  // of the holding before when it is the present one (it may have been held there too).
  void noteErased(const Entry& entry) {
    if (entry.holding == 0) return;
    if (entry.holding == holding_) lostInCurrent_ = lostInPrevious_ = true;
    if (entry.holding + 1 == holding_) lostInPrevious_ = true;
  }

  mutable std::mutex mutex_;
  List order_;
  // Keys view the strings of the list's entries, which stay in place until the entry is erased.
  std::unordered_map<std::string_view, typename List::iterator, Hash, Equal> map_;
  std::size_t limit_;
  std::size_t byteLimit_;
  Measure measure_;
  std::size_t bytes_ = 0;
  std::uint64_t holding_ = 0;
  bool lostInCurrent_ = false;   // an entry held in the present holding has gone
  bool lostInPrevious_ = false;  // an entry held in the holding before it has gone
};

// Key prefix of streaming text: such keys live in the small streaming stores.
inline bool isStreamingMarkdownKey(std::string_view key) { return key.starts_with("sp:"); }

// A settled and a streaming cache; a key beginning "sp:" uses the streaming one.
template <typename Value>
struct MarkdownCacheStore {
  // `settledBytes` bounds the settled store by the bytes `measure` counts too (none without a measure).
  MarkdownCacheStore(std::size_t settledLimit, std::size_t streamingLimit, std::size_t settledBytes = 0,
                     typename LRUStringCache<Value>::Measure measure = {})
      : settled(settledLimit, settledBytes, measure), streaming(streamingLimit, settledBytes / 8, measure) {}

  LRUStringCache<Value>& forKey(std::string_view key) { return isStreamingMarkdownKey(key) ? streaming : settled; }
  std::optional<Value> value(std::string_view key) { return forKey(key).value(key); }
  void setValue(Value value, std::string_view key) { forKey(key).setValue(std::move(value), key); }
  void setMeasuredValue(Value value, std::string_view key, std::size_t valueBytes) {
    forKey(key).setMeasuredValue(std::move(value), key, valueBytes);
  }
  void clear() {
    settled.clear();
    streaming.clear();
  }

  LRUStringCache<Value> settled;
  LRUStringCache<Value> streaming;
};

}  // namespace orvek

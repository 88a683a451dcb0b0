#pragma once

// A thread-safe map that keeps its entries within a total cost: inserting past the limit evicts the least recently
// used entries first. An entry that costs more than the whole limit is not kept.

#include <cstdint>
#include <iterator>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "Platform/Numeric.h"

namespace orvek {

template <typename Key, typename Value, typename Hash = std::hash<Key>>
class CostLruCache {
 public:
  explicit CostLruCache(std::int64_t totalCostLimit) : limit_(totalCostLimit) {}

  // The value, marked as just used; nothing when absent.
  std::optional<Value> get(const Key& key) {
    std::lock_guard lock(mutex_);
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->value;
  }

  // Stores (or replaces) the value with its cost (negative costs count as 0), then evicts until within the limit.
  void insert(const Key& key, Value value, std::int64_t cost) {
    std::lock_guard lock(mutex_);
    eraseLocked(key);
    cost = cost < 0 ? 0 : cost;
    if (cost > limit_) return;
    order_.push_front(Entry{key, std::move(value), cost});
    index_.emplace(key, order_.begin());
    total_ = platform::saturatingAdd(total_, cost);
    while (total_ > limit_ && !order_.empty()) eraseLocked(order_.back().key);
  }

  void remove(const Key& key) {
    std::lock_guard lock(mutex_);
    eraseLocked(key);
  }

  // Removes every entry whose key satisfies `matches`.
  template <typename Predicate>
  void removeIf(Predicate matches) {
    std::lock_guard lock(mutex_);
    for (auto it = order_.begin(); it != order_.end();) {
      auto next = std::next(it);
      if (matches(it->key)) eraseLocked(it->key);
      it = next;
    }
  }

  // Evicts the least recently used entries until the total cost is at most `cost`.
  void trimTo(std::int64_t cost) {
    std::lock_guard lock(mutex_);
    while (total_ > cost && !order_.empty()) eraseLocked(order_.back().key);
  }

  void removeAll() {
    std::lock_guard lock(mutex_);
    order_.clear();
    index_.clear();
    total_ = 0;
  }

  std::int64_t totalCost() const {
    std::lock_guard lock(mutex_);
    return total_;
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return index_.size();
  }
  std::int64_t totalCostLimit() const { return limit_; }

 private:
  struct Entry {
    Key key;
    Value value;
    std::int64_t cost;
  };

  void eraseLocked(const Key& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return;
    total_ -= it->second->cost;
    order_.erase(it->second);
    index_.erase(it);
  }

  const std::int64_t limit_;
  mutable std::mutex mutex_;
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<Key, typename std::list<Entry>::iterator, Hash> index_;
  std::int64_t total_ = 0;
};

}  // namespace orvek

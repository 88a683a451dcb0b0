#pragma once

// Append-only journals of values derived from a list, each tagged with the index of the list element it came from.
// When the list changes from some index on, the owner cuts the journal back to that index and derives the tail
// again instead of starting over. Plain values, not synchronised: each owner keeps its journal on one thread.

#include "Platform/Failure.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace platform {

template <typename Entry>
struct PositionLogItem {
  std::int64_t position = 0;
  Entry entry{};

  friend bool operator==(const PositionLogItem&, const PositionLogItem&) = default;
};

namespace detail {
[[noreturn]] inline void positionLogOutOfOrder(std::int64_t last, std::int64_t position) {
  platform::fatalError("PositionLog: append at position " + std::to_string(position) + " after position " +
                       std::to_string(last));
}
}  // namespace detail

template <typename Entry>
class PositionLog {
 public:
  using Item = PositionLogItem<Entry>;

  // Journal order; positions never decrease along it.
  std::vector<Item> list;

  PositionLog() = default;

  const std::vector<Item>& entries() const { return list; }

  std::optional<Item> last() const {
    if (list.empty()) return std::nullopt;
    return list.back();
  }

  // Appending below the last position is a programming error and stops the program.
  void append(Entry entry, std::int64_t position) {
    if (!list.empty() && position < list.back().position) detail::positionLogOutOfOrder(list.back().position, position);
    list.push_back(Item{position, std::move(entry)});
  }

  bool hasEntries(std::int64_t from) const {
    const std::int64_t lastPosition = list.empty() ? std::numeric_limits<std::int64_t>::min() : list.back().position;
    return lastPosition >= from;
  }

  // Removes and returns (in journal order) every entry whose position is at least `from`.
  std::vector<Item> truncate(std::int64_t from) {
    if (!hasEntries(from)) return {};
    auto cut = std::lower_bound(list.begin(), list.end(), from,
                                [](const Item& item, std::int64_t p) { return item.position < p; });
    std::vector<Item> removed(std::make_move_iterator(cut), std::make_move_iterator(list.end()));
    list.erase(cut, list.end());
    return removed;
  }

  friend bool operator==(const PositionLog&, const PositionLog&) = default;
};

template <typename Key, typename Entry, typename Hash = std::hash<Key>>
class KeyedPositionLog {
 public:
  using Item = PositionLogItem<Entry>;

  PositionLog<Key> log;
  std::unordered_map<Key, std::vector<Item>, Hash> byKey;

  KeyedPositionLog() = default;

  std::vector<Item> entries(const Key& key) const {
    auto it = byKey.find(key);
    if (it == byKey.end()) return {};
    return it->second;
  }

  std::optional<Item> first(const Key& key) const {
    auto it = byKey.find(key);
    if (it == byKey.end() || it->second.empty()) return std::nullopt;
    return it->second.front();
  }

  // Keys of the journal entries at or after `from`, walking from the newest entry backwards.
  std::unordered_set<Key, Hash> keys(std::int64_t from) const {
    std::unordered_set<Key, Hash> result;
    for (auto it = log.list.rbegin(); it != log.list.rend(); ++it) {
      if (it->position < from) break;
      result.insert(it->entry);
    }
    return result;
  }

  void append(Entry entry, const Key& key, std::int64_t position) {
    log.append(key, position);
    byKey[key].push_back(Item{position, std::move(entry)});
  }

  // Removes every entry at or after `from`; returns the keys whose entries were removed.
  std::unordered_set<Key, Hash> truncate(std::int64_t from) {
    std::unordered_set<Key, Hash> touched;
    auto removed = log.truncate(from);
    for (auto it = removed.rbegin(); it != removed.rend(); ++it) {
      auto found = byKey.find(it->entry);
      if (found != byKey.end()) {
        if (!found->second.empty()) found->second.pop_back();
        if (found->second.empty()) byKey.erase(found);
      }
      touched.insert(it->entry);
    }
    return touched;
  }

  friend bool operator==(const KeyedPositionLog&, const KeyedPositionLog&) = default;
};

}  // namespace platform

#pragma once

// Calm ordering of the home feed: items whose activity moves forward a little keep their place, items waking up
// after a quiet spell jump to the top, long-quiet items are sorted by time.

#include <algorithm>
#include <cstddef>
#include <deque>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Platform/Instant.h"

namespace orvek {

template <typename ID, typename Hash = std::hash<ID>>
struct SettledFeedOrder {
  struct Item {
    ID id;
    platform::Instant time;
  };

  static constexpr double window = 600;

  std::unordered_map<ID, int, Hash> rank;
  std::unordered_map<ID, platform::Instant, Hash> times;

  SettledFeedOrder() = default;

  // Recomputes the order for a new feed list; true when items that were already ranked changed their relative order.
  bool settle(const std::vector<Item>& items, platform::Instant now) {
    auto newestFirst = [](const Item& a, const Item& b) {
      if (a.time != b.time) return a.time > b.time;
      return a.id < b.id;
    };
    std::vector<Item> fresh, steady, old;
    for (const Item& item : items) {
      if (now.timeIntervalSince(item.time) >= window) {
        old.push_back(item);
        continue;
      }
      auto stored = times.find(item.id);
      if (stored != times.end() && item.time.timeIntervalSince(stored->second) < window) {
        steady.push_back(item);
      } else {
        fresh.push_back(item);
      }
    }

    std::vector<Item> order;
    if (rank.empty()) {
      order = items;
      std::stable_sort(order.begin(), order.end(), newestFirst);
    } else {
      std::stable_sort(fresh.begin(), fresh.end(), newestFirst);
      std::stable_sort(old.begin(), old.end(), newestFirst);
      auto storedRank = [this](const ID& id) {
        auto it = rank.find(id);
        return it == rank.end() ? std::numeric_limits<int>::max() : it->second;
      };
      std::stable_sort(steady.begin(), steady.end(), [&](const Item& a, const Item& b) {
        const int ra = storedRank(a.id), rb = storedRank(b.id);
        if (ra != rb) return ra < rb;
        return newestFirst(a, b);
      });
      order.reserve(items.size());
      order.insert(order.end(), fresh.begin(), fresh.end());
      order.insert(order.end(), steady.begin(), steady.end());
      order.insert(order.end(), old.begin(), old.end());
    }

    auto oldRank = std::move(rank);
    rank.clear();
    for (std::size_t i = 0; i < order.size(); ++i) rank.try_emplace(order[i].id, static_cast<int>(i));
    times.clear();
    for (const Item& item : items) {
      auto [it, inserted] = times.try_emplace(item.id, item.time);
      if (!inserted && item.time > it->second) it->second = item.time;
    }

    bool moved = false;
    bool havePrevious = false;
    int previousRank = 0;
    for (const Item& item : order) {
      auto it = oldRank.find(item.id);
      if (it == oldRank.end()) continue;
      if (havePrevious && it->second < previousRank) moved = true;
      previousRank = it->second;
      havePrevious = true;
    }
    return moved;
  }

  // The items in feed order: ranked ones by rank, unranked ones (latest first) slotted in before the first ranked
  // item that is not newer than them.
  template <typename T, typename IdOf, typename TimeOf>
  std::vector<T> arrange(const std::vector<T>& items, IdOf idOf, TimeOf timeOf) const {
    std::vector<std::pair<const T*, int>> ranked;
    std::vector<const T*> unranked;
    for (const T& item : items) {
      auto it = rank.find(idOf(item));
      if (it != rank.end()) {
        ranked.emplace_back(&item, it->second);
      } else {
        unranked.push_back(&item);
      }
    }
    std::stable_sort(unranked.begin(), unranked.end(),
                     [&](const T* a, const T* b) { return platform::Instant(timeOf(*a)) > platform::Instant(timeOf(*b)); });
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second < b.second; });

    std::vector<T> result;
    result.reserve(items.size());
    std::size_t queue = 0;
    for (const auto& [item, r] : ranked) {
      const platform::Instant date = timeOf(*item);
      while (queue < unranked.size() && platform::Instant(timeOf(*unranked[queue])) >= date) {
        result.push_back(*unranked[queue++]);
      }
      result.push_back(*item);
    }
    while (queue < unranked.size()) result.push_back(*unranked[queue++]);
    return result;
  }

  friend bool operator==(const SettledFeedOrder& a, const SettledFeedOrder& b) {
    return a.rank == b.rank && a.times == b.times;
  }
};

}  // namespace orvek

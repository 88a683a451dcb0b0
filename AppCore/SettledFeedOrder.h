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
  // Each item's identity is looked up once per table; when the list holds the ids already ranked (a re-applied feed
  // with rows changed in place), the tables are updated in place instead of rebuilt.
  bool settle(const std::vector<Item>& items, platform::Instant now) {
    constexpr int unranked = std::numeric_limits<int>::max();
    const std::size_t n = items.size();
    const bool wasRanked = !rank.empty();
    if (!wasRanked && times.empty()) {
      // A first list (or one after an empty list): nothing to look up or keep in place, every item ranks by time.
      rebuild(items, newestFirstOrder(items));
      return false;
    }

    std::vector<RankIterator> rankAt(n);
    std::vector<TimeIterator> timeAt(n);
    std::vector<int> previous(n, unranked);
    std::vector<std::size_t> fresh, steady, old;
    bool allKnown = true;
    for (std::size_t i = 0; i < n; ++i) {
      const Item& item = items[i];
      rankAt[i] = rank.find(item.id);
      timeAt[i] = times.find(item.id);
      if (rankAt[i] != rank.end()) {
        previous[i] = rankAt[i]->second;
      } else {
        allKnown = false;
      }
      if (timeAt[i] == times.end()) allKnown = false;
      if (now.timeIntervalSince(item.time) >= window) {
        old.push_back(i);
      } else if (timeAt[i] != times.end() && item.time.timeIntervalSince(timeAt[i]->second) < window) {
        steady.push_back(i);
      } else {
        fresh.push_back(i);
      }
    }

    auto newestFirst = [&items](std::size_t a, std::size_t b) { return isNewerItem(items, a, b); };
    std::vector<std::size_t> order;
    order.reserve(n);
    if (!wasRanked) {
      order = newestFirstOrder(items);
    } else {
      std::stable_sort(fresh.begin(), fresh.end(), newestFirst);
      std::stable_sort(old.begin(), old.end(), newestFirst);
      std::stable_sort(steady.begin(), steady.end(), [&](std::size_t a, std::size_t b) {
        if (previous[a] != previous[b]) return previous[a] < previous[b];
        return newestFirst(a, b);
      });
      order.insert(order.end(), fresh.begin(), fresh.end());
      order.insert(order.end(), steady.begin(), steady.end());
      order.insert(order.end(), old.begin(), old.end());
    }

    bool moved = false;
    bool havePrevious = false;
    int previousRank = 0;
    for (std::size_t i : order) {
      if (previous[i] == unranked) continue;
      if (havePrevious && previous[i] < previousRank) moved = true;
      previousRank = previous[i];
      havePrevious = true;
    }

    if (!(allKnown && updateInPlace(items, order, rankAt, timeAt))) rebuild(items, order);
    return moved;
  }

 private:
  static bool isNewerItem(const std::vector<Item>& items, std::size_t a, std::size_t b) {
    if (items[a].time != items[b].time) return items[a].time > items[b].time;
    return items[a].id < items[b].id;
  }

  // The items' indexes, newest first, then by id.
  static std::vector<std::size_t> newestFirstOrder(const std::vector<Item>& items) {
    std::vector<std::size_t> order(items.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&items](std::size_t a, std::size_t b) { return isNewerItem(items, a, b); });
    return order;
  }

  using RankIterator = typename std::unordered_map<ID, int, Hash>::iterator;
  using TimeIterator = typename std::unordered_map<ID, platform::Instant, Hash>::iterator;

  // Every listed id is in both tables (found at `rankAt` and `timeAt`): gives each the first position in `order` of
  // its id and the latest time of its id. False, with the tables to be rebuilt, when they also hold ids the list no
  // longer has.
  bool updateInPlace(const std::vector<Item>& items, const std::vector<std::size_t>& order,
                     const std::vector<RankIterator>& rankAt, const std::vector<TimeIterator>& timeAt) {
    const std::size_t n = items.size();
    for (const auto& it : rankAt) it->second = -1;
    std::vector<char> firstOfID(n, 0);
    std::size_t distinct = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (rankAt[i]->second != -1) continue;
      rankAt[i]->second = -2;
      firstOfID[i] = 1;
      ++distinct;
    }
    if (distinct != rank.size() || distinct != times.size()) return false;
    for (std::size_t k = 0; k < order.size(); ++k) {
      auto& r = rankAt[order[k]]->second;
      if (r < 0) r = static_cast<int>(k);
    }
    for (std::size_t i = 0; i < n; ++i) {
      auto& t = timeAt[i]->second;
      if (firstOfID[i] || items[i].time > t) t = items[i].time;
    }
    return true;
  }

  void rebuild(const std::vector<Item>& items, const std::vector<std::size_t>& order) {
    // Sized once: a feed of thousands of VMs rehashed both tables several times while they filled.
    rank.clear();
    rank.reserve(order.size());
    for (std::size_t k = 0; k < order.size(); ++k) rank.try_emplace(items[order[k]].id, static_cast<int>(k));
    times.clear();
    times.reserve(items.size());
    for (const Item& item : items) {
      auto [it, inserted] = times.try_emplace(item.id, item.time);
      if (!inserted && item.time > it->second) it->second = item.time;
    }
  }

 public:

  // The items in feed order: ranked ones by rank, unranked ones (latest first) slotted in before the first ranked
  // item that is not newer than them.
  template <typename T, typename IdOf, typename TimeOf>
  std::vector<T> arrange(const std::vector<T>& items, IdOf idOf, TimeOf timeOf) const {
    std::vector<T> copy = items;
    return arrange(std::move(copy), idOf, timeOf);
  }
  // The same for a list the caller gives up: its elements are moved into the result.
  template <typename T, typename IdOf, typename TimeOf>
  std::vector<T> arrange(std::vector<T>&& items, IdOf idOf, TimeOf timeOf) const {
    std::vector<std::pair<std::size_t, int>> ranked;
    std::vector<std::size_t> unranked;
    ranked.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      auto it = rank.find(idOf(items[i]));
      if (it != rank.end()) {
        ranked.emplace_back(i, it->second);
      } else {
        unranked.push_back(i);
      }
    }
    std::stable_sort(unranked.begin(), unranked.end(), [&](std::size_t a, std::size_t b) {
      return platform::Instant(timeOf(items[a])) > platform::Instant(timeOf(items[b]));
    });
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second < b.second; });

    std::vector<T> result;
    result.reserve(items.size());
    std::size_t queue = 0;
    for (const auto& [index, r] : ranked) {
      const platform::Instant date = timeOf(items[index]);
      while (queue < unranked.size() && platform::Instant(timeOf(items[unranked[queue]])) >= date) {
        result.push_back(std::move(items[unranked[queue++]]));
      }
      result.push_back(std::move(items[index]));
    }
    while (queue < unranked.size()) result.push_back(std::move(items[unranked[queue++]]));
    return result;
  }

  friend bool operator==(const SettledFeedOrder& a, const SettledFeedOrder& b) {
    return a.rank == b.rank && a.times == b.times;
  }
};

}  // namespace orvek

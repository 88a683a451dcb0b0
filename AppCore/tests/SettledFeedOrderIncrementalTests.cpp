// The settled order keeps its tables up to date in place when a feed is re-applied with the same rows; every step
// must leave the same ranks, times and "moved" answer as settling from the previous tables the plain way (new
// lists of fresh, steady and old items, tables rebuilt from scratch), which this file keeps as the reference.

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "AppCore/SettledFeedOrder.h"

using namespace orvek;

namespace {

using IncrementalOrder = orvek::SettledFeedOrder<std::string>;
using IncrementalItem = IncrementalOrder::Item;
using platform::Instant;

// A fixed present, so each age and window check below gives the same result on every run.
const Instant kIncrementalNow = Instant::fromReference(200'000);

// The plain settle: classifies copies of the items, sorts them and rebuilds both tables.
struct ReferenceOrder {
  // Position in the last settled order, 0 at the front. An empty table makes the next settle a
  // plain sort by time.
  std::unordered_map<std::string, int> rank;
  // Latest time seen per id in the last settled list. It is replaced at every settle, so a row
  // that advances in small steps is measured from its previous step and stays steady.
  std::unordered_map<std::string, Instant> times;

  bool settle(const std::vector<IncrementalItem>& items, Instant now) {
    auto newestFirst = [](const IncrementalItem& a, const IncrementalItem& b) {
      // Equal times fall back to the id, so two different rows never depend on the order they
      // arrived in.
      if (a.time != b.time) return a.time > b.time;
      return a.id < b.id;
    };
    std::vector<IncrementalItem> fresh, steady, old;
    for (const auto& item : items) {
      // Age is tested first, so a quiet row is old whether or not it is known. A time after now
      // gives a negative age and passes on.
      if (now.timeIntervalSince(item.time) >= IncrementalOrder::window) {
        old.push_back(item);
        continue;
      }
      auto stored = times.find(item.id);
      // A known row whose time stands still or goes back also counts as steady, since the
      // difference is then zero or negative.
      if (stored != times.end() && item.time.timeIntervalSince(stored->second) < IncrementalOrder::window) {
        steady.push_back(item);
      } else {
        fresh.push_back(item);
      }
    }
    std::vector<IncrementalItem> order;
    // With no ranks to keep, the three groups are skipped and the whole list is sorted at once.
    if (rank.empty()) {
      order = items;
      std::stable_sort(order.begin(), order.end(), newestFirst);
    } else {
      std::stable_sort(fresh.begin(), fresh.end(), newestFirst);
      std::stable_sort(old.begin(), old.end(), newestFirst);
      auto storedRank = [this](const std::string& id) {
        auto it = rank.find(id);
        return it == rank.end() ? std::numeric_limits<int>::max() : it->second;
      };
      std::stable_sort(steady.begin(), steady.end(), [&](const IncrementalItem& a, const IncrementalItem& b) {
        const int ra = storedRank(a.id), rb = storedRank(b.id);
        // Equal ranks arise when one id is repeated in the list; the newer copy then goes first.
        if (ra != rb) return ra < rb;
        return newestFirst(a, b);
      });
      order.insert(order.end(), fresh.begin(), fresh.end());
      order.insert(order.end(), steady.begin(), steady.end());
      order.insert(order.end(), old.begin(), old.end());
    }
    // The old ranks are needed for the moved check below. The clear matters because a moved-from
    // map has no promised content.
    auto oldRank = std::move(rank);
    rank.clear();
    // A repeated id keeps its first position but still uses up a number: a, a, b gives a rank 0
    // and b rank 2.
    for (std::size_t i = 0; i < order.size(); ++i) rank.try_emplace(order[i].id, static_cast<int>(i));
    times.clear();
    for (const auto& item : items) {
      auto [it, inserted] = times.try_emplace(item.id, item.time);
      if (!inserted && item.time > it->second) it->second = item.time;
    }
    // Walks the new order and reads off the old ranks, skipping new ids. Going from x, y to y, x
    // reads 1, 0 and counts as moved; going to n, x, y reads 0, 1 and doesn't. A repeated id reads
    // the same rank twice, which is no drop.
    bool moved = false, havePrevious = false;
    int previousRank = 0;
    for (const auto& item : order) {
      auto it = oldRank.find(item.id);
      if (it == oldRank.end()) continue;
      if (havePrevious && it->second < previousRank) moved = true;
      previousRank = it->second;
      havePrevious = true;
    }
    return moved;
  }
};

struct IncrementalStep {
  std::vector<IncrementalItem> items;
  double nowOffset = 0;  // seconds after kIncrementalNow
};

// The steps of a case run on the same pair of orders, so each one starts from the tables the step
// before it left.
struct IncrementalCase {
  const char* name;
  std::vector<IncrementalStep> steps;
};

// Negative seconds give a time after kIncrementalNow.
Instant incrementalAgo(double seconds) { return kIncrementalNow.addingSeconds(-seconds); }

// Row i lies offset + i * spacing seconds back, so row0 is the newest. A negative offset shifts
// all rows forward: with -100, row0 is 100 s after kIncrementalNow.
std::vector<IncrementalItem> incrementalFeed(int count, double spacing, double offset = 0) {
  std::vector<IncrementalItem> items;
  for (int i = 0; i < count; ++i) items.push_back({"row" + std::to_string(i), incrementalAgo(offset + i * spacing)});
  return items;
}

std::vector<IncrementalItem> withTime(std::vector<IncrementalItem> items, std::size_t index, Instant time) {
  items[index].time = time;
  return items;
}

}  // namespace

TEST(SettledFeedOrderIncremental, EveryStepMatchesTheRebuiltOrder) {
  const auto base = incrementalFeed(12, 40);       // all within the calm window
  const auto spread = incrementalFeed(12, 170);    // crossing into the long-quiet part
  auto withRemoved = base;
  withRemoved.erase(withRemoved.begin() + 4);
  auto withAdded = base;
  withAdded.push_back({"new", incrementalAgo(3)});
  auto swapped = base;
  // The count stays at 12 while one id changes, so comparing sizes alone can't tell this list from
  // base.
  swapped[7] = {"other", incrementalAgo(5)};
  auto duplicated = base;
  duplicated.push_back({"row2", incrementalAgo(1)});
  auto duplicateNoLonger = base;
  // Again 12 items, but only 11 different ids: row11 is gone and row2 is there twice.
  duplicateNoLonger[11] = {"row2", incrementalAgo(2)};

  // Ages decide the groups. In the ageing case, 500 s later row0 to row2 are 500, 540 and 580 s
  // old and row3 is 620 s old, past a 600 s window. In the last case the rows first advance by 100
  // s and then by another 600 s, so they go from steady to fresh together.
  const std::vector<IncrementalCase> cases = {
      {"same rows again", {{base}, {base}, {base, 30}}},
      {"a row moves forward a little (steady, keeps its place)", {{base}, {withTime(base, 9, incrementalAgo(1))}}},
      {"a row wakes after a quiet spell (fresh, jumps up)",
       {{spread}, {withTime(spread, 11, incrementalAgo(0))}, {withTime(spread, 3, incrementalAgo(0.5)), 1}}},
      {"a row goes away", {{base}, {withRemoved}, {base}}},
      {"a row arrives", {{base}, {withAdded}, {withAdded, 5}}},
      {"as many rows, one replaced", {{base}, {swapped}, {base}}},
      {"repeated ids keep the first rank and the latest time", {{duplicated}, {duplicated}, {duplicateNoLonger}, {base}}},
      {"rows ageing past the window", {{base}, {base, 500}, {withTime(base, 0, incrementalAgo(-900)), 900}}},
      {"empty feed in between", {{base}, {{}}, {base}, {{}}}},
      {"every row moved at once", {{base}, {incrementalFeed(12, 40, -100), 100}, {incrementalFeed(12, 40, -700), 700}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IncrementalOrder order;
    ReferenceOrder reference;
    for (std::size_t s = 0; s < c.steps.size(); ++s) {
      SCOPED_TRACE("step " + std::to_string(s));
      const Instant now = kIncrementalNow.addingSeconds(c.steps[s].nowOffset);
      const bool moved = order.settle(c.steps[s].items, now);
      EXPECT_EQ(moved, reference.settle(c.steps[s].items, now));
      // Both tables are compared after each step, because a wrong entry may not change the moved
      // answer until a later step.
      EXPECT_EQ(order.rank, reference.rank);
      EXPECT_EQ(order.times, reference.times);
    }
  }
}

TEST(SettledFeedOrderIncremental, ArrangingAGivenUpListMatchesArrangingACopy) {
  IncrementalOrder order;
  order.settle(incrementalFeed(6, 40), kIncrementalNow);
  std::vector<IncrementalItem> items = {{"row5", incrementalAgo(200)}, {"u1", incrementalAgo(30)},
                                        {"row0", incrementalAgo(0)},   {"u2", incrementalAgo(500)},
                                        {"row3", incrementalAgo(120)}, {"u3", incrementalAgo(120)}};
  auto idOf = [](const IncrementalItem& i) { return i.id; };
  auto timeOf = [](const IncrementalItem& i) { return i.time; };
  const auto copied = order.arrange(items, idOf, timeOf);
  // The copy is given away so that items stays intact, and it isn't read after the move.
  auto given = items;
  const auto moved = order.arrange(std::move(given), idOf, timeOf);
  std::vector<std::string> a, b;
  for (const auto& i : copied) a.push_back(i.id);
  for (const auto& i : moved) b.push_back(i.id);
  EXPECT_EQ(a, b);
  // Equal results alone could both be wrong, so the order is spelled out. Ranked rows stay in rank
  // order and the others slot in by time: u3 ties with row3 at 120 s and goes ahead of it.
  EXPECT_EQ(a, (std::vector<std::string>{"row0", "u1", "u3", "row3", "row5", "u2"}));
}

#include "TolverDiffs/TextDiff.h"

#include "Platform/Text.h"
#include "TolverDiffs/PatchParserInternal.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <functional>

namespace TolverDiffs {

namespace {

// One step of a path: a run of insertions or of deletions and then the common run that follows it. A step
// records the step before it (paths share everything behind their last step), the length of its edit run and the
// old position reached; the edit script of the final path is read back from these records at the end. Extending
// a path whose last step has the same kind and no common run makes a new step with a run one longer in its place
// (the shared step stays untouched), so runs of one kind cost one live step. Steps are appended to one array
// (cheap, and in cache order) and the steps that no stored path reaches any more are dropped by a compaction that
// runs once the array holds four times what the last one kept.
template <class Pos>
struct Step {
  std::uint32_t link;  // bit 31: deletions (else insertions); bits 0-30: the step before, kNoStep for the start
  std::uint32_t run;   // bit 31: a common run follows; bits 0-30: the number of insertions or deletions
  Pos pos;             // old position reached after the common run
};

constexpr std::uint32_t kRemovedBit = std::uint32_t{1} << 31;
constexpr std::uint32_t kNoStep = kRemovedBit - 1;
constexpr std::uint32_t kCommonAfter = std::uint32_t{1} << 31;
// A path's last step not written to the step array yet.
constexpr std::uint32_t kUnwritten = ~std::uint32_t{0};

// The furthest path of one diagonal: its old position (kAbsent when the diagonal holds none), its last step and
// a copy of that step's link and run, so that extending the path needs no look into the step array. The last step
// is written to the array only once a step links to it (kUnwritten until then): most paths are extended by a step
// that merges with it (and links to the one before it) or are never extended at all.
template <class Pos>
struct Furthest {
  Pos pos;
  std::uint32_t step;
  std::uint32_t link;
  std::uint32_t run;
};

// The storage of the search, kept between searches so that repeated diffs reuse their memory instead of growing and
// faulting in new arrays on every call. Very large arrays are released after the call that needed them.
template <class Pos>
struct SearchStorage {
  std::unique_ptr<Step<Pos>[]> steps;
  std::size_t stepCapacity = 0;
  std::vector<Furthest<Pos>> table;
  std::vector<std::uint8_t> live;
  std::vector<std::uint32_t> moved;

  // Makes room for `needed` steps, keeping the first `used`.
  void reserveSteps(std::size_t used, std::size_t needed) {
    if (needed <= stepCapacity) return;
    const std::size_t capacity = std::max(needed, 2 * stepCapacity);
    auto grown = std::make_unique_for_overwrite<Step<Pos>[]>(capacity);
    std::copy(steps.get(), steps.get() + used, grown.get());
    steps = std::move(grown);
    stepCapacity = capacity;
  }

  void releaseLarge() {
    constexpr std::size_t kKeepBytes = std::size_t{32} << 20;
    if (stepCapacity * sizeof(Step<Pos>) > kKeepBytes) {
      steps.reset();
      stepCapacity = 0;
    }
    if (table.capacity() * sizeof(Furthest<Pos>) > kKeepBytes) std::vector<Furthest<Pos>>().swap(table);
    if (live.capacity() > kKeepBytes) std::vector<std::uint8_t>().swap(live);
    if (moved.capacity() * sizeof(std::uint32_t) > kKeepBytes) std::vector<std::uint32_t>().swap(moved);
  }
};

// Gives each distinct key a dense id, in order of first appearance: open addressing over a power-of-two table of
// (hash, id) slots, the keys viewed in place (they must outlive the interner).
class KeyInterner {
 public:
  explicit KeyInterner(std::size_t expected) {
    std::size_t capacity = 16;
    while (capacity < 2 * expected) capacity <<= 1;
    slots_.assign(capacity, Slot{0, -1});
    mask_ = capacity - 1;
    keys_.reserve(expected);
  }

  std::int32_t intern(std::string_view key) {
    const std::size_t hash = std::hash<std::string_view>{}(key);
    const auto tag = static_cast<std::uint32_t>(hash >> 32) ^ static_cast<std::uint32_t>(hash);
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (slot.id < 0) {
        slot = Slot{tag, static_cast<std::int32_t>(keys_.size())};
        keys_.push_back(key);
        return slot.id;
      }
      if (slot.tag == tag && keys_[static_cast<std::size_t>(slot.id)] == key) return slot.id;
    }
  }

 private:
  struct Slot {
    std::uint32_t tag;
    std::int32_t id;
  };
  std::vector<Slot> slots_;
  std::vector<std::string_view> keys_;
  std::size_t mask_ = 0;
};

// One edit-script component of the final path, in text order.
struct Run {
  std::int64_t count;
  std::uint8_t kind;  // kCommon, kAdded, kRemoved
};

constexpr std::uint8_t kCommon = 0, kAdded = 1, kRemoved = 2;

// Keeps only the steps that a stored path reaches, in their order, and renumbers the links and the table.
// Returns the number of steps kept.
template <class Pos>
std::size_t compactSteps(SearchStorage<Pos>& s, std::size_t count) {
  constexpr Pos kAbsent = std::numeric_limits<Pos>::min();
  Step<Pos>* steps = s.steps.get();
  auto& live = s.live;
  auto& moved = s.moved;
  live.assign(count, 0);
  for (const auto& f : s.table) {
    if (f.pos == kAbsent) continue;
    const std::uint32_t first = f.step != kUnwritten ? f.step : f.link & ~kRemovedBit;
    for (std::uint32_t i = first; i != kNoStep && !live[i]; i = steps[i].link & ~kRemovedBit) live[i] = 1;
  }
  moved.resize(count);
  std::uint32_t next = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!live[i]) continue;
    Step<Pos> st = steps[i];
    const std::uint32_t previous = st.link & ~kRemovedBit;
    if (previous != kNoStep) st.link = (st.link & kRemovedBit) | moved[previous];
    moved[i] = next;
    steps[next++] = st;
  }
  for (auto& f : s.table) {
    if (f.pos == kAbsent) continue;
    if (f.step != kUnwritten) {
      f.step = moved[f.step];
      f.link = steps[f.step].link;
    } else if (const std::uint32_t previous = f.link & ~kRemovedBit; previous != kNoStep) {
      f.link = (f.link & kRemovedBit) | moved[previous];
    }
  }
  return next;
}

// Myers' forward greedy search over interned tokens. oldAt[i] / newAt[i] is the token after old / new position i
// (positions start at -1, so oldAt[-1] is the first token), and each array ends with a sentinel that matches
// nothing, so a common run stops at the end of either text without a bounds test. Returns false when the edit
// limit is reached without a result; otherwise `finalStep` is the last step of the result and `stepCount` the
// number of steps in the storage.
//
// The diagonal table keeps exactly the entries of a table over every diagonal (removing the d - 1 entry once it
// is read, leaving stale entries beyond the window in place), but it only spans the diagonals that the edit
// lengths reached so far can touch, and grows with them.
//
// With `bound`, the length of some edit script of the two texts, the search leaves out the cells that cannot be on
// a path of at most that many edits: diagonal d after e edits is at least |d - (n - m)| edits away from the end. The
// cells it keeps read only cells it keeps (a kept cell's two neighbours one edit earlier are kept too), so they hold
// what they hold without the bound, and the result is the same.
template <class Pos, bool onePerToken>
bool greedySearch(const std::int32_t* oldAt, Pos n, const std::int32_t* newAt, Pos m, std::int64_t limit, SearchStorage<Pos>& s,
                  std::uint32_t& finalStep, std::optional<std::int64_t> bound = std::nullopt) {
  if (bound) limit = std::min(limit, *bound);
  const std::int64_t endDiagonal = static_cast<std::int64_t>(n) - static_cast<std::int64_t>(m);
  constexpr Pos kAbsent = std::numeric_limits<Pos>::min();
  constexpr std::size_t kMinimumThreshold = std::size_t{1} << 16;
  std::size_t threshold = kMinimumThreshold;
  s.reserveSteps(0, threshold + 64);

  Pos firstPos = -1;
  {
    Pos newPos = -1;
    while (oldAt[firstPos] == newAt[newPos]) {
      ++firstPos;
      ++newPos;
    }
    s.steps[0] = Step<Pos>{kNoStep, kCommonAfter, firstPos};
    if (firstPos + 1 >= n && newPos + 1 >= m) {
      finalStep = 0;
      return true;
    }
  }
  if (limit <= 0) return false;
  std::size_t count = 1;

  // Diagonals -radius .. radius; diagonal d is at base[d].
  std::int64_t radius = std::min<std::int64_t>(limit + 1, 256);
  auto& table = s.table;
  table.assign(static_cast<std::size_t>(2 * radius + 1), Furthest<Pos>{kAbsent, kNoStep, kNoStep, 0});
  Furthest<Pos>* base = table.data() + radius;
  base[0] = Furthest<Pos>{firstPos, 0, kNoStep, kCommonAfter};

  std::int64_t lower = -(std::int64_t{1} << 61);
  std::int64_t upper = (std::int64_t{1} << 61) - 1;

  for (std::int64_t e = 1; e <= limit; ++e) {
    if (count >= threshold) {
      count = compactSteps(s, count);
      threshold = std::max(4 * count, kMinimumThreshold);
    }
    // One round adds at most e + 1 steps.
    s.reserveSteps(count, std::max(threshold, count) + 2 * static_cast<std::size_t>(e) + 4);
    if (e + 1 > radius) {
      const std::int64_t grown = std::min(limit + 1, std::max(2 * radius, e + 1));
      std::vector<Furthest<Pos>> wider(static_cast<std::size_t>(2 * grown + 1), Furthest<Pos>{kAbsent, kNoStep, kNoStep, 0});
      std::copy(table.begin(), table.end(), wider.begin() + (grown - radius));
      table.swap(wider);
      radius = grown;
      base = table.data() + radius;
    }
    Step<Pos>* const steps = s.steps.get();
    auto index = static_cast<std::uint32_t>(count);
    std::int64_t from = std::max(-e, lower);
    std::int64_t to = std::min(e, upper);
    if (bound) {
      // Keep the parity of e: the diagonals of round e are e, e - 2, ...
      const std::int64_t reach = *bound - e;
      const std::int64_t low = endDiagonal - reach, high = endDiagonal + reach;
      if (low > from) from += (low - from + 1) / 2 * 2;
      if (high < to) to -= (to - high + 1) / 2 * 2;
    }
    for (std::int64_t d = from; d <= to; d += 2) {
      Furthest<Pos>* here = base + d;
      // The path of diagonal d - 1 is taken out of the table; the one of d + 1 stays.
      const Furthest<Pos> removeFrom = here[-1];
      here[-1].pos = kAbsent;
      const Furthest<Pos> addFrom = here[1];
      const Pos dd = static_cast<Pos>(d);
      // Tests joined without short-circuits (no branches); the new position is computed unsigned so that an
      // absent entry, whose result is then ignored, cannot overflow. 0 <= newPos < m is one unsigned comparison.
      using Unsigned = std::make_unsigned_t<Pos>;
      const Unsigned nextNew = static_cast<Unsigned>(addFrom.pos) - static_cast<Unsigned>(dd);
      const bool canAdd = (addFrom.pos != kAbsent) & (nextNew < static_cast<Unsigned>(m));
      const bool canRemove = (removeFrom.pos != kAbsent) & (removeFrom.pos + 1 < n);
      if (!canAdd && !canRemove) {
        here->pos = kAbsent;
        continue;
      }
      // The choice between the two paths is data-dependent and unpredictable; selecting each field on its own
      // lets the compiler use conditional moves instead of a branch.
      const bool insertion = (!canRemove) | (canAdd & (removeFrom.pos < addFrom.pos));
      const Pos fromPos = insertion ? addFrom.pos : removeFrom.pos;
      const Pos start = insertion ? addFrom.pos : removeFrom.pos + 1;
      std::uint32_t fromStep = insertion ? addFrom.step : removeFrom.step;
      const std::uint32_t fromLink = insertion ? addFrom.link : removeFrom.link;
      const std::uint32_t fromRun = insertion ? addFrom.run : removeFrom.run;
      const std::uint32_t kindBit = insertion ? 0 : kRemovedBit;
      const bool merge = !onePerToken & !(fromRun & kCommonAfter) & ((fromLink & kRemovedBit) == kindBit);
      if (!merge && fromStep == kUnwritten) {
        // The new step links to the path's last step: written now, and named in the table for the diagonal's
        // other reader (the d + 1 entry is read again by diagonal d + 2; the d - 1 one is not read again).
        steps[index] = Step<Pos>{fromLink, fromRun, fromPos};
        fromStep = index++;
        if (insertion) here[1].step = fromStep;
      }
      const std::uint32_t link = merge ? fromLink : (fromStep | kindBit);
      std::uint32_t run = merge ? fromRun + 1 : 1;
      Pos pos = start;
      Pos newPos = pos - dd;
      while (oldAt[pos] == newAt[newPos]) {
        ++pos;
        ++newPos;
      }
      if (pos != start) run |= kCommonAfter;
      if (pos + 1 >= n && newPos + 1 >= m) {
        steps[index] = Step<Pos>{link, run, pos};
        finalStep = index;
        return true;
      }
      *here = Furthest<Pos>{pos, kUnwritten, link, run};
      if (pos + 1 >= n) upper = std::min(upper, d - 1);
      if (newPos + 1 >= m) lower = std::max(lower, d + 1);
    }
    count = index;
  }
  return false;
}

// The components of the path that ends at finalStep: each step is a run of insertions or deletions followed by
// its common run. `prefix` common tokens were skipped before the search.
template <class Pos>
std::vector<Run> readBackRuns(const Step<Pos>* steps, std::uint32_t finalStep, std::int64_t prefix, bool onePerToken) {
  struct Edit {
    std::uint8_t kind;
    std::int64_t count;
    std::int64_t common;
  };
  std::vector<Edit> edits;
  std::int64_t startCommon = 0;
  for (std::uint32_t i = finalStep;;) {
    const Step<Pos>& st = steps[i];
    const std::uint32_t previous = st.link & ~kRemovedBit;
    if (previous == kNoStep) {
      startCommon = static_cast<std::int64_t>(st.pos) + 1;
      break;
    }
    const bool removed = (st.link & kRemovedBit) != 0;
    const std::int64_t count = st.run & ~kCommonAfter;
    const std::int64_t start = static_cast<std::int64_t>(steps[previous].pos) + (removed ? count : 0);
    edits.push_back(Edit{removed ? kRemoved : kAdded, count, static_cast<std::int64_t>(st.pos) - start});
    i = previous;
  }
  std::vector<Run> runs;
  auto addCommon = [&](std::int64_t count) {
    if (count <= 0) return;
    if (!onePerToken) runs.push_back(Run{count, kCommon});
    else
      for (std::int64_t k = 0; k < count; ++k) runs.push_back(Run{1, kCommon});
  };
  addCommon(prefix + startCommon);
  for (auto it = edits.rbegin(); it != edits.rend(); ++it) {
    runs.push_back(Run{it->count, it->kind});
    addCommon(it->common);
  }
  return runs;
}

constexpr std::int64_t kBoundedSearchTokens = 4096;

// The storages kept for the next searches: as many as searches commonly run at once, whichever threads run them.
// Kept per thread instead, each worker of a pool that ever ran a diff held its own arrays for the process's life.
template <class Pos>
class SpareStorages {
 public:
  std::unique_ptr<SearchStorage<Pos>> take() {
    std::lock_guard lock(mutex_);
    if (spare_.empty()) return std::make_unique<SearchStorage<Pos>>();
    auto storage = std::move(spare_.back());
    spare_.pop_back();
    return storage;
  }
  void giveBack(std::unique_ptr<SearchStorage<Pos>> storage) {
    storage->releaseLarge();
    std::lock_guard lock(mutex_);
    if (spare_.size() < kKept) spare_.push_back(std::move(storage));
  }

 private:
  static constexpr std::size_t kKept = 2;
  std::mutex mutex_;
  std::vector<std::unique_ptr<SearchStorage<Pos>>> spare_;
};

template <class Pos>
SpareStorages<Pos>& spareStorages() {
  static auto* storages = new SpareStorages<Pos>;  // never destroyed: a search may end during the process's exit
  return *storages;
}

// The number of edits of the path that ends at finalStep.
template <class Pos>
std::int64_t editCount(const Step<Pos>* steps, std::uint32_t finalStep) {
  std::int64_t count = 0;
  for (std::uint32_t i = finalStep; (steps[i].link & ~kRemovedBit) != kNoStep; i = steps[i].link & ~kRemovedBit) {
    count += steps[i].run & ~kCommonAfter;
  }
  return count;
}

// The length of an edit script of the two token lists (sentinels excluded from n and m), close to the shortest: the
// longest chain in order of tokens that occur once on each side is kept, and the gaps between them are searched
// exactly on their own (a gap too large to search cheaply counts all its tokens as edits).
template <class Pos>
std::int64_t editBound(const std::vector<std::int32_t>& oldIds, const std::vector<std::int32_t>& newIds, SearchStorage<Pos>& s) {
  const std::size_t n = oldIds.size() - 1, m = newIds.size() - 1;
  std::int32_t idCount = 0;
  for (std::size_t i = 0; i < n; ++i) idCount = std::max(idCount, oldIds[i] + 1);
  for (std::size_t i = 0; i < m; ++i) idCount = std::max(idCount, newIds[i] + 1);
  std::vector<std::uint8_t> oldSeen(static_cast<std::size_t>(idCount), 0), newSeen(static_cast<std::size_t>(idCount), 0);
  std::vector<std::uint32_t> oldIndex(static_cast<std::size_t>(idCount), 0);
  for (std::size_t i = 0; i < n; ++i) {
    auto& seen = oldSeen[static_cast<std::size_t>(oldIds[i])];
    seen = static_cast<std::uint8_t>(std::min(seen + 1, 2));
    oldIndex[static_cast<std::size_t>(oldIds[i])] = static_cast<std::uint32_t>(i);
  }
  for (std::size_t j = 0; j < m; ++j) {
    auto& seen = newSeen[static_cast<std::size_t>(newIds[j])];
    seen = static_cast<std::uint8_t>(std::min(seen + 1, 2));
  }
  // Pairs (old, new) of tokens once on each side in new order; their longest chain increasing in old order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  for (std::size_t j = 0; j < m; ++j) {
    const auto id = static_cast<std::size_t>(newIds[j]);
    if (oldSeen[id] == 1 && newSeen[id] == 1) pairs.emplace_back(oldIndex[id], static_cast<std::uint32_t>(j));
  }
  std::vector<std::uint32_t> tails;  // per chain length, the pair ending the chain with the smallest old index
  std::vector<std::int64_t> before(pairs.size(), -1);
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    const auto at = std::lower_bound(tails.begin(), tails.end(), pairs[k].first,
                                     [&](std::uint32_t t, std::uint32_t old) { return pairs[t].first < old; });
    if (at != tails.begin()) before[k] = *(at - 1);
    if (at == tails.end()) tails.push_back(static_cast<std::uint32_t>(k));
    else *at = static_cast<std::uint32_t>(k);
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> chain;
  // No pair at all (every token repeats on a side) leaves no chain.
  for (std::int64_t k = tails.empty() ? std::int64_t{-1} : static_cast<std::int64_t>(tails.back()); k >= 0;
       k = before[static_cast<std::size_t>(k)]) {
    chain.push_back(pairs[static_cast<std::size_t>(k)]);
  }
  std::reverse(chain.begin(), chain.end());
  const std::size_t cheap = std::max<std::size_t>((n + m) / 8, 1024);
  std::int64_t bound = 0;
  std::vector<std::int32_t> a, b;
  std::size_t oldFrom = 0, newFrom = 0;
  const auto gap = [&](std::size_t oldTo, std::size_t newTo) {
    const std::size_t la = oldTo - oldFrom, lb = newTo - newFrom;
    if (la == 0 || lb == 0 || la + lb > cheap) {
      bound += static_cast<std::int64_t>(la + lb);
      return;
    }
    a.assign(oldIds.begin() + static_cast<std::ptrdiff_t>(oldFrom), oldIds.begin() + static_cast<std::ptrdiff_t>(oldTo));
    b.assign(newIds.begin() + static_cast<std::ptrdiff_t>(newFrom), newIds.begin() + static_cast<std::ptrdiff_t>(newTo));
    a.push_back(-1);
    b.push_back(-2);
    std::uint32_t last = 0;
    if (greedySearch<Pos, false>(a.data() + 1, static_cast<Pos>(la), b.data() + 1, static_cast<Pos>(lb),
                                 static_cast<std::int64_t>(la + lb), s, last)) {
      bound += editCount(s.steps.get(), last);
    } else {
      bound += static_cast<std::int64_t>(la + lb);
    }
  };
  for (const auto& [i, j] : chain) {
    gap(i, j);
    oldFrom = i + 1;
    newFrom = j + 1;
  }
  gap(n, m);
  return bound;
}

// Runs the search with a kept storage (or a fresh one when every kept one is in use).
template <class Pos>
std::optional<std::vector<Run>> searchRuns(const std::vector<std::int32_t>& oldIds, const std::vector<std::int32_t>& newIds,
                                           std::int64_t limit, std::int64_t prefix, bool onePerToken) {
  struct Borrowed {
    std::unique_ptr<SearchStorage<Pos>> storage = spareStorages<Pos>().take();
    ~Borrowed() { spareStorages<Pos>().giveBack(std::move(storage)); }
  } borrowed;
  SearchStorage<Pos>& s = *borrowed.storage;
  std::uint32_t finalStep = 0;
  const auto n = static_cast<Pos>(oldIds.size() - 1), m = static_cast<Pos>(newIds.size() - 1);
  // A large search leaves out what no path within a bound can reach; the bound costs little beside it.
  std::optional<std::int64_t> bound;
  if (static_cast<std::int64_t>(n) + static_cast<std::int64_t>(m) >= kBoundedSearchTokens) bound = editBound(oldIds, newIds, s);
  const bool found = onePerToken ? greedySearch<Pos, true>(oldIds.data() + 1, n, newIds.data() + 1, m, limit, s, finalStep, bound)
                                 : greedySearch<Pos, false>(oldIds.data() + 1, n, newIds.data() + 1, m, limit, s, finalStep, bound);
  if (!found) return std::nullopt;
  return readBackRuns(s.steps.get(), finalStep, prefix, onePerToken);
}


// Tokens that occur on one side only can never be part of a common run, so the search can run without them: its
// edit script over the remaining tokens, with every set-aside token put back as an edit at its place (in each gap
// between two common tokens, the removed tokens before the added ones, which is the order the search itself gives
// there), is the script the search over all tokens gives. `oldIds` / `newIds` end with their sentinels.
// Returns nothing when there is nothing to set aside; an empty list of runs when the limit is reached.
std::optional<std::optional<std::vector<Run>>> searchRunsSettingAside(const std::vector<std::int32_t>& oldIds,
                                                                      const std::vector<std::int32_t>& newIds,
                                                                      std::int64_t limit, std::int64_t prefix,
                                                                      bool onePerToken) {
  const std::size_t n = oldIds.size() - 1, m = newIds.size() - 1;
  std::int32_t idCount = 0;
  for (std::size_t i = 0; i < n; ++i) idCount = std::max(idCount, oldIds[i] + 1);
  for (std::size_t i = 0; i < m; ++i) idCount = std::max(idCount, newIds[i] + 1);
  // Bit 1: the id occurs in the old tokens, bit 2: in the new ones.
  std::vector<std::uint8_t> sides(static_cast<std::size_t>(idCount), 0);
  for (std::size_t i = 0; i < n; ++i) sides[static_cast<std::size_t>(oldIds[i])] |= 1;
  for (std::size_t i = 0; i < m; ++i) sides[static_cast<std::size_t>(newIds[i])] |= 2;
  std::vector<std::int32_t> oldKept, newKept;
  std::vector<std::size_t> oldAt, newAt;  // the position of each kept token among all tokens
  for (std::size_t i = 0; i < n; ++i) {
    if (sides[static_cast<std::size_t>(oldIds[i])] != 3) continue;
    oldKept.push_back(oldIds[i]);
    oldAt.push_back(i);
  }
  for (std::size_t i = 0; i < m; ++i) {
    if (sides[static_cast<std::size_t>(newIds[i])] != 3) continue;
    newKept.push_back(newIds[i]);
    newAt.push_back(i);
  }
  const auto setAside = static_cast<std::int64_t>((n - oldKept.size()) + (m - newKept.size()));
  if (setAside == 0) return std::nullopt;
  // Every set-aside token costs one edit whatever the rest does.
  if (setAside > limit) return std::optional<std::vector<Run>>();
  oldKept.push_back(-1);
  newKept.push_back(-2);
  const std::size_t keptOld = oldAt.size(), keptNew = newAt.size();
  const bool small = keptOld + keptNew < (std::size_t{1} << 30);
  auto kept = small ? searchRuns<std::int32_t>(oldKept, newKept, limit - setAside, 0, false)
                    : searchRuns<std::int64_t>(oldKept, newKept, limit - setAside, 0, false);
  if (!kept) return std::optional<std::vector<Run>>();
  std::vector<Run> runs;
  auto push = [&](std::int64_t count, std::uint8_t kind) {
    if (count <= 0) return;
    if (onePerToken) {
      for (std::int64_t k = 0; k < count; ++k) runs.push_back(Run{1, kind});
    } else if (!runs.empty() && runs.back().kind == kind) {
      runs.back().count += count;
    } else {
      runs.push_back(Run{count, kind});
    }
  };
  push(prefix, kCommon);
  std::size_t oldDone = 0, newDone = 0;  // tokens of each side written so far
  std::size_t i = 0, j = 0;              // kept tokens passed so far
  for (const Run& r : *kept) {
    if (r.kind == kRemoved) {
      i += static_cast<std::size_t>(r.count);
    } else if (r.kind == kAdded) {
      j += static_cast<std::size_t>(r.count);
    } else {
      for (std::int64_t k = 0; k < r.count; ++k, ++i, ++j) {
        push(static_cast<std::int64_t>(oldAt[i] - oldDone), kRemoved);
        push(static_cast<std::int64_t>(newAt[j] - newDone), kAdded);
        push(1, kCommon);
        oldDone = oldAt[i] + 1;
        newDone = newAt[j] + 1;
      }
    }
  }
  push(static_cast<std::int64_t>(n - oldDone), kRemoved);
  push(static_cast<std::int64_t>(m - newDone), kAdded);
  return std::optional<std::vector<Run>>(std::move(runs));
}

}  // namespace

const DiffOptions& DiffOptions::standard() {
  static const DiffOptions value{};
  return value;
}

std::string Diff::prepareInput(std::string_view text, const DiffOptions&) const { return std::string(text); }

std::vector<std::string> Diff::tokens(std::string_view text, const DiffOptions&) const {
  std::vector<std::string> out;
  platform::forEachGraphemeCluster(text, [&](std::string_view c) { out.emplace_back(c); });
  return out;
}

std::vector<std::string> Diff::droppingEmptyTokens(std::vector<std::string> tokens) const {
  tokens.erase(std::remove_if(tokens.begin(), tokens.end(), [](const std::string& t) { return t.empty(); }), tokens.end());
  return tokens;
}

std::string Diff::baseKey(std::string_view token, const DiffOptions& options) {
  if (options.ignoreCase) return platform::nfd(platform::lowercased(token));
  return platform::nfd(token);
}

std::string Diff::equalityKey(std::string_view token, const DiffOptions& options) const { return baseKey(token, options); }

bool Diff::isOwnKey(std::string_view token, const DiffOptions& options) const {
  return !options.ignoreCase && platform::isAscii(token);
}

bool Diff::tokensEqual(std::string_view oldToken, std::string_view newToken, const DiffOptions& options) const {
  if (oldToken == newToken) return true;
  return equalityKey(oldToken, options) == equalityKey(newToken, options);
}

std::string Diff::joinTokens(std::span<const std::string> tokens) const {
  std::size_t size = 0;
  for (const auto& t : tokens) size += t.size();
  std::string out;
  out.reserve(size);
  for (const auto& t : tokens) out += t;
  return out;
}

std::vector<Change> Diff::finishChanges(std::vector<Change> changes, const DiffOptions&) const { return changes; }

std::vector<Change> Diff::diff(std::string_view oldInput, std::string_view newInput, const DiffOptions& options) const {
  std::string oldRepaired, newRepaired;
  oldInput = detail::validUtf8(oldInput, oldRepaired);
  newInput = detail::validUtf8(newInput, newRepaired);
  std::string oldText = prepareInput(oldInput, options);
  std::string newText = prepareInput(newInput, options);
  return diffPrepared(oldText, newText, options);
}

std::vector<Change> Diff::diffWithoutPreparing(std::string_view oldInput, std::string_view newInput,
                                               const DiffOptions& options) const {
  std::string oldRepaired, newRepaired;
  oldInput = detail::validUtf8(oldInput, oldRepaired);
  newInput = detail::validUtf8(newInput, newRepaired);
  return diffPrepared(oldInput, newInput, options);
}

std::vector<Change> Diff::diffPrepared(std::string_view oldText, std::string_view newText, const DiffOptions& options) const {
  auto oldTokens = droppingEmptyTokens(tokens(oldText, options));
  auto newTokens = droppingEmptyTokens(tokens(newText, options));
  return diffTokens(oldTokens, newTokens, options);
}

std::vector<Change> Diff::buildChanges(const std::vector<Component>& components, const std::vector<std::string>& newTokens,
                                       const std::vector<std::string>& oldTokens, const DiffOptions& options) const {
  std::vector<Change> changes;
  changes.reserve(components.size());
  std::size_t newPos = 0, oldPos = 0;
  for (const auto& c : components) {
    auto count = static_cast<std::size_t>(c.count);
    Change change;
    change.added = c.added;
    change.removed = c.removed;
    change.count = c.count;
    if (!c.removed) {
      std::size_t end = std::min(newPos + count, newTokens.size());
      change.value = joinTokens(std::span<const std::string>(newTokens.data() + newPos, end - newPos));
      newPos = end;
      if (!c.added) oldPos = std::min(oldPos + count, oldTokens.size());
    } else {
      std::size_t end = std::min(oldPos + count, oldTokens.size());
      change.value = joinTokens(std::span<const std::string>(oldTokens.data() + oldPos, end - oldPos));
      oldPos = end;
    }
    changes.push_back(std::move(change));
  }
  return finishChanges(std::move(changes), options);
}

std::vector<Change> Diff::diffTokens(const std::vector<std::string>& oldTokens, const std::vector<std::string>& newTokens,
                                     const DiffOptions& options) const {
  // The comparison key of a token: the token itself when it is its own key, else its computed key.
  auto keyOf = [&](const std::string& token, std::string& storage) -> std::string_view {
    if (isOwnKey(token, options)) return token;
    storage = equalityKey(token, options);
    return storage;
  };

  // The common prefix is taken before the search: the forward search follows it on diagonal 0 before anything
  // else, so skipping it cannot change the result, and its tokens need no interning.
  std::size_t prefix = 0;
  {
    std::string a, b;
    while (prefix < oldTokens.size() && prefix < newTokens.size() &&
           (oldTokens[prefix] == newTokens[prefix] || keyOf(oldTokens[prefix], a) == keyOf(newTokens[prefix], b)))
      ++prefix;
  }

  // Intern the comparison keys of the rest so that the search compares integers. A token that is its own key is
  // viewed in place; computed keys live in `keys`, reserved up front so that the views stay valid. Each id array
  // ends with a sentinel that matches nothing (-1 old, -2 new).
  const std::size_t n = oldTokens.size() - prefix, m = newTokens.size() - prefix;
  std::vector<std::int32_t> oldIds(n + 1), newIds(m + 1);
  {
    std::vector<std::string> keys;
    keys.reserve(n + m);
    KeyInterner ids(n + m);
    auto intern = [&](const std::string& token) {
      std::string_view key = token;
      if (!isOwnKey(token, options)) {
        keys.push_back(equalityKey(token, options));
        key = keys.back();
      }
      return ids.intern(key);
    };
    for (std::size_t i = 0; i < n; ++i) oldIds[i] = intern(oldTokens[prefix + i]);
    for (std::size_t i = 0; i < m; ++i) newIds[i] = intern(newTokens[prefix + i]);
    oldIds[n] = -1;
    newIds[m] = -2;
  }

  auto limit = static_cast<std::int64_t>(n + m);
  if (options.maxEditLength && *options.maxEditLength < limit) limit = *options.maxEditLength;
  const auto skipped = static_cast<std::int64_t>(prefix);
  const bool onePerToken = options.oneChangePerToken;
  // 32-bit positions while every diagonal and position fits comfortably.
  const bool small = n + m < (std::size_t{1} << 30);
  std::optional<std::vector<Run>> runs;
  if (auto aside = searchRunsSettingAside(oldIds, newIds, limit, skipped, onePerToken)) {
    runs = std::move(*aside);
  } else {
    runs = small ? searchRuns<std::int32_t>(oldIds, newIds, limit, skipped, onePerToken)
                 : searchRuns<std::int64_t>(oldIds, newIds, limit, skipped, onePerToken);
  }
  if (!runs) return {};

  std::vector<Component> components;
  components.reserve(runs->size());
  for (const Run& r : *runs) components.push_back(Component{r.count, r.kind == kAdded, r.kind == kRemoved});
  return buildChanges(components, newTokens, oldTokens, options);
}

std::vector<std::string> LineDiff::tokens(std::string_view input, const DiffOptions& options) const {
  std::string stripped;
  std::string_view text = input;
  if (options.stripTrailingCr) {
    stripped.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
      if (input[i] == '\r' && i + 1 < input.size() && input[i + 1] == '\n') continue;
      stripped.push_back(input[i]);
    }
    text = stripped;
  }
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) * (options.newlineIsToken ? 2 : 1) + 1);
  std::size_t lineStart = 0;
  std::size_t i = 0;
  // "\r" and "\n" never occur inside a multi-byte UTF-8 sequence, so the walk can go by bytes.
  while (i < text.size()) {
    char c = text[i];
    std::size_t breakLength = 0;
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') breakLength = 2;
    else if (c == '\n') breakLength = 1;
    if (breakLength == 0) {
      ++i;
      continue;
    }
    if (options.newlineIsToken) {
      out.emplace_back(text.substr(lineStart, i - lineStart));
      out.emplace_back(text.substr(i, breakLength));
    } else {
      out.emplace_back(text.substr(lineStart, i + breakLength - lineStart));
    }
    i += breakLength;
    lineStart = i;
  }
  if (lineStart < text.size()) out.emplace_back(text.substr(lineStart));
  return out;
}

std::string LineDiff::equalityKey(std::string_view token, const DiffOptions& options) const {
  std::string_view prepared = token;
  if (options.ignoreWhitespace) {
    if (!(options.newlineIsToken && token.find('\n') != std::string_view::npos)) prepared = platform::trimmed(token);
  } else if (options.ignoreNewlineAtEof && !options.newlineIsToken) {
    if (!prepared.empty() && prepared.back() == '\n' && !(prepared.size() >= 2 && prepared[prepared.size() - 2] == '\r'))
      prepared.remove_suffix(1);
  }
  return baseKey(prepared, options);
}

bool LineDiff::isOwnKey(std::string_view token, const DiffOptions& options) const {
  return !options.ignoreWhitespace && !options.ignoreNewlineAtEof && Diff::isOwnKey(token, options);
}

bool LineDiff::tokensEqual(std::string_view oldToken, std::string_view newToken, const DiffOptions& options) const {
  return equalityKey(oldToken, options) == equalityKey(newToken, options);
}

const CharacterDiff& sharedCharacterDiff() {
  static const CharacterDiff instance;
  return instance;
}

const LineDiff& sharedLineDiff() {
  static const LineDiff instance;
  return instance;
}

std::vector<Change> characterDiff(std::string_view oldText, std::string_view newText, const DiffOptions& options) {
  return sharedCharacterDiff().diffWithoutPreparing(oldText, newText, options);
}

std::vector<Change> lineDiff(std::string_view oldText, std::string_view newText, const DiffOptions& options) {
  return sharedLineDiff().diffWithoutPreparing(oldText, newText, options);
}

std::vector<Change> trimmedLineDiff(std::string_view oldText, std::string_view newText, const DiffOptions& options) {
  DiffOptions o = options;
  o.ignoreWhitespace = true;
  return sharedLineDiff().diffWithoutPreparing(oldText, newText, o);
}

std::vector<Change> diffTokens(const std::vector<std::string>& oldTokens, const std::vector<std::string>& newTokens,
                               const DiffOptions& options) {
  return sharedCharacterDiff().diffTokens(oldTokens, newTokens, options);
}

}  // namespace TolverDiffs

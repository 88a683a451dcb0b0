#include "TolverDiffsHighlight/Scanner.h"

#include <oniguruma.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>
#include <limits>

#include "TolverDiffsHighlight/OnigRegex.h"

namespace TolverDiffsHighlight {

namespace {
constexpr std::int64_t kSetSearchLimit = 1000;

// A \G anchor depends on where the search starts, so such a pattern's results cannot be reused.
bool usesSearchStartAnchor(const std::string& p) {
  for (std::size_t i = 0; i + 1 < p.size(); ++i) {
    if (p[i] == '\\') {
      if (p[i + 1] == 'G') return true;
      ++i;
    }
  }
  return false;
}

// Compiled grammar patterns by text. A begin/end rule whose end refers to its begin match rebuilds its scanner for
// every new end text; sharing the unchanged patterns keeps that from compiling the whole list again. Compiled
// regexes are read-only, so sharing them between scanners and threads is safe.
std::shared_ptr<const OnigRegex> compiledPattern(const std::string& pattern) {
  static std::mutex lock;
  static std::unordered_map<std::string, std::weak_ptr<const OnigRegex>> cache;
  static std::size_t pruneAt = 4096;
  {
    std::lock_guard guard(lock);
    if (auto it = cache.find(pattern); it != cache.end()) {
      if (auto rx = it->second.lock()) return rx;
    }
  }
  std::shared_ptr<const OnigRegex> rx;
  try {
    rx = std::make_shared<const OnigRegex>(pattern, OnigOptions::captureGroup(), OnigSyntax::oniguruma);
  } catch (const OnigError&) {
    return nullptr;
  }
  std::lock_guard guard(lock);
  auto& slot = cache[pattern];
  if (auto existing = slot.lock()) return existing;
  slot = rx;
  if (cache.size() >= pruneAt) {
    std::erase_if(cache, [](const auto& kv) { return kv.second.expired(); });
    pruneAt = std::max<std::size_t>(4096, cache.size() * 2);
  }
  return rx;
}

}  // namespace

Scanner::Scanner(std::vector<std::string> pats) : patterns(std::move(pats)) {
  regexes_.reserve(patterns.size());
  for (const auto& p : patterns) {
    regexes_.push_back(compiledPattern(p));
    cacheable_.push_back(!usesSearchStartAnchor(p));
  }
  cache_.resize(patterns.size());
}

Scanner::~Scanner() {
  if (region_) onig_region_free(static_cast<OnigRegion*>(region_), 1);
  for (void* param : matchParams_) onig_free_match_param(static_cast<OnigMatchParam*>(param));
  if (regset_) {
    auto* set = static_cast<OnigRegSet*>(regset_);
    // The set only borrows the handles: take them out before the set is freed.
    for (int i = onig_regset_number_of_regex(set) - 1; i >= 0; --i) onig_regset_replace(set, i, nullptr);
    onig_regset_free(set);
  }
}

std::optional<ScannerMatch> Scanner::findWithSet(const char* lineBytes, std::int64_t length,
                                                 std::int64_t startPosition) {
  auto* set = static_cast<OnigRegSet*>(regset_);
  const auto* str = reinterpret_cast<const OnigUChar*>(lineBytes);
  int matchPos = 0;
  // The match parameters (default limits, no callouts) are made once per scanner rather than for every search.
  if (!matchParamsTried_) {
    matchParamsTried_ = true;
    const auto n = static_cast<std::size_t>(onig_regset_number_of_regex(set));
    for (std::size_t i = 0; i < n; ++i) {
      if (void* param = onig_new_match_param()) matchParams_.push_back(param);
    }
    if (matchParams_.size() != n) {
      for (void* param : matchParams_) onig_free_match_param(static_cast<OnigMatchParam*>(param));
      matchParams_.clear();
    }
  }
  const int index =
      matchParams_.empty()
          ? onig_regset_search(set, str, str + length, str + startPosition, str + length, ONIG_REGSET_POSITION_LEAD,
                               ONIG_OPTION_NONE, &matchPos)
          : onig_regset_search_with_param(set, str, str + length, str + startPosition, str + length,
                                          ONIG_REGSET_POSITION_LEAD, ONIG_OPTION_NONE,
                                          reinterpret_cast<OnigMatchParam**>(matchParams_.data()), &matchPos);
  if (index < 0) return std::nullopt;
  OnigRegion* region = onig_regset_get_region(set, index);
  if (!region || region->num_regs < 1) return std::nullopt;
  ScannerMatch m;
  m.index = static_cast<std::int64_t>(regsetSlots_[static_cast<std::size_t>(index)]);
  m.captureIndices.reserve(static_cast<std::size_t>(region->num_regs));
  for (int g = 0; g < region->num_regs; ++g) m.captureIndices.push_back({region->beg[g], region->end[g]});
  return m;
}

std::uint64_t Scanner::nextLineSerial() {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

std::optional<ScannerMatch> Scanner::findNextMatch(const char* lineBytes, std::int64_t length,
                                                   std::int64_t startPosition, std::uint64_t lineSerial) {
  std::int64_t bestStart = std::numeric_limits<std::int64_t>::max();
  std::optional<ScannerMatch> result;
  if (startPosition > length || startPosition < 0) return result;
  if (!regsetTried_) {
    regsetTried_ = true;
    OnigRegSet* set = nullptr;
    if (onig_regset_new(&set, 0, nullptr) == ONIG_NORMAL) {
      bool ok = true;
      for (std::size_t i = 0; i < regexes_.size() && ok; ++i) {
        if (!regexes_[i] || !regexes_[i]->regex()) continue;
        ok = onig_regset_add(set, static_cast<OnigRegexType*>(regexes_[i]->regex())) == ONIG_NORMAL;
        if (ok) regsetSlots_.push_back(i);
      }
      regset_ = set;
      if (!ok || regsetSlots_.empty()) {
        for (int i = onig_regset_number_of_regex(set) - 1; i >= 0; --i) onig_regset_replace(set, i, nullptr);
        onig_regset_free(set);
        regset_ = nullptr;
        regsetSlots_.clear();
      }
    }
  }
  // On short texts one pass over the positions that tries every pattern in turn is fastest; on long ones separate
  // searches whose results are reused while the text stays the same are.
  if (regset_ && length < kSetSearchLimit) return findWithSet(lineBytes, length, startPosition);
  const auto* str = reinterpret_cast<const OnigUChar*>(lineBytes);
  const auto* end = str + length;
  for (std::size_t i = 0; i < regexes_.size(); ++i) {
    const OnigRegex* rx = regexes_[i].get();
    if (!rx || !rx->regex()) continue;
    SlotCache& c = cache_[i];
    const bool reusable = lineSerial != 0 && cacheable_[i] && c.serial == lineSerial &&
                          c.searchedFrom <= startPosition && (!c.matched || c.captures[0].start >= startPosition);
    if (!reusable) {
      if (!region_) region_ = onig_region_new();
      auto* region = static_cast<OnigRegion*>(region_);
      if (!region) continue;
      int r = onig_search(static_cast<OnigRegexType*>(rx->regex()), str, end, str + startPosition, end, region,
                          ONIG_OPTION_NONE);
      c.serial = lineSerial;
      c.searchedFrom = startPosition;
      c.matched = r >= 0;
      c.captures.clear();
      if (r >= 0) {
        c.captures.reserve(static_cast<std::size_t>(region->num_regs));
        for (int g = 0; g < region->num_regs; ++g) c.captures.push_back({region->beg[g], region->end[g]});
      }
      if (c.captures.empty()) c.matched = false;
    }
    if (!c.matched) continue;
    std::int64_t s = c.captures[0].start;
    if (s < bestStart) {
      bestStart = s;
      result = ScannerMatch{static_cast<std::int64_t>(i), c.captures};
      if (s == startPosition) break;
    }
  }
  return result;
}

}  // namespace TolverDiffsHighlight

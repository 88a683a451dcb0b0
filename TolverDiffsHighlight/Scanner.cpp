#include "TolverDiffsHighlight/Scanner.h"

#include <oniguruma.h>

#include <algorithm>
#include <bitset>
#include <cstring>
#include <atomic>
#include <mutex>
#include <unordered_map>
#include <limits>

#include "TolverDiffsHighlight/MatchStart.h"
#include "TolverDiffsHighlight/OnigRegex.h"

namespace TolverDiffsHighlight {
namespace {
constexpr std::int64_t kSetSearchLimit = 1000;
// Set searches of texts up to this length are remembered, the kRememberedSearches used latest per scanner.
constexpr std::int64_t kRememberedTextLimit = 160;
constexpr std::size_t kRememberedSearches = 16;
// A search uses a set of only the patterns that may start in the rest of the text when they are below this share
// (in percent) of the set's patterns; the kPartSets used latest are kept per scanner (each holds a match region
// per pattern, so this bounds the memory they take).
constexpr std::size_t kPartSetPercent = 80;
constexpr std::size_t kPartSets = 512;
// Below this share (in percent) of pattern text that may start at an ordinary position, a scanner tries its
// patterns position by position; above it, it searches the whole set at once.
constexpr std::size_t kPositionScanPercent = 25;
// A set search starts with setting up every pattern of the set, which weighs more in a small set: there the share
// may be larger.
constexpr std::size_t kSmallSetPatterns = 48;
constexpr std::size_t kSmallSetPositionScanPercent = 60;


// True when every match of the pattern starts at the beginning of a line: it opens with "^" and has no alternative
// at its top level. Patterns whose text is not plainly read here (free-spacing mode, comments) count as not.
bool startsOnlyAtLineStart(const std::string& p) {
  if (p.empty() || p[0] != '^') return false;
  if (p.find("(?x") != std::string::npos || p.find("(?#") != std::string::npos) return false;
  int groups = 0;
  int classes = 0;
  for (std::size_t i = 1; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '\\') {
      ++i;
      continue;
    }
    if (classes > 0) {
      if (c == '[') {
        ++classes;
        if (i + 1 < p.size() && p[i + 1] == '^') ++i;
        if (i + 1 < p.size() && p[i + 1] == ']') ++i;
      } else if (c == ']') {
        --classes;
      }
      continue;
    }
    if (c == '[') {
      classes = 1;
      // A "]" right after the opening (or after "^") stands for itself.
      if (i + 1 < p.size() && p[i + 1] == '^') ++i;
      if (i + 1 < p.size() && p[i + 1] == ']') ++i;
    } else if (c == '(') {
      ++groups;
    } else if (c == ')') {
      if (--groups < 0) return false;
    } else if (c == '|' && groups == 0) {
      return false;
    }
  }
  return groups == 0 && classes == 0;
}

// A compiled grammar pattern with the symbols its matches can start on.
struct SharedPattern {
  std::shared_ptr<const OnigRegex> regex;
  StartSymbols starts;
  std::vector<StartSymbols> needs;  // see MatchFacts
  std::vector<std::string> words;   // see requiredWords
  std::uint64_t id = 0;             // unique for the run
};

// Whether the pattern holds the escape \<letter> (not an escaped backslash followed by the letter).
bool holdsEscape(const std::string& p, char letter) {
  for (std::size_t i = 0; i + 1 < p.size(); ++i) {
    if (p[i] == '\\') {
      if (p[i + 1] == letter) return true;
      ++i;
    }
  }
  return false;
}

// The latest search of a pattern in a text, kept per thread for every scanner that holds the pattern: the rules of a
// grammar list many of the same patterns (an expression's in each of the places where one may stand), and a rule
// entered on a line would otherwise search the line again for what another rule's scanner has just found. Slots are
// picked by the pattern's number; a pattern whose slot another took searches again.
struct SharedSearch {
  std::uint64_t id = 0;
  std::uint64_t serial = 0;
  std::int64_t searchedFrom = 0;
  bool matched = false;
  std::int64_t triedAt = -1;
  std::vector<ScannerCapture> captures;
};
constexpr std::size_t kSharedSearches = 4096;

// A pattern this long is costly to try: whether it matches where it is tried is kept per thread for every scanner
// that holds it, since scanners of neighbouring rules try many of the same patterns at the same places of a line.
constexpr std::size_t kRememberedTryLength = 256;
constexpr std::size_t kRememberedTries = 4096;
std::vector<SharedSearch>& sharedSearches() {
  thread_local std::vector<SharedSearch> table(kSharedSearches);
  return table;
}

Scanner::AnchoredTry& anchoredTry(std::uint64_t patternId, std::uint64_t serial, std::int64_t at) {
  thread_local std::vector<Scanner::AnchoredTry> table(kRememberedTries);
  std::uint64_t h = patternId * 0x9E3779B97F4A7C15ull;
  h ^= (serial + static_cast<std::uint64_t>(at) * 0xFF51AFD7ED558CCDull);
  h *= 0xC4CEB9FE1A85EC53ull;
  return table[(h >> 32) % kRememberedTries];
}

// Compiled grammar patterns by text. A begin/end rule whose end refers to its begin match rebuilds its scanner for
// every new end text; sharing the unchanged patterns keeps that from compiling the whole list again. Compiled
// regexes are read-only, so sharing them between scanners and threads is safe.
std::shared_ptr<const SharedPattern> compiledPattern(const std::string& pattern) {
  static std::mutex lock;
  static std::unordered_map<std::string, std::weak_ptr<const SharedPattern>> cache;
  static std::size_t pruneAt = 4096;
  {
    std::lock_guard guard(lock);
    if (auto it = cache.find(pattern); it != cache.end()) {
      if (auto rx = it->second.lock()) return rx;
    }
  }
  auto made = std::make_shared<SharedPattern>();
  try {
    made->regex = std::make_shared<const OnigRegex>(pattern, OnigOptions::captureGroup(), OnigSyntax::oniguruma);
  } catch (const OnigError&) {
    // Kept without a regex, so that the pattern's slot stays and it never matches.
  }
  if (auto facts = matchFacts(pattern)) {
    made->starts = facts->starts;
    made->needs = std::move(facts->needs);
  } else {
    made->starts.set();
  }
  made->words = requiredWords(pattern);
  static std::atomic<std::uint64_t> ids{0};
  made->id = ++ids;
  std::shared_ptr<const SharedPattern> rx = std::move(made);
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

// The bytes of word characters: ASCII letters, digits and "_", and every byte of the characters outside ASCII.
StartSymbols wordSymbols() {
  StartSymbols s;
  for (std::size_t b = 0; b < kEndOfText; ++b) {
    if (b >= 0x80 || b == '_' || (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z')) s.set(b);
  }
  return s;
}

// Whether the byte is a word character of ASCII (a byte outside ASCII may or may not belong to one).
bool isAsciiWordByte(unsigned char b) {
  return b == '_' || (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}

// Byte length of the UTF-8 character that starts with `lead`, as the regex library steps through a text.
std::int64_t characterLength(unsigned char lead) {
  if (lead >= 0xF0) return lead <= 0xF7 ? 4 : 1;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

Scanner::Scanner(std::vector<std::string> pats) : patterns(std::move(pats)) {
  regexes_.reserve(patterns.size());
  starts_.reserve(patterns.size());
  for (const auto& p : patterns) {
    auto shared = compiledPattern(p);
    regexes_.push_back(shared->regex ? std::shared_ptr<const OnigRegex>(shared, shared->regex.get()) : nullptr);
    starts_.push_back(std::shared_ptr<const StartSymbols>(shared, &shared->starts));
    needs_.push_back(std::shared_ptr<const std::vector<StartSymbols>>(shared, &shared->needs));
    std::vector<std::vector<unsigned char>> lists;
    for (const StartSymbols& need : shared->needs) {
      auto& list = lists.emplace_back();
      for (std::size_t b = 0; b < kEndOfText; ++b)
        if (need.test(b)) list.push_back(static_cast<unsigned char>(b));
    }
    neededBytes_.push_back(std::move(lists));
    requiredWords_.push_back(std::shared_ptr<const std::vector<std::string>>(shared, &shared->words));
    anyNeeds_ = anyNeeds_ || !shared->needs.empty() || !shared->words.empty();
    // A \G anchor depends on where the search starts, so such a pattern's results cannot be reused.
    cacheable_.push_back(!holdsEscape(p, 'G'));
    sharedIds_.push_back(cacheable_.back() && !holdsEscape(p, 'K') ? shared->id : 0);
    anyAnchoredAtStart_ = anyAnchoredAtStart_ || !cacheable_.back();
    lineStartOnly_.push_back(startsOnlyAtLineStart(p));
    patternIds_.push_back(cacheable_.back() && p.size() >= kRememberedTryLength ? shared->id : 0);
    wordStartOnly_.push_back(p.starts_with("\\b") && (shared->starts & ~wordSymbols()).none());
  }
  cache_.resize(patterns.size());
  anchored_.resize(patterns.size());
  wordSearches_.resize(patterns.size());
}

Scanner::~Scanner() {
  if (region_) onig_region_free(static_cast<OnigRegion*>(region_), 1);
  if (matchParam_) onig_free_match_param(static_cast<OnigMatchParam*>(matchParam_));
  for (auto& part : partSets_) freeBorrowingSet(part.search.set);
  for (SearchSet* searchSet : {&wholeSet_, &midLineSet_}) {
    for (void* param : searchSet->params) onig_free_match_param(static_cast<OnigMatchParam*>(param));
    freeBorrowingSet(searchSet->set);
  }
}

void* Scanner::makeBorrowingSet(bool leaveOutLineStartPatterns, std::vector<std::size_t>& slots,
                                const std::vector<std::uint64_t>* only) const {
  OnigRegSet* set = nullptr;
  if (onig_regset_new(&set, 0, nullptr) != ONIG_NORMAL) return nullptr;
  bool ok = true;
  for (std::size_t i = 0; i < regexes_.size() && ok; ++i) {
    if (!regexes_[i] || !regexes_[i]->regex()) continue;
    if (leaveOutLineStartPatterns && lineStartOnly_[i]) continue;
    if (only && ((*only)[i / 64] >> (i % 64) & 1) == 0) continue;
    ok = onig_regset_add(set, static_cast<OnigRegexType*>(regexes_[i]->regex())) == ONIG_NORMAL;
    if (ok) slots.push_back(i);
  }
  if (!ok || slots.empty()) {
    freeBorrowingSet(set);
    slots.clear();
    return nullptr;
  }
  return set;
}

void Scanner::freeBorrowingSet(void* handle) {
  auto* set = static_cast<OnigRegSet*>(handle);
  if (!set) return;
  // The set only borrows the handles: take them out before the set is freed.
  for (int i = onig_regset_number_of_regex(set) - 1; i >= 0; --i) onig_regset_replace(set, i, nullptr);
  onig_regset_free(set);
}

// Only the patterns that may start at one of the positions from startPosition on can match: when those are clearly
// fewer than the set's, a set of them alone is searched, since the library sets up every pattern of a set for each
// search. A scanner keeps the kPartSets such sets it used latest.
std::optional<ScannerMatch> Scanner::findInPart(SearchSet& searchSet, const char* lineBytes, std::int64_t length,
                                                std::int64_t startPosition, bool midLine) {
  makeCandidateBits();
  std::vector<std::uint64_t>& mask = partMask_;
  mask.assign(words_, 0);
  std::bitset<kEndOfText + 1> seen;
  auto add = [&](std::size_t sym) {
    if (seen.test(sym)) return;
    seen.set(sym);
    const std::uint64_t* bits = candidateBits_.data() + sym * words_;
    for (std::size_t w = 0; w < words_; ++w) mask[w] |= bits[w];
  };
  for (std::int64_t q = startPosition; q < length; ++q) add(static_cast<unsigned char>(lineBytes[q]));
  add(kEndOfText);
  // A pattern that must read a byte the rest of the text lacks cannot match in it.
  if (anyNeeds_) {
    for (std::size_t w = 0; w < words_; ++w) {
      for (std::uint64_t word = mask[w]; word != 0; word &= word - 1) {
        const std::size_t i = w * 64 + static_cast<std::size_t>(__builtin_ctzll(word));
        for (const StartSymbols& need : *needs_[i]) {
          if ((need & seen).none()) {
            mask[w] &= ~(std::uint64_t{1} << (i % 64));
            break;
          }
        }
      }
    }
  }
  std::size_t members = 0;
  for (std::size_t i : searchSet.slots) members += (mask[i / 64] >> (i % 64)) & 1;
  if (members * 100 >= searchSet.slots.size() * kPartSetPercent) {
    return findWithSet(searchSet, lineBytes, length, startPosition);
  }
  if (members == 0) return std::nullopt;
  if (midLine) {
    for (std::size_t i = 0; i < lineStartOnly_.size(); ++i)
      if (lineStartOnly_[i]) mask[i / 64] &= ~(std::uint64_t{1} << (i % 64));
  }
  std::uint64_t key = 0x9E3779B97F4A7C15ull;
  for (std::uint64_t w : mask) key = (key ^ w) * 0xFF51AFD7ED558CCDull;
  PartSet* part = nullptr;
  for (auto [it, last] = partIndex_.equal_range(key); it != last; ++it) {
    if (partSets_[it->second].mask == mask) {
      part = &partSets_[it->second];
      break;
    }
  }
  if (!part) {
    if (!matchParam_) matchParam_ = onig_new_match_param();
    if (!matchParam_) return findWithSet(searchSet, lineBytes, length, startPosition);
    std::size_t slot = partSets_.size();
    if (slot >= kPartSets) {
      // The set used longest ago gives way.
      slot = static_cast<std::size_t>(
          std::min_element(partSets_.begin(), partSets_.end(),
                           [](const PartSet& a, const PartSet& b) { return a.lastUse < b.lastUse; }) -
          partSets_.begin());
      PartSet& old = partSets_[slot];
      for (auto [it, last] = partIndex_.equal_range(old.key); it != last; ++it) {
        if (it->second == slot) {
          partIndex_.erase(it);
          break;
        }
      }
      freeBorrowingSet(old.search.set);
      old = PartSet();
    } else {
      partSets_.emplace_back();
    }
    partIndex_.emplace(key, slot);
    part = &partSets_[slot];
    part->key = key;
    part->mask = mask;
    part->search.set = makeBorrowingSet(false, part->search.slots, &mask);
    part->search.paramsTried = true;
    part->search.params.assign(part->search.slots.size(), matchParam_);
  }
  part->lastUse = ++partClock_;
  if (!part->search.set) return findWithSet(searchSet, lineBytes, length, startPosition);
  return findWithSet(part->search, lineBytes, length, startPosition);
}

std::optional<ScannerMatch> Scanner::findWithSet(SearchSet& searchSet, const char* lineBytes, std::int64_t length,
                                                 std::int64_t startPosition) {
  auto* set = static_cast<OnigRegSet*>(searchSet.set);
  const auto* str = reinterpret_cast<const OnigUChar*>(lineBytes);
  int matchPos = 0;
  // The match parameters (default limits, no callouts) are made once per set rather than for every search.
  std::vector<void*>& params = searchSet.params;
  if (!searchSet.paramsTried) {
    searchSet.paramsTried = true;
    const auto n = static_cast<std::size_t>(onig_regset_number_of_regex(set));
    for (std::size_t i = 0; i < n; ++i) {
      if (void* param = onig_new_match_param()) params.push_back(param);
    }
    if (params.size() != n) {
      for (void* param : params) onig_free_match_param(static_cast<OnigMatchParam*>(param));
      params.clear();
    }
  }
  const int index =
      params.empty()
          ? onig_regset_search(set, str, str + length, str + startPosition, str + length, ONIG_REGSET_POSITION_LEAD,
                               ONIG_OPTION_NONE, &matchPos)
          : onig_regset_search_with_param(set, str, str + length, str + startPosition, str + length,
                                          ONIG_REGSET_POSITION_LEAD, ONIG_OPTION_NONE,
                                          reinterpret_cast<OnigMatchParam**>(params.data()), &matchPos);
  if (index < 0) return std::nullopt;
  OnigRegion* region = onig_regset_get_region(set, index);
  if (!region || region->num_regs < 1) return std::nullopt;
  ScannerMatch m;
  m.index = static_cast<std::int64_t>(searchSet.slots[static_cast<std::size_t>(index)]);
  m.captureIndices.reserve(static_cast<std::size_t>(region->num_regs));
  for (int g = 0; g < region->num_regs; ++g) m.captureIndices.push_back({region->beg[g], region->end[g]});
  return m;
}

bool Scanner::prefersPositionScan() {
  if (strategy_ == 0) {
    // Trying patterns position by position costs a search of the rest of the text for each pattern that may start
    // at a position reached (kept for the text's later searches); the library's search of the whole set instead
    // tries every pattern at every position up to the first match. Which is faster depends on how much of the
    // patterns' text (a long pattern costs more to search) may start at an ordinary position: the share of it, on
    // average over the printable ASCII bytes, picks the way once per scanner.
    std::size_t allowed = 0;
    std::size_t total = 0;
    std::size_t compiled = 0;
    for (std::size_t i = 0; i < regexes_.size(); ++i) {
      if (!regexes_[i] || !regexes_[i]->regex()) continue;
      ++compiled;
      const std::size_t weight = patterns[i].size() + 16;
      std::size_t symbols = 0;
      for (std::size_t b = 0x20; b < 0x7F; ++b) symbols += starts_[i]->test(b) ? 1 : 0;
      allowed += weight * symbols;
      total += weight * (0x7F - 0x20);
    }
    const std::size_t limit = compiled < kSmallSetPatterns ? kSmallSetPositionScanPercent : kPositionScanPercent;
    strategy_ = allowed * 100 < total * limit ? 1 : 2;
  }
  return strategy_ == 1;
}

void Scanner::noteLastPositions(const char* lineBytes, std::int64_t length, std::uint64_t lineSerial) {
  if (!anyNeeds_) return;
  text_ = lineBytes;
  textLength_ = length;
  if (lineSerial != 0 && lastPositionsSerial_ == lineSerial) return;
  lastPositionsSerial_ = lineSerial;
  ++textStamp_;
  lastPositions_.fill(-1);
  for (std::int64_t q = 0; q < length; ++q) lastPositions_[static_cast<unsigned char>(lineBytes[q])] = q;
}

bool Scanner::needsMet(std::size_t i, std::int64_t from) {
  for (const auto& list : neededBytes_[i]) {
    bool found = false;
    for (unsigned char b : list) {
      if (lastPositions_[b] >= from) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  const std::vector<std::string>& words = *requiredWords_[i];
  if (words.empty()) return true;
  // The first place from searchedFrom on where a word starts answers for every later `from` up to it.
  WordSearch& w = wordSearches_[i];
  if (w.stamp != textStamp_ || from < w.searchedFrom || (w.foundAt >= 0 && from > w.foundAt)) {
    w.stamp = textStamp_;
    w.searchedFrom = from;
    w.foundAt = -1;
    const auto rest = static_cast<std::size_t>(std::max<std::int64_t>(textLength_ - from, 0));
    for (const std::string& word : words) {
      const void* at = rest == 0 ? nullptr : memmem(text_ + from, rest, word.data(), word.size());
      if (at) {
        const std::int64_t pos = static_cast<const char*>(at) - text_;
        if (w.foundAt < 0 || pos < w.foundAt) w.foundAt = pos;
      }
    }
  }
  return w.foundAt >= from;
}

void Scanner::makeCandidateBits() {
  if (words_ != 0) return;
  const std::size_t count = regexes_.size();
  words_ = (count + 63) / 64;
  candidateBits_.assign(words_ * (kEndOfText + 1), 0);
  for (std::size_t i = 0; i < count; ++i) {
    if (!regexes_[i] || !regexes_[i]->regex()) continue;
    const StartSymbols& starts = *starts_[i];
    const bool anywhere = !cacheable_[i];  // anchored at the search's start: kept wherever it is
    for (std::size_t sym = 0; sym <= kEndOfText; ++sym) {
      if (anywhere || starts.test(sym)) candidateBits_[sym * words_ + i / 64] |= std::uint64_t{1} << (i % 64);
    }
  }
}

// The first match of pattern i from `from` on, as the library's search finds it: the position where it was tried
// (ONIG_MISMATCH when none, another negative value on an error), its groups in `region`. A pattern that starts only
// where a word does is tried only at a character whose byte may start its match and that follows no ASCII word
// character: a position inside a word fails its leading \b, and trying it there costs as much as anywhere.
int Scanner::searchFrom(std::size_t i, const unsigned char* str, const unsigned char* end, std::int64_t from,
                        void* regionHandle, void* paramHandle) {
  auto* rx = static_cast<OnigRegexType*>(regexes_[i]->regex());
  auto* region = static_cast<OnigRegion*>(regionHandle);
  auto* param = static_cast<OnigMatchParam*>(paramHandle);
  if (!wordStartOnly_[i]) return onig_search_with_param(rx, str, end, str + from, end, region, ONIG_OPTION_NONE, param);
  const StartSymbols& starts = *starts_[i];
  const std::int64_t length = end - str;
  for (std::int64_t q = from; q < length; ++q) {
    const unsigned char b = str[q];
    if ((b & 0xC0) == 0x80 || !starts.test(b) || (q > 0 && isAsciiWordByte(str[q - 1]))) continue;
    const int r = onig_match_with_param(rx, str, end, str + q, region, ONIG_OPTION_NONE, param);
    if (r >= 0) return static_cast<int>(q);
    if (r != ONIG_MISMATCH) return r;
  }
  return ONIG_MISMATCH;
}

// Position by position from the start, the patterns that may match at the position (by its byte, and by the bytes
// the rest of the text holds) are tried there, in pattern order, anchored: the first that matches wins, as the
// library's search of the whole set finds it, without setting up every pattern of the set for each search.
std::optional<ScannerMatch> Scanner::findAnchored(const char* lineBytes, std::int64_t length,
                                                  std::int64_t startPosition, std::uint64_t lineSerial) {
  makeCandidateBits();
  if (!region_) region_ = onig_region_new();
  if (!matchParam_) matchParam_ = onig_new_match_param();
  auto* region = static_cast<OnigRegion*>(region_);
  auto* param = static_cast<OnigMatchParam*>(matchParam_);
  if (!region || !param) return std::nullopt;
  const auto* str = reinterpret_cast<const OnigUChar*>(lineBytes);
  const auto* end = str + length;
  noteLastPositions(lineBytes, length, lineSerial);
  for (std::int64_t s = startPosition; s <= length;) {
    const auto lead = s < length ? static_cast<unsigned char>(lineBytes[s]) : 0;
    const std::size_t sym = s < length ? lead : kEndOfText;
    const bool afterWord = s > 0 && isAsciiWordByte(static_cast<unsigned char>(lineBytes[s - 1]));
    const bool lineStart = s == 0 || lineBytes[s - 1] == '\n';
    const std::uint64_t* bits = candidateBits_.data() + sym * words_;
    for (std::size_t w = 0; w < words_; ++w) {
      for (std::uint64_t word = bits[w]; word != 0; word &= word - 1) {
        const std::size_t i = w * 64 + static_cast<std::size_t>(__builtin_ctzll(word));
        if (!cacheable_[i] && s != startPosition) continue;  // \G holds only where the search starts
        if ((afterWord && wordStartOnly_[i]) || (!lineStart && lineStartOnly_[i]) || !needsMet(i, s)) continue;
        const void* rx = regexes_[i]->regex();
        AnchoredTry* memo = nullptr;
        if (const std::uint64_t id = patternIds_[i]; lineSerial != 0 && id != 0) {
          memo = &anchoredTry(id, lineSerial, s);
          if (memo->patternId == id && memo->serial == lineSerial && memo->at == s) {
            if (!memo->matched) continue;
            return ScannerMatch{static_cast<std::int64_t>(i), memo->captures};
          }
        }
        const int r = onig_match_with_param(static_cast<OnigRegexType*>(const_cast<void*>(rx)), str, end, str + s,
                                            region, ONIG_OPTION_NONE, param);
        if (r != ONIG_MISMATCH && (r < 0 || region->num_regs < 1)) return std::nullopt;
        ScannerMatch m;
        m.index = static_cast<std::int64_t>(i);
        if (r >= 0) {
          m.captureIndices.reserve(static_cast<std::size_t>(region->num_regs));
          for (int g = 0; g < region->num_regs; ++g) m.captureIndices.push_back({region->beg[g], region->end[g]});
        }
        if (memo) {
          memo->patternId = patternIds_[i];
          memo->serial = lineSerial;
          memo->at = s;
          memo->matched = r >= 0;
          memo->captures = m.captureIndices;
        }
        if (r == ONIG_MISMATCH) continue;
        return m;
      }
    }
    if (s >= length) break;
    s += characterLength(lead);
  }
  return std::nullopt;
}

bool Scanner::takeSharedSearch(std::size_t i, std::uint64_t lineSerial, std::int64_t from) {
  const std::uint64_t id = sharedIds_[i];
  if (id == 0 || lineSerial == 0) return false;
  const SharedSearch& e = sharedSearches()[id % kSharedSearches];
  if (e.id != id || e.serial != lineSerial || e.searchedFrom > from || (e.matched && e.triedAt < from)) return false;
  SlotCache& c = cache_[i];
  c.serial = e.serial;
  c.searchedFrom = e.searchedFrom;
  c.matched = e.matched;
  c.triedAt = e.triedAt;
  c.captures = e.captures;
  return true;
}

void Scanner::shareSearch(std::size_t i) {
  const std::uint64_t id = sharedIds_[i];
  const SlotCache& c = cache_[i];
  if (id == 0 || c.serial == 0) return;
  SharedSearch& e = sharedSearches()[id % kSharedSearches];
  e.id = id;
  e.serial = c.serial;
  e.searchedFrom = c.searchedFrom;
  e.matched = c.matched;
  e.triedAt = c.triedAt;
  e.captures = c.captures;
}

// Position by position from the start, the patterns that may match at the position (by its byte) are looked at in
// pattern order, and the first that matches there wins: the leftmost match with ties to the lower index, as a
// search of the whole set finds it. A pattern is searched from the first position where it may match, and the
// result (its next match, or none) answers for every later position and search of the same text until passed.
std::optional<ScannerMatch> Scanner::findByPosition(const char* lineBytes, std::int64_t length,
                                                    std::int64_t startPosition, std::uint64_t lineSerial) {
  makeCandidateBits();
  if (!region_) region_ = onig_region_new();
  if (!matchParam_) matchParam_ = onig_new_match_param();
  auto* region = static_cast<OnigRegion*>(region_);
  auto* param = static_cast<OnigMatchParam*>(matchParam_);
  if (!region || !param) return std::nullopt;
  ++searchGeneration_;
  const auto* str = reinterpret_cast<const OnigUChar*>(lineBytes);
  const auto* end = str + length;
  noteLastPositions(lineBytes, length, lineSerial);

  for (std::int64_t s = startPosition; s <= length;) {
    const auto lead = s < length ? static_cast<unsigned char>(lineBytes[s]) : 0;
    const std::size_t sym = s < length ? lead : kEndOfText;
    const std::uint64_t* bits = candidateBits_.data() + sym * words_;
    for (std::size_t w = 0; w < words_; ++w) {
      for (std::uint64_t word = bits[w]; word != 0; word &= word - 1) {
        const std::size_t i = w * 64 + static_cast<std::size_t>(__builtin_ctzll(word));
        auto* rx = static_cast<OnigRegexType*>(regexes_[i]->regex());
        if (!cacheable_[i]) {
          // \G stands for the search's start, so the pattern is searched from there, once.
          AnchoredResult& a = anchored_[i];
          if (a.generation != searchGeneration_) {
            a.generation = searchGeneration_;
            a.start = -1;
            a.captures.clear();
            if (!needsMet(i, startPosition)) continue;
            const int r = onig_search_with_param(rx, str, end, str + startPosition, end, region, ONIG_OPTION_NONE, param);
            if (r < 0 && r != ONIG_MISMATCH) return std::nullopt;
            if (r >= 0 && region->num_regs > 0) {
              a.start = r;
              for (int g = 0; g < region->num_regs; ++g) a.captures.push_back({region->beg[g], region->end[g]});
            }
          }
          if (a.start == s) return ScannerMatch{static_cast<std::int64_t>(i), a.captures};
          continue;
        }
        // A match belongs to the position where it was tried (what the search returns), which is before its start
        // when \K moved that on: the library's set search takes it at that position too.
        SlotCache& c = cache_[i];
        const bool known = lineSerial != 0 && c.serial == lineSerial && c.searchedFrom <= s &&
                           (!c.matched || c.triedAt >= s);
        if (!known && !takeSharedSearch(i, lineSerial, s)) {
          const int r = needsMet(i, s) ? searchFrom(i, str, end, s, region, param) : ONIG_MISMATCH;
          if (r < 0 && r != ONIG_MISMATCH) return std::nullopt;
          c.serial = lineSerial;
          c.searchedFrom = s;
          c.matched = r >= 0 && region->num_regs > 0;
          c.triedAt = c.matched ? r : -1;
          c.captures.clear();
          if (c.matched) {
            for (int g = 0; g < region->num_regs; ++g) c.captures.push_back({region->beg[g], region->end[g]});
          }
          shareSearch(i);
        }
        if (c.matched && c.triedAt == s) return ScannerMatch{static_cast<std::int64_t>(i), c.captures};
      }
    }
    if (s >= length) break;
    s += characterLength(lead);
  }
  return std::nullopt;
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
  // On short texts one pass over the positions that tries the patterns that may match there is fastest; on long
  // ones separate searches whose results are reused while the text stays the same are.
  if (length < kSetSearchLimit) {
    if (prefersPositionScan()) return findByPosition(lineBytes, length, startPosition, lineSerial);
    if (!regsetTried_) {
      regsetTried_ = true;
      wholeSet_.set = makeBorrowingSet(false, wholeSet_.slots);
      // Patterns that match only where a line begins cannot match past a text's start when the text has no line
      // break before its end: searches from later starts leave them out.
      if (wholeSet_.set && std::find(lineStartOnly_.begin(), lineStartOnly_.end(), true) != lineStartOnly_.end())
        midLineSet_.set = makeBorrowingSet(true, midLineSet_.slots);
    }
    if (wholeSet_.set) {
      const bool midLine = startPosition > 0 && midLineSet_.set &&
                           std::memchr(lineBytes, '\n', static_cast<std::size_t>(length - 1)) == nullptr;
      SearchSet& searchSet = midLine ? midLineSet_ : wholeSet_;
      // Short lines repeat (blank lines, braces, the same statement): a set search of a text seen lately from the
      // same start gives the same result, so it is kept for the scanner's next few searches.
      // A large set costs the library a set-up of each of its patterns for every search, which trying at each
      // position only the patterns that may start there avoids.
      auto search = [&] {
        return wholeSet_.slots.size() >= kSmallSetPatterns && !anyAnchoredAtStart_
                   ? findAnchored(lineBytes, length, startPosition, lineSerial)
                   : findInPart(searchSet, lineBytes, length, startPosition, midLine);
      };
      if (length > kRememberedTextLimit) return search();
      ++rememberClock_;
      for (RememberedSearch& r : remembered_) {
        if (r.start == startPosition && static_cast<std::int64_t>(r.text.size()) == length &&
            std::memcmp(r.text.data(), lineBytes, static_cast<std::size_t>(length)) == 0) {
          r.lastUse = rememberClock_;
          return r.result;
        }
      }
      auto result = search();
      // The search used longest ago gives way.
      RememberedSearch& slot =
          remembered_.size() < kRememberedSearches
              ? remembered_.emplace_back()
              : *std::min_element(remembered_.begin(), remembered_.end(),
                                  [](const RememberedSearch& a, const RememberedSearch& b) { return a.lastUse < b.lastUse; });
      slot.lastUse = rememberClock_;
      slot.text.assign(lineBytes, static_cast<std::size_t>(length));
      slot.start = startPosition;
      slot.result = result;
      return result;
    }
    return findByPosition(lineBytes, length, startPosition, lineSerial);
  }
  const auto* str = reinterpret_cast<const OnigUChar*>(lineBytes);
  const auto* end = str + length;
  noteLastPositions(lineBytes, length, lineSerial);
  for (std::size_t i = 0; i < regexes_.size(); ++i) {
    const OnigRegex* rx = regexes_[i].get();
    if (!rx || !rx->regex()) continue;
    SlotCache& c = cache_[i];
    const bool reusable = lineSerial != 0 && cacheable_[i] && c.serial == lineSerial &&
                          c.searchedFrom <= startPosition && (!c.matched || c.captures[0].start >= startPosition);
    if (!reusable && !takeSharedSearch(i, lineSerial, startPosition)) {
      if (!region_) region_ = onig_region_new();
      auto* region = static_cast<OnigRegion*>(region_);
      if (!region) continue;
      int r = needsMet(i, startPosition) ? onig_search(static_cast<OnigRegexType*>(rx->regex()), str, end,
                                                       str + startPosition, end, region, ONIG_OPTION_NONE)
                                         : ONIG_MISMATCH;
      c.serial = lineSerial;
      c.searchedFrom = startPosition;
      c.matched = r >= 0;
      c.triedAt = r >= 0 ? r : -1;
      c.captures.clear();
      if (r >= 0) {
        c.captures.reserve(static_cast<std::size_t>(region->num_regs));
        for (int g = 0; g < region->num_regs; ++g) c.captures.push_back({region->beg[g], region->end[g]});
      }
      if (c.captures.empty()) c.matched = false;
      shareSearch(i);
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

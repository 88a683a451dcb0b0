#include "AppCore/FuzzyMatch.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "AppCore/TextHelpers.h"
#include "Platform/Text.h"

namespace orvek::FuzzyMatch {
namespace {

constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::min();

// A text as a sequence of characters. ASCII text without "\r\n" is one character per byte; anything else is split
// into grapheme clusters (after canonical composition, so that equal characters compare equal byte for byte).
class Characters {
 public:
  explicit Characters(std::string_view text) { assign(text); }
  Characters() = default;

  // `text` must outlive the characters.
  void assign(std::string_view text) {
    clusters_.clear();
    if (platform::isAscii(text) && text.find("\r\n") == std::string_view::npos) {
      ascii_ = text;
      isAscii_ = true;
      return;
    }
    isAscii_ = false;
    if (splitBelowCombiningMarks(text)) return;
    storage_ = platform::nfc(text);
    platform::forEachGraphemeCluster(storage_, [&](std::string_view cluster) { clusters_.push_back(cluster); });
  }

  std::size_t size() const { return isAscii_ ? ascii_.size() : clusters_.size(); }

  std::string_view at(std::size_t i) const { return isAscii_ ? ascii_.substr(i, 1) : clusters_[i]; }

  bool equal(std::size_t i, const Characters& other, std::size_t j) const {
    if (isAscii_ && other.isAscii_) return ascii_[i] == other.ascii_[j];
    return at(i) == other.at(j);
  }

  bool isSeparator(std::size_t i) const {
    if (isAscii_) {
      const char c = ascii_[i];
      return !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
    }
    return !text::isLetterOrNumber(clusters_[i]);
  }

 private:
  // Text whose scalars all lie below U+0300 (before the first combining mark) and that holds no carriage return is
  // already in NFC, and each of its scalars is a cluster of its own: it is split by scalar, without the normaliser
  // or the cluster rules. False (and nothing kept) for any other text.
  bool splitBelowCombiningMarks(std::string_view text) {
    std::size_t offset = 0;
    while (offset < text.size()) {
      const auto s = platform::decodeUtf8(text, offset);
      if (s.scalar >= 0x300 || s.scalar == '\r' || s.length == 0) {
        clusters_.clear();
        return false;
      }
      clusters_.push_back(text.substr(offset, s.length));
      offset += s.length;
    }
    return true;
  }

  bool isAscii_ = true;
  std::string_view ascii_;
  std::string storage_;
  std::vector<std::string_view> clusters_;
};

bool subsequence(const Characters& pattern, const Characters& text) {
  std::size_t p = 0;
  const std::size_t m = pattern.size();
  const std::size_t n = text.size();
  for (std::size_t j = 0; j < n && p < m; ++j) {
    if (pattern.equal(p, text, j)) ++p;
  }
  return p == m;
}

struct Scratch {
  std::vector<char> boundary;
  std::vector<std::int64_t> prev, cur;
  std::vector<std::int64_t> prevRun, curRun;
};

double score(const Characters& word, const Characters& text, Scratch& s) {
  const std::size_t m = word.size();
  const std::size_t n = text.size();
  if (m == 0 || n == 0) return 0;

  s.boundary.assign(n, 0);
  s.boundary[0] = 1;
  for (std::size_t j = 1; j < n; ++j) s.boundary[j] = text.isSeparator(j - 1) ? 1 : 0;

  s.prev.assign(n, kNone);
  s.prevRun.assign(n, 0);
  for (std::size_t j = 0; j < n; ++j) {
    if (!word.equal(0, text, j)) continue;
    s.prev[j] = j == 0 ? 11 : (s.boundary[j] ? 7 : 5);
    s.prevRun[j] = 1;
  }

  for (std::size_t i = 1; i < m; ++i) {
    s.cur.assign(n, kNone);
    s.curRun.assign(n, 0);
    std::int64_t best = kNone;
    for (std::size_t j = 0; j + 1 < n; ++j) {
      best = std::max(best, s.prev[j]);
      if (best == kNone || !word.equal(i, text, j + 1)) continue;
      const std::int64_t run = (s.prev[j] != kNone && s.prev[j] == best) ? s.prevRun[j] + 1 : 1;
      const std::int64_t value = 3 * run + best + 2 + (s.boundary[j + 1] ? 2 : 0);
      if (value > s.cur[j + 1]) {
        s.cur[j + 1] = value;
        s.curRun[j + 1] = run;
      }
    }
    std::swap(s.prev, s.cur);
    std::swap(s.prevRun, s.curRun);
  }

  std::int64_t best = kNone;
  for (std::int64_t v : s.prev) best = std::max(best, v);
  if (best == kNone) return 0;
  return static_cast<double>(best) / static_cast<double>(n);
}

}  // namespace

bool isSubsequence(std::string_view pattern, std::string_view text) {
  return subsequence(Characters(pattern), Characters(text));
}

double wordScore(std::string_view word, std::string_view text) {
  Scratch scratch;
  return score(Characters(word), Characters(text), scratch);
}

std::optional<double> termScore(std::string_view term, std::string_view text) {
  if (term.empty()) return 0.0;
  const std::string loweredTerm = text::lowercased(term);
  const std::string loweredText = text::lowercased(text);
  const Characters t(loweredTerm), x(loweredText);
  if (!subsequence(t, x)) return std::nullopt;
  Scratch scratch;
  return score(t, x, scratch);
}

namespace {

double alignmentScore(const Characters& word, const Characters& text, Scratch& s) { return score(word, text, s); }

// An ASCII word can only match the bytes of its own characters: in UTF-8 text an ASCII byte is always a whole
// scalar, so when the word's bytes are not in order in the text no split of the text into characters matches either.
bool asciiBytesInOrder(std::string_view word, std::string_view text) {
  std::size_t p = 0;
  for (std::size_t j = 0; j < text.size() && p < word.size(); ++j) {
    if (text[j] == word[p]) ++p;
  }
  return p == word.size();
}

}  // namespace

struct Matcher::State {
  std::vector<std::string> words;
  std::vector<bool> asciiWords;
  std::vector<Characters> wordChars;
  std::string lowered;
  Characters text;
  Scratch scratch;
};

Matcher::Matcher(std::string_view query) : state_(std::make_unique<State>()) {
  for (auto word : text::words(query)) state_->words.push_back(text::lowercased(word));
  state_->wordChars.reserve(state_->words.size());
  for (const auto& word : state_->words) {
    state_->asciiWords.push_back(platform::isAscii(word));
    state_->wordChars.emplace_back(word);
  }
}

Matcher::~Matcher() = default;

std::optional<double> Matcher::score(std::string_view textValue) {
  State& s = *state_;
  if (s.words.empty()) return 0.0;
  if (platform::isAscii(textValue)) {
    s.lowered.assign(textValue);
    for (char& c : s.lowered)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  } else {
    s.lowered = text::lowercased(textValue);
  }
  // A cheap test on bytes first: most texts miss some word, and then need no split into characters. It holds only
  // where normalising cannot change the text: valid UTF-8 with no scalar from U+0300 on (lead bytes below 0xCC).
  const bool belowMarks =
      std::all_of(s.lowered.begin(), s.lowered.end(), [](char c) { return static_cast<unsigned char>(c) < 0xCC; }) &&
      platform::isValidUtf8(s.lowered);
  for (std::size_t i = 0; belowMarks && i < s.words.size(); ++i) {
    if (s.asciiWords[i] && !asciiBytesInOrder(s.words[i], s.lowered)) return std::nullopt;
  }
  s.text.assign(s.lowered);
  double total = 0;
  for (const auto& w : s.wordChars) {
    if (!subsequence(w, s.text)) return std::nullopt;
    total += alignmentScore(w, s.text, s.scratch);
  }
  return total;
}

std::optional<double> score(std::string_view query, std::string_view textValue) {
  Matcher matcher(query);
  return matcher.score(textValue);
}

std::vector<std::size_t> rank(std::string_view query, const std::vector<std::string>& candidates, std::ptrdiff_t limit) {
  const std::size_t cap = limit > 0 ? static_cast<std::size_t>(limit) : 0;
  const std::string loweredQuery = text::lowercased(query);
  const auto words = text::words(loweredQuery);
  std::vector<std::size_t> result;
  if (words.empty()) {
    const std::size_t count = std::min(cap, candidates.size());
    result.reserve(count);
    for (std::size_t i = 0; i < count; ++i) result.push_back(i);
    return result;
  }

  std::vector<Characters> wordChars;
  wordChars.reserve(words.size());
  for (auto word : words) wordChars.emplace_back(word);

  std::vector<std::pair<std::size_t, double>> kept;
  Scratch scratch;
  Characters text;
  for (std::size_t index = 0; index < candidates.size(); ++index) {
    text.assign(candidates[index]);
    bool matches = true;
    for (const auto& w : wordChars) {
      if (!subsequence(w, text)) {
        matches = false;
        break;
      }
    }
    if (!matches) continue;
    double total = 0;
    for (const auto& w : wordChars) total += score(w, text, scratch);
    kept.emplace_back(index, total);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  const std::size_t count = std::min(cap, kept.size());
  result.reserve(count);
  for (std::size_t i = 0; i < count; ++i) result.push_back(kept[i].first);
  return result;
}

}  // namespace orvek::FuzzyMatch

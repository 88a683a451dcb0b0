/*
 * Flattens palette items into match entries, scores these against a query and maps the winning
 * positions back to items. The steps are linked by index alone: entries makes one entry per item
 * in item order, and rank returns positions in that vector, so apply needs the same item list that
 * entries was given. Matching uses the trimmed, lowercased query.
 */
#include "App/Commands/PaletteRanker.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "AppCore/FuzzyMatch.h"
#include "Platform/Cancellation.h"
#include "Platform/Text.h"

namespace orvek::PaletteRanker {

namespace {

struct Candidate {
  std::size_t position;
  double score;
  int group;
};

}  // namespace

std::string removeMarks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Both marks are single bytes below 0x80, which UTF-8 never uses inside a longer character, so
    // dropping them bytewise leaves the other text intact.
    if (c != '\x02' && c != '\x03') out.push_back(c);
  }
  return out;
}

std::string trimmedQuery(std::string_view query) {
  const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  std::size_t begin = 0;
  std::size_t end = query.size();
  while (begin < end && isBlank(query[begin])) ++begin;
  while (end > begin && isBlank(query[end - 1])) --end;
  return std::string(query.substr(begin, end - begin));
}

std::string rankTarget(const PaletteItem& item) {
  if (!item.subtitle) return item.title;
  return item.title + " " + removeMarks(*item.subtitle);
}

std::vector<Entry> entries(const std::vector<PaletteItem>& items) {
  std::vector<Entry> out;
  out.reserve(items.size());
  for (const auto& item : items) {
    out.push_back({rankTarget(item), item.group, item.onlyWhenSearching, item.group == PaletteItem::Group::fullText});
  }
  return out;
}

std::vector<std::size_t> rank(const std::vector<Entry>& entries, std::string_view query, std::size_t limit,
                              const platform::CancellationToken* cancel) {
  const std::string q = platform::lowercased(trimmedQuery(query));
  std::vector<std::size_t> result;
  if (q.empty()) {
    for (std::size_t i = 0; i < entries.size() && result.size() < limit; ++i) {
      if (!entries[i].onlyWhenSearching) result.push_back(i);
    }
    return result;
  }
  std::vector<Candidate> candidates;
  FuzzyMatch::Matcher matcher(q);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Index 0 is checked too, so a token cancelled beforehand stops the work before any scoring.
    // The empty result looks the same as one without matches; only the token tells them apart.
    if (i % kCancelCheckInterval == 0 && cancel && cancel->isCancelled()) return {};
    const auto& entry = entries[i];
    const std::optional<double> score = matcher.score(entry.target);
    if (!score && !entry.textHit) continue;
    candidates.push_back({i, score.value_or(-1.0), static_cast<int>(entry.group)});
  }
  // Counted in characters, not bytes.
  std::size_t characters = 0;
  // Continuation bytes (10xxxxxx) are skipped: "éa" has three bytes but two characters and still
  // counts as short.
  for (unsigned char c : q) {
    if ((c & 0xC0) != 0x80) ++characters;
  }
  const bool shortQuery = characters < 3;
  // Position settles what score and group leave equal, so partial_sort, which is not stable, still
  // gives one fixed order. With two characters typed, group 0 at score 2 precedes group 1 at score
  // 9; with three it is the reverse.
  const auto before = [shortQuery](const Candidate& a, const Candidate& b) {
    if (shortQuery && a.group != b.group) return a.group < b.group;
    if (a.score != b.score) return a.score > b.score;
    if (a.group == b.group) return a.position < b.position;
    return a.group < b.group;
  };
  const std::size_t keep = std::min(limit, candidates.size());
  std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(keep), candidates.end(),
                    before);
  result.reserve(keep);
  for (std::size_t i = 0; i < keep; ++i) result.push_back(candidates[i].position);
  return result;
}

std::vector<PaletteItem> apply(const std::vector<PaletteItem>& items, const std::vector<std::size_t>& order) {
  std::vector<PaletteItem> out;
  out.reserve(order.size());
  std::unordered_set<std::string> listed;
  for (std::size_t position : order) {
    if (position >= items.size()) continue;
    const auto& item = items[position];
    if (item.chatKey) {
      const bool fresh = listed.insert(*item.chatKey).second;
      // Only text hits are dropped here; another item stays even when its key was listed before.
      if (!fresh && item.group == PaletteItem::Group::fullText) continue;
    }
    out.push_back(item);
  }
  return out;
}

}  // namespace orvek::PaletteRanker

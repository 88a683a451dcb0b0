/*
 * Turns raw tag lists into ranked suggestions for a typed query and decides whether the query
 * would be a new tag. Query, corpus and current tags all go through normalize before they are
 * compared, so "#Deploy" and "deploy" count as one tag. The functions share no state.
 */
#include "App/Conversation/ConversationTagSuggestions.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "Platform/Text.h"

namespace orvek::ConversationTagSuggestions {

namespace {

// A kept tag with what the sort reads: whether it begins with the query and its ordering key (the composed form,
// compared by scalar values, which UTF-8 byte order gives).
struct TagSuggestionRanked {
  Offer offer;
  bool prefixed = false;
  std::string orderKey;
};

// Current tags may come in raw, so they are normalised here; otherwise a carried "#Deploy" would
// still be offered as "deploy".
std::unordered_set<std::string> tagSuggestionTakenSet(const std::vector<std::string>& current) {
  auto taken = normalizeAll(current);
  return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
}

}  // namespace

std::string normalize(std::string_view tag) {
  std::string_view text = platform::trimmed(tag);
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  // Removing the "#" can expose new white space: "# Deploy" becomes " Deploy", which needs this
  // second trim to end as "deploy".
  text = platform::trimmed(text);
  return platform::lowercased(text);
}

std::vector<std::string> normalizeAll(const std::vector<std::string>& tags) {
  std::vector<std::string> kept;
  std::unordered_set<std::string> seen;
  kept.reserve(tags.size());
  for (const auto& raw : tags) {
    std::string tag = normalize(raw);
    // The set takes a copy, which leaves the tag itself free to be moved into the list below.
    if (tag.empty() || !seen.insert(tag).second) continue;
    kept.push_back(std::move(tag));
  }
  return kept;
}

Corpus corpus(const std::vector<RecentFeedItem>& items) {
  Corpus entries;
  for (const auto& item : items) {
    if (const auto* conversation = item.asConversation()) entries.push_back(conversation->parsedTags);
  }
  return entries;
}

std::vector<Offer> offers(std::string_view query, const Corpus& corpus, const std::vector<std::string>& current) {
  const std::string q = normalize(query);
  const auto taken = tagSuggestionTakenSet(current);
  std::unordered_map<std::string, int> counts;
  for (const auto& entry : corpus) {
    // Normalising each entry also drops its repeats, so a conversation tagged "Deploy" and
    // "#deploy" adds 1 to the count, not 2.
    for (auto& tag : normalizeAll(entry)) {
      if (!taken.contains(tag)) ++counts[std::move(tag)];
    }
  }
  std::vector<TagSuggestionRanked> ranked;
  for (auto& [tag, count] : counts) {
    if (!q.empty() && tag.find(q) == std::string::npos) continue;
    TagSuggestionRanked r;
    r.prefixed = !q.empty() && tag.starts_with(q);
    r.orderKey = platform::isAscii(tag) ? tag : platform::nfc(tag);
    r.offer = Offer{tag, count};
    ranked.push_back(std::move(r));
  }
  // The map gives its tags in no fixed order, so the comparison has to settle every tie. For the
  // query "de" with deploy 2, design 5 and model 9, the result is design, deploy, model: the
  // prefix outranks the count.
  std::sort(ranked.begin(), ranked.end(), [](const TagSuggestionRanked& a, const TagSuggestionRanked& b) {
    if (a.prefixed != b.prefixed) return a.prefixed;
    if (a.offer.count != b.offer.count) return a.offer.count > b.offer.count;
    if (a.orderKey != b.orderKey) return a.orderKey < b.orderKey;
    return a.offer.tag < b.offer.tag;  // two spellings of one composed text: still a fixed order
  });
  std::vector<Offer> result;
  result.reserve(ranked.size());
  for (auto& r : ranked) result.push_back(std::move(r.offer));
  return result;
}

std::optional<std::string> newTag(std::string_view query, const Corpus& corpus,
                                  const std::vector<std::string>& current) {
  std::string q = normalize(query);
  if (q.empty()) return std::nullopt;
  // Compares whole canonical tags, not parts: "de" can still be new while "deploy" exists.
  const auto named = [&q](const std::vector<std::string>& tags) {
    return std::any_of(tags.begin(), tags.end(), [&q](const std::string& raw) { return normalize(raw) == q; });
  };
  if (named(current)) return std::nullopt;
  for (const auto& entry : corpus) {
    if (named(entry)) return std::nullopt;
  }
  return q;
}

}  // namespace orvek::ConversationTagSuggestions

#pragma once

// Tag suggestions for the conversation tags sheet: the canonical form of a tag, the clean-up of a tag list, the
// corpus of other conversations' tags gathered from the home feed, the ranked offers for a typed query and the test
// for a tag that exists nowhere yet.
//
//   auto corpus = ConversationTagSuggestions::corpus(feedItems);
//   for (const auto& offer : ConversationTagSuggestions::offers("#De", corpus, currentTags)) ...   // deploy, design
//   ConversationTagSuggestions::newTag(" New Idea ", corpus, currentTags);                         // "new idea"
//
// Every comparison is exact equality between canonical forms (trimmed, without leading "#", lower case). Pure
// functions of their arguments; nothing is cached, any thread may call them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "App/Networking/API/VMValues.h"

namespace orvek::ConversationTagSuggestions {

// One raw tag list per conversation the caller knows of; a conversation without tags is an empty entry.
using Corpus = std::vector<std::vector<std::string>>;

// A suggested tag with the number of corpus entries that carry it (at least 1). Its identity is `tag`.
struct Offer {
  std::string tag;
  int count = 0;

  const std::string& id() const noexcept { return tag; }
  friend bool operator==(const Offer&, const Offer&) = default;
};

// The canonical form of a tag: white space and newlines trimmed, every leading "#" removed, trimmed again, then
// lower-cased with the locale-independent full mapping. Inner text stays as it is; the result may be empty.
std::string normalize(std::string_view tag);

// The list normalised, empty results and repeats dropped, in order of first appearance.
std::vector<std::string> normalizeAll(const std::vector<std::string>& tags);

// The parsed tags of every conversation item, raw, in feed order; VM items contribute nothing.
Corpus corpus(const std::vector<RecentFeedItem>& items);

// The tags of the corpus that the conversation does not carry yet and whose canonical text contains the canonical
// query, each with its count: tags beginning with the query first (only for a non-empty query), then the higher
// count, then the smaller text. No limit on their number.
std::vector<Offer> offers(std::string_view query, const Corpus& corpus, const std::vector<std::string>& current);

// The canonical query when it is not empty and names a tag neither the conversation nor any corpus entry has.
std::optional<std::string> newTag(std::string_view query, const Corpus& corpus,
                                  const std::vector<std::string>& current);

}  // namespace orvek::ConversationTagSuggestions

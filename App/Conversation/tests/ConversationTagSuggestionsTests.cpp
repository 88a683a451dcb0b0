// Tag suggestions: the canonical form of a tag and of a list, the corpus from feed items, the ranking of offers and
// the new-tag test.

#include <gtest/gtest.h>

#include "App/Conversation/ConversationTagSuggestions.h"

using namespace orvek;
namespace tags = orvek::ConversationTagSuggestions;

namespace {

using SuggestedTags = std::vector<std::string>;

// A corpus holding each tag in `count` conversations.
tags::Corpus tagSuggestionCorpusOf(const std::vector<std::pair<std::string, int>>& counts) {
  tags::Corpus corpus;
  for (const auto& [tag, count] : counts) {
    for (int i = 0; i < count; ++i) {
      if (static_cast<int>(corpus.size()) <= i) corpus.emplace_back();
      corpus[static_cast<std::size_t>(i)].push_back(tag);
    }
  }
  return corpus;
}

SuggestedTags tagSuggestionTagsOf(const std::vector<tags::Offer>& offers) {
  SuggestedTags out;
  for (const auto& offer : offers) out.push_back(offer.tag);
  return out;
}

}  // namespace

TEST(ConversationTagSuggestions, NormalizeTrimsLeadingHashesAndLowersCase) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"##Design Review\n", "design review"},
      {"", ""},
      {"   \t", ""},
      {"#", ""},
      {"###", ""},
      {"# # x", "# x"},
      {"# #", "#"},
      {"\u00C4rger", "\u00E4rger"},
      {" \u00A0Docs\u2028", "docs"},
      {"ui#2", "ui#2"},
      {"C++ / Qt!", "c++ / qt!"},
      {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},  // final sigma
  };
  for (const auto& c : cases) EXPECT_EQ(tags::normalize(c.input), c.expected) << "input: [" << c.input << "]";
}

TEST(ConversationTagSuggestions, NormalizeAllDropsEmptiesAndRepeatsKeepingFirstOrder) {
  struct Case {
    const char* name;
    SuggestedTags input;
    SuggestedTags expected;
  };
  const Case cases[] = {
      {"mixed spellings", {"A", "a", " #a", "", "#", "b", "A"}, {"a", "b"}},
      {"empty list", {}, {}},
      {"only empties", {"", " ", "##"}, {}},
      {"order of first appearance", {"Zed", "alpha", "#zed", "Beta"}, {"zed", "alpha", "beta"}},
  };
  for (const auto& c : cases) EXPECT_EQ(tags::normalizeAll(c.input), c.expected) << c.name;
}

TEST(ConversationTagSuggestions, CorpusTakesEveryConversationRawAndNoVM) {
  RecentVM vm;
  vm.vmName = "dev";
  RecentConversation tagged;
  tagged.conversationID = "c1";
  tagged.parsedTags = {"#UI", "bug"};
  RecentConversation untagged;
  untagged.conversationID = "c2";
  RecentConversation pinned;
  pinned.conversationID = "c3";
  pinned.parsedTags = {"pin"};
  pinned.isPinned = true;
  const std::vector<RecentFeedItem> items = {RecentFeedItem::vm(vm), RecentFeedItem::conversation(tagged),
                                             RecentFeedItem::conversation(untagged), RecentFeedItem::vm(vm),
                                             RecentFeedItem::conversation(pinned)};
  const tags::Corpus expected = {{"#UI", "bug"}, {}, {"pin"}};
  EXPECT_EQ(tags::corpus(items), expected);
  EXPECT_TRUE(tags::corpus({}).empty());
}

TEST(ConversationTagSuggestions, OffersRankPrefixThenCountThenText) {
  const auto corpus = tagSuggestionCorpusOf({{"deploy", 2}, {"design", 2}, {"redesign", 5}, {"ops", 1}});
  struct Case {
    const char* name;
    const char* query;
    SuggestedTags current;
    SuggestedTags expected;
  };
  const Case cases[] = {
      {"prefix before count", "#De", {}, {"deploy", "design", "redesign"}},
      {"empty query: count then text", "", {}, {"redesign", "deploy", "design", "ops"}},
      {"blank query is empty", "  ", {}, {"redesign", "deploy", "design", "ops"}},
      {"hash-only query is empty", "#", {}, {"redesign", "deploy", "design", "ops"}},
      {"substring only", "sign", {}, {"redesign", "design"}},
      {"current tags hidden after normalising", "", {"#Design", " OPS"}, {"redesign", "deploy"}},
      {"no match", "zzz", {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tagSuggestionTagsOf(tags::offers(c.query, corpus, c.current)), c.expected) << c.name;
  }
}

TEST(ConversationTagSuggestions, OfferCountsEachConversationOnce) {
  const tags::Corpus corpus = {{"x", "X", "#x"}, {"x", "pin"}, {}, {"pin"}};
  const auto offers = tags::offers("", corpus, {});
  const std::vector<tags::Offer> expected = {{"pin", 2}, {"x", 2}};
  EXPECT_EQ(offers, expected);
  // A tag every conversation carries is still never offered to a conversation that has it.
  EXPECT_EQ(tags::offers("", {{"x"}, {"x"}}, {"#X"}), std::vector<tags::Offer>{});
}

TEST(ConversationTagSuggestions, OffersOrderNonAsciiTagsByComposedText) {
  // "é" written decomposed still sorts as the composed letter, after "z"; the two spellings of "über" are
  // different tags and keep a fixed order.
  const tags::Corpus corpus = {{"e\u0301t\u00E9", "zoo", "\u00FCber", "u\u0308ber", "apple"}};
  EXPECT_EQ(tagSuggestionTagsOf(tags::offers("", corpus, {})),
            (SuggestedTags{"apple", "zoo", "e\u0301t\u00E9", "u\u0308ber", "\u00FCber"}));
}

TEST(ConversationTagSuggestions, NewTagOnlyForATagThatExistsNowhere) {
  const tags::Corpus corpus = {{"design"}, {}, {"Deploy"}};
  struct Case {
    const char* name;
    const char* query;
    tags::Corpus corpus;
    SuggestedTags current;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"named in the corpus", "Design", corpus, {}, std::nullopt},
      {"named in the corpus with other case", "#deploy", corpus, {}, std::nullopt},
      {"named in the current tags", "Design", {}, {"DESIGN"}, std::nullopt},
      {"only a beginning of a tag", "de", corpus, {}, std::string("de")},
      {"new, trimmed and lowered", "  New Idea \n", corpus, {}, std::string("new idea")},
      {"empty query", "", corpus, {}, std::nullopt},
      {"blank query", " \t", corpus, {}, std::nullopt},
      {"hash-only query", "##", corpus, {}, std::nullopt},
      {"empty corpus", "fresh", {}, {}, std::string("fresh")},
  };
  for (const auto& c : cases) EXPECT_EQ(tags::newTag(c.query, c.corpus, c.current), c.expected) << c.name;
}

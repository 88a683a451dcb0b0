/*
 * Checks how conversation records, list entries and queued messages decode, how unread state is
 * computed, and that wire values hash in line with their equality. Records go through
 * APIWireDecoding, which throws platform::JsonError on a missing required member or a wrong type.
 * Several members are strings that themselves hold JSON; their own decoders run later and return
 * an empty result for bad text instead of throwing. Most conversation cases start from one minimal
 * record and append members to it.
 */
#include "DrevanWire/APIWireDecoding.h"
#include "DrevanWire/ChatRequest.h"
#include "DrevanWire/Conversation.h"
#include "DrevanWire/QueuedMessage.h"
#include "DrevanWire/StreamResponse.h"

#include <gtest/gtest.h>

#include <unordered_set>

using DrevanWire::APIWireDecoding;
using namespace DrevanWire;

namespace {

// Holds just the five required members and lacks the closing brace, so that more members can be
// appended. The two times lie one second apart, which the first test relies on.
const char* kMinimalConversation =
    R"({"conversation_id":"c1","user_initiated":true,"created_at":"2024-01-02T03:04:05Z",
        "updated_at":"2024-01-02T03:04:06Z","archived":false)";

// The extra text must start with a comma, as it is pasted straight after the last member; with no
// extra text the result is the minimal record.
std::string conversationJSON(const std::string& extra = "") {
  return std::string(kMinimalConversation) + extra + "}";
}

}  // namespace

TEST(Conversation, RequiredAndOptionalMembers) {
  auto c = APIWireDecoding::decode<Conversation>(conversationJSON());
  EXPECT_EQ(c.conversationID, "c1");
  EXPECT_TRUE(c.userInitiated);
  EXPECT_FALSE(c.archived);
  EXPECT_EQ(c.updatedAt.timeIntervalSince(c.createdAt), 1.0);
  EXPECT_FALSE(c.slug || c.cwd || c.parentConversationID || c.model || c.currentGeneration || c.conversationOptions ||
               c.tags || c.isDraft || c.draft || c.queuedMessages || c.nextPromptSuggestion ||
               c.nextPromptSuggestionSeq || c.nextPromptQuickReplies || c.maxSequenceID);

  // Options, tags, queued messages and quick replies arrive as strings with escaped JSON inside.
  // Decoding the conversation only stores that text; decodedTags and
  // ConversationOptionsParsed::parse read it afterwards.
  auto full = APIWireDecoding::decode<Conversation>(conversationJSON(
      R"(,"slug":"s","cwd":"/w","parent_conversation_id":"p","model":"m","current_generation":2,
         "conversation_options":"{\"thinking_level\":\"high\"}","tags":"[\"a\",\"b\"]","is_draft":false,"draft":"d",
         "queued_messages":"[]","next_prompt_suggestion":"go","next_prompt_suggestion_seq":9007199254740993,
         "next_prompt_quick_replies":"[\"y\"]","max_sequence_id":9223372036854775807)"));
  EXPECT_EQ(full.slug, "s");
  EXPECT_EQ(full.isDraft, false);
  EXPECT_EQ(full.decodedTags(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(full.nextPromptSuggestionSeq, 9007199254740993LL);
  // The largest signed 64-bit value must arrive exactly, as must 2^53 + 1 above, so sequence
  // numbers cannot pass through a double.
  EXPECT_EQ(full.maxSequenceID, INT64_MAX);
  EXPECT_EQ(ConversationOptionsParsed::parse(full.conversationOptions).thinkingLevel, ThinkingLevel::high);

  // For an optional member, null means the same as leaving it out.
  EXPECT_FALSE(APIWireDecoding::decode<Conversation>(conversationJSON(R"(,"is_draft":null)")).isDraft.has_value());

  const char* missing[] = {"user_initiated", "archived", "created_at", "updated_at", "conversation_id"};
  for (const char* key : missing) {
    // Starts from a fresh valid record on each pass, so the erased key is the only possible cause
    // of the exception.
    auto value = platform::parseJson(conversationJSON());
    value.as_object().erase(key);
    EXPECT_THROW(APIWireDecoding::decode<Conversation>(platform::writeJson(value)), platform::JsonError) << key;
  }
  // Optional members may be missing but not mistyped. Even tags sent as a real array is rejected,
  // because the wire form is a string.
  const char* wrongTypes[] = {R"(,"tags":["a","b"])", R"(,"slug":5)", R"(,"current_generation":"2")",
                              R"(,"is_draft":"false")"};
  for (const char* extra : wrongTypes) {
    EXPECT_THROW(APIWireDecoding::decode<Conversation>(conversationJSON(extra)), platform::JsonError) << extra;
  }
}

TEST(Conversation, ListEntriesAndOtherShapes) {
  auto entry = APIWireDecoding::decode<ConversationWithState>(conversationJSON(
      R"(,"working":true,"preview":"p","running_background_jobs":2,"last_attention_at":150,"read_at":100,
         "unread_at":0,"turn_interrupted":false,"extra":"kept")"));
  EXPECT_EQ(entry.working, true);
  EXPECT_EQ(entry.runningBackgroundJobs, 2);
  EXPECT_EQ(entry.lastAttentionAt, 150);
  // Decoding ignores the unknown "extra" member and does not fill rawJSON; the raw text has to be
  // attached separately through withRawJSON.
  EXPECT_FALSE(entry.rawJSON.has_value());
  auto withRaw = entry.withRawJSON(std::string(R"({"extra":"kept"})"));
  EXPECT_EQ(withRaw.rawJSON, R"({"extra":"kept"})");
  EXPECT_EQ(withRaw.conversationID, "c1");
  // Passing an absent value yields an entry without raw text, even when the source entry had some.
  EXPECT_FALSE(withRaw.withRawJSON(std::nullopt).rawJSON.has_value());

  auto list = APIWireDecoding::decode<std::vector<ConversationWithState>>("[" + conversationJSON() + "]");
  EXPECT_EQ(list.size(), 1u);
  // The second element lacks required members, and the whole list is refused rather than shortened
  // to the valid one.
  EXPECT_THROW(APIWireDecoding::decode<std::vector<ConversationWithState>>(
                   "[" + conversationJSON() + R"(,{"conversation_id":"c2"}])"),
               platform::JsonError);

  // A search hit decodes without user_initiated, which a full Conversation requires.
  auto hit = APIWireDecoding::decode<ConversationSearchHit>(
      R"({"conversation_id":"c","created_at":"2024-01-02T03:04:05Z","updated_at":"2024-01-02T03:04:05Z",
          "archived":true,"search_snippet":"…match…"})");
  EXPECT_EQ(hit.searchSnippet, "…match…");

  EXPECT_FALSE(APIWireDecoding::decode<ConversationState>(R"({"working":false})").conversationID.has_value());
  // Here the working flag is the required member and the conversation id the optional one.
  EXPECT_THROW(APIWireDecoding::decode<ConversationState>(R"({"conversation_id":"c"})"), platform::JsonError);

  auto update = APIWireDecoding::decode<ConversationListUpdate>(R"({"type":"upsert","conversation":)" +
                                                                conversationJSON() + "}");
  EXPECT_EQ(update.conversation->conversationID, "c1");
  // A broken nested conversation fails the whole update instead of leaving the conversation
  // absent.
  EXPECT_THROW(APIWireDecoding::decode<ConversationListUpdate>(R"({"type":"upsert","conversation":{}})"),
               platform::JsonError);
}

TEST(Conversation, TagsAndStringLists) {
  struct Case {
    std::optional<std::string> text;
    std::vector<std::string> tags;
  };
  // Decoding is all or nothing: ["a",1] gives an empty list, not {"a"}. Duplicates and empty
  // strings are kept in order.
  const Case cases[] = {
      {std::nullopt, {}},         {"", {}},           {"[1,2]", {}},           {"{}", {}},
      {"not json", {}},           {R"(["x","x"])", {"x", "x"}}, {R"(["a",""])", {"a", ""}}, {R"(["a",1])", {}},
      {R"("a")", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Conversation::decodeTags(c.text), c.tags) << c.text.value_or("<absent>");
    // The general helper must agree with decodeTags on every row.
    EXPECT_EQ(stringList(c.text), c.tags);
  }
}

TEST(Conversation, SummaryAndActivity) {
  ConversationSummary s{"c1", std::string(""), {}, {}, false, false, std::nullopt, std::nullopt, 0,
                        R"(["t"])", false, std::nullopt, std::nullopt};
  // The slug is present but empty, so the title falls back to the conversation id.
  EXPECT_EQ(s.displayTitle(), "c1");
  s.slug = "Title";
  EXPECT_EQ(s.displayTitle(), "Title");
  EXPECT_EQ(s.decodedTags(), std::vector<std::string>{"t"});
  EXPECT_EQ(s.activity, BackgroundActivity::none);
  EXPECT_EQ(s.lastAttentionAt, 0);
  EXPECT_FALSE(s.unread || s.turnInterrupted);
  auto t = s;
  EXPECT_EQ(s, t);
  // Activity takes part in equality, so a change in background work alone makes two summaries
  // differ.
  t.activity = BackgroundActivity{0, 1};
  EXPECT_NE(s, t);

  EXPECT_FALSE(BackgroundActivity::none.isActive());
  // Either count on its own is enough to be active.
  EXPECT_TRUE((BackgroundActivity{0, 1}).isActive());
  EXPECT_TRUE((BackgroundActivity{1, 0}).isActive());
}

TEST(Conversation, UnreadRule) {
  struct Case {
    std::int64_t a, u;
    std::optional<std::int64_t> r, f;
    bool unread;
  };
  // The rows fit one rule: the larger of the first two numbers must be strictly greater than the
  // larger of the two marks, with an absent mark read as 0. For {5, 20, absent, 10} that is 20 >
  // 10, so unread; for {100, 200, 300, 150} it is 200 > 300, so not. When both marks are absent
  // the answer is false, whatever the first two numbers are, as the 999 row shows.
  const Case cases[] = {
      {150, 0, 100, std::nullopt, true},   {150, 0, 150, std::nullopt, false},
      {999, 999, std::nullopt, std::nullopt, false}, {5, 20, std::nullopt, 10, true},
      {5, 0, std::nullopt, 10, false},     {100, 200, 300, 150, false},
      {0, 0, -5, std::nullopt, false},  // an absent first-seen mark counts as 0
      {INT64_MAX, 0, INT64_MAX - 1, std::nullopt, true},
      {-10, -20, -30, -25, true},  // comparisons are signed
      {-10, -20, -5, -25, false},
      {-10, -20, std::nullopt, -30, false},  // the absent read mark counts as 0
  };
  for (const auto& c : cases) {
    // The failure message prints -1 for an absent mark.
    EXPECT_EQ(ConversationUnread::isUnread(c.a, c.u, c.r, c.f), c.unread)
        << c.a << " " << c.u << " " << c.r.value_or(-1) << " " << c.f.value_or(-1);
  }
}

TEST(QueuedMessages, DecodeList) {
  EXPECT_TRUE(QueuedMessage::decodeList(std::nullopt).empty());
  EXPECT_TRUE(QueuedMessage::decodeList("").empty());
  EXPECT_TRUE(QueuedMessage::decodeList("[]").empty());
  // One unusable entry empties the whole list: the first element is fine by itself, but the second
  // has no id. The rows below do the same with a bad date, a mistyped model and an llm object
  // without Content.
  EXPECT_TRUE(QueuedMessage::decodeList(R"([{"id":"a"},{"model":"m"}])").empty());
  EXPECT_TRUE(QueuedMessage::decodeList(R"([{"id":"a","created_at":1700000000}])").empty());
  EXPECT_TRUE(QueuedMessage::decodeList(R"([{"id":"a","created_at":"yesterday"}])").empty());
  EXPECT_TRUE(QueuedMessage::decodeList(R"([{"id":"a","model":3}])").empty());
  EXPECT_TRUE(QueuedMessage::decodeList(R"([{"id":"a","llm":{"Role":0}}])").empty());
  EXPECT_TRUE(QueuedMessage::decodeList(R"({"id":"a"})").empty());
  EXPECT_TRUE(QueuedMessage::decodeList("nope").empty());

  // Unlike the fields above, transcription and user_data are read leniently: a string in place of
  // user_data or a number as media_path does not cost the list its entries.
  auto list = QueuedMessage::decodeList(R"([
    {"id":"a","created_at":"2024-01-02T03:04:05Z","model":"m",
     "llm":{"Role":0,"Content":[{"Type":2,"Text":"one"},{"Type":5,"Text":"tool"},
                                {"Type":2,"Text":"ctx","Display":{"type":"app_context"}},
                                {"Type":2,"Text":"two","Display":{"type":"note"}},{"Type":2}]},
     "user_data":{"sender_conversation_id":"c9","sender_slug":"s","sender_relationship":"parent",
                  "background_job_id":"j1","command":"make"}},
    {"id":"b","kind":"transcription","state":"ready","created_at":"2024-01-02T03:04:05.250Z"},
    {"id":"c","kind":"transcription","state":"working","transcription":{"media_path":"/m.wav","context":""},
     "error":""},
    {"id":"d","kind":"transcription","state":"done","user_data":"not an object"},
    {"id":"e","kind":"upload","state":"working"},
    {"id":"f","kind":"transcription","state":"failed","transcription":{"media_path":5},"error":"boom",
     "user_data":{"sender_relationship":"other","sender_conversation_id":"x","sender_slug":"y"}}
  ])");
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list[0].id, "a");
  // Text parts of type 2 are joined without a separator. The type 5 part, the part displayed as
  // app_context and the part without text add nothing, while a display of another type is kept:
  // "one" + "two".
  EXPECT_EQ(list[0].text, "onetwo");
  EXPECT_EQ(list[0].model, "m");
  EXPECT_EQ(list[0].sender, (MessageSender{"c9", "s", MessageSender::Relationship::parent}));
  ASSERT_TRUE(list[0].notice && list[0].notice->backgroundJob());
  EXPECT_EQ(list[0].notice->backgroundJob()->command, "make");
  EXPECT_FALSE(list[0].transcription.has_value());

  EXPECT_EQ(list[1].text, "");
  // An entry of kind transcription with a known state gets a transcription even when the details
  // object is missing; the media path is then empty.
  EXPECT_EQ(list[1].transcription, (QueuedTranscription{QueuedTranscription::State::ready, "", {}, {}}));
  EXPECT_EQ(list[1].createdAt, APIWireDecoding::parseDate("2024-01-02T03:04:05.250Z"));

  // The empty context and error strings turn into absent values.
  EXPECT_EQ(list[2].transcription, (QueuedTranscription{QueuedTranscription::State::working, "/m.wav", {}, {}}));
  // "done" is not a known state, so the entry stays in the list but carries no transcription.
  EXPECT_FALSE(list[3].transcription.has_value());
  EXPECT_FALSE(list[3].sender || list[3].notice);
  // The state is valid here, but the kind is not transcription.
  EXPECT_FALSE(list[4].transcription.has_value());
  // The numeric media path is read as empty, and the error text is still kept.
  EXPECT_EQ(list[5].transcription, (QueuedTranscription{QueuedTranscription::State::failed, "", {}, "boom"}));
  // An unknown relationship drops the sender, although its id and slug are present.
  EXPECT_FALSE(list[5].sender.has_value());
}

TEST(QueuedMessages, ThinkingLevelsAndOptions) {
  // Both arrays run parallel to kAllThinkingLevels, so the order of that constant is fixed by this
  // test as well. A new level needs an entry in each array and a higher loop bound.
  const char* raws[] = {"off", "minimal", "low", "medium", "high", "xhigh"};
  const char* labels[] = {"Off", "Minimal", "Low", "Medium", "High", "Maximum"};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(rawValue(kAllThinkingLevels[i]), raws[i]);
    EXPECT_EQ(displayName(kAllThinkingLevels[i]), labels[i]);
    EXPECT_EQ(thinkingLevel(raws[i]), kAllThinkingLevels[i]);
  }
  // Matching is case-sensitive: the label "High" is not accepted in place of the raw value "high".
  EXPECT_FALSE(thinkingLevel("High").has_value());

  struct Case {
    std::optional<std::string> text;
    std::optional<ThinkingLevel> level;
  };
  // Unknown levels, wrong types and unparsable text all end in an absent level, so bad stored
  // options never throw here.
  const Case cases[] = {
      {R"({"thinking_level":"xhigh"})", ThinkingLevel::xhigh},
      {R"({"thinking_level":"extreme"})", std::nullopt},
      {R"({"thinking_level":3})", std::nullopt},
      {"{}", std::nullopt},
      {R"(["high"])", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConversationOptionsParsed::parse(c.text), ConversationOptionsParsed{c.level})
        << c.text.value_or("<absent>");
  }
}

namespace {

// Equal values hash alike, and a set keeps one of them; a value that differs in one field is another element.
template <class T>
void expectHashesLikeEquality(const T& value, const std::vector<T>& variants) {
  // The second element is a separate copy, so the set can only merge the two through hash and
  // equality, not by address.
  std::unordered_set<T> set{value, T(value)};
  EXPECT_EQ(set.size(), 1u);
  EXPECT_EQ(std::hash<T>{}(value), std::hash<T>{}(T(value)));
  for (const auto& v : variants) {
    EXPECT_NE(v, value);
    set.insert(v);
  }
  // Variants must also differ from each other, or the set ends up smaller than expected. Hash
  // collisions between them are harmless, since equality still separates them.
  EXPECT_EQ(set.size(), 1 + variants.size());
}

}  // namespace

TEST(WireValues, HashAlikeExactlyWhenEqual) {
  const MessageSender sender{"c1", "review", MessageSender::Relationship::subagent};
  expectHashesLikeEquality(sender, {MessageSender{"c1", "review", MessageSender::Relationship::parent},
                                    MessageSender{"c1", "", MessageSender::Relationship::subagent}});

  const BackgroundJobNotice job{"j1", "make", 0, "3s", "/l", "ok"};
  // A present 0 and an absent value must remain two different notices.
  expectHashesLikeEquality(job, {BackgroundJobNotice{"j1", "make", std::nullopt, "3s", "/l", "ok"},
                                 BackgroundJobNotice{"j1", "make", 0, "3s", "/l", std::nullopt}});
  // The variants hold another kind of notice, and they differ from each other only in an empty
  // name.
  expectHashesLikeEquality(MessageNotice{job}, {MessageNotice::mcpServerChange("added", "git"),
                                                MessageNotice::mcpServerChange("added", "")});

  // The same two counts in swapped order must not be equal.
  expectHashesLikeEquality(BackgroundActivity{1, 2}, {BackgroundActivity{2, 1}, BackgroundActivity::none});

  ConversationSummary summary{"c1", std::string("s"), platform::Instant{1}, platform::Instant{2}, false, true,
                              "m", std::nullopt, 3, R"(["t"])", false, std::nullopt, "snip"};
  // Each copy changes a single field, so a field left out of the comparison would show up as a
  // failure for that copy.
  auto unread = summary;
  unread.unread = true;
  auto busy = summary;
  busy.activity = BackgroundActivity{0, 1};
  auto later = summary;
  later.updatedAt = platform::Instant{3};
  expectHashesLikeEquality(summary, {unread, busy, later});

  expectHashesLikeEquality(StreamDelta{"text", "a", 1}, {StreamDelta{"text", "a", std::nullopt}, StreamDelta{"text", "b", 1}});
  // Only the first five members are given; the rest take their defaults and are equal in all three
  // values.
  expectHashesLikeEquality(DrevanModelInfo{"m", "M", "s", true, 8},
                           {DrevanModelInfo{"m", "M", "s", false, 8}, DrevanModelInfo{"m", std::nullopt, "s", true, 8}});
}

/*
 * Checks how the context size of a conversation is derived from its messages. Usage records give
 * measured sizes, which become timeline points, while the model data of messages feeds a
 * byte-based estimate. When a new generation or an in-place compaction follows the last point, the
 * two are combined: the point is shifted by the change in the estimate since it was taken. The
 * tests go from single records and blocks up to whole timelines, then cover the incremental list
 * of call sizes and the decoding of git user data.
 */
#include "ChatModel/ContextTimeline.h"
#include "ChatModel/EstimatedContext.h"
#include "ChatModel/GitInfoData.h"
#include "ChatModel/InPlaceCompactionInfo.h"
#include "ChatModel/MessageSnapshot.h"
#include "TestMessages.h"

#include <gtest/gtest.h>

#include <limits>

#include "Platform/Json.h"

using namespace orvek;
using namespace orvek::testing;
using Key = EstimatedContext::Key;

// A total exists when the record is an object whose counts are non-negative integers, null or
// absent; otherwise there is none, which differs from 0.
TEST(ContextTokens, UsageRecords) {
  struct Case {
    std::optional<std::string> usage;
    std::optional<std::uint64_t> total;
  };
  // In the first case 1000 + 50000 + 500 gives 51500. Unknown keys are ignored, whatever their
  // type, while a negative or quoted count voids the whole record. The last case would wrap around
  // to 4 with plain unsigned addition, so it pins the saturation.
  const Case cases[] = {
      {R"({"input_tokens":1000,"cache_read_input_tokens":50000,"output_tokens":500})", 51500},
      {R"({"input_tokens":10,"output_tokens":5,"cache_creation_input_tokens":1,"other":"x"})", 16},
      {R"({"input_tokens":-1})", std::nullopt},
      {R"({"input_tokens":"10"})", std::nullopt},
      {R"({"input_tokens":null,"output_tokens":7})", 7},
      {R"({})", 0},
      {R"([])", std::nullopt},
      {"not json", std::nullopt},
      {std::nullopt, std::nullopt},
      {R"({"input_tokens":18446744073709551615,"output_tokens":5})", std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ContextTimeline::usageTotal(c.usage), c.total) << c.usage.value_or("<absent>");
  }
  // The context size is signed here, so a count above the int64 maximum has to be clamped; a plain
  // cast would turn this one into -1.
  EXPECT_EQ(ContextTimeline::contextTokens(std::string(R"({"input_tokens":18446744073709551615})")),
            std::numeric_limits<std::int64_t>::max());
  // The snapshot keeps the usage total as its context size.
  auto f = fields("m", 1, "agent");
  // The snapshot works the total out from the raw record when it is built: 10 + 5 = 15.
  f.usageData = R"({"input_tokens":10,"output_tokens":5})";
  EXPECT_EQ(MessageSnapshot(f).contextTokens(), 15u);
}

// Text is estimated at four bytes a token, rounded up, and an image at a flat 1200 tokens. Model
// data that cannot be read as a message with a list of blocks adds 0 instead of failing.
TEST(EstimatedContextTest, BlockEstimates) {
  struct Case {
    const char* name;
    std::string llm;
    std::int64_t total;
  };
  // The first case is 2 * 1200 for the images plus 10 bytes of text, rounded up to 3 tokens. The
  // bytes of a tool result are added before rounding: two separate texts of 5 bytes would give 2 +
  // 2 and a total of 2404. One non-object in the content voids the whole message, even though the
  // block before it is well formed.
  const Case cases[] = {
      {"tool result with two images and 10 bytes",
       R"({"Content":[{"Type":6,"ToolUseID":"t","ToolResult":[{"MediaType":"image/png"},{"MediaType":"image/jpeg","Text":"12345"},{"Text":"12345"}]}]})",
       2403},
      {"text of 5 bytes", R"({"Content":[{"Type":2,"Text":"12345"}]})", 2},
      {"thinking without text", R"({"Content":[{"Type":3}]})", 0},
      {"image block without text", R"({"Content":[{"Type":2,"MediaType":"image/png"}]})", 1200},
      {"empty media type", R"({"Content":[{"Type":2,"MediaType":"","Text":"1234"}]})", 1},
      {"tool use with input", R"({"Content":[{"Type":5,"ID":"t","ToolName":"ab","ToolInput":{"p":"/x"}}]})",
       // "ab" plus {"p":"\/x"} is 2 + 11 bytes.
       4},
      {"tool use with null input", R"({"Content":[{"Type":5,"ID":"t","ToolName":"abcd","ToolInput":null}]})", 1},
      {"excluded from context", R"({"ExcludedFromContext":true,"Content":[{"Type":2,"Text":"12345"}]})", 0},
      {"content not an array", R"({"Content":{"Type":2}})", 0},
      {"content holding a non-object", R"({"Content":[{"Type":2,"Text":"1234"},3]})", 0},
      {"not json", "nope", 0},
      {"type as text counts as a text block", R"({"Content":[{"Type":"3","Text":"1234","Thinking":"12345678"}]})", 1},
  };
  for (const auto& c : cases) {
    // A fresh estimate for each case keeps the totals from adding up across cases.
    EstimatedContext e;
    e.addMessage(withLLM(7, "agent", c.llm));
    EXPECT_EQ(e.total, c.total) << c.name;
  }
}

// An entry's key is a first and last sequence id plus a tool-use id, which is empty for text and
// thinking. Blocks of one message with the same key are added into one entry.
TEST(EstimatedContextTest, KeysAndAccumulation) {
  EstimatedContext e;
  e.addMessage(withLLM(3, "agent", R"({"Content":[{"Type":2,"Text":"1234"},{"Type":3,"Thinking":"12345678"}]})"));
  e.addMessage(withLLM(4, "agent", R"({"Content":[{"Type":5,"ID":"t1","ToolName":"abcd"}]})"));
  e.addMessage(withLLM(5, "user", R"({"Content":[{"Type":6,"ToolUseID":"t1","ToolResult":[{"Text":"12345678"}]}]})"));
  EXPECT_EQ(e.entries.size(), 3u);
  // Text of 4 bytes and thinking of 8 bytes share the key without a tool-use id, so the entry is 1
  // + 2 = 3.
  EXPECT_EQ(e.entries.at(Key{3, 3, ""}), 3);
  EXPECT_EQ(e.entries.at(Key{4, 4, "t1"}), 1);
  // The result has the tool-use id of its call but sits in another message, so it gets an entry of
  // its own: 8 bytes, 2 tokens.
  EXPECT_EQ(e.entries.at(Key{5, 5, "t1"}), 2);
  EXPECT_EQ(e.total, 6);
  // Entries and total have to be reset together, since the total is kept beside the entries as a
  // running sum.
  e.clear();
  EXPECT_TRUE(e.entries.empty());
  EXPECT_EQ(e.total, 0);
}

// Compaction rewrites entries already in the estimate. Trims and squishes put a short placeholder
// where the content was, hidden ids remove entries outright, and the total has to follow each
// change.
TEST(EstimatedContextTest, InPlaceCompaction) {
  // The placeholder is costed by its own text, sequence number included. These 63 bytes come to 16
  // tokens, so the trim below takes the tool entry from 500 to 16.
  const std::int64_t trimPlaceholder =
      EstimatedContext::tokensForText(std::string("[Tool output compacted: conversation_id cXXXXXX sequence_id 12]").size());
  {
    // A trim replaces the tool entry with its placeholder and leaves the text entry.
    EstimatedContext e;
    e.add(Key{12, 12, "t"}, 500);
    e.add(Key{12, 12, ""}, 7);
    InPlaceCompactionInfo info;
    info.trims = {{12, "t"}};
    e.applyInPlaceCompaction(info);
    EXPECT_EQ(e.entries.at(Key{12, 12, "t"}), trimPlaceholder);
    EXPECT_EQ(e.entries.at(Key{12, 12, ""}), 7);
    EXPECT_EQ(e.total, trimPlaceholder + 7);
  }
  {
    // A squish covering a trimmed message removes the trim's placeholder too, but not a partly covered entry.
    EstimatedContext e;
    // The squish covers 10 to 20. The first entry lies inside it, the second begins before it at
    // 5, and the third comes after it at 21, so just the first is absorbed.
    e.add(Key{12, 12, "t"}, 500);
    e.add(Key{5, 15, ""}, 40);
    e.add(Key{21, 21, ""}, 9);
    InPlaceCompactionInfo info;
    info.trims = {{12, "t"}};
    info.squishes = {{10, 20, "sum"}};
    e.applyInPlaceCompaction(info);
    const std::int64_t squishPlaceholder = EstimatedContext::tokensForText(
        std::string("[Messages compacted: conversation_id cXXXXXX sequence_id 10-20. Summary:]\nsum").size());
    EXPECT_EQ(e.entries.count(Key{12, 12, "t"}), 0u);
    // The placeholder is filed under the squished range itself, which is why a key holds two
    // sequence ids. Its cost includes the summary text.
    EXPECT_EQ(e.entries.at(Key{10, 20, ""}), squishPlaceholder);
    EXPECT_EQ(e.entries.at(Key{5, 15, ""}), 40);
    EXPECT_EQ(e.total, squishPlaceholder + 40 + 9);
  }
  {
    // Hidden ids: a tool-use id goes from every message; a sequence id only where from equals to.
    EstimatedContext e;
    // Hiding "t" removes the entries of 10 and 20 although they belong to different messages.
    // Hiding 3 removes the 30 but not the 40, whose range runs from 3 to 4. That leaves 40 + 50 =
    // 90.
    e.add(Key{1, 1, "t"}, 10);
    e.add(Key{2, 2, "t"}, 20);
    e.add(Key{3, 3, ""}, 30);
    e.add(Key{3, 4, ""}, 40);
    e.add(Key{5, 5, ""}, 50);
    InPlaceCompactionInfo info;
    info.hiddenToolUseIDs = {"t"};
    info.hiddenSequenceIDs = {3};
    e.applyInPlaceCompaction(info);
    EXPECT_EQ(e.entries.size(), 2u);
    EXPECT_EQ(e.total, 90);
  }
}

// Adding 5 to the int64 maximum would be signed overflow, which is undefined behaviour in C++, so
// the total has to stop at the maximum. Both additions use the same key, which puts the entry's
// own sum under the same strain.
TEST(EstimatedContextTest, TotalsSaturate) {
  EstimatedContext e;
  e.add(Key{1, 1, ""}, std::numeric_limits<std::int64_t>::max());
  e.add(Key{1, 1, ""}, 5);
  EXPECT_EQ(e.total, std::numeric_limits<std::int64_t>::max());
}

// Absent and null lists decode as empty, but a list or element of the wrong shape makes the whole
// decode fail.
TEST(InPlaceCompactionInfoTest, Decoding) {
  // The second squish has no summary and gets an empty one, and the unknown key "x" is ignored.
  auto full = InPlaceCompactionInfo::fromUserData(std::string(
      R"({"squishes":[{"from_sequence_id":1,"to_sequence_id":4,"summary":"s"},{"from_sequence_id":6,"to_sequence_id":7}],)"
      R"("trims":[{"sequence_id":9,"tool_use_id":"t"}],"hidden_sequence_ids":[2,3],"hidden_tool_use_ids":["u"],"x":1})"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->squishes, (std::vector<InPlaceCompactionInfo::Squish>{{1, 4, "s"}, {6, 7, ""}}));
  EXPECT_EQ(full->trims, (std::vector<InPlaceCompactionInfo::Trim>{{9, "t"}}));
  EXPECT_EQ(full->hiddenSequenceIDs, (std::vector<std::int64_t>{2, 3}));
  EXPECT_EQ(full->hiddenToolUseIDs, (std::vector<std::string>{"u"}));

  // An object with none of the known lists is still a valid record, equal to a default one. That
  // is different from the failures below, which give nothing.
  auto empty = InPlaceCompactionInfo::fromUserData(std::string(R"({"other":1,"hidden_tool_use_ids":null})"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, InPlaceCompactionInfo{});

  // In turn: a squish without its end, a quoted id, an object in place of a list, an array at the
  // top, and text that is not JSON.
  for (const char* bad : {R"({"squishes":[{"from_sequence_id":1}]})", R"({"hidden_sequence_ids":["1"]})",
                          R"({"trims":{}})", "[]", "nope"}) {
    EXPECT_FALSE(InPlaceCompactionInfo::fromUserData(std::string(bad))) << bad;
  }
  EXPECT_FALSE(InPlaceCompactionInfo::fromUserData(std::nullopt));

  InPlaceCompactionInfo a, b;
  // The same two squishes in another order compare unequal, so equality depends on order.
  a.squishes = {{1, 2, ""}, {3, 4, ""}};
  b.squishes = {{3, 4, ""}, {1, 2, ""}};
  EXPECT_NE(a, b);
}

// In-place compaction is recognized in two forms: by the message type, and as a tool call with a
// given name.
TEST(InPlaceCompactionInfoTest, MessageTests) {
  EXPECT_TRUE(message("m", 1, "inplacecompaction").isInPlaceCompaction());
  auto f = fields("m", 1, "agent");
  f.toolName = "compact_in_place";
  // The tool name alone is not enough; the message also has to be marked as a tool use.
  EXPECT_FALSE(MessageSnapshot(f).isCompactInPlaceCall());
  f.isToolUse = true;
  EXPECT_TRUE(MessageSnapshot(f).isCompactInPlaceCall());
  // The name is compared with case, so a differently capitalized tool is not taken for this one.
  f.toolName = "Compact_In_Place";
  EXPECT_FALSE(MessageSnapshot(f).isCompactInPlaceCall());
}

TEST(ContextTimelineTest, PointsAndCompactions) {
  // An agent message of size 0 adds no point; a repeated sequence id is walked once.
  std::vector<MessageSnapshot> messages = {
      message("u1", 1, "user"), agentWithSize(2, 100), agentWithSize(2, 999), agentWithSize(3, 0),
      agentWithSize(4, 200),
  };
  ContextTimeline t(messages);
  ASSERT_EQ(t.points.size(), 2u);
  // The point keeps 100, not 999, because the first message with a sequence id wins.
  EXPECT_EQ(t.points[0], (ContextTimeline::Point{2, platform::Instant{2}, 100, 1}));
  EXPECT_EQ(t.points[1].tokens, 200);
  EXPECT_TRUE(t.compactions.empty());
  EXPECT_FALSE(t.estimatedCurrent);
  EXPECT_EQ(t.currentTokens(), 200);
  EXPECT_EQ(t.currentGeneration, 1);

  // The size list has an entry for each agent message, addressed by its index in the vector, while
  // the token list holds just the sizes found. The repeated sequence id and the size of 0
  // therefore give calls without a size, and the two lists differ in length: 4 and 2.
  ContextSizes sizes;
  sizes.update(messages, 0);
  ASSERT_EQ(sizes.calls.size(), 4u);
  EXPECT_EQ(sizes.calls[0], (ContextSizes::Call{1, 2, 100}));
  EXPECT_EQ(sizes.calls[1], (ContextSizes::Call{2, 2, std::nullopt}));
  EXPECT_EQ(sizes.calls[2], (ContextSizes::Call{3, 3, std::nullopt}));
  EXPECT_EQ(sizes.calls[3], (ContextSizes::Call{4, 4, 200}));
  EXPECT_EQ(sizes.tokens, (std::vector<std::uint64_t>{100, 200}));
}

// Both kinds of compaction are recorded in message order, and one message can cause both.
TEST(ContextTimelineTest, GenerationsAndInPlaceCompactions) {
  std::vector<MessageSnapshot> messages = {
      message("a", 1, "user", 1), message("b", 2, "user", 1), message("c", 3, "user", 2),
      withUserData("d", 4, "inplacecompaction", std::string("{}")),
  };
  ContextTimeline t(messages);
  ASSERT_EQ(t.compactions.size(), 3u);
  // The last member equals the number of points recorded before the compaction, 0 here since no
  // agent message has been measured.
  EXPECT_EQ(t.compactions[0], (ContextTimeline::Compaction{ContextTimeline::CompactionKind::generation, 3,
                                                           platform::Instant{3}, 0}));
  // "d" is generation 1 again after generation 2: a generation change first, then the in-place compaction.
  EXPECT_EQ(t.compactions[1].kind, ContextTimeline::CompactionKind::generation);
  EXPECT_EQ(t.compactions[2].kind, ContextTimeline::CompactionKind::inPlace);
  EXPECT_EQ(t.compactions[2].sequenceID, 4);
  // The current generation is that of the last message, not the highest one seen, which would be
  // 2.
  EXPECT_EQ(t.currentGeneration, 1);
  EXPECT_FALSE(t.estimatedCurrent) << "no points, no estimate";
  EXPECT_EQ(t.currentTokens(), 0);
}

// The estimate is the last point plus the change in the byte-based estimate since that point.
// Going from 30000 to 2000 is a change of -28000, so 80000 becomes 52000. What the byte count
// misses stays in the result because it was part of the measured point.
TEST(ContextTimelineTest, EstimateAfterANewGeneration) {
  // A point of 80000 taken when the estimate stood at 30000; the new generation's messages come to 2000.
  std::vector<MessageSnapshot> messages = {
      withLLM(1, "user", textLLM(30000 * 4)),
      agentWithSize(2, 80000),
      withLLM(3, "user", textLLM(2000 * 4), 2),
  };
  ContextTimeline t(messages);
  ASSERT_TRUE(t.estimatedCurrent);
  EXPECT_EQ(*t.estimatedCurrent, 52000);
  EXPECT_EQ(t.currentTokens(), 52000);
  // The static shortcut has to agree with the full walk.
  EXPECT_EQ(ContextTimeline::currentContextTokens(messages), 52000);

  // A later point in the new generation lowers the flag again.
  messages.push_back(agentWithSize(4, 3000, 2));
  // Once a measured point exists in the current generation it is used as it stands, and the
  // estimate is dropped.
  ContextTimeline after(messages);
  EXPECT_FALSE(after.estimatedCurrent);
  EXPECT_EQ(after.currentTokens(), 3000);
}

TEST(ContextTimelineTest, EstimateAfterAnInPlaceCompaction) {
  // 1000 tokens of user text, a point of 5000, then a compaction that squishes the user message into a summary.
  std::vector<MessageSnapshot> messages = {
      withLLM(1, "user", textLLM(1000 * 4)),
      agentWithSize(2, 5000),
      withUserData("c", 3, "inplacecompaction",
                   std::string(R"({"squishes":[{"from_sequence_id":1,"to_sequence_id":1,"summary":"short"}]})")),
  };
  ContextTimeline t(messages);
  ASSERT_EQ(t.compactions.size(), 1u);
  // The final 1 says that one point came before this compaction, in contrast to the 0 of the
  // generation test.
  EXPECT_EQ(t.compactions[0], (ContextTimeline::Compaction{ContextTimeline::CompactionKind::inPlace, 3,
                                                           platform::Instant{3}, 1}));
  // The placeholder with its summary is 77 bytes, 20 tokens, so the expected estimate is 5000 -
  // 1000 + 20 = 4020.
  const std::int64_t summary = EstimatedContext::tokensForText(
      std::string("[Messages compacted: conversation_id cXXXXXX sequence_id 1-1. Summary:]\nshort").size());
  ASSERT_TRUE(t.estimatedCurrent);
  EXPECT_EQ(*t.estimatedCurrent, 5000 - 1000 + summary);
  EXPECT_EQ(ContextTimeline::currentContextTokens(messages), 5000 - 1000 + summary);

  // Compaction user data that does not decode still records the compaction, and the estimate stays.
  messages[2] = withUserData("c", 3, "inplacecompaction", std::string("not json"));
  ContextTimeline undecodable(messages);
  EXPECT_EQ(undecodable.compactions.size(), 1u);
  // An estimate is still present, but nothing was taken out of it, so it equals the point.
  // Comparing with the optional also requires that it holds a value.
  EXPECT_EQ(undecodable.estimatedCurrent, 5000);
}

// Points come from the usage record and the estimate from the model data. Excluding the model data
// brings the estimate to 0 but leaves the measured size of 500 in place.
TEST(ContextTimelineTest, ExcludedModelDataStillAddsAPoint) {
  std::vector<MessageSnapshot> messages = {
      agentWithSize(1, 500, 1, R"({"ExcludedFromContext":true,"Content":[{"Type":2,"Text":"12345678"}]})"),
  };
  ContextTimeline t(messages);
  ASSERT_EQ(t.points.size(), 1u);
  EstimatedContext e;
  e.addMessage(messages[0]);
  EXPECT_EQ(e.total, 0);
}

// The fields are set by hand, without a walk, to test the reading alone: a point counts when its
// generation is the current one.
TEST(ContextTimelineTest, LastPointOfAnOlderGenerationCountsZero) {
  ContextTimeline t;
  t.points = {{1, {}, 500, 1}};
  t.currentGeneration = 2;
  EXPECT_EQ(t.currentTokens(), 0);
  t.currentGeneration = 1;
  EXPECT_EQ(t.currentTokens(), 500);
}

// The quick path returns a token count and a flag that asks for the full walk. With the flag set,
// the count is 0 and is not an answer.
TEST(ContextTimelineTest, QuickPath) {
  using Msgs = std::vector<MessageSnapshot>;
  EXPECT_EQ(ContextTimeline::quickCurrentTokens({}), std::make_pair<std::int64_t>(0, false));
  EXPECT_EQ(ContextTimeline::quickCurrentTokens(Msgs{agentWithSize(1, 10), message("u", 2, "user")}),
            std::make_pair<std::int64_t>(10, false));
  // Only user messages in the newest generation: walk when an older generation exists, else 0.
  EXPECT_EQ(ContextTimeline::quickCurrentTokens(Msgs{agentWithSize(1, 10, 1), message("u", 2, "user", 2)}),
            std::make_pair<std::int64_t>(0, true));
  EXPECT_EQ(ContextTimeline::quickCurrentTokens(Msgs{message("u", 1, "user"), message("v", 2, "user")}),
            std::make_pair<std::int64_t>(0, false));
  // A compaction after the last measured message makes that size stale, so the walk is needed even
  // though the generation has not changed.
  EXPECT_EQ(ContextTimeline::quickCurrentTokens(
                Msgs{agentWithSize(1, 10), withUserData("c", 2, "inplacecompaction", std::string("{}"))}),
            std::make_pair<std::int64_t>(0, true));
}

// The second argument is the index of the first message that may have changed. Entries before it
// are kept and the rest are built again, so a caller passing too high an index would keep stale
// entries.
TEST(ContextSizesTest, IncrementalUpdate) {
  std::vector<MessageSnapshot> messages = {agentWithSize(1, 10), message("u", 2, "user"), agentWithSize(3, 30),
                                           agentWithSize(4, 40)};
  ContextSizes sizes;
  sizes.update(messages, 0);
  EXPECT_EQ(sizes.tokens, (std::vector<std::uint64_t>{10, 30, 40}));

  // The tail changes: message 3 loses its size.
  messages[3] = agentWithSize(4, 0);
  sizes.update(messages, 3);
  // The message at index 3 keeps its call entry without a size. Its old 40 therefore leaves the
  // token list, while the calls still number three.
  EXPECT_EQ(sizes.tokens, (std::vector<std::uint64_t>{10, 30}));
  EXPECT_EQ(sizes.calls.size(), 3u);

  // Updating from the end only removes entries (here none).
  sizes.update(messages, messages.size());
  EXPECT_EQ(sizes.calls.size(), 3u);

  // Fewer messages than before: the entries past the end go.
  messages.resize(2);
  sizes.update(messages, 1);
  EXPECT_EQ(sizes.calls.size(), 1u);
  EXPECT_EQ(sizes.tokens, (std::vector<std::uint64_t>{10}));

  // The rule behind incremental updating: after any of these steps the result must equal one built
  // from scratch over the same messages.
  ContextSizes fresh;
  fresh.update(messages, 0);
  EXPECT_EQ(fresh, sizes);
}

// A tour request needs the JSON value true in user data that decodes as a whole. The key's name
// inside a subject, the string "true", a null, cut-off JSON and a numeric commit all give false.
TEST(GitInfoDataTest, TourRequests) {
  struct Case {
    std::optional<std::string> userData;
    bool tour;
  };
  const Case cases[] = {
      {R"({"commit":"abc","tour_request":true})", true},
      {R"({"commit":"abc","tour_request":false})", false},
      {R"({"commit":"abc","subject":"mention tour_request here"})", false},
      {R"({"subject":"tour_request","tour_request":true})", true},
      {R"({"tour_request":"true"})", false},
      {R"({"tour_request":null})", false},
      {R"({"tour_request":true)", false},
      {R"({"commit":5,"tour_request":true})", false},
      {R"({"commit":"abc"})", false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) EXPECT_EQ(GitInfoData::isTourRequest(c.userData), c.tour) << c.userData.value_or("-");

  // Unknown keys are ignored and absent ones stay empty, so a commit alone is enough to decode.
  auto data = platform::tryDecodeJson<GitInfoData>(R"({"commit":"abc","other":[1]})");
  ASSERT_TRUE(data);
  EXPECT_EQ(*data, (GitInfoData{"abc", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  // Keys are looked up by their snake_case wire name; the member's own spelling finds nothing.
  EXPECT_EQ(gitInfoCodingKey("tour_request"), GitInfoData::CodingKeys::tourRequest);
  EXPECT_EQ(gitInfoCodingKey("tourRequest"), std::nullopt);
}

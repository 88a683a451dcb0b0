/*
 * Checks what a message snapshot derives from its raw fields, and the records and helpers around
 * it. A snapshot is built from a plain set of fields, and facts such as parallel tool blocks,
 * distillation state, output iframes and compaction summaries are read out of its JSON texts.
 * Those texts may be absent, malformed or of unexpected types, so many tests are tables that pair
 * such input with the expected fact or with none. Later tests cover the content fingerprint, the
 * composer's prediction, background jobs and the sharing of long texts between copies.
 */
#include "ChatModel/BackgroundJobInfo.h"
#include "ChatModel/ChatMessageRecords.h"
#include "ChatModel/ComposerPrediction.h"
#include "ChatModel/MessageContentFingerprint.h"
#include "ChatModel/MessageSnapshot.h"
#include "Platform/Utf8Contains.h"
#include "TestMessages.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "Platform/Json.h"

using namespace orvek;
using namespace orvek::testing;

namespace {

// Fills the fields that belong to the message as a whole with recognizable values, so that the
// tests can see which derived block receives them. The block count is passed apart from the model
// data so that the two can disagree.
MessageSnapshot::Fields toolFields(std::string id, std::string type, bool isToolUse, std::string llm,
                                   std::int64_t toolBlockCount) {
  auto f = fields(std::move(id), 5, std::move(type));
  f.isToolUse = isToolUse;
  f.llmData = std::move(llm);
  f.toolBlockCount = toolBlockCount;
  f.displayText = "shown";
  f.thinkingText = "thought";
  f.userData = R"({"k":1})";
  f.usageData = R"({"input_tokens":7})";
  f.otherUsageData = "{}";
  return f;
}

// The text block in front shows that derived blocks are numbered among the tool blocks and not by
// content position: "bash" stands at index 1 and becomes "#t0".
const char* kTwoToolUses =
    R"({"Role":1,"Content":[{"Type":2,"Text":"x"},{"Type":5,"ID":"A","ToolName":"bash","ToolInput":{"command":"ls"}},)"
    R"({"Type":5,"ID":"B","ToolName":"read","ToolInput":{"path":"/tmp"}}]})";

}  // namespace

// The search compares bytes, without case folding or Unicode normalization. An empty needle is
// found in any text, the empty one included.
TEST(Utf8ContainsTest, ByteWiseSearch) {
  struct Case {
    std::string haystack;
    std::string needle;
    bool found;
  };
  // A decomposed accent is the byte of "e" followed by two more, so a plain "e" is found in it.
  // The precomposed letter is a different pair of bytes, and neither form is found in the other.
  const Case cases[] = {
      {"", "", true},
      {"abc", "", true},
      {"", "a", false},
      {"ab", "abc", false},
      {R"({"distill":1})", "distill", true},
      {R"({"Distill":1})", "distill", false},
      {"e\u0301", "e", true},
      {"\u00e9", "e\u0301", false},
      {"e\u0301", "\u00e9", false},
      {"short haystack", "a needle longer than sixteen", false},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::utf8Contains(c.haystack, c.needle), c.found) << c.haystack << "/" << c.needle;
}

// A well-known key such as the command gives its bare value. Without one, the scalar values are
// listed as "key: value" lines in key order.
TEST(ContentBlockValues, ToolInputSummaries) {
  // Wraps the given JSON as the input of a tool-use block, so the summary works on a block that
  // went through the real decoder.
  auto summary = [](const std::string& input) {
    auto block = platform::decodeJson<LLMContentBlock>(R"({"Type":5,"ToolInput":)" + input + "}");
    return toolInputSummary(&block);
  };
  EXPECT_EQ(summary(R"({"command":"ls -la","path":"/tmp"})"), "ls -la");
  // An empty command is passed over and the next preferred key is used.
  EXPECT_EQ(summary(R"({"command":"","path":"/tmp"})"), "/tmp");
  // Keys come out sorted, not in the order written, and the array under "c" is left out. If
  // nothing but such values remain, as with "x" below, there is no summary at all.
  EXPECT_EQ(summary(R"({"b":2,"a":true,"c":[1]})"), "a: true\nb: 2");
  EXPECT_EQ(summary(R"({"timeout":1.5})"), "timeout: 1.5");
  EXPECT_EQ(summary(R"({"timeout":3})"), "timeout: 3");
  // The value under a preferred key may be a number; it is shown without the key, unlike the
  // timeout above.
  EXPECT_EQ(summary(R"({"query":7})"), "7");
  EXPECT_EQ(summary(R"("text")"), std::nullopt);
  EXPECT_EQ(summary(R"([1,2])"), std::nullopt);
  EXPECT_EQ(summary(R"({"x":[]})"), std::nullopt);
  EXPECT_EQ(toolInputSummary(nullptr), std::nullopt);
}

// A screenshot needs an image media type in lower case and a display address. The second item has
// no address and the third has its type in capitals, so the fourth is chosen.
TEST(ContentBlockValues, ScreenshotAndResultText) {
  auto block = platform::decodeJson<LLMContentBlock>(
      R"({"Type":6,"ToolResult":[{"Type":2,"Text":"ok"},{"Type":2,"MediaType":"image/png"},)"
      R"({"Type":2,"MediaType":"IMAGE/PNG","DisplayImageURL":"/upper.png"},)"
      R"({"Type":2,"MediaType":"image/jpeg","DisplayImageURL":"/s.jpg","DisplayWidth":800}]})");
  auto shot = screenshot(block);
  ASSERT_TRUE(shot);
  // The width is carried over and the height, which the item does not give, stays absent instead
  // of becoming 0.
  EXPECT_EQ(*shot, (DrevanMessage::ScreenshotInfo{"/s.jpg", 800, std::nullopt}));
  EXPECT_EQ(toolResultText(block), "ok");

  // With an empty result list the block's own text is used. The block after it has neither, so its
  // result is absent, not an empty string.
  auto done = platform::decodeJson<LLMContentBlock>(R"({"Type":6,"ToolResult":[],"Text":"done"})");
  EXPECT_EQ(toolResultText(done), "done");
  EXPECT_FALSE(screenshot(done));
  auto nothing = platform::decodeJson<LLMContentBlock>(R"({"Type":6})");
  EXPECT_EQ(toolResultText(nothing), std::nullopt);
}

TEST(ContentBlockValues, RecordDecoding) {
  // A quoted block type fails the whole message here. The context estimate is more lenient and
  // counts such a block as text.
  EXPECT_FALSE(platform::tryDecodeJson<LLMMessage>(R"({"Role":1,"Content":[{"Type":"2"}]})"));
  EXPECT_TRUE(platform::tryDecodeJson<LLMMessage>(R"({"Role":1,"Content":[{"Type":2}]})"));

  // These shared keys are not enough by themselves: the record also needs a sequence id and a
  // creation time, as the last two checks show. The generation may be null and the model data
  // absent.
  const std::string base = R"("message_id":"m","conversation_id":"c","type":"agent")";
  auto ok = platform::tryDecodeJson<DrevanMessage>("{" + base + R"(,"sequence_id":3,"created_at":5,"generation":null})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->sequenceID, 3);
  EXPECT_EQ(ok->generation, std::nullopt);
  EXPECT_EQ(ok->llmData, std::nullopt);
  EXPECT_EQ(ok->createdAt, platform::Instant{5});
  EXPECT_FALSE(platform::tryDecodeJson<DrevanMessage>("{" + base + R"(,"sequence_id":3})"));
  EXPECT_FALSE(platform::tryDecodeJson<DrevanMessage>("{" + base + R"(,"created_at":5})"));
}

// A message with several tool uses is split into one snapshot per tool block. What belongs to the
// whole message goes to the first block, so that nothing is shown or counted twice.
TEST(MessageSnapshotTest, ParallelToolBlocksOfToolUses) {
  auto f = toolFields("m", "agent", true, kTwoToolUses, 2);
  // Display entries are dealt out by tool-use id. The entry without an id goes to the first block,
  // and the one for "Z", which matches no block, is dropped.
  f.displayData = R"([{"tool_use_id":"A","v":1},{"tool_use_id":"B","z":2,"a":1},{"v":3},{"tool_use_id":"Z"}])";
  MessageSnapshot m(f);
  ASSERT_TRUE(m.parallelToolBlocks());
  const auto& blocks = *m.parallelToolBlocks();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].messageID(), "m#t0");
  EXPECT_EQ(blocks[1].messageID(), "m#t1");
  EXPECT_EQ(blocks[0].toolName(), "bash");
  EXPECT_EQ(blocks[0].toolInputSummary(), "ls");
  EXPECT_EQ(blocks[1].toolUseID(), "B");
  EXPECT_EQ(blocks[1].toolInputSummary(), "/tmp");
  EXPECT_EQ(blocks[0].displayText(), "shown");
  // Later blocks have an empty display text, while their thinking text, user data and usage are
  // absent.
  EXPECT_EQ(blocks[1].displayText(), "");
  EXPECT_EQ(blocks[0].thinkingText(), "thought");
  EXPECT_EQ(blocks[1].thinkingText(), std::nullopt);
  EXPECT_EQ(blocks[0].displayData(), R"([{"tool_use_id":"A","v":1},{"v":3}])");
  // The entries are written out again after sorting, so the keys appear in alphabetical order and
  // not as in the input.
  EXPECT_EQ(blocks[1].displayData(), R"([{"a":1,"tool_use_id":"B","z":2}])");
  EXPECT_EQ(blocks[0].userData(), f.userData);
  EXPECT_EQ(blocks[1].userData(), std::nullopt);
  // The 7 tokens of the usage record stay with the first block. Repeating them on the second would
  // double the message's size in any sum over blocks.
  EXPECT_EQ(blocks[0].contextTokens(), 7u);
  EXPECT_EQ(blocks[1].contextTokens(), std::nullopt);
  EXPECT_EQ(blocks[1].usageData(), std::nullopt);
  // Each derived snapshot stands for a single block and is not split again. It keeps the parent's
  // sequence id and the complete model data, not just its own part.
  for (const auto& b : blocks) {
    EXPECT_TRUE(b.isToolUse());
    EXPECT_EQ(b.toolBlockCount(), 1);
    EXPECT_FALSE(b.parallelToolBlocks());
    EXPECT_EQ(b.sequenceID(), 5);
    EXPECT_EQ(b.llmData(), f.llmData);
  }
}

// Tool results arriving in a user message are split in the same way, but the derived blocks are
// not marked as tool uses.
TEST(MessageSnapshotTest, ParallelToolResultsOfAUserMessage) {
  const char* llm =
      R"({"Role":0,"Content":[{"Type":6,"ToolUseID":"A","ToolResult":[{"Type":2,"Text":"a"},)"
      R"({"Type":2,"MediaType":"image/png","DisplayImageURL":"/i.png","DisplayHeight":5}]},)"
      R"({"Type":6,"ToolUseID":"B","Text":"b"},{"Type":6,"ToolUseID":"C"}]})";
  auto f = toolFields("m", "user", false, llm, 3);
  f.toolUseID = "A";
  // Display data that is not JSON cannot be dealt out by id, so the first block gets it unchanged
  // and the others get none.
  f.displayData = "not json";
  MessageSnapshot m(f);
  ASSERT_TRUE(m.parallelToolBlocks());
  const auto& blocks = *m.parallelToolBlocks();
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[2].messageID(), "m#t2");
  for (const auto& b : blocks) EXPECT_FALSE(b.isToolUse());
  EXPECT_EQ(blocks[0].toolResultText(), "a");
  EXPECT_EQ(blocks[0].screenshotPath(), "/i.png");
  EXPECT_EQ(blocks[0].screenshotWidth(), std::nullopt);
  EXPECT_EQ(blocks[0].screenshotHeight(), 5);
  EXPECT_EQ(blocks[1].toolUseID(), "B");
  // The second block has no result list, so its own text serves as the result; the third has
  // neither and reports none.
  EXPECT_EQ(blocks[1].toolResultText(), "b");
  EXPECT_EQ(blocks[2].toolResultText(), std::nullopt);
  EXPECT_EQ(blocks[0].displayData(), "not json");
  EXPECT_EQ(blocks[1].displayData(), std::nullopt);
  EXPECT_EQ(blocks[0].userData(), f.userData);
  EXPECT_EQ(blocks[1].displayText(), "");
}

// Each case lacks something the split needs, and the snapshot then simply has no blocks instead of
// failing.
TEST(MessageSnapshotTest, NoParallelBlocks) {
  struct Case {
    const char* name;
    MessageSnapshot::Fields f;
  };
  auto plainUser = toolFields("m", "user", false, kTwoToolUses, 2);
  auto oneBlockCount = toolFields("m", "agent", true, kTwoToolUses, 1);
  // The count says 3, but just one block is a tool use, so the split depends on what the model
  // data holds and not on the count alone.
  auto fewBlocks = toolFields("m", "agent", true, R"({"Role":1,"Content":[{"Type":5,"ID":"A"},{"Type":2},{"Type":2}]})", 3);
  auto noLLM = toolFields("m", "agent", true, "", 2);
  // The helper takes a string and so cannot express absent model data, which is different from the
  // empty text passed to it.
  noLLM.llmData.reset();
  auto badLLM = toolFields("m", "agent", true, "{", 2);
  const Case cases[] = {{"plain user prompt", plainUser},
                        {"tool block count 1", oneBlockCount},
                        {"fewer than two blocks", fewBlocks},
                        {"no model data", noLLM},
                        {"undecodable model data", badLLM}};
  for (const auto& c : cases) EXPECT_FALSE(MessageSnapshot(c.f).parallelToolBlocks()) << c.name;
}

// Equality covers the derived blocks as well as the raw fields, and equal snapshots have equal
// hashes, as the unordered set requires.
TEST(MessageSnapshotTest, EqualityAndHashing) {
  auto f = toolFields("m", "agent", true, kTwoToolUses, 2);
  MessageSnapshot a(f), b(f);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hashValue(), b.hashValue());
  // The raw fields are still the same, so the inequality comes from the removed blocks alone.
  b.setParallelToolBlocks(std::nullopt);
  EXPECT_NE(a, b);
  auto g = f;
  g.createdAt = platform::Instant{99};
  EXPECT_NE(MessageSnapshot(g), a);
  // The first two elements are equal and collapse into one; the third differs in its creation
  // time, which leaves 2.
  std::unordered_set<MessageSnapshot> set{a, MessageSnapshot(f), MessageSnapshot(g)};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ(a.id(), "m");
}

// One piece of user data can carry a distillation status, a finished hand-off, or neither. Both
// facts are checked in every case, so that one is not mistaken for the other.
TEST(MessageSnapshotFacts, Distillation) {
  struct Case {
    const char* name;
    std::string type;
    std::optional<std::string> userData;
    std::optional<DistillStatusInfo> status;
    std::optional<DistilledMessageInfo> handOff;
  };
  // A hand-off needs "distilled" as the string "true" and a file name that is not empty; its
  // content may be absent and is then empty. An error message can report a status but not a
  // hand-off. The boolean "distilled" also removes the valid status beside it, since a value of
  // the wrong type voids the whole record, while a null counts as absent.
  const Case cases[] = {
      {"in progress", "user", R"({"distill_status":"in_progress"})", DistillStatusInfo{DistillStatus::inProgress, "", false},
       std::nullopt},
      {"unknown status", "user", R"({"distill_status":"done"})", std::nullopt, std::nullopt},
      {"empty status", "user", R"({"distill_status":""})", std::nullopt, std::nullopt},
      {"compact method", "user", R"({"distill_status":"complete","distill_method":"compact","source_slug":"s"})",
       DistillStatusInfo{DistillStatus::complete, "s", true}, std::nullopt},
      {"other method", "user", R"({"distill_status":"error","distill_method":"full"})",
       DistillStatusInfo{DistillStatus::error, "", false}, std::nullopt},
      {"error message keeps status, not hand-off", "error",
       R"({"distill_status":"complete","distilled":"true","distillation_file":"/f"})",
       DistillStatusInfo{DistillStatus::complete, "", false}, std::nullopt},
      {"hand-off", "user", R"({"distilled":"true","distillation_file":"/f","distillation_content":"c"})", std::nullopt,
       DistilledMessageInfo{"/f", "c"}},
      {"hand-off without content", "user", R"({"distilled":"true","distillation_file":"/f"})", std::nullopt,
       DistilledMessageInfo{"/f", ""}},
      {"empty file", "user", R"({"distilled":"true","distillation_file":""})", std::nullopt, std::nullopt},
      {"boolean distilled", "user", R"({"distilled":true,"distillation_file":"/f","distill_status":"complete"})",
       std::nullopt, std::nullopt},
      {"mentioned in another value", "user", R"({"note":"distill later"})", std::nullopt, std::nullopt},
      {"null counts as absent", "user", R"({"distill_status":"complete","source_slug":null})",
       DistillStatusInfo{DistillStatus::complete, "", false}, std::nullopt},
      {"no user data", "user", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto m = withUserData("m", 1, c.type, c.userData);
    EXPECT_EQ(m.distillStatusInfo(), c.status) << c.name;
    EXPECT_EQ(m.hasDistillStatus(), c.status.has_value()) << c.name;
    EXPECT_EQ(m.distilledMessageInfo(), c.handOff) << c.name;
  }
  // Status names are matched exactly, so a capital letter gives none.
  EXPECT_EQ(distillStatus("complete"), DistillStatus::complete);
  EXPECT_EQ(distillStatus("Complete"), std::nullopt);
  EXPECT_EQ(rawValue(DistillStatus::inProgress), "in_progress");
}

TEST(MessageSnapshotFacts, OutputIframe) {
  // Starts from an empty memo, so that results remembered from earlier work in this process cannot
  // answer for the cases below.
  OutputIframeMemo::removeAll();
  struct Case {
    const char* name;
    std::string displayData;
    std::optional<OutputIframeData> data;
  };
  // The first entry has empty html and is passed over, so the second wins even though a third
  // follows; the number among its libraries is dropped. A title or library list of the wrong type
  // is ignored without losing the iframe. One element that is not an object, however, voids the
  // whole list, and so does an object at the top.
  const Case cases[] = {
      {"first with html wins",
       R"([{"display":{"type":"output_iframe","html":""}},{"display":{"type":"output_iframe","html":"<b>2</b>","title":"T","libraries":["a",1,"b"]}},{"display":{"type":"output_iframe","html":"3"}}])",
       OutputIframeData{"<b>2</b>", "T", {"a", "b"}}},
      {"numeric title", R"([{"display":{"type":"output_iframe","html":"h","title":5,"libraries":"x"}}])",
       OutputIframeData{"h", std::nullopt, {}}},
      {"object instead of array", R"({"display":{"type":"output_iframe","html":"h"}})", std::nullopt},
      {"one element not an object", R"([{"display":{"type":"output_iframe","html":"h"}},3])", std::nullopt},
      {"other type", R"([{"display":{"type":"output_iframes","html":"h"},"x":"output_iframe"}])", std::nullopt},
  };
  int i = 0;
  for (const auto& c : cases) {
    // The running number gives each case its own message id, so the cases stay apart for anything
    // remembered by id.
    auto f = fields("iframe" + std::to_string(i++), 1, "agent");
    f.displayData = c.displayData;
    EXPECT_EQ(MessageSnapshot(f).outputIframe(), c.data) << c.name;
  }
  EXPECT_FALSE(message("none", 1, "agent").outputIframe());
}

// An error can be retried when "retryable" is the JSON value true and "retried" is not true; an
// absent or null "retried" does not stand in the way. The same user data on an agent message means
// nothing.
TEST(MessageSnapshotFacts, RetryableErrors) {
  struct Case {
    std::string type;
    std::string userData;
    bool retryable;
  };
  const Case cases[] = {
      {"error", R"({"retryable":true})", true},
      {"error", R"({"retryable":true,"retried":false})", true},
      {"error", R"({"retryable":true,"retried":true})", false},
      {"error", R"({"retryable":"true"})", false},
      {"error", R"({"retryable":false})", false},
      {"error", R"({"retryable":true,"retried":null})", true},
      {"agent", R"({"retryable":true})", false},
      {"error", "nope", false},
  };
  for (const auto& c : cases) {
    auto m = withUserData("m", 1, c.type, c.userData);
    EXPECT_EQ(m.isRetryableError(), c.retryable) << c.type << " " << c.userData;
    // The fingerprint has to carry the same answer, or a change in it would not count as a change
    // of content.
    EXPECT_EQ(MessageContentFingerprint(m).errorRetryable, c.retryable);
  }
}

// A fingerprint reduces a message's content to byte counts and hashes, so a change can be noticed
// without comparing the texts.
TEST(MessageSnapshotFacts, Fingerprints) {
  auto base = fields("m", 3, "agent");
  base.displayText = "hello";
  base.userData = "{}";
  MessageContentFingerprint fp(MessageSnapshot{base});

  // Creation time, usage, generation and the end-of-turn mark are outside the fingerprint, so
  // changing them leaves it equal.
  auto differsNot = base;
  differsNot.createdAt = platform::Instant{1234};
  differsNot.usageData = R"({"input_tokens":5})";
  differsNot.generation = 9;
  differsNot.endOfTurn = false;
  EXPECT_EQ(MessageContentFingerprint(MessageSnapshot{differsNot}), fp);

  // Both texts have 5 bytes, so the count cannot tell them apart and the hash has to.
  auto sameLength = base;
  sameLength.displayText = "hellp";
  MessageContentFingerprint changed(MessageSnapshot{sameLength});
  EXPECT_EQ(changed.displayTextCount, fp.displayTextCount);
  EXPECT_NE(changed.displayTextHash, fp.displayTextHash);

  // Empty thinking text differs from absent thinking text: its count is 0 and its hash is that of
  // an empty string, while absent text has the hash 0.
  auto emptyThinking = base;
  emptyThinking.thinkingText = "";
  MessageContentFingerprint withEmpty(MessageSnapshot{emptyThinking});
  EXPECT_EQ(withEmpty.thinkingTextCount, 0);
  EXPECT_EQ(fp.thinkingTextHash, 0);
  EXPECT_EQ(withEmpty.thinkingTextHash, utf8Hash(""));

  EXPECT_EQ(fp.displayTextCount, 5);
  // Counts are in UTF-8 bytes, so this single letter counts as 2.
  auto multibyte = base;
  multibyte.displayText = "\u00e9";
  EXPECT_EQ(MessageContentFingerprint(MessageSnapshot{multibyte}).displayTextCount, 2);

  // The two messages have the same libraries in a different order, and their hashes must differ. A
  // hash of 0 stands for a message without an iframe.
  auto iframe = base;
  iframe.displayData = R"([{"display":{"type":"output_iframe","html":"h","libraries":["a","b"]}}])";
  auto swapped = base;
  swapped.messageID = "m2";
  swapped.displayData = R"([{"display":{"type":"output_iframe","html":"h","libraries":["b","a"]}}])";
  MessageContentFingerprint fi(MessageSnapshot{iframe}), fs(MessageSnapshot{swapped});
  EXPECT_NE(fi.outputIframeHash, 0);
  EXPECT_NE(fi.outputIframeHash, fs.outputIframeHash);
  EXPECT_EQ(fp.outputIframeHash, 0);
  EXPECT_EQ(std::hash<MessageContentFingerprint>{}(fp), std::hash<MessageContentFingerprint>{}(MessageContentFingerprint(MessageSnapshot{base})));
}

// The link is a pair of conversation id and slug, taken from the first display entry whose id is
// not empty.
TEST(MessageSnapshotFacts, SubagentConversation) {
  struct Case {
    const char* name;
    std::string displayData;
    std::optional<std::pair<std::string, std::string>> link;
  };
  // An absent or numeric slug falls back to "subagent", whereas an empty string is a slug of its
  // own and is kept. The id has to sit inside a display object: next to it, or as its plain text,
  // it does not count.
  const Case cases[] = {
      {"second entry wins", R"([{"display":{"conversation_id":""}},{"display":{"conversation_id":"c2"}}])",
       std::make_pair(std::string("c2"), std::string("subagent"))},
      {"numeric slug", R"([{"display":{"conversation_id":"c","slug":5}}])",
       std::make_pair(std::string("c"), std::string("subagent"))},
      {"empty slug", R"([{"display":{"conversation_id":"c","slug":""}}])", std::make_pair(std::string("c"), std::string())},
      {"no display object", R"([{"conversation_id":"c"},{"display":"conversation_id"}])", std::nullopt},
      {"not json", R"([{"display":{"conversation_id":"c")", std::nullopt},
  };
  for (const auto& c : cases) {
    auto f = fields("m", 1, "agent");
    f.displayData = c.displayData;
    EXPECT_EQ(MessageSnapshot(f).subagentConversation(), c.link) << c.name;
  }
}

// The summary is the trimmed text between the summary tags of a user message whose data marks a
// compact distillation.
TEST(MessageSnapshotFacts, CompactionSummaries) {
  const std::string compactData = R"({"distilled":"true","distill_method":"compact"})";
  const std::string display = "Intro <summary>\n Done X.\n</summary> tail";
  EXPECT_EQ(withUserData("m", 1, "user", compactData, display).compactionSummary(), "Done X.");
  // Even a null file name rules the summary out, so here the presence of the key matters and not
  // its value.
  EXPECT_EQ(withUserData("m", 1, "user", R"({"distilled":"true","distill_method":"compact","distillation_file":null})",
                         display)
                .compactionSummary(),
            std::nullopt);
  EXPECT_EQ(withUserData("m", 1, "user", R"({"distilled":true,"distill_method":"compact"})", display).compactionSummary(),
            std::nullopt);
  // Without a closing tag the whole display text is returned, trimmed, with the opening tag left
  // in. Tags in the wrong order, as below, are treated the same way.
  EXPECT_EQ(withUserData("m", 1, "user", compactData, "  <summary> open only ").compactionSummary(),
            "<summary> open only");
  EXPECT_EQ(withUserData("m", 1, "user", compactData, "</summary>x<summary>").compactionSummary(),
            "</summary>x<summary>");
  EXPECT_EQ(withUserData("m", 1, "agent", compactData, display).compactionSummary(), std::nullopt);
}

TEST(MessageSnapshotFacts, CarriedAndNudges) {
  // The string "true" marks this agent message as carried. The two user messages after it are not:
  // one has a space after the colon and the other a boolean.
  EXPECT_TRUE(withUserData("m", 1, "agent", R"({"compaction_carried":"true"})").isCompactionCarried());
  EXPECT_FALSE(withUserData("m", 1, "user", R"({"compaction_carried": "true"})").isCompactionCarried());
  EXPECT_FALSE(withUserData("m", 1, "user", R"({"compaction_carried":true})").isCompactionCarried());

  // The nudge is the first line of a user message's display text, and its mark has to be the JSON
  // value true.
  EXPECT_EQ(withUserData("m", 1, "user", R"({"context_nudge":true})", "Context is 160k.\nsecond").contextNudgeText(),
            "Context is 160k.");
  // A carriage return with its line feed does not end the line here, so the text comes back whole.
  // In the next check the lone line feed does, and "c" is cut off.
  EXPECT_EQ(withUserData("m", 1, "user", R"({"context_nudge":true})", "a\r\nb").contextNudgeText(), "a\r\nb");
  EXPECT_EQ(withUserData("m", 1, "user", R"({"context_nudge":true})", "a\r\nb\nc").contextNudgeText(), "a\r\nb");
  EXPECT_EQ(withUserData("m", 1, "user", R"({"context_nudge":false})", "x").contextNudgeText(), std::nullopt);
  EXPECT_EQ(withUserData("m", 1, "agent", R"({"context_nudge":true})", "x").contextNudgeText(), std::nullopt);
}

// A suggestion belongs to a sequence id, 40 here, and is shown while nothing but quiet messages
// follow it. The slug message at 41 is quiet; the user message at 42 is not.
TEST(ComposerPredictionTest, ShowsOnlyWhileNothingHappened) {
  NextPromptSuggestion s{"do it", 40, {"yes", "no"}};
  std::vector<MessageSnapshot> quiet = {message("a", 39, "user"), message("b", 40, "agent"), message("c", 41, "slug")};
  EXPECT_EQ(ComposerPrediction(s, false, false, false, quiet), ComposerPrediction("do it", {"yes", "no"}));
  auto busy = quiet;
  busy.push_back(message("d", 42, "user"));
  EXPECT_EQ(ComposerPrediction(s, false, false, false, busy), ComposerPrediction::empty());
  // Each of the three flags is set by itself, showing that any one of them is enough to hide the
  // suggestion.
  EXPECT_EQ(ComposerPrediction(s, true, false, false, quiet), ComposerPrediction::empty());
  EXPECT_EQ(ComposerPrediction(s, false, true, false, quiet), ComposerPrediction::empty());
  EXPECT_EQ(ComposerPrediction(s, false, false, true, quiet), ComposerPrediction::empty());
  EXPECT_EQ(ComposerPrediction(std::nullopt, false, false, false, quiet), ComposerPrediction::empty());
  // An empty prompt becomes an absent one, but the quick replies are still offered.
  NextPromptSuggestion repliesOnly{"", 40, {"a", "b"}};
  EXPECT_EQ(ComposerPrediction(repliesOnly, false, false, false, quiet), ComposerPrediction(std::nullopt, {"a", "b"}));
  // The message at 40 is the one the suggestion belongs to, so it does not count as later
  // activity; an empty transcript is quiet too.
  EXPECT_TRUE(ComposerPrediction::onlyQuietMessages(40, {message("b", 40, "agent")}));
  EXPECT_TRUE(ComposerPrediction::onlyQuietMessages(40, {}));
}

// The start time is optional, and null decodes the same as absent, giving equal records with equal
// hashes. The tail is required.
TEST(BackgroundJobInfoTest, Decoding) {
  auto job = platform::tryDecodeJson<BackgroundJobInfo>(R"({"job_id":"j","command":"c","tail":"t","x":1})");
  ASSERT_TRUE(job);
  EXPECT_EQ(job->startedAt, std::nullopt);
  EXPECT_EQ(job->id(), "j");
  auto nulled = platform::tryDecodeJson<BackgroundJobInfo>(R"({"job_id":"j","command":"c","tail":"t","started_at":null})");
  ASSERT_TRUE(nulled);
  EXPECT_EQ(*nulled, *job);
  EXPECT_EQ(std::hash<BackgroundJobInfo>{}(*nulled), std::hash<BackgroundJobInfo>{}(*job));
  auto dated = platform::tryDecodeJson<BackgroundJobInfo>(R"({"job_id":"j","command":"c","tail":"t","started_at":10})");
  ASSERT_TRUE(dated);
  EXPECT_NE(*dated, *job);
  EXPECT_FALSE(platform::tryDecodeJson<BackgroundJobInfo>(R"({"job_id":"j","command":"c"})"));
  // One bad element fails the whole list; the good job before it is not returned.
  EXPECT_FALSE(platform::tryDecodeJson<std::vector<BackgroundJobInfo>>(R"([{"job_id":"j","command":"c","tail":"t"},{"job_id":1}])"));
}

// A conversation's snapshots are copied into its derivation, its rows' groups and their views: the copies share one
// message's long texts (its reply, a tool's output, the raw model message) instead of holding each again, and stay
// equal to a snapshot made apart from the same fields.
TEST(MessageSnapshotTest, CopiesShareTheLongTextsAndCompareByValue) {
  auto f = fields("long", 9, "agent");
  // Texts this long are well beyond what a string object can hold within itself, so equal data
  // addresses below can only mean shared storage.
  f.displayText = std::string(200000, 'x');
  f.toolResultText = std::string(50000, 'o');
  f.displayData = std::string("[]");
  f.llmData = std::string(R"({"Role":1})");
  const MessageSnapshot original(f);
  const MessageSnapshot copy = original;  // NOLINT(performance-unnecessary-copy-initialization)
  std::vector<MessageSnapshot> held{original, copy};
  // Comparing addresses proves the sharing; comparing the texts would also succeed for separate
  // copies.
  EXPECT_EQ(copy.displayText().data(), original.displayText().data());
  EXPECT_EQ(held.back().toolResultText()->data(), original.toolResultText()->data());
  EXPECT_EQ(held.front().llmData(), f.llmData);
  EXPECT_EQ(copy.displayText(), f.displayText);
  // Made apart from the same fields: equal, with the same hash; another text: not equal.
  const MessageSnapshot apart(f);
  EXPECT_EQ(apart, original);
  EXPECT_EQ(apart.hashValue(), original.hashValue());
  // One changed byte at the very end has to be noticed, so equality cannot stop at lengths or at
  // the start of a text.
  f.displayText.back() = 'y';
  EXPECT_NE(MessageSnapshot(f), original);
  // A default snapshot was given no text at all, yet reading its display text must work and give
  // an empty one.
  EXPECT_TRUE(MessageSnapshot().displayText().empty());
}

/*
 * Pins how a DrevanMessage is decoded from wire JSON, what derived() works out from its string
 * members, and how user data text is read as a sender or a notice. Model content is encoded twice:
 * llm_data is a JSON string whose text is itself JSON. llm() builds that inner text, and
 * jsonQuoted() escapes it where the outer decoder is under test. The derived-value tests skip the
 * outer decode and put the inner text straight into a message built by messageWith(). Table-driven
 * tests add the input or a case name to the failure output, so a failing row can be told from its
 * neighbours.
 */
#include "DrevanWire/APIWireDecoding.h"
#include "DrevanWire/DrevanMessage.h"
#include "DrevanWire/MessageUserData.h"

#include <gtest/gtest.h>

using namespace DrevanWire;

using DrevanWire::DrevanMessage;

namespace {

// The JSON text of a string literal holding text (for llm_data and friends, which travel as JSON strings).
std::string jsonQuoted(std::string_view text) {
  // The platform call appends, so out starts empty. The result is spliced into JSON with no quotes
  // around it, so the call has to write the surrounding quotes as well as the escapes.
  std::string out;
  platform::appendJsonStringLiteral(out, text);
  return out;
}

// Sets only the ids, the type and the three text members; sequenceID, createdAt and the rest keep
// whatever DrevanMessage starts with, so a test built on this must not depend on them. The type
// comes before the display data, so a caller that wants display data has to pass a type too.
DrevanMessage messageWith(std::optional<std::string> llmData, std::optional<std::string> userData = std::nullopt,
                          std::string type = "agent", std::optional<std::string> displayData = std::nullopt) {
  DrevanMessage m;
  m.messageID = "m1";
  m.conversationID = "c1";
  m.type = std::move(type);
  m.llmData = std::move(llmData);
  m.userData = std::move(userData);
  m.displayData = std::move(displayData);
  return m;
}

// Pastes comma-separated block objects into a content list without checking them, so a caller can
// also build content that is meant to fail decoding.
std::string llm(std::string_view blocks) { return R"({"Role":1,"Content":[)" + std::string(blocks) + "]}"; }

}  // namespace

TEST(DrevanMessage, DecodesEveryMember) {
  // user_data is null and must read as absent, while the extra "unknown" member must be skipped
  // without an error.
  std::string json = R"({"message_id":"m1","conversation_id":"c1","sequence_id":9007199254740993,"type":"agent",
    "llm_data":)" + jsonQuoted(llm(R"({"Type":2,"Text":"hi"})")) + R"(,"user_data":null,"usage_data":"{\"in\":1}",
    "other_usage_data":"x","created_at":"2024-01-02T03:04:05.5Z","display_data":"[]","end_of_turn":true,
    "generation":3,"unknown":[1,2,3]})";
  auto m = DrevanWire::APIWireDecoding::decode<DrevanMessage>(json);
  EXPECT_EQ(m.messageID, "m1");
  EXPECT_EQ(m.conversationID, "c1");
  // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold. A decoder that went
  // through double would give ...992 and fail here.
  EXPECT_EQ(m.sequenceID, 9007199254740993LL);
  EXPECT_EQ(m.type, "agent");
  EXPECT_EQ(m.llmData, llm(R"({"Type":2,"Text":"hi"})"));
  EXPECT_FALSE(m.userData.has_value());
  // Decoding takes off one layer of escaping and leaves the inner JSON as plain text; it is not
  // parsed at this stage.
  EXPECT_EQ(m.usageData, R"({"in":1})");
  EXPECT_EQ(m.otherUsageData, "x");
  EXPECT_EQ(m.createdAt, *DrevanWire::FastISO8601::parse("2024-01-02T03:04:05.5Z"));
  EXPECT_EQ(m.displayData, "[]");
  EXPECT_EQ(m.endOfTurn, true);
  EXPECT_EQ(m.generation, 3);
  // Only here is the inner llm_data text parsed, which shows that it came through the outer decode
  // intact.
  EXPECT_EQ(m.derived().displayText, "hi");

  // Required members and types.
  const char* bad[] = {
      R"({"conversation_id":"c","sequence_id":1,"type":"t","created_at":"2024-01-02T03:04:05Z"})",
      R"({"message_id":"m","conversation_id":"c","type":"t","created_at":"2024-01-02T03:04:05Z"})",
      R"({"message_id":"m","conversation_id":"c","sequence_id":1,"type":"t"})",
      R"({"message_id":"m","conversation_id":"c","sequence_id":"1","type":"t","created_at":"2024-01-02T03:04:05Z"})",
      R"({"message_id":"m","conversation_id":"c","sequence_id":1,"type":"t","created_at":"2024-01-02T03:04:05Z","llm_data":{}})",
      R"({"message_id":"m","conversation_id":"c","sequence_id":1,"type":"t","created_at":"now"})",
  };
  // The rows lack message_id, sequence_id and created_at in turn, then give sequence_id as a
  // string, llm_data as an object and a date that cannot be read. llm_data may be left out, but a
  // value of the wrong type still fails the whole decode.
  for (const char* b : bad) {
    EXPECT_THROW(DrevanWire::APIWireDecoding::decode<DrevanMessage>(b), platform::JsonError) << b;
  }
}

TEST(DrevanMessage, LLMMessageAndAnyCodable) {
  auto m = messageWith(llm(R"({"Type":5,"ToolInput":{"i":1,"big":18446744073709551615,"f":1.5,"two":2.0,"b":true,
      "s":"x","n":null,"a":[1,"y"]}},{"Type":42})"));
  auto l = m.llmMessage();
  ASSERT_TRUE(l.has_value());
  ASSERT_EQ(l->content.size(), 2u);
  const auto& input = *l->content[0].toolInput->object();
  EXPECT_EQ(*input.at("i").integer(), 1);
  // 2^64 - 1 is too large for a signed 64-bit integer, so it is read through number(). The
  // expected literal rounds to 2^64 as a double, so this compares at double precision and not
  // digit by digit.
  EXPECT_EQ(*input.at("big").number(), 18446744073709551615.0);
  EXPECT_EQ(*input.at("f").number(), 1.5);
  EXPECT_EQ(*input.at("two").integer(), 2);  // a number that reads as an integer is an integer
  EXPECT_EQ(*input.at("b").boolean(), true);
  EXPECT_EQ(*input.at("s").string(), "x");
  EXPECT_TRUE(input.at("n").isNull());
  EXPECT_EQ(input.at("a").array()->size(), 2u);
  // A block with an unknown type number decodes, matches no predicate and counts for nothing.
  const auto& unknown = l->content[1];
  EXPECT_EQ(unknown.type, 42);
  EXPECT_FALSE(DrevanWire::contentBlockType(unknown.type).has_value());
  EXPECT_FALSE(unknown.isText() || unknown.isThinking() || unknown.isToolUse() || unknown.isToolResult());
  EXPECT_EQ(m.derived().toolBlockCount, 1);

  // Null is a value of its own for AnyCodable, also inside lists and at the root.
  auto list = platform::decodeJson<std::vector<DrevanWire::AnyCodable>>("[1,null]");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[1].isNull());
  EXPECT_TRUE(platform::decodeJson<DrevanWire::AnyCodable>("null").isNull());

  // Failures of the inner text read as no model content.
  EXPECT_FALSE(messageWith(std::nullopt).llmMessage().has_value());
  EXPECT_FALSE(messageWith("not json").llmMessage().has_value());
  // One bad block costs the whole content: a missing Type, or a Text that is a number, makes
  // llmMessage() empty instead of dropping just that block.
  EXPECT_FALSE(messageWith(llm(R"({"Text":"no type"})")).llmMessage().has_value());
  EXPECT_FALSE(messageWith(llm(R"({"Type":2,"Text":5})")).llmMessage().has_value());
}

TEST(DrevanMessage, ContentBlockTypes) {
  // The needle has no space after the colon, so as a plain substring it matches compact JSON only.
  EXPECT_EQ(DrevanWire::jsonTypeNeedle(DrevanWire::ContentBlockType::toolResult), "\"Type\":6");
  EXPECT_EQ(DrevanWire::jsonTypeNeedle(DrevanWire::ContentBlockType::text), "\"Type\":2");
  // The counter starts at 2 and rises by one per entry, so a gap, a duplicate or a changed order
  // in kAllContentBlockTypes fails the test. Each step checks both directions, type to number and
  // number to type.
  std::int64_t expected = 2;
  for (auto t : DrevanWire::kAllContentBlockTypes) {
    EXPECT_EQ(static_cast<std::int64_t>(t), expected);
    EXPECT_EQ(DrevanWire::contentBlockType(expected), t);
    ++expected;
  }
  EXPECT_FALSE(DrevanWire::contentBlockType(1).has_value());
  EXPECT_FALSE(DrevanWire::contentBlockType(10).has_value());
}

// Model content that decodes decides the text alone, even when it holds no text block and the
// result is empty. User data is consulted only when the content is absent or does not decode, and
// the message type can change that step: "warning" reads a JSON object first, and "mcpapp" shows
// nothing.
TEST(DrevanMessage, DisplayText) {
  struct Case {
    const char* name;
    DrevanMessage message;
    std::string expected;
  };
  // A text block with this display type is left out of the display text, and no empty line marks
  // its place.
  const std::string appContext = R"({"Type":2,"Text":"ctx","Display":{"type":"app_context"}})";
  // Texts are joined with newlines. "a", "" and "b" give "a\n\nb", while the last block, which has
  // no Text at all, adds nothing. User data is trimmed only to look for a quoted string: with both
  // quotes present the inner hello is shown, and with the closing quote missing the original comes
  // back, blanks included. A warning joins its text and suppression text with one space and skips
  // a missing part, so "Hide" alone has no leading space.
  const Case cases[] = {
      {"texts around an app-context block",
       messageWith(llm(R"({"Type":2,"Text":"a"},)" + appContext + R"(,{"Type":2,"Text":"b"})")), "a\nb"},
      {"another display type stays",
       messageWith(llm(R"({"Type":2,"Text":"a","Display":{"type":"other"}})")), "a"},
      {"empty text keeps its place",
       messageWith(llm(R"({"Type":2,"Text":"a"},{"Type":2,"Text":""},{"Type":2,"Text":"b"},{"Type":2})")),
       "a\n\nb"},
      {"no text block; user data not consulted", messageWith(llm(R"({"Type":5})"), "\"ignored\""), ""},
      {"quoted user data", messageWith("broken", "  \"hello\"\n "), "hello"},
      {"broken quoting shown untrimmed", messageWith("broken", "  \"hello\n "), "  \"hello\n "},
      {"plain user data", messageWith(std::nullopt, " just text "), " just text "},
      {"no user data", messageWith(std::nullopt), ""},
      {"warning", messageWith(std::nullopt, R"({"text":"Disk almost full","suppression_text":"Hide"})", "warning"),
       "Disk almost full Hide"},
      {"warning with empty text only", messageWith(std::nullopt, R"({"text":""})", "warning"), ""},
      {"warning suppression only", messageWith(std::nullopt, R"({"suppression_text":"Hide"})", "warning"), "Hide"},
      {"warning that does not decode uses the general rule", messageWith(std::nullopt, "\"plain\"", "warning"),
       "plain"},
      {"mcpapp ignores user data", messageWith(std::nullopt, "\"hello\"", "mcpapp"), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.message.derived().displayText, c.expected) << c.name;
  }
}

TEST(DrevanMessage, ThinkingToolUseAndResults) {
  {
    // Thinking that is only whitespace and thinking that is missing both count as none, so the
    // result is absent and not an empty string.
    auto d = messageWith(llm(R"({"Type":3,"Thinking":"  \n "},{"Type":3})")).derived();
    EXPECT_FALSE(d.thinkingText.has_value());
    // A type 4 block always shows as the fixed marker. In the next check its own Thinking, "x", is
    // dropped, while the type 3 texts around it are trimmed and the three parts are joined by
    // blank lines.
    EXPECT_EQ(messageWith(llm(R"({"Type":4})")).derived().thinkingText, "[redacted]");
    EXPECT_EQ(messageWith(llm(R"({"Type":3,"Thinking":" one \n"},{"Type":4,"Thinking":"x"},{"Type":3,"Thinking":"two"})"))
                  .derived()
                  .thinkingText,
              "one\n\n[redacted]\n\ntwo");
    EXPECT_FALSE(messageWith(std::nullopt, "x").derived().thinkingText.has_value());
  }
  struct SummaryCase {
    const char* input;
    std::optional<std::string> summary;
  };
  // Some keys are preferred and shown as the bare value: command, path, url, query and stdin win
  // here. An empty string or an object under such a key is passed over, so an empty command gives
  // way to path, and numbers and booleans are turned into text. Without a usable preferred key the
  // scalar members are listed as "key: value" in key order: {"b":true,"a":"s","c":[1]} gives "a:
  // s\nb: true", with the list left out. Input that is not an object, or has nothing to show, has
  // no summary.
  const SummaryCase summaries[] = {
      {R"({"command":"","path":"main.go"})", "main.go"},
      {R"({"b":1})", "b: 1"},
      {R"([1,2])", std::nullopt},
      {R"("text")", std::nullopt},
      {R"({"url":2.5,"command":{}})", "2.5"},
      {R"({"query":false})", "false"},
      {R"({"x":"","y":{}})", std::nullopt},
      {R"({"b":true,"a":"s","c":[1]})", "a: s\nb: true"},
      {R"({"slug":"s","stdin":"in"})", "in"},
  };
  for (const auto& c : summaries) {
    auto d = messageWith(llm(std::string(R"({"Type":5,"ToolName":"bash","ToolInput":)") + c.input + "}")).derived();
    EXPECT_TRUE(d.isToolUse);
    EXPECT_EQ(d.toolName, "bash");
    EXPECT_EQ(d.toolInputSummary, c.summary) << c.input;
  }

  // Tool-use ids.
  EXPECT_EQ(messageWith(llm(R"({"Type":5},{"Type":6,"ToolUseID":"t1"})")).derived().toolUseID, "t1");
  // In derived() an ID that is present wins even when it is empty; ToolUseID is used only when ID
  // is missing, as in the next check.
  EXPECT_EQ(messageWith(llm(R"({"Type":5,"ID":"","ToolUseID":"u"})")).derived().toolUseID, "");
  EXPECT_EQ(messageWith(llm(R"({"Type":5,"ToolUseID":"u"})")).derived().toolUseID, "u");
  EXPECT_FALSE(messageWith(llm(R"({"Type":2,"Text":"x"})")).derived().toolUseID.has_value());
  // The static toolUseID() differs from derived() here: an empty id counts as absent. It goes on
  // to ToolUseID and then to later blocks, so the next check ends at "r".
  EXPECT_EQ(DrevanMessage::toolUseID(llm(R"({"Type":5,"ID":"","ToolUseID":"u"})")), "u");
  EXPECT_EQ(DrevanMessage::toolUseID(llm(R"({"Type":5,"ID":"","ToolUseID":""},{"Type":6,"ToolUseID":"r"})")), "r");
  EXPECT_EQ(DrevanMessage::toolUseID(llm(R"({"Type":6,"ToolUseID":""})")), std::nullopt);
  EXPECT_EQ(DrevanMessage::toolUseID(std::string_view("nope")), std::nullopt);
  EXPECT_EQ(DrevanMessage::toolUseID(std::optional<std::string>()), std::nullopt);

  // Tool result text.
  auto results = messageWith(llm(R"({"Type":6,"ToolResult":[{"Type":2,"Text":""}]},
      {"Type":6,"ToolResult":[{"Type":2,"Text":"a"},{"Type":9,"Text":"b"},{"Type":2}],"Text":"own"},
      {"Type":6,"Text":"later"})"))
                     .derived();
  // The first result with non-empty text wins. Block one yields only "" and is passed over; block
  // two joins its nested texts to "a\nb" whatever their type, so its own Text and the later block
  // are not used.
  EXPECT_EQ(results.toolResultText, "a\nb");
  // A block's own Text is the fallback when its nested list yields nothing.
  EXPECT_EQ(messageWith(llm(R"({"Type":6,"ToolResult":[],"Text":"own"})")).derived().toolResultText, "own");
  EXPECT_FALSE(messageWith(llm(R"({"Type":6,"Text":""})")).derived().toolResultText.has_value());

  // Counting: top level only.
  EXPECT_EQ(messageWith(llm(R"({"Type":5},{"Type":6,"ToolResult":[{"Type":5},{"Type":6}]},{"Type":2,"Text":""})"))
                .derived()
                .toolBlockCount,
            2);
  EXPECT_EQ(messageWith(std::nullopt).derived().toolBlockCount, 0);
}

TEST(DrevanMessage, Screenshots) {
  // The screenshot is the second nested block, so the search has to pass over the text block
  // before it. The media type matters: the last case below has a DisplayImageURL under text/plain
  // and yields no path.
  const std::string image =
      llm(R"({"Type":6,"ToolResult":[{"Type":2,"Text":"shot"},{"Type":2,"MediaType":"image/png",
          "DisplayImageURL":"/img/1.png","DisplayWidth":800,"DisplayHeight":600}]})");
  struct Case {
    const char* name;
    std::optional<std::string> llmData;
    std::optional<std::string> displayData;
    std::optional<std::string> path;
    std::optional<std::int64_t> width, height;
  };
  // Path, width and height are chosen separately, with display data ahead of model content. In the
  // second row the url and height come from display data and the width stays 800. Sizes are cut
  // toward zero, so 700.9 gives 700 and -3.7 gives -3; 1e300 and the string "9" count as absent
  // and fall back to 800 and 600. One element that is not an object discards the whole display
  // list, even after a good entry. Without a path both sizes are dropped.
  const Case cases[] = {
      {"from the model content", image, std::nullopt, "/img/1.png", 800, 600},
      {"display data url wins, width kept", image,
       R"([{"other":1},{"display":{"type":"screenshot","url":"/d.png","height":700.9}}])", "/d.png", 800, 700},
      {"display entry without a string url passed over", image,
       R"([{"display":{"type":"screenshot","url":5}},{"display":{"type":"screenshot","url":"/e.png","width":-3.7}}])",
       "/e.png", -3, 600},
      {"display data not an array of objects", image, R"([{"display":{"type":"screenshot","url":"/d.png"}},1])",
       "/img/1.png", 800, 600},
      {"display data not JSON", image, "nope", "/img/1.png", 800, 600},
      {"out-of-range size from display data counts as absent", image,
       R"([{"display":{"type":"screenshot","url":"/d.png","width":1e300,"height":"9"}}])", "/d.png", 800, 600},
      {"only display data", std::nullopt, R"([{"display":{"type":"screenshot","url":"/d.png","width":5}}])",
       "/d.png", 5, std::nullopt},
      {"no path: no size", llm(R"({"Type":6,"ToolResult":[{"Type":2,"MediaType":"text/plain",
          "DisplayImageURL":"/x","DisplayWidth":1}]})"),
       R"([{"display":{"type":"other","url":"/d.png","width":5}}])", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = messageWith(c.llmData, std::nullopt, "agent", c.displayData).derived();
    EXPECT_EQ(d.screenshotPath, c.path);
    EXPECT_EQ(d.screenshotWidth, c.width);
    EXPECT_EQ(d.screenshotHeight, c.height);
  }
}

TEST(MessageUserData, Senders) {
  using DrevanWire::MessageSender;
  auto s = MessageSender::fromUserData(std::optional<std::string>(
      R"({"sender_conversation_id":"c1","sender_slug":"review","sender_relationship":"subagent","x":1})"));
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(*s, (MessageSender{"c1", "review", MessageSender::Relationship::subagent}));
  // An empty slug is accepted; only a missing slug or one that is not a string is refused, as the
  // rows below show.
  EXPECT_EQ(MessageSender::fromUserData(
                R"({"sender_conversation_id":"c2","sender_slug":"","sender_relationship":"parent"})")
                ->relationship,
            MessageSender::Relationship::parent);

  // The relationship is matched case-sensitively and the conversation id must not be empty. The
  // plain sentence contains a key name, so finding that name in the text is not enough: the text
  // also has to decode.
  const char* none[] = {
      R"({"sender_conversation_id":"c1","sender_slug":"review","sender_relationship":"Parent"})",
      R"({"sender_conversation_id":"","sender_slug":"review","sender_relationship":"subagent"})",
      R"({"sender_conversation_id":"c1","sender_relationship":"subagent"})",
      R"({"sender_conversation_id":"c1","sender_slug":3,"sender_relationship":"subagent"})",
      "I typed sender_relationship here",
      R"({"sender_conversation_id":"c1","sender_slug":"review"})",
      "hello",
  };
  for (const char* n : none) EXPECT_FALSE(MessageSender::fromUserData(n).has_value()) << n;
  EXPECT_FALSE(MessageSender::fromUserData(std::optional<std::string>()).has_value());
}

TEST(MessageUserData, Notices) {
  using DrevanWire::BackgroundJobNotice;
  using DrevanWire::MessageNotice;
  // Both kinds of notice are present here, and the background job takes precedence over the server
  // change.
  auto job = MessageNotice::fromUserData(
      R"({"background_job_id":"j1","mcp_server_change":"added","command":"make","exit_code":0,"duration":"3s",
          "log_path":"/tmp/l","tail":"ok"})");
  ASSERT_TRUE(job.has_value());
  ASSERT_NE(job->backgroundJob(), nullptr);
  EXPECT_EQ(*job->backgroundJob(), (BackgroundJobNotice{"j1", "make", 0, "3s", "/tmp/l", "ok"}));

  // An empty job id counts as absent, so the server change is used. Its missing server_name reads
  // as an empty string and does not refuse the notice.
  auto change = MessageNotice::fromUserData(R"({"background_job_id":"","mcp_server_change":"added"})");
  ASSERT_TRUE(change.has_value());
  EXPECT_EQ(change->backgroundJob(), nullptr);
  EXPECT_EQ(*change, MessageNotice::mcpServerChange("added", ""));
  EXPECT_EQ(*MessageNotice::fromUserData(R"({"mcp_server_change":"removed","server_name":"git"})"),
            MessageNotice::mcpServerChange("removed", "git"));

  // The third row has the key name as a value and not as a member, so it is no notice. In the
  // fourth, an exit code given as a string refuses the whole notice and is not treated as a
  // missing code.
  const char* none[] = {
      R"({"background_job_id":"","mcp_server_change":""})",
      R"({"background_job_id":null})",
      R"({"other":"background_job_id"})",
      R"({"background_job_id":"j1","exit_code":"2"})",
      "mcp_server_change",
      "plain text",
  };
  for (const char* n : none) EXPECT_FALSE(MessageNotice::fromUserData(n).has_value()) << n;

  struct StateCase {
    std::optional<std::string> command;
    std::optional<std::int64_t> exitCode;
    BackgroundJobNotice::State state;
  };
  // The command is looked at first: missing or empty means unknown, whatever the exit code. With a
  // command, 0 is finished, another code is failed and no code is lost.
  const StateCase states[] = {
      {"make", 0, BackgroundJobNotice::State::finished},  {"make", 2, BackgroundJobNotice::State::failed},
      {"make", std::nullopt, BackgroundJobNotice::State::lost}, {std::nullopt, 0, BackgroundJobNotice::State::unknown},
      {"", 1, BackgroundJobNotice::State::unknown},
  };
  for (const auto& c : states) {
    // The initializer is positional: id, command, exit code, then duration, log path and tail,
    // which stay empty. Reordering the struct's members would change what this row means.
    BackgroundJobNotice n{"j", c.command, c.exitCode, {}, {}, {}};
    EXPECT_EQ(n.state(), c.state);
  }
}

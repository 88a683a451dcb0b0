// Message items and get_recent_messages over a seeded cache.

#include <gtest/gtest.h>

#include "ChatModel/MessageSnapshot.h"
#include "DrevanWire/DrevanMessage.h"
#include "VoiceToolsTestSupport.h"

using namespace orvek;
using namespace orvek::VoiceToolHandlers;

namespace {

// Checks how stored messages become tool answers, first one message at a time and then through
// get_recent_messages. The early tests build snapshots in memory from this base set of fields and
// change a few of them per case, so they need no server. The later ones write ten messages
// straight into the client's store, call the tool and read limits, order and context figures from
// the answer. The fixed ids and time here appear literally in the expected JSON.
MessageSnapshot::Fields fields(std::string type, std::string text = "") {
  MessageSnapshot::Fields f;
  f.messageID = "m1";
  f.conversationID = "c1";
  f.vmName = "box";
  f.sequenceID = 7;
  f.type = std::move(type);
  f.createdAt = platform::Instant::fromUnix(1740837909);
  f.displayText = std::move(text);
  return f;
}

MessageSnapshot snapshot(MessageSnapshot::Fields f) { return MessageSnapshot(std::move(f)); }

}  // namespace

TEST(VoiceMessageItems, RolesTextsAndBuckets) {
  struct Case {
    const char* name;
    MessageSnapshot::Fields f;
    const char* role;
    std::string text;
  };
  // The type stays "agent" on purpose: the tool flag must outrank it when the role is chosen.
  auto tool = [](std::optional<std::string> name, std::optional<std::string> summary) {
    auto f = fields("agent");
    f.isToolUse = true;
    f.toolName = std::move(name);
    f.toolInputSummary = std::move(summary);
    return f;
  };
  // A result text replaces the display text once trimmed. If it is blank, the trimmed display text
  // is used instead, yet the role is still tool.
  auto result = fields("agent", " shown ");
  result.toolResultText = "  out  ";
  auto blankResult = fields("agent", " shown ");
  blankResult.toolResultText = "  ";
  // A screenshot path alone turns a user message into a tool message, while its text is still the
  // display text.
  auto shot = fields("user", "look");
  shot.screenshotPath = "/tmp/s.png";
  // The tool text is put together from whichever of name and summary is present, and an empty
  // summary counts as absent, so no dangling dash is left. An empty type reads as agent, and
  // "warning" is passed through as its own role.
  const Case cases[] = {
      {"gitinfo", fields("gitinfo", "  main @ abc  "), "tool", "main @ abc"},
      {"tool with name and summary", tool("bash", "ls -la"), "tool", "Tool call: bash \u2014 ls -la"},
      {"tool with name", tool("bash", ""), "tool", "Tool call: bash"},
      {"tool with summary", tool(std::nullopt, "ls"), "tool", "Tool call: ls"},
      {"bare tool", tool(std::nullopt, std::nullopt), "tool", "Tool call"},
      {"tool result", result, "tool", "out"},
      {"blank tool result", blankResult, "tool", "shown"},
      {"screenshot", shot, "tool", "look"},
      {"user", fields("user", " hi "), "user", "hi"},
      {"empty type", fields("", "x"), "agent", "x"},
      {"warning", fields("warning", "careful"), "warning", "careful"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto m = snapshot(c.f);
    EXPECT_EQ(messageRole(m), c.role);
    EXPECT_EQ(messageText(m), c.text);
  }

  struct Bucket {
    std::size_t length;
    const char* size;
  };
  // Pairs on both sides of each boundary: 79 is XS and 80 is S, 279 S and 280 M, 799 M and 800 L,
  // 1999 L and 2000 XL.
  for (auto [length, size] : std::vector<Bucket>{{0, "XS"}, {79, "XS"}, {80, "S"}, {279, "S"}, {280, "M"},
                                                 {799, "M"}, {800, "L"}, {1999, "L"}, {2000, "XL"}}) {
    std::string text;
    // Two-byte characters show that length counts characters. At 79 the text is 158 bytes long,
    // which would be S if bytes were counted.
    for (std::size_t i = 0; i < length; ++i) text += "\xc3\xa9";  // é: two bytes, one character
    const auto item = messageJSON(snapshot(fields("agent", text)), 1, 1, false);
    EXPECT_EQ(item.at("length_size").as_string(), size) << length;
    EXPECT_EQ(item.at("length_chars").as_int64(), static_cast<std::int64_t>(length));
  }
}

TEST(VoiceMessageItems, FirstSentence) {
  const std::string long300(300, 'a');
  // Puts the full stop at character 161, just past the 160 characters at which text without a stop
  // is cut. The stop is still found, so the result keeps it and is 161 characters plus the
  // ellipsis.
  std::string stop161(160, 'b');
  stop161 += ".";
  stop161 += std::string(100, 'c');
  const std::string spaced = "\n\n\n  a few   words \r\n\r\n  here \n\n";
  struct Case {
    std::string in;
    std::string out;
  };
  // The ellipsis appears when something was cut off, so "Done!" stays bare. Line breaks and runs
  // of spaces shrink to one space, blank text gives an empty result, and a lone tab inside a line
  // is kept.
  const Case cases[] = {
      {"Fixed it now. Then more text follows here.", "Fixed it now.\u2026"},
      {long300, std::string(160, 'a') + "\u2026"},
      {stop161, std::string(160, 'b') + ".\u2026"},
      {"line one\nline two\r\n\r\nthree  four", "line one line two three four"},
      {spaced, "a few words here"},
      {"Done!", "Done!"},
      {"", ""},
      {" \n ", ""},
      {"tab\there.", "tab\there."},
  };
  for (const auto& c : cases) EXPECT_EQ(firstSentence(c.in), c.out) << c.in;
}

TEST(VoiceMessageItems, ItemObjects) {
  voicetest::ScopedTimeZone berlin("Europe/Berlin");
  // Forty characters are XS, so the text is returned although full is false, and text_reason says
  // why there is no summary.
  auto f = fields("user", std::string(40, 'x'));
  // A value of false is written out as end_of_turn, whereas a message that leaves the field unset
  // has no such key.
  f.endOfTurn = false;
  // The message is item 2 of 3, so it is not marked as the newest returned. Its time is 14:05:09
  // in UTC; Berlin's clock would read 15:05:09.
  EXPECT_EQ(jsonText(messageJSON(snapshot(f), 2, 3, false)),
            R"({"conversation_id":"c1","created_at":"2025-03-01T14:05:09Z","end_of_turn":false,"is_agent_message":false,)"
            R"("is_newest_returned":false,"is_tool_message":false,"is_user_message":true,"length_chars":40,)"
            R"("length_size":"XS","message_id":"m1","ordering":"chronological_oldest_first_newest_last","ordinal":2,)"
            R"("position":2,"role":"user","sequence_id":7,"text":"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",)"
            R"("text_reason":"message is XS; full text returned in lieu of a summary","total_returned":3,"type":"user"})");

  // The opening is 13 characters with its space, and 13 + 487 = 500 falls in bucket M, long enough
  // for a summary to replace the text.
  auto agentText = "Short first. " + std::string(487, 'z');
  auto a = fields("agent", agentText);
  a.generation = 2;
  auto item = messageJSON(snapshot(a), 3, 3, false);
  EXPECT_EQ(item.at("summary").as_string(), "Short first.\u2026");
  EXPECT_EQ(item.at("summary_source").as_string(), "client_first_sentence");
  EXPECT_FALSE(item.contains("text"));
  EXPECT_EQ(item.at("generation").as_int64(), 2);
  EXPECT_TRUE(item.at("is_newest_returned").as_bool());
  // With full set, the same message carries its whole text, and no text_reason since nothing was
  // substituted.
  item = messageJSON(snapshot(a), 1, 3, true);
  EXPECT_EQ(item.at("text").as_string(), agentText);
  EXPECT_FALSE(item.contains("text_reason"));
  EXPECT_FALSE(item.contains("end_of_turn"));

  auto t = fields("agent");
  t.isToolUse = true;
  t.toolName = "bash";
  t.toolInputSummary = "ls";
  // An empty id is dropped from the item instead of being written as empty text.
  t.toolUseID = "";
  // Having a screenshot as well does not change the kind, which stays tool_use, but the path is
  // still reported.
  t.screenshotPath = "/s.png";
  item = messageJSON(snapshot(t), 1, 1, true);
  EXPECT_EQ(item.at("tool_kind").as_string(), "tool_use");
  EXPECT_EQ(item.at("tool_name").as_string(), "bash");
  EXPECT_EQ(item.at("tool_input_summary").as_string(), "ls");
  EXPECT_FALSE(item.contains("tool_use_id"));
  EXPECT_EQ(item.at("screenshot_path").as_string(), "/s.png");
  EXPECT_EQ(messageJSON(snapshot(fields("gitinfo", "g")), 1, 1, true).at("tool_kind").as_string(), "gitinfo");
  auto r = fields("agent", "x");
  // The kind depends on the result text being set, not on what it holds: a single space is enough
  // for tool_result.
  r.toolResultText = " ";
  EXPECT_EQ(messageJSON(snapshot(r), 1, 1, true).at("tool_kind").as_string(), "tool_result");
  EXPECT_FALSE(messageJSON(snapshot(fields("agent", "x")), 1, 1, true).contains("tool_kind"));
}

namespace {

// Two conversations on one VM with the same update time: "c1" is idle and "busy" is working. That
// difference decides whether a distill suggestion is made.
class VoiceRecentMessages : public voicetest::VoiceToolsFixture {
 protected:
  void SetUp() override {
    setVMs({{.name = "box"}});
    addConversation("box", "c1", 1000, false, false, "one", "model-a");
    addConversation("box", "busy", 1000, false, true);
  }
  // Ten messages; the newest agent message reports `tokens` of context.
  void seedMessages(const std::string& conversation, std::int64_t tokens) {
    std::vector<DrevanWire::DrevanMessage> messages;
    for (int i = 1; i <= 10; ++i) {
      DrevanWire::DrevanMessage m;
      m.messageID = conversation + "-m" + std::to_string(i);
      m.conversationID = conversation;
      m.sequenceID = i;
      // Odd numbers are user messages and even ones agent messages, so number 10, the newest,
      // comes from the agent and can carry the usage figures.
      m.type = i % 2 ? "user" : "agent";
      m.createdAt = platform::Instant::fromUnix(1000 + i);
      m.userData = "text " + std::to_string(i);
      // Zero tokens means no usage data at all, not a usage of 0; the tool should then leave out
      // the context keys.
      if (i == 10 && tokens > 0) {
        m.usageData = R"({"input_tokens":)" + std::to_string(tokens) +
                      R"(,"cache_creation_input_tokens":0,"cache_read_input_tokens":0,"output_tokens":0})";
        m.endOfTurn = true;
      }
      messages.push_back(std::move(m));
    }
    // Message ids depend on the conversation and the number alone, so seeding again writes the
    // same ten ids. The context test relies on the new rows, including a missing usage, taking the
    // place of the earlier ones.
    client->store()->applyFetchedMessages(messages, conversation);
  }
  boost::json::value recent(const std::string& json) {
    return call(getRecentMessages(args(json.c_str()), api, engine, log.sink()));
  }
};

}  // namespace

TEST_F(VoiceRecentMessages, LimitsOrderAndFull) {
  seedMessages("c1", 0);
  // An empty id is reported as missing even though a VM name and limit were given.
  EXPECT_EQ(run(getRecentMessages(args(R"({"conversation_id":"","vm_name":"box","limit":3})"), api, engine,
                                  log.sink())),
            R"({"error":"missing 'conversation_id'"})");
  struct Case {
    const char* args;
    std::int64_t limit;
    bool full;
  };
  // The limit defaults to 5 and is held between 1 and 25, so 0 becomes 1 and 100 becomes 25. Text
  // with spaces around a number is accepted. For full, the text "false" leaves it on, while the
  // boolean false turns it off.
  const Case cases[] = {
      {R"({"conversation_id":"c1"})", 5, true},
      {R"({"conversation_id":"c1","limit":0})", 1, true},
      {R"({"conversation_id":"c1","limit":100,"full":"false"})", 25, true},
      {R"({"conversation_id":"c1","limit":" 3 ","full":false})", 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto answer = recent(c.args);
    EXPECT_EQ(answer.at("limit").as_int64(), c.limit);
    // Ten messages are stored, so a limit of 25 is echoed as 25 but yields a count of 10.
    const auto expectedCount = std::min<std::int64_t>(c.limit, 10);
    ASSERT_EQ(answer.at("count").as_int64(), expectedCount);
    const auto& items = answer.at("messages").as_array();
    // The limit keeps the newest messages and lists them oldest first. With limit 3 that is
    // sequence 8, 9 and 10, numbered 1, 2 and 3 within the answer.
    EXPECT_EQ(items.back().at("sequence_id").as_int64(), 10);
    EXPECT_EQ(items.front().at("ordinal").as_int64(), 1);
    EXPECT_EQ(items.back().at("ordinal").as_int64(), expectedCount);
    EXPECT_EQ(answer.at("full").as_bool(), c.full);
    EXPECT_EQ(answer.at("detail_note").as_string().starts_with(c.full ? "verbatim" : "summaries only"), true);
    EXPECT_FALSE(answer.as_object().contains("working") && answer.at("working").as_bool());
    // No vm_name was passed, so these keys stay out, even model, which the fixture did give "c1".
    for (const char* absent : {"vm_name", "status_message", "model", "context_tokens_used", "message"}) {
      EXPECT_FALSE(answer.as_object().contains(absent)) << absent;
    }
  }
  EXPECT_TRUE(log.lines.empty());  // no sync without a VM name

  // A conversation with nothing cached is not an error; the answer explains itself in a message
  // instead.
  const auto empty = recent(R"({"conversation_id":"nothing"})");
  EXPECT_EQ(empty.at("message").as_string(), "no cached messages; user may need to open the conversation to refresh");
}

TEST_F(VoiceRecentMessages, ContextPressure) {
  struct Case {
    const char* conversation;
    std::int64_t tokens;
    const char* pressure;  // nullptr: no context keys
    bool suggested;
  };
  // The limits are inclusive: 120000 is already elevated and 180000 already high. The busy
  // conversation is high at 190000 but gets no suggestion, because its agent is still working.
  const Case cases[] = {
      {"c1", 119999, "normal", false}, {"c1", 120000, "elevated", true}, {"c1", 179999, "elevated", true},
      {"c1", 180000, "high", true},    {"busy", 190000, "high", false},  {"c1", 0, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.tokens) + " " + c.conversation);
    // The last case seeds "c1" with 0 after it held 180000, so stale usage would show up there as
    // context keys that should be absent.
    seedMessages(c.conversation, c.tokens);
    const auto answer = recent(std::string(R"({"vm_name":"box","limit":3,"conversation_id":")") + c.conversation + "\"}");
    const auto& o = answer.as_object();
    EXPECT_EQ(o.at("vm_name").as_string(), "box");
    if (!c.pressure) {
      EXPECT_FALSE(o.contains("context_tokens_used"));
      EXPECT_FALSE(o.contains("context_pressure"));
    } else {
      EXPECT_EQ(o.at("context_tokens_used").to_number<std::int64_t>(), c.tokens);
      EXPECT_EQ(o.at("context_pressure").as_string(), c.pressure);
    }
    // The suggestion key is absent, not false, when nothing is suggested.
    EXPECT_EQ(o.contains("distill_suggested"), c.suggested);
    if (c.suggested) {
      EXPECT_TRUE(o.at("distill_nudge").as_string().starts_with(std::string_view(c.pressure) == "high"
                                                                    ? "Context nearly full."
                                                                    : "Context getting long."));
    }
    const bool busy = std::string_view(c.conversation) == "busy";
    EXPECT_EQ(o.at("working").as_bool(), busy);
    // A status message accompanies a working conversation; for an idle one the key is missing
    // while working is still given as false.
    EXPECT_EQ(o.contains("status_message"), busy);
  }
  // The agent answers none of the sync requests: the cache answers, with the warnings.
  EXPECT_GT(log.count("sync", "refreshConversationList(box): "), 0u);
  EXPECT_GT(log.count("sync", "ensureConversationHydrated REST failed conv="), 0u);
}

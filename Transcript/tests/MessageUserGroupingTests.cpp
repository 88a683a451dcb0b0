/*
 * Checks how message_user calls are tied to the chat messages they answer. MessageUserChat decides
 * which messages count as chat and which sequence id each answers to, and
 * MessageUserTargetResolver turns a display into a message id. MessageUserGrouping combines these
 * with the parsed calls into per-call targets and per-message reaction tallies. Carried messages
 * matter throughout: they answer to the sequence id they were carried from, not to their own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Transcript/MessageUserGrouping.h"
#include "Transcript/MessageUserParseCache.h"
#include "TranscriptTestMessages.h"

namespace orvek {
namespace {

using namespace orvek::testing;

// User data that is empty, malformed or not an object does not disqualify a user message. An
// object with keys does unless its keys are all on the allowed list, so one foreign key beside
// live_delivery_id is enough to reject it.
TEST(MessageUserChat, IsChatMessage) {
  struct Case {
    const char* name;
    MessageSnapshot message;
    bool expected;
  };
  // Builds a message of type user whose model data alone shows that it holds a tool result.
  auto withLLM = [](std::string data) {
    auto f = fields("x", 1, "user");
    f.llmData = std::move(data);
    return make(f);
  };
  const std::vector<Case> cases = {
      {"plain", user("a", 1, "hi"), true},
      {"empty user data", user("a", 1, "hi", ""), true},
      {"braces", user("a", 1, "hi", "{}"), true},
      {"allowed key", user("a", 1, "hi", R"({"live_delivery_id":"x"})"), true},
      {"allowed and other", user("a", 1, "hi", R"({"live_delivery_id":"x","other":1})"), false},
      {"other key only", user("a", 1, "hi", R"({"source":"composer"})"), false},
      {"array", user("a", 1, "hi", "[1]"), true},
      {"not json", user("a", 1, "hi", "nonsense"), true},
      {"carried", user("a", 1, "hi", R"({"compaction_carried":"true","carried_from_sequence_id":"3"})"), true},
      {"agent", agent("a", 1, "hi"), false},
      {"tool result", toolResult("a", 1, "t"), false},
      {"tool result block", withLLM(R"({"Role":0,"Content":[{"Type":6,"ToolUseID":"t"}]})"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageUserChat::isChatMessage(c.message), c.expected) << c.name;
}

// The message's own id, 5, is the fallback. Only a string holding a whole integer in 64-bit range
// is accepted, with either sign; a JSON number, a fraction, an overflow or broken JSON gives 5.
// The compaction_carried flag is not needed for the id to be read.
TEST(MessageUserChat, CarriedSequenceID) {
  const std::vector<std::pair<std::optional<std::string>, std::int64_t>> cases = {
      {std::nullopt, 5},
      {R"({"carried_from_sequence_id":"12"})", 12},
      {R"({"carried_from_sequence_id":"+12"})", 12},
      {R"({"carried_from_sequence_id":"-3"})", -3},
      {R"({"carried_from_sequence_id":12})", 5},
      {R"({"carried_from_sequence_id":"1.5"})", 5},
      {R"({"carried_from_sequence_id":"99999999999999999999"})", 5},
      {R"({"carried_from_sequence_id":"-9223372036854775808"})", INT64_MIN},
      {R"({"carried_from_sequence_id":"12")", 5},
  };
  for (const auto& [data, expected] : cases) {
    EXPECT_EQ(MessageUserChat::carriedSequenceID(user("a", 5, "", data)), expected) << data.value_or("none");
  }
}

TEST(MessageUserChat, ReplyDisplayScansFromTheEnd) {
  // Both a and c now answer to 2: a by its own id, c by the id it was carried from.
  std::string carried = R"({"compaction_carried":"true","carried_from_sequence_id":"2"})";
  std::vector<MessageSnapshot> messages = {user("a", 2, "first  text\nhere"), agent("b", 3, "x"),
                                           user("c", 9, "second", carried)};
  auto display = MessageUserChat::replyDisplay(2, messages);
  EXPECT_EQ(display.targetMessageID, "c");
  // The id reported is the one asked for, not c's own 9.
  EXPECT_EQ(display.targetSequenceID, 2);
  EXPECT_EQ(display.targetExcerpt, "second");

  // An unknown sequence id gives an empty display, not a partial one.
  EXPECT_EQ(MessageUserChat::replyDisplay(7, messages), MessageUserDisplay{});

  // Runs of whitespace collapse to one space and the ends are trimmed.
  messages = {user("a", 2, " \n first \t text\nhere ")};
  EXPECT_EQ(MessageUserChat::replyDisplay(2, messages).targetExcerpt, "first text here");

  // Exactly 200 characters is still within the limit, so no ellipsis is added.
  const std::string exact(200, 'e');
  messages = {user("a", 2, exact)};
  EXPECT_EQ(MessageUserChat::replyDisplay(2, messages).targetExcerpt, exact);
  // Each é takes two bytes in UTF-8, so a cut by bytes would keep only 100 of them; the limit
  // counts characters.
  std::string longer;
  for (int i = 0; i < 201; ++i) longer += "é";
  messages = {user("a", 2, longer)};
  std::string cut;
  for (int i = 0; i < 200; ++i) cut += "é";
  EXPECT_EQ(MessageUserChat::replyDisplay(2, messages).targetExcerpt, cut + "\u2026");

  // Blank text leaves the excerpt unset rather than empty.
  messages = {user("a", 2, "   ")};
  EXPECT_EQ(MessageUserChat::replyDisplay(2, messages).targetExcerpt, std::nullopt);
}

TEST(MessageUserTargetResolver, PrefersKnownIdsThenSequence) {
  std::string carried = R"({"compaction_carried":"true","carried_from_sequence_id":"2"})";
  std::vector<MessageSnapshot> messages = {user("a", 2, "one"), user("c", 9, "two", carried), agent("g", 10, "x")};
  MessageUserTargetResolver resolver(messages);
  // This is the opposite of replyDisplay, where the newest message with that sequence id wins.
  EXPECT_EQ(resolver.bySequence.at(2), "a") << "the first message of a carried sequence id wins";

  MessageUserDisplay d;
  d.targetMessageID = "c";
  // A known chat message id is enough, with no sequence id set.
  EXPECT_EQ(resolver.resolve(d), "c");
  d.targetMessageID = "g";  // not a chat message
  d.targetSequenceID = 2;
  EXPECT_EQ(resolver.resolve(d), "a");
  d.targetSequenceID = 9;  // c's own sequence id: it answers to the one it was carried from
  EXPECT_EQ(resolver.resolve(d), std::nullopt);
  d.targetSequenceID = 77;
  EXPECT_EQ(resolver.resolve(d), std::nullopt);
}

// Handed to the grouping as its parser, so these tests do not go through the parse cache.
MessageUserCall parseDirect(const MessageSnapshot& use, const MessageSnapshot* result) {
  return MessageUserCall::parse(use, result);
}

TEST(MessageUserGrouping, CallsTargetsAndReactions) {
  std::vector<MessageSnapshot> messages = {
      user("q", 1, "please review"),
      messageUserUse("u1", 2, "t1", R"({"reaction":"👍"})"),
      messageUserResult("r1", 3, "t1", R"({"target_message_id":"q"})"),
      messageUserUse("u2", 4, "t2", R"({"reaction":"👍"})"),
      messageUserResult("r2", 5, "t2", R"({"target_sequence_id":1})"),
      messageUserUse("u3", 6, "t3", R"({"reaction":"🎉"})"),
      messageUserResult("r3", 7, "t3", R"({"target_message_id":"q"})"),
      messageUserUse("u4", 8, "t4", R"({"reaction":"👍"})"),
      messageUserResult("r4", 9, "t4", R"({"target_message_id":"q"})", /*error=*/true),
      messageUserUse("u5", 10, "t1", R"({"reaction":"👍"})"),  // a tool-use id seen before
      messageUserResult("r5", 11, "t1", R"({"target_message_id":"q"})"),
      messageUserUse("u6", 12, "t6", R"({"text":"hi","reply_to":1})"),
      messageUserUse("u7", 13, "t7", R"({"text":"hi","reply_to":7})"),
      toolUse("b", 14, "t8"),
  };
  // Results are keyed by the message id of the tool use, not by the tool-use id; that lets u1 and
  // u5 share "t1" and still have their own results.
  MessageUserGrouping::ToolResults results = {
      {"u1", messages[2]}, {"u2", messages[4]}, {"u3", messages[6]}, {"u4", messages[8]}, {"u5", messages[10]},
  };
  MessageUserGrouping grouping(messages, results, true, parseDirect);
  EXPECT_TRUE(grouping.brief);
  EXPECT_EQ(grouping.calls.size(), 7u);
  EXPECT_EQ(grouping.calls.count("b"), 0u);
  EXPECT_EQ(grouping.calls.at("u1").targetMessageID, "q");
  // This result names only sequence id 1, which the grouping resolves to q.
  EXPECT_EQ(grouping.calls.at("u2").targetMessageID, "q");
  EXPECT_EQ(grouping.calls.at("u6").targetMessageID, "q") << "an unanswered reply resolves locally";
  EXPECT_EQ(grouping.calls.at("u6").display.targetExcerpt, "please review");
  // Sequence id 7 exists but belongs to a tool result, which is not a chat message, so the reply
  // finds no target.
  EXPECT_EQ(grouping.calls.at("u7").display, MessageUserDisplay{});
  EXPECT_EQ(grouping.calls.at("u7").targetMessageID, std::nullopt);
  EXPECT_NE(grouping.calls.at("u1").version, 0);
  // Calls with different content need different versions.
  EXPECT_NE(grouping.calls.at("u1").version, grouping.calls.at("u2").version);

  // u1 and u2 give two thumbs up and u3 one party emoji. u4 failed, and u5 repeats a tool-use id
  // already seen, so neither is counted.
  ASSERT_EQ(grouping.reactions.size(), 1u);
  EXPECT_EQ(grouping.reactions.at("q"),
            (std::vector<MessageUserReaction>{{"👍", 2}, {"🎉", 1}}));

  MessageUserGrouping again(messages, results, true, parseDirect);
  EXPECT_EQ(again, grouping) << "versions are stable within a run";
}

}  // namespace
}  // namespace orvek

// Fixture message records: the builders of every kind of canned message and the message list a conversation load
// hands out.

#include <cstdint>
#include <string>

#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/FixtureJson.h"
#include "App/Fixtures/UITestFixtureData.h"
#include "Platform/Json.h"
#include "Platform/UserDefaults.h"

namespace orvek {
namespace {

namespace json = boost::json;
using UITestFixtureData::Record;

// Content blocks are told apart by Type: in these builders 2 goes with Text, 3 with Thinking, 5
// with a tool call and 6 with a tool result.
json::object textBlock(std::string_view text) { return json::object{{"Type", 2}, {"Text", fixture::jsonString(text)}}; }

// Wraps exactly one block. The builders here pass role 1 for agent and error records and role 0
// for user records, tool results included.
json::object modelMessage(int role, json::object block, bool endOfTurn) {
  return json::object{{"Role", role}, {"Content", json::array{std::move(block)}}, {"EndOfTurn", endOfTurn}};
}

// The eleven keys; the caller sets what differs from a plain agent record.
Record baseRecord(std::string_view conversationID, std::int64_t sequenceID, std::string_view type,
                  const json::object& llm, bool endOfTurn) {
  // llm_data is JSON stored as a string inside the record, so reading it takes a second parse, as
  // firstText does. The end_of_turn flag is separate from the EndOfTurn inside llm; nothing here
  // compares them, so callers pass the same value to both.
  return Record{{"message_id", fixture::jsonString(UITestFixtureData::messageID(conversationID, sequenceID))},
                {"conversation_id", fixture::jsonString(conversationID)},
                {"sequence_id", sequenceID},
                {"type", fixture::jsonString(type)},
                {"llm_data", fixture::jsonString(fixture::writeSorted(llm))},
                {"user_data", nullptr},
                {"usage_data", nullptr},
                {"created_at", fixture::jsonString(UITestFixtureData::recordTime(sequenceID))},
                {"display_data", nullptr},
                {"end_of_turn", endOfTurn},
                {"generation", 1}};
}

}  // namespace

// Depends on nothing but its arguments, so other records can name a message before it is built.
// IDs are unique only as long as a conversation doesn't use a sequence twice.
std::string UITestFixtureData::messageID(std::string_view conversationID, std::int64_t sequenceID) {
  return "msg-" + std::string(conversationID) + "-" + std::to_string(sequenceID);
}

// Spaces records one second apart in sequence order: sequence 7 lies 7 seconds after the fixture
// epoch. Builders that need other times replace created_at afterwards.
std::string UITestFixtureData::recordTime(std::int64_t sequenceID) {
  return fixture::epochOffsetDate(static_cast<double>(sequenceID));
}

// Any type other than "user" yields an agent record. Both kinds end the turn.
Record UITestFixtureData::textMessage(std::string_view conversationID, std::int64_t sequenceID,
                                      std::string_view type, std::string_view text) {
  const bool user = type == "user";
  auto record = baseRecord(conversationID, sequenceID, user ? "user" : "agent",
                           modelMessage(user ? 0 : 1, textBlock(text), true), true);
  // Encoded twice: the text becomes a JSON string literal, and that literal is the value of
  // user_data. The text hi is thus stored as "hi" with its quotes. Agent records keep null.
  if (user) record["user_data"] = fixture::jsonString(fixture::writeSorted(fixture::jsonString(text)));
  return record;
}

// Leaves the turn open, since thinking is followed by more agent output.
Record UITestFixtureData::thinkingMessage(std::string_view conversationID, std::int64_t sequenceID,
                                          std::string_view thinking) {
  return baseRecord(conversationID, sequenceID, "agent",
                    modelMessage(1, json::object{{"Type", 3}, {"Thinking", fixture::jsonString(thinking)}}, false),
                    false);
}

// Returns the call at sequenceID and its result at sequenceID + 1, so the caller's next free
// sequence is sequenceID + 2.
std::pair<Record, Record> UITestFixtureData::toolCallMessages(std::string_view conversationID,
                                                              std::int64_t sequenceID, std::string_view toolName,
                                                              const json::object& input, std::string_view result,
                                                              const json::object& display) {
  // Both records carry the ID built from the call's sequence: a bash call at 3 is "tu-bash-3", and
  // so is the ToolUseID of its result at 4.
  const auto id = "tu-" + std::string(toolName) + "-" + std::to_string(sequenceID);
  auto use = baseRecord(conversationID, sequenceID, "agent",
                        modelMessage(1,
                                     json::object{{"Type", 5},
                                                  {"ID", fixture::jsonString(id)},
                                                  {"ToolName", fixture::jsonString(toolName)},
                                                  {"ToolInput", input}},
                                     false),
                        false);
  // Results travel as user records with role 0 although no user wrote them; their user_data stays
  // null, which sets them apart from a prompt made by textMessage.
  auto answer = baseRecord(conversationID, sequenceID + 1, "user",
                           modelMessage(0,
                                        json::object{{"Type", 6},
                                                     {"ToolUseID", fixture::jsonString(id)},
                                                     {"ToolResult", json::array{textBlock(result)}}},
                                        false),
                           false);
  // Written even when display is an empty object, so a result from this builder never has a null
  // display_data. The tool name and call ID are repeated here because display_data is parsed apart
  // from llm_data.
  answer["display_data"] = fixture::jsonString(fixture::writeSorted(json::array{json::object{
      {"tool_name", fixture::jsonString(toolName)}, {"tool_use_id", fixture::jsonString(id)}, {"display", display}}}));
  return {std::move(use), std::move(answer)};
}

// A user record without user_data, like a tool result, but it closes the turn and its display
// entry has no tool_use_id, as there is no call to link to.
Record UITestFixtureData::subagentFinishedMessage(std::string_view conversationID, std::int64_t sequenceID,
                                                  std::string_view subagentConversationID, std::string_view slug) {
  auto record = baseRecord(conversationID, sequenceID, "user",
                           modelMessage(0, textBlock("subagent " + std::string(slug) + " finished"), true), true);
  record["display_data"] = fixture::jsonString(fixture::writeSorted(json::array{json::object{
      {"tool_name", "subagent"},
      {"display", json::object{{"slug", fixture::jsonString(slug)},
                               {"conversation_id", fixture::jsonString(subagentConversationID)}}}}}));
  return record;
}

Record UITestFixtureData::errorMessage(std::string_view conversationID, std::int64_t sequenceID, std::string_view text,
                                       bool retryable, bool retried) {
  auto record = baseRecord(conversationID, sequenceID, "error", modelMessage(1, textBlock(text), true), true);
  json::object data{{"error_type", "llm_request"}, {"retryable", retryable}};
  // The key is present only when true; an error that was not retried has no "retried" at all
  // rather than a false one.
  if (retried) data["retried"] = true;
  record["user_data"] = fixture::jsonString(fixture::writeSorted(data));
  return record;
}

// Gives one record before a retry and two after it: the error stays at its place, now marked as
// retried, and the reply follows at sequenceID + 1. Callers have to leave that second sequence
// free.
std::vector<Record> UITestFixtureData::retryableErrorTurn(const FixtureEnv& env, std::string_view conversationID,
                                                         std::int64_t sequenceID) {
  // Read once, so the mark on the error and the presence of the reply can't disagree.
  const bool retried = isTurnRetried(env, conversationID);
  std::vector<Record> turn{errorMessage(
      conversationID, sequenceID,
      "LLM request failed: anthropic request failed after 1 attempts (context cancelled): context deadline exceeded",
      true, retried)};
  if (retried) {
    turn.push_back(textMessage(conversationID, sequenceID + 1, "agent", "Retried: the request went through this time."));
  }
  return turn;
}

// Stores the caller's llm as given and sets the record's end_of_turn to false whatever EndOfTurn
// inside it says.
Record UITestFixtureData::message(std::int64_t sequenceID, std::string_view type, const json::object& llm,
                                  std::string_view conversationID) {
  return baseRecord(conversationID, sequenceID, type, llm, false);
}

std::optional<boost::json::object> UITestFixtureData::jsonObject(std::string_view text) {
  // The app's own reader: a number too large for a double fails the parse instead of becoming an infinity that no
  // answer could be written with.
  auto value = platform::tryParseJson(text);
  // Valid JSON that isn't an object, such as [1], gives the same empty answer as text that doesn't
  // parse.
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(value->as_object());
}

// Looks at the first content block only. A call with a lead-in text yields that text, while a
// message that opens with a thinking, call or result block has no Text key there and yields
// nothing. Every level is checked, so a record of another shape gives an empty answer instead of
// an exception.
std::optional<std::string> UITestFixtureData::firstText(const Record& record) {
  const auto* llm = record.if_contains("llm_data");
  if (!llm || !llm->is_string()) return std::nullopt;
  auto model = jsonObject(std::string_view(llm->as_string()));
  if (!model) return std::nullopt;
  const auto* content = model->if_contains("Content");
  if (!content || !content->is_array() || content->as_array().empty()) return std::nullopt;
  const auto& first = content->as_array().front();
  if (!first.is_object()) return std::nullopt;
  const auto* text = first.as_object().if_contains("Text");
  if (!text || !text->is_string()) return std::nullopt;
  // Has to be a copy, because the parsed model that owns the text ends with this function.
  return std::string(text->as_string());
}

// The order is the transcript order: canned records first, then the streamed reply, then delivered
// live replies, and posted messages last. Nothing is sorted afterwards, so a new source has to be
// added at the right place.
std::vector<Record> UITestFixtureData::messages(const FixtureEnv& env, std::string_view conversationID) {
  auto list = cannedTranscript(env, conversationID);
  if (conversationID == "conv-alpha-1" && env.flag("UITest.RichTranscript")) {
    // An empty optional adds nothing to the list.
    if (auto streamed = streamedReplyMessage(env)) list.push_back(std::move(*streamed));
  }
  if (conversationID == "conv-alpha-1" && env.flag("UITest.MessageUserChat")) {
    for (auto& record : deliveredLiveReplyRecords(env)) list.push_back(std::move(record));
  }
  for (auto& record : postedMessages(env, conversationID)) list.push_back(std::move(record));
  return list;
}

}  // namespace orvek

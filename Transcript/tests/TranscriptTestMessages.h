/*
 * Builds message snapshots by filling a Fields value and handing it to make(). The shared starting
 * point is fields(), which derives the timestamp from the sequence number, so tests control order
 * and time with one argument. Tool calls and results also get llmData, JSON text assembled from
 * block builders and wrapped by llm(). That text is joined without escaping, so arguments must
 * already be fit for JSON.
 */
#pragma once

// Builders of message snapshots for the transcript tests.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ChatModel/MessageSnapshot.h"

namespace orvek::testing {

// Base time of the fixtures: 2026-03-14 12:00:00 UTC.
inline constexpr double kBaseUnix = 1773489600.0;

// The sequence number is also the offset in seconds from kBaseUnix: 40 gives 12:00:40, and -100
// gives a time before the base. Messages numbered 0 to 59 therefore share a minute, which the row
// tests count on when they expect a single time row.
inline MessageSnapshot::Fields fields(std::string id, std::int64_t sequenceID, std::string type,
                                      std::int64_t generation = 1) {
  MessageSnapshot::Fields f;
  f.messageID = std::move(id);
  f.conversationID = "c1";
  f.vmName = "vm";
  f.sequenceID = sequenceID;
  f.type = std::move(type);
  f.createdAt = platform::Instant::fromUnix(kBaseUnix + static_cast<double>(sequenceID));
  f.generation = generation;
  return f;
}

// Takes the fields by value, so a test can adjust what fields() returned, build a snapshot, and go
// on using its own copy.
inline MessageSnapshot make(MessageSnapshot::Fields f) { return MessageSnapshot(std::move(f)); }

inline MessageSnapshot user(std::string id, std::int64_t seq, std::string text,
                            std::optional<std::string> userData = std::nullopt, std::int64_t generation = 1) {
  auto f = fields(std::move(id), seq, "user", generation);
  f.displayText = std::move(text);
  f.userData = std::move(userData);
  return make(std::move(f));
}

// An empty text together with a thinking text gives a message that holds reasoning alone.
inline MessageSnapshot agent(std::string id, std::int64_t seq, std::string text,
                             std::optional<std::string> thinking = std::nullopt, std::int64_t generation = 1) {
  auto f = fields(std::move(id), seq, "agent", generation);
  f.displayText = std::move(text);
  f.thinkingText = std::move(thinking);
  return make(std::move(f));
}

// For messages of other types, such as "warning"; the type is passed through unchecked.
inline MessageSnapshot typed(std::string id, std::int64_t seq, std::string type, std::string text = {},
                             std::optional<std::string> userData = std::nullopt) {
  auto f = fields(std::move(id), seq, std::move(type));
  f.displayText = std::move(text);
  f.userData = std::move(userData);
  return make(std::move(f));
}

// The id and name go between quotes as they are, so they must not contain quotes or backslashes.
// inputJSON is inserted without quotes and must be a complete JSON value, such as an object.
inline std::string toolUseBlock(const std::string& toolUseID, const std::string& name, const std::string& inputJSON) {
  return R"({"Type":5,"ID":")" + toolUseID + R"(","ToolName":")" + name + R"(","ToolInput":)" + inputJSON + "}";
}

// `extra` lands directly after the result array, inside the block's object. It must be empty or
// start with a comma and hold whole members, as messageUserResult does for "Display".
inline std::string toolResultBlock(const std::string& toolUseID, const std::string& text, bool error = false,
                                   const std::string& extra = {}) {
  return R"({"Type":6,"ToolUseID":")" + toolUseID + R"(","ToolError":)" + (error ? "true" : "false") +
         R"(,"ToolResult":[{"Type":2,"Text":")" + text + R"("}])" + extra + "}";
}

// Joins finished blocks with commas between them; an empty list gives an empty Content array.
// Calls use the default role, while the result builders pass 0.
inline std::string llm(const std::vector<std::string>& blocks, int role = 1) {
  std::string out = R"({"Role":)" + std::to_string(role) + R"(,"Content":[)";
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i > 0) out += ",";
    out += blocks[i];
  }
  return out + "]}";
}

// An agent tool call.
inline MessageSnapshot toolUse(std::string id, std::int64_t seq, std::string toolUseID, std::string name = "bash",
                               std::string summary = "ls", std::string text = {}, std::int64_t generation = 1) {
  auto f = fields(std::move(id), seq, "agent", generation);
  f.displayText = std::move(text);
  f.isToolUse = true;
  // Name and toolUseID are copied here, not moved, because the JSON block below still needs them.
  f.toolName = name;
  f.toolInputSummary = std::move(summary);
  f.toolUseID = toolUseID;
  // The command inside the block is fixed, so changing `summary` affects toolInputSummary only.
  f.llmData = llm({toolUseBlock(toolUseID, name, R"({"command":"ls"})")});
  // The count has to agree with the number of tool blocks put into llmData.
  f.toolBlockCount = 1;
  return make(std::move(f));
}

// A "user" message carrying a tool result.
inline MessageSnapshot toolResult(std::string id, std::int64_t seq, std::string toolUseID, std::string text = "ok",
                                  std::optional<std::string> screenshot = std::nullopt, std::int64_t generation = 1) {
  auto f = fields(std::move(id), seq, "user", generation);
  f.toolUseID = toolUseID;
  // The text is stored twice, plain here and inside the JSON block below, so it must not need
  // escaping.
  f.toolResultText = text;
  f.screenshotPath = std::move(screenshot);
  f.llmData = llm({toolResultBlock(toolUseID, text)}, 0);
  f.toolBlockCount = 1;
  return make(std::move(f));
}

// An agent message with several parallel tool calls.
inline MessageSnapshot parallelToolUse(std::string id, std::int64_t seq, const std::vector<std::string>& toolUseIDs,
                                       std::int64_t generation = 1) {
  auto f = fields(std::move(id), seq, "agent", generation);
  f.isToolUse = true;
  f.toolName = "bash";
  // The list must not be empty, since front() has no value to return then. The message field can
  // name only the first call; the others appear in llmData alone.
  f.toolUseID = toolUseIDs.front();
  std::vector<std::string> blocks;
  // Each call gets a command of its own, such as "echo t2", so the blocks can be told apart.
  for (const auto& t : toolUseIDs) blocks.push_back(toolUseBlock(t, "bash", R"({"command":"echo )" + t + R"("})"));
  f.llmData = llm(blocks);
  f.toolBlockCount = static_cast<std::int64_t>(toolUseIDs.size());
  return make(std::move(f));
}

// A "user" message carrying several tool results at once.
inline MessageSnapshot parallelToolResult(std::string id, std::int64_t seq, const std::vector<std::string>& toolUseIDs,
                                          std::int64_t generation = 1) {
  auto f = fields(std::move(id), seq, "user", generation);
  f.toolUseID = toolUseIDs.front();
  std::vector<std::string> blocks;
  // The texts differ by id, "out t1" and "out t2", which shows whether a result was matched to the
  // right call. They exist only in llmData, as toolResultText is left unset.
  for (const auto& t : toolUseIDs) blocks.push_back(toolResultBlock(t, "out " + t));
  f.llmData = llm(blocks, 0);
  f.toolBlockCount = static_cast<std::int64_t>(toolUseIDs.size());
  return make(std::move(f));
}

// A "message_user" tool call with the given tool input.
inline MessageSnapshot messageUserUse(std::string id, std::int64_t seq, std::string toolUseID, std::string inputJSON,
                                      std::int64_t generation = 1) {
  auto f = fields(std::move(id), seq, "agent", generation);
  f.isToolUse = true;
  f.toolName = "message_user";
  f.toolUseID = toolUseID;
  // The input is whatever the test passes, and no toolInputSummary is set, so the message text can
  // come only from this JSON.
  f.llmData = llm({toolUseBlock(toolUseID, "message_user", inputJSON)});
  f.toolBlockCount = 1;
  return make(std::move(f));
}

// The result of a "message_user" call, with the display object in its result block (or none).
inline MessageSnapshot messageUserResult(std::string id, std::int64_t seq, std::string toolUseID,
                                         std::optional<std::string> displayJSON, bool error = false,
                                         std::string text = "sent", std::int64_t generation = 1) {
  auto f = fields(std::move(id), seq, "user", generation);
  f.toolUseID = toolUseID;
  f.toolResultText = text;
  // Without a display object the key is left out altogether, rather than written as null. The
  // error flag likewise shows up only inside the block.
  std::string extra = displayJSON ? ",\"Display\":" + *displayJSON : std::string();
  f.llmData = llm({toolResultBlock(toolUseID, text, error, extra)}, 0);
  f.toolBlockCount = 1;
  return make(std::move(f));
}

}  // namespace orvek::testing

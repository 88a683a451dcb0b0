/*
 * Builds message snapshots, and the JSON model data some of them carry, so that a test states just
 * the fields it is about. A tool use and its result are not tied together here: the caller pairs
 * them in a map keyed by the tool use's message ID. The strings from resultData and toolUseData go
 * in as the llmData argument, and their block ID has to equal the toolUseID of the call they
 * belong to.
 */
#pragma once

// Messages of tool calls for the tool-call tests: tool-use messages, results with model data, notices.

#include <optional>
#include <string>

#include "ChatModel/MessageSnapshot.h"

namespace toolcalltest {

inline orvek::MessageSnapshot toolUse(const std::string& id, std::optional<std::string> toolName,
                                      std::optional<std::string> input = std::nullopt,
                                      std::optional<std::string> toolUseID = std::nullopt,
                                      std::optional<std::string> llmData = std::nullopt) {
  orvek::MessageSnapshot::Fields f;
  f.messageID = id;
  f.conversationID = "c1";
  f.type = "agent";
  f.isToolUse = true;
  f.toolName = std::move(toolName);
  f.toolInputSummary = std::move(input);
  f.toolUseID = std::move(toolUseID);
  f.llmData = std::move(llmData);
  return orvek::MessageSnapshot(std::move(f));
}

inline orvek::MessageSnapshot toolResult(const std::string& id, std::optional<std::string> text = std::nullopt,
                                         std::optional<std::string> llmData = std::nullopt) {
  orvek::MessageSnapshot::Fields f;
  f.messageID = id;
  f.conversationID = "c1";
  f.type = "user";
  f.toolResultText = std::move(text);
  f.llmData = std::move(llmData);
  return orvek::MessageSnapshot(std::move(f));
}

// Model data of a user message holding one tool-result block.
inline std::string resultData(const std::string& toolUseID, const std::string& errorJson,
                              const std::string& displayJson = "null") {
  // errorJson is spliced in as a bare member such as "ToolError":true, without braces or a comma
  // of its own. An empty one would leave two commas in a row, which is not JSON.
  return R"({"Role":1,"Content":[{"Type":6,"ToolUseID":")" + toolUseID + R"(",)" + errorJson +
         R"(,"Display":)" + displayJson + "}]}";
}

// Model data of an agent message holding one tool-use block with the given input.
inline std::string toolUseData(const std::string& id, const std::string& inputJson) {
  // The input is pasted unquoted, so it must itself be a complete JSON value.
  return R"({"Role":2,"Content":[{"Type":5,"ID":")" + id + R"(","ToolName":"patch","ToolInput":)" + inputJson + "}]}";
}

inline orvek::MessageSnapshot notice(const std::string& id, const std::string& userData,
                                     const std::string& displayText = "") {
  orvek::MessageSnapshot::Fields f;
  f.messageID = id;
  f.conversationID = "c1";
  f.type = "user";
  f.userData = userData;
  f.displayText = displayText;
  return orvek::MessageSnapshot(std::move(f));
}

}  // namespace toolcalltest

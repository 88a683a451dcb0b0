/*
 * Builds message snapshots with fixed conversation and machine names, so a test states only the
 * values it cares about. The snapshot builders start from the same set of default fields, add
 * their own data and pass the result to the snapshot constructor; the model data string is made
 * separately and can be handed to them.
 */
#pragma once

// Builders of message snapshots for the message-model tests.

#include <cstdint>
#include <optional>
#include <string>

#include "ChatModel/MessageSnapshot.h"

namespace orvek::testing {

inline MessageSnapshot::Fields fields(std::string id, std::int64_t sequenceID, std::string type,
                                      std::int64_t generation = 1) {
  MessageSnapshot::Fields f;
  f.messageID = std::move(id);
  f.conversationID = "c1";
  f.vmName = "vm";
  f.sequenceID = sequenceID;
  f.type = std::move(type);
  // The time follows the sequence number, so sequence 5 gets instant 5.0 and later messages are
  // also newer.
  f.createdAt = platform::Instant{static_cast<double>(sequenceID)};
  f.generation = generation;
  return f;
}

inline MessageSnapshot message(std::string id, std::int64_t sequenceID, std::string type, std::int64_t generation = 1) {
  return MessageSnapshot(fields(std::move(id), sequenceID, std::move(type), generation));
}

// An agent message that reports a context size through its usage data.
inline MessageSnapshot agentWithSize(std::int64_t sequenceID, std::uint64_t tokens, std::int64_t generation = 1,
                                     std::optional<std::string> llmData = std::nullopt) {
  // The id comes from the sequence number, 7 giving "m7", so reusing a number repeats the id.
  auto f = fields("m" + std::to_string(sequenceID), sequenceID, "agent", generation);
  f.usageData = R"({"input_tokens":)" + std::to_string(tokens) + "}";
  f.llmData = std::move(llmData);
  return MessageSnapshot(std::move(f));
}

inline MessageSnapshot withLLM(std::int64_t sequenceID, std::string type, std::string llmData,
                               std::int64_t generation = 1) {
  auto f = fields("m" + std::to_string(sequenceID), sequenceID, std::move(type), generation);
  f.llmData = std::move(llmData);
  return MessageSnapshot(std::move(f));
}

inline MessageSnapshot withUserData(std::string id, std::int64_t sequenceID, std::string type,
                                    std::optional<std::string> userData, std::string displayText = {}) {
  auto f = fields(std::move(id), sequenceID, std::move(type));
  f.userData = std::move(userData);
  f.displayText = std::move(displayText);
  return MessageSnapshot(std::move(f));
}

// Model data holding one text block of n bytes.
inline std::string textLLM(std::size_t bytes) {
  // The count covers the text alone: 3 gives "xxx" inside the JSON, and the whole string is
  // longer.
  return R"({"Role":1,"Content":[{"Type":2,"Text":")" + std::string(bytes, 'x') + R"("}]})";
}

}  // namespace orvek::testing

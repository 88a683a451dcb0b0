/*
 * Builders that all start from base(), which sets a message's identity, time and type, then fill
 * in the payload and move the fields into a MessageSnapshot. usage() makes JSON text that can be
 * handed to agent(), while withLLM() finishes fields whose model message the test writes itself.
 */
#pragma once

// Message snapshots for the usage tests: user and agent messages with usage records, side-call records and model
// messages, at one second per sequence number.

#include <cstdint>
#include <optional>
#include <string>

#include "ChatModel/MessageSnapshot.h"

namespace orvek::usagetest {

// Sequence 3 gives message "m3" in conversation "c1", created at second 3, so order by time and
// order by sequence agree.
inline MessageSnapshot::Fields base(std::int64_t sequence, std::string type, std::int64_t generation = 1) {
  MessageSnapshot::Fields f;
  f.messageID = "m" + std::to_string(sequence);
  f.conversationID = "c1";
  f.vmName = "vm";
  f.sequenceID = sequence;
  f.type = std::move(type);
  f.createdAt = platform::Instant{static_cast<double>(sequence)};
  f.generation = generation;
  return f;
}

// extra goes in as raw JSON before the closing brace, so it must bring its own leading comma; an
// empty model leaves that key out.
inline std::string usage(std::int64_t input, std::int64_t cacheWrite, std::int64_t cacheRead, std::int64_t output,
                         const std::string& model = "m-a", const std::string& extra = "") {
  return "{\"input_tokens\":" + std::to_string(input) + ",\"cache_creation_input_tokens\":" +
         std::to_string(cacheWrite) + ",\"cache_read_input_tokens\":" + std::to_string(cacheRead) +
         ",\"output_tokens\":" + std::to_string(output) + (model.empty() ? "" : ",\"model\":\"" + model + "\"") +
         extra + "}";
}

// text is spliced into the model message unescaped, so it must hold no quote, backslash or line
// feed.
inline MessageSnapshot user(std::int64_t sequence, std::string text = "hello", std::int64_t generation = 1) {
  auto f = base(sequence, "user", generation);
  f.displayText = text;
  f.llmData = R"({"Content":[{"Type":2,"Text":")" + text + R"("}]})";
  return MessageSnapshot(std::move(f));
}

inline MessageSnapshot agent(std::int64_t sequence, std::optional<std::string> usageData, std::string text = "reply",
                             std::int64_t generation = 1, std::optional<bool> endOfTurn = std::nullopt) {
  auto f = base(sequence, "agent", generation);
  f.displayText = text;
  f.usageData = std::move(usageData);
  f.endOfTurn = endOfTurn;
  return MessageSnapshot(std::move(f));
}

inline MessageSnapshot withLLM(MessageSnapshot::Fields f, std::string llm) {
  f.llmData = std::move(llm);
  return MessageSnapshot(std::move(f));
}

}  // namespace orvek::usagetest

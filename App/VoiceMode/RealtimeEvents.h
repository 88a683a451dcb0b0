#pragma once

// The realtime speech socket's JSON, both halves: encoding the client's events (compact, floating-point numbers as
// short decimals so 1.1 goes out as 1.1) and reading the server's events into plain values.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace orvek {

// Compact JSON text of a client event; none when it holds a number JSON cannot carry (infinite or NaN).
std::optional<std::string> encodeClientEvent(const boost::json::value& event);
// A finite double as "%.6f" read back as a decimal: 0.75 → "0.75", 1.1 → "1.1", 2.0 → "2".
std::string decimalNumber(double value);

// The fixed parts of an input_audio_buffer.append frame around the chunk's base64.
inline constexpr std::string_view kAudioAppendPrefix = R"({"type":"input_audio_buffer.append","audio":")";
inline constexpr std::string_view kAudioAppendSuffix = R"("})";
// The frame of one microphone chunk, built without the JSON writer.
std::string audioAppendFrame(const std::uint8_t* bytes, std::size_t size);

// One server event as the session reads it. Fields a type does not use stay empty.
struct RealtimeServerEvent {
  enum class Kind {
    sessionCreated,
    sessionUpdated,
    audioDelta,
    transcriptDelta,
    transcriptDone,
    responseDone,
    userTranscript,
    speechStarted,
    outputItemAdded,
    argumentsDelta,
    argumentsDone,
    error,
    other,
  };

  Kind kind = Kind::other;
  std::string type;
  // session.updated: the names of the server's tool catalog (objects without a name skipped), and how many objects
  // it held; none when "session"/"tools" is missing.
  std::optional<std::vector<std::string>> toolNames;
  std::size_t toolCount = 0;
  std::optional<std::string> delta;       // audio (base64) or transcript or argument delta
  std::optional<std::string> responseID;  // response.done's response id, or the item's response_id
  std::optional<std::string> transcript;  // what the user said
  // response.output_item.added: present only for a "function_call" item with string id, name and call_id.
  std::optional<std::string> itemID;      // also argument events' "item_id"
  std::optional<std::string> toolName;
  std::optional<std::string> callID;
  std::optional<std::string> arguments;   // arguments.done's "arguments"
  std::string errorMessage;               // "unknown" when missing
  std::string description;                // the whole event as text (for the error line)
};

// Reads a frame's text; none unless it is a JSON object with a string "type".
std::optional<RealtimeServerEvent> decodeServerEvent(std::string_view text);

}  // namespace orvek

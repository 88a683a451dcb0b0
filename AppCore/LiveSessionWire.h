#pragma once

// The messages of a live call: the session offer and answer, the events of the data channel "oai-events", the events
// body posted back to the agent and the instruction stream's lines. The HTTP side (paths, timeouts, status rules)
// is APIClient's; these values only encode and decode.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvek {

// The conversation settings a call starts with.
struct LiveConversationSettings {
  std::optional<std::string> model;
  std::optional<std::string> cwd;
  std::optional<std::string> thinkingLevel;

  friend bool operator==(const LiveConversationSettings&, const LiveConversationSettings&) = default;
};

// The offer: the WebRTC SDP and the call's settings.
struct LiveSessionRequest {
  std::string sdp;
  std::optional<LiveConversationSettings> settings;

  // Compact JSON: "sdp" always; "model", "cwd" and "conversation_options" {"thinking_level"} only when the settings
  // hold that value and it is not empty.
  std::string encode() const;

  friend bool operator==(const LiveSessionRequest&, const LiveSessionRequest&) = default;
};

// The agent's answer: the live-session id and its SDP answer.
struct LiveSessionAnswer {
  struct Session {
    std::string id;
    friend bool operator==(const Session&, const Session&) = default;
  };
  struct Transport {
    std::string sdp;
    friend bool operator==(const Transport&, const Transport&) = default;
  };
  Session session;
  Transport transport;

  // {"session": {"id"}, "transport": {"sdp"}}, all required strings; other keys are ignored. Throws
  // platform::JsonError when a key is missing or of another type.
  static LiveSessionAnswer decode(std::string_view bytes);

  friend bool operator==(const LiveSessionAnswer&, const LiveSessionAnswer&) = default;
};

}  // namespace orvek

namespace platform {
class JsonValue;
}

namespace orvek {

void fromJson(const platform::JsonValue& json, LiveSessionAnswer::Session& out);
void fromJson(const platform::JsonValue& json, LiveSessionAnswer::Transport& out);
void fromJson(const platform::JsonValue& json, LiveSessionAnswer& out);

// The agent answered 404 for a live session: the call is gone.
class LiveCallNotFound : public std::exception {
 public:
  const char* what() const noexcept override { return "The live call was not found"; }
};

// The only message the app sends on the data channel.
enum class LiveOutboundEvent { close };

// {"type":"session.close"}, compact (24 bytes).
std::string liveOutboundEventData(LiveOutboundEvent event);

// A piece of transcript of the user's or the agent's speech; times in milliseconds.
struct LiveTranscriptFragment {
  std::string text;
  double startMs = 0;
  double endMs = 0;

  friend bool operator==(const LiveTranscriptFragment&, const LiveTranscriptFragment&) = default;
};

// One message of the data channel from the live session.
struct LiveInboundEvent {
  struct InputTranscript {
    LiveTranscriptFragment fragment;
    friend bool operator==(const InputTranscript&, const InputTranscript&) = default;
  };
  struct OutputTranscript {
    LiveTranscriptFragment fragment;
    friend bool operator==(const OutputTranscript&, const OutputTranscript&) = default;
  };
  // A delegation the session created; offsetMs is absent when the offset sent was not a finite, non-negative number.
  struct Delegation {
    std::string id;
    std::optional<std::string> target;
    std::optional<double> offsetMs;
    friend bool operator==(const Delegation&, const Delegation&) = default;
  };
  struct Error {
    std::string message;
    friend bool operator==(const Error&, const Error&) = default;
  };
  // An event of another type; holds the type.
  struct Other {
    std::string type;
    friend bool operator==(const Other&, const Other&) = default;
  };
  struct Started {
    friend bool operator==(const Started&, const Started&) = default;
  };
  struct Closed {
    friend bool operator==(const Closed&, const Closed&) = default;
  };

  std::variant<InputTranscript, OutputTranscript, Delegation, Error, Other, Started, Closed> value;

  // Nothing when the bytes are not a JSON object with a string "type".
  static std::optional<LiveInboundEvent> decode(std::string_view bytes);

  friend bool operator==(const LiveInboundEvent&, const LiveInboundEvent&) = default;
};

// One instruction of the agent to the call.
struct LiveInstruction {
  // A JSON event to send on the data channel (a fresh compact encoding of the object).
  struct Send {
    std::string bytes;
    friend bool operator==(const Send&, const Send&) = default;
  };
  // Show this error; absent clears it.
  struct Error {
    std::optional<std::string> message;
    friend bool operator==(const Error&, const Error&) = default;
  };
  struct Activity {
    bool handingOff = false;
    friend bool operator==(const Activity&, const Activity&) = default;
  };
  // End the call with this message.
  struct Stop {
    std::string message;
    friend bool operator==(const Stop&, const Stop&) = default;
  };
  // An instruction of a type this client does not know; holds the type.
  struct Unknown {
    std::string type;
    friend bool operator==(const Unknown&, const Unknown&) = default;
  };

  std::variant<Send, Error, Activity, Stop, Unknown> value;

  // The instruction of one "data:" payload; nothing when it is not a JSON object with a string "type", or a "send"
  // without an object "event".
  static std::optional<LiveInstruction> decode(std::string_view bytes);

  friend bool operator==(const LiveInstruction&, const LiveInstruction&) = default;
};

struct LiveInstructionRecord {
  std::int64_t id = 0;  // the stream's event id current when the instruction arrived
  LiveInstruction instruction;

  friend bool operator==(const LiveInstructionRecord&, const LiveInstructionRecord&) = default;
};

// Reads the instruction stream line by line (lines without their terminator). One parser per response.
class LiveInstructionParser {
 public:
  // ":" comments and unknown fields give nothing; "id:" sets the pending id (none when it is not a decimal int64);
  // "data:" gives a record when an id is pending and the payload is an instruction, and clears the pending id.
  std::optional<LiveInstructionRecord> feed(std::string_view line);

  const std::optional<std::int64_t>& id() const noexcept { return id_; }

 private:
  std::optional<std::int64_t> id_;
};

struct LiveEventsBody {
  LiveEventsBody() = delete;
  // {"events": [each event parsed and written again]} as compact JSON. Throws platform::JsonError when an event is
  // not a JSON object or array; nothing partial is returned.
  static std::string encode(const std::vector<std::string>& events);
};

}  // namespace orvek

#pragma once

// The messages of a live call that travel over the agent's HTTP endpoints: the session offer and answer, the events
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

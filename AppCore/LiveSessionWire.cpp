/*
 * Encodes and decodes the live call's JSON messages and reads the agent's instruction stream. The
 * session answer is strict and throws on a missing key, while the event and instruction decoders
 * return nothing for malformed input and keep unfamiliar types by name. LiveInstructionParser is
 * the only part with state: it holds the id from one line until a data line uses it, then passes
 * the payload to LiveInstruction::decode. Outgoing events are parsed again before they are placed
 * in a body.
 */
#include "AppCore/LiveSessionWire.h"

#include <cmath>
#include <limits>

#include "Platform/Json.h"
#include "Platform/Text.h"

namespace orvek {

namespace {

bool hasText(const std::optional<std::string>& text) { return text && !text->empty(); }

// A parsed JSON object or array; nothing for other text (a bare string or number at the top level included).
std::optional<boost::json::value> parseContainer(std::string_view bytes) {
  auto value = platform::tryParseJson(bytes);
  if (!value || !(value->is_object() || value->is_array())) return std::nullopt;
  return value;
}

// The string under key, when it is one.
std::optional<std::string> strictText(const boost::json::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  if (!value || !value->is_string()) return std::nullopt;
  return std::string(value->as_string());
}

// A decimal int64 with an optional sign and at least one digit; nothing on any other character or on overflow.
std::optional<std::int64_t> decimalInt64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulate as a negative number so that the int64 minimum fits.
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Tests the next step before taking it, as signed overflow is undefined. Division rounds
    // toward zero, so with -922337203685477580 gathered a digit 8 passes and lands exactly on the
    // minimum, while a 9 is refused.
    if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // The minimum has no positive counterpart: 9223372036854775808 is refused without a minus sign
    // and accepted with one.
    if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    value = -value;
  }
  return value;
}

}  // namespace

std::string LiveSessionRequest::encode() const {
  boost::json::object object;
  object["sdp"] = sdp;
  if (settings) {
    if (hasText(settings->model)) object["model"] = *settings->model;
    if (hasText(settings->cwd)) object["cwd"] = *settings->cwd;
    // The thinking level sits one object deeper than the model and directory, and that object is
    // left out entirely when there is no level to send.
    if (hasText(settings->thinkingLevel)) {
      object["conversation_options"] = boost::json::object{{"thinking_level", *settings->thinkingLevel}};
    }
  }
  return platform::writeJson(object);
}

void fromJson(const platform::JsonValue& json, LiveSessionAnswer::Session& out) {
  out.id = json.object().required<std::string>("id");
}

void fromJson(const platform::JsonValue& json, LiveSessionAnswer::Transport& out) {
  out.sdp = json.object().required<std::string>("sdp");
}

void fromJson(const platform::JsonValue& json, LiveSessionAnswer& out) {
  const platform::JsonObject object = json.object();
  out.session = object.required<LiveSessionAnswer::Session>("session");
  out.transport = object.required<LiveSessionAnswer::Transport>("transport");
}

LiveSessionAnswer LiveSessionAnswer::decode(std::string_view bytes) {
  return platform::decodeJson<LiveSessionAnswer>(bytes);
}

namespace {

// A JSON number that is not a Boolean, as a double.
std::optional<double> number(const boost::json::value* value) {
  // Integers that do not fit int64 are held as uint64, so both kinds are accepted. Integers beyond
  // 2^53 may lose their last digits as doubles.
  if (!value || !(value->is_int64() || value->is_uint64() || value->is_double())) return std::nullopt;
  return value->to_number<double>();
}

// Strings unchanged, null or missing as empty text, anything else in its JSON form (numbers as their decimal text).
std::string lenientText(const boost::json::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  if (!value || value->is_null()) return {};
  if (value->is_string()) return std::string(value->as_string());
  return platform::writeJson(*value);
}

// Never fails: a missing or non-numeric time becomes 0 and a missing delta becomes empty text, so
// a transcript event is still delivered. A start_ms of "12" in quotes counts as 0.
LiveTranscriptFragment fragment(const boost::json::object& object) {
  return LiveTranscriptFragment{lenientText(object, "delta"), number(object.if_contains("start_ms")).value_or(0),
                                number(object.if_contains("end_ms")).value_or(0)};
}

}  // namespace

// The argument is not read because the enum has a single value; adding another value requires a
// choice here.
std::string liveOutboundEventData(LiveOutboundEvent) { return R"({"type":"session.close"})"; }

// Only the outer shape can make this return nothing. Once the type is known, missing or mistyped
// details fall back to defaults.
std::optional<LiveInboundEvent> LiveInboundEvent::decode(std::string_view bytes) {
  const auto root = parseContainer(bytes);
  if (!root || !root->is_object()) return std::nullopt;
  const auto& object = root->as_object();
  const auto type = strictText(object, "type");
  if (!type) return std::nullopt;

  if (*type == "session.started") return LiveInboundEvent{Started{}};
  if (*type == "session.closed") return LiveInboundEvent{Closed{}};
  if (*type == "session.input_transcript.delta") return LiveInboundEvent{InputTranscript{fragment(object)}};
  if (*type == "session.output_transcript.delta") return LiveInboundEvent{OutputTranscript{fragment(object)}};
  if (*type == "session.delegation.created") {
    Delegation delegation;
    // Without a delegation object the event is still reported, with an empty id and no target.
    if (const auto* inner = object.if_contains("delegation"); inner && inner->is_object()) {
      delegation.id = strictText(inner->as_object(), "id").value_or("");
      delegation.target = strictText(inner->as_object(), "target");
    }
    const auto* offset = object.if_contains("offset_ms");
    // A missing or null offset means 0, whereas an unusable one stays absent: 250 gives 250.0,
    // null gives 0, and -5 or a quoted "250" gives no offset.
    if (!offset || offset->is_null()) {
      delegation.offsetMs = 0.0;
    } else if (const auto value = number(offset); value && std::isfinite(*value) && *value >= 0) {
      delegation.offsetMs = *value;
    }
    return LiveInboundEvent{std::move(delegation)};
  }
  if (*type == "error") {
    std::string message = "Live session error";
    if (const auto* inner = object.if_contains("error"); inner && inner->is_object()) {
      // The default stands unless the message is a string; an empty string does replace it.
      if (auto text = strictText(inner->as_object(), "message")) message = std::move(*text);
    }
    return LiveInboundEvent{Error{std::move(message)}};
  }
  // Keeping the type lets the caller tell an unfamiliar event from malformed bytes, which give
  // nothing.
  return LiveInboundEvent{Other{*type}};
}

std::optional<LiveInstruction> LiveInstruction::decode(std::string_view bytes) {
  const auto root = parseContainer(bytes);
  if (!root || !root->is_object()) return std::nullopt;
  const auto& object = root->as_object();
  const auto type = strictText(object, "type");
  if (!type) return std::nullopt;

  if (*type == "send") {
    const auto* event = object.if_contains("event");
    if (!event || !event->is_object()) return std::nullopt;
    // A failure to write the event is treated like a malformed instruction instead of reaching the
    // stream's reader.
    try {
      return LiveInstruction{Send{platform::writeJson(*event)}};
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  // A message that is not a string counts as absent, and so clears the shown error too.
  if (*type == "error") return LiveInstruction{Error{strictText(object, "message")}};
  if (*type == "activity") {
    bool handingOff = false;
    if (const auto* value = object.if_contains("handing_off")) {
      if (value->is_bool()) {
        handingOff = value->as_bool();
      } else if (value->is_int64() || value->is_uint64() || value->is_double()) {
        // The numbers 0 and 1 read as false and true; other numbers as false.
        const double number = value->to_number<double>();
        handingOff = number == 1.0;
      }
    }
    return LiveInstruction{Activity{handingOff}};
  }
  // Unlike an error, a stop always carries a message, so the fallback text fills in for a missing
  // one.
  if (*type == "stop") return LiveInstruction{Stop{strictText(object, "message").value_or("The call ended.")}};
  return LiveInstruction{Unknown{*type}};
}

// The lines "id: 7" and then a data line with type "stop" give a record with id 7. Each data line
// is decoded by itself, so a payload has to fit on one line. Blank and comment lines leave the
// pending id in place.
std::optional<LiveInstructionRecord> LiveInstructionParser::feed(std::string_view line) {
  if (line.starts_with(":")) return std::nullopt;
  if (line.starts_with("id:")) {
    // Assigns even when parsing fails, so a bad id line discards an earlier pending id and the
    // next data line is not filed under the wrong one.
    id_ = decimalInt64(platform::trimmed(line.substr(3), platform::CharacterSet::whitespaces));
    return std::nullopt;
  }
  if (line.starts_with("data:")) {
    const std::string_view payload = platform::trimmed(line.substr(5), platform::CharacterSet::whitespaces);
    if (!id_) return std::nullopt;
    const std::int64_t id = *id_;
    // Cleared before decoding, so a payload that is refused still uses up its id and a second data
    // line needs a new id line.
    id_.reset();
    auto instruction = LiveInstruction::decode(payload);
    if (!instruction) return std::nullopt;
    return LiveInstructionRecord{id, std::move(*instruction)};
  }
  return std::nullopt;
}

std::string LiveEventsBody::encode(const std::vector<std::string>& events) {
  boost::json::array array;
  array.reserve(events.size());
  for (const auto& event : events) {
    // Malformed text throws here, and the check below refuses bare values such as 5. One bad event
    // therefore fails the whole batch, while an empty list gives an empty "events" array.
    boost::json::value value = platform::parseJson(event);
    if (!value.is_object() && !value.is_array()) {
      throw platform::JsonError(platform::JsonError::Kind::dataCorrupted, "",
                                "The data couldn't be read because it isn't in the correct format.");
    }
    array.push_back(std::move(value));
  }
  return platform::writeJson(boost::json::object{{"events", std::move(array)}});
}

}  // namespace orvek

/*
 * Turns JSON values into compact text for the realtime socket, and turns received text into one
 * flat event struct. Encoding walks the value recursively and sends each double through
 * decimalNumber(); a single non-finite number makes the whole encoding fail. Decoding looks the
 * type up in kTypes, and the switch then reads just the fields of that kind. A field that is
 * missing or has the wrong JSON type stays empty instead of failing the event. The functions keep
 * no state between calls.
 */
#include "App/VoiceMode/RealtimeEvents.h"
#include "Platform/Json.h"

#include <cmath>
#include <cstdio>

#include <QtCore/QByteArray>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace orvek {

namespace {

// Appends to out as it goes, so after a false return out holds a cut-off text that the caller must
// discard.
bool writeValue(const boost::json::value& v, std::string& out) {
  switch (v.kind()) {
    case boost::json::kind::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : v.get_object()) {
        if (!first) out += ',';
        first = false;
        // The key goes through the serializer to get its quotes and escapes; a raw quote inside a
        // key would end the string early.
        out += boost::json::serialize(boost::json::string(key));
        out += ':';
        if (!writeValue(member, out)) return false;
      }
      out += '}';
      return true;
    }
    case boost::json::kind::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v.get_array()) {
        if (!first) out += ',';
        first = false;
        if (!writeValue(item, out)) return false;
      }
      out += ']';
      return true;
    }
    case boost::json::kind::double_: {
      const double d = v.get_double();
      // Tested before formatting, because "%.6f" would print inf or nan, which are not JSON.
      if (!std::isfinite(d)) return false;
      out += decimalNumber(d);
      return true;
    }
    // Strings, integers, booleans and null cannot contain a double, so the library's own text is
    // used for them.
    default: out += boost::json::serialize(v); return true;
  }
}

// The result is a copy, so it outlives the parsed tree. An absent key, a null and a value of
// another type all give nullopt.
std::optional<std::string> stringMember(const boost::json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string(v->get_string());
}

// The pointer points into o and is valid only as long as that object lives.
const boost::json::object* objectMember(const boost::json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && v->is_object() ? &v->get_object() : nullptr;
}

struct TypeKind {
  std::string_view type;
  RealtimeServerEvent::Kind kind;
};

// Audio and transcript events have two spellings each that map to one kind. A type that is not
// listed here stays Kind::other.
constexpr TypeKind kTypes[] = {
    {"session.created", RealtimeServerEvent::Kind::sessionCreated},
    {"session.updated", RealtimeServerEvent::Kind::sessionUpdated},
    {"response.output_audio.delta", RealtimeServerEvent::Kind::audioDelta},
    {"response.audio.delta", RealtimeServerEvent::Kind::audioDelta},
    {"response.output_audio_transcript.delta", RealtimeServerEvent::Kind::transcriptDelta},
    {"response.audio_transcript.delta", RealtimeServerEvent::Kind::transcriptDelta},
    {"response.output_audio_transcript.done", RealtimeServerEvent::Kind::transcriptDone},
    {"response.audio_transcript.done", RealtimeServerEvent::Kind::transcriptDone},
    {"response.done", RealtimeServerEvent::Kind::responseDone},
    {"conversation.item.input_audio_transcription.completed", RealtimeServerEvent::Kind::userTranscript},
    {"input_audio_buffer.speech_started", RealtimeServerEvent::Kind::speechStarted},
    {"response.output_item.added", RealtimeServerEvent::Kind::outputItemAdded},
    {"response.function_call_arguments.delta", RealtimeServerEvent::Kind::argumentsDelta},
    {"response.function_call_arguments.done", RealtimeServerEvent::Kind::argumentsDone},
    {"error", RealtimeServerEvent::Kind::error},
};

}  // namespace

std::string decimalNumber(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.6f", value);
  std::string text(buffer);
  if (const auto dot = text.find('.'); dot != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  // A tiny negative such as -0.0000001 prints as "-0.000000" and is stripped to "-0".
  if (text == "-0") text = "0";
  return text;
}

std::optional<std::string> encodeClientEvent(const boost::json::value& event) {
  std::string out;
  if (!writeValue(event, out)) return std::nullopt;
  return out;
}

std::string audioAppendFrame(const std::uint8_t* bytes, std::size_t size) {
  // fromRawData() does not copy, so bytes has to stay valid only until toBase64() returns. The
  // bytes 1, 2, 3 become "AQID"; base64 contains no quote or backslash, so the text needs no
  // escaping inside the frame.
  const QByteArray base64 =
      QByteArray::fromRawData(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(size)).toBase64();
  std::string frame;
  frame.reserve(kAudioAppendPrefix.size() + static_cast<std::size_t>(base64.size()) + kAudioAppendSuffix.size());
  frame += kAudioAppendPrefix;
  frame.append(base64.constData(), static_cast<std::size_t>(base64.size()));
  frame += kAudioAppendSuffix;
  return frame;
}

std::optional<RealtimeServerEvent> decodeServerEvent(std::string_view text) {
  boost::system::error_code ec;
  auto parsed = platform::parseJson(text, ec);
  if (ec || !parsed.is_object()) return std::nullopt;
  const auto& o = parsed.get_object();
  auto type = stringMember(o, "type");
  if (!type) return std::nullopt;
  RealtimeServerEvent event;
  event.type = *type;
  for (const auto& entry : kTypes) {
    if (entry.type == event.type) event.kind = entry.kind;
  }
  using Kind = RealtimeServerEvent::Kind;
  switch (event.kind) {
    case Kind::sessionUpdated:
      if (const auto* session = objectMember(o, "session")) {
        // An empty array still sets toolNames, to an empty list, which keeps "no tools" apart from
        // "no tools member".
        if (const auto* tools = session->if_contains("tools"); tools && tools->is_array()) {
          std::vector<std::string> names;
          for (const auto& tool : tools->get_array()) {
            if (!tool.is_object()) continue;
            // Counted before the name is looked up: the array [{"name":"a"}, {}, 5] gives
            // toolCount 2 and the single name "a".
            ++event.toolCount;
            if (auto name = stringMember(tool.get_object(), "name")) names.push_back(std::move(*name));
          }
          event.toolNames = std::move(names);
        }
      }
      break;
    case Kind::audioDelta:
    case Kind::transcriptDelta: event.delta = stringMember(o, "delta"); break;
    case Kind::responseDone:
      if (const auto* response = objectMember(o, "response")) event.responseID = stringMember(*response, "id");
      break;
    case Kind::userTranscript: event.transcript = stringMember(o, "transcript"); break;
    case Kind::outputItemAdded:
      if (const auto* item = objectMember(o, "item")) {
        auto id = stringMember(*item, "id");
        auto name = stringMember(*item, "name");
        auto callID = stringMember(*item, "call_id");
        // All or nothing: unless every part is there, the event keeps its kind but none of these
        // fields. A missing type is an empty optional and so compares unequal.
        if (stringMember(*item, "type") == std::optional<std::string>("function_call") && id && name && callID) {
          event.itemID = std::move(id);
          event.toolName = std::move(name);
          event.callID = std::move(callID);
          event.responseID = stringMember(o, "response_id");
        }
      }
      break;
    case Kind::argumentsDelta:
      event.itemID = stringMember(o, "item_id");
      event.delta = stringMember(o, "delta");
      break;
    case Kind::argumentsDone:
      event.itemID = stringMember(o, "item_id");
      event.arguments = stringMember(o, "arguments");
      break;
    case Kind::error: {
      // Set first, so it stands when either the error object or its message is missing.
      event.errorMessage = "unknown";
      if (const auto* error = objectMember(o, "error")) {
        if (auto message = stringMember(*error, "message")) event.errorMessage = std::move(*message);
      }
      event.description = boost::json::serialize(o);
      break;
    }
    default: break;
  }
  return event;
}

}  // namespace orvek

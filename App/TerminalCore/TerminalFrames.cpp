/*
 * Translates between the JSON text on the terminal sockets and the values the program works with.
 * A received payload is parsed to an object, its "type" chooses the case, and output data must
 * pass the strict base64 decoder before its bytes are handed on. The host decoder returns a frame
 * that names the problem, which a second function turns into log text, while the exec decoder
 * simply returns nothing. Frames to send are built as JSON objects and serialized. Apart from the
 * shared executor, the functions keep no changing state between calls.
 */
#include "App/TerminalCore/TerminalFrames.h"
#include "Platform/Json.h"

#include "Platform/Net/UrlSession.h"
#include "Platform/Net/WebSocketTask.h"
#include "Platform/SerialExecutor.h"

#include <boost/json.hpp>

#include <array>

namespace orvek::TerminalFrames {

namespace {

constexpr std::array<std::int8_t, 256> makeBase64Table() {
  std::array<std::int8_t, 256> table{};
  // Every entry starts at -1 because 0 is a real value, that of 'A'; a zero-filled table would
  // accept any byte.
  for (auto& v : table) v = -1;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}
constexpr auto kBase64 = makeBase64Table();

// A parse error and valid JSON that is not an object, such as an array, give the same empty
// result, so callers cannot tell them apart.
std::optional<boost::json::object> parseObject(std::string_view payload) {
  boost::system::error_code ec;
  boost::json::value value = platform::parseJson(payload, ec);
  if (ec || !value.is_object()) return std::nullopt;
  return std::move(value.as_object());
}

// Null means the key is absent or its value is not a string. The pointer refers into the object,
// so the object must outlive its use.
const boost::json::string* stringMember(const boost::json::object& object, std::string_view key) {
  const auto* found = object.if_contains(key);
  return found ? found->if_string() : nullptr;
}

}  // namespace

platform::Executor& decodeExecutor() {
  // Lives as long as the process, like the sockets that may still hand it frames at exit.
  static auto* executor = new platform::SerialExecutor("terminal-frames");
  return *executor;
}

// Both parameters are the caller's own pointers, reset in place, so a second call does nothing.
// The task gets its close code before the session that ran it is invalidated.
void closeSocket(std::shared_ptr<platform::WebSocketTask>& task, std::shared_ptr<platform::UrlSession>& session) {
  if (task) {
    task->cancel(1000, {});
    task.reset();
  }
  if (session) {
    session->invalidateAndCancel();
    session.reset();
  }
}

// Each group of four characters packs four 6-bit values into 24 bits, then yields up to three
// bytes. "TWE=" gives 19, 22, 4 and a padding 0, so bits is 0x4D6100; with one padding character
// the bytes 0x4D and 0x61 ("Ma") are written and the third is skipped. Empty text succeeds with an
// empty string, which callers must keep apart from a failure.
std::optional<std::string> decodeStrictBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int values[4];
    int padding = 0;
    for (int j = 0; j < 4; ++j) {
      const char c = text[i + j];
      if (c == '=') {
        // Padding only in the last group, only in its last two places, and nothing but padding after it.
        if (!last || j < 2) return std::nullopt;
        ++padding;
        values[j] = 0;
        continue;
      }
      if (padding > 0) return std::nullopt;
      // The cast keeps the index within 0 to 255; where char is signed, a byte from 0x80 up would
      // otherwise index before the table.
      const int v = kBase64[static_cast<unsigned char>(c)];
      if (v < 0) return std::nullopt;
      values[j] = v;
    }
    const std::uint32_t bits = (static_cast<std::uint32_t>(values[0]) << 18) |
                               (static_cast<std::uint32_t>(values[1]) << 12) |
                               (static_cast<std::uint32_t>(values[2]) << 6) | static_cast<std::uint32_t>(values[3]);
    out.push_back(static_cast<char>((bits >> 16) & 0xFF));
    if (padding < 2) out.push_back(static_cast<char>((bits >> 8) & 0xFF));
    if (padding < 1) out.push_back(static_cast<char>(bits & 0xFF));
  }
  return out;
}

// The checks run from the outside in and the first failure decides the problem. Output is set only
// when the problem stays none, and it may then still be empty.
HostFrame decodeHostFrame(std::string_view payload) {
  HostFrame frame;
  auto object = parseObject(payload);
  if (!object) {
    frame.problem = HostFrameProblem::invalidJson;
    return frame;
  }
  const auto* type = stringMember(*object, "type");
  if (!type) {
    frame.problem = HostFrameProblem::missingType;
    return frame;
  }
  if (*type != "output") {
    frame.problem = HostFrameProblem::wrongType;
    // The type is copied because the parsed object ends with this call, and the log text needs it
    // later.
    frame.type = std::string(type->data(), type->size());
    return frame;
  }
  const auto* data = stringMember(*object, "data");
  if (!data) {
    frame.problem = HostFrameProblem::missingData;
    return frame;
  }
  auto bytes = decodeStrictBase64(std::string_view(data->data(), data->size()));
  if (!bytes) {
    frame.problem = HostFrameProblem::invalidBase64;
    return frame;
  }
  frame.output = std::move(*bytes);
  return frame;
}

std::string hostFrameProblemText(const HostFrame& frame) {
  switch (frame.problem) {
    case HostFrameProblem::none: return {};
    case HostFrameProblem::unknownKind: return "unexpected unknown terminal websocket frame";
    case HostFrameProblem::invalidJson: return "unexpected terminal websocket frame: invalid JSON";
    case HostFrameProblem::missingType: return "unexpected terminal websocket frame: missing type";
    case HostFrameProblem::wrongType: return "unexpected terminal websocket frame type: " + frame.type;
    case HostFrameProblem::missingData: return "unexpected terminal output frame: missing data";
    case HostFrameProblem::invalidBase64: return "unexpected terminal output frame: invalid base64";
  }
  return {};
}

// An "attached" event needs a non-empty term_id and an "output" event needs valid base64,
// otherwise nothing is returned. "exit" needs no other member, and "error" falls back to a fixed
// message, so neither is lost over a missing "data".
std::optional<ExecEvent> decodeExecEvent(std::string_view payload) {
  auto object = parseObject(payload);
  if (!object) return std::nullopt;
  const auto* type = stringMember(*object, "type");
  if (!type) return std::nullopt;
  if (*type == "output") {
    const auto* data = stringMember(*object, "data");
    if (!data) return std::nullopt;
    auto bytes = decodeStrictBase64(std::string_view(data->data(), data->size()));
    if (!bytes) return std::nullopt;
    return ExecEvent{ExecOutput{std::move(*bytes)}};
  }
  if (*type == "attached") {
    const auto* id = stringMember(*object, "term_id");
    if (!id || id->empty()) return std::nullopt;
    return ExecEvent{ExecAttached{std::string(id->data(), id->size())}};
  }
  if (*type == "exit") return ExecEvent{ExecExit{}};
  if (*type == "error") {
    const auto* data = stringMember(*object, "data");
    return ExecEvent{ExecError{data ? std::string(data->data(), data->size()) : std::string("terminal error")}};
  }
  return std::nullopt;
}

std::string inputFrame(std::string_view text) {
  boost::json::object object;
  object["type"] = "input";
  object["data"] = boost::json::string(text);
  return boost::json::serialize(object);
}

std::string sizeFrame(std::string_view type, std::uint16_t cols, std::uint16_t rows) {
  boost::json::object object;
  object["type"] = boost::json::string(type);
  object["cols"] = static_cast<std::int64_t>(cols);
  object["rows"] = static_cast<std::int64_t>(rows);
  return boost::json::serialize(object);
}

}  // namespace orvek::TerminalFrames

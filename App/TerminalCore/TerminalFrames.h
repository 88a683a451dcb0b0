#pragma once

// JSON frames of the two terminal WebSockets: the terminal host ("/terminal/ws/0") and the agent's exec socket
// ("/api/exec-ws"). Decoding is pure and runs off the main thread; it never throws.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <memory>

#include "Platform/MainQueue.h"

namespace platform {
class Executor;
class UrlSession;
class WebSocketTask;
}

namespace orvek::TerminalFrames {

// The serial executor on which received frames are decoded, off the main thread; shared by every terminal socket.
platform::Executor& decodeExecutor();
// Closes a socket with 1000 (normal closure) and ends its session; both are none afterwards.
void closeSocket(std::shared_ptr<platform::WebSocketTask>& task, std::shared_ptr<platform::UrlSession>& session);

// ---- Terminal host ----

// Why a received terminal-host frame was not usable (each is logged with its own text).
enum class HostFrameProblem { none, unknownKind, invalidJson, missingType, wrongType, missingData, invalidBase64 };

struct HostFrame {
  std::optional<std::string> output;  // the decoded bytes (possibly empty) of an "output" frame
  HostFrameProblem problem = HostFrameProblem::none;
  std::string type;  // the "type" of a frame of another type
};

// Reads one received message: text or binary JSON {"type": "output", "data": base64}.
HostFrame decodeHostFrame(std::string_view payload);
// The log line of a problem ("" for none).
std::string hostFrameProblemText(const HostFrame& frame);

// ---- Exec socket ----

struct ExecOutput { std::string bytes; };
struct ExecAttached { std::string terminalID; };
struct ExecError { std::string message; };
struct ExecExit {};
using ExecEvent = std::variant<ExecOutput, ExecAttached, ExecError, ExecExit>;

// Reads one received exec message; nothing for anything unusable (never logged).
std::optional<ExecEvent> decodeExecEvent(std::string_view payload);

// ---- Client frames (both sockets) ----

// Shown in the terminal (once per connection) when input queued before the socket opened had to be dropped.
inline constexpr std::string_view kDroppedInputNotice = "\r\n[Orvek: input typed while connecting was dropped]\r\n";

// Writes the notice, on the main thread, through the output handler `handlerOf(connection)` returns, unless the
// connection is gone by then: queued typing is never lost silently.
template <typename Connection, typename HandlerOf>
void postDroppedInputNotice(std::weak_ptr<Connection> connection, HandlerOf handlerOf) {
  platform::postToMain([connection = std::move(connection), handlerOf = std::move(handlerOf)] {
    auto self = connection.lock();
    if (!self) return;
    if (auto handler = handlerOf(*self)) handler(std::string(kDroppedInputNotice));
  });
}

std::string inputFrame(std::string_view text);
// {"type": type, "cols": cols, "rows": rows} with type "resize" or "init".
std::string sizeFrame(std::string_view type, std::uint16_t cols, std::uint16_t rows);

// Standard base64 without lenient options: any character outside the alphabet (a line break included), a bad
// length or misplaced padding fails.
std::optional<std::string> decodeStrictBase64(std::string_view text);

}  // namespace orvek::TerminalFrames

#pragma once

// The one interface through which a terminal session's view model drives whatever carries its shell's bytes: the
// terminal-host WebSocket (TerminalConnection), the agent exec WebSocket (DrevanExecConnection) or a local fake.
//
// Contract every transport keeps (all calls and callbacks on the main thread):
// - The caller makes a new backend for every connection attempt, sets onOutput/onDisconnect (and onAttached for a
//   TerminalAttachingBackend), then calls connect() once. To give up it calls close() and drops the object; a closed
//   backend is never connected again.
// - onOutput gets the shell's output bytes in arrival order, chunk by chunk.
// - onDisconnect is called at most once per connect(): shellExited when the shell ended, else failure. Never after
//   close().
// - connect() returns at once; the socket opens later.
// - close() takes effect at once: both callbacks are cleared first, the socket is closed with 1000, queued input is
//   discarded.
// - send() delivers text to the shell's input; before the socket opens it is queued and sent in order on open.
// - resize() remembers the size and sends it now when open, else as soon as it opens.
// - ping(timeout) answers true when the transport proves alive within the timeout. While not open it answers at
//   once: true until a disconnect has been reported, false after.

#include "Platform/Clock.h"

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <string>

namespace orvek {

// Why a transport ended.
enum class TerminalDisconnect {
  shellExited,  // the remote shell ended normally; the session is over
  failure,      // the transport failed or was closed for any other reason
};

class TerminalBackend {
 public:
  using OutputHandler = std::function<void(std::string bytes)>;
  using DisconnectHandler = std::function<void(TerminalDisconnect)>;

  virtual ~TerminalBackend() = default;

  virtual void setOnOutput(OutputHandler handler) = 0;
  virtual void setOnDisconnect(DisconnectHandler handler) = 0;
  virtual void connect() = 0;
  virtual void close() = 0;
  virtual void send(const std::string& text) = 0;
  virtual void resize(std::uint16_t cols, std::uint16_t rows) = 0;
  virtual QCoro::Task<bool> ping(platform::Duration timeout) = 0;
};

// A transport that attaches to a terminal by id and reports that id once it is known.
class TerminalAttachingBackend : public TerminalBackend {
 public:
  using AttachedHandler = std::function<void(std::string terminalID)>;
  virtual void setOnAttached(AttachedHandler handler) = 0;
};

}  // namespace orvek

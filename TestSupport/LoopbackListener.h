#pragma once

// A listening TCP socket on 127.0.0.1 at a port the system picks, for the servers that tests and benchmarks run on
// plain sockets of their own (a port no other loopback server of the process had: FreshLoopbackPort.h), and the
// request head such a server reads first. And a port where nothing listens, for a peer that is not there.
//
//   const auto listener = testsupport::listenOnLoopback(8);
//   if (listener.fd < 0) ...;                      // could not listen
//   "http://127.0.0.1:" + std::to_string(listener.port)
//
//   testsupport::RefusingLoopbackPort offline;     // connections to offline.baseUrl() are refused while it lives

#include <cstdint>
#include <string>

namespace testsupport {

struct LoopbackListener {
  int fd = -1;             // the listening socket, -1 when none could be made (closed again then)
  std::uint16_t port = 0;  // its port, 0 without one
};

LoopbackListener listenOnLoopback(int backlog);

// Reads from the connected socket `fd` until it holds the end of an HTTP request's head (or the connection ends or
// fails); all it read, which may go past the head.
std::string readRequestHead(int fd);

// A port on 127.0.0.1 where nothing listens: its socket stays bound, not listening and not shared, while the object
// lives, so every connection there is refused. A port a server let go of instead could be taken at once by a server
// of another test running at the same time, which would then answer (and get the requests meant for nobody).
class RefusingLoopbackPort {
 public:
  RefusingLoopbackPort();
  ~RefusingLoopbackPort();
  RefusingLoopbackPort(const RefusingLoopbackPort&) = delete;
  RefusingLoopbackPort& operator=(const RefusingLoopbackPort&) = delete;

  // 0 when no socket could be bound.
  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:" and the port.
  std::string baseUrl() const;

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace testsupport

#pragma once

// A listening TCP socket on 127.0.0.1 at a port the system picks, for the servers that tests and benchmarks run on
// plain sockets of their own (a port no other loopback server of the process had: FreshLoopbackPort.h), and the
// request head such a server reads first.
//
//   const auto listener = testsupport::listenOnLoopback(8);
//   if (listener.fd < 0) ...;                      // could not listen
//   "http://127.0.0.1:" + std::to_string(listener.port)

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

}  // namespace testsupport

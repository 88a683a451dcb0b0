#pragma once

// A listening TCP socket on 127.0.0.1 at a port the system picks, for the servers that tests and benchmarks run on
// plain sockets of their own.
//
//   const auto listener = testsupport::listenOnLoopback(8);
//   if (listener.fd < 0) ...;                      // could not listen
//   "http://127.0.0.1:" + std::to_string(listener.port)

#include <cstdint>

namespace testsupport {

struct LoopbackListener {
  int fd = -1;             // the listening socket, -1 when none could be made (closed again then)
  std::uint16_t port = 0;  // its port, 0 without one
};

LoopbackListener listenOnLoopback(int backlog);

}  // namespace testsupport

#pragma once

// Every loopback server of a test process listens at a port none of the thousands of servers before it had. The
// client keeps process-wide state keyed by origin (decoded images and the images known to be missing, the HTTP cache,
// pooled connections), so a server at a port that an earlier server of the same test program had would meet that
// server's answers instead of the requests its test waits for: a test repeated in one process, or one after another
// that served the same path, then found an image already loaded and no request made.
//
//   auto* server = testsupport::listenOnFreshLoopbackPort<QTcpServer>([&] { return new QTcpServer(parent); }, &error);

#include <QtCore/QString>
#include <QtNetwork/QHostAddress>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace testsupport {

// How many of the latest ports given count: a port goes back to the system's choice once this many servers came after
// it (the system offers one port among some ten thousand, so a program making many thousands of servers still
// finds free ones).
inline constexpr std::size_t kFreshLoopbackPorts = 4096;

// How many servers one listen tries before it gives up: the system would have to offer ports given before that
// many times running.
inline constexpr int kFreshLoopbackAttempts = 64;

// Whether none of the latest kFreshLoopbackPorts loopback servers of this process was given `port`; from now on it
// counts as given.
bool claimFreshLoopbackPort(std::uint16_t port);

// Listens on 127.0.0.1 with servers from `make` (each a new server object, listening at a port the system picks)
// until one has a port claimFreshLoopbackPort takes; the servers at ports given before are closed and deleted once it
// does. Returns that server, or nullptr with `error` set (the last server's error) when none could listen.
template <typename Server, typename Make>
Server* listenOnFreshLoopbackPort(Make make, QString* error) {
  std::vector<std::unique_ptr<Server>> given;  // held open while looking, so the system picks other ports
  for (int attempt = 0; attempt < kFreshLoopbackAttempts; ++attempt) {
    std::unique_ptr<Server> server(make());
    if (!server->listen(QHostAddress::LocalHost, 0)) {
      if (error) *error = server->errorString();
      return nullptr;
    }
    if (claimFreshLoopbackPort(server->serverPort())) return server.release();
    given.push_back(std::move(server));
  }
  if (error) *error = QStringLiteral("every port the system offered was one an earlier server had");
  return nullptr;
}

}  // namespace testsupport

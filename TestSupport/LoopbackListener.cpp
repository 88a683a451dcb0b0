#include "TestSupport/LoopbackListener.h"
#include "TestSupport/FreshLoopbackPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <vector>

namespace testsupport {

namespace {

// Binds a socket at a port the system picks; it listens with `backlog` when there is one.
LoopbackListener bindOnce(std::optional<int> backlog) {
  LoopbackListener listener;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return listener;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      (backlog && ::listen(fd, *backlog) != 0) ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return listener;
  }
  listener.fd = fd;
  listener.port = ntohs(address.sin_port);
  return listener;
}

// At a port no loopback server of this process had before (FreshLoopbackPort.h); the sockets at ports given before
// stay open while looking, so the system offers others.
LoopbackListener bindAtFreshPort(std::optional<int> backlog) {
  std::vector<int> given;
  LoopbackListener listener;
  for (int attempt = 0; attempt < kFreshLoopbackAttempts; ++attempt) {
    listener = bindOnce(backlog);
    if (listener.fd < 0 || claimFreshLoopbackPort(listener.port)) break;
    given.push_back(listener.fd);
    listener = {};
  }
  for (const int fd : given) ::close(fd);
  return listener;
}

}  // namespace

LoopbackListener listenOnLoopback(int backlog) { return bindAtFreshPort(backlog); }

RefusingLoopbackPort::RefusingLoopbackPort() {
  const LoopbackListener bound = bindAtFreshPort(std::nullopt);
  fd_ = bound.fd;
  port_ = bound.port;
}

RefusingLoopbackPort::~RefusingLoopbackPort() {
  if (fd_ >= 0) ::close(fd_);
}

std::string RefusingLoopbackPort::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string readRequestHead(int fd) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  return head;
}

}  // namespace testsupport

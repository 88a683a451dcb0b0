#pragma once

// The agent's side of "/api/stream2" for the benchmarks that time what the app does with a stream frame: a plain
// socket on 127.0.0.1 whose stream the benchmark's own thread writes (each event one HTTP chunk, one write), so a
// frame is stamped the moment its bytes enter the socket and no thread of the harness stands between that write and
// the client. Any other request is answered 404.
//
//   DirectStreamAgent agent;
//   client.runVMStream("vm1", agent.baseURL());
//   agent.waitForStream(std::chrono::seconds(60));
//   agent.sendEvent(R"({"conversation_id":"c1",...})");

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DrevanKit/Store.h"
#include "TestSupport/LoopbackListener.h"

namespace orvek::bench {

class DirectStreamAgent {
 public:
  DirectStreamAgent() {
    const auto listener = testsupport::listenOnLoopback(8);
    if (listener.fd < 0) {
      std::fprintf(stderr, "the benchmark's agent cannot listen\n");
      std::abort();
    }
    listener_ = listener.fd;
    baseURL_ = "http://127.0.0.1:" + std::to_string(listener.port);
    acceptor_ = std::thread([this] { acceptConnections(); });
  }
  ~DirectStreamAgent() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    acceptor_.join();
    std::lock_guard lock(mutex_);
    for (int fd : connections_) ::close(fd);
  }
  const std::string& baseURL() const { return baseURL_; }

  // Waits until the client has opened the stream (its head is sent by then).
  bool waitForStream(std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    return opened_.wait_for(lock, timeout, [&] { return stream_ >= 0; });
  }
  // One event in one chunk and one write, from the calling thread.
  void sendEvent(const std::string& data) {
    const std::string event = "data: " + data + "\n\n";
    char size[32];
    std::snprintf(size, sizeof(size), "%zx\r\n", event.size());
    writeAll(size + event + "\r\n");
  }

 private:
  void writeAll(const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t n = ::send(stream_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return;
      at += static_cast<std::size_t>(n);
    }
  }
  void acceptConnections() {
    for (;;) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      const std::string head = testsupport::readRequestHead(fd);
      std::lock_guard lock(mutex_);
      connections_.push_back(fd);
      if (head.rfind("GET /api/stream2", 0) == 0 && stream_ < 0) {
        const std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
            "Transfer-Encoding: chunked\r\n\r\n";
        stream_ = fd;
        writeAll(reply);
        opened_.notify_all();
      } else {
        const std::string reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
    }
  }

  int listener_ = -1;
  std::string baseURL_;
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable opened_;
  std::vector<int> connections_;
  int stream_ = -1;
};

// The cache's VM `vmName`, running, whose agent is at `baseURL`, with its conversation `conversationID` (working or
// not), as a client that streams from the agent has them.
inline void seedStreamedConversation(DrevanKit::Store& store, const std::string& vmName, const std::string& baseURL,
                                     const std::string& conversationID, bool working) {
  DrevanWire::VM vm;
  vm.vmName = vmName;
  vm.status = "running";
  vm.drevanURL = baseURL;
  DrevanWire::Conversation conversation;
  conversation.conversationID = conversationID;
  conversation.userInitiated = true;
  store.seed({DrevanKit::TestSeedVM{vm, std::nullopt, false, 0}},
             {DrevanKit::TestSeedConversation{conversation, vmName, working, ""}}, {});
}

}  // namespace orvek::bench

#pragma once

// A WebSocket server on 127.0.0.1 (plain "ws://", one connection) that writes binary messages without pause from
// the moment the connection is open, as a busy server does. When the client's close frame arrives it writes the rest
// of what it was sending (`tailBytes` more), answers with its own close frame, ends its side and reads until the
// client ends the connection. It records whether that closing handshake finished: a client that closes its socket
// while data still arrives resets the connection, and the server then sees a dropped connection (1006).
//
//   testsupport::WritingWebSocketPeer peer;
//   ... connect to peer.url(), receive a message, close with 1001 ...
//   const auto outcome = peer.waitForEnd();   // outcome.closeCode == 1001 && outcome.clean

#include <QtCore/QUrl>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace testsupport {

class WritingWebSocketPeer {
 public:
  struct Outcome {
    bool ended = false;   // the connection is over (or the wait gave up when false)
    int closeCode = 0;    // the code of the client's close frame, 0 when none came
    bool clean = false;   // the close frames crossed and both sides ended the connection without a reset
    std::string failure;  // what went wrong otherwise
  };

  explicit WritingWebSocketPeer(std::size_t messageBytes = 64 * 1024, std::size_t tailBytes = 1 << 20);
  ~WritingWebSocketPeer();
  WritingWebSocketPeer(const WritingWebSocketPeer&) = delete;
  WritingWebSocketPeer& operator=(const WritingWebSocketPeer&) = delete;

  QUrl url() const;
  // Blocks until the connection is over (at most `seconds` of real time).
  Outcome waitForEnd(double seconds = 20);

 private:
  void serve();
  void finish(Outcome outcome);

  int listener_ = -1;
  std::uint16_t port_ = 0;
  const std::size_t messageBytes_;
  const std::size_t tailBytes_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Outcome outcome_;
  std::thread thread_;
};

}  // namespace testsupport

#pragma once

// Sends the frames of the realtime socket strictly one after another: each only after the previous send on the same
// socket has completed. Attaching a new socket (or detaching) starts a fresh chain, so frames for the new socket do
// not wait for the old one; frames already queued for the old socket still go to it, and their failures are not
// reported. send() may be called from any thread (the microphone's frames come from the audio engine's executor).
//
//   auto sender = std::make_shared<RealtimeWebSocketSender>(warn);
//   sender->attach(task);
//   sender->send(text, "session.update");
//   sender->detach();

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Platform/Net/WebSocketTask.h"

namespace orvek {

class RealtimeWebSocketSender : public std::enable_shared_from_this<RealtimeWebSocketSender> {
 public:
  // Receives "send error (<label>): <description>" on the main thread, for failures on the current socket only.
  using Warn = std::function<void(std::string line)>;

  explicit RealtimeWebSocketSender(Warn warn);

  void attach(std::shared_ptr<platform::WebSocketTask> task);
  void detach();
  // Queues one text frame; dropped silently without a socket.
  void send(std::string text, std::string label);

  std::uint64_t generation() const;

 private:
  struct Frame {
    std::string text;
    std::string label;
  };
  struct Chain {
    std::shared_ptr<platform::WebSocketTask> task;
    std::uint64_t generation = 0;
    std::deque<Frame> queue;
    bool inFlight = false;
  };

  void sendFrame(const std::shared_ptr<Chain>& chain, Frame frame);
  void reportSendError(const platform::UrlError& error, const std::string& label, std::uint64_t generation);

  Warn warn_;
  mutable std::mutex mutex_;
  std::shared_ptr<Chain> chain_;
  std::uint64_t generation_ = 0;
};

}  // namespace orvek

/*
 * Keeps one send in flight per chain: send() starts a frame or queues it, and each completion
 * starts the next. The mutex guards the current chain, the generation and each chain's queue and
 * flag; it is not held while a frame is handed to the task.
 */
#include "App/VoiceMode/RealtimeWebSocketSender.h"

#include "Platform/MainQueue.h"

namespace orvek {

RealtimeWebSocketSender::RealtimeWebSocketSender(Warn warn) : warn_(std::move(warn)) {}

void RealtimeWebSocketSender::attach(std::shared_ptr<platform::WebSocketTask> task) {
  std::lock_guard lock(mutex_);
  ++generation_;
  chain_ = std::make_shared<Chain>();
  chain_->task = std::move(task);
  chain_->generation = generation_;
}

void RealtimeWebSocketSender::detach() {
  std::lock_guard lock(mutex_);
  ++generation_;
  chain_.reset();
}

std::uint64_t RealtimeWebSocketSender::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

void RealtimeWebSocketSender::send(std::string text, std::string label) {
  std::shared_ptr<Chain> chain;
  {
    std::lock_guard lock(mutex_);
    if (!chain_ || !chain_->task) return;
    chain = chain_;
    if (chain->inFlight) {
      chain->queue.push_back({std::move(text), std::move(label)});
      return;
    }
    // Set under the same lock as the test above, so two threads cannot both start a send.
    chain->inFlight = true;
  }
  sendFrame(chain, {std::move(text), std::move(label)});
}

void RealtimeWebSocketSender::sendFrame(const std::shared_ptr<Chain>& chain, Frame frame) {
  // A pending send does not keep the sender alive; once it is gone, the remaining queue is not
  // sent. The sender must be owned by a shared_ptr for this to work.
  std::weak_ptr<RealtimeWebSocketSender> weak = weak_from_this();
  auto label = frame.label;
  chain->task->send(platform::WebSocketMessage::text(frame.text),
                    [weak, chain, label = std::move(label)](std::optional<platform::UrlError> error) {
                      auto self = weak.lock();
                      if (!self) return;
                      // A failed frame is reported, but the queue goes on.
                      if (error) self->reportSendError(*error, label, chain->generation);
                      std::optional<Frame> next;
                      {
                        std::lock_guard lock(self->mutex_);
                        if (chain->queue.empty()) {
                          chain->inFlight = false;
                        } else {
                          next = std::move(chain->queue.front());
                          chain->queue.pop_front();
                        }
                      }
                      if (next) self->sendFrame(chain, std::move(*next));
                    });
}

void RealtimeWebSocketSender::reportSendError(const platform::UrlError& error, const std::string& label,
                                              std::uint64_t generation) {
  {
    std::lock_guard lock(mutex_);
    // A failure from generation 1 is dropped once attach() has moved on to 2.
    if (generation != generation_) return;
  }
  if (!warn_) return;
  platform::postToMain([warn = warn_, line = "send error (" + label + "): " + error.description()] { warn(line); });
}

}  // namespace orvek

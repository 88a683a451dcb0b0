#pragma once

// The race between a WebSocket pong and a timeout behind ping(timeout:) of the terminal transports. The first
// resolve() wins; later ones find the race decided and do nothing. resolve() may be called from any thread; the
// waiting coroutine resumes on its own executor.

#include "Platform/AsyncChannel.h"
#include "Platform/Clock.h"

#include <memory>
#include <mutex>

namespace platform {
class WebSocketTask;
}

namespace orvek {

class PingRace {
 public:
  PingRace() : producer_(channel_.producer()) {}

  // Decides the race with `alive` unless it is already decided. True when this call decided it.
  bool resolve(bool alive) {
    {
      std::lock_guard lock(mutex_);
      if (resolved_) return false;
      resolved_ = true;
    }
    producer_.yield(alive);
    return true;
  }

  // Sends a ping on the task and races its pong (true; false when the pong handler reports an error) against a
  // timeout on the scheduler's continuous clock (false). The timeout is not withdrawn when the pong wins.
  static QCoro::Task<bool> race(std::shared_ptr<platform::WebSocketTask> task, platform::Duration timeout);

  // Waits for the winner. Call once.
  QCoro::Task<bool> wait() {
    auto value = co_await channel_.next();
    co_return value.value_or(false);
  }

 private:
  std::mutex mutex_;
  bool resolved_ = false;
  platform::AsyncChannel<bool> channel_;
  platform::AsyncChannel<bool>::Producer producer_;
};

}  // namespace orvek

#pragma once

// The conversation the user has on screen right now, if any: the app's one tracker (AppServices), written by the
// conversation screen when it shows or hides a conversation and read from any thread under its own lock.

#include <mutex>
#include <optional>
#include <string>

namespace orvek {

class ActiveConversationTracker {
 public:
  struct Target {
    std::string vmName;
    std::string conversationID;
    friend bool operator==(const Target&, const Target&) = default;
  };

  std::optional<Target> target() const {
    std::lock_guard lock(mutex_);
    return target_;
  }
  void setTarget(std::optional<Target> target) {
    std::lock_guard lock(mutex_);
    target_ = std::move(target);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<Target> target_;
};

}  // namespace orvek

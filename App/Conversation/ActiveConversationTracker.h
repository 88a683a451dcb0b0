#pragma once

// The conversation the user has on screen right now, if any: the app's one tracker (AppServices), written by the
// VM screen while its conversation pane is the one shown and read from any thread under its own lock. Views read
// its main-thread mirror (`openConversation()`), which re-evaluates them when the answer changes.
//
//   tracker.setNotificationSink([record](const auto& t) { PushClears::clear(record, t.vmName, t.conversationID); });
//   bool changed = tracker.setTarget(Target{"dev", "c1"});   // clears c1's shown notifications once
//   tracker.openConversation().isShowing("dev", "c1");       // main thread; observed

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/Observation.h"

namespace orvek {

class ActiveConversationTracker {
 public:
  struct Target {
    std::string vmName;
    std::string conversationID;
    friend bool operator==(const Target&, const Target&) = default;
  };

  // The observable mirror of the tracker for views; written on the main thread only.
  class OpenConversation {
   public:
    platform::Observed<std::optional<Target>> target;
    bool isShowing(const std::string& vmName, const std::string& conversationID) const {
      const auto& shown = target.get();
      return shown && shown->vmName == vmName && shown->conversationID == conversationID;
    }
  };

  // What clears the shown notifications of a conversation that came on screen (called off the lock, on the
  // setting thread; it is expected to return at once). None: nothing is cleared.
  using NotificationSink = std::function<void(const Target&)>;
  void setNotificationSink(NotificationSink sink) {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
  }

  std::optional<Target> target() const {
    std::lock_guard lock(mutex_);
    return target_;
  }
  // Any thread. Stores the target; when it changed, clears the new conversation's shown notifications and publishes
  // the value to the mirror: at once on the main thread, else one main-queue turn later with the value current then.
  // Returns whether the target changed.
  bool setTarget(std::optional<Target> target);

  // Main thread.
  OpenConversation& openConversation() { return mirror_; }
  const OpenConversation& openConversation() const { return mirror_; }

 private:
  mutable std::mutex mutex_;
  std::optional<Target> target_;
  NotificationSink sink_;
  OpenConversation mirror_;
};

}  // namespace orvek

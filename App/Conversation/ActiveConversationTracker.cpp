#include "App/Conversation/ActiveConversationTracker.h"

#include "Platform/MainQueue.h"

namespace orvek {

bool ActiveConversationTracker::setTarget(std::optional<Target> target) {
  NotificationSink sink;
  {
    std::lock_guard lock(mutex_);
    if (target_ == target) return false;
    target_ = target;
    sink = sink_;
  }
  if (target && sink) sink(*target);
  if (platform::isMainThread()) {
    mirror_.target.set(std::move(target));
  } else {
    // Publishes the value current when the turn runs, so quick calls from other threads end on the latest one.
    platform::postToMain([this] { mirror_.target.set(this->target()); });
  }
  return true;
}

}  // namespace orvek

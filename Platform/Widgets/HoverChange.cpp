/*
 * Keeps at most one task queued, with a flag that turns further requests away.
 */
#include "Platform/Widgets/HoverChange.h"

#include "Platform/MainQueue.h"

namespace platform {

HoverChange::HoverChange(std::function<void()> apply) : apply_(std::move(apply)) {}

void HoverChange::request() {
  assertMainThread();
  if (pending_) return;
  pending_ = true;
  postToMain(tasks_.bind([this] {
    // Cleared first, so a request made inside `apply_` queues another turn.
    pending_ = false;
    apply_();
  }));
}

}  // namespace platform

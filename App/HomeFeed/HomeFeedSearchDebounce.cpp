/*
 * Restarts one timer on each text change; clearing the text applies it within the call and leaves
 * no timer running.
 */
#include "App/HomeFeed/HomeFeedSearchDebounce.h"

#include "Platform/MainQueue.h"

namespace orvek {

void HomeFeedSearchDebounce::textChanged(const std::string& text) {
  timer_.reset();
  if (text.empty()) {
    if (apply_) apply_(text);
    return;
  }
  timer_ = clock_.schedule(platform::seconds(kDelaySeconds), platform::mainExecutor(), [apply = apply_, text] {
    if (apply) apply(text);
  });
}

}  // namespace orvek

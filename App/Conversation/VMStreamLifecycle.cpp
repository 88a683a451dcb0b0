/*
 * Ends a background grace by stopping the timer and then closing the platform task; both fields
 * are cleared, so a second cancel() does nothing.
 */
#include "App/Conversation/VMStreamLifecycle.h"

namespace orvek {

BackgroundStreamGrace::BackgroundStreamGrace(double seconds, BeginBackgroundTask begin, EndBackgroundTask end)
    : seconds(seconds), beginBackgroundTask(std::move(begin)), endBackgroundTask(std::move(end)) {}

BackgroundStreamGrace::BackgroundStreamGrace()
    : BackgroundStreamGrace(
          25.0, [](const std::function<void()>&) -> std::int64_t { return 0; }, [](std::int64_t) {}) {}

void BackgroundStreamGrace::cancel() {
  if (timer.isValid()) {
    timer.cancel();
    timer = platform::TaskHandle<>();
  }
  // The optional says whether a task is open, so an id of 0 still gets closed.
  if (taskID) {
    endBackgroundTask(*taskID);
    taskID.reset();
  }
}

}  // namespace orvek

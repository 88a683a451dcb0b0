#pragma once

// The background grace period of the VM event streams: how long they may stay alive after the app leaves the
// foreground, the hooks that open and close a platform background task, and the timer that ends the grace. The home
// feed ends a grace with cancel() when the app becomes active again, and asks hasTimer() first to learn whether it
// came back within one. Main thread.

#include <cstdint>
#include <functional>
#include <optional>

#include "Platform/Cancellation.h"

namespace orvek {

class BackgroundStreamGrace {
 public:
  using BeginBackgroundTask = std::function<std::int64_t(std::function<void()> expiry)>;
  using EndBackgroundTask = std::function<void(std::int64_t)>;

  BackgroundStreamGrace(double seconds, BeginBackgroundTask begin, EndBackgroundTask end);
  // The app's grace: 25 s, a begin hook that answers 0 and an end hook that does nothing (the program entry makes one
  // for AppServices::backgroundStreamGrace).
  BackgroundStreamGrace();

  const double seconds;
  const BeginBackgroundTask beginBackgroundTask;
  const EndBackgroundTask endBackgroundTask;
  platform::TaskHandle<> timer;  // empty while no grace runs
  std::optional<std::int64_t> taskID;
  std::int64_t generation = 0;

  bool hasTimer() const { return timer.isValid(); }
  // Stops the grace timer and closes the background task, when either is set.
  void cancel();
};

}  // namespace orvek

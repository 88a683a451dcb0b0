#pragma once

// The watchdog of the home feed's navigation stack. It keeps at most one watch; a watch splits the time since it
// was armed into responsive and stalled time by the gaps between clock readings (a gap within the tick interval plus
// its slack is the main thread running, a longer one the main thread blocked). Cancelling a watch after its deadline
// leaves the stack alone and reports a suppressed recovery to the remote log.
//
//   NavStackHealthMonitor monitor(scheduler);   // its media clock and main-thread timers, and the remote log
//   monitor.cancelWatch();                // the feed's go-home action, first
//
// Nothing in the app arms a watch yet, so cancelWatch() only advances the token; tests open one with openWatch().
// Main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "Platform/Observation.h"

namespace platform {
class Scheduler;
}

namespace orvek {

class NavStackHealthMonitor {
 public:
  struct Watch {
    std::string id;  // the watched navigation's target
    std::int64_t token = 0;
    double armedAt = 0;
    std::optional<std::int64_t> depthAtArm;
    double lastTick = 0;
    double responsiveElapsed = 0;
    double stalledSeconds = 0;
    double healthyRun = 0;
  };

  using Clock = std::function<double()>;
  using Scheduler = std::function<void(double delay, std::function<void()> action)>;
  using DepthProvider = std::function<std::optional<std::int64_t>()>;
  using Warn = std::function<void(const std::string& message, const std::map<std::string, std::string>& attributes)>;

  static constexpr const char* warningMessage = "nav-stack wedge recovery suppressed";

  // The media clock and the main-thread timers of `clock` (which must outlive the monitor); defaults: no depth and
  // RemoteLog::warn.
  explicit NavStackHealthMonitor(platform::Scheduler& clock, DepthProvider navigationDepth = {}, Warn warn = {});
  // `now` is required (std::invalid_argument without it); defaults: the main queue, no depth and RemoteLog::warn.
  NavStackHealthMonitor(Clock now, Scheduler scheduleOnMain, DepthProvider navigationDepth = {}, Warn warn = {});

  platform::Observed<std::int64_t> stackGeneration{0};
  platform::Observed<std::int64_t> suppressedRecoveryCount{0};

  const double timeout = 1.0;
  const double pollInterval = 0.1;
  const double tickSlack = 0.05;
  const double minHealthyRunSeconds = 0.2;
  const double maxWatchSeconds = 8.0;

  const std::optional<Watch>& watch() const { return watch_; }
  std::int64_t armedToken() const { return armedToken_; }

  // Closes the open watch (if any) with a last tick and reports it when it ran past its deadline; always clears the
  // watch and advances the token.
  void cancelWatch();

  // Tests: opens a watch as an arming side would.
  void openWatchForTesting(Watch watch) { watch_ = std::move(watch); }

  // The warning's attributes for a watch (times in whole milliseconds, halves away from zero).
  static std::map<std::string, std::string> attributes(const Watch& w, const std::string& reason, double wallSeconds,
                                                       std::int64_t suppressedTotal);

 private:
  void reportSuppressed(const Watch& w, const std::string& reason);

  Clock now_;
  Scheduler scheduleOnMain_;
  DepthProvider navigationDepth_;
  Warn warn_;
  std::optional<Watch> watch_;
  std::int64_t armedToken_ = 0;
};

}  // namespace orvek

/*
 * Settles an open navigation watch when it is cancelled and turns a late one into a remote-log
 * warning. Both constructors funnel into one that fills in missing callbacks, so later code can
 * call them unchecked. Cancelling books the time since the last tick on a copy of the watch,
 * compares wall time with the deadline, and passes the copy on to be counted and worded as
 * attributes.
 */
#include "App/Diagnostics/NavStackHealthMonitor.h"

#include <stdexcept>
#include <cmath>

#include "App/Networking/RemoteLog.h"
#include "Platform/MainQueue.h"
#include "Platform/Scheduler.h"

namespace orvek {

namespace {

std::string millisecondsText(double seconds) { return std::to_string(std::llround(seconds * 1000.0)); }

}  // namespace

// The closure holds `clock` by reference. An empty depth provider or warning callback passes
// through and gets its default in the constructor below.
NavStackHealthMonitor::NavStackHealthMonitor(platform::Scheduler& clock, DepthProvider navigationDepth, Warn warn)
    : NavStackHealthMonitor(
          [&clock] { return clock.mediaTime(); },
          [&clock](double delay, std::function<void()> action) {
            clock.schedule(platform::seconds(delay), platform::mainExecutor(), [action = std::move(action)] {
              platform::assertMainThread();
              action();
            });
          },
          std::move(navigationDepth), std::move(warn)) {}

NavStackHealthMonitor::NavStackHealthMonitor(Clock now, Scheduler scheduleOnMain, DepthProvider navigationDepth,
                                             Warn warn)
    : now_(std::move(now)),
      scheduleOnMain_(scheduleOnMain ? std::move(scheduleOnMain)
                                     : Scheduler([](double delay, std::function<void()> action) {
                                         platform::postToMainAfter(platform::seconds(delay), [action] {
                                           platform::assertMainThread();
                                           action();
                                         });
                                       })),
      navigationDepth_(navigationDepth ? std::move(navigationDepth)
                                       : DepthProvider([] { return std::optional<std::int64_t>(); })),
      warn_(warn ? std::move(warn) : Warn([](const std::string& message, const std::map<std::string, std::string>& a) {
        RemoteLog::warn(message, RemoteLog::Attributes(a.begin(), a.end()));
      })) {
  // The clock is the one callback without a fallback, so an empty one fails here instead of at the
  // first cancel.
  if (!now_) throw std::invalid_argument("NavStackHealthMonitor: no clock");
}

void NavStackHealthMonitor::cancelWatch() {
  platform::assertMainThread();
  if (watch_) {
    Watch w = *watch_;
    const double t = now_();
    const double dt = t - w.lastTick;
    // A clock that stood still or went back adds nothing to either total.
    if (dt > 0) {
      w.lastTick = t;
      if (dt <= pollInterval + tickSlack) {
        w.responsiveElapsed += dt;
        w.healthyRun += dt;
      } else {
        // A long gap still counts one poll interval as responsive: 0.5 s becomes 0.1 s responsive
        // and 0.4 s stalled, and the healthy run restarts from zero.
        w.responsiveElapsed += pollInterval;
        w.stalledSeconds += dt - pollInterval;
        w.healthyRun = 0;
      }
    }
    // Wall time decides, stalls included, and exactly 1.0 s already counts as late.
    if (now_() - w.armedAt >= timeout) reportSuppressed(w, "cancelled_after_deadline");
  }
  watch_.reset();
  // Advances even when no watch was open, so a token read earlier no longer equals the current
  // one.
  ++armedToken_;
}

std::map<std::string, std::string> NavStackHealthMonitor::attributes(const Watch& w, const std::string& reason,
                                                                     double wallSeconds,
                                                                     std::int64_t suppressedTotal) {
  return {{"target", w.id},
          {"outcome", "suppressed"},
          {"reason", reason},
          {"main_stall_ms", millisecondsText(w.stalledSeconds)},
          {"responsive_ms", millisecondsText(w.responsiveElapsed)},
          {"wall_ms", millisecondsText(wallSeconds)},
          {"suppressed_total", std::to_string(suppressedTotal)}};
}

void NavStackHealthMonitor::reportSuppressed(const Watch& w, const std::string& reason) {
  // Counted before the warning is built, so the first one carries a total of 1.
  suppressedRecoveryCount.set(suppressedRecoveryCount.peek() + 1);
  const double wall = now_() - w.armedAt;
  warn_(warningMessage, attributes(w, reason, wall, suppressedRecoveryCount.peek()));
}

}  // namespace orvek

#pragma once

// Counts how often the bodies of selected views are evaluated (a debugging aid shown by the connection-diagnostics
// overlay), and the periodic report of the performance statistics to the remote log.
//
//   auto& counters = *services.diagnostics.reevalCounters;   // the app's counters (AppServices)
//   counters.bump("ChatBubbleRow");                 // in a view's body: one boolean read while counting is off
//   auto rows = counters.stats(0.5);               // rates recomputed at most every 0.5 s, fastest first
//
// Counting is off until the conversation screen turns it on. Totals saturate at the largest 64-bit value instead
// of stopping the program. Times are read from the scheduler's media clock.

#include <QCoroTask>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "App/Networking/RemoteInfoSink.h"
#include "Platform/Cancellation.h"
#include "Platform/Net/AppContext.h"

namespace orvek {

class ReevalCounters {
 public:
  struct Stat {
    std::string name;
    std::int64_t total = 0;
    double perSecond = 0;
    friend bool operator==(const Stat&, const Stat&) = default;
  };

  // What the periodic report reads and where it goes.
  struct ReportSources {
    // Returns the number of Markdown parses that ran on the main thread since the last call, and clears it.
    std::function<std::int64_t()> takeMainThreadParses;
    // The remote log's info().
    RemoteInfoSink remoteInfo;
  };

  static constexpr double kReportIntervalSeconds = 60;

  // Starts with empty tables; the sample clock starts now.
  // `platform` gives the media clock of the samples (the app's services; default: the process's own).
  explicit ReevalCounters(platform::AppContext platform = {});
  ReevalCounters(const ReevalCounters&) = delete;
  ReevalCounters& operator=(const ReevalCounters&) = delete;

  // The nine registered view names, in display order ("QueuedGhostsRow" enters the table when first counted).
  static const std::vector<std::string_view>& countedViewNames();

  // Written on the main thread only; read without a lock by every counted view.
  void setEnabled(bool enabled) { enabled_.store(enabled, std::memory_order_relaxed); }
  bool isEnabled() const { return enabled_.load(std::memory_order_relaxed); }

  // One evaluation of the named view's body; nothing while counting is off.
  void bump(std::string_view name);
  // Gives every name without a total the total 0; existing totals are kept.
  void registerNames(const std::vector<std::string_view>& names);
  // Totals and rates since the previous full sample. Within `minInterval` seconds of it only the totals of the
  // previous list are refreshed (same order, same rates).
  std::vector<Stat> stats(double minInterval);
  // Empties every table; the next sample measures from now.
  void reset();

  // Every 60 seconds on the scheduler's clock: sends "[perf] " + the performance statistics summary (cleared) with
  // the main-thread Markdown parse count to the remote log. Runs until `cancellation` fires; a cancelled wait still
  // makes one last report. Runs on the main thread.
  static QCoro::Task<void> logPeriodically(ReportSources sources, platform::CancellationToken cancellation);

 private:
  platform::AppContext platform_;
  std::atomic<bool> enabled_{false};
  mutable std::mutex lock_;
  std::map<std::string, std::int64_t, std::less<>> totals_;
  std::map<std::string, std::int64_t, std::less<>> lastTotals_;
  double lastSampleTime_;
  std::vector<Stat> cachedStats_;
};

}  // namespace orvek

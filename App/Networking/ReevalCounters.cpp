/*
 * Keeps running totals by name and turns them into growth rates by comparing them with a copy
 * taken at the previous full sample. One mutex guards both tables, the sample time and the cached
 * list, so bumps and samples may come from different threads. The report loop at the end is
 * separate and uses none of this state.
 */
#include "App/Networking/ReevalCounters.h"

#include <algorithm>

#include "Platform/Numeric.h"
#include "Platform/Perf.h"
#include "Platform/Scheduler.h"

namespace orvek {

ReevalCounters::ReevalCounters(platform::AppContext platform)
    : platform_(std::move(platform)), lastSampleTime_(platform_.mediaTime()) {}

const std::vector<std::string_view>& ReevalCounters::countedViewNames() {
  static const std::vector<std::string_view> names = {
      "ChannelView",    "VirtualMessageList", "MacVirtualMessageList", "StreamingPreviewRow", "InputBarView",
      "ComposerRow",    "MessageGroupView",   "ChatBubbleRow",         "FormattedText",
  };
  return names;
}

void ReevalCounters::bump(std::string_view name) {
  if (!isEnabled()) return;
  std::lock_guard lock(lock_);
  auto it = totals_.find(name);
  // The lookup takes the view as it is; a string is built only for a name's first count.
  if (it == totals_.end()) it = totals_.emplace(std::string(name), 0).first;
  it->second = platform::saturatingAdd(it->second, std::int64_t{1});
}

void ReevalCounters::registerNames(const std::vector<std::string_view>& names) {
  std::lock_guard lock(lock_);
  for (auto name : names) {
    if (totals_.find(name) == totals_.end()) totals_.emplace(std::string(name), 0);
  }
}

std::vector<ReevalCounters::Stat> ReevalCounters::stats(double minInterval) {
  const double now = platform_.mediaTime();
  std::lock_guard lock(lock_);
  const double elapsed = now - lastSampleTime_;
  // After a reset the cached list is empty, so a full sample runs even inside the interval.
  if (elapsed < minInterval && !cachedStats_.empty()) {
    for (auto& stat : cachedStats_) {
      if (auto it = totals_.find(stat.name); it != totals_.end()) stat.total = it->second;
    }
    return cachedStats_;
  }
  std::vector<Stat> sampled;
  sampled.reserve(totals_.size());
  for (const auto& [name, total] : totals_) {
    const auto previous = lastTotals_.find(name);
    const std::int64_t grown =
        platform::saturatingSub(total, previous == lastTotals_.end() ? std::int64_t{0} : previous->second);
    // A total grown from 100 to 130 in 2 s gives 15 per second. The clock is read before the lock,
    // so another thread's sample can leave elapsed at zero or below; the rate is then 0.
    sampled.push_back(Stat{name, total, elapsed > 0 ? static_cast<double>(grown) / elapsed : 0.0});
  }
  std::sort(sampled.begin(), sampled.end(), [](const Stat& a, const Stat& b) {
    if (a.perSecond != b.perSecond) return a.perSecond > b.perSecond;
    return a.name < b.name;
  });
  lastTotals_ = totals_;
  lastSampleTime_ = now;
  cachedStats_ = sampled;
  return sampled;
}

void ReevalCounters::reset() {
  const double now = platform_.mediaTime();
  std::lock_guard lock(lock_);
  totals_.clear();
  lastTotals_.clear();
  cachedStats_.clear();
  lastSampleTime_ = now;
}

QCoro::Task<void> ReevalCounters::logPeriodically(ReportSources sources, platform::CancellationToken cancellation) {
  while (!cancellation.isCancelled()) {
    try {
      co_await platform::sleep(platform::seconds(kReportIntervalSeconds), cancellation);
    } catch (const platform::CancellationError&) {
      // Cancelled while waiting: the statistics gathered so far still go out once.
    }
    // Taken every round, even when nothing is sent, so a report counts only the parses since the
    // previous round.
    const std::int64_t parses = sources.takeMainThreadParses ? sources.takeMainThreadParses() : 0;
    const std::string summary = platform::Perf::Stats::shared().snapshotAndReset();
    if (!summary.empty() && sources.remoteInfo) {
      sources.remoteInfo("[perf] " + summary, {{"kind", "perf-stats"}, {"md_main_parses", std::to_string(parses)}});
    }
  }
}

}  // namespace orvek

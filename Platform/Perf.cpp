/*
 * Collects durations per label, and hangs separately, in a table under a lock, writes timings to
 * the log, and passes signpost events to an optional handler. Durations enter the table through
 * record and recordHang; finish and logIfSlow write to the log and leave the table alone. The slow
 * threshold and the handler are atomics, read without that lock.
 */
#include "Platform/Perf.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <limits>
#include <vector>

#include "Platform/Numeric.h"
#include "Platform/Logging.h"
#include "Platform/Scheduler.h"
#include "Platform/Text.h"

namespace platform::Perf {
namespace {

std::atomic<double> gSlowThreshold{0.005};
std::atomic<SignpostHandler> gSignpostHandler{nullptr};

std::int64_t milliseconds(double seconds) {
  return platform::saturatingInt64(seconds * 1000);  // truncation toward zero
}

// The first snprintf only measures; the second writes the text, its terminator landing on the
// string's own. A negative length gives an empty string. Arguments must match the conversions
// exactly, hence the long long casts at the callers.
std::string format(const char* fmt, auto... args) {
  const int n = std::snprintf(nullptr, 0, fmt, args...);
  std::string out(static_cast<std::size_t>(std::max(n, 0)), '\0');
  std::snprintf(out.data(), out.size() + 1, fmt, args...);
  return out;
}

}  // namespace

const platform::Logger& log() {
  static const platform::Logger logger("perf");
  return logger;
}

// Release pairs with the acquire load in signpost, so the handler sees what was set up before it
// was installed.
void setSignpostHandler(SignpostHandler handler) { gSignpostHandler.store(handler, std::memory_order_release); }

double slowThresholdSeconds() { return gSlowThreshold.load(std::memory_order_relaxed); }
void setSlowThresholdSeconds(double seconds) { gSlowThreshold.store(seconds, std::memory_order_relaxed); }

Stats& Stats::shared() {
  static Stats instance;
  return instance;
}

void Stats::record(std::string_view label, double seconds) {
  std::lock_guard guard(lock_);
  auto it = data_.find(label);
  // A std::string is built only for a label not seen before.
  if (it == data_.end()) it = data_.emplace(std::string(label), Entry{}).first;
  Entry& e = it->second;
  if (e.count < std::numeric_limits<std::int64_t>::max()) ++e.count;  // saturates instead of trapping
  e.total += seconds;
  if (e.max <= seconds) e.max = seconds;
}

void Stats::recordHang(double seconds) {
  std::lock_guard guard(lock_);
  if (hangs_.count < std::numeric_limits<std::int64_t>::max()) ++hangs_.count;
  hangs_.total += seconds;
  hangs_.max = std::max(seconds, hangs_.max);
}

// Reads the table without locking, so the caller must hold lock_.
std::string Stats::summaryLocked() const {
  std::string out = format("hangs: count=%lld total=%.0fms max=%.0fms", static_cast<long long>(hangs_.count),
                           hangs_.total * 1000, hangs_.max * 1000);
  std::vector<std::pair<std::string, Entry>> rows(data_.begin(), data_.end());
  // The map delivers rows in label order, and the stable sort keeps that order among equal totals.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second.total > b.second.total; });
  for (const auto& [label, e] : rows) {
    out += '\n';
    out += label;
    // Counts graphemes, not bytes, so accented labels line up: a width of 10 gets 34 spaces of
    // padding, 44 or more gets none.
    const std::size_t width = platform::graphemeCount(label);
    if (width < 44) out.append(44 - width, ' ');
    out += ' ';
    const double avg = e.count > 0 ? e.total / static_cast<double>(e.count) * 1000 : 0;
    out += format("count=%-5lld total=%6.0fms avg=%5.1fms max=%5.0fms", static_cast<long long>(e.count), e.total * 1000,
                  avg, e.max * 1000);
  }
  return out;
}

std::string Stats::snapshot() {
  std::lock_guard guard(lock_);
  return summaryLocked();
}

// Text and clearing share one lock, so a concurrent record lands in this summary or the next,
// never between them.
std::string Stats::snapshotAndReset() {
  std::lock_guard guard(lock_);
  std::string text = summaryLocked();
  data_.clear();
  hangs_ = Entry{};
  return text;
}

std::map<std::string, Stats::Entry, std::less<>> Stats::totals() {
  std::lock_guard guard(lock_);
  return data_;
}

void Stats::reset() {
  std::lock_guard guard(lock_);
  data_.clear();
  hangs_ = Entry{};
}

std::string dump() { return Stats::shared().snapshot(); }

namespace detail {

void signpost(SignpostEvent::Type type, std::string_view name) {
  // Loaded once, so a handler removed meanwhile cannot turn null between test and call.
  if (auto handler = gSignpostHandler.load(std::memory_order_acquire)) handler(SignpostEvent{type, name, {}});
}

std::int64_t nowNanoseconds() { return platform::Scheduler::shared().now().nanoseconds; }

// The start must come from nowNanoseconds, as both ends need the same clock.
double secondsSince(std::int64_t startNanoseconds) {
  const auto now = platform::ContinuousInstant::fromNanoseconds(nowNanoseconds());
  return platform::toSeconds(now - platform::ContinuousInstant::fromNanoseconds(startNanoseconds));
}

void logIfSlow(std::string_view name, double elapsed) {
  // Compares untruncated seconds, inclusively: at a threshold of 0.005, 5 ms is logged and 4.9 ms
  // is not.
  if (elapsed >= slowThresholdSeconds()) log().info(platform::formatInterval(name, milliseconds(elapsed)));
}

void finish(std::string_view name, double elapsed, const std::string* detailText) {
  // Null means no detail; an empty string is still passed on as one.
  if (detailText) {
    log().info(platform::formatInterval(name, milliseconds(elapsed), *detailText));
  } else {
    log().info(platform::formatInterval(name, milliseconds(elapsed)));
  }
}

}  // namespace detail
}  // namespace platform::Perf

#pragma once

// Keeping Markdown parsing off the main thread.
//
// MarkdownParseAudit counts cache misses that lead to a parse, and logs each one that happens on the main thread.
//
// MarkdownRepair is the background repair: a view that finds a cache empty draws plain text, calls
// enqueue(key, warm) and, when that answers true, observes the key's token (tokens().observe(key)) while it renders.
// One worker runs the queued work one job at a time in first-queued order; finished keys are handed to the main
// thread in one delivery per main-queue turn, which bumps each key's token once so its views render again. A key
// that finished less than two seconds ago is refused (false), so a parse that fills nothing cannot loop.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Platform/Clock.h"
#include "Platform/Observation.h"

namespace platform {
class Scheduler;
class SerialExecutor;
}

namespace orvek {

class MarkdownParseAudit {
 public:
  // Counts a miss; on the main thread also counts it there and writes an error to the "perf" log.
  void recordMiss();
  std::int64_t mainThreadMisses() const;
  std::int64_t totalMisses() const;
  // The periodic performance report: the main-thread count, then both counters back to 0. A main-thread miss
  // recorded meanwhile is in this answer or in the next one, never lost.
  std::int64_t takeMainThreadMisses();

 private:
  mutable std::mutex mainLock_;
  std::int64_t mainThreadMisses_ = 0;
  mutable std::mutex totalLock_;
  std::int64_t totalMisses_ = 0;
};

// One key's repair signal; main thread only.
class MarkdownRepairToken {
 public:
  platform::Observed<std::int64_t> generation{0};
};

class MarkdownRepairTokens {
 public:
  // Makes the rendering view depend on the key's token (created with generation 0 when missing).
  void observe(const std::string& key);
  // Wakes the views of the finished keys; their tokens are dropped.
  void bump(const std::vector<std::string>& keys);

  bool hasToken(const std::string& key) const { return tokens_.count(key) != 0; }
  std::shared_ptr<MarkdownRepairToken> token(const std::string& key) const;

 private:
  std::unordered_map<std::string, std::shared_ptr<MarkdownRepairToken>> tokens_;
};

// Whether a repair stamped at `repairedAt` is recent at `now` (both nanoseconds of the uptime clock): less than two
// seconds old, the difference taken as unsigned, so a stamp later than `now` is not recent.
constexpr bool isRecentRepair(std::uint64_t now, std::uint64_t repairedAt) {
  return now - repairedAt < 2'000'000'000ULL;
}

class MarkdownRepair {
 public:
  // Keys that finished within this time are refused.
  static constexpr std::int64_t kRefusalNanoseconds = 2'000'000'000;
  // lastRepaired is pruned to the last two seconds once it holds this many keys.
  static constexpr std::size_t kPruneAt = 513;

  // The continuous clock the two seconds are read on, from any thread.
  using Clock = std::function<platform::ContinuousInstant()>;

  explicit MarkdownRepair(Clock clock);
  // On the scheduler's continuous clock.
  explicit MarkdownRepair(platform::Scheduler& clock);
  ~MarkdownRepair();
  MarkdownRepair(const MarkdownRepair&) = delete;
  MarkdownRepair& operator=(const MarkdownRepair&) = delete;

  // Any thread. True when the key is queued now or already was (the new work is then dropped); false when the key
  // finished less than two seconds ago.
  bool enqueue(const std::string& key, std::function<void()> warm);

  // Main thread.
  MarkdownRepairTokens& tokens() { return *tokens_; }

  std::int64_t completed() const;
  std::size_t lastRepairedCount() const;

 private:
  struct Core;
  std::shared_ptr<MarkdownRepairTokens> tokens_;
  std::shared_ptr<Core> core_;
  std::unique_ptr<platform::SerialExecutor> worker_;
};

}  // namespace orvek

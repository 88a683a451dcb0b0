#pragma once

// The chart series of the usage sheet, reduced from a report and its cost stack to plain primitives on one
// horizontal axis: stacked context bands per category, stacked running totals per cost segment, per-call bars,
// cache-miss markers and compaction rules. Area series draw at most one call per column of 360 plus range ends.

#include <cstdint>
#include <set>
#include <string_view>
#include <vector>

#include "App/Conversation/ContextUsageReport.h"
#include "App/Conversation/UsageSpend.h"

namespace orvek {

enum class UsageAxis { calls, time };
std::string_view usageAxisRaw(UsageAxis axis);  // "calls", "time"

struct UsageGraphData {
  struct Band {
    std::int64_t id = 0;
    double x = 0;
    double lo = 0;
    double hi = 0;
    std::int64_t series = 0;  // 64 × range index + category (or segment) index
    UsageColor color;
    friend bool operator==(const Band&, const Band&) = default;
  };
  struct Bar {
    std::int64_t id = 0;
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    UsageColor color;
    friend bool operator==(const Bar&, const Bar&) = default;
  };
  struct Rule {
    std::int64_t id = 0;  // index of the compaction in the timeline
    double x = 0;
    UsageColor color;
    friend bool operator==(const Rule&, const Rule&) = default;
  };

  static constexpr std::int64_t kColumns = 360;

  XLayout layout;
  std::vector<Band> context;
  double contextMax = 0;
  std::vector<Band> cumulative;
  double cumulativeMax = 0;
  std::vector<Bar> bars;
  double barsMax = 0;
  std::vector<double> misses;
  std::vector<Rule> compactions;
  bool weighted = false;

  UsageGraphData() = default;
  UsageGraphData(const ContextUsageReport& report, const CostStack& stack, UsageAxis axis);

  // Consecutive inclusive ranges covering 0...count-1, a new one starting at each boundary.
  static std::vector<CallRange> ranges(const std::set<std::int64_t>& splitAt, std::int64_t count);

  friend bool operator==(const UsageGraphData&, const UsageGraphData&) = default;
};

// The colours of the two compaction kinds' rules.
UsageColor inPlaceCompactionColor();
UsageColor generationCompactionColor();

}  // namespace orvek

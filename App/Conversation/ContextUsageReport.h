#pragma once

// The usage report of one conversation, computed off the main thread from its message snapshots, and the geometry
// that places its calls on the graphs' horizontal axis: by call index or by time with turns, the sampling of calls
// when there are more than drawable columns, and the grouping of calls into per-call bars.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "App/Conversation/ContextComposition.h"
#include "App/Conversation/UsageLedger.h"
#include "ChatModel/ContextTimeline.h"

namespace orvek {

struct ContextUsageReport {
  ContextTimeline timeline;
  UsageLedger ledger;
  std::vector<CompositionPoint> composition;
  std::vector<ContextCategory> categories;
  std::vector<PromptReading> readings;

  static ContextUsageReport build(const std::vector<MessageSnapshot>& messages);

  // (model, url) of the entries, then of the side-call rows; the first pair of each non-empty model name.
  std::vector<std::pair<std::string, std::optional<std::string>>> modelsToPrice() const;

  friend bool operator==(const ContextUsageReport&, const ContextUsageReport&) = default;
};

// An inclusive range of call indices.
struct CallRange {
  std::int64_t first = 0;
  std::int64_t last = 0;
  friend bool operator==(const CallRange&, const CallRange&) = default;
};

struct XLayout {
  std::vector<double> xs;       // one position in 0...1 per call
  std::vector<CallRange> turns;  // the calls of each turn, covering all calls
  double active = 0;            // active seconds (time layout only)

  static XLayout calls(std::int64_t count);
  static XLayout time(const std::vector<UsageEntry>& entries);
  // Ascending call indices to draw: every call when they fit the columns, else the largest value of each column
  // plus both ends of every range.
  static std::vector<std::int64_t> sampledIndices(const std::vector<double>& xs, const std::vector<CallRange>& ranges,
                                                  const std::vector<double>& values, std::int64_t columns);

  friend bool operator==(const XLayout&, const XLayout&) = default;
};

// Consecutive calls that share one bar slot; `call` is the one with the largest value.
struct DeltaBar {
  std::int64_t call = 0;
  std::int64_t first = 0;
  std::int64_t count = 0;
  double left = 0;
  double right = 0;

  static std::vector<DeltaBar> bars(const std::vector<double>& xs, const std::vector<double>& values, double minWidth,
                                    double maxWidth);

  friend bool operator==(const DeltaBar&, const DeltaBar&) = default;
};

}  // namespace orvek

/*
 * Derives the usage figures from one list of message snapshots, then works out where each model
 * call sits on a horizontal axis from 0 to 1. The report comes first, because its ledger entries
 * feed the prompt readings and the models to price. Both layouts yield ascending positions plus
 * turn ranges; sampling and bar grouping take such positions with a parallel list of values, where
 * a missing value counts as 0.
 */
#include "App/Conversation/ContextUsageReport.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace orvek {

ContextUsageReport ContextUsageReport::build(const std::vector<MessageSnapshot>& messages) {
  ContextUsageReport report;
  report.timeline = ContextTimeline(messages);
  report.ledger = UsageLedger::build(messages);
  report.composition = ContextComposition::build(messages);
  report.categories = ContextComposition::categories(report.composition);
  report.readings = PromptReading::readings(report.ledger.entries);
  return report;
}

std::vector<std::pair<std::string, std::optional<std::string>>> ContextUsageReport::modelsToPrice() const {
  std::vector<std::pair<std::string, std::optional<std::string>>> out;
  std::set<std::string> seen;
  auto offer = [&](const std::optional<std::string>& model, const std::optional<std::string>& url) {
    // The insert doubles as the duplicate test. Entries are offered before side-call rows, so a
    // model found in both keeps the entry's URL, even when that is absent.
    if (!model || model->empty() || !seen.insert(*model).second) return;
    out.emplace_back(*model, url);
  };
  for (const auto& e : ledger.entries) offer(e.model, e.url);
  for (const auto& row : ledger.otherRows) offer(row.model, row.url);
  return out;
}

XLayout XLayout::calls(std::int64_t count) {
  XLayout layout;
  if (count <= 0) return layout;
  if (count == 1) {
    layout.xs = {0.5};
    layout.turns = {{0, 0}};
    return layout;
  }
  layout.xs.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) layout.xs.push_back(static_cast<double>(i) / static_cast<double>(count - 1));
  layout.turns = {{0, count - 1}};
  return layout;
}

XLayout XLayout::time(const std::vector<UsageEntry>& entries) {
  XLayout layout;
  const auto n = static_cast<std::int64_t>(entries.size());
  if (n == 0) return layout;
  if (n == 1) {
    layout.xs = {0.5};
    layout.turns = {{0, 0}};
    return layout;
  }
  std::int64_t start = 0;
  // A turn closes just before the next call that starts one. The first call's flag is not looked
  // at, so the ranges cover every call even if it is unset.
  for (std::int64_t i = 1; i < n; ++i) {
    if (entries[static_cast<std::size_t>(i)].startsTurn) {
      layout.turns.push_back({start, i - 1});
      start = i;
    }
  }
  layout.turns.push_back({start, n - 1});

  // h[i] is the time leading up to call i. Idle time between turns is left out: a turn's first
  // call counts from its turn start, or as 0 when that is unknown.
  std::vector<double> h(static_cast<std::size_t>(n), 0.0);
  const platform::Instant distantPast = UsageEntry{}.timestamp;
  for (const auto& turn : layout.turns) {
    const auto& k = entries[static_cast<std::size_t>(turn.first)];
    if (k.turnStart) {
      const platform::Instant previous =
          turn.first == 0 ? distantPast : entries[static_cast<std::size_t>(turn.first - 1)].timestamp;
      // Keeps begin between the previous call and this one, so a turn start outside that span
      // can't count time twice or give a negative length.
      platform::Instant begin = std::max(*k.turnStart, previous);
      begin = std::min(begin, k.timestamp);
      h[static_cast<std::size_t>(turn.first)] = k.timestamp.timeIntervalSince(begin);
    }
    for (std::int64_t j = turn.first + 1; j <= turn.last; ++j) {
      const auto sj = static_cast<std::size_t>(j);
      h[sj] = std::max(0.0, entries[sj].timestamp.timeIntervalSince(entries[sj - 1].timestamp));
    }
  }
  for (double v : h) layout.active += v;
  // With no measurable time, calls after the first of each turn get equal steps. If every turn has
  // one call, sum is still 0 and the calls are spread evenly by index.
  if (layout.active == 0) {
    for (const auto& turn : layout.turns) {
      for (std::int64_t j = turn.first + 1; j <= turn.last; ++j) h[static_cast<std::size_t>(j)] = 1;
    }
  }
  double sum = 0;
  for (double v : h) sum += v;
  layout.xs.resize(static_cast<std::size_t>(n));
  if (sum == 0) {
    for (std::int64_t i = 0; i < n; ++i) layout.xs[static_cast<std::size_t>(i)] = static_cast<double>(i) / static_cast<double>(n - 1);
    return layout;
  }
  const auto turnCount = static_cast<double>(layout.turns.size());
  // Gaps between turns take at most 35% of the axis: 5 turns get gaps of 0.025 and a scale of 0.9,
  // 36 turns get 0.01 and 0.65. Scale plus all gaps is 1, where the last call lands.
  const double gap = turnCount >= 2 ? std::min(0.35 / (turnCount - 1), 0.025) : 0.0;
  const double scale = 1 - (turnCount - 1) * gap;
  double running = 0;
  std::int64_t turnStarts = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    const auto si = static_cast<std::size_t>(i);
    running += h[si];
    if (i >= 1 && entries[si].startsTurn) ++turnStarts;
    layout.xs[si] = running / sum * scale + static_cast<double>(turnStarts) * gap;
  }
  return layout;
}

std::vector<std::int64_t> XLayout::sampledIndices(const std::vector<double>& xs, const std::vector<CallRange>& ranges,
                                                  const std::vector<double>& values, std::int64_t columns) {
  const auto n = static_cast<std::int64_t>(xs.size());
  std::vector<std::int64_t> out;
  if (columns >= n) {
    out.reserve(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) out.push_back(i);
    return out;
  }
  if (columns <= 0) return out;
  std::vector<std::int64_t> winner(static_cast<std::size_t>(columns), -1);
  for (std::int64_t i = 0; i < n; ++i) {
    const double scaled = xs[static_cast<std::size_t>(i)] * static_cast<double>(columns);
    // Position 1.0 scales to one past the last column, so the clamp pulls it back. A non-finite
    // position goes to column 0, as converting it to an integer is undefined.
    const std::int64_t column =
        std::clamp<std::int64_t>(static_cast<std::int64_t>(std::isfinite(scaled) ? scaled : 0), 0, columns - 1);
    auto& w = winner[static_cast<std::size_t>(column)];
    const double v = i < static_cast<std::int64_t>(values.size()) ? values[static_cast<std::size_t>(i)] : 0.0;
    // Strictly greater, so the earliest call wins a tie.
    if (w < 0 || v > (w < static_cast<std::int64_t>(values.size()) ? values[static_cast<std::size_t>(w)] : 0.0)) w = i;
  }
  std::vector<bool> keep(static_cast<std::size_t>(n), false);
  for (auto w : winner) {
    if (w >= 0) keep[static_cast<std::size_t>(w)] = true;
  }
  // Range ends are kept besides the winners, so the result can hold more indices than there are
  // columns.
  for (const auto& r : ranges) {
    if (r.first >= 0 && r.first < n) keep[static_cast<std::size_t>(r.first)] = true;
    if (r.last >= 0 && r.last < n) keep[static_cast<std::size_t>(r.last)] = true;
  }
  for (std::int64_t i = 0; i < n; ++i) {
    if (keep[static_cast<std::size_t>(i)]) out.push_back(i);
  }
  return out;
}

std::vector<DeltaBar> DeltaBar::bars(const std::vector<double>& xs, const std::vector<double>& values, double minWidth,
                                     double maxWidth) {
  std::vector<DeltaBar> out;
  const auto n = xs.size();
  if (n == 0) return out;
  // minWidth wins if the limits conflict. 200 calls with limits 0.01 and 0.05 give a width of 0.01
  // and 100 slots. The small addend keeps a quotient just under a whole number from losing a slot.
  const double w = std::max(minWidth, std::min(maxWidth, 1.0 / static_cast<double>(n)));
  const auto buckets = std::max<std::int64_t>(1, static_cast<std::int64_t>(1.0 / w + 0.000000001));
  auto valueAt = [&](std::size_t i) { return i < values.size() ? values[i] : 0.0; };
  std::int64_t previousBucket = -1;
  for (std::size_t i = 0; i < n; ++i) {
    const double scaled = xs[i] * static_cast<double>(buckets) + 0.000000001;
    const std::int64_t b =
        std::clamp<std::int64_t>(static_cast<std::int64_t>(std::isfinite(scaled) ? scaled : 0), 0, buckets - 1);
    // Only the preceding call's slot is compared, so positions must ascend for a slot to get a
    // single bar.
    if (b == previousBucket && !out.empty()) {
      auto& bar = out.back();
      ++bar.count;
      if (valueAt(i) > valueAt(static_cast<std::size_t>(bar.call))) bar.call = static_cast<std::int64_t>(i);
    } else {
      out.push_back({static_cast<std::int64_t>(i), static_cast<std::int64_t>(i), 1,
                     static_cast<double>(b) / static_cast<double>(buckets),
                     static_cast<double>(b + 1) / static_cast<double>(buckets)});
    }
    previousBucket = b;
  }
  return out;
}

}  // namespace orvek

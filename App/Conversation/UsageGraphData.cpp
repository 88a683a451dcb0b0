/*
 * Reduces a usage report and its cost stack to bands, bars, markers and rules that share the x
 * positions of one layout. The constructor does all the work: it builds the layout first, derives
 * the ranges at which areas break, and then fills each series from them. Stacking works the same
 * way in each series, with a running base that the next category or segment starts from. The
 * maxima are collected along the way for scaling.
 */
#include "App/Conversation/UsageGraphData.h"

#include <algorithm>

namespace orvek {

std::string_view usageAxisRaw(UsageAxis axis) { return axis == UsageAxis::time ? "time" : "calls"; }

UsageColor inPlaceCompactionColor() { return {1.0, 0.58, 0.0, 1}; }
UsageColor generationCompactionColor() { return {0.69, 0.32, 0.87, 1}; }

// With boundaries 3 and 7 and a count of 10 the result is 0-2, 3-6 and 7-9. It relies on the set's
// ascending order.
std::vector<CallRange> UsageGraphData::ranges(const std::set<std::int64_t>& splitAt, std::int64_t count) {
  std::vector<CallRange> out;
  if (count <= 0) return out;
  std::int64_t start = 0;
  for (auto b : splitAt) {
    // A boundary at 0, or at or past the count, would create an empty or outside range, so it is
    // skipped.
    if (b <= start || b >= count) continue;
    out.push_back({start, b - 1});
    start = b;
  }
  out.push_back({start, count - 1});
  return out;
}

UsageGraphData::UsageGraphData(const ContextUsageReport& report, const CostStack& stack, UsageAxis axis) {
  const auto& entries = report.ledger.entries;
  const auto n = static_cast<std::int64_t>(entries.size());
  layout = axis == UsageAxis::time ? XLayout::time(entries) : XLayout::calls(n);
  weighted = stack.weighted;
  // Without calls only the layout and the weighted flag are set; the code below needs at least one
  // entry.
  if (n == 0) return;
  const auto& xs = layout.xs;

  std::set<std::int64_t> compactionBounds;
  for (const auto& c : report.timeline.compactions) {
    // Only a compaction with calls on both sides can split the series.
    if (c.pointsBefore > 0 && c.pointsBefore < n) compactionBounds.insert(c.pointsBefore);
  }
  std::set<std::int64_t> turnBounds;
  for (const auto& t : layout.turns) {
    if (t.first > 0) turnBounds.insert(t.first);
  }
  // Context areas break at compactions and at turns, whereas running totals break only at turns,
  // because a compaction does not reset what has been spent.
  std::set<std::int64_t> contextBounds = compactionBounds;
  contextBounds.insert(turnBounds.begin(), turnBounds.end());
  const auto contextRanges = ranges(contextBounds, n);
  const auto cumulativeRanges = ranges(turnBounds, n);

  // Context bands.
  if (static_cast<std::int64_t>(report.composition.size()) == n && !report.categories.empty()) {
    std::vector<double> totals(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
      totals[static_cast<std::size_t>(i)] = static_cast<double>(report.composition[static_cast<std::size_t>(i)].parts.sum());
    }
    // Taken over all calls rather than the drawn ones, so the scale does not depend on the
    // sampling.
    contextMax = *std::max_element(totals.begin(), totals.end());
    const auto drawn = XLayout::sampledIndices(xs, contextRanges, totals, kColumns);
    std::int64_t id = 0;
    for (std::size_t s = 0; s < contextRanges.size(); ++s) {
      const auto& range = contextRanges[s];
      // The half-open span from lo to hi holds the drawn calls of this inclusive range. The binary
      // searches need the drawn indices in ascending order.
      auto lo = std::lower_bound(drawn.begin(), drawn.end(), range.first);
      auto hi = std::upper_bound(drawn.begin(), drawn.end(), range.last);
      if (lo == hi) continue;
      // One running base per drawn call: categories of 5 and 3 tokens give bands from 0 to 5 and
      // from 5 to 8.
      std::vector<double> base(static_cast<std::size_t>(hi - lo), 0.0);
      for (std::size_t j = 0; j < report.categories.size(); ++j) {
        const auto category = report.categories[j];
        const UsageColor color = categoryColor(category);
        std::size_t k = 0;
        for (auto it = lo; it != hi; ++it, ++k) {
          const auto c = static_cast<std::size_t>(*it);
          const double tokens = static_cast<double>(report.composition[c].parts.tokensFor(category));
          // Range 2 and category 3 give series 131. The numbers stay distinct only while the
          // category index is below 64.
          context.push_back({id++, xs[c], base[k], base[k] + tokens, static_cast<std::int64_t>(64 * s + j), color});
          base[k] += tokens;
        }
      }
    }
  }

  // Cumulative bands.
  const auto rows = stack.cumulativePerSegment();
  // The last running total serves as the maximum, which holds as long as no call lowers the total.
  if (!stack.cumulative.empty()) cumulativeMax = stack.cumulative.back();
  {
    const auto drawn = XLayout::sampledIndices(xs, cumulativeRanges, stack.cumulative, kColumns);
    std::int64_t id = 0;
    for (std::size_t r = 0; r < cumulativeRanges.size(); ++r) {
      const auto& range = cumulativeRanges[r];
      auto lo = std::lower_bound(drawn.begin(), drawn.end(), range.first);
      auto hi = std::upper_bound(drawn.begin(), drawn.end(), range.last);
      if (lo == hi) continue;
      std::vector<double> base(static_cast<std::size_t>(hi - lo), 0.0);
      for (std::size_t j = 0; j < rows.size(); ++j) {
        const auto& row = rows[j];
        // A segment whose total ends at zero or less gets no bands, yet its index still counts, so
        // the series numbers and colours of the others do not shift.
        const bool accrues = !row.empty() && row.back() > 0;
        const UsageColor color = tokenBandColor(stack.segments[j].band, stack.segments[j].modelIndex);
        std::size_t k = 0;
        for (auto it = lo; it != hi; ++it, ++k) {
          const auto c = static_cast<std::size_t>(*it);
          // A row shorter than the call list reads as 0 for the calls it lacks.
          const double value = c < row.size() ? row[c] : 0.0;
          if (accrues) {
            cumulative.push_back({id++, xs[c], base[k], base[k] + value, static_cast<std::int64_t>(64 * r + j), color});
          }
          base[k] += value;
        }
      }
    }
  }

  // Per-call bars and miss markers.
  for (const auto& bar : DeltaBar::bars(xs, stack.callTotals, 0.004, 0.03)) {
    // Takes 12 percent off each side to leave gaps between neighbours: a bar from 0 to 1 is drawn
    // from 0.12 to 0.88.
    const double inset = 0.12 * (bar.right - bar.left);
    const double x0 = bar.left + inset;
    const double x1 = bar.right - inset;
    double y = 0;
    // One bar can cover several calls; its height comes from this single call, while the miss
    // check below looks at the whole covered span.
    const auto call = static_cast<std::size_t>(bar.call);
    for (std::size_t j = 0; j < stack.perCall.size(); ++j) {
      const double value = call < stack.perCall[j].size() ? stack.perCall[j][call] : 0.0;
      if (value <= 0) continue;
      bars.push_back({static_cast<std::int64_t>(bars.size()), x0, x1, y, y + value,
                      tokenBandColor(stack.segments[j].band, stack.segments[j].modelIndex)});
      y += value;
    }
    barsMax = std::max(barsMax, y);
    for (std::int64_t c = bar.first; c < bar.first + bar.count; ++c) {
      if (c >= static_cast<std::int64_t>(report.readings.size())) continue;
      if (report.readings[static_cast<std::size_t>(c)].isMiss()) {
        misses.push_back((bar.left + bar.right) / 2);
        // One marker per bar is enough, however many of its calls missed.
        break;
      }
    }
  }

  // Compaction rules.
  for (std::size_t k = 0; k < report.timeline.compactions.size(); ++k) {
    const auto& c = report.timeline.compactions[k];
    const std::int64_t p = c.pointsBefore;
    // Keeps p between 1 and n - 1, so both neighbours read on the next line exist.
    if (p <= 0 || p >= n) continue;
    // The rule stands halfway between the last call before the compaction and the first one after
    // it: positions 10 and 14 give 12.
    const double x = (xs[static_cast<std::size_t>(p - 1)] + xs[static_cast<std::size_t>(p)]) / 2;
    compactions.push_back({static_cast<std::int64_t>(k), x,
                           c.kind == ContextTimeline::CompactionKind::inPlace ? inPlaceCompactionColor()
                                                                              : generationCompactionColor()});
  }
}

}  // namespace orvek

/*
 * Turns token counts and model prices into dollar figures for main calls, side calls and
 * sub-agents. Each path looks up a price through one exact-name lookup or takes the rates a row
 * carries, multiplies tokens by rate per band, and keeps agent-reported dollars apart for what has
 * no price. The cost stack is built first, in two passes over the calls; its headline totals then
 * combine it with the side-call and sub-agent sums, so they need the same entries and price map
 * the stack was built from.
 */
#include "App/Conversation/UsageSpend.h"

#include <algorithm>

#include "Platform/Numeric.h"

namespace orvek {

namespace {

// Rows come out in band order, so callers can index them with the numeric value of a TokenBand.
// Null rates leave each row's rate absent.
std::vector<BandSpend> emptyBands(const TokenRates* rates) {
  std::vector<BandSpend> bands;
  bands.reserve(4);
  for (TokenBand band : kAllTokenBands) {
    BandSpend row;
    row.band = band;
    if (rates) row.rate = bandRate(*rates, band);
    bands.push_back(row);
  }
  return bands;
}

std::int64_t tokenSum(const TokenCounts& t) { return t.total(); }

}  // namespace

// The result points into the map, so it is valid only while that map entry lives. Null covers a
// missing or empty name, a name not in the map and a name mapped to nothing.
const ModelCost* pricedCost(const ModelCostMap& costs, const std::optional<std::string>& model) {
  if (!model || model->empty()) return nullptr;
  auto found = costs.find(*model);
  if (found == costs.end() || !found->second) return nullptr;
  return &*found->second;
}

// The first pass numbers the models in order of first appearance and settles the unit; the second
// fills the values. The unit must be known beforehand because one priced call anywhere turns the
// whole stack into dollars.
CostStack::CostStack(const std::vector<UsageEntry>& entries, const ModelCostMap& costs) {
  const std::size_t n = entries.size();
  std::vector<std::size_t> modelOf(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (pricedCost(costs, entries[i].model)) weighted = true;
    const std::string name = entries[i].model.value_or(kUnknownModel);
    auto found = std::find(models.begin(), models.end(), name);
    if (found == models.end()) {
      models.push_back(name);
      // push_back may reallocate and invalidate the iterator, so it is taken again before the
      // index is computed.
      found = models.end() - 1;
    }
    modelOf[i] = static_cast<std::size_t>(found - models.begin());
  }
  for (std::size_t m = 0; m < models.size(); ++m) {
    const ModelCost* cost = pricedCost(costs, models[m] == kUnknownModel ? std::nullopt : std::optional(models[m]));
    ModelSpend spend;
    spend.model = models[m];
    spend.priced = cost != nullptr;
    spend.bands = emptyBands(cost ? &cost->rates : nullptr);
    perModel.push_back(std::move(spend));
    // Four segments per model in band order; the index 4 * m + b below depends on this layout.
    for (TokenBand band : kAllTokenBands) segments.push_back({m, band});
  }
  perCall.assign(segments.size(), std::vector<double>(n, 0.0));
  callTotals.assign(n, 0.0);
  cumulative.assign(n, 0.0);
  // Tells whether a segment's calls shared one rate. Mixed is final: with rates 3, 6, 3 the second
  // call clears the row's rate and the third does not bring it back.
  enum class Tracker { unset, set, mixed };
  std::vector<Tracker> trackers(segments.size(), Tracker::unset);
  std::vector<double> trackedRates(segments.size(), 0.0);

  double running = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& e = entries[i];
    const std::size_t m = modelOf[i];
    const ModelCost* cost = pricedCost(costs, e.model);
    // The rates depend on the prompt size of this call, so two calls of one model can be charged
    // differently.
    const TokenRates rates = cost ? cost->ratesFor(e.tokens.promptSize()) : TokenRates{};
    auto& spend = perModel[m];
    spend.reportedUSD += e.costUSD;
    reportedUSD += e.costUSD;
    spend.calls = platform::saturatingAdd<std::int64_t>(spend.calls, 1);
    double total = 0;
    for (TokenBand band : kAllTokenBands) {
      const auto b = static_cast<std::size_t>(band);
      const std::int64_t t = bandTokens(e.tokens, band);
      const double rate = bandRate(rates, band);
      const double d = cost ? bandCost(t, rate) : 0.0;
      auto& row = spend.bands[b];
      row.tokens = platform::saturatingAdd(row.tokens, t);
      row.usd += d;
      spend.estimatedUSD += d;
      const std::size_t k = 4 * m + b;
      // A band without tokens costs nothing, so its rate must not make the row look mixed. The
      // first call with tokens replaces the base rate set by emptyBands.
      if (cost && t >= 1) {
        if (trackers[k] == Tracker::unset) {
          trackers[k] = Tracker::set;
          trackedRates[k] = rate;
          row.rate = rate;
        } else if (trackers[k] == Tracker::set && trackedRates[k] != rate) {
          trackers[k] = Tracker::mixed;
          row.rate.reset();
        }
      }
      // In a dollar stack an unpriced call adds 0 here; its reported dollars join later, in
      // totals.
      const double value = weighted ? d : static_cast<double>(t);
      perCall[k][i] = value;
      total += value;
    }
    callTotals[i] = total;
    running += total;
    cumulative[i] = running;
  }
}

// Turns each segment's values into running sums on a copy: 1, 0, 2 becomes 1, 1, 3. The unit stays
// that of perCall.
std::vector<std::vector<double>> CostStack::cumulativePerSegment() const {
  std::vector<std::vector<double>> rows = perCall;
  for (auto& row : rows) {
    double running = 0;
    for (auto& v : row) {
      running += v;
      v = running;
    }
  }
  return rows;
}

CostStack::Totals CostStack::totals(const std::vector<UsageEntry>& entries, const OtherSpend& other,
                                    const std::optional<SubagentUsage>& subagents, const ModelCostMap& costs) const {
  Totals out;
  for (const auto& e : entries) {
    bool unpriced = !e.model || e.model->empty();
    if (!unpriced) {
      auto found = costs.find(*e.model);
      // A name absent from the map is not counted as unpriced; only one mapped to nothing is.
      unpriced = found != costs.end() && !found->second;
    }
    if (unpriced) out.unpricedCalls = platform::saturatingAdd<std::int64_t>(out.unpricedCalls, 1);
  }
  if (subagents) out.unpricedCalls = platform::saturatingAdd(out.unpricedCalls, subagents->unpricedCalls);
  for (const auto& m : perModel) {
    if (!m.priced) out.mainUSD += m.reportedUSD;
  }
  // The last running value is the estimate of all priced calls. Without any price it is a token
  // count and must stay out of the dollars.
  if (weighted && !cumulative.empty()) out.mainUSD += cumulative.back();
  out.indirectUSD = other.estimatedUSD + other.reportedUnpricedUSD;
  if (subagents) out.subagentUSD = subagents->estimatedUSD + subagents->unpricedReportedUSD;
  return out;
}

// Groups rows by purpose in order of first appearance, whatever their model or endpoint.
OtherSpend::OtherSpend(const std::vector<OtherUsageRow>& rows, const ModelCostMap& costs) {
  for (const auto& row : rows) {
    auto found = std::find_if(perPurpose.begin(), perPurpose.end(),
                              [&](const PurposeSpend& p) { return p.purpose == row.purpose; });
    if (found == perPurpose.end()) {
      PurposeSpend fresh;
      fresh.purpose = row.purpose;
      perPurpose.push_back(std::move(fresh));
      found = perPurpose.end() - 1;
    }
    found->calls = platform::saturatingAdd(found->calls, row.llmCalls);
    calls = platform::saturatingAdd(calls, row.llmCalls);
    found->tokens = platform::saturatingAdd(found->tokens, tokenSum(row.tokens));
    const ModelCost* cost = pricedCost(costs, row.model.empty() ? std::nullopt : std::optional(row.model));
    if (cost) {
      // Base rates apply here, since a row can add up several calls and its token sum is then no
      // single prompt size.
      const auto& r = cost->rates;
      const double d = bandCost(row.tokens.input, r.input) + bandCost(row.tokens.cacheWrite, r.cacheWrite) +
                       bandCost(row.tokens.cacheRead, r.cacheRead) + bandCost(row.tokens.output, r.output);
      found->estimatedUSD += d;
      estimatedUSD += d;
    } else {
      // One unpriced row marks the whole purpose as unpriced, while its priced rows still count in
      // the estimate.
      found->priced = false;
      found->reportedUnpricedUSD += row.costUSD;
      reportedUnpricedUSD += row.costUSD;
      unpricedCalls = platform::saturatingAdd(unpricedCalls, row.llmCalls);
    }
  }
}

std::vector<ModelSpend> subagentModelSpends(const SubagentUsage& usage) {
  std::vector<ModelSpend> out;
  for (const auto& row : usage.perModel) {
    const std::string name = row.model.empty() ? std::string(kUnknownModel) : row.model;
    auto found = std::find_if(out.begin(), out.end(), [&](const ModelSpend& m) { return m.model == name; });
    if (found == out.end()) {
      ModelSpend fresh;
      fresh.model = name;
      fresh.priced = row.cost.has_value();
      fresh.bands = emptyBands(row.cost ? &*row.cost : nullptr);
      out.push_back(std::move(fresh));
      found = out.end() - 1;
    }
    if (!row.cost) found->priced = false;
    found->calls = platform::saturatingAdd(found->calls, row.llmCalls);
    // The model's estimate is taken from the row as given, while the band dollars below are
    // computed from tokens and rate.
    found->estimatedUSD += row.estimatedUSD;
    found->reportedUSD += row.reportedUSD;
    for (TokenBand band : kAllTokenBands) {
      const std::int64_t t = bandTokens(row.tokens, band);
      if (t <= 0) continue;
      auto& b = found->bands[static_cast<std::size_t>(band)];
      const std::optional<double> rate = row.cost ? std::optional(bandRate(*row.cost, band)) : std::nullopt;
      // Zero tokens means no earlier row used this band, so this row sets the rate. A later row
      // with a different or absent rate clears it for good, since a cleared rate never compares
      // equal.
      if (b.tokens == 0) {
        b.rate = rate;
      } else if (!(b.rate && rate && *b.rate == *rate)) {
        b.rate.reset();
      }
      b.tokens = platform::saturatingAdd(b.tokens, t);
      b.usd += rate ? bandCost(t, *rate) : 0.0;
    }
  }
  return out;
}

std::vector<BandItem> bandBreakdown(const TokenCounts& tokens, const ModelCost* cost) {
  std::vector<BandItem> items;
  const TokenRates* rates = cost ? &cost->ratesFor(tokens.promptSize()) : nullptr;
  double total = 0;
  for (TokenBand band : kAllTokenBands) {
    const std::int64_t t = bandTokens(tokens, band);
    if (t <= 0) continue;
    BandItem item{band, t, std::nullopt};
    if (rates) {
      item.usd = bandCost(t, bandRate(*rates, band));
      total += *item.usd;
    }
    items.push_back(item);
  }
  // Runs after the loop because the threshold needs the full total: with 10 and 0.05 dollars it is
  // 0.1005, so the second band goes. Bands without a price are kept, and so are all bands when the
  // total is 0.
  std::erase_if(items, [&](const BandItem& item) { return item.usd && *item.usd < 0.01 * total; });
  std::stable_sort(items.begin(), items.end(), [](const BandItem& a, const BandItem& b) {
    // Unpriced bands all compare as 0 dollars, which leaves the token count to order them.
    const double ua = a.usd.value_or(0), ub = b.usd.value_or(0);
    if (ua != ub) return ua > ub;
    return a.tokens > b.tokens;
  });
  return items;
}

}  // namespace orvek

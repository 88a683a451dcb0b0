#pragma once

// What a conversation's model calls cost: the cost stack of the main conversation (per model and token band, per
// call and running), indirect spend of side calls by purpose, sub-agent spend by model, the headline totals and the
// band breakdown of one call. Dollars are estimated from token counts and model prices; dollars the agent reported
// count only for calls that have no price. Pure functions over values; call, token and dollar sums saturate.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "App/Conversation/UsageLedger.h"
#include "App/Networking/API/UsageRecords.h"

namespace orvek {

// Model name to its price; a name mapped to nothing was asked for and has no price.
using ModelCostMap = std::map<std::string, std::optional<ModelCost>>;

inline constexpr const char* kUnknownModel = "unknown model";

// The price of a model when the map holds one under exactly that non-empty name.
const ModelCost* pricedCost(const ModelCostMap& costs, const std::optional<std::string>& model);

struct OtherSpend;

struct BandSpend {
  TokenBand band = TokenBand::cacheRead;
  std::int64_t tokens = 0;
  std::optional<double> rate;  // absent: unpriced, or calls at different rates
  double usd = 0;
  friend bool operator==(const BandSpend&, const BandSpend&) = default;
};

struct ModelSpend {
  std::string model;
  bool priced = false;
  std::int64_t calls = 0;
  std::vector<BandSpend> bands;  // always four, in band order
  double estimatedUSD = 0;
  double reportedUSD = 0;
  friend bool operator==(const ModelSpend&, const ModelSpend&) = default;
};

struct CostStack {
  struct Segment {
    std::size_t modelIndex = 0;
    TokenBand band = TokenBand::cacheRead;
    friend bool operator==(const Segment&, const Segment&) = default;
  };
  struct Totals {
    std::int64_t unpricedCalls = 0;
    double mainUSD = 0;
    double indirectUSD = 0;
    double subagentUSD = 0;
    friend bool operator==(const Totals&, const Totals&) = default;
  };

  std::vector<std::string> models;
  std::vector<Segment> segments;
  std::vector<std::vector<double>> perCall;  // one row per segment, one value per call
  std::vector<double> callTotals;
  std::vector<double> cumulative;
  bool weighted = false;  // values are dollars (true) or token counts (false)
  std::vector<ModelSpend> perModel;
  double reportedUSD = 0;

  CostStack() = default;
  CostStack(const std::vector<UsageEntry>& entries, const ModelCostMap& costs);

  std::vector<std::vector<double>> cumulativePerSegment() const;
  Totals totals(const std::vector<UsageEntry>& entries, const OtherSpend& other,
                const std::optional<SubagentUsage>& subagents, const ModelCostMap& costs) const;

  friend bool operator==(const CostStack&, const CostStack&) = default;
};

struct PurposeSpend {
  std::string purpose;
  std::int64_t calls = 0;
  std::int64_t tokens = 0;
  double estimatedUSD = 0;
  double reportedUnpricedUSD = 0;
  bool priced = true;
  friend bool operator==(const PurposeSpend&, const PurposeSpend&) = default;
};

struct OtherSpend {
  std::vector<PurposeSpend> perPurpose;
  std::int64_t calls = 0;
  std::int64_t unpricedCalls = 0;
  double estimatedUSD = 0;
  double reportedUnpricedUSD = 0;

  OtherSpend() = default;
  OtherSpend(const std::vector<OtherUsageRow>& rows, const ModelCostMap& costs);

  friend bool operator==(const OtherSpend&, const OtherSpend&) = default;
};

// The sub-agent rows merged by model name ("unknown model" for rows without one).
std::vector<ModelSpend> subagentModelSpends(const SubagentUsage& usage);

// One call's bands for the readout: band, tokens and dollars (absent without a price). Bands below 1 % of the
// call's estimate are dropped; sorted by dollars, then tokens, both descending.
struct BandItem {
  TokenBand band = TokenBand::cacheRead;
  std::int64_t tokens = 0;
  std::optional<double> usd;
  friend bool operator==(const BandItem&, const BandItem&) = default;
};
std::vector<BandItem> bandBreakdown(const TokenCounts& tokens, const ModelCost* cost);

}  // namespace orvek

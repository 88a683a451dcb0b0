/*
 * Turns the agent server's usage and price replies into plain structs, and does the token
 * arithmetic and rate choice on the results. Control enters at the two decode functions at the
 * end: they hand the text to the wire decoder, which reaches the fromJson overload of the reply
 * type, and that one reaches those of its rows, tiers and rates. Any exception on this path makes
 * the entire reply come back as nothing. Single numbers go through usageCount and usageAmount, and
 * sums go through saturatingAdd, so a huge count sticks at the 64-bit limit instead of wrapping.
 */
#include "App/Networking/API/UsageRecords.h"

#include <exception>

#include "DrevanWire/APIWireDecoding.h"
#include "Platform/Json.h"
#include "Platform/Numeric.h"

namespace orvek {

namespace {

// A token count: an integer, or a number with no fraction (saturated into the 64-bit range). Counts the server
// writes as floating point still read.
std::int64_t usageCount(const platform::JsonObject& object, std::string_view key) {
  auto member = object.member(key);
  if (!member || member->isNull()) return 0;
  if (auto exact = member->exactInt64()) return *exact;
  const auto& raw = member->raw();
  // An unsigned value still here did not fit the signed range. For example, 9223372036854775808
  // (one above the signed maximum) reads as 9223372036854775807.
  if (raw.is_uint64()) return std::numeric_limits<std::int64_t>::max();
  return member->int64();  // fails with the decoder's error for anything else
}

double usageAmount(const platform::JsonObject& object, std::string_view key) {
  return object.value<double>(key, 0.0);
}

}  // namespace

std::int64_t TokenCounts::promptSize() const noexcept {
  // Includes the tokens served from the cache, so a well-cached prompt still counts at its full
  // size.
  return platform::saturatingAdd(platform::saturatingAdd(input, cacheWrite), cacheRead);
}

std::int64_t TokenCounts::uncachedPrompt() const noexcept { return platform::saturatingAdd(input, cacheWrite); }

std::int64_t TokenCounts::total() const noexcept { return platform::saturatingAdd(promptSize(), output); }

void TokenCounts::add(const TokenCounts& other) noexcept {
  input = platform::saturatingAdd(input, other.input);
  cacheWrite = platform::saturatingAdd(cacheWrite, other.cacheWrite);
  cacheRead = platform::saturatingAdd(cacheRead, other.cacheRead);
  output = platform::saturatingAdd(output, other.output);
}

// The reference points into this object, so it must not outlive it or a change to its tiers.
const TokenRates& ModelCost::ratesFor(std::int64_t promptSize) const noexcept {
  const TokenRates* chosen = &rates;
  for (const auto& tier : tiers) {
    // The loop does not stop at a match, because later tiers override earlier ones. With contexts
    // 100 then 200, a prompt of 250 gets the second tier's rates, 200 gets the first's, and 100
    // gets the base rates.
    if (tier.context < promptSize) chosen = &tier.rates;
  }
  return *chosen;
}

void fromJson(const platform::JsonValue& json, TokenRates& out) {
  const auto object = json.object();
  out.input = usageAmount(object, "input");
  out.output = usageAmount(object, "output");
  out.cacheRead = usageAmount(object, "cache_read");
  out.cacheWrite = usageAmount(object, "cache_write");
}

void fromJson(const platform::JsonValue& json, ModelCost::Tier& out) {
  const auto object = json.object();
  out.context = usageCount(object, "context");
  // A tier is flat: its rates sit beside "context" in the same object, so the same JSON value is
  // read again as rates.
  fromJson(json, out.rates);
}

void fromJson(const platform::JsonValue& json, ModelCost& out) {
  const auto object = json.object();
  fromJson(json, out.rates);
  // Without tiers the list is empty and ratesFor falls back to the base rates.
  out.tiers = object.value<std::vector<ModelCost::Tier>>("tiers", {});
}

void fromJson(const platform::JsonValue& json, ModelCostsResponse& out) {
  out.costs = json.object().required<std::map<std::string, std::optional<ModelCost>>>("costs");
}

void fromJson(const platform::JsonValue& json, SubagentUsage::Row& out) {
  const auto object = json.object();
  out.model = object.value<std::string>("model", {});
  out.url = object.value<std::string>("url", {});
  out.llmCalls = usageCount(object, "llm_calls");
  out.tokens.input = usageCount(object, "input_tokens");
  out.tokens.cacheWrite = usageCount(object, "cache_creation_input_tokens");
  out.tokens.cacheRead = usageCount(object, "cache_read_input_tokens");
  out.tokens.output = usageCount(object, "output_tokens");
  out.estimatedUSD = usageAmount(object, "estimated_usd");
  out.reportedUSD = usageAmount(object, "reported_usd");
  // Kept optional so that a row without rates stays distinct from one whose rates are all 0.
  out.cost = object.optional<TokenRates>("cost");
}

void fromJson(const platform::JsonValue& json, SubagentUsage& out) {
  const auto object = json.object();
  out.perModel = object.value<std::vector<SubagentUsage::Row>>("per_model", {});
  out.llmCalls = usageCount(object, "llm_calls");
  out.estimatedUSD = usageAmount(object, "estimated_usd");
  out.unpricedReportedUSD = usageAmount(object, "unpriced_reported_usd");
  out.unpricedCalls = usageCount(object, "unpriced_calls");
}

std::optional<ModelCostsResponse> decodeModelCostsResponse(std::string_view text) {
  try {
    return DrevanWire::APIWireDecoding::decode<ModelCostsResponse>(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<SubagentUsage> decodeSubagentUsage(std::string_view text) {
  try {
    return DrevanWire::APIWireDecoding::decode<SubagentUsage>(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace orvek

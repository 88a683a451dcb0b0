#pragma once

// The token counts, model prices and sub-agent usage that the agent server reports about a conversation's model
// calls, as the API client decodes them. Prices are US dollars per one million tokens.
//
// Every key of these replies is optional: a missing key or a null reads as 0 (or empty), and keys not listed are
// ignored. A present key of the wrong type fails the whole reply.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class JsonValue;
}

namespace orvek {

// The four token counts of one model call (or of several, summed). Sums saturate instead of wrapping.
struct TokenCounts {
  std::int64_t input = 0;       // prompt tokens sent without the prompt cache
  std::int64_t cacheWrite = 0;  // prompt tokens written to the prompt cache
  std::int64_t cacheRead = 0;   // prompt tokens served from the prompt cache
  std::int64_t output = 0;      // generated tokens

  // input + cacheWrite + cacheRead.
  std::int64_t promptSize() const noexcept;
  // input + cacheWrite: the part of the prompt that was not served from the cache.
  std::int64_t uncachedPrompt() const noexcept;
  // The prompt size plus the output.
  std::int64_t total() const noexcept;
  // Field by field, saturating.
  void add(const TokenCounts& other) noexcept;

  friend bool operator==(const TokenCounts&, const TokenCounts&) = default;
};

// Dollars per one million tokens of each kind.
struct TokenRates {
  double input = 0;
  double output = 0;
  double cacheRead = 0;
  double cacheWrite = 0;

  friend bool operator==(const TokenRates&, const TokenRates&) = default;
};

// The price of one model: base rates and context tiers in the order the server sent them.
struct ModelCost {
  struct Tier {
    std::int64_t context = 0;  // the prompt size above which the tier applies
    TokenRates rates;
    friend bool operator==(const Tier&, const Tier&) = default;
  };

  TokenRates rates;
  std::vector<Tier> tiers;

  // The rates of a call whose prompt has `promptSize` tokens: the last tier, in list order, whose context is
  // strictly below the prompt size, else the base rates.
  const TokenRates& ratesFor(std::int64_t promptSize) const noexcept;

  friend bool operator==(const ModelCost&, const ModelCost&) = default;
};

// The answer of the model-price request: model name to its price, or to nothing when the server knows none.
struct ModelCostsResponse {
  std::map<std::string, std::optional<ModelCost>> costs;
  friend bool operator==(const ModelCostsResponse&, const ModelCostsResponse&) = default;
};

// The usage of a conversation's sub-agents, per model, as the agent server adds it up.
struct SubagentUsage {
  struct Row {
    std::string model;
    std::string url;
    std::int64_t llmCalls = 0;
    TokenCounts tokens;
    double estimatedUSD = 0;
    double reportedUSD = 0;
    std::optional<TokenRates> cost;  // the rates the server used; absent when it had none
    friend bool operator==(const Row&, const Row&) = default;
  };

  std::vector<Row> perModel;
  std::int64_t llmCalls = 0;
  double estimatedUSD = 0;
  double unpricedReportedUSD = 0;
  std::int64_t unpricedCalls = 0;

  friend bool operator==(const SubagentUsage&, const SubagentUsage&) = default;
};

void fromJson(const platform::JsonValue& json, TokenRates& out);
void fromJson(const platform::JsonValue& json, ModelCost::Tier& out);
void fromJson(const platform::JsonValue& json, ModelCost& out);
// "costs" is required.
void fromJson(const platform::JsonValue& json, ModelCostsResponse& out);
void fromJson(const platform::JsonValue& json, SubagentUsage::Row& out);
void fromJson(const platform::JsonValue& json, SubagentUsage& out);

// The reply texts decoded; nothing when the text does not decode.
std::optional<ModelCostsResponse> decodeModelCostsResponse(std::string_view text);
std::optional<SubagentUsage> decodeSubagentUsage(std::string_view text);

}  // namespace orvek

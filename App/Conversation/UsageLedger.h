#pragma once

// The model calls of one conversation read from its message snapshots: one entry per call of the main conversation
// with its token counts, one row per side-call purpose, model and endpoint, and for every call a reading of how its
// prompt fared with the provider's prompt cache. Pure functions over values; safe on any thread.
//
//   auto ledger = UsageLedger::build(messages);
//   auto readings = PromptReading::readings(ledger.entries);
//   std::string sentence = PromptReading::explanation(ledger.entries[i], price, "text", 1200, readings[i]);

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "App/Networking/API/UsageRecords.h"
#include "ChatModel/MessageSnapshot.h"
#include "Platform/Instant.h"

namespace orvek {

// The four token bands, in the order used everywhere: cache read, cache write, input, output.
enum class TokenBand { cacheRead = 0, cacheWrite = 1, input = 2, output = 3 };
inline constexpr TokenBand kAllTokenBands[] = {TokenBand::cacheRead, TokenBand::cacheWrite, TokenBand::input,
                                               TokenBand::output};

// "Cache read", "Cache write", "Input", "Output".
std::string_view tokenBandLabel(TokenBand band);
// The band's count in the counts, and its rate in the rates.
std::int64_t bandTokens(const TokenCounts& tokens, TokenBand band);
double bandRate(const TokenRates& rates, TokenBand band);
// tokens × rate / 1,000,000.
double bandCost(std::int64_t tokens, double ratePerMillion);

// One model call of the main conversation.
struct UsageEntry {
  TokenCounts tokens;
  double costUSD = 0;
  std::optional<std::string> model;  // never empty when present
  std::optional<std::string> url;
  std::string snippet;
  std::int64_t generation = 1;
  bool afterCompaction = false;
  platform::Instant timestamp = platform::Instant::fromReference(-63'000'000'000.0);  // the distant past
  std::optional<platform::Instant> startTime;
  std::optional<platform::Instant> endTime;
  bool startsTurn = false;
  std::optional<platform::Instant> turnStart;

  // From a usage record; nothing when it is absent or does not decode. The fields the record does not carry keep
  // the placeholders above.
  static std::optional<UsageEntry> fromUsageData(const std::optional<std::string>& usageData);

  friend bool operator==(const UsageEntry&, const UsageEntry&) = default;
};

// Side calls of one purpose, model and endpoint, added up.
struct OtherUsageRow {
  std::string purpose;
  std::string model;
  std::string url;
  std::int64_t llmCalls = 0;
  TokenCounts tokens;
  double costUSD = 0;

  // The side-call records of a message's other-usage text (llmCalls 1 each); empty when absent or undecodable.
  static std::vector<OtherUsageRow> parse(const std::optional<std::string>& otherUsageData);

  friend bool operator==(const OtherUsageRow&, const OtherUsageRow&) = default;
};

struct UsageLedger {
  std::vector<UsageEntry> entries;
  std::vector<OtherUsageRow> otherRows;

  // An instant with or without fractional seconds (up to nine digits); nothing for anything else.
  static std::optional<platform::Instant> parseTimestamp(std::string_view text);
  // Whether a message opens a user turn: a user message that is neither a distillation notice nor tool output.
  static bool startsUserTurn(const MessageSnapshot& message);
  static UsageLedger build(const std::vector<MessageSnapshot>& messages);

  friend bool operator==(const UsageLedger&, const UsageLedger&) = default;
};

// How one call's prompt fared with the prompt cache, compared with the call before it.
struct PromptReading {
  struct Miss {
    std::int64_t added = 0;
    std::optional<double> gap;  // idle seconds before the call
    bool switched = false;
    friend bool operator==(const Miss&, const Miss&) = default;
  };
  struct New {
    std::int64_t added = 0;
    bool switched = false;
    friend bool operator==(const New&, const New&) = default;
  };
  struct Uncached {
    friend bool operator==(const Uncached&, const Uncached&) = default;
  };
  struct First {
    friend bool operator==(const First&, const First&) = default;
  };
  struct Compaction {
    friend bool operator==(const Compaction&, const Compaction&) = default;
  };
  struct Switched {
    friend bool operator==(const Switched&, const Switched&) = default;
  };

  std::variant<Miss, New, Uncached, First, Compaction, Switched> value;

  bool isMiss() const noexcept { return std::holds_alternative<Miss>(value); }

  static std::vector<PromptReading> readings(const std::vector<UsageEntry>& entries);
  // The sentence the call readout shows for a call; empty when there is nothing to say.
  static std::string explanation(const UsageEntry& entry, const std::optional<ModelCost>& cost,
                                 const std::optional<std::string>& topCategory, std::optional<std::int64_t> topGrowth,
                                 const PromptReading& reading);

  friend bool operator==(const PromptReading&, const PromptReading&) = default;
};

}  // namespace orvek

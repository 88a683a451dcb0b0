/*
 * Builds the usage ledger from a conversation's messages and judges how well each call's prompt
 * was served from the cache. JSON records are read strictly into a LedgerBlob, and UsageEntry and
 * OtherUsageRow take their values from it. UsageLedger::build walks the messages in order,
 * carrying compaction and turn marks forward to the next call that has usage.
 * PromptReading::readings then compares each entry with an earlier one, so it needs the entries in
 * that same order, and explanation words a single reading.
 */
#include "App/Conversation/UsageLedger.h"
#include "Platform/Json.h"

#include <boost/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <tuple>

#include "App/Conversation/UsageFormat.h"
#include "DrevanWire/FastISO8601.h"
#include "Platform/Numeric.h"
#include "Platform/Text.h"

namespace orvek {

namespace {

// The fields of one usage record. A present key of the wrong type fails the record; null reads as missing.
struct LedgerBlob {
  TokenCounts tokens;
  // Stays 0 when the record carries no cost, so such a call still counts its tokens.
  double costUSD = 0;
  std::optional<std::string> model;
  std::optional<std::string> url;
  std::optional<std::string> startTime;
  std::optional<std::string> endTime;
  std::optional<std::string> purpose;
};

// False means a value of the wrong type. A missing or null key returns true and leaves the output
// at its default.
bool readCount(const boost::json::object& object, std::string_view key, std::int64_t& out) {
  const auto* v = object.if_contains(key);
  if (!v || v->is_null()) return true;
  if (v->is_int64()) {
    out = v->get_int64();
    return true;
  }
  if (v->is_uint64()) {
    // The parser uses the unsigned kind only for numbers above the signed 64-bit maximum, so the
    // count is capped there.
    out = std::numeric_limits<std::int64_t>::max();
    return true;
  }
  if (v->is_double()) {
    const double d = v->get_double();
    // A whole number written as a double, such as 3.0, is accepted; 3.5 is not a count and fails
    // the record.
    if (!std::isfinite(d) || d != std::trunc(d)) return false;
    out = platform::saturatingInt64(d);
    return true;
  }
  return false;
}

bool readAmount(const boost::json::object& object, std::string_view key, double& out) {
  const auto* v = object.if_contains(key);
  if (!v || v->is_null()) return true;
  if (!v->is_number()) return false;
  out = v->to_number<double>();
  return true;
}

bool readText(const boost::json::object& object, std::string_view key, std::optional<std::string>& out) {
  const auto* v = object.if_contains(key);
  if (!v || v->is_null()) return true;
  if (!v->is_string()) return false;
  out = std::string(v->get_string());
  return true;
}

std::optional<LedgerBlob> readBlob(const boost::json::value& value) {
  if (!value.is_object()) return std::nullopt;
  const auto& object = value.get_object();
  LedgerBlob blob;
  // The first failing field ends the chain, and the partly filled blob is thrown away.
  if (!readCount(object, "input_tokens", blob.tokens.input) ||
      !readCount(object, "cache_creation_input_tokens", blob.tokens.cacheWrite) ||
      !readCount(object, "cache_read_input_tokens", blob.tokens.cacheRead) ||
      !readCount(object, "output_tokens", blob.tokens.output) || !readAmount(object, "cost_usd", blob.costUSD) ||
      !readText(object, "model", blob.model) || !readText(object, "url", blob.url) ||
      !readText(object, "start_time", blob.startTime) || !readText(object, "end_time", blob.endTime) ||
      !readText(object, "purpose", blob.purpose)) {
    return std::nullopt;
  }
  return blob;
}

std::optional<boost::json::value> parseJsonText(std::string_view text) {
  if (!platform::isValidUtf8(text)) return std::nullopt;
  boost::system::error_code ec;
  auto value = platform::parseJson(text, ec);
  if (ec) return std::nullopt;
  return value;
}

// The first `limit` grapheme clusters of the text.
std::string firstCharacters(std::string_view text, std::size_t limit) {
  // Moves by whole grapheme clusters, so the cut never falls inside a multi-byte character or a
  // combined emoji.
  std::size_t offset = 0;
  for (std::size_t n = 0; n < limit && offset < text.size(); ++n) offset = platform::nextGraphemeBoundary(text, offset);
  return std::string(text.substr(0, offset));
}

// The key of a tool-result block in model-message JSON, with or without one space after the colon.
bool holdsToolResultBlock(std::string_view llm) {
  return llm.find("\"Type\":6") != std::string_view::npos || llm.find("\"Type\": 6") != std::string_view::npos;
}

bool isDistillationNotice(const std::optional<std::string>& userData) {
  // A plain text search comes first, so the JSON is parsed only for messages that mention the key.
  if (!userData || userData->find("\"distilled\"") == std::string::npos) return false;
  auto parsed = parseJsonText(*userData);
  if (!parsed || !parsed->is_object()) return false;
  const auto* distilled = parsed->get_object().if_contains("distilled");
  // Only the string "true" counts; a JSON boolean does not.
  return distilled && distilled->is_string() && distilled->get_string() == "true";
}

}  // namespace

std::string_view tokenBandLabel(TokenBand band) {
  switch (band) {
    case TokenBand::cacheRead: return "Cache read";
    case TokenBand::cacheWrite: return "Cache write";
    case TokenBand::input: return "Input";
    case TokenBand::output: return "Output";
  }
  return "";
}

std::int64_t bandTokens(const TokenCounts& tokens, TokenBand band) {
  switch (band) {
    case TokenBand::cacheRead: return tokens.cacheRead;
    case TokenBand::cacheWrite: return tokens.cacheWrite;
    case TokenBand::input: return tokens.input;
    case TokenBand::output: return tokens.output;
  }
  return 0;
}

double bandRate(const TokenRates& rates, TokenBand band) {
  switch (band) {
    case TokenBand::cacheRead: return rates.cacheRead;
    case TokenBand::cacheWrite: return rates.cacheWrite;
    case TokenBand::input: return rates.input;
    case TokenBand::output: return rates.output;
  }
  return 0;
}

// The rate is per million tokens: 500000 tokens at 3 dollars cost 1.5.
double bandCost(std::int64_t tokens, double ratePerMillion) {
  return static_cast<double>(tokens) * ratePerMillion / 1'000'000.0;
}

std::optional<UsageEntry> UsageEntry::fromUsageData(const std::optional<std::string>& usageData) {
  if (!usageData) return std::nullopt;
  auto parsed = parseJsonText(*usageData);
  if (!parsed) return std::nullopt;
  auto blob = readBlob(*parsed);
  if (!blob) return std::nullopt;
  UsageEntry entry;
  entry.tokens = blob->tokens;
  entry.costUSD = blob->costUSD;
  // An empty model name is stored as no model, so readings treats both as the same model when it
  // compares calls.
  if (blob->model && !blob->model->empty()) entry.model = std::move(blob->model);
  entry.url = std::move(blob->url);
  // A time that cannot be parsed leaves only this field empty; the entry and its tokens are kept.
  if (blob->startTime) entry.startTime = UsageLedger::parseTimestamp(*blob->startTime);
  if (blob->endTime) entry.endTime = UsageLedger::parseTimestamp(*blob->endTime);
  return entry;
}

std::vector<OtherUsageRow> OtherUsageRow::parse(const std::optional<std::string>& otherUsageData) {
  if (!otherUsageData || otherUsageData->empty()) return {};
  auto parsed = parseJsonText(*otherUsageData);
  if (!parsed || !parsed->is_array()) return {};
  std::vector<OtherUsageRow> rows;
  rows.reserve(parsed->get_array().size());
  for (const auto& item : parsed->get_array()) {
    auto blob = readBlob(item);
    if (!blob) return {};  // one bad record fails the whole array
    OtherUsageRow row;
    // Missing names become empty strings, so records that lack the same fields fall into one row
    // when build groups them.
    row.purpose = blob->purpose.value_or("");
    row.model = blob->model.value_or("");
    row.url = blob->url.value_or("");
    row.llmCalls = 1;
    row.tokens = blob->tokens;
    row.costUSD = blob->costUSD;
    rows.push_back(std::move(row));
  }
  return rows;
}

// Tries the fast parser first, then the formatter with fractional seconds, then the one without.
// The two formatters are built once, on the first text that the fast parser refuses.
std::optional<platform::Instant> UsageLedger::parseTimestamp(std::string_view text) {
  if (auto fast = DrevanWire::FastISO8601::parse(text)) return fast;
  static const DrevanWire::RFC3339Formatter fractional(true);
  static const DrevanWire::RFC3339Formatter plain(false);
  if (auto date = fractional.date(text)) return date;
  return plain.date(text);
}

// Messages of type "user" also carry tool results and distillation notices. Neither opens a turn,
// or each tool call would split the turn it belongs to.
bool UsageLedger::startsUserTurn(const MessageSnapshot& message) {
  if (message.type() != "user") return false;
  if (isDistillationNotice(message.userData())) return false;
  if (message.llmData() && holdsToolResultBlock(*message.llmData())) return false;
  return true;
}

UsageLedger UsageLedger::build(const std::vector<MessageSnapshot>& messages) {
  UsageLedger ledger;
  bool pendingCompaction = false;
  // Starts out true, so the first counted call opens a turn even when no user message precedes it;
  // its turn start is then empty.
  bool pendingTurn = true;
  std::optional<platform::Instant> pendingTurnStart;
  std::optional<std::int64_t> lastSequence;
  std::map<std::tuple<std::string, std::string, std::string>, std::size_t> rowIndex;

  for (const auto& message : messages) {
    // Skips a message that repeats the sequence ID just before it, which would count its usage
    // twice. Repeats further apart are not detected.
    if (lastSequence && *lastSequence == message.sequenceID()) continue;
    lastSequence = message.sequenceID();

    // Read before the type is looked at, so records attached to a message of any type are counted.
    for (auto& record : OtherUsageRow::parse(message.otherUsageData())) {
      auto key = std::make_tuple(record.purpose, record.model, record.url);
      auto found = rowIndex.find(key);
      if (found == rowIndex.end()) {
        // The map stores a position rather than a pointer, because growing the vector moves its
        // rows. Rows keep the order in which their key first appeared.
        found = rowIndex.emplace(std::move(key), ledger.otherRows.size()).first;
        OtherUsageRow row;
        row.purpose = record.purpose;
        row.model = record.model;
        row.url = record.url;
        ledger.otherRows.push_back(std::move(row));
      }
      // Taken only after the possible push_back, which could invalidate an earlier reference.
      auto& row = ledger.otherRows[found->second];
      row.llmCalls = platform::saturatingAdd<std::int64_t>(row.llmCalls, 1);
      row.tokens.add(record.tokens);
      row.costUSD += record.costUSD;
    }

    if (message.type() == "inplacecompaction") pendingCompaction = true;
    if (startsUserTurn(message)) {
      // When several user messages come before a call, the last one's time wins.
      pendingTurnStart = message.createdAt();
      pendingTurn = true;
      continue;
    }
    if (message.type() != "agent") continue;

    auto entry = UsageEntry::fromUsageData(message.usageData());
    // A call without tokens makes no entry and leaves the pending marks in place, so they reach
    // the next call that has some.
    if (entry && entry->tokens.total() >= 1) {
      std::string_view text = platform::trimmed(message.displayText());
      // A call with no visible text is labelled with its tool's name, if it has one.
      std::string snippet = text.empty() ? message.toolName().value_or("") : std::string(text);
      entry->snippet = firstCharacters(snippet, 100);
      entry->generation = message.generation();
      entry->timestamp = message.createdAt();
      entry->afterCompaction = pendingCompaction;
      entry->startsTurn = pendingTurn;
      entry->turnStart = pendingTurn ? pendingTurnStart : std::nullopt;
      pendingCompaction = false;
      pendingTurn = false;
      ledger.entries.push_back(std::move(*entry));
    }
    // Outside the usage check on purpose of order: an agent message without usage can still end
    // the turn. Clearing the start keeps an old user message's time from being attached to the
    // next turn.
    if (message.endOfTurn().value_or(false)) {
      pendingTurn = true;
      pendingTurnStart.reset();
    }
  }
  return ledger;
}

// Gives one reading per entry, in the same order. The checks run from the most general case down:
// no caching, first call, compaction, first use of a model, and only then the comparison of prompt
// sizes.
std::vector<PromptReading> PromptReading::readings(const std::vector<UsageEntry>& entries) {
  // Collects the models that read or wrote the cache at least once in the whole list. Calls of
  // other models are Uncached wherever they stand.
  std::vector<std::optional<std::string>> caching;
  for (const auto& e : entries) {
    if (platform::saturatingAdd(e.tokens.cacheRead, e.tokens.cacheWrite) > 0 &&
        std::find(caching.begin(), caching.end(), e.model) == caching.end()) {
      caching.push_back(e.model);
    }
  }
  std::map<std::optional<std::string>, std::size_t> lastByModel;
  std::vector<PromptReading> out;
  out.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    const UsageEntry* p = i > 0 ? &entries[i - 1] : nullptr;
    const bool boundary = p && (e.afterCompaction || e.generation != p->generation);
    // After a compaction or a new generation no earlier call is a fair comparison, so the memory
    // of each model's last call is emptied.
    if (boundary) lastByModel.clear();
    // Needs both names: a call without a model is never taken as a switch and is compared with the
    // call just before it.
    const bool switched = p && p->model && e.model && *p->model != *e.model;
    const UsageEntry* c = p;
    if (switched) {
      auto found = lastByModel.find(e.model);
      // After a switch the comparison is with this model's own last call since the boundary. Null
      // means that it has none, which reads as Switched below.
      c = found == lastByModel.end() ? nullptr : &entries[found->second];
    }
    // Must follow the lookup, or the call would find itself. It precedes the verdicts so that each
    // call is recorded, whatever its reading.
    lastByModel[e.model] = i;

    if (std::find(caching.begin(), caching.end(), e.model) == caching.end()) {
      out.push_back({Uncached{}});
    } else if (i == 0) {
      out.push_back({First{}});
    } else if (boundary) {
      out.push_back({Compaction{}});
    } else if (!c) {
      out.push_back({Switched{}});
    } else {
      const std::int64_t u = e.tokens.uncachedPrompt();
      const std::int64_t r = e.tokens.cacheRead;
      const std::int64_t n = c->tokens.promptSize();
      // Growth of the whole prompt over the compared call; negative when the prompt shrank.
      const std::int64_t g = platform::saturatingSub(platform::saturatingAdd(u, r), n);
      std::optional<double> gap;
      if (!switched && e.startTime) {
        // Falls back to the entry's timestamp when the previous call has no end time. Overlapping
        // calls would give a negative gap, so it is held at 0.
        const platform::Instant before = p->endTime.value_or(p->timestamp);
        gap = std::max(0.0, e.startTime->timeIntervalSince(before));
      }
      if (g < 0) {
        // In a shrunken prompt the new part cannot be told from the old, so the miss reports 0
        // added. It needs at least 2000 uncached tokens that also outnumber the cached ones: 6000
        // uncached with 3000 cached is a miss.
        if (u >= 2000 && r < u) {
          out.push_back({Miss{0, gap, switched}});
        } else {
          out.push_back({New{u, switched}});
        }
      } else {
        // Splits the uncached tokens into a, explained by growth, and m, which the earlier prompt
        // already covered. With 50000 before, 10000 cached and 45000 uncached, growth is 5000, so
        // a is 5000 and m is 40000.
        const std::int64_t a = std::min(g, u);
        const std::int64_t m = u - a;
        // A miss needs 2000 resent tokens that either outnumber the new ones or reach a tenth of
        // the earlier prompt. With 20000 before, 17000 cached and 10000 uncached, a is 7000 and m
        // is 3000: fewer than the new ones, but above 2000, so still a miss.
        if (m >= 2000 && (a < m || static_cast<double>(m) >= 0.1 * static_cast<double>(n))) {
          out.push_back({Miss{a, gap, switched}});
        } else {
          out.push_back({New{a, switched}});
        }
      }
    }
  }
  return out;
}

// Returns an empty string when there is nothing worth saying. Misses are explained even without a
// price, while the other readings need one.
std::string PromptReading::explanation(const UsageEntry& entry, const std::optional<ModelCost>& cost,
                                       const std::optional<std::string>& topCategory,
                                       std::optional<std::int64_t> topGrowth, const PromptReading& reading) {
  const std::int64_t u = entry.tokens.uncachedPrompt();
  const std::int64_t r = entry.tokens.cacheRead;
  const std::int64_t p = platform::saturatingAdd(u, r);
  auto mostly = [&](std::int64_t added, bool switched) -> std::string {
    if (!topCategory || switched) return {};
    const std::int64_t growth = topGrowth.value_or(0);
    // The category is named only when it makes up at least half of the added tokens: for 1000
    // added, a growth of 500 is enough and 499 is not.
    if (platform::saturatingAdd(growth, growth) < added) return {};
    return ", mostly " + *topCategory;
  };

  if (const auto* miss = std::get_if<Miss>(&reading.value)) {
    std::string reason;
    if (miss->switched) {
      reason = " on switching back to " + entry.model.value_or("the model");
    } else if (miss->gap) {
      reason = ", " + UsageFormat::duration(*miss->gap) + " after the previous call";
    }
    std::string extra;
    const std::int64_t a = miss->added;
    // The new part is mentioned only from 2000 tokens on and when it is at least a fifth of the
    // uncached ones: with 10000 uncached, 2000 new compares 8000 with 8000 and is shown.
    if (!(a < 2000 || platform::saturatingAdd(a, platform::saturatingAdd(a, platform::saturatingAdd(a, a))) <
                          platform::saturatingSub(u, a))) {
      extra = " (" + UsageFormat::tokens(a) + " new" + mostly(a, miss->switched) + ")";
    }
    return "Cache miss" + reason + ": " + (r == 0 ? std::string("none") : UsageFormat::tokens(r)) + " of " +
           UsageFormat::tokens(p) + " prompt tokens were still cached" + extra + ".";
  }

  if (!cost) return {};
  const TokenRates& rates = cost->ratesFor(p);
  const double x = bandCost(entry.tokens.input, rates.input) + bandCost(entry.tokens.cacheWrite, rates.cacheWrite);
  // Stays silent unless the uncached prompt cost something and is at least as expensive as the
  // cache reads and as the output, each taken alone.
  if (x <= 0 || x < bandCost(r, rates.cacheRead) || x < bandCost(entry.tokens.output, rates.output)) return {};
  const std::string base = UsageFormat::tokens(u) + " prompt tokens weren't cached yet.";
  if (std::holds_alternative<Uncached>(reading.value)) {
    return entry.model.value_or("This model") + " reports no prompt caching.";
  }
  if (std::holds_alternative<First>(reading.value)) return "First call: " + base;
  if (std::holds_alternative<Compaction>(reading.value)) return "First call after compaction: " + base;
  if (std::holds_alternative<Switched>(reading.value)) {
    return "First call on " + entry.model.value_or("this model") + ": " + base;
  }
  // The only kind left at this point. std::get throws on any other, so a newly added kind needs
  // its own branch above.
  const auto& fresh = std::get<New>(reading.value);
  if (fresh.added < 1) return {};
  return UsageFormat::tokens(fresh.added) + " new prompt tokens" + mostly(fresh.added, fresh.switched) + ".";
}

}  // namespace orvek

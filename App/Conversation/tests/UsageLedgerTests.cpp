/*
 * Follows token usage from messages to money. The ledger turns messages into one entry per billed
 * call plus grouped side rows; prompt readings then judge each entry against earlier ones, to tell
 * new text from a cache miss; and the cost stack prices the entries and adds side calls and
 * sub-agents into totals. Price and sub-agent JSON is decoded separately, and the formatter
 * supplies the numbers in the sentences. Most tests build entries directly, so a failure points at
 * one stage.
 */
#include <gtest/gtest.h>

#include <QLocale>

#include <limits>

#include "App/Conversation/UsageFormat.h"
#include "App/Conversation/UsageLedger.h"
#include "App/Conversation/UsageSpend.h"
#include "UsageTestMessages.h"

using namespace orvek;

namespace {

// The first three counts together are the prompt size that tiers and cache readings work with;
// output isn't part of it.
UsageEntry entryWith(std::int64_t input, std::int64_t cacheWrite, std::int64_t cacheRead, std::int64_t output,
                     std::optional<std::string> model = "m-a") {
  UsageEntry e;
  e.tokens = {input, cacheWrite, cacheRead, output};
  e.model = std::move(model);
  return e;
}

// Rates are dollars per million tokens, in the order input, output, cache read, cache write. Token
// counts use another order (input, cache write, cache read, output), so the two lists can't be
// matched by position. Above 200000 prompt tokens the second set applies.
ModelCost sonnetLike() {
  ModelCost cost;
  cost.rates = {3, 15, 0.3, 3.75};
  cost.tiers = {{200000, {6, 22.5, 0.6, 7.5}}};
  return cost;
}

}  // namespace

TEST(UsageFormatTest, FormatsEveryKindOfNumber) {
  // Fixes the decimal point and grouping, so the expected texts don't depend on the machine. The
  // setting holds for the whole process, not just this test.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  struct Case {
    std::string got, want;
  };
  // Token counts below 10000 are rounded to one decimal, so 9999 gives "10.0k"; larger thousands
  // are cut, so 12999 gives "12k". Durations round to the nearest unit before the unit is chosen:
  // 59.5 seconds is already "1m", and 3570 seconds is 59.5 minutes, which rounds to 60 and reads
  // "1h 00m".
  const Case cases[] = {
      {UsageFormat::tokens(999), "999"},          {UsageFormat::tokens(1234), "1.2k"},
      {UsageFormat::tokens(9999), "10.0k"},       {UsageFormat::tokens(12999), "12k"},
      {UsageFormat::tokens(999999), "999k"},      {UsageFormat::tokens(1500000), "1.5M"},
      {UsageFormat::tokens(-5), "0"},             {UsageFormat::usd(0), "$0"},
      {UsageFormat::usd(0.004), "$0.0040"},       {UsageFormat::usd(0.5), "$0.500"},
      {UsageFormat::usd(12.5), "$12.50"},         {UsageFormat::usdShort(12.5), "$13"},
      {UsageFormat::usdShort(2.5), "$2.5"},       {UsageFormat::usdShort(1.0), "$1"},
      {UsageFormat::usdShort(0.25), "$0.25"},     {UsageFormat::usdShort(0.005), "$0.0050"},
      {UsageFormat::rate(3), "$3/M"},             {UsageFormat::rate(0.3), "$0.3/M"},
      {UsageFormat::rate(3.75), "$3.75/M"},       {UsageFormat::rate(0.125), "$0.125/M"},
      {UsageFormat::rate(22.5), "$22.5/M"},       {UsageFormat::duration(59.4), "59s"},
      {UsageFormat::duration(59.5), "1m"},        {UsageFormat::duration(89), "1m"},
      {UsageFormat::duration(90), "2m"},          {UsageFormat::duration(3570), "1h 00m"},
      {UsageFormat::duration(3900), "1h 05m"},    {UsageFormat::trimmingZeros("2.50"), "2.5"},
      {UsageFormat::trimmingZeros("1.00"), "1"},  {UsageFormat::trimmingZeros("100"), "100"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  // Whole dollars are grouped the way the system locale groups digits.
  const std::string grouped = QLocale::system().toString(qlonglong{1235}).toStdString();
  EXPECT_EQ(UsageFormat::usd(1234.5), "$" + grouped);
}

TEST(ModelPricesTest, DecodesPricesAndPicksTiers) {
  // The five models cover a plain price, a full price with a tier, an explicit null, a null tier
  // list and a tier with nothing but an input rate.
  auto decoded = decodeModelCostsResponse(
      R"({"costs":{"a":{"input":1,"output":5},"b":{"input":3,"output":15,"cache_read":0.3,"cache_write":3.75,
          "tiers":[{"context":200000,"input":6,"output":22.5,"cache_read":0.6,"cache_write":7.5}]},
          "c":null,"d":{"input":2,"tiers":null},"e":{"input":1,"tiers":[{"input":9}]}}})");
  ASSERT_TRUE(decoded);
  const auto& costs = decoded->costs;
  ASSERT_TRUE(costs.at("a"));
  // Rates the response leaves out read as 0.
  EXPECT_EQ(costs.at("a")->rates, (TokenRates{1, 5, 0, 0}));
  EXPECT_TRUE(costs.at("a")->tiers.empty());
  // A null price stays in the map as a key without a value, which is distinct from a model the
  // response never names.
  EXPECT_FALSE(costs.at("c"));
  EXPECT_TRUE(costs.at("d")->tiers.empty());
  const auto& b = *costs.at("b");
  EXPECT_EQ(b.ratesFor(200000).input, 3);  // exactly at the context keeps the lower rates
  // A matching tier replaces all four rates, not just the input rate.
  EXPECT_EQ(b.ratesFor(200001), (TokenRates{6, 22.5, 0.6, 7.5}));
  EXPECT_EQ(costs.at("e")->ratesFor(1).input, 9);  // a tier without context applies to any non-empty prompt
  EXPECT_EQ(costs.at("e")->ratesFor(0).input, 1);

  ModelCost ordered;
  // Listed out of order on purpose. A prompt of 500000 exceeds both contexts and the later tier
  // wins with 2, so tiers must keep the order they came in.
  ordered.tiers = {{400000, {4, 0, 0, 0}}, {200000, {2, 0, 0, 0}}};
  EXPECT_EQ(ordered.ratesFor(500000).input, 2);  // last match in list order

  EXPECT_FALSE(decodeModelCostsResponse(R"({"prices":{}})"));
  // One value of the wrong type fails the whole response, not just that model.
  EXPECT_FALSE(decodeModelCostsResponse(R"({"costs":{"a":{"input":"x"}}})"));
}

TEST(SubagentUsageTest, DecodesWithDefaults) {
  auto usage = decodeSubagentUsage(
      R"({"per_model":[{"model":"m","llm_calls":2,"input_tokens":10,"cache_read_input_tokens":5,"estimated_usd":0.5,
          "cost":{"input":1}}],"llm_calls":2,"reported_usd":9,"unpriced_models":["x"]})");
  ASSERT_TRUE(usage);
  ASSERT_EQ(usage->perModel.size(), 1u);
  EXPECT_EQ(usage->perModel[0].tokens, (TokenCounts{10, 0, 5, 0}));
  EXPECT_EQ(usage->perModel[0].cost, (TokenRates{1, 0, 0, 0}));
  EXPECT_EQ(usage->llmCalls, 2);
  EXPECT_EQ(usage->unpricedCalls, 0);
  // Every field may be missing, but the top level has to be an object.
  EXPECT_TRUE(decodeSubagentUsage("{}"));
  EXPECT_FALSE(decodeSubagentUsage("[]"));
  // Counts beyond the signed range hold at its top instead of wrapping.
  auto huge = decodeSubagentUsage(R"({"llm_calls":18446744073709551615})");
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->llmCalls, std::numeric_limits<std::int64_t>::max());
}

TEST(UsageLedgerTest, BuildsEntriesTurnsAndSideRows) {
  auto compaction = usagetest::base(5, "inplacecompaction");
  auto distilled = usagetest::base(6, "user");
  // The flag is the string "true", which marks a user message that doesn't open a turn.
  distilled.userData = R"({"distilled":"true"})";
  auto toolOutput = usagetest::base(8, "user");
  toolOutput.llmData = R"({"Content":[{"Type": 6,"ToolUseID":"t"}]})";
  auto side = usagetest::base(9, "agent");
  // Three side calls in one message: the two with the same purpose and model merge into one row,
  // and m-b gets a row of its own.
  side.otherUsageData = R"([{"purpose":"slug","model":"m-a","input_tokens":5},{"purpose":"slug","model":"m-a",
      "output_tokens":2,"cost_usd":0.5},{"purpose":"slug","model":"m-b","input_tokens":1}])";
  const std::vector<MessageSnapshot> messages{
      usagetest::user(1, "first question"),
      usagetest::agent(2, usagetest::usage(100, 0, 0, 10), "  answer  ", 1, true),
      usagetest::agent(2, usagetest::usage(100, 0, 0, 10)),  // duplicate sequence id: counted once
      usagetest::agent(3, usagetest::usage(0, 0, 0, 0)),      // all zeros: no entry, flags stay pending
      MessageSnapshot(compaction),
      MessageSnapshot(distilled),
      usagetest::agent(7, usagetest::usage(50, 0, 0, 5, "", R"(,"start_time":"2024-01-01T00:00:00.123456789Z","end_time":"2024-01-01T00:00:01Z")")),
      MessageSnapshot(toolOutput),
      MessageSnapshot(side),
      usagetest::agent(10, "not json"),
      usagetest::agent(11, usagetest::usage(1, 0, 0, 0), "", 1),
  };
  const auto ledger = UsageLedger::build(messages);
  // The entries come from sequence ids 2, 7 and 11. The duplicate, the all-zero usage, the
  // unreadable usage and the messages without usage of their own add none.
  ASSERT_EQ(ledger.entries.size(), 3u);
  const auto& a = ledger.entries[0];
  EXPECT_EQ(a.snippet, "answer");
  EXPECT_TRUE(a.startsTurn);
  EXPECT_EQ(a.turnStart, platform::Instant{1});
  EXPECT_EQ(a.model, "m-a");
  const auto& b = ledger.entries[1];
  // The compaction at 5 stays pending past the notice at 6 until the next billed call, which takes
  // the flag and clears it for the one after.
  EXPECT_TRUE(b.afterCompaction);
  EXPECT_TRUE(b.startsTurn);  // the previous agent message ended its turn
  EXPECT_FALSE(b.turnStart);  // and no user message opened the next one (the distillation notice does not)
  EXPECT_FALSE(b.model);      // an empty model name is no model
  ASSERT_TRUE(b.startTime);
  // Fractions are kept to the millisecond: .123456789 reads as .123, and 1 - 0.123 is 0.877.
  EXPECT_NEAR(b.endTime->timeIntervalSince(*b.startTime), 0.877, 1e-6);
  const auto& c = ledger.entries[2];
  EXPECT_FALSE(c.startsTurn);  // the tool output did not open a turn
  EXPECT_FALSE(c.afterCompaction);

  ASSERT_EQ(ledger.otherRows.size(), 2u);
  EXPECT_EQ(ledger.otherRows[0].llmCalls, 2);
  // Input 5 comes from the first merged call and output 2 from the second; a count a call doesn't
  // give adds 0.
  EXPECT_EQ(ledger.otherRows[0].tokens, (TokenCounts{5, 0, 0, 2}));
  EXPECT_DOUBLE_EQ(ledger.otherRows[0].costUSD, 0.5);
  EXPECT_EQ(ledger.otherRows[1].model, "m-b");
}

TEST(UsageLedgerTest, TurnStartsAndTimestamps) {
  struct Case {
    const char* userData;
    const char* llm;
    bool starts;
  };
  // Only the string form of the flag marks a notice; a boolean or cut-off JSON leaves the message
  // as a turn start. Content of type 6 is recognised with one space or none after the colon, but
  // not with two, although the JSON means the same.
  const Case cases[] = {
      {nullptr, nullptr, true},
      {R"({"distilled":"true"})", nullptr, false},
      {R"({"distilled":true})", nullptr, true},
      {R"({"distilled":)", nullptr, true},
      {nullptr, R"({"Content":[{"Type":6}]})", false},
      {nullptr, R"({"Content":[{"Type": 6}]})", false},
      {nullptr, R"({"Content":[{"Type":  6}]})", true},
      {nullptr, R"({"Content":[{"Type":2}]})", true},
  };
  for (const auto& c : cases) {
    auto f = usagetest::base(1, "user");
    if (c.userData) f.userData = c.userData;
    if (c.llm) f.llmData = c.llm;
    EXPECT_EQ(UsageLedger::startsUserTurn(MessageSnapshot(f)), c.starts) << (c.userData ? c.userData : c.llm);
  }
  // An agent message doesn't open a turn, whatever it holds.
  EXPECT_FALSE(UsageLedger::startsUserTurn(usagetest::agent(1, std::nullopt)));
  EXPECT_TRUE(UsageLedger::parseTimestamp("2024-05-01T10:00:00.5Z"));
  EXPECT_TRUE(UsageLedger::parseTimestamp("2024-05-01T10:00:00+02:00"));
  EXPECT_FALSE(UsageLedger::parseTimestamp("yesterday"));
}

TEST(UsageLedgerTest, SideCallSumsSaturate) {
  auto f = usagetest::base(1, "agent");
  const std::string big = std::to_string(std::numeric_limits<std::int64_t>::max());
  // Two calls without purpose or model fall into the same row, so their maximal inputs have to be
  // added. Both the sum and total() stop at the maximum, where plain signed addition would
  // overflow.
  f.otherUsageData = "[{\"input_tokens\":" + big + "},{\"input_tokens\":" + big + "}]";
  const auto ledger = UsageLedger::build({MessageSnapshot(f)});
  ASSERT_EQ(ledger.otherRows.size(), 1u);
  EXPECT_EQ(ledger.otherRows[0].tokens.input, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(ledger.otherRows[0].tokens.total(), std::numeric_limits<std::int64_t>::max());
}

// A call is compared with the previous call of the same model, not simply with the one before it.
// N is the prompt size, U its uncached part, A the part explained by growth and M the rest, which
// should have been cached.
TEST(PromptReadingTest, ClassifiesEveryCall) {
  auto compacted = entryWith(500, 0, 2000, 10);
  compacted.afterCompaction = true;
  auto nextGeneration = entryWith(500, 0, 2000, 10);
  nextGeneration.generation = 2;
  const std::vector<UsageEntry> entries{
      entryWith(1000, 1000, 0, 10),            // 0 first
      entryWith(100, 0, 2000, 10),             // 1 new, added 100
      entryWith(5000, 0, 0, 10),               // 2 miss: shrink? no: growth 2900, U 5000 → A 2900, M 2100 ≥ 2000, A ≥ M, M ≥ 0.1N → miss
      entryWith(1999, 0, 0, 10),               // 3 shrank, U 1999 → new
      entryWith(2000, 0, 0, 10),               // 4 shrank? no: N 1999 → growth 1 → new
      entryWith(10, 0, 0, 10, "m-b"),          // 5 switched (m-b never cached → uncached)
      entryWith(100, 0, 2000, 10),             // 6 back to m-a: compared with entry 4
      compacted,                               // 7 compaction
      nextGeneration,                          // 8 compaction (generation change)
  };
  const auto readings = PromptReading::readings(entries);
  ASSERT_EQ(readings.size(), entries.size());
  EXPECT_EQ(readings[0], PromptReading{PromptReading::First{}});
  // The prompt grew from 2000 to 2100 tokens, so the 100 uncached ones are all new.
  EXPECT_EQ(readings[1], (PromptReading{PromptReading::New{100, false}}));
  EXPECT_TRUE(readings[2].isMiss());
  EXPECT_EQ(readings[3], (PromptReading{PromptReading::New{1999, false}}));
  // m-b shows no cache tokens anywhere in this list, so it is taken as not caching at all, which
  // outranks being switched to.
  EXPECT_EQ(readings[5], PromptReading{PromptReading::Uncached{}});
  // Entry 4 had 2000 prompt tokens and this one has 2100, so 100 are new. The true records that
  // another model ran in between.
  EXPECT_EQ(readings[6], (PromptReading{PromptReading::New{100, true}}));
  EXPECT_EQ(readings[7], PromptReading{PromptReading::Compaction{}});
  EXPECT_EQ(readings[8], PromptReading{PromptReading::Compaction{}});

  // A shrinking prompt: 1999 uncached tokens are new, 2000 a miss.
  for (auto [u, miss] : {std::pair{1999, false}, std::pair{2000, true}}) {
    auto r = PromptReading::readings({entryWith(0, 0, 10000, 1), entryWith(u, 0, 0, 1)});
    EXPECT_EQ(r[1].isMiss(), miss) << u;
  }
  // Switching to a model with no earlier call since the last compaction.
  auto switched = PromptReading::readings({entryWith(10, 10, 0, 1), entryWith(10, 10, 0, 1, "m-b")});
  EXPECT_EQ(switched[1], PromptReading{PromptReading::Switched{}});
}

TEST(PromptReadingTest, MissGapsAndSentences) {
  // The first call writes 12000 tokens to the cache and the second sends 12000 with none read
  // back. The prompt didn't grow, so the entire amount is a miss.
  auto first = entryWith(0, 12000, 0, 10);
  first.endTime = platform::Instant{100};
  auto second = entryWith(12000, 0, 0, 10);
  second.startTime = platform::Instant{400};
  auto readings = PromptReading::readings({first, second});
  const auto* miss = std::get_if<PromptReading::Miss>(&readings[1].value);
  ASSERT_TRUE(miss);
  // From the end of the first call at 100 to the start of the second at 400.
  EXPECT_EQ(miss->gap, 300.0);

  struct Case {
    PromptReading reading;
    std::optional<std::string> category;
    std::optional<std::int64_t> growth;
    std::string want;
  };
  // The category is named when its growth is at least half of the new tokens: 1500 of 3000 is
  // enough, 1000 isn't. A miss on switching back leaves it out even at 2000 of 3000. A miss with
  // 500 new tokens doesn't mention them, while 3000 are shown.
  const Case cases[] = {
      {{PromptReading::Miss{500, 300.0, false}}, std::nullopt, std::nullopt,
       "Cache miss, 5m after the previous call: none of 12k prompt tokens were still cached."},
      {{PromptReading::Miss{3000, std::nullopt, false}}, "text", 2000,
       "Cache miss: none of 12k prompt tokens were still cached (3.0k new, mostly text)."},
      {{PromptReading::Miss{3000, std::nullopt, true}}, "text", 2000,
       "Cache miss on switching back to m-a: none of 12k prompt tokens were still cached (3.0k new)."},
      {{PromptReading::First{}}, std::nullopt, std::nullopt, "First call: 12k prompt tokens weren't cached yet."},
      {{PromptReading::Compaction{}}, std::nullopt, std::nullopt,
       "First call after compaction: 12k prompt tokens weren't cached yet."},
      {{PromptReading::Switched{}}, std::nullopt, std::nullopt,
       "First call on m-a: 12k prompt tokens weren't cached yet."},
      {{PromptReading::Uncached{}}, std::nullopt, std::nullopt, "m-a reports no prompt caching."},
      {{PromptReading::New{3000, false}}, "repo/read", 1000, "3.0k new prompt tokens."},
      {{PromptReading::New{3000, false}}, "repo/read", 1500, "3.0k new prompt tokens, mostly repo/read."},
      {{PromptReading::New{0, false}}, std::nullopt, std::nullopt, ""},
  };
  const auto cost = sonnetLike();
  for (const auto& c : cases) {
    EXPECT_EQ(PromptReading::explanation(second, cost, c.category, c.growth, c.reading), c.want);
  }
  // Without a price only misses explain themselves; a call driven by its output says nothing.
  EXPECT_EQ(PromptReading::explanation(second, std::nullopt, std::nullopt, std::nullopt, {PromptReading::First{}}), "");
  // At these rates 100000 output tokens cost $1.50 and the ten input tokens next to nothing, so a
  // sentence about the prompt would explain the wrong part.
  EXPECT_EQ(PromptReading::explanation(entryWith(10, 0, 0, 100000), cost, std::nullopt, std::nullopt,
                                       {PromptReading::First{}}),
            "");
}

TEST(CostStackTest, StacksPricedAndUnpricedModels) {
  // Three situations differ here: a model with a price, one known to have none, and an entry
  // without any model name.
  ModelCostMap costs{{"m-a", sonnetLike()}, {"m-n", std::nullopt}};
  auto a1 = entryWith(1000, 0, 0, 100);
  auto a2 = entryWith(300000, 0, 0, 100);  // crosses the tier: input and output rates mixed
  auto n = entryWith(50, 0, 0, 5, "m-n");
  n.costUSD = 0.25;
  auto unknown = entryWith(10, 0, 0, 0, std::nullopt);
  const std::vector<UsageEntry> entries{a1, a2, n, unknown};
  CostStack stack(entries, costs);
  EXPECT_TRUE(stack.weighted);
  EXPECT_EQ(stack.models, (std::vector<std::string>{"m-a", "m-n", "unknown model"}));
  // Three models with four bands each, unpriced ones included. Bands are indexed cache read, cache
  // write, input, output.
  ASSERT_EQ(stack.segments.size(), 12u);
  EXPECT_EQ(stack.perModel[0].bands[2].rate, std::nullopt);           // input: mixed
  EXPECT_EQ(stack.perModel[0].bands[1].rate, 3.75);                   // cache write: never used, base rate kept
  // The first call is charged $3 and the second $6 per million: 0.003 + 1.8 = 1.803 dollars.
  EXPECT_NEAR(stack.perModel[0].bands[2].usd, 1000 * 3e-6 + 300000 * 6e-6, 1e-12);
  EXPECT_FALSE(stack.perModel[1].priced);
  EXPECT_DOUBLE_EQ(stack.perModel[1].reportedUSD, 0.25);
  EXPECT_DOUBLE_EQ(stack.callTotals[2], 0.0);  // unpriced calls add nothing to a weighted stack
  EXPECT_DOUBLE_EQ(stack.cumulative.back(), stack.callTotals[0] + stack.callTotals[1]);

  // Both rows share a purpose, so they form one group, and m-x, which has no price, makes that
  // group unpriced. The million m-a tokens cost $3.00, the base rate: a row sums several calls,
  // and the tier for large prompts isn't applied to that sum.
  OtherSpend other({OtherUsageRow{"slug", "m-a", "", 2, {1000000, 0, 0, 0}, 0},
                    OtherUsageRow{"slug", "m-x", "", 3, {10, 0, 0, 0}, 0.1}},
                   costs);
  ASSERT_EQ(other.perPurpose.size(), 1u);
  EXPECT_FALSE(other.perPurpose[0].priced);
  EXPECT_DOUBLE_EQ(other.estimatedUSD, 3.0);
  EXPECT_DOUBLE_EQ(other.reportedUnpricedUSD, 0.1);
  EXPECT_EQ(other.unpricedCalls, 3);

  SubagentUsage usage;
  usage.unpricedCalls = 4;
  usage.estimatedUSD = 1;
  usage.unpricedReportedUSD = 0.5;
  // Each part adds what was reported for unpriced calls to its own estimate: 3.0 + 0.1 for side
  // calls, 1 + 0.5 for sub-agents. The three unpriced side calls aren't in the count below; they
  // show only in other.unpricedCalls.
  const auto totals = stack.totals(entries, other, usage, costs);
  EXPECT_EQ(totals.unpricedCalls, 1 + 1 + 4);  // the null-priced model, the call without model, sub-agents
  EXPECT_DOUBLE_EQ(totals.mainUSD, stack.cumulative.back() + 0.25);
  EXPECT_DOUBLE_EQ(totals.indirectUSD, 3.1);
  EXPECT_DOUBLE_EQ(totals.subagentUSD, 1.5);

  CostStack tokensOnly(entries, {});
  EXPECT_FALSE(tokensOnly.weighted);
  // Without prices a call's height is its token count: 1000 input plus 100 output.
  EXPECT_DOUBLE_EQ(tokensOnly.callTotals[0], 1100);
  EXPECT_EQ(CostStack({}, costs).segments.size(), 0u);
}

TEST(CostStackTest, SubagentSpendsAndBreakdown) {
  SubagentUsage usage;
  // The first two rows name the same model and merge into one spend. They agree on the output rate
  // but not on the cache-read rate, so only the former can still be shown as a single number.
  usage.perModel = {{"m", "", 1, {0, 0, 100, 0}, 0.1, 0, TokenRates{1, 2, 0.3, 4}},
                    {"m", "", 1, {0, 0, 100, 10}, 0.2, 0, TokenRates{1, 2, 0.6, 4}},
                    {"", "", 1, {5, 0, 0, 0}, 0, 0.7, std::nullopt}};
  const auto spends = subagentModelSpends(usage);
  ASSERT_EQ(spends.size(), 2u);
  EXPECT_TRUE(spends[0].priced);
  EXPECT_EQ(spends[0].bands[0].rate, std::nullopt);  // two cache-read rates
  EXPECT_EQ(spends[0].bands[3].rate, 2);
  EXPECT_DOUBLE_EQ(spends[0].estimatedUSD, 0.30000000000000004);
  EXPECT_EQ(spends[1].model, "unknown model");
  EXPECT_FALSE(spends[1].priced);

  ModelCost cost;
  cost.rates = {3, 15, 0.3, 3.75};
  // Cache reads cost $0.00003 here against $0.15 for output, too small a share to be listed.
  const auto kept = bandBreakdown({0, 0, 100, 10000}, &cost);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].band, TokenBand::output);
  // Without a price the bands are ordered by token count, 100, 10, 5, and the empty cache-write
  // band is left out.
  const auto unpriced = bandBreakdown({5, 0, 100, 10}, nullptr);
  ASSERT_EQ(unpriced.size(), 3u);
  EXPECT_EQ(unpriced[0].band, TokenBand::cacheRead);
  EXPECT_EQ(unpriced[2].band, TokenBand::input);
}

/*
 * Checks the numbers behind the usage graphs. A layout places each call between 0 and 1, by call
 * or by time; sampling and bar grouping then limit how much is drawn; and the graph data joins
 * these with the report's composition, compactions and misses and with a cost stack built from the
 * same entries. The report's lists run parallel to its ledger entries, so a test that changes one
 * of them has to keep the indexes in step, unless a mismatch is what it tests.
 */
#include <gtest/gtest.h>

#include "App/Conversation/ContextUsageReport.h"
#include "App/Conversation/UsageGraphData.h"

using namespace orvek;

namespace {

// Without turnStart the entry may still start a turn, but the time before its first call is then
// unknown.
UsageEntry timedEntry(double at, bool startsTurn = false, std::optional<double> turnStart = std::nullopt) {
  UsageEntry e;
  e.tokens = {10, 0, 0, 1};
  e.model = "m";
  e.timestamp = platform::Instant{at};
  e.startsTurn = startsTurn;
  if (turnStart) e.turnStart = platform::Instant{*turnStart};
  return e;
}

// A report of n calls of `tokens` each, every composition point all text.
ContextUsageReport reportOf(std::int64_t n, std::int64_t tokens = 100) {
  ContextUsageReport report;
  for (std::int64_t i = 0; i < n; ++i) {
    auto e = timedEntry(static_cast<double>(i));
    e.tokens = {tokens, 0, 0, 0};
    report.ledger.entries.push_back(e);
    CompositionPoint p;
    p.total = tokens;
    p.parts.tokens[0] = tokens / 2;
    // Takes the remainder, so the two parts add up to the total for odd counts too: 101 splits
    // into 50 and 51.
    p.parts.tokens[3] = tokens - tokens / 2;
    report.composition.push_back(p);
    // No call is a miss by default; a test that wants one overwrites a reading.
    report.readings.push_back({PromptReading::New{1, false}});
  }
  report.categories = {ContextCategory::text, ContextCategory::codeSearch};
  return report;
}

}  // namespace

TEST(XLayoutTest, CallAndTimeLayouts) {
  EXPECT_TRUE(XLayout::calls(0).xs.empty());
  EXPECT_EQ(XLayout::calls(1).xs, std::vector<double>{0.5});
  EXPECT_EQ(XLayout::calls(3).xs, (std::vector<double>{0, 0.5, 1}));
  EXPECT_EQ(XLayout::time({timedEntry(5)}).xs, std::vector<double>{0.5});

  // Three turns: gap 0.025, calls span 0.95 of the width, the last call at 1.
  const auto three = XLayout::time({timedEntry(10, true, 0), timedEntry(20), timedEntry(30, true, 25),
                                    timedEntry(40), timedEntry(50, true, 45), timedEntry(60)});
  ASSERT_EQ(three.turns.size(), 3u);
  EXPECT_EQ(three.turns[1], (CallRange{2, 3}));
  // Active time runs from each turn's start to its last call: 0 to 20, 25 to 40 and 45 to 60 make
  // 50. The idle stretches 20 to 25 and 40 to 45 are left out.
  EXPECT_DOUBLE_EQ(three.active, 10 + 10 + 5 + 10 + 5 + 10);
  EXPECT_DOUBLE_EQ(three.xs.back(), 1.0);
  // Call 2 comes 5 active seconds after its turn began. Two gaps of 0.025 leave 0.95 of the width
  // for the 50 seconds, and one gap lies between the calls.
  EXPECT_NEAR(three.xs[2] - three.xs[1], 5.0 / 50 * 0.95 + 0.025, 1e-12);

  // A turn whose first call has no start gets zero width but still starts one gap to the right.
  const auto noStart = XLayout::time({timedEntry(0, true, 0), timedEntry(10), timedEntry(20, true), timedEntry(30)});
  EXPECT_NEAR(noStart.xs[2] - noStart.xs[1], 0.025, 1e-12);

  // All times equal: equal widths inside turns, active 0.
  const auto equal = XLayout::time({timedEntry(1), timedEntry(1), timedEntry(1)});
  EXPECT_EQ(equal.active, 0);
  EXPECT_EQ(equal.xs, (std::vector<double>{0, 0.5, 1}));
}

TEST(XLayoutTest, SamplingAndBars) {
  std::vector<double> xs361 = XLayout::calls(361).xs;
  std::vector<double> values(361, 1.0);
  values[100] = 5;
  const auto sampled = XLayout::sampledIndices(xs361, {{0, 99}, {100, 360}}, values, 360);
  // One call for each of the 360 columns, plus the first and last call of both ranges.
  EXPECT_LE(sampled.size(), 360u + 4);
  EXPECT_TRUE(std::is_sorted(sampled.begin(), sampled.end()));
  // Range ends survive sampling, so an area reaches exactly to where the next one starts.
  EXPECT_TRUE(std::binary_search(sampled.begin(), sampled.end(), 99));
  EXPECT_TRUE(std::binary_search(sampled.begin(), sampled.end(), 100));
  EXPECT_EQ(XLayout::sampledIndices(XLayout::calls(360).xs, {}, std::vector<double>(360, 1), 360).size(), 360u);

  const auto ten = DeltaBar::bars(XLayout::calls(10).xs, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0.004, 0.03);
  ASSERT_EQ(ten.size(), 10u);
  // 1 / 0.03 is 33.3, which gives 33 whole columns; ten calls don't make the bars wider than that.
  EXPECT_NEAR(ten[0].right - ten[0].left, 1.0 / 33, 1e-12);
  std::vector<double> thousand(1000, 1.0);
  thousand[1] = 7;
  const auto many = DeltaBar::bars(XLayout::calls(1000).xs, thousand, 0.004, 0.03);
  // The minimum width of 0.004 allows 250 bars, so 1000 calls are grouped by four.
  EXPECT_EQ(many.size(), 250u);
  // A group is represented by its largest call: of calls 0 to 3, call 1 has the value 7.
  EXPECT_EQ(many[0].call, 1);
  EXPECT_EQ(many[0].count, 4);
  EXPECT_TRUE(DeltaBar::bars({}, {}, 0.004, 0.03).empty());
}

TEST(UsageGraphDataTest, RangesRulesAndSeries) {
  // The numbers are the first calls of new ranges; the range starting at 0 is implied, and ends
  // are inclusive.
  EXPECT_EQ(UsageGraphData::ranges({5, 9}, 12), (std::vector<CallRange>{{0, 4}, {5, 8}, {9, 11}}));
  EXPECT_EQ(UsageGraphData::ranges({}, 3), (std::vector<CallRange>{{0, 2}}));

  auto report = reportOf(10);
  report.ledger.entries[7].startsTurn = true;
  // Only a compaction with calls on both sides is drawn. Position 0 has none before it and
  // position 10 none after it, as the ten calls end at 9. The one that remains keeps its index in
  // this list, 1, as its id.
  report.timeline.compactions = {{ContextTimeline::CompactionKind::generation, 0, {}, 0},
                                 {ContextTimeline::CompactionKind::inPlace, 0, {}, 3},
                                 {ContextTimeline::CompactionKind::inPlace, 0, {}, 10}};
  report.readings[5] = {PromptReading::Miss{0, std::nullopt, false}};
  // With no prices the stack counts tokens, which is why the maxima below are token counts.
  const CostStack stack(report.ledger.entries, {});
  const UsageGraphData graph(report, stack, UsageAxis::time);
  ASSERT_EQ(graph.compactions.size(), 1u);
  EXPECT_EQ(graph.compactions[0].id, 1);
  EXPECT_DOUBLE_EQ(graph.compactions[0].x, (graph.layout.xs[2] + graph.layout.xs[3]) / 2);
  EXPECT_EQ(graph.compactions[0].color, inPlaceCompactionColor());
  // Context ranges 0...2, 3...6, 7...9: the second category in the second range is series 65.
  EXPECT_TRUE(std::any_of(graph.context.begin(), graph.context.end(), [](const auto& b) { return b.series == 65; }));
  // A series is 64 times the range index plus the category index: 2 * 64 + 1 = 129. The cumulative
  // series follow the same scheme, with input at index 2.
  EXPECT_TRUE(std::any_of(graph.context.begin(), graph.context.end(), [](const auto& b) { return b.series == 129; }));
  EXPECT_DOUBLE_EQ(graph.contextMax, 100);
  // Cumulative ranges 0...6, 7...9; only the input segment accrues.
  for (const auto& b : graph.cumulative) EXPECT_TRUE(b.series == 2 || b.series == 66) << b.series;
  // Ten calls of 100 tokens each.
  EXPECT_DOUBLE_EQ(graph.cumulativeMax, 1000);
  EXPECT_EQ(graph.misses.size(), 1u);
  EXPECT_DOUBLE_EQ(graph.barsMax, 100);
  EXPECT_FALSE(graph.weighted);
  for (std::size_t i = 0; i < graph.context.size(); ++i) EXPECT_EQ(graph.context[i].id, static_cast<std::int64_t>(i));
}

TEST(UsageGraphDataTest, EmptyAndMismatchedInputs) {
  const UsageGraphData none(ContextUsageReport{}, CostStack{}, UsageAxis::calls);
  EXPECT_TRUE(none.context.empty() && none.cumulative.empty() && none.bars.empty());
  EXPECT_EQ(none.barsMax, 0);

  auto report = reportOf(4);
  // Leaves three composition points for four calls. The context areas are then dropped as a whole,
  // while the cumulative areas and bars, which don't need the composition, are still drawn.
  report.composition.pop_back();
  const UsageGraphData mismatched(report, CostStack(report.ledger.entries, {}), UsageAxis::calls);
  EXPECT_TRUE(mismatched.context.empty());
  EXPECT_EQ(mismatched.contextMax, 0);
  EXPECT_FALSE(mismatched.cumulative.empty());
  EXPECT_FALSE(mismatched.bars.empty());

  // Many calls: each area series draws at most one call per column plus range ends.
  auto big = reportOf(5000);
  const UsageGraphData sampled(big, CostStack(big.ledger.entries, {}), UsageAxis::calls);
  // Two categories, each with 360 columns and the two ends of the single range.
  EXPECT_LE(sampled.context.size(), 2u * 362);
  EXPECT_LE(sampled.bars.size(), 250u);
}

TEST(ContextUsageReportTest, ModelsToPriceKeepsFirstURL) {
  ContextUsageReport report;
  UsageEntry a;
  a.model = "m-a";
  a.url = "https://one";
  UsageEntry none;
  report.ledger.entries = {a, none, a};
  report.ledger.otherRows = {OtherUsageRow{"slug", "m-a", "https://two", 1, {}, 0},
                             OtherUsageRow{"slug", "m-b", "", 1, {}, 0}, OtherUsageRow{"", "", "", 1, {}, 0}};
  const auto pairs = report.modelsToPrice();
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0], (std::pair<std::string, std::optional<std::string>>{"m-a", "https://one"}));
  EXPECT_EQ(pairs[1].first, "m-b");
}

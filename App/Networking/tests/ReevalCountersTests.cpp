/*
 * Runs ReevalCounters on a virtual clock, so rates and report times come out as exact figures
 * instead of depending on real time. The first tests bump names, move the clock and compare the
 * stats with hand-worked totals and rates. The last one starts the periodic report as a task, with
 * sources that write into local variables, and steps the clock over its minute mark. The scheduler
 * must be installed before the counters exist, and the process-wide Perf statistics have to be
 * emptied before a report is checked.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "App/Networking/ReevalCounters.h"
#include "Platform/Perf.h"
#include "Platform/VirtualScheduler.h"

using namespace orvek;

namespace orvek {
namespace {

using Stat = ReevalCounters::Stat;

// Drops order and rates, for checks that care about totals only.
std::map<std::string, std::int64_t> totalsOf(const std::vector<Stat>& stats) {
  std::map<std::string, std::int64_t> out;
  for (const auto& s : stats) out[s.name] = s.total;
  return out;
}

// Names and totals exactly, rates to within a rounding of the clock's seconds.
void expectStats(const std::vector<Stat>& got, const std::vector<Stat>& want) {
  // A size mismatch returns from this helper only, which keeps the loop from indexing past the
  // shorter list; the calling test goes on.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].name, want[i].name) << i;
    EXPECT_EQ(got[i].total, want[i].total) << want[i].name;
    EXPECT_NEAR(got[i].perSecond, want[i].perSecond, 1e-6) << want[i].name;
  }
}

class ReevalCountersTest : public ::testing::Test {
 protected:
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  ReevalCounters counters;  // its sample clock starts on the virtual clock

  void bump(std::string_view name, int times) {
    for (int i = 0; i < times; ++i) counters.bump(name);
  }
};

TEST_F(ReevalCountersTest, CountsOnlyWhileEnabledAndRegistrationSeedsZeros) {
  // Counting is off until setEnabled(true), so these three bumps leave no entry at all.
  bump("ChatBubbleRow", 3);
  EXPECT_TRUE(counters.stats(0).empty());

  counters.setEnabled(true);
  counters.reset();
  counters.registerNames(ReevalCounters::countedViewNames());
  auto totals = totalsOf(counters.stats(0));
  // QueuedGhostsRow is not among the nine seeded names, yet a bump below adds it, giving ten.
  ASSERT_EQ(totals.size(), 9u);
  for (const auto& [name, total] : totals) EXPECT_EQ(total, 0) << name;
  EXPECT_FALSE(totals.count("QueuedGhostsRow"));

  bump("ChatBubbleRow", 2);
  bump("QueuedGhostsRow", 1);
  counters.registerNames(ReevalCounters::countedViewNames());  // keeps existing totals
  totals = totalsOf(counters.stats(0));
  EXPECT_EQ(totals.size(), 10u);
  EXPECT_EQ(totals["ChatBubbleRow"], 2);
  EXPECT_EQ(totals["QueuedGhostsRow"], 1);
  EXPECT_EQ(totals["VirtualMessageList"], 0);

  // Disabling stops counting but keeps the totals: still 2, not 7.
  counters.setEnabled(false);
  bump("ChatBubbleRow", 5);
  EXPECT_EQ(totalsOf(counters.stats(0))["ChatBubbleRow"], 2);
}

TEST_F(ReevalCountersTest, RatesSinceThePreviousSampleOrderedByRateThenName) {
  counters.setEnabled(true);
  // Over 4 s, 10 bumps give 2.5 per second and 2 give 0.5. The tie is settled by name, so
  // ComposerRow precedes InputBarView although it was bumped later.
  vs.advance(4.0);
  bump("FormattedText", 10);
  bump("InputBarView", 2);
  bump("ComposerRow", 2);
  // The first sample measures from creation (4 s) with 0 as every previous total.
  expectStats(counters.stats(0.5), (std::vector<Stat>{{"FormattedText", 10, 2.5},
                                                    {"ComposerRow", 2, 0.5},
                                                    {"InputBarView", 2, 0.5}}));

  vs.advance(2.0);
  bump("FormattedText", 20);
  bump("ComposerRow", 4);
  // Rates use the growth since the last sample: (30 - 10) / 2 s = 10, (6 - 2) / 2 s = 2, and no
  // growth gives 0.
  const std::vector<Stat> sampled = {{"FormattedText", 30, 10.0}, {"ComposerRow", 6, 2.0}, {"InputBarView", 2, 0.0}};
  expectStats(counters.stats(0.5), sampled);

  // Within the interval: same order and rates, current totals.
  vs.advance(0.2);
  bump("InputBarView", 50);
  expectStats(counters.stats(0.5), (std::vector<Stat>{{"FormattedText", 30, 10.0},
                                                    {"ComposerRow", 6, 2.0},
                                                    {"InputBarView", 52, 0.0}}));
  // 0.6 s after the full sample: recomputed.
  vs.advance(0.4);
  // The call at 0.2 s did not move the baseline: InputBarView grew from 2 to 52 over the whole 0.6
  // s.
  expectStats(counters.stats(0.5), (std::vector<Stat>{{"InputBarView", 52, 50 / 0.6},
                                                    {"ComposerRow", 6, 0.0},
                                                    {"FormattedText", 30, 0.0}}));

  // A reset starts the next sample at the reset time, from zero.
  vs.advance(10.0);
  // Reset also drops the names, so only ComposerRow is listed afterwards, at 3 bumps / 1 s.
  counters.reset();
  vs.advance(1.0);
  bump("ComposerRow", 3);
  expectStats(counters.stats(0.5), (std::vector<Stat>{{"ComposerRow", 3, 3.0}}));
}

TEST_F(ReevalCountersTest, PeriodicReportSendsStatsAndParsesEveryMinuteAndOnceMoreWhenCancelled) {
  platform::Perf::Stats::shared().reset();
  std::vector<std::pair<std::string, std::map<std::string, std::string>>> sent;
  // The source hands over the count and leaves zero behind, which is why the second report says 0.
  std::int64_t parses = 3;
  ReevalCounters::ReportSources sources{
      [&] { return std::exchange(parses, 0); },
      [&](const std::string& message, const std::map<std::string, std::string>& attributes) {
        sent.emplace_back(message, attributes);
      }};
  platform::CancellationToken cancellation;
  auto task = ReevalCounters::logPeriodically(sources, cancellation);

  platform::Perf::Stats::shared().record("fetchMessages", 0.25);
  vs.advance(59.9);
  EXPECT_TRUE(sent.empty());
  vs.advance(0.1);
  ASSERT_EQ(sent.size(), 1u);
  // rfind with position 0 matches only at the start of the message.
  EXPECT_EQ(sent[0].first.rfind("[perf] hangs: count=0 ", 0), 0u) << sent[0].first;
  EXPECT_NE(sent[0].first.find("fetchMessages"), std::string::npos);
  EXPECT_EQ(sent[0].second, (std::map<std::string, std::string>{{"kind", "perf-stats"}, {"md_main_parses", "3"}}));
  EXPECT_TRUE(platform::Perf::Stats::shared().totals().empty());  // cleared by the report

  // Cancelling halfway through the second minute still sends a report when the task is run to its
  // end.
  vs.advance(30.0);
  cancellation.cancel();
  vs.run(std::move(task));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].first, "[perf] hangs: count=0 total=0ms max=0ms");
  EXPECT_EQ(sent[1].second.at("md_main_parses"), "0");
  // Two more minutes show that the loop has ended.
  vs.advance(120.0);
  EXPECT_EQ(sent.size(), 2u);
}

}  // namespace
}  // namespace orvek

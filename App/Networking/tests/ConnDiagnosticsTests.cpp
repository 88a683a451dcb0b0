#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "App/Networking/ConnDiagnostics.h"
#include "Platform/VirtualScheduler.h"

using namespace orvek;

using orvek::ConnDiagnostics;

namespace {

// The wall clock starts at 0, so offsets such as 0.05 s are exact.
struct ConnDiagnosticsClock {
  platform::VirtualScheduler vs{platform::ContinuousInstant::fromNanoseconds(1'000'000'000),
                                platform::Instant::fromReference(0)};
  platform::ScopedScheduler installed{vs};
};

std::vector<std::pair<std::string, std::string>> kindsAndDetails(const ConnDiagnostics& journal) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : journal.events.peek()) out.emplace_back(e.kind, e.detail);
  return out;
}

}  // namespace

TEST(ConnDiagnosticsJournal, DropsOnlyQuickRepeatsOfTheLastEvent) {
  struct Step {
    double at;
    std::string kind;
    std::string detail;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<double> keptTimes;
  };
  const std::vector<Case> cases = {
      {"repeat 0.03 s later is dropped", {{0, "push", "hydrate complete"}, {0.03, "push", "hydrate complete"}}, {0}},
      {"repeat exactly 0.05 s later is kept",
       {{0, "push", "hydrate complete"}, {0.05, "push", "hydrate complete"}},
       {0, 0.05}},
      {"same kind, other detail", {{0, "push", "a"}, {0.01, "push", "b"}}, {0, 0.01}},
      {"other kind, same detail", {{0, "push", "a"}, {0.01, "recv", "a"}}, {0, 0.01}},
      {"A B A: the second A differs from the last event",
       {{0, "stream", "A"}, {0.005, "stream", "B"}, {0.01, "stream", "A"}},
       {0, 0.005, 0.01}},
      {"a dropped event does not move the reference time",
       {{0, "fetch", "x"}, {0.03, "fetch", "x"}, {0.06, "fetch", "x"}},
       {0, 0.06}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConnDiagnosticsClock clock;
    ConnDiagnostics journal;
    double now = 0;
    for (const auto& step : c.steps) {
      clock.vs.advance(step.at - now);
      now = step.at;
      journal.record(step.kind, step.detail);
    }
    std::vector<double> times;
    for (const auto& e : journal.events.peek()) times.push_back(e.at.secondsSinceReference);
    ASSERT_EQ(times.size(), c.keptTimes.size());
    for (std::size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], c.keptTimes[i], 1e-9);
  }
}

TEST(ConnDiagnosticsJournal, KeepsTheNewestTwoHundredInOrder) {
  ConnDiagnosticsClock clock;
  for (int total : {201, 250}) {
    ConnDiagnostics journal;
    for (int i = 0; i < total; ++i) journal.record("recv", "batch " + std::to_string(i));
    const auto events = kindsAndDetails(journal);
    ASSERT_EQ(events.size(), 200u);
    EXPECT_EQ(events.front().second, "batch " + std::to_string(total - 200));
    EXPECT_EQ(events.back().second, "batch " + std::to_string(total - 1));
    EXPECT_EQ(journal.maxEvents.peek(), 200u);
  }
}

TEST(ConnDiagnosticsJournal, ClearEmptiesAndForgetsTheLastEvent) {
  ConnDiagnosticsClock clock;
  ConnDiagnostics journal;
  journal.record("working", "on");
  journal.record("stream", "connected");
  const auto firstId = journal.events.peek().front().id;

  bool notified = false;
  platform::withObservationTracking([&] { (void)journal.events.get(); }, [&] { notified = true; });
  journal.clear();
  EXPECT_TRUE(notified);
  EXPECT_TRUE(journal.events.peek().empty());
  EXPECT_EQ(journal.maxEvents.peek(), 200u);

  // The same event at the same instant is kept: after a clear there is no last event to compare with.
  journal.record("stream", "connected");
  ASSERT_EQ(journal.events.peek().size(), 1u);
  EXPECT_NE(journal.events.peek().front().id, firstId);

  // Clearing an empty journal notifies nobody.
  journal.clear();
  bool again = false;
  platform::withObservationTracking([&] { (void)journal.events.get(); }, [&] { again = true; });
  journal.clear();
  EXPECT_FALSE(again);
}

// The usage sheet's loads on the virtual clock: the report per transcript length, prices per model set, the
// sub-agent poll every 5 seconds, their failures, and the texts that follow from them.

#include <gtest/gtest.h>

#include <stdexcept>

#include "App/Conversation/ContextUsageSheetModel.h"
#include "App/Networking/API/UsageRecords.h"
#include "Platform/Cancellation.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualScheduler.h"

using namespace orvek;

namespace {

// A fake conversation: what the sheet reads, with answers the test sets and delays it chooses.
struct FakeConversation {
  // The sheet's key for a new report: the tests raise it before refreshKeys when they want another
  // load.
  std::int64_t count = 1;
  std::optional<std::string> url = "https://agent.example";
  std::optional<std::string> id = "c1";
  std::vector<ContextUsageReport> reports;  // the report of load i (the last one repeats)
  std::vector<double> reportDelays;         // seconds each load takes
  int reportCalls = 0;
  std::optional<ModelCostMap> prices;       // nothing: the request fails
  std::vector<ContextUsageSheetModel::ModelPairs> priceRequests;
  std::optional<SubagentUsage> subagentAnswer;  // nothing: the request fails
  double subagentDelay = 0;
  std::vector<std::string> subagentRequests;

  ContextUsageSheetModel::Source source() {
    ContextUsageSheetModel::Source s;
    // The call number is taken and the report copied before the wait, so a slow load keeps the
    // answer it started with even if the test replaces the list meanwhile. The list must hold at
    // least one report by then. The lambdas capture this, so the fake has to outlive the sheet and
    // stay in place.
    s.report = [this]() -> QCoro::Task<ContextUsageReport> {
      const int call = reportCalls++;
      const double delay = call < static_cast<int>(reportDelays.size()) ? reportDelays[call] : 0;
      auto report = reports[std::min<std::size_t>(call, reports.size() - 1)];
      if (delay > 0) co_await platform::sleep(platform::seconds(delay));
      co_return report;
    };
    s.transcriptCount = [this] { return count; };
    s.agentURL = [this] { return url; };
    s.conversationID = [this] { return id; };
    s.contextTokensUsed = [] { return std::uint64_t{42000}; };
    s.fetchModelCosts = [this](std::string, ContextUsageSheetModel::ModelPairs pairs) -> QCoro::Task<ModelCostMap> {
      // Recorded before the wait, so requests that fail are counted as well.
      priceRequests.push_back(pairs);
      co_await platform::sleep(platform::seconds(0.1));
      // The prices are read after the wait, unlike the sub-agent answer, so a change made during
      // those 0.1 seconds still takes effect.
      if (!prices) throw std::runtime_error("offline");
      co_return *prices;
    };
    s.fetchSubagentUsage = [this](std::string, std::string conversation) -> QCoro::Task<SubagentUsage> {
      subagentRequests.push_back(conversation);
      // Copied when the request starts: setting or clearing the answer affects later requests, not
      // one already under way.
      const auto answer = subagentAnswer;
      // A delay of 0 stands for the usual 0.1 seconds, so an answer never comes in the same step
      // as its request.
      co_await platform::sleep(platform::seconds(subagentDelay > 0 ? subagentDelay : 0.1));
      if (!answer) throw std::runtime_error("offline");
      co_return *answer;
    };
    return s;
  }
};

// Makes a report with one call per model, or with the given number of calls, which go through the
// models in turn: {"m-a"} with 12 gives twelve calls of m-a. With no models and a count, the
// entries have no model name.
ContextUsageReport reportWithModels(std::vector<std::string> models, std::size_t calls = 0) {
  ContextUsageReport report;
  if (calls == 0) calls = models.size();
  for (std::size_t i = 0; i < calls; ++i) {
    UsageEntry e;
    e.tokens = {1000, 0, 0, 100};
    if (!models.empty()) e.model = models[i % models.size()];
    report.ledger.entries.push_back(e);
    // Readings run parallel to the ledger entries, one for each call at the same index.
    report.readings.push_back({PromptReading::First{}});
  }
  return report;
}

ModelCost flatPrice() {
  ModelCost cost;
  cost.rates = {3, 15, 0.3, 3.75};
  return cost;
}

// Opens a named suite and removes the four stored settings, so a sheet made on it starts from the
// defaults whatever was saved under that name before. Each test uses its own name.
platform::UserDefaults& freshDefaults(const char* name) {
  auto& defaults = platform::UserDefaults::suite(name);
  for (auto key : {ContextUsageSheetModel::kAxisKey, ContextUsageSheetModel::kShowContextKey,
                   ContextUsageSheetModel::kShowCumulativeKey, ContextUsageSheetModel::kShowIncrementalKey}) {
    defaults.removeObject(key);
  }
  return defaults;
}

}  // namespace

TEST(ContextUsageSheetModelTest, LoadsReportPricesAndSubagents) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  FakeConversation conversation;
  conversation.reports = {reportWithModels({"m-a", "m-b"})};
  conversation.prices = ModelCostMap{{"m-a", flatPrice()}};  // m-b is missing from the answer
  SubagentUsage usage;
  usage.llmCalls = 1204;
  conversation.subagentAnswer = usage;
  ContextUsageSheetModel sheet(conversation.source(), freshDefaults("test.usage-sheet-loads"));
  EXPECT_FALSE(sheet.spendFigure());
  sheet.refreshKeys();
  // The report has no delay and is ready at once, while the price answer needs 0.1 seconds and is
  // still out at 0.05.
  vs.advance(0.05);
  ASSERT_TRUE(sheet.report.peek());
  EXPECT_FALSE(sheet.spendFigure()) << "waits for the first price answer";
  vs.advance(0.2);
  ASSERT_EQ(conversation.priceRequests.size(), 1u);
  EXPECT_EQ(conversation.priceRequests[0].size(), 2u);
  // A model the answer leaves out is stored with an empty price. That marks it as asked, which is
  // why the later request contains m-c alone and not m-b again.
  EXPECT_TRUE(sheet.costs.peek().contains("m-b"));
  EXPECT_FALSE(sheet.costs.peek().at("m-b"));
  EXPECT_TRUE(sheet.stack.peek().weighted);
  ASSERT_TRUE(sheet.graph.peek());
  ASSERT_TRUE(sheet.spendFigure());
  // A search from position 0 that returns 0 means the text starts with this prefix.
  EXPECT_EQ(sheet.spendFigure()->rfind("\u2248$", 0), 0u);
  EXPECT_EQ(sheet.summaryLine().substr(0, 11), "2 LLM calls");
  EXPECT_NE(sheet.summaryLine().find("by sub-agents"), std::string::npos);

  // An unchanged model set asks nothing; a new model is asked alone.
  conversation.count = 2;
  sheet.refreshKeys();
  vs.advance(0.2);
  EXPECT_EQ(conversation.priceRequests.size(), 1u);
  conversation.reports = {reportWithModels({"m-a", "m-b", "m-c"})};
  conversation.reportCalls = 0;
  conversation.count = 3;
  sheet.refreshKeys();
  vs.advance(0.2);
  ASSERT_EQ(conversation.priceRequests.size(), 2u);
  ASSERT_EQ(conversation.priceRequests[1].size(), 1u);
  EXPECT_EQ(conversation.priceRequests[1][0].first, "m-c");

  // The poll asks every 5 seconds; an equal answer changes nothing.
  const auto before = conversation.subagentRequests.size();
  int changes = 0;
  platform::withObservationTracking([&] { (void)sheet.subagents.get(); }, [&] { ++changes; });
  // An earlier count is compared because refreshKeys may have asked too; one full interval must
  // add exactly one request.
  vs.advance(5.0);
  EXPECT_EQ(conversation.subagentRequests.size(), before + 1);
  EXPECT_EQ(changes, 0);
  // The sheet is stopped while the scheduler and the fake conversation still exist. Both are
  // declared before it and so are destroyed after it.
  sheet.stop();
}

TEST(ContextUsageSheetModelTest, FailuresKeepWhatWasLoaded) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  FakeConversation conversation;
  auto report = reportWithModels({"m-a"});
  // This call brings its own dollars, so it still counts when no price can be loaded.
  report.ledger.entries[0].costUSD = 0.5;
  // Three calls outside the transcript, with a model that has no price and no reported dollars;
  // they are the 3 in the second note.
  report.ledger.otherRows = {OtherUsageRow{"slug", "m-x", "", 3, {}, 0}};
  conversation.reports = {report};
  ContextUsageSheetModel sheet(conversation.source(), freshDefaults("test.usage-sheet-failures"));
  sheet.refreshKeys();
  vs.advance(0.3);
  EXPECT_TRUE(sheet.costsFailed.peek());
  EXPECT_TRUE(sheet.subagentsFailed.peek());
  EXPECT_TRUE(sheet.costs.peek().empty());
  EXPECT_EQ(sheet.spendFigure(), "\u2248$0.500") << "only the dollars the calls reported";
  const auto notes = sheet.spendNotes(sheet.otherSpend().unpricedCalls);
  // The order is fixed: pricing failure, unpriced calls, sub-agent failure, then the line on what
  // the estimate rests on.
  ASSERT_EQ(notes.size(), 4u);
  EXPECT_EQ(notes[0].rfind("Couldn't load model pricing", 0), 0u);
  EXPECT_EQ(notes[1], "3 calls have no model pricing; the total may be incomplete.");
  EXPECT_EQ(notes[2], "Couldn't load sub-agent usage.");
  EXPECT_EQ(notes[3].rfind("Estimated from ", 0), 0u);

  // A later success clears the flags.
  conversation.prices = ModelCostMap{{"m-a", flatPrice()}};
  conversation.subagentAnswer = SubagentUsage{};
  conversation.reports = {reportWithModels({"m-a", "m-b"})};
  conversation.count = 2;
  sheet.refreshKeys();
  // Long enough for a whole poll interval of 5 seconds plus the 0.1 seconds of an answer, so the
  // sub-agent usage has been asked for again.
  vs.advance(5.3);
  EXPECT_FALSE(sheet.costsFailed.peek());
  EXPECT_FALSE(sheet.subagentsFailed.peek());
  ASSERT_TRUE(sheet.subagents.peek());

  // After a successful load a failure keeps the rows and shows no note.
  conversation.subagentAnswer.reset();
  // Again one interval and one answer, this time a failing one. The flag goes up, but the usage
  // loaded before stays.
  vs.advance(5.2);
  EXPECT_TRUE(sheet.subagentsFailed.peek());
  EXPECT_TRUE(sheet.subagents.peek());
  for (const auto& note : sheet.spendNotes(0)) EXPECT_NE(note, "Couldn't load sub-agent usage.");
  sheet.stop();
}

TEST(ContextUsageSheetModelTest, StaleAnswersAreDropped) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  FakeConversation conversation;
  conversation.reports = {reportWithModels({"m-a"}, 12), reportWithModels({"m-a"}, 3)};
  // The first load would end at 2.0 seconds and the second, started at 0.01, ends at 0.51, so the
  // answers come back in reverse order.
  conversation.reportDelays = {2.0, 0.5};
  conversation.subagentDelay = 1.0;
  SubagentUsage usage;
  usage.llmCalls = 7;
  conversation.subagentAnswer = usage;
  ContextUsageSheetModel sheet(conversation.source(), freshDefaults("test.usage-sheet-stale"));
  conversation.url.reset();  // no requests at all until the URL is known
  sheet.refreshKeys();
  // Lets the first load start and take its 2-second delay before the count changes.
  vs.advance(0.01);
  conversation.count = 2;
  sheet.refreshKeys();  // a newer report starts and finishes first
  vs.advance(3.0);
  ASSERT_TRUE(sheet.report.peek());
  EXPECT_EQ(sheet.report.peek()->ledger.entries.size(), 3u) << "the older, slower build was dropped";
  // The report is built without the agent's URL, but prices and sub-agent usage need it.
  EXPECT_TRUE(conversation.priceRequests.empty());
  EXPECT_TRUE(conversation.subagentRequests.empty());

  // A sub-agent answer that arrives after the conversation id changed is ignored.
  conversation.url = "https://agent.example";
  conversation.id = "c2";
  // The request for c2 goes out now and is answered after 1 second. The id changes to c3 after 0.1
  // seconds, so the answer finds another conversation and must not be shown as its usage.
  sheet.refreshKeys();
  vs.advance(0.1);
  conversation.id = "c3";
  vs.advance(1.0);
  EXPECT_FALSE(sheet.subagents.peek());
  sheet.refreshKeys();
  // The request for c3 needs 1 second, and this time the id stays the same until the answer is in.
  vs.advance(1.1);
  ASSERT_TRUE(sheet.subagents.peek());
  EXPECT_EQ(conversation.subagentRequests.back(), "c3");
  sheet.stop();
}

TEST(ContextUsageSheetModelTest, SettingsSelectionAndTexts) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  auto& defaults = freshDefaults("test.usage-sheet-settings");
  FakeConversation conversation;
  auto big = reportWithModels({"m-a"}, 12);
  // One compaction and one cache miss, so that the hint has a reason for both of its optional
  // sentences.
  big.timeline.compactions = {{ContextTimeline::CompactionKind::inPlace, 0, {}, 4}};
  big.readings[3] = {PromptReading::Miss{0, std::nullopt, false}};
  // Successive loads have 12, 10 and 20 calls, which the selection checks below depend on.
  conversation.reports = {big, reportWithModels({"m-a"}, 10), reportWithModels({"m-a"}, 20)};
  conversation.prices = ModelCostMap{{"m-a", flatPrice()}};
  ContextUsageSheetModel sheet(conversation.source(), defaults);
  EXPECT_EQ(sheet.axis.peek(), UsageAxis::calls);
  sheet.refreshKeys();
  vs.advance(0.3);
  EXPECT_EQ(sheet.hintText(),
            "Hover a call to see what drove its cost. Dashed lines mark compactions. \u25bc marks a cache miss.");
  // Cache misses are marked on the incremental series, so hiding it also drops their sentence from
  // the hint.
  sheet.setShowIncremental(false);
  EXPECT_EQ(sheet.hintText(), "Hover a call to see what drove its cost. Dashed lines mark compactions.");

  // The selection is an index from 0, so 11 is the last of the 12 calls. The next report has only
  // 10, and the selection is cleared.
  sheet.select(11);
  conversation.count = 2;
  sheet.refreshKeys();
  vs.advance(0.1);
  EXPECT_FALSE(sheet.selected.peek()) << "10 calls cannot hold call 12";
  // Index 9 is the last of 10 calls and still exists among 20, so a new report alone doesn't clear
  // it.
  sheet.select(9);
  conversation.count = 3;
  sheet.refreshKeys();
  vs.advance(0.1);
  EXPECT_EQ(sheet.selected.peek(), 9);

  const auto before = sheet.graph.peek();
  sheet.setAxis(UsageAxis::time);
  EXPECT_EQ(defaults.stringForKey(ContextUsageSheetModel::kAxisKey), "time");
  // A second sheet on the same defaults takes over the axis and the hidden series as it is made,
  // without any load.
  ContextUsageSheetModel reopened(conversation.source(), defaults);
  EXPECT_EQ(reopened.axis.peek(), UsageAxis::time);
  EXPECT_FALSE(reopened.showIncremental.peek());

  sheet.toggleCategory(ContextCategory::fileRead);
  EXPECT_EQ(sheet.expandedCategory.peek(), ContextCategory::fileRead);
  // Toggling the open category closes it.
  sheet.toggleCategory(ContextCategory::fileRead);
  EXPECT_FALSE(sheet.expandedCategory.peek());

  struct Label {
    const char* key;
    const char* label;
  };
  // No key gives "other", some keys have a label of their own, and the rest show their name with
  // spaces for underscores.
  for (auto [key, label] : {Label{"", "other"}, Label{"slug", "titles"}, Label{"llm_one_shot", "one-shot LLM"},
                            Label{"code_review_pass", "code review pass"}}) {
    EXPECT_EQ(ContextUsageSheetModel::purposeLabel(key), label);
  }
  EXPECT_EQ(ContextUsageSheetModel::callCount(1, false), "1 call");
  // Large counts are written out here, with neither grouping nor a "k".
  EXPECT_EQ(ContextUsageSheetModel::callCount(2500, false), "2500 calls");
  sheet.stop();
  reopened.stop();
}

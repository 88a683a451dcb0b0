#pragma once

// The state of the context usage sheet of one conversation, without widgets: the usage report, the model prices and
// the sub-agent usage it loads, the cost stack and graph data derived from them, the selected call, the expanded
// legend category and the four persisted view settings, plus every text the sheet shows that depends on them.
//
//   ContextUsageSheetModel sheet(ContextUsageSheetModel::sourceFor(channel), defaults);
//   sheet.refreshKeys();   // on appearing, and whenever the transcript grows or the conversation id changes
//   sheet.stop();          // on closing
//
// Three keyed loads: the report (key: the transcript's message count), prices (key: the report's model names) and
// the sub-agent usage, polled every 5 seconds (key: the conversation id). A report that finishes after a newer one
// was stored is dropped; a sub-agent answer for an earlier conversation id is ignored. Main thread only.

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "App/Conversation/ContextUsageReport.h"
#include "App/Conversation/UsageGraphData.h"
#include "App/Conversation/UsageSpend.h"
#include "Platform/Cancellation.h"
#include "Platform/Observation.h"
#include "Platform/TaskScope.h"

namespace platform {
class UserDefaults;
}

namespace orvek {

class ChannelViewModel;

class ContextUsageSheetModel {
 public:
  using ModelPairs = std::vector<std::pair<std::string, std::optional<std::string>>>;

  // What the sheet reads of its conversation. The keys are read again by refreshKeys().
  struct Source {
    std::function<QCoro::Task<ContextUsageReport>()> report;
    std::function<std::int64_t()> transcriptCount;
    std::function<std::optional<std::string>()> agentURL;
    std::function<std::optional<std::string>()> conversationID;
    std::function<std::uint64_t()> contextTokensUsed;
    std::function<QCoro::Task<ModelCostMap>(std::string, ModelPairs)> fetchModelCosts;
    std::function<QCoro::Task<SubagentUsage>(std::string, std::string)> fetchSubagentUsage;
    std::function<bool()> isDistilling;
    std::function<bool()> compactInPlaceEnabled;
    // Started after the sheet closed; their outcome is the conversation's to report.
    std::function<void()> compact;         // distil into a new generation
    std::function<void()> compactInPlace;  // ask the agent to compact in place
  };

  // The conversation model's report, keys and API client; the source keeps the model alive.
  static Source sourceFor(std::shared_ptr<ChannelViewModel> channel);

  static constexpr const char* kAxisKey = "contextUsage.axis";
  static constexpr const char* kShowContextKey = "contextUsage.showContext";
  static constexpr const char* kShowCumulativeKey = "contextUsage.showCumulative";
  static constexpr const char* kShowIncrementalKey = "contextUsage.showIncremental";
  static constexpr double kSubagentPollSeconds = 5;

  ContextUsageSheetModel(Source source, platform::UserDefaults& defaults);
  ~ContextUsageSheetModel();
  ContextUsageSheetModel(const ContextUsageSheetModel&) = delete;
  ContextUsageSheetModel& operator=(const ContextUsageSheetModel&) = delete;

  // Starts the loads whose key changed since the last call (all of them the first time).
  void refreshKeys();
  // Cancels every load; the sheet closed.
  void stop();

  void setAxis(UsageAxis axis);
  void setShowContext(bool on);
  void setShowCumulative(bool on);
  void setShowIncremental(bool on);
  // A call index from the graph panes; written only when it differs.
  void select(std::optional<std::int64_t> index);
  void toggleCategory(ContextCategory category);

  platform::Observed<std::optional<ContextUsageReport>> report;
  platform::Observed<ModelCostMap> costs;
  platform::Observed<bool> costsFailed{false};
  platform::Observed<std::optional<SubagentUsage>> subagents;
  platform::Observed<bool> subagentsFailed{false};
  platform::Observed<CostStack> stack;
  platform::Observed<std::optional<UsageGraphData>> graph;
  platform::Observed<std::optional<std::int64_t>> selected;
  platform::Observed<std::optional<ContextCategory>> expandedCategory;
  platform::Observed<UsageAxis> axis{UsageAxis::calls};
  platform::Observed<bool> showContext{true};
  platform::Observed<bool> showCumulative{true};
  platform::Observed<bool> showIncremental{true};

  // ---- Derived values (read the observed fields) ----

  std::uint64_t contextTokensUsed() const;
  std::optional<CostStack::Totals> spendSummary() const;
  std::optional<std::string> modelsKey() const;
  // Prices have arrived or failed, so dollar figures may be shown.
  bool pricesSettled() const;
  // The "≈ $x" spend figure of the header, when it is shown.
  std::optional<std::string> spendFigure() const;
  // "1,204 LLM calls · 2 compactions · 37 by sub-agents".
  std::string summaryLine() const;
  bool showsEstimateNote() const;
  std::string hintText() const;
  // The composition point the legend describes; nothing without points.
  std::optional<std::size_t> legendIndex() const;
  std::string legendFooter() const;
  std::vector<std::string> spendNotes(std::int64_t otherUnpricedCalls) const;
  OtherSpend otherSpend() const;
  std::vector<ModelSpend> subagentSpends() const;
  // The main conversation's total for the spend section.
  double mainTotal() const;
  // The price of a model name in the loaded prices.
  const ModelCost* priceOf(const std::optional<std::string>& model) const;

  // The two compaction actions: whether each is offered and enabled.
  bool canCompact() const;
  bool offersCompactInPlace() const;
  bool canCompactInPlace() const;
  void compact();
  void compactInPlace();

  static std::string purposeLabel(std::string_view purpose);
  static std::string callCount(std::int64_t count, bool grouped);

  // Loads counted for tests.
  int reportLoadsForTesting = 0;
  int priceLoadsForTesting = 0;
  int subagentLoadsForTesting = 0;

 private:
  QCoro::Task<void> loadReport(std::int64_t sequence);
  QCoro::Task<void> loadPrices(platform::CancellationToken token);
  QCoro::Task<void> pollSubagents(std::optional<std::string> conversationID, platform::CancellationToken token);
  QCoro::Task<void> loadSubagents(const std::optional<std::string>& conversationID, platform::CancellationToken token);
  void recompute();
  void restartPricesIfKeyChanged();
  void writeSetting(const char* key, bool on);

  Source source_;
  platform::UserDefaults* defaults_;
  bool started_ = false;
  std::optional<std::int64_t> reportKey_;
  std::optional<std::optional<std::string>> pricesKey_;
  std::optional<std::optional<std::string>> conversationKey_;
  std::int64_t reportSequence_ = 0;
  std::int64_t storedReportSequence_ = 0;
  platform::TaskHandle<void> pricesTask_;
  platform::TaskHandle<void> subagentTask_;
  platform::TaskScope tasks_;
};

}  // namespace orvek

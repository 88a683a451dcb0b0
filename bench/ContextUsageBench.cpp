// The context usage sheet's two hot paths. The report of a conversation of 10,000 messages (goal: under 250 ms; it
// is built off the main thread, so this is its time on the worker), and, on the main thread, the graph data of
// 10,000 calls plus one hover repaint of the panes (goal: under 4 ms, well inside a 16 ms frame). The second prints
// the data, the panes drawn anew for it, and a hover that only moves the selection, separately.

#include <benchmark/benchmark.h>

#include <QtWidgets/QApplication>

#include <chrono>
#include <string>
#include <vector>

#include "App/Conversation/ContextUsageReport.h"
#include "App/Conversation/UsageGraphData.h"
#include "App/Conversation/Views/UsageGraphPanes.h"

using namespace orvek;
using Clock = std::chrono::steady_clock;

namespace {

// A conversation of turns: a user question, tool calls with results, and agent replies that report usage.
std::vector<MessageSnapshot> conversation(std::int64_t count) {
  std::vector<MessageSnapshot> messages;
  messages.reserve(static_cast<std::size_t>(count));
  std::int64_t context = 2000;
  for (std::int64_t seq = 1; seq <= count; ++seq) {
    MessageSnapshot::Fields f;
    f.messageID = "m" + std::to_string(seq);
    f.conversationID = "c";
    f.vmName = "vm";
    f.sequenceID = seq;
    f.createdAt = platform::Instant{800'000'000.0 + static_cast<double>(seq) * 3};
    f.generation = 1;
    const int kind = static_cast<int>(seq % 5);
    if (kind == 0) {
      f.type = "user";
      f.displayText = "please look at the failing build in module " + std::to_string(seq);
      f.llmData = R"({"Content":[{"Type":2,"Text":")" + f.displayText + R"("}]})";
    } else if (kind == 1 || kind == 3) {
      f.type = "agent";
      const std::string id = "t" + std::to_string(seq);
      f.llmData = R"({"Content":[{"Type":3,"Thinking":"checking the sources first"},{"Type":5,"ID":")" + id +
                  R"(","ToolName":"bash","ToolInput":{"command":"rg -n needle src/ | head -50"}}]})";
      context += 400;
      f.usageData = "{\"input_tokens\":40,\"cache_creation_input_tokens\":400,\"cache_read_input_tokens\":" +
                    std::to_string(context) + ",\"output_tokens\":120,\"model\":\"m-a\"," +
                    "\"start_time\":\"2026-01-01T00:00:00.123456789Z\",\"end_time\":\"2026-01-01T00:00:02Z\"}";
    } else if (kind == 2) {
      f.type = "user";
      f.llmData = R"({"Content":[{"Type":6,"ToolUseID":"t)" + std::to_string(seq - 1) +
                  R"(","ToolResult":[{"Type":2,"Text":")" + std::string(1200, 'x') + R"("}]}]})";
    } else {
      f.type = "agent";
      f.displayText = "Here is what I found.";
      f.endOfTurn = true;
      f.llmData = R"({"Content":[{"Type":2,"Text":"Here is what I found."}]})";
      f.usageData = "{\"input_tokens\":30,\"cache_read_input_tokens\":" + std::to_string(context) +
                    ",\"output_tokens\":300,\"model\":\"m-a\"}";
      f.otherUsageData = R"([{"purpose":"slug","model":"m-b","input_tokens":200,"output_tokens":10}])";
    }
    messages.emplace_back(std::move(f));
  }
  return messages;
}

void BM_UsageReport10000Messages(benchmark::State& state) {
  const auto messages = conversation(10'000);
  double worst = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto report = ContextUsageReport::build(messages);
    benchmark::DoNotOptimize(report);
    worst = std::max(worst, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  state.counters["worst_ms"] = worst;
  state.counters["goal_ms"] = 250;
}
BENCHMARK(BM_UsageReport10000Messages)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_GraphDataAndHover10000Calls(benchmark::State& state) {
  const auto report = ContextUsageReport::build(conversation(16'667));  // 10,000 model calls
  ModelCostMap costs;
  ModelCost cost;
  cost.rates = {3, 15, 0.3, 3.75};
  costs["m-a"] = cost;
  const CostStack stack(report.ledger.entries, costs);
  UsageGraphPanes panes;
  panes.resize(628, panes.height());
  panes.show();
  QApplication::processEvents();
  std::int64_t step = 0;
  double worst = 0, dataTotal = 0, paintTotal = 0, hoverTotal = 0, hoverWorst = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const UsageGraphData data(report, stack, UsageAxis::calls);
    panes.setData(data);
    const auto built = Clock::now();
    panes.repaint();  // the panes drawn anew for the new data
    const auto painted = Clock::now();
    panes.setSelected(step++ % static_cast<std::int64_t>(report.ledger.entries.size()));
    panes.repaint();  // a hover: only the selection changes
    const auto hovered = Clock::now();
    const auto ms = [](auto from, auto to) { return std::chrono::duration<double, std::milli>(to - from).count(); };
    dataTotal += ms(start, built);
    paintTotal += ms(built, painted);
    hoverTotal += ms(painted, hovered);
    hoverWorst = std::max(hoverWorst, ms(painted, hovered));
    worst = std::max(worst, ms(start, hovered));
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["calls"] = static_cast<double>(report.ledger.entries.size());
  state.counters["data_ms"] = dataTotal / n;
  state.counters["full_paint_ms"] = paintTotal / n;
  state.counters["hover_ms"] = hoverTotal / n;
  state.counters["hover_worst_ms"] = hoverWorst;
  state.counters["data_and_hover_ms"] = (dataTotal + hoverTotal) / n;
  state.counters["frame_worst_ms"] = worst;
  state.counters["goal_ms"] = 4;
  state.counters["frame_goal_ms"] = 16;
}
BENCHMARK(BM_GraphDataAndHover10000Calls)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

// Transcript derivation on long conversations: appending one streamed message through every stage, streaming into
// the newest message, and replacing the whole window. The per-stage counters are the mean time per update of each
// named performance interval, in microseconds.

#include <benchmark/benchmark.h>

#include <QTimeZone>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "Platform/Perf.h"
#include "Transcript/TranscriptDerivation.h"

namespace {

using orvek::MessageSnapshot;
using orvek::TranscriptDerivation;

constexpr double kBaseUnix = 1773489600.0;

std::string llm(const std::string& blocks, int role) {
  return R"({"Role":)" + std::to_string(role) + R"(,"Content":[)" + blocks + "]}";
}

MessageSnapshot::Fields base(std::int64_t i, const char* type) {
  MessageSnapshot::Fields f;
  f.messageID = "m" + std::to_string(i);
  f.conversationID = "c";
  f.vmName = "vm";
  f.sequenceID = i;
  f.type = type;
  // A few seconds apart, with a day change every 500 messages.
  f.createdAt = platform::Instant::fromUnix(kBaseUnix + static_cast<double>(i) * 7 + static_cast<double>(i / 500) * 86400);
  f.generation = 1 + i / 4000;
  return f;
}

// One message of a realistic mix: prompts, answers with reasoning, tool calls with their results, and (every
// 40 messages) a message-to-user call with its result.
MessageSnapshot message(std::int64_t i) {
  const std::int64_t k = i % 40;
  const std::string tool = "t" + std::to_string(i - (k % 2 == 1 ? 0 : 1));
  if (k == 0) {
    auto f = base(i, "user");
    f.displayText = "Please look at item " + std::to_string(i) + " and fix what is broken.";
    return MessageSnapshot(std::move(f));
  }
  if (k == 38) {
    auto f = base(i, "agent");
    f.isToolUse = true;
    f.toolName = "message_user";
    f.toolUseID = "mu" + std::to_string(i);
    f.llmData = llm(R"({"Type":5,"ID":")" + *f.toolUseID + R"(","ToolName":"message_user","ToolInput":{"text":"Done with )" +
                        std::to_string(i) + R"(","reply_to":)" + std::to_string(i - 38) + "}}",
                    1);
    f.toolBlockCount = 1;
    return MessageSnapshot(std::move(f));
  }
  if (k == 39) {
    auto f = base(i, "user");
    f.toolUseID = "mu" + std::to_string(i - 1);
    f.llmData = llm(R"({"Type":6,"ToolUseID":")" + *f.toolUseID +
                        R"(","ToolResult":[{"Type":2,"Text":"ok"}],"Display":{"target_sequence_id":)" +
                        std::to_string(i - 39) + "}}",
                    0);
    f.toolBlockCount = 1;
    return MessageSnapshot(std::move(f));
  }
  if (k % 10 == 9) {
    auto f = base(i, "agent");
    f.displayText = std::string(300, 'a') + " answer " + std::to_string(i);
    f.thinkingText = "Considering the options for " + std::to_string(i);
    f.endOfTurn = true;
    return MessageSnapshot(std::move(f));
  }
  if (k % 2 == 1) {
    auto f = base(i, "agent");
    f.isToolUse = true;
    f.toolName = "bash";
    f.toolInputSummary = "grep -rn item" + std::to_string(i);
    f.toolUseID = tool;
    f.llmData = llm(R"({"Type":5,"ID":")" + tool + R"(","ToolName":"bash","ToolInput":{"command":"grep"}})", 1);
    f.toolBlockCount = 1;
    f.usageData = R"({"input_tokens":)" + std::to_string(1000 + i) + R"(,"output_tokens":40})";
    return MessageSnapshot(std::move(f));
  }
  auto f = base(i, "user");
  f.toolUseID = tool;
  f.toolResultText = std::string(200, 'r');
  f.llmData = llm(R"({"Type":6,"ToolUseID":")" + tool + R"(","ToolResult":[{"Type":2,"Text":"r"}]})", 0);
  f.toolBlockCount = 1;
  return MessageSnapshot(std::move(f));
}

std::vector<MessageSnapshot> window(std::int64_t n) {
  std::vector<MessageSnapshot> out;
  out.reserve(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) out.push_back(message(i));
  return out;
}

TranscriptDerivation::Params params(bool messageUser, bool working = true) {
  TranscriptDerivation::Params p;
  if (messageUser) p.messageUser = orvek::MessageUserViewMode::brief;
  p.isWorking = working;
  p.calendar = orvek::TranscriptCalendar{QCalendar(), QTimeZone(QByteArray("Europe/Berlin"))};
  return p;
}

MessageSnapshot streamed(std::int64_t i, std::size_t length) {
  auto f = base(i, "agent");
  f.displayText = std::string(length, 's');
  return MessageSnapshot(std::move(f));
}

void reportStages(benchmark::State& state, std::int64_t updates) {
  for (const auto& [label, entry] : platform::Perf::Stats::shared().totals()) {
    if (updates > 0) state.counters[label + "_us"] = entry.total / static_cast<double>(updates) * 1e6;
  }
}

// A new message arrives at the end of a long transcript (upsert, as the stream delivers it): agent text (kind 0),
// or a message-to-user call (kind 1), which makes the message-to-user grouping be built again. Only the append is
// timed; taking it out again between iterations is not.
void BM_AppendMessage(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  const bool messageUser = state.range(1) != 0;
  const bool call = state.range(2) != 0;
  auto messages = window(n);
  TranscriptDerivation d;
  d.replaceMessages(messages, params(messageUser));
  const auto extra = call ? message(n + 38 - n % 40) : streamed(n, 40);
  std::map<std::string, double, std::less<>> stages;
  std::int64_t updates = 0;
  for (auto _ : state) {
    platform::Perf::Stats::shared().reset();
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(d.upsertMessages({extra}, params(messageUser)));
    auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    for (const auto& [label, entry] : platform::Perf::Stats::shared().totals()) stages[label] += entry.total;
    ++updates;
    d.replaceMessages(messages, params(messageUser));
  }
  for (const auto& [label, total] : stages) state.counters[label + "_us"] = total / static_cast<double>(updates) * 1e6;
  state.SetLabel(std::string(messageUser ? "messageUser=brief" : "messageUser=off") + (call ? " call" : " text"));
}

// Text streams into the newest message: the same message grows by a chunk on every update.
void BM_StreamIntoLast(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  const bool messageUser = state.range(1) != 0;
  auto messages = window(n);
  messages.push_back(streamed(n, 10));
  TranscriptDerivation d;
  d.replaceMessages(messages, params(messageUser));
  platform::Perf::Stats::shared().reset();
  std::int64_t updates = 0;
  std::size_t length = 10;
  for (auto _ : state) {
    length = length >= 4000 ? 10 : length + 20;
    benchmark::DoNotOptimize(d.upsertMessages({streamed(n, length)}, params(messageUser)));
    ++updates;
  }
  reportStages(state, updates);
  state.SetLabel(messageUser ? "messageUser=brief" : "messageUser=off");
}

// The caller reloads the whole window after the newest message changed: one comparison over the window finds the
// change, then the same incremental tail.
void BM_ReplaceWindowLastChanged(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  const bool messageUser = state.range(1) != 0;
  auto messages = window(n);
  messages.push_back(streamed(n, 10));
  TranscriptDerivation d;
  d.replaceMessages(messages, params(messageUser));
  std::size_t length = 10;
  platform::Perf::Stats::shared().reset();
  std::int64_t updates = 0;
  for (auto _ : state) {
    length = length >= 4000 ? 10 : length + 20;
    messages.back() = streamed(n, length);
    benchmark::DoNotOptimize(d.replaceMessages(messages, params(messageUser)));
    ++updates;
  }
  reportStages(state, updates);
  state.SetLabel(messageUser ? "messageUser=brief" : "messageUser=off");
}

// A whole new window (opening a conversation): every stage from nothing.
void BM_ReplaceWindowFromScratch(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  const bool messageUser = state.range(1) != 0;
  auto messages = window(n);
  for (auto _ : state) {
    TranscriptDerivation d;
    benchmark::DoNotOptimize(d.replaceMessages(messages, params(messageUser)));
  }
  state.SetLabel(messageUser ? "messageUser=brief" : "messageUser=off");
}

}  // namespace

BENCHMARK(BM_AppendMessage)->ArgsProduct({{1000, 10000}, {0, 1}, {0, 1}})->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StreamIntoLast)->ArgsProduct({{1000, 10000}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReplaceWindowLastChanged)->ArgsProduct({{1000, 10000}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReplaceWindowFromScratch)->ArgsProduct({{1000, 10000}, {0, 1}})->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // Stage timings are reported as counters; keep the slow-interval log quiet.
  platform::Perf::setSlowThresholdSeconds(1e9);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

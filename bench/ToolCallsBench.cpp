// Tool-call rows. First: building the calls of a 500-call run with warm caches, as every render of its row does
// (goal: under 1 ms). Second: a 10,000-call transcript classified again after its classification cache was
// emptied, row by row (20 calls a row) as the rows are built; prints the whole time and the longest step (goal:
// no step over 16 ms). Third: the diff of one 2,000-line patch operation, made and coloured on the thread pool by
// the snapshot view; prints the diff's time and the longest main-thread step of the view meanwhile (goal: under 4
// ms). Manual timing with the
// steady clock; the view is a real widget on the offscreen platform.

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "App/DiffViewer/DiffRows.h"
#include "App/DiffViewer/TolverDiffSnapshotView.h"
#include "App/Transcript/ToolGroupCall.h"
#include "TolverDiffsHighlight/resource_bundle_accessor.h"

namespace {

using Clock = std::chrono::steady_clock;
using orvek::MessageSnapshot;
using orvek::ToolCallCaches;
using orvek::ToolGroupCall;
using orvek::ToolResultMap;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The calling thread's CPU time so far.
double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return 1e3 * static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_nsec);
}

// A run of tool calls as the agent makes them: shell commands with output, and patch calls with their model data.
struct Run {
  std::vector<MessageSnapshot> messages;
  ToolResultMap results;
};

Run makeRun(int calls, const std::string& prefix) {
  Run run;
  for (int i = 0; i < calls; ++i) {
    const std::string id = prefix + std::to_string(i);
    MessageSnapshot::Fields use;
    use.messageID = id;
    use.type = "agent";
    use.isToolUse = true;
    use.toolUseID = "tu-" + id;
    if (i % 5 == 4) {
      use.toolName = "patch";
      use.toolInputSummary = "src/file" + std::to_string(i) + ".go";
      use.llmData = R"({"Role":2,"Content":[{"Type":5,"ID":"tu-)" + id +
                    R"(","ToolName":"patch","ToolInput":{"path":"src/a.go","patches":[{"operation":"replace",)"
                    R"("oldText":"func a() {\n\treturn 1\n}","newText":"func a() {\n\treturn 2\n}"}]}}]})";
    } else {
      use.toolName = "bash";
      use.toolInputSummary = "cd /repo && go test ./pkg" + std::to_string(i) + " -run TestThing";
      use.llmData = R"({"Role":2,"Content":[{"Type":5,"ID":"tu-)" + id + R"(","ToolName":"bash"}]})";
    }
    MessageSnapshot::Fields result;
    result.messageID = "r-" + id;
    result.type = "user";
    result.toolResultText = std::string(600, 'o');
    result.llmData = R"({"Role":1,"Content":[{"Type":6,"ToolUseID":"tu-)" + id + R"(","ToolError":)" +
                     (i % 7 == 0 ? "true" : "false") + R"(,"Display":{"exitCode":1}}]})";
    run.messages.emplace_back(use);
    run.results.emplace(id, MessageSnapshot(result));
  }
  return run;
}

void BM_BuildRunWithWarmCaches(benchmark::State& state) {
  const Run run = makeRun(500, "m");
  ToolCallCaches caches;
  (void)ToolGroupCall::calls(run.messages, run.results, caches);
  double worst = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto calls = ToolGroupCall::calls(run.messages, run.results, caches);
    benchmark::DoNotOptimize(calls);
    const double ms = msSince(start);
    worst = std::max(worst, ms);
    state.SetIterationTime(ms / 1000);
  }
  state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_BuildRunWithWarmCaches)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_ReclassifyTranscriptAfterTheCacheEmptied(benchmark::State& state) {
  const Run run = makeRun(10000, "t");
  for (auto _ : state) {
    ToolCallCaches caches;
    // Fill the cache to its limit with other messages, so the first new key empties it.
    const Run filler = makeRun(static_cast<int>(ToolCallCaches::classificationCacheLimit), "f");
    (void)ToolGroupCall::calls(filler.messages, filler.results, caches);
    const auto start = Clock::now();
    double longest = 0;
    for (std::size_t i = 0; i < run.messages.size(); i += 20) {
      const auto stepStart = Clock::now();
      std::vector<MessageSnapshot> row(run.messages.begin() + static_cast<std::ptrdiff_t>(i),
                                       run.messages.begin() + static_cast<std::ptrdiff_t>(std::min(i + 20, run.messages.size())));
      auto calls = ToolGroupCall::calls(row, run.results, caches);
      benchmark::DoNotOptimize(calls);
      longest = std::max(longest, msSince(stepStart));
    }
    const double total = msSince(start);
    state.SetIterationTime(total / 1000);
    state.counters["longest_step_ms"] = longest;
    std::printf("reclassified 10000 calls in %.1f ms; longest step %.2f ms\n", total, longest);
  }
}
BENCHMARK(BM_ReclassifyTranscriptAfterTheCacheEmptied)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DiffAndColourOf2000LinesOffTheMainThread(benchmark::State& state) {
  std::string oldText;
  std::string newText;
  for (int i = 0; i < 2000; ++i) {
    const std::string line = "    value" + std::to_string(i) + " := compute(" + std::to_string(i) + ", \"text\")\n";
    oldText += line;
    newText += i % 10 == 3 ? "    // changed\n" + line : line;
  }
  TolverDiffsHighlight::warmUpHighlighterResources();
  for (auto _ : state) {
    // The work itself, timed where it runs.
    const auto workStart = Clock::now();
    const auto meta = orvek::makeFileDiffMetadata("src/main.go", oldText, newText);
    const double diffMs = msSince(workStart);
    benchmark::DoNotOptimize(meta);

    // The view: every main-thread step from its creation until the coloured rows are painted, on the wall clock
    // and on the main thread's own CPU clock (which a loaded machine's waits for a processor do not lengthen).
    double longest = 0;
    double longestCpu = 0;
    const auto viewStart = Clock::now();
    auto stepStart = Clock::now();
    double cpuStart = threadCpuMs();
    const auto endStep = [&] {
      longest = std::max(longest, msSince(stepStart));
      longestCpu = std::max(longestCpu, threadCpuMs() - cpuStart);
    };
    auto* view = new orvek::TolverDiffSnapshotView("src/main.go", oldText, newText, 0);
    view->resize(700, 400);
    endStep();
    bool done = false;
    QObject::connect(view, &orvek::TolverDiffSnapshotView::rowsShown, view, [&done] { done = true; });
    while (!done) {
      stepStart = Clock::now();
      cpuStart = threadCpuMs();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
      endStep();
    }
    stepStart = Clock::now();
    cpuStart = threadCpuMs();
    QPixmap shown(700, 400);
    view->render(&shown, QPoint(), QRegion(0, 0, 700, 400));
    endStep();
    const double viewMs = msSince(viewStart);
    const bool hadRows = view->hasRows();
    delete view;
    if (!hadRows) state.SkipWithError("the view showed no rows");
    state.SetIterationTime(longest / 1000);
    state.counters["diff_ms"] = diffMs;
    state.counters["longest_main_step_ms"] = longest;
    state.counters["longest_main_step_cpu_ms"] = longestCpu;
    double load[3] = {-1, -1, -1};
    if (getloadavg(load, 3) != 3) load[0] = load[1] = load[2] = -1;
    std::printf("2000-line operation: diff %.1f ms (thread pool); coloured view ready in %.1f ms, longest "
                "main-thread step %.2f ms (CPU %.2f ms); load average %.2f %.2f %.2f\n",
                diffMs, viewMs, longest, longestCpu, load[0], load[1], load[2]);
  }
}
BENCHMARK(BM_DiffAndColourOf2000LinesOffTheMainThread)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

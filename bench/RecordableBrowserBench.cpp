// A busy page during a long recording: 1,000 page messages a second for 60 s through one pane's bridge into the
// activity recorder, on the virtual clock. Prints the worst single main-thread step (the 8000 → 4000 cut included;
// goal: under 4 ms).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "App/RecordableBrowser/BrowserActivityRecorder.h"
#include "App/RecordableBrowser/BrowserPageBridge.h"
#include "Platform/MainQueue.h"
#include "Platform/VirtualScheduler.h"

namespace {

using namespace orvek;

std::string pageMessage(const char* type, double ts) {
  return std::string("{\"type\":\"") + type + "\",\"ts\":" + std::to_string(ts) +
         ",\"element\":{\"selector\":\"main > div:nth-of-type(3) > a\",\"tag\":\"a\",\"text\":\"Open the settings\","
         "\"rect\":{\"x\":10,\"y\":20,\"width\":120,\"height\":18},\"attributes\":{\"href\":\"/settings\"}},"
         "\"x\":14,\"y\":25}";
}

// The process's CPU time in milliseconds (its one busy thread is the main thread).
double cpuMs() { return static_cast<double>(std::clock()) * 1000.0 / CLOCKS_PER_SEC; }

void BM_BusyPageForAMinute(benchmark::State& state) {
  double worstMs = 0;
  double worstTrimMs = 0;  // the steps that cut the log
  double worstCpuMs = 0;   // in the process's CPU time, without the machine's preemptions
  for (auto _ : state) {
    platform::VirtualScheduler vs;
    platform::ScopedScheduler scoped(vs);
    BrowserActivityRecorder recorder(platform::mainExecutor());
    BrowserPageBridge bridge("vm1", recorder, vs);
    recorder.begin("/tmp/rec-bench.m4a", vs.nowWall());
    bridge.receive(pageMessage("hello", vs.nowWall().unixSeconds() * 1000), BrowserFrame{0});
    for (int i = 0; i < 60'000; ++i) {
      vs.advance(0.001);
      // Mostly pointer traffic, with the kinds the cut keeps mixed in.
      const char* type = i % 10 == 0 ? "click" : (i % 10 == 1 ? "selection" : "hover");
      const std::string text = pageMessage(type, vs.nowWall().unixSeconds() * 1000);
      const double cpuStart = cpuMs();
      const auto start = std::chrono::steady_clock::now();
      bridge.receive(text, BrowserFrame{0});
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      worstMs = std::max(worstMs, ms);
      worstCpuMs = std::max(worstCpuMs, cpuMs() - cpuStart);
      if (recorder.eventCount.get() == BrowserActivityRecorder::keptEvents) worstTrimMs = std::max(worstTrimMs, ms);
    }
    benchmark::DoNotOptimize(recorder.eventCount.get());
  }
  state.counters["worst_step_ms"] = worstMs;
  state.counters["worst_cut_ms"] = worstTrimMs;
  state.counters["worst_cpu_step_ms"] = worstCpuMs;
  // The machine's load says how far a worst step is the machine's rather than the code's.
  double load[1] = {0};
  if (getloadavg(load, 1) != 1) load[0] = -1;
  std::printf("worst main-thread step: %.3f ms, worst cut step: %.3f ms (goal < 4 ms), worst in CPU time: %.3f ms, "
              "load average %.2f\n",
              worstMs, worstTrimMs, worstCpuMs, load[0]);
}
BENCHMARK(BM_BusyPageForAMinute)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

// The profiler's hot paths: one sampling tick over 40 busy threads, naming a 30 s run of 40 threads, and encoding
// that run as a speedscope file.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "KorrinKit/KorrinProfile.h"
#include "KorrinKit/SpeedscopeExport.h"
#include "KorrinKit/Symbolicator.h"
#include "KorrinKit/ThreadWalker.h"

using namespace KorrinKit;

namespace {

std::atomic<bool> spinning{true};

__attribute__((noinline)) int benchSpin(int depth) {
  if (depth > 0) return benchSpin(depth - 1) + 1;
  volatile int x = 0;
  while (spinning.load(std::memory_order_relaxed)) x = x + 1;
  return x;
}

void BM_TickOver40BusyThreads(benchmark::State& state) {
  spinning = true;
  std::vector<std::thread> threads;
  for (int i = 0; i < 40; ++i) threads.emplace_back([i] { benchSpin(10 + i % 10); });
  std::vector<RawThreadStack> records(128);
  std::int64_t sampled = 0;
  std::vector<double> ticks;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const int filled = sampleThreadStacks(records.data(), 128);
    ticks.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(filled);
    sampled += filled;
  }
  state.counters["threads_per_tick"] = benchmark::Counter(static_cast<double>(sampled) / state.iterations());
  // The mean hides how the ticks spread: on a machine with fewer cores than busy threads, the sampler's own wake-up
  // after the answer deadline can be late.
  std::sort(ticks.begin(), ticks.end());
  state.counters["p50_us"] = ticks[ticks.size() / 2];
  state.counters["p99_us"] = ticks[std::min(ticks.size() - 1, ticks.size() * 99 / 100)];
  spinning = false;
  for (auto& t : threads) t.join();
}
BENCHMARK(BM_TickOver40BusyThreads)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Return addresses of this program, as a run's samples hold them: a few hundred distinct ones, recurring.
std::vector<std::uint64_t> codeAddresses() {
  std::vector<std::uint64_t> out;
  const auto base = reinterpret_cast<std::uint64_t>(&benchSpin);
  for (int i = 0; i < 400; ++i) out.push_back(base + static_cast<std::uint64_t>(i) * 97);
  out.push_back(reinterpret_cast<std::uint64_t>(&std::this_thread::yield));
  return out;
}

KorrinProfile thirtySecondRun(Symbolicator& symbols) {
  const auto addresses = codeAddresses();
  KorrinProfile profile;
  profile.sampleRateHz = 100;
  profile.duration = 30;
  profile.mainThreadID = 1;
  std::uint64_t seed = 1;
  for (int tick = 0; tick < 3000; ++tick) {
    for (std::uint64_t thread = 1; thread <= 40; ++thread) {
      KorrinSample sample{thread, {}, tick * 0.01};
      for (int depth = 0; depth < 24; ++depth) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        sample.frames.push_back(symbols.frame(addresses[(seed >> 33) % addresses.size()]));
      }
      profile.samples.push_back(std::move(sample));
    }
  }
  return profile;
}

void BM_SymbolicateThirtySecondsOf40Threads(benchmark::State& state) {
  for (auto _ : state) {
    Symbolicator symbols;
    auto profile = thirtySecondRun(symbols);
    benchmark::DoNotOptimize(profile.samples.data());
  }
}
BENCHMARK(BM_SymbolicateThirtySecondsOf40Threads)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SpeedscopeOfThirtySecondsOf40Threads(benchmark::State& state) {
  Symbolicator symbols;
  const auto profile = thirtySecondRun(symbols);
  for (auto _ : state) {
    auto text = SpeedscopeExport::data(profile);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_SpeedscopeOfThirtySecondsOf40Threads)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();

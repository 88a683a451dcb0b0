// Ranking a VM/conversation list of 2,000 names against a short typed query (command palette, VM pickers).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "AppCore/FuzzyMatch.h"

namespace {

// Makes a repeatable list of names from a fixed seed and ranks it against one of eight queries,
// chosen by the benchmark's argument. The names are built once and shared by all runs, so the
// queries compete on equal data.
std::vector<std::string> makeNames(std::size_t count) {
  static const char* const words[] = {"api",    "server", "dev",   "prod",   "staging", "box",   "web",
                                      "worker", "db",     "cache", "queue",  "fix",     "login", "bug",
                                      "Deploy", "Build",  "Test",  "review", "docs",    "café"};
  std::mt19937 rng(42);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(words) - 1);
  std::uniform_int_distribution<int> parts(1, 5);
  std::uniform_int_distribution<int> number(0, 999);
  std::vector<std::string> names;
  names.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string name;
    const int n = parts(rng);
    for (int p = 0; p < n; ++p) {
      // Separators alternate, starting with a hyphen: three words and a number give "api-server
      // dev-42".
      if (p) name += (p % 2) ? "-" : " ";
      name += words[pick(rng)];
    }
    name += "-" + std::to_string(number(rng));
    names.push_back(std::move(name));
  }
  return names;
}

void BM_FuzzyRank2000(benchmark::State& state) {
  static const std::vector<std::string> names = makeNames(2000);
  static const char* const queries[] = {"a", "ap", "api", "apis", "apise", "dev pr", "staging", "wrkrdb12"};
  // Arguments count from 1, so 3 picks "api". The range registered below must match the length of
  // the query table.
  const std::string query = queries[state.range(0) - 1];
  for (auto _ : state) {
    auto result = orvek::FuzzyMatch::rank(query, names, 50);
    benchmark::DoNotOptimize(result);
  }
  state.SetLabel("query=\"" + query + "\"");
}

}  // namespace

// Both ends are included: one run for each query.
BENCHMARK(BM_FuzzyRank2000)->DenseRange(1, 8)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();

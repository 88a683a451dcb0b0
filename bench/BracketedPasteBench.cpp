// Cutting end markers out of a pasted text before it is framed (runs on the UI thread for every paste).
#include <benchmark/benchmark.h>

#include <string>

#include "AppCore/BracketedPasteEncoder.h"

namespace {

// About 120 KB where every marker forms only once the one inside it is cut out: the worst case for removal.
std::string nestedPaste(std::size_t levels) {
  std::string out;
  out.reserve(levels * 6 + 16);
  for (std::size_t i = 0; i < levels; ++i) out += (i % 2) ? std::string("\x1b[20") : std::string("\x9b" "20");
  out += orvek::BracketedPasteEncoder::end;
  for (std::size_t i = 0; i < levels; ++i) out += "1~";
  return out;
}

// About 120 KB of ordinary text with an occasional tilde and no marker.
std::string plainPaste(std::size_t bytes) {
  const std::string line = "cd ~/src/project && make -j4 test  # rebuild and run ~everything~\n";
  std::string out;
  out.reserve(bytes + line.size());
  while (out.size() < bytes) out += line;
  return out;
}

void BM_RemoveEndMarkersNested120KB(benchmark::State& state) {
  static const std::string paste = nestedPaste(20'000);
  for (auto _ : state) {
    auto result = orvek::BracketedPasteEncoder::removingEndMarkers(paste);
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(paste.size()));
}

void BM_RemoveEndMarkersPlain120KB(benchmark::State& state) {
  static const std::string paste = plainPaste(120'000);
  for (auto _ : state) {
    auto result = orvek::BracketedPasteEncoder::removingEndMarkers(paste);
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(paste.size()));
}

}  // namespace

BENCHMARK(BM_RemoveEndMarkersNested120KB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RemoveEndMarkersPlain120KB)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();

// Wire timestamps: the fast parser against the general fallback reader, in ns per date.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "DrevanWire/APIWireDecoding.h"
#include "DrevanWire/FastISO8601.h"

namespace {

// Formats 64 valid dates and has the readers cycle through them, so no result rests on a single
// shape of input. Zones repeat every 3 dates and fractions every 4, which covers all 12 pairings;
// days stop at 28 to suit every month.
std::vector<std::string> sampleDates() {
  std::vector<std::string> out;
  const char* zones[] = {"Z", "+05:30", "-08:00"};
  const char* fractions[] = {"", ".1", ".123", ".123456789"};
  for (int i = 0; i < 64; ++i) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "20%02d-%02d-%02dT%02d:%02d:%02d%s%s", 10 + i % 20, 1 + i % 12, 1 + i % 28,
                  i % 24, (i * 7) % 60, (i * 13) % 60, fractions[i % 4], zones[i % 3]);
    out.emplace_back(buffer);
  }
  return out;
}

void BM_FastISO8601Parse(benchmark::State& state) {
  const auto dates = sampleDates();
  std::size_t i = 0;
  for (auto _ : state) {
    // The mask replaces a remainder and works because there are exactly 64 dates: index 64 wraps
    // to 0.
    auto instant = DrevanWire::FastISO8601::parse(dates[i++ & 63]);
    benchmark::DoNotOptimize(instant);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FastISO8601Parse);

void BM_FallbackFormatter(benchmark::State& state) {
  auto dates = sampleDates();
  for (auto& d : dates) {
    // The fractional reader gets a fraction in every date. Position 19 follows the seconds, so
    // "2010-01-01T00:00:00Z" becomes "2010-01-01T00:00:00.5Z".
    if (d.find('.') == std::string::npos) d.insert(19, ".5");
  }
  std::size_t i = 0;
  for (auto _ : state) {
    auto instant = DrevanWire::APIWireDecoding::fractionalFormatter().date(dates[i++ & 63]);
    benchmark::DoNotOptimize(instant);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FallbackFormatter);

void BM_ParseDateRefused(benchmark::State& state) {
  // The worst case: all three readers refuse.
  std::string text = "2024-01-02 03:04:05Z";
  for (auto _ : state) {
    auto instant = DrevanWire::APIWireDecoding::parseDate(text);
    benchmark::DoNotOptimize(instant);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseDateRefused);

}  // namespace

BENCHMARK_MAIN();

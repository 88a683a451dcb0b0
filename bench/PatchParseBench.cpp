// Patch parsing throughput on a large text of several mailed patches touching many files (about 30 MB,
// generated here so that nothing large is kept in the tree). Bytes per second are reported as MB/s.

#include "TolverDiffs/PatchParser.h"
#include "TolverDiffs/PatchTools.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>

namespace {

std::string hex(std::mt19937_64& rng, int digits) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < digits; ++i) s += d[rng() % 16];
  return s;
}

std::string codeLine(std::mt19937_64& rng) {
  static const char* words[] = {"auto", "value", "return", "if", "for", "const", "index", "count", "result",
                                "buffer", "=", "+", "(", ")", "{", "}", ";", "items", "next", "size()"};
  std::string line(static_cast<std::size_t>(rng() % 4) * 2, ' ');
  const int n = 4 + static_cast<int>(rng() % 8);
  for (int i = 0; i < n; ++i) {
    if (i) line += ' ';
    line += words[rng() % std::size(words)];
  }
  return line;
}

// Mailed patches with a commit header, each touching many files with several hunks of context and changes.
std::string makePatch(std::size_t targetBytes) {
  std::mt19937_64 rng(42);
  std::string out;
  out.reserve(targetBytes + (1 << 20));
  int commit = 0;
  while (out.size() < targetBytes) {
    out += "From " + hex(rng, 40) + " Mon Sep 17 00:00:00 2001\nFrom: Dev <dev@example.invalid>\n";
    out += "Date: Wed, 16 Dec 2026 10:00:00 +0000\nSubject: [PATCH] Change number " + std::to_string(++commit) + "\n\n";
    out += "A commit message body that explains the change.\n---\n 40 files changed\n\n";
    for (int file = 0; file < 40; ++file) {
      const std::string name = "src/module" + std::to_string(file % 7) + "/file" + std::to_string(commit * 40 + file) + ".cpp";
      out += "diff --git a/" + name + " b/" + name + "\nindex " + hex(rng, 7) + ".." + hex(rng, 7) + " 100644\n";
      out += "--- a/" + name + "\n+++ b/" + name + "\n";
      std::int64_t line = 1 + static_cast<std::int64_t>(rng() % 20);
      for (int hunk = 0; hunk < 6; ++hunk) {
        const int removed = 1 + static_cast<int>(rng() % 4), added = 1 + static_cast<int>(rng() % 5);
        out += "@@ -" + std::to_string(line) + "," + std::to_string(6 + removed) + " +" + std::to_string(line) + "," +
               std::to_string(6 + added) + " @@ void function" + std::to_string(hunk) + "()\n";
        for (int k = 0; k < 3; ++k) out += " " + codeLine(rng) + "\n";
        for (int k = 0; k < removed; ++k) out += "-" + codeLine(rng) + "\n";
        for (int k = 0; k < added; ++k) out += "+" + codeLine(rng) + "\n";
        for (int k = 0; k < 3; ++k) out += " " + codeLine(rng) + "\n";
        line += 30 + static_cast<std::int64_t>(rng() % 40);
      }
    }
    out += "-- \n2.39.5\n\n";
  }
  return out;
}

const std::string& patchText() {
  static const std::string text = makePatch(30u << 20);
  return text;
}

void BM_ParsePatchFiles(benchmark::State& state) {
  const std::string& text = patchText();
  std::size_t files = 0;
  for (auto _ : state) {
    auto patches = TolverDiffs::parsePatchFiles(text, std::string("bench"), false);
    files = 0;
    for (const auto& p : patches) files += p.files.size();
    benchmark::DoNotOptimize(files);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
  state.counters["files"] = static_cast<double>(files);
}

void BM_TrimPatchContext(benchmark::State& state) {
  const std::string& text = patchText();
  for (auto _ : state) benchmark::DoNotOptimize(TolverDiffs::trimPatchContext(text, 1));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_ParsePatchFiles)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TrimPatchContext)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

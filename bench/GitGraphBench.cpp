// The git graph's hot paths: the lane layout of a long history with merges, the 700-commit list (the first page and
// one "Load 500 more…") that the screen lays out on the main thread at every rebuild, and scrolling a 5,000-row list
// offscreen, reporting the worst frame.

#include <benchmark/benchmark.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollBar>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "App/GitGraph/GitGraphLayout.h"
#include "App/GitGraph/GitGraphView.h"

namespace {

using orvek::GitGraphCommit;

// A main line with a side branch merged every 7 commits and a long-lived branch every 50.
std::vector<GitGraphCommit> history(int count) {
  std::vector<GitGraphCommit> commits;
  commits.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    GitGraphCommit c;
    c.hash = "c" + std::to_string(i);
    c.shortHash = c.hash;
    c.subject = "Commit number " + std::to_string(i) + " with a subject of ordinary length";
    c.author = "Ada";
    c.timestamp = 1'700'000'000 - i * 600;
    std::vector<std::string> parents{"c" + std::to_string(i + 1)};
    if (i % 7 == 0) parents.push_back("c" + std::to_string(i + 3));
    if (i % 50 == 0) parents.push_back("c" + std::to_string(i + 40));
    c.parents = parents;
    if (i % 11 == 0) c.refs = std::vector<std::string>{"feature/" + std::to_string(i), "origin/main"};
    c.isHead = i == 0;
    commits.push_back(std::move(c));
  }
  return commits;
}

void BM_Layout10000(benchmark::State& state) {
  const auto commits = history(10000);
  for (auto _ : state) benchmark::DoNotOptimize(orvek::computeGitGraphLayout(commits));
}
BENCHMARK(BM_Layout10000)->Unit(benchmark::kMillisecond);

void BM_Layout700(benchmark::State& state) {
  const auto commits = history(700);
  for (auto _ : state) benchmark::DoNotOptimize(orvek::computeGitGraphLayout(commits));
}
BENCHMARK(BM_Layout700)->Unit(benchmark::kMillisecond);

void BM_Scroll5000(benchmark::State& state) {
  orvek::GitGraphModel model({});
  orvek::GitGraphList list(model);
  list.resize(800, 600);
  list.show();
  auto commits = history(5000);
  auto layout = orvek::computeGitGraphLayout(commits);
  list.setCommits(std::move(commits), std::move(layout), false);
  QApplication::processEvents();
  double worst = 0;
  for (auto _ : state) {
    auto* bar = list.verticalScrollBar();
    const auto start = std::chrono::steady_clock::now();
    bar->setValue((bar->value() + 97) % std::max(1, bar->maximum()));
    list.viewport()->repaint();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    worst = std::max(worst, ms);
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["worst_frame_ms"] = worst;
  state.counters["rows_painted"] = list.lastPaintedRows();
}
BENCHMARK(BM_Scroll5000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(500);

}  // namespace

// Line diff of two 10,000-line files (1% and 20% of the lines changed) and of two unrelated files of 20,000 and
// 100,000 lines, beside `git diff --no-index --minimal` on the same two files (git's exact O(ND) search, the same
// kind of search as ours). Both sides are timed as whole processes (our side through line_diff_tool), alternating
// in one run, and must print the same number of removed and added lines; the in-process time of lineDiff is
// reported too, for repeated calls (storage reused) and for 100,000 lines with 20% changed. At the end each case's
// median times and their ratio are printed (goals: at most 1.5 times git at 10,000 lines, under 2 s for the
// unrelated 100,000-line files).

#include "TolverDiffs/TextDiff.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Inputs {
  std::string oldText, newText;
  fs::path oldPath, newPath;
};

fs::path gWorkDir;
fs::path gToolPath;
std::map<int, Inputs> gInputs;
std::map<int, Inputs> gUnrelated;
std::vector<std::string> gSummary;

std::string targetText(double target) {
  return target > 0 ? "<= " + std::to_string(target).substr(0, 3) : "our process < 2,000 ms";
}

std::string randomLine(std::mt19937_64& rng) {
  static const char* words[] = {"auto", "value", "return", "if", "for", "const", "index", "count", "result", "std::string",
                                "buffer", "=", "+", "(", ")", "{", "}", ";", "0", "1", "items", "size()", "while", "next"};
  std::string line(static_cast<std::size_t>(rng() % 5) * 2, ' ');
  const int n = 3 + static_cast<int>(rng() % 8);
  for (int i = 0; i < n; ++i) {
    if (i) line += ' ';
    line += words[rng() % std::size(words)];
  }
  return line + "\n";
}

Inputs makeInputs(int percent, int lineCount = 10000) {
  std::mt19937_64 rng(1234 + static_cast<unsigned>(percent));
  std::vector<std::string> lines;
  for (int i = 0; i < lineCount; ++i) lines.push_back(randomLine(rng));
  std::vector<std::string> changed = lines;
  const int toChange = lineCount / 100 * percent;
  std::vector<int> indexes(static_cast<std::size_t>(lineCount));
  for (int i = 0; i < lineCount; ++i) indexes[static_cast<std::size_t>(i)] = i;
  std::shuffle(indexes.begin(), indexes.end(), rng);
  for (int k = 0; k < toChange; ++k) changed[static_cast<std::size_t>(indexes[static_cast<std::size_t>(k)])] = "changed " + randomLine(rng);
  Inputs in;
  for (const auto& l : lines) in.oldText += l;
  for (const auto& l : changed) in.newText += l;
  in.oldPath = gWorkDir / ("old-" + std::to_string(lineCount) + "-" + std::to_string(percent) + ".txt");
  in.newPath = gWorkDir / ("new-" + std::to_string(lineCount) + "-" + std::to_string(percent) + ".txt");
  std::ofstream(in.oldPath, std::ios::binary) << in.oldText;
  std::ofstream(in.newPath, std::ios::binary) << in.newText;
  return in;
}

// Two unrelated files: the old from one generator, the new from another seed with its own words, so that almost
// every line occurs on one side only.
Inputs makeUnrelated(int lineCount) {
  std::mt19937_64 oldRng(99), newRng(7);
  Inputs in;
  for (int i = 0; i < lineCount; ++i) in.oldText += randomLine(oldRng);
  for (int i = 0; i < lineCount; ++i) in.newText += "other " + randomLine(newRng);
  in.oldPath = gWorkDir / ("unrelated-old-" + std::to_string(lineCount) + ".txt");
  in.newPath = gWorkDir / ("unrelated-new-" + std::to_string(lineCount) + ".txt");
  std::ofstream(in.oldPath, std::ios::binary) << in.oldText;
  std::ofstream(in.newPath, std::ios::binary) << in.newText;
  return in;
}

// Runs a program with its stdout into `outPath` (stderr to /dev/null), waits for it and returns the real time in
// milliseconds.
double runProcess(const std::vector<std::string>& args, const fs::path& outPath) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[0]);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The removed and added lines of a printed diff: "-" and "+" lines, git's "---"/"+++" headers left out.
std::pair<long, long> editLines(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  long removed = 0, added = 0;
  while (std::getline(in, line)) {
    if (line.rfind("---", 0) == 0 || line.rfind("+++", 0) == 0) continue;
    if (!line.empty() && line[0] == '-') ++removed;
    if (!line.empty() && line[0] == '+') ++added;
  }
  return {removed, added};
}

void BM_LineDiffInProcess(benchmark::State& state) {
  const Inputs& in = gInputs.at(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(TolverDiffs::lineDiff(in.oldText, in.newText));
}

// Our process and git's, alternating on the same two files (so that both meet the same load), `rounds` each; the
// medians and their ratio are the counters. Both searches are minimal, so both must print the same number of
// removed and added lines: a run where they differ (or nothing changed) is an error.
void processesInterleaved(benchmark::State& state, const Inputs& in, int rounds, double target, const char* label) {
  std::vector<double> ours, git;
  const fs::path ourOut = gWorkDir / "ours.out", gitOut = gWorkDir / "git.out";
  for (auto _ : state) {
    for (int r = 0; r < rounds; ++r) {
      ours.push_back(runProcess({gToolPath.string(), in.oldPath.string(), in.newPath.string()}, ourOut));
      git.push_back(runProcess({"/usr/bin/git", "diff", "--no-index", "--minimal", "--no-color", in.oldPath.string(),
                                in.newPath.string()},
                               gitOut));
    }
    const auto ourEdits = editLines(ourOut), gitEdits = editLines(gitOut);
    if (ourEdits != gitEdits || ourEdits.first + ourEdits.second == 0) {
      state.SkipWithError("the two diffs differ in their removed or added lines");
      return;
    }
    state.counters["removed_lines"] = static_cast<double>(ourEdits.first);
    state.counters["added_lines"] = static_cast<double>(ourEdits.second);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double o = median(ours), g = median(git);
  state.counters["ours_ms"] = o;
  state.counters["git_ms"] = g;
  state.counters["ratio"] = g > 0 ? o / g : 0;
  gSummary.push_back(std::string(label) + ": our process " + std::to_string(o) + " ms, git --minimal " +
                     std::to_string(g) + " ms, ratio " + std::to_string(g > 0 ? o / g : 0) + " (target " + targetText(target) + ")");
}

void BM_ProcessVsGit(benchmark::State& state) {
  const int percent = static_cast<int>(state.range(0));
  processesInterleaved(state, gInputs.at(percent), 15, 1.5,
                       percent == 1 ? "10,000 lines, 1% changed" : "10,000 lines, 20% changed");
}

void BM_UnrelatedProcessVsGit(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  processesInterleaved(state, gUnrelated.at(lines), 3, 0,
                       lines == 20000 ? "unrelated 20,000-line files" : "unrelated 100,000-line files");
}

// 100,000 lines with 20% changed, in process (key 100020 in the inputs).
void BM_LineDiffInProcessLarge(benchmark::State& state) {
  const Inputs& in = gInputs.at(100020);
  for (auto _ : state) benchmark::DoNotOptimize(TolverDiffs::lineDiff(in.oldText, in.newText));
}

BENCHMARK(BM_LineDiffInProcess)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessVsGit)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_UnrelatedProcessVsGit)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LineDiffInProcessLarge)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  char dirTemplate[] = "/tmp/orvek-linediff-XXXXXX";
  if (!mkdtemp(dirTemplate)) return 1;
  gWorkDir = dirTemplate;
  gToolPath = fs::canonical("/proc/self/exe").parent_path() / "line_diff_tool";
  for (int percent : {1, 20}) gInputs[percent] = makeInputs(percent);
  gInputs[100020] = makeInputs(20, 100000);
  for (int lines : {20000, 100000}) gUnrelated[lines] = makeUnrelated(lines);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& line : gSummary) std::printf("%s\n", line.c_str());
  fs::remove_all(gWorkDir);
  return 0;
}

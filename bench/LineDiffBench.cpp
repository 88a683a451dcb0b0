// Line diff of two 10,000-line files (1% and 20% of the lines changed), beside
// `git diff --no-index --minimal` on the same two files (git's exact O(ND) search, the same kind of search as
// ours). Both sides are timed as whole processes (our side through line_diff_tool); the in-process time of
// lineDiff is reported too, for repeated calls (storage reused) and for 100,000 lines with 20% changed. At the end
// the ratio of our process time to git's is printed for each change rate.

#include "TolverDiffs/TextDiff.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Runs a program with stdout and stderr to /dev/null and waits for it.
void runProcess(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[0]);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
}

void BM_LineDiffInProcess(benchmark::State& state) {
  const Inputs& in = gInputs.at(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(TolverDiffs::lineDiff(in.oldText, in.newText));
}

void BM_LineDiffProcess(benchmark::State& state) {
  const Inputs& in = gInputs.at(static_cast<int>(state.range(0)));
  for (auto _ : state) runProcess({gToolPath.string(), in.oldPath.string(), in.newPath.string()});
}

void BM_GitMinimalProcess(benchmark::State& state) {
  const Inputs& in = gInputs.at(static_cast<int>(state.range(0)));
  for (auto _ : state)
    runProcess({"/usr/bin/git", "diff", "--no-index", "--minimal", "--no-color", in.oldPath.string(), in.newPath.string()});
}

// 100,000 lines with 20% changed, in process (key 100020 in the inputs).
void BM_LineDiffInProcessLarge(benchmark::State& state) {
  const Inputs& in = gInputs.at(100020);
  for (auto _ : state) benchmark::DoNotOptimize(TolverDiffs::lineDiff(in.oldText, in.newText));
}

BENCHMARK(BM_LineDiffInProcess)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LineDiffProcess)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GitMinimalProcess)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LineDiffInProcessLarge)->Unit(benchmark::kMillisecond)->Iterations(1);

// Keeps the real time per iteration of every run for the ratio printed at the end.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> realTimes;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Iteration) realTimes[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  char dirTemplate[] = "/tmp/orvek-linediff-XXXXXX";
  if (!mkdtemp(dirTemplate)) return 1;
  gWorkDir = dirTemplate;
  gToolPath = fs::canonical("/proc/self/exe").parent_path() / "line_diff_tool";
  for (int percent : {1, 20}) gInputs[percent] = makeInputs(percent);
  gInputs[100020] = makeInputs(20, 100000);

  benchmark::Initialize(&argc, argv);
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  for (int percent : {1, 20}) {
    const std::string suffix = "/" + std::to_string(percent) + "/real_time";
    auto ours = reporter.realTimes.find("BM_LineDiffProcess" + suffix);
    auto git = reporter.realTimes.find("BM_GitMinimalProcess" + suffix);
    if (ours != reporter.realTimes.end() && git != reporter.realTimes.end() && git->second > 0)
      std::printf("%d%% changed lines: our process / git --minimal process = %.2f (target <= 1.5)\n", percent,
                  ours->second / git->second);
  }
  fs::remove_all(gWorkDir);
  return 0;
}

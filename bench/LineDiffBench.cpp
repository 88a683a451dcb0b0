// Line diff of real files beside `git diff --no-index --minimal` on the same two files (git's exact O(ND) search,
// the same kind of search as ours): the first 10,000 lines of SQLite's header with 1% and 20% of its lines changed,
// 100,000 lines of the C and C++ headers under /usr/include with 20% changed, and two unrelated pairs (the Vulkan
// and OpenGL extension headers; two runs of 100,000 header lines that share no file). The changes are what commits
// make: blocks of lines reworded, removed, added and moved. Both sides are timed as whole processes (our side through
// line_diff_tool), alternating in one run; ours must remove and add exactly the lines outside a longest common
// subsequence of the two files (worked out here on its own), and git's no fewer (git --minimal sets aside lines that
// occur very often, and then its diff of real files is often a few lines longer than the shortest); the in-process time of lineDiff is reported too, for repeated calls (storage reused) and for
// 100,000 lines with 20% changed. At the end each case's median times and their ratio are printed (goals: at most 1.5
// times git at 10,000 lines and 2 times at 100,000, under 2 s for the unrelated 100,000-line files).

#include "TolverDiffs/TextDiff.h"

#include <benchmark/benchmark.h>

#include "RunProcess.h"

#include "RealCorpus.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string_view>
#include <unordered_map>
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

Inputs writeInputs(const std::string& name, const std::vector<std::string>& oldLines,
                   const std::vector<std::string>& newLines) {
  Inputs in;
  for (const auto& l : oldLines) in.oldText += l + "\n";
  for (const auto& l : newLines) in.newText += l + "\n";
  in.oldPath = gWorkDir / ("old-" + name + ".txt");
  in.newPath = gWorkDir / ("new-" + name + ".txt");
  std::ofstream(in.oldPath, std::ios::binary) << in.oldText;
  std::ofstream(in.newPath, std::ios::binary) << in.newText;
  return in;
}

// `count` lines of the header corpus from `from` on (real headers one after another, in path order).
std::vector<std::string> corpusLines(std::size_t from, std::size_t count) {
  const auto& pool = orvek::bench::headerLines();
  std::vector<std::string> out;
  for (std::size_t i = from; i < std::min(pool.size(), from + count); ++i) out.push_back(pool[i]);
  return out;
}

// The first `count` lines of a real file, or of the header corpus from `from` on when the file is missing.
std::vector<std::string> realFile(const char* path, std::size_t count, std::size_t from) {
  auto lines = orvek::bench::fileLines(path, count);
  return lines.size() >= count / 2 ? lines : corpusLines(from, count);
}

// A real file and that file changed as commits change files: blocks reworded, removed, added and moved.
Inputs makeInputs(int percent, std::size_t lineCount = 10000) {
  const auto lines = lineCount > 20000 ? corpusLines(0, lineCount) : realFile("/usr/include/sqlite3.h", lineCount, 0);
  return writeInputs(std::to_string(lineCount) + "-" + std::to_string(percent), lines,
                     orvek::bench::editedLines(lines, percent / 100.0, 1234u + static_cast<unsigned>(percent)));
}

// Two unrelated real files: at 20,000 lines the Vulkan API header against the OpenGL extension header, at 100,000
// two runs of the header corpus that share no file. Their common lines are the ones such files share (blank lines,
// closing braces, "#endif", comment borders).
Inputs makeUnrelated(std::size_t lineCount) {
  if (lineCount <= 20000) {
    return writeInputs("unrelated-" + std::to_string(lineCount),
                       realFile("/usr/include/vulkan/vulkan_core.h", lineCount, 0),
                       realFile("/usr/include/GL/glext.h", lineCount, 200000));
  }
  return writeInputs("unrelated-" + std::to_string(lineCount), corpusLines(0, lineCount), corpusLines(200000, lineCount));
}

using orvek::bench::runProcess;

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

// The length of the longest common subsequence of the two texts' lines, worked out independently of both diffs
// (bit-parallel, one machine word for 64 old lines): the shortest diff removes every other old line and adds every
// other new line.
long commonLines(const std::string& oldText, const std::string& newText) {
  std::unordered_map<std::string_view, std::uint32_t> ids;
  const auto linesOf = [&ids](const std::string& text) {
    std::vector<std::uint32_t> out;
    std::size_t at = 0;
    while (at < text.size()) {
      const auto end = text.find('\n', at);
      const auto stop = end == std::string::npos ? text.size() : end + 1;
      out.push_back(ids.try_emplace(std::string_view(text).substr(at, stop - at), static_cast<std::uint32_t>(ids.size())).first->second);
      at = stop;
    }
    return out;
  };
  const auto a = linesOf(oldText), b = linesOf(newText);
  std::vector<std::vector<std::uint32_t>> where(ids.size());
  for (std::uint32_t i = 0; i < a.size(); ++i) where[a[i]].push_back(i);
  const std::size_t words = (a.size() + 63) / 64;
  std::vector<std::uint64_t> v(words, ~std::uint64_t{0}), match(words, 0);
  for (const auto symbol : b) {
    for (const auto i : where[symbol]) match[i / 64] |= std::uint64_t{1} << (i % 64);
    std::uint64_t carry = 0;
    for (std::size_t w = 0; w < words; ++w) {
      const std::uint64_t u = v[w] & match[w];
      const std::uint64_t sum = v[w] + u + carry;
      carry = (sum < v[w] || (carry && sum == v[w])) ? 1 : 0;
      v[w] = sum | (v[w] & ~match[w]);
    }
    for (const auto i : where[symbol]) match[i / 64] = 0;
  }
  long zeros = 0;
  for (std::size_t i = 0; i < a.size(); ++i) zeros += (v[i / 64] >> (i % 64) & 1) ? 0 : 1;
  return zeros;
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
    const long common = commonLines(in.oldText, in.newText);
    const long oldCount = static_cast<long>(std::count(in.oldText.begin(), in.oldText.end(), '\n'));
    const long newCount = static_cast<long>(std::count(in.newText.begin(), in.newText.end(), '\n'));
    if (ourEdits != std::pair<long, long>{oldCount - common, newCount - common} || ourEdits.first + ourEdits.second == 0) {
      state.SkipWithError("our diff is not the shortest one");
      return;
    }
    if (gitEdits.first + gitEdits.second < ourEdits.first + ourEdits.second) {
      state.SkipWithError("git found a shorter diff than the shortest one");
      return;
    }
    state.counters["removed_lines"] = static_cast<double>(ourEdits.first);
    state.counters["added_lines"] = static_cast<double>(ourEdits.second);
    // git's search sets aside lines that occur very often and may then miss some matches even with --minimal.
    state.counters["git_extra_lines"] = static_cast<double>(gitEdits.first + gitEdits.second - ourEdits.first - ourEdits.second);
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
  const int key = static_cast<int>(state.range(0));
  if (key == 100020) {
    processesInterleaved(state, gInputs.at(key), 3, 2, "100,000 lines, 20% changed");
    return;
  }
  processesInterleaved(state, gInputs.at(key), 15, 1.5, key == 1 ? "10,000 lines, 1% changed" : "10,000 lines, 20% changed");
}

void BM_UnrelatedProcessVsGit(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  processesInterleaved(state, gUnrelated.at(lines), 3, 0,
                       lines == 20000 ? "unrelated headers of 17,000 and 13,000 lines" : "unrelated 100,000-line runs of headers");
}

// 100,000 lines with 20% changed, in process (key 100020 in the inputs).
void BM_LineDiffInProcessLarge(benchmark::State& state) {
  const Inputs& in = gInputs.at(100020);
  for (auto _ : state) benchmark::DoNotOptimize(TolverDiffs::lineDiff(in.oldText, in.newText));
}

BENCHMARK(BM_LineDiffInProcess)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessVsGit)->Arg(1)->Arg(20)->Arg(100020)->Unit(benchmark::kMillisecond)->Iterations(1);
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
  for (int lines : {20000, 100000}) gUnrelated[lines] = makeUnrelated(static_cast<std::size_t>(lines));

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& line : gSummary) std::printf("%s\n", line.c_str());
  fs::remove_all(gWorkDir);
  return 0;
}

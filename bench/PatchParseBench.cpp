// Patch parsing on real patches: this repository's own history as mailed patches (`git format-patch --stdout`),
// written to scratch files when the benchmark starts: the last 300 commits (a few MB of mostly small patches) and up
// to 2,000 commits (about 30 MB, with the large ones), each beside `git apply --numstat` reading the same file (git's
// patch reader, counting each file's added and removed lines). Both run alternately in one run; ours is timed from
// reading the file to the parsed patches. Both must count the same added and removed lines. Where the checkout has
// little history (a shallow clone), diffs of real file pairs (the C++ library's headers, each against the next) are
// added to the large file. Bytes per second are reported as MB/s. The in-process figures leave out what a process of
// its own pays and git pays (start-up, first touches of fresh memory, exit), so the two files are also read by whole
// processes, ours and git's in turns, their processor time compared (BM_WholeProcessVsGit).

#include "TolverDiffs/PatchParser.h"
#include "TolverDiffs/PatchTools.h"

#include <benchmark/benchmark.h>

#include "RunProcess.h"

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
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

fs::path gWorkDir;
fs::path gPatchPath;
std::string gText;
std::pair<long, long> gGitCounts;  // added and removed lines, as git counts them
std::vector<std::string> gSummary;

// A file of patches that ours and git read in turns.
struct PatchFile {
  const char* name;
  fs::path path;
  std::size_t bytes = 0;
  std::pair<long, long> gitCounts;
};
std::vector<PatchFile> gFiles;  // the last 300 commits, then the large file (gPatchPath)

using orvek::bench::runProcess;

// A file's bytes in one read, as a patch reader takes its input.
std::string readAll(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  std::string out(ec ? 0 : static_cast<std::size_t>(size), '\0');
  std::ifstream in(path, std::ios::binary);
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  out.resize(static_cast<std::size_t>(in.gcount()));
  return out;
}

// The checkout this benchmark was built from: ORVEK_SOURCE_DIR, else the first folder above the program that git
// knows as a work tree.
fs::path repository() {
  if (const char* root = std::getenv("ORVEK_SOURCE_DIR")) return root;
  for (fs::path dir = fs::canonical("/proc/self/exe").parent_path(); !dir.empty() && dir != dir.root_path();
       dir = dir.parent_path()) {
    std::error_code ec;
    if (fs::exists(dir / ".git", ec)) return dir;
  }
  return {};
}

// Sums git's numstat lines ("added<TAB>removed<TAB>path"; "-" for a binary file).
std::pair<long, long> numstatCounts(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  long added = 0, removed = 0;
  while (std::getline(in, line)) {
    added += std::atol(line.c_str());
    const auto tab = line.find('\t');
    if (tab != std::string::npos) removed += std::atol(line.c_str() + tab + 1);
  }
  return {added, removed};
}

std::pair<long, long> parsedCounts(const std::vector<TolverDiffs::ParsedPatch>& patches) {
  long added = 0, removed = 0;
  for (const auto& p : patches) {
    for (const auto& f : p.files) {
      for (const auto& h : f.hunks) {
        for (const auto& c : h.hunkContent) {
          if (const auto* change = std::get_if<TolverDiffs::ChangeContent>(&c)) {
            added += static_cast<long>(change->additions);
            removed += static_cast<long>(change->deletions);
          }
        }
      }
    }
  }
  return {added, removed};
}

void makePatch() {
  const fs::path repo = repository();
  if (!repo.empty()) {
    runProcess({"/usr/bin/git", "-C", repo.string(), "format-patch", "--stdout", "--no-signature", "-2000", "HEAD"}, gPatchPath);
  }
  if (fs::file_size(gPatchPath) < (std::uintmax_t{8} << 20)) {
    std::vector<fs::path> headers;
    for (const auto& e : fs::directory_iterator("/usr/include/c++/12/bits")) {
      if (e.is_regular_file()) headers.push_back(e.path());
    }
    std::sort(headers.begin(), headers.end());
    for (int round = 0; round < 8 && fs::file_size(gPatchPath) < (std::uintmax_t{8} << 20); ++round) {
      for (std::size_t i = 0; i + 1 < headers.size(); ++i) {
        runProcess({"/usr/bin/git", "diff", "--no-index", "--no-color", headers[i].string(), headers[i + 1].string()},
                   gPatchPath, true);
      }
    }
  }
  gText = readAll(gPatchPath);
  const fs::path numstat = gWorkDir / "numstat.out";
  std::error_code ec;
  fs::remove(numstat, ec);
  runProcess({"/usr/bin/git", "-C", gWorkDir.string(), "apply", "--numstat", gPatchPath.string()}, numstat);
  gGitCounts = numstatCounts(numstat);
  PatchFile small{"the last 300 commits", gWorkDir / "recent.patch"};
  if (!repo.empty()) {
    runProcess({"/usr/bin/git", "-C", repo.string(), "format-patch", "--stdout", "--no-signature", "-300", "HEAD"},
               small.path);
  }
  small.bytes = fs::file_size(small.path, ec);
  if (!ec && small.bytes > 0) {
    fs::remove(numstat, ec);
    runProcess({"/usr/bin/git", "-C", gWorkDir.string(), "apply", "--numstat", small.path.string()}, numstat);
    small.gitCounts = numstatCounts(numstat);
    gFiles.push_back(small);
  }
  gFiles.push_back({"up to 2,000 commits", gPatchPath, gText.size(), gGitCounts});
}

bool countsMatch(benchmark::State& state, const std::vector<TolverDiffs::ParsedPatch>& patches,
                 const std::pair<long, long>& gitCounts = gGitCounts) {
  const auto ours = parsedCounts(patches);
  state.counters["added_lines"] = static_cast<double>(ours.first);
  state.counters["removed_lines"] = static_cast<double>(ours.second);
  if (ours != gitCounts || ours.first + ours.second == 0) {
    state.SkipWithError("the parsed patches count other added or removed lines than git");
    return false;
  }
  return true;
}

void BM_ParsePatchFiles(benchmark::State& state) {
  std::vector<TolverDiffs::ParsedPatch> patches;
  for (auto _ : state) {
    patches = TolverDiffs::parsePatchFiles(gText, std::string("bench"), false);
    benchmark::DoNotOptimize(patches.data());
  }
  std::size_t files = 0;
  for (const auto& p : patches) files += p.files.size();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * gText.size()));
  state.counters["MB"] = static_cast<double>(gText.size()) / 1e6;
  state.counters["files"] = static_cast<double>(files);
  countsMatch(state, patches);
}

// Ours (read the file, parse it) and `git apply --numstat` (read, parse, count) alternately on the same file.
void BM_ParseVsGit(benchmark::State& state) {
  if (static_cast<std::size_t>(state.range(0)) >= gFiles.size()) {
    state.SkipWithError("no patches of the repository's history");
    return;
  }
  const PatchFile& file = gFiles[static_cast<std::size_t>(state.range(0))];
  std::vector<double> ours, git;
  std::vector<TolverDiffs::ParsedPatch> patches;
  const fs::path gitOut = gWorkDir / "git.out";
  // Each figure is the median of its rounds: 30 of the few-MB file, whose few milliseconds a busy machine's moments
  // sway most, 10 of the large one.
  const int rounds = file.bytes < (std::size_t{16} << 20) ? 30 : 10;
  for (auto _ : state) {
    for (int r = 0; r < rounds; ++r) {
      patches.clear();  // the last round's patches are freed outside the time
      const auto start = std::chrono::steady_clock::now();
      const std::string text = readAll(file.path);
      patches = TolverDiffs::parsePatchFiles(text, std::string("bench"), false);
      ours.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      std::error_code ec;
      fs::remove(gitOut, ec);
      git.push_back(runProcess({"/usr/bin/git", "-C", gWorkDir.string(), "apply", "--numstat", file.path.string()}, gitOut));
    }
    if (!countsMatch(state, patches, file.gitCounts)) return;
    if (numstatCounts(gitOut) != file.gitCounts) {
      state.SkipWithError("git counted other lines on a later run");
      return;
    }
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double o = median(ours), g = median(git);
  state.counters["MB"] = static_cast<double>(file.bytes) / 1e6;
  state.counters["ours_ms"] = o;
  state.counters["git_ms"] = g;
  state.counters["ratio"] = g > 0 ? o / g : 0;
  char line[256];
  std::snprintf(line, sizeof line,
                "patch parse of %s (%.1f MB): ours %.2f ms, git apply --numstat %.2f ms, ratio %.2f (goal <= 1.5)",
                file.name, static_cast<double>(file.bytes) / 1e6, o, g, g > 0 ? o / g : 0);
  gSummary.emplace_back(line);
}

void BM_TrimPatchContext(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(TolverDiffs::trimPatchContext(gText, 1));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * gText.size()));
}

// The counts of numstat lines, without the names (git quotes some names that ours writes decoded).
std::vector<std::string> numstatCountsByFile(const fs::path& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const auto tab = line.find('\t');
    const auto second = tab == std::string::npos ? tab : line.find('\t', tab + 1);
    out.push_back(line.substr(0, second));
  }
  return out;
}

// What a user meets: a whole process, start-up and exit included, that reads a patch file and writes its numstat
// (patch_numstat_tool, bench/PatchNumstatTool.cpp), beside `git apply --numstat` on the same file, in turns. The
// figures are processor time (user and system) of each process, the median of its rounds, for the two files, and per
// MB at the margin: what the large file costs beyond the small one, over the MB it has beyond it. Every file's
// counts must be git's, in git's order.
std::vector<double> gWholeOurs, gWholeGit;
void BM_WholeProcessVsGit(benchmark::State& state) {
  if (gFiles.size() < 2) {
    state.SkipWithError("no patches of the repository's history");
    return;
  }
  const std::string tool = (fs::canonical("/proc/self/exe").parent_path() / "patch_numstat_tool").string();
  const fs::path oursOut = gWorkDir / "ours.numstat", gitOut = gWorkDir / "git.numstat";
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  for (auto _ : state) {
    gWholeOurs.clear();
    gWholeGit.clear();
    for (const PatchFile& file : gFiles) {
      std::vector<double> ours, git;
      const int rounds = file.bytes < (std::size_t{16} << 20) ? 30 : 10;
      for (int r = 0; r < rounds; ++r) {
        ours.push_back(orvek::bench::runProcessTimed({tool, file.path.string()}, oursOut).cpuMs);
        git.push_back(orvek::bench::runProcessTimed(
            {"/usr/bin/git", "-C", gWorkDir.string(), "apply", "--numstat", file.path.string()}, gitOut).cpuMs);
      }
      // A pure rename of a binary file is "-" and "-" for ours, which reads the mail's diffstat, and 0 and 0 for git,
      // which reads the diff alone.
      const auto same = [](const std::string& ours, const std::string& git) {
        return ours == git || (ours == "-\t-" && git == "0\t0");
      };
      const auto oursCounts = numstatCountsByFile(oursOut), gitCounts = numstatCountsByFile(gitOut);
      if (oursCounts.size() != gitCounts.size() ||
          !std::equal(oursCounts.begin(), oursCounts.end(), gitCounts.begin(), same)) {
        std::size_t i = 0;
        while (i < oursCounts.size() && i < gitCounts.size() && same(oursCounts[i], gitCounts[i])) ++i;
        std::fprintf(stderr, "%s: file %zu of %zu counts %s, git %s\n", file.name, i, gitCounts.size(),
                     i < oursCounts.size() ? oursCounts[i].c_str() : "nothing", i < gitCounts.size() ? gitCounts[i].c_str() : "nothing");
        state.SkipWithError("the driver's numstat differs from git's");
        return;
      }
      gWholeOurs.push_back(median(ours));
      gWholeGit.push_back(median(git));
    }
  }
  const double mb = static_cast<double>(gFiles[1].bytes - gFiles[0].bytes) / 1e6;
  const double oursPerMB = (gWholeOurs[1] - gWholeOurs[0]) / mb, gitPerMB = (gWholeGit[1] - gWholeGit[0]) / mb;
  state.counters["ours_small_cpu_ms"] = gWholeOurs[0];
  state.counters["git_small_cpu_ms"] = gWholeGit[0];
  state.counters["ours_ms_per_MB"] = oursPerMB;
  state.counters["git_ms_per_MB"] = gitPerMB;
  char line[320];
  for (std::size_t i = 0; i < gFiles.size(); ++i) {
    std::snprintf(line, sizeof line,
                  "whole process, %s (%.1f MB): ours %.2f ms CPU, git apply --numstat %.2f ms, ratio %.2f (goal <= 1.5)",
                  gFiles[i].name, static_cast<double>(gFiles[i].bytes) / 1e6, gWholeOurs[i], gWholeGit[i],
                  gWholeOurs[i] / gWholeGit[i]);
    gSummary.emplace_back(line);
  }
  std::snprintf(line, sizeof line,
                "whole process per MB at the margin: ours %.2f ms CPU, git %.2f ms, ratio %.2f (goal <= 1.5)", oursPerMB,
                gitPerMB, gitPerMB > 0 ? oursPerMB / gitPerMB : 0);
  gSummary.emplace_back(line);
}

BENCHMARK(BM_ParsePatchFiles)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ParseVsGit)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_WholeProcessVsGit)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TrimPatchContext)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  char dirTemplate[] = "/tmp/orvek-patchparse-XXXXXX";
  if (!mkdtemp(dirTemplate)) return 1;
  gWorkDir = dirTemplate;
  gPatchPath = gWorkDir / "history.patch";
  makePatch();
  std::fprintf(stderr, "patches: %.1f MB, git counts %ld added and %ld removed lines\n", static_cast<double>(gText.size()) / 1e6,
               gGitCounts.first, gGitCounts.second);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& line : gSummary) std::printf("%s\n", line.c_str());
  fs::remove_all(gWorkDir);
  return 0;
}

// Terminal output throughput: our driver and emulator bridge against raw libvterm on the same 100 MB of real
// terminal output, both keeping 10,000 lines of scrollback, snapshot publication at 60 Hz while output floods in,
// and wrapping a full scrollback anew as a window's width is dragged. Beside them the emulator alone on recordings of
// `ls --color` and `git log --graph` at reads of 64 B to 64 KB against libvterm fed the same reads, and against a
// tmux server fed the same bytes through a pseudo-terminal.
//
// The 100 MB are recorded when the program starts, into a temporary file (removed at exit): a recursive listing of
// /usr with colours, coloured compiler diagnostics and a long run of numbers, with line feeds turned into CR LF as
// a terminal would receive them.
#include <benchmark/benchmark.h>

#include <vterm.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <time.h>
#include <unistd.h>

#include "App/TerminalCore/TerminalDriver.h"
#include "App/TerminalCore/TerminalEmulator.h"
#include "App/TerminalCore/TerminalShellCommand.h"
#include "Platform/Observation.h"

namespace {

// 100 MB unless ORVEK_TERMINAL_BENCH_MB asks for another size (a quick look).
const std::size_t kTotalBytes = [] {
  const char* mb = std::getenv("ORVEK_TERMINAL_BENCH_MB");
  const long n = mb ? std::strtol(mb, nullptr, 10) : 100;
  return static_cast<std::size_t>(n > 0 ? n : 100) * 1024u * 1024u;
}();
constexpr std::size_t kChunk = 64 * 1024;

std::string runCommand(const std::string& command, std::size_t limit) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[65536];
    std::size_t n = 0;
    while (out.size() < limit && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  if (out.size() > limit) out.resize(limit);
  return out;
}

std::string toTerminalLines(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Records the sample once, through a temporary file, and keeps it in memory.
const std::string& sample() {
  static const std::string bytes = [] {
    const auto dir = std::filesystem::temp_directory_path() / ("orvek-terminal-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto source = dir / "broken.cpp";
    {
      std::ofstream f(source);
      f << "#include <vector>\nint main() {\n  std::vector<int> v = {1, 2};\n  v.push_back(\"x\");\n"
           "  undefined_call(v);\n  int unused = 3;\n  return v.size() + missing;\n}\n";
    }
    std::string listing = toTerminalLines(runCommand("ls -lR --color=always /usr 2>/dev/null", 60u << 20));
    std::string diagnostics = toTerminalLines(
        runCommand("g++ -fsyntax-only -Wall -fdiagnostics-color=always " + source.string() + " 2>&1", 1u << 20));
    std::string numbers = toTerminalLines(runCommand("seq 1 4000000", 40u << 20));
    // Interleave the three kinds until the total is reached.
    const auto recorded = dir / "terminal-output.bin";
    {
      std::ofstream out(recorded, std::ios::binary);
      std::size_t written = 0;
      std::size_t li = 0, ni = 0;
      while (written < kTotalBytes) {
        const std::size_t take = std::min<std::size_t>(1u << 20, kTotalBytes - written);
        const std::string* from = nullptr;
        std::size_t* at = nullptr;
        switch ((written >> 20) % 4) {
          case 0: case 1: from = &listing; at = &li; break;
          case 2: from = &numbers; at = &ni; break;
          default: break;
        }
        std::string piece;
        if (from && !from->empty()) {
          while (piece.size() < take) {
            if (*at >= from->size()) *at = 0;
            const std::size_t n = std::min(take - piece.size(), from->size() - *at);
            piece.append(*from, *at, n);
            *at += n;
          }
        } else {
          while (piece.size() < take) piece += diagnostics.empty() ? std::string("\x1b[31merror\x1b[0m\r\n") : diagnostics;
          piece.resize(take);
        }
        out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        written += piece.size();
      }
    }
    std::ifstream in(recorded, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(dir);
    return all;
  }();
  return bytes;
}

// Time spent by this thread: on a loaded machine wall time also counts the other programs' turns.
double threadCpuSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Timing {
  double wall = 0;
  double cpu = 0;
  Timing& operator+=(const Timing& other) {
    wall += other.wall;
    cpu += other.cpu;
    return *this;
  }
};

template <typename Feed>
Timing timed(Feed&& feed) {
  const double c0 = threadCpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  feed();
  const auto t1 = std::chrono::steady_clock::now();
  const double c1 = threadCpuSeconds();
  return Timing{std::chrono::duration<double>(t1 - t0).count(), c1 - c0};
}

// The baseline keeps scrollback the least costly way libvterm allows: its push-line callback drops the line's
// trailing blank cells and copies the rest as handed over (one memcpy, no conversion) into a ring of 10,000
// full-width line slots allocated and touched before the clock starts. Screen size (80 x 24), chunking and bytes are
// the same as for the driver; it sets no other callbacks, so libvterm reports no damage to it and it takes no
// snapshots.
struct RawScrollback {
  static constexpr std::size_t kLines = 10000;
  static constexpr int kCols = 80;
  std::vector<VTermScreenCell> ring = std::vector<VTermScreenCell>(kLines * kCols);
  std::vector<int> lengths = std::vector<int>(kLines);
  std::size_t next = 0;

  static int pushline(int cols, const VTermScreenCell* cells, void* user) {
    auto* self = static_cast<RawScrollback*>(user);
    int n = std::min(cols, kCols);
    while (n > 0 && cells[n - 1].chars[0] == 0 && VTERM_COLOR_IS_DEFAULT_BG(&cells[n - 1].bg)) --n;
    std::memcpy(self->ring.data() + self->next * kCols, cells, static_cast<std::size_t>(n) * sizeof(VTermScreenCell));
    self->lengths[self->next] = n;
    self->next = (self->next + 1) % kLines;
    return 1;
  }
};

// `keepScrollback` false gives libvterm alone, keeping no scrollback at all: a reference, not the target's baseline.
Timing rawVtermSeconds(const std::string& bytes, bool keepScrollback, std::size_t chunk) {
  VTerm* vt = vterm_new(24, 80);
  vterm_set_utf8(vt, 1);
  VTermScreen* screen = vterm_obtain_screen(vt);
  RawScrollback scrollback;
  static const VTermScreenCallbacks callbacks = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                 &RawScrollback::pushline, nullptr};
  if (keepScrollback) vterm_screen_set_callbacks(screen, &callbacks, &scrollback);
  vterm_screen_reset(screen, 1);
  const Timing timing = timed([&] {
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
      vterm_input_write(vt, bytes.data() + at, std::min(chunk, bytes.size() - at));
    }
  });
  benchmark::DoNotOptimize(scrollback.ring.data());
  vterm_free(vt);
  return timing;
}

Timing driverSeconds(const std::string& bytes, std::size_t chunk) {
  orvek::TerminalDriver::Core core;
  return timed([&] {
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
      auto outcome = core.processOutput(std::string_view(bytes).substr(at, std::min(chunk, bytes.size() - at)));
      benchmark::DoNotOptimize(outcome);
    }
  });
}

// Both paths on the same bytes in one run, read in pieces of the argument's size (4 KB, a socket read of
// interactive output, and 64 KB, a flood): MB/s of each and our share of the speed of raw libvterm keeping the
// same scrollback, with libvterm keeping no scrollback at all beside them for reference only.
void BM_TerminalThroughputSideBySide(benchmark::State& state) {
  const std::string& bytes = sample();
  const auto chunk = static_cast<std::size_t>(state.range(0));
  const double mb = static_cast<double>(bytes.size()) / (1024.0 * 1024.0);
  Timing raw, ours, bare;
  for (auto _ : state) {
    raw += rawVtermSeconds(bytes, true, chunk);
    ours += driverSeconds(bytes, chunk);
    bare += rawVtermSeconds(bytes, false, chunk);
  }
  const double n = static_cast<double>(state.iterations());
  // Rates from the thread's CPU time, and the wall-clock ratio beside them.
  state.counters["raw_vterm_MBps"] = mb * n / raw.cpu;
  state.counters["driver_MBps"] = mb * n / ours.cpu;
  state.counters["ratio"] = raw.cpu / ours.cpu;
  state.counters["wall_ratio"] = raw.wall / ours.wall;
  state.counters["no_scrollback_vterm_MBps"] = mb * n / bare.cpu;
  state.counters["ratio_to_no_scrollback"] = bare.cpu / ours.cpu;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_TerminalThroughputSideBySide)->Arg(4096)->Arg(65536)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Real recorded output, as a terminal of 80 x 24 receives it: `ls --color=always -la /usr/lib /usr/share` and
// `git log --graph --color=always --oneline --decorate -n 5000` of this repository, run through a pseudo-terminal
// of their own by script(1) when the program starts (CR LF line ends, the colours the programs choose for a
// terminal). Each is fed again and again until ORVEK_TERMINAL_RECORDED_MB (16 unless set) have gone through.
struct Recording {
  const char* name;
  std::string bytes;
};

// One POSIX shell word (none of the words quoted here starts with "~").
std::string shellQuoted(const std::string& text) { return orvek::terminalShellQuote(text); }

std::string recordedThroughPty(const std::string& command) {
  return runCommand("script -qec " + shellQuoted("stty cols 80 rows 24; " + command) + " /dev/null </dev/null",
                    64u << 20);
}

const std::vector<Recording>& recordings() {
  static const std::vector<Recording> all = [] {
    std::vector<Recording> out;
    out.push_back({"ls", recordedThroughPty("ls --color=always -la /usr/lib /usr/share")});
    out.push_back({"git_log", recordedThroughPty("git -C " + shellQuoted(ORVEK_SOURCE_DIR) +
                                                 " --no-pager log --graph --color=always --oneline --decorate -n 5000")});
    return out;
  }();
  return all;
}

std::size_t recordedTotal() {
  const char* mb = std::getenv("ORVEK_TERMINAL_RECORDED_MB");
  const long n = mb ? std::strtol(mb, nullptr, 10) : 16;
  return static_cast<std::size_t>(n > 0 ? n : 16) * 1024u * 1024u;
}

// Every read of `chunk` bytes of the recording fed over and over until `total` bytes went through, in order.
template <typename Write>
void forEachRead(const std::string& bytes, std::size_t chunk, std::size_t total, Write&& write) {
  std::size_t fed = 0;
  while (fed < total) {
    for (std::size_t at = 0; at < bytes.size() && fed < total; at += chunk) {
      const std::size_t n = std::min(chunk, bytes.size() - at);
      write(bytes.data() + at, n);
      fed += n;
    }
  }
}

struct NoDamage {
  static int damage(VTermRect, void*) { return 1; }
};

// libvterm alone with the screen's callbacks set (damage reported cell by cell, its default, and the scrollback
// kept as RawScrollback keeps it): the least a terminal built on it can do for the same bytes.
Timing recordedRawVterm(const std::string& bytes, std::size_t chunk, std::size_t total) {
  VTerm* vt = vterm_new(24, 80);
  vterm_set_utf8(vt, 1);
  VTermScreen* screen = vterm_obtain_screen(vt);
  RawScrollback scrollback;
  static const VTermScreenCallbacks callbacks = {&NoDamage::damage, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                 &RawScrollback::pushline, nullptr};
  vterm_screen_set_callbacks(screen, &callbacks, &scrollback);
  vterm_screen_set_damage_merge(screen, VTERM_DAMAGE_CELL);
  vterm_screen_enable_altscreen(screen, 1);
  vterm_screen_reset(screen, 1);
  const Timing timing = timed([&] {
    forEachRead(bytes, chunk, total, [&](const char* data, std::size_t n) { vterm_input_write(vt, data, n); });
  });
  benchmark::DoNotOptimize(scrollback.ring.data());
  vterm_free(vt);
  return timing;
}

// The emulator alone: every read fed, no snapshot taken.
Timing recordedEmulator(const std::string& bytes, std::size_t chunk, std::size_t total) {
  orvek::TerminalEmulator emulator(80, 24);
  return timed([&] {
    forEachRead(bytes, chunk, total, [&](const char* data, std::size_t n) {
      emulator.feed(std::string_view(data, n));
      emulator.responses().clear();
      emulator.statusEvents().clear();
    });
  });
}

// Arguments: the recording (0: ls, 1: git log) and the read size. Three turns of libvterm and the emulator, one after
// the other; rates from each one's thread CPU time, and the emulator's share of libvterm's speed (goal: at least 0.9
// at every read size). Snapshots are left out: a session takes one a frame, after the output of 16 ms was fed.
void BM_RecordedOutputByReadSize(benchmark::State& state) {
  const Recording& recording = recordings().at(static_cast<std::size_t>(state.range(0)));
  const auto chunk = static_cast<std::size_t>(state.range(1));
  const std::size_t total = recordedTotal();
  if (recording.bytes.size() < 1024) {
    state.SkipWithError("the recording came out empty");
    return;
  }
  state.SetLabel(recording.name);
  Timing raw, emulator;
  for (auto _ : state) {
    for (int turn = 0; turn < 3; ++turn) {
      raw += recordedRawVterm(recording.bytes, chunk, total);
      emulator += recordedEmulator(recording.bytes, chunk, total);
    }
  }
  const double mb = 3.0 * static_cast<double>(state.iterations()) * static_cast<double>(total) / (1024.0 * 1024.0);
  state.counters["vterm_MBps"] = mb / raw.cpu;
  state.counters["emulator_MBps"] = mb / emulator.cpu;
  state.counters["emulator_ratio"] = raw.cpu / emulator.cpu;
}
BENCHMARK(BM_RecordedOutputByReadSize)
    ->ArgsProduct({{0, 1}, {64, 512, 4096, 65536}})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// CPU time the tmux server spent so far, in seconds (the scheduler's count of its run time).
double processCpuSeconds(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  double ns = 0;
  in >> ns;
  return ns * 1e-9;
}

// The same recordings through a detached tmux server of its own (80 x 24, 10,000 lines of history, no client
// attached, so it parses into its grid and draws nothing): a window runs `cat` over a file holding the recording as
// many times as the total asks, and the server's CPU time is counted until the window's command signals that all of
// it was written and a `display-message` round trip shows the server has read it. Beside it, the emulator on the
// same bytes in reads of 4 KB (tmux reads the pseudo-terminal as the kernel hands it over). Skipped when tmux is not
// installed.
void BM_RecordedOutputBesideTmux(benchmark::State& state) {
  const Recording& recording = recordings().at(static_cast<std::size_t>(state.range(0)));
  state.SetLabel(recording.name);
  if (!shell("command -v tmux >/dev/null 2>&1")) {
    state.SkipWithError("tmux is not installed");
    return;
  }
  const std::size_t total = recordedTotal();
  const auto dir = std::filesystem::temp_directory_path() / ("orvek-terminal-tmux-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "recorded.vt").string();
  {
    std::ofstream out(file, std::ios::binary);
    forEachRead(recording.bytes, recording.bytes.size(), total,
                [&](const char* data, std::size_t n) { out.write(data, static_cast<std::streamsize>(n)); });
  }
  const std::string tmux = "tmux -S " + shellQuoted((dir / "socket").string()) + " -f /dev/null ";
  const bool started =
      shell(tmux + "new-session -d -s bench -x 80 -y 24 'sleep 86400' \\; set -g history-limit 10000");
  const long pid =
      started ? std::strtol(runCommand(tmux + "display-message -p '#{pid}'", 64).c_str(), nullptr, 10) : 0;
  Timing ours;
  double tmuxCpu = 0;
  double tmuxWall = 0;
  int runs = 0;
  for (auto _ : state) {
    for (int turn = 0; turn < 3; ++turn) {
      const double c0 = processCpuSeconds(pid);
      const auto t0 = std::chrono::steady_clock::now();
      if (pid <= 0 || !shell(tmux + "new-window -d -t bench " +
                             shellQuoted("cat " + shellQuoted(file) + "; " + tmux + "wait-for -S fed") +
                             " \\; wait-for fed")) {
        break;
      }
      // A round trip once the window's output is all read.
      (void)runCommand(tmux + "display-message -p ok", 64);
      const auto t1 = std::chrono::steady_clock::now();
      tmuxCpu += processCpuSeconds(pid) - c0;
      tmuxWall += std::chrono::duration<double>(t1 - t0).count();
      ++runs;
      ours += recordedEmulator(recording.bytes, 4096, total);
    }
  }
  (void)shell(tmux + "kill-server");
  std::filesystem::remove_all(dir);
  if (pid <= 0 || tmuxCpu <= 0) {
    state.SkipWithError("the tmux server could not be measured");
    return;
  }
  const double mb = static_cast<double>(runs) * static_cast<double>(total) / (1024.0 * 1024.0);
  state.counters["tmux_MBps"] = mb / tmuxCpu;
  state.counters["tmux_wall_MBps"] = mb / tmuxWall;
  state.counters["emulator_MBps"] = mb / ours.cpu;
  state.counters["emulator_to_tmux"] = tmuxCpu / ours.cpu;
}
BENCHMARK(BM_RecordedOutputBesideTmux)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The driver floods on its own thread; the main thread publishes the newest snapshot every 1/60 s. Reports the
// longest main-thread publication step (target: none over 4 ms).
//
// The hand-over never blocks the main thread: the flooder swaps its newest snapshot into an atomic slot, the main
// thread swaps it out; a snapshot the main thread never took is released by the flooder, and the picture the main
// thread replaces goes back to the flooder to be released there.
void BM_SnapshotPublication60HzWhileFlooding(benchmark::State& state) {
  using Snapshot = std::shared_ptr<orvek::TerminalScreenState>;
  const std::string& bytes = sample();
  const std::size_t floodBytes = std::min<std::size_t>(bytes.size(), 8u << 20);
  double maxStepMs = 0;
  std::int64_t frames = 0;
  std::vector<double> steps;
  for (auto _ : state) {
    std::atomic<Snapshot> newest;
    std::atomic<Snapshot> retired;
    std::atomic<bool> done{false};
    std::thread flooder([&] {
      orvek::TerminalDriver::Core core;
      for (std::size_t at = 0; at < floodBytes; at += kChunk) {
        auto outcome = core.processOutput(std::string_view(bytes).substr(at, std::min(kChunk, floodBytes - at)));
        if (outcome.snapshot) {
          Snapshot displaced = newest.exchange(std::make_shared<orvek::TerminalScreenState>(std::move(*outcome.snapshot)));
          benchmark::DoNotOptimize(displaced);
        }
        retired.store(nullptr);
      }
      done = true;
    });
    platform::Observed<orvek::TerminalScreenState> screen;
    auto next = std::chrono::steady_clock::now();
    while (!done) {
      next += std::chrono::microseconds(16667);
      std::this_thread::sleep_until(next);
      const auto t0 = std::chrono::steady_clock::now();
      if (Snapshot taken = newest.exchange(nullptr)) {
        // Swap the new picture in; the replaced one goes back to the flooder, which releases it.
        screen.mutate([&](orvek::TerminalScreenState& value) { std::swap(value, *taken); });
        retired.store(std::move(taken));
      }
      const auto t1 = std::chrono::steady_clock::now();
      const double ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
      maxStepMs = std::max(maxStepMs, ms);
      steps.push_back(ms);
      ++frames;
    }
    flooder.join();
  }
  // On a busy machine the longest step also measures the scheduler taking the thread away; p99 shows the step.
  std::sort(steps.begin(), steps.end());
  const auto at = [&](double q) { return steps.empty() ? 0.0 : steps[static_cast<std::size_t>(q * (steps.size() - 1))]; };
  state.counters["p50_main_step_ms"] = at(0.50);
  state.counters["p99_main_step_ms"] = at(0.99);
  state.counters["max_main_step_ms"] = maxStepMs;
  state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(BM_SnapshotPublication60HzWhileFlooding)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// One width change with the scrollback full (10,000 lines of the recorded output) and the screen full: every line is
// joined and cut again. A drag of the window's edge asks for one per step.
void BM_RewrapFullScrollbackPerWidthChange(benchmark::State& state) {
  const std::string& bytes = sample();
  orvek::TerminalDriver::Core core;
  for (std::size_t at = 0; at < bytes.size() && at < (16u << 20); at += kChunk) {
    (void)core.processOutput(std::string_view(bytes).substr(at, std::min(kChunk, bytes.size() - at)));
  }
  std::uint16_t cols = 80;
  for (auto _ : state) {
    cols = cols == 80 ? 81 : 80;
    benchmark::DoNotOptimize(core.resize(cols, 40, 8, 16));
  }
}
BENCHMARK(BM_RewrapFullScrollbackPerWidthChange)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();

// Memory at rest: the shipped program in fixture mode (as `scripts/run-app.sh` starts it) on a private X server with a
// window manager (Xvfb and openbox, 1280×800), each launch with a fresh home folder, left alone once its VM list is on
// the screen; after a minute of rest (ORVEK_IDLE_SECONDS) the benchmark reads what the process holds from /proc.
// BM_IdleMemory/0 is the plain fixture launch, BM_IdleMemory/20000 the one with 20,000 VMs (-UITestManyVMs).
//
//   build/bench/bench_idle_memory                      # finds build/bin/orvek next to the bench folder
//   ORVEK_APP=/path/to/orvek ORVEK_IDLE_SECONDS=120 build/bench/bench_idle_memory --benchmark_filter=BM_IdleMemory/0
//
// Counters (medians over the launches, in MiB): rss_MiB (resident: the goal is at most 64 for the plain launch),
// rss_min_MiB and rss_max_MiB, anon_MiB (the heap, the allocator's free pages, thread stacks), file_MiB (pages of the
// program, its libraries and fonts that are mapped), program_MiB (the program's own of those), shmem_MiB (the window's
// shared picture with the X server), threads, launches and load_1min (the machine's load average at the end). The last
// launch's largest mappings are printed, with the threads by name.

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "LaunchedAppSupport.h"
#include "TestSupport/RealDesktop.h"

namespace {

using orvek::bench::loadAverage;
using orvek::bench::median;
using orvek::bench::privateDesktopEnvironment;
using orvek::bench::shippedApp;

int idleSeconds() {
  if (const char* given = std::getenv("ORVEK_IDLE_SECONDS")) return std::max(1, std::atoi(given));
  return 60;
}

double monotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// What one process holds, from /proc/<pid>/status and /proc/<pid>/smaps.
struct Held {
  double rss = 0, anon = 0, file = 0, shmem = 0, program = 0;  // MiB
  int threads = 0;
  std::vector<std::pair<double, std::string>> mappings;  // resident MiB by mapped file ("[anon]" for the rest)
  std::map<std::string, int> threadNames;
};

std::optional<Held> readHeld(qint64 pid, const QString& program) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream status(proc + "/status");
  if (!status) return std::nullopt;
  Held held;
  std::string line;
  auto kib = [](const std::string& l) { return std::strtod(l.c_str() + l.find(':') + 1, nullptr) / 1024.0; };
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) held.rss = kib(line);
    if (line.rfind("RssAnon:", 0) == 0) held.anon = kib(line);
    if (line.rfind("RssFile:", 0) == 0) held.file = kib(line);
    if (line.rfind("RssShmem:", 0) == 0) held.shmem = kib(line);
    if (line.rfind("Threads:", 0) == 0) held.threads = std::atoi(line.c_str() + 8);
  }
  std::ifstream smaps(proc + "/smaps");
  std::map<std::string, double> byName;
  std::string name;
  const std::string programPath = QFileInfo(program).canonicalFilePath().toStdString();
  while (std::getline(smaps, line)) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 17) {
      std::istringstream fields(line);
      std::string range, perms, offset, device, inode;
      fields >> range >> perms >> offset >> device >> inode;
      std::getline(fields >> std::ws, name);
      if (name.empty()) name = "[anon]";
    } else if (line.rfind("Rss:", 0) == 0) {
      const double mib = kib(line);
      byName[name] += mib;
      if (name == programPath) held.program += mib;
    }
  }
  for (const auto& [n, mib] : byName) held.mappings.emplace_back(mib, n);
  std::sort(held.mappings.rbegin(), held.mappings.rend());
  const QDir tasks(QString::fromStdString(proc + "/task"));
  for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile comm(QString::fromStdString(proc) + QStringLiteral("/task/") + task + QStringLiteral("/comm"));
    if (comm.open(QIODevice::ReadOnly)) ++held.threadNames[comm.readAll().trimmed().toStdString()];
  }
  return held;
}

// One launch: started with a fresh home folder, its VM list waited for (the app names its rows' area on stderr with
// ORVEK_REPORT_FIRST_PAINT), left alone, read, ended.
std::optional<Held> launchAndRest(testsupport::RealDesktop& desktop, const QStringList& arguments, QString* problem) {
  QTemporaryDir home;
  QProcess process;
  process.setProcessEnvironment(privateDesktopEnvironment(desktop.display(), desktop.authority(), home.path(), true));
  // The output goes to a file, read for the marker: a pipe nobody drains during the rest would hold the app up.
  const QString log = home.filePath(QStringLiteral("output.log"));
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setStandardErrorFile(log);
  process.start(shippedApp(), arguments);
  if (!process.waitForStarted(30'000)) {
    *problem = QStringLiteral("the app did not start: ") + process.errorString();
    return std::nullopt;
  }
  auto end = [&process] {
    process.terminate();
    if (!process.waitForFinished(10'000)) {
      process.kill();
      process.waitForFinished(10'000);
    }
  };
  const double started = monotonicSeconds();
  bool shown = false;
  while (!shown && monotonicSeconds() - started < 120) {
    if (process.state() != QProcess::Running) break;
    QFile output(log);
    shown = output.open(QIODevice::ReadOnly) && output.readAll().contains("sidebar-rows-rect ");
    if (!shown) QThread::msleep(50);
  }
  if (!shown) {
    QFile output(log);
    output.open(QIODevice::ReadOnly);
    *problem = QStringLiteral("the app showed no VM list within 2 minutes: ") +
               QString::fromLocal8Bit(output.readAll().right(2000));
    end();
    return std::nullopt;
  }
  const double rested = monotonicSeconds() + idleSeconds();
  while (monotonicSeconds() < rested && process.state() == QProcess::Running) QThread::msleep(200);
  if (process.state() != QProcess::Running) {
    *problem = QStringLiteral("the app ended while at rest");
    return std::nullopt;
  }
  auto held = readHeld(process.processId(), shippedApp());
  end();
  if (!held) *problem = QStringLiteral("the app's /proc entry could not be read");
  return held;
}

void BM_IdleMemory(benchmark::State& state) {
  static std::unique_ptr<testsupport::RealDesktop> desktop;
  if (!desktop) {
    desktop = std::make_unique<testsupport::RealDesktop>(testsupport::RealDesktop::Options{{1280, 800}, true});
  }
  if (!desktop->ready()) {
    state.SkipWithError(("no private X desktop: " + desktop->error()).c_str());
    return;
  }
  // The pointer rests off every window, so no row is hovered.
  desktop->movePointer(QPoint(desktop->screenSize().width() - 1, desktop->screenSize().height() - 1));
  QStringList arguments{QStringLiteral("-UITestFixtureMode"), QStringLiteral("1")};
  if (state.range(0) > 0) arguments << QStringLiteral("-UITestManyVMs") << QString::number(state.range(0));

  std::vector<double> rss, anon, file, shmem, program, threads;
  std::optional<Held> last;
  QString problem;
  for (auto _ : state) {
    last = launchAndRest(*desktop, arguments, &problem);
    if (!last) {
      state.SkipWithError(problem.toStdString().c_str());
      return;
    }
    rss.push_back(last->rss);
    anon.push_back(last->anon);
    file.push_back(last->file);
    shmem.push_back(last->shmem);
    program.push_back(last->program);
    threads.push_back(last->threads);
    std::fprintf(stderr, "resident %.1f MiB (anonymous %.1f, files %.1f of which the program %.1f, shared %.1f), "
                 "%d threads, load %.1f\n",
                 last->rss, last->anon, last->file, last->program, last->shmem, last->threads, loadAverage());
  }
  if (rss.empty()) return;
  std::fprintf(stderr, "largest mappings of the last launch (MiB):\n");
  for (std::size_t i = 0; i < std::min<std::size_t>(16, last->mappings.size()); ++i) {
    std::fprintf(stderr, "  %7.2f  %s\n", last->mappings[i].first, last->mappings[i].second.c_str());
  }
  std::fprintf(stderr, "threads:");
  for (const auto& [name, count] : last->threadNames) std::fprintf(stderr, " %s×%d", name.c_str(), count);
  std::fprintf(stderr, "\n");
  state.counters["rss_MiB"] = median(rss);
  state.counters["rss_min_MiB"] = *std::min_element(rss.begin(), rss.end());
  state.counters["rss_max_MiB"] = *std::max_element(rss.begin(), rss.end());
  state.counters["anon_MiB"] = median(anon);
  state.counters["file_MiB"] = median(file);
  state.counters["program_MiB"] = median(program);
  state.counters["shmem_MiB"] = median(shmem);
  state.counters["threads"] = median(threads);
  state.counters["launches"] = double(rss.size());
  state.counters["load_1min"] = loadAverage();
}
BENCHMARK(BM_IdleMemory)->Arg(0)->Iterations(3)->Unit(benchmark::kSecond);
BENCHMARK(BM_IdleMemory)->Arg(20000)->Iterations(2)->Unit(benchmark::kSecond);

}  // namespace

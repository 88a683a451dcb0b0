// Start-up of the app in fixture mode with 20,000 VMs (-UITestManyVMs 20000), on the offscreen platform, each
// iteration one launch with settings, data and caches in a fresh private folder:
//
// - sidebar_painted_ms: process start to the first paint of the sidebar that shows feed rows (the app reports it
//   itself, from the kernel's record of its start). Target: under 1 s.
// - cpu_s_until_idle: CPU time of the app (all threads) from its start until it goes idle, idle being a full second
//   in which it used less than 10 ms of CPU. Target: under 2 CPU s. wall_s_until_idle is when that second began.
// - load_1min: the machine's load average at the end of the run (the machine may be shared; judge the wall figures
//   with it, the CPU figures hardly depend on it).
//
//   build/bench/bench_many_vms_startup                 # finds bui../bin/orvek next to the bench folder
//   ORVEK_APP=/path/to/orvek ORVEK_MANY_VMS=2000 build/bench/bench_many_vms_startup

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <benchmark/benchmark.h>

#include "LaunchedAppSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace {

QString appPath() { return orvek::bench::shippedApp(); }

QString vmCount() {
  if (const char* given = std::getenv("ORVEK_MANY_VMS")) return QString::fromLocal8Bit(given);
  return QStringLiteral("20000");
}

// User plus system CPU seconds of a running process, from /proc/<pid>/stat (fields 14 and 15).
std::optional<double> cpuSeconds(qint64 pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return std::nullopt;
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::strtod(field.c_str(), nullptr);
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double loadAverage() {
  std::ifstream in("/proc/loadavg");
  double one = 0;
  in >> one;
  return one;
}

struct Launch {
  double sidebarPaintedMs = 0;
  double cpuUntilIdle = 0;
  double wallUntilIdle = 0;
};

std::optional<Launch> launchOnce(std::string& error) {
  QTemporaryDir home;
  QProcess app;
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  environment.insert(QStringLiteral("ORVEK_REPORT_FIRST_PAINT"), QStringLiteral("1"));
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
    environment.insert(QString::fromLatin1(name), home.path());
  }
  app.setProcessEnvironment(environment);
  app.setProcessChannelMode(QProcess::SeparateChannels);
  QElapsedTimer wall;
  wall.start();
  app.start(appPath(), {QStringLiteral("-UITestFixtureMode"), QStringLiteral("1"), QStringLiteral("-UITestManyVMs"),
                        vmCount()});
  if (!app.waitForStarted(10'000)) {
    error = "the app did not start";
    return std::nullopt;
  }
  const qint64 pid = app.processId();
  Launch result;
  QString output;
  const QString marker = QStringLiteral("sidebar-rows-painted-ms ");
  bool painted = false;
  // CPU samples every 100 ms; idle once the last ten samples (one second) added less than 10 ms.
  std::vector<std::pair<double, double>> samples;  // (wall s, cpu s)
  constexpr double kLimitSeconds = 300;
  while (wall.elapsed() < kLimitSeconds * 1000) {
    app.waitForReadyRead(100);
    output += QString::fromLocal8Bit(app.readAllStandardError());
    app.readAllStandardOutput();
    if (app.state() != QProcess::Running) {
      error = "the app exited: " + output.right(2000).toStdString();
      return std::nullopt;
    }
    if (!painted) {
      const auto at = output.indexOf(marker);
      if (at >= 0 && output.indexOf(QLatin1Char('\n'), at) > at) {
        result.sidebarPaintedMs = output.mid(at + marker.size()).section(QLatin1Char('\n'), 0, 0).toDouble();
        painted = true;
      }
    }
    const double now = static_cast<double>(wall.elapsed()) / 1000.0;
    if (!samples.empty() && now - samples.back().first < 0.1) continue;
    const auto cpu = cpuSeconds(pid);
    if (!cpu) continue;
    samples.emplace_back(now, *cpu);
    if (painted && samples.size() > 10) {
      const auto& windowStart = samples[samples.size() - 11];
      if (samples.back().second - windowStart.second < 0.010) {
        result.cpuUntilIdle = windowStart.second;
        result.wallUntilIdle = windowStart.first;
        app.terminate();
        if (!app.waitForFinished(10'000)) app.kill();
        app.waitForFinished();
        return result;
      }
    }
  }
  app.kill();
  app.waitForFinished();
  error = painted ? "the app did not go idle" : "the app reported no painted sidebar";
  return std::nullopt;
}

void BM_StartupManyVMsToPaintedSidebarAndIdle(benchmark::State& state) {
  double painted = 0, cpu = 0, wall = 0;
  int runs = 0;
  for (auto _ : state) {
    std::string error;
    const auto launch = launchOnce(error);
    if (!launch) {
      state.SkipWithError(error.c_str());
      return;
    }
    painted += launch->sidebarPaintedMs;
    cpu += launch->cpuUntilIdle;
    wall += launch->wallUntilIdle;
    ++runs;
    std::fprintf(stderr, "%s VMs: sidebar painted %.0f ms, idle after %.2f s using %.2f CPU s (load %.2f)\n",
                 vmCount().toStdString().c_str(), launch->sidebarPaintedMs, launch->wallUntilIdle,
                 launch->cpuUntilIdle, loadAverage());
  }
  if (runs == 0) return;
  state.counters["sidebar_painted_ms"] = painted / runs;
  state.counters["cpu_s_until_idle"] = cpu / runs;
  state.counters["wall_s_until_idle"] = wall / runs;
  state.counters["load_1min"] = loadAverage();
}
BENCHMARK(BM_StartupManyVMsToPaintedSidebarAndIdle)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

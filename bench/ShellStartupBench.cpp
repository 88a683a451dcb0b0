// Process start to the first painted main window: the shipped program in fixture mode (as `scripts/run-app.sh`
// starts it) against a minimal Qt Widgets window (bench/MinimalWindowPeer.cpp, one plain widget), launched in turn in
// the same run on the same platform: offscreen, and xcb on a private X server with a window manager when Xvfb and
// openbox are installed. Each program prints the moment of its first paint on the monotonic clock; the time counted
// is from just before the benchmark starts the process to that moment. Each launch gets a fresh home folder.
//
//   build/bench/bench_shell_startup         # finds build/bin/orvek and build/bench/bench_minimal_window
//   ORVEK_APP=/path/to/orvek build/bench/bench_shell_startup
//
// Counters: app_ms and minimal_ms (medians of the first paint), ratio (their quotient: the goal is at most 2),
// process_ratio (the same for the whole process, start to exit), launches (of each program), unclean_exits (launches
// that painted but then crashed or failed on the way out).

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport/RealDesktop.h"

namespace {

QString besideBench(const char* variable, const QString& relative) {
  if (const char* given = std::getenv(variable)) return QString::fromLocal8Bit(given);
  const QDir bench(QCoreApplication::applicationDirPath());
  return QDir::cleanPath(bench.absoluteFilePath(relative));
}

QString appPath() { return besideBench("ORVEK_APP", QStringLiteral("../bin/orvek")); }
QString minimalPath() { return besideBench("ORVEK_MINIMAL_WINDOW", QStringLiteral("bench_minimal_window")); }

long long monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

struct Platform {
  QString name;
  QString display;
  QString authority;
};

struct Launch {
  double firstPaintMs = 0;
  double processMs = 0;
  bool cleanExit = true;
};

// One launch of `program`: the milliseconds to its first paint and to its exit, none when it printed no paint or
// did not exit within a minute.
std::optional<Launch> launchOnce(const QString& program, const QStringList& arguments, const Platform& platform,
                                 QString* problem) {
  QTemporaryDir home;
  QProcess process;
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform.name);
  environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
  if (platform.display.isEmpty()) {
    environment.remove(QStringLiteral("DISPLAY"));
  } else {
    environment.insert(QStringLiteral("DISPLAY"), platform.display);
    environment.insert(QStringLiteral("XAUTHORITY"), platform.authority);
  }
  environment.insert(QStringLiteral("ORVEK_REPORT_FIRST_PAINT"), QStringLiteral("1"));
  environment.insert(QStringLiteral("ORVEK_QUIT_AFTER_FIRST_PAINT"), QStringLiteral("1"));
  // Settings, data and caches of the run stay in a private folder.
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
    environment.insert(QString::fromLatin1(name), home.path());
  }
  process.setProcessEnvironment(environment);
  const long long started = monotonicNs();
  process.start(program, arguments);
  if (!process.waitForFinished(60'000)) {
    process.kill();
    process.waitForFinished();
    *problem = program + QStringLiteral(" did not exit within a minute");
    return std::nullopt;
  }
  const long long exited = monotonicNs();
  const auto output = QString::fromLocal8Bit(process.readAllStandardError());
  const bool clean = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
  const QString marker = QStringLiteral("first-main-window-painted-clock-ns ");
  const auto at = output.indexOf(marker);
  bool ok = false;
  const long long painted =
      at < 0 ? 0 : output.mid(at + marker.size()).section(QLatin1Char('\n'), 0, 0).trimmed().toLongLong(&ok);
  if (!ok || painted < started) {
    *problem = program + QStringLiteral(" printed no first paint (%1 %2): ")
                             .arg(clean ? QStringLiteral("exit status") : QStringLiteral("ended by"))
                             .arg(process.exitCode()) +
               output.right(2000);
    return std::nullopt;
  }
  if (!clean) {
    // The window was painted, so the launch counts; an exit that failed after it is reported on its own.
    std::fprintf(stderr, "%s painted its window but then %s %d\n", program.toLocal8Bit().constData(),
                 process.exitStatus() == QProcess::NormalExit ? "exited with status" : "crashed, code",
                 process.exitCode());
  }
  return Launch{double(painted - started) / 1e6, double(exited - started) / 1e6, clean};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const auto n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void runComparison(benchmark::State& state, const Platform& platform) {
  const QStringList appArguments{QStringLiteral("-UITestFixtureMode"), QStringLiteral("1")};
  std::vector<double> appPaint, minimalPaint, appProcess, minimalProcess;
  int uncleanExits = 0;
  bool appFirst = true;
  for (auto _ : state) {
    QString problem;
    std::optional<Launch> app, minimal;
    // The two take turns at going first, so neither always finds the other's pages in the cache.
    if (appFirst) {
      app = launchOnce(appPath(), appArguments, platform, &problem);
      if (app) minimal = launchOnce(minimalPath(), {}, platform, &problem);
    } else {
      minimal = launchOnce(minimalPath(), {}, platform, &problem);
      if (minimal) app = launchOnce(appPath(), appArguments, platform, &problem);
    }
    appFirst = !appFirst;
    if (!app || !minimal) {
      state.SkipWithError(problem.toStdString().c_str());
      return;
    }
    state.SetIterationTime(app->firstPaintMs / 1000.0);
    appPaint.push_back(app->firstPaintMs);
    minimalPaint.push_back(minimal->firstPaintMs);
    appProcess.push_back(app->processMs);
    uncleanExits += !app->cleanExit + !minimal->cleanExit;
    minimalProcess.push_back(minimal->processMs);
    std::fprintf(stderr, "%s: app %.1f ms (exit %.1f), minimal window %.1f ms (exit %.1f)\n",
                 platform.name.toLocal8Bit().constData(), app->firstPaintMs, app->processMs, minimal->firstPaintMs,
                 minimal->processMs);
  }
  if (appPaint.empty()) return;
  state.counters["app_ms"] = median(appPaint);
  state.counters["minimal_ms"] = median(minimalPaint);
  state.counters["ratio"] = median(appPaint) / median(minimalPaint);
  state.counters["process_ratio"] = median(appProcess) / median(minimalProcess);
  state.counters["launches"] = double(appPaint.size());
  state.counters["unclean_exits"] = uncleanExits;
}

void BM_FirstPaintedWindowOffscreen(benchmark::State& state) {
  runComparison(state, Platform{QStringLiteral("offscreen"), {}, {}});
}
BENCHMARK(BM_FirstPaintedWindowOffscreen)->Iterations(15)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_FirstPaintedWindowXcb(benchmark::State& state) {
  static std::unique_ptr<testsupport::RealDesktop> desktop;
  if (!desktop) desktop = std::make_unique<testsupport::RealDesktop>(testsupport::RealDesktop::Options{{1280, 800}, true});
  if (!desktop->ready()) {
    state.SkipWithError(("no private X desktop: " + desktop->error()).c_str());
    return;
  }
  runComparison(state, Platform{QStringLiteral("xcb"), QString::fromStdString(desktop->display()),
                                QString::fromStdString(desktop->authority())});
}
BENCHMARK(BM_FirstPaintedWindowXcb)->Iterations(15)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// Process start to the first painted main window, in fixture mode on the offscreen platform. The app measures it
// itself (from the kernel's record of its start) and prints it; each iteration launches it once. Target: < 500 ms.
//
//   build/bench/bench_shell_startup                 # finds bui../bin/orvek next to the bench folder
//   ORVEK_APP=/path/to/orvek build/bench/bench_shell_startup

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <optional>

namespace {

QString appPath() {
  if (const char* given = std::getenv("ORVEK_APP")) return QString::fromLocal8Bit(given);
  const QDir bench(QCoreApplication::applicationDirPath());
  return QDir::cleanPath(bench.absoluteFilePath(QStringLiteral("../bin/orvek")));
}

// One launch; the milliseconds the app printed, none when it printed nothing.
std::optional<double> launchOnce() {
  QTemporaryDir home;
  QProcess app;
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  environment.insert(QStringLiteral("ORVEK_REPORT_FIRST_PAINT"), QStringLiteral("1"));
  environment.insert(QStringLiteral("ORVEK_QUIT_AFTER_FIRST_PAINT"), QStringLiteral("1"));
  // Settings, data and caches of the run stay in a private folder.
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
    environment.insert(QString::fromLatin1(name), home.path());
  }
  app.setProcessEnvironment(environment);
  app.start(appPath(), {QStringLiteral("-UITestFixtureMode"), QStringLiteral("1")});
  if (!app.waitForFinished(30'000)) {
    app.kill();
    app.waitForFinished();
    return std::nullopt;
  }
  const auto output = QString::fromLocal8Bit(app.readAllStandardError());
  const QString marker = QStringLiteral("first-main-window-painted-ms ");
  const auto at = output.indexOf(marker);
  if (at < 0) return std::nullopt;
  bool ok = false;
  const double ms = output.mid(at + marker.size()).section(QLatin1Char('\n'), 0, 0).toDouble(&ok);
  return ok ? std::optional<double>(ms) : std::nullopt;
}

void BM_ProcessStartToFirstPaintedWindow(benchmark::State& state) {
  double total = 0;
  int runs = 0;
  for (auto _ : state) {
    const auto ms = launchOnce();
    if (!ms) {
      state.SkipWithError("the app printed no first-paint time");
      return;
    }
    total += *ms;
    ++runs;
    std::fprintf(stderr, "first painted main window: %.1f ms\n", *ms);
  }
  if (runs > 0) state.counters["first_paint_ms"] = total / runs;
}
BENCHMARK(BM_ProcessStartToFirstPaintedWindow)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

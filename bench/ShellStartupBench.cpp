// Launch to a usable window, as the screen shows it: the shipped program in fixture mode (as `scripts/run-app.sh`
// starts it) until its VM list stands on the screen with its rows as they stay, against a minimal Qt Widgets window
// (bench/MinimalWindowPeer.cpp, one plain widget) until its complete first picture stands there. Beside them, a floor:
// the app's first picture painted by one widget under the app's menu bar (bench/PaintedWindowPeer.cpp: the same icons
// and texts in the same faces and sizes, no other widgets, no settings, cache or threads), until it stands there,
// launched as it is (its window maps, then paints) and with --one-picture (drawn before its window maps, so that it
// comes in one picture as the app's window does). All run on a private X server (Xvfb) with a window manager
// (openbox), launched in turn in the same run, each launch with a fresh home folder; no program's own report of a
// paint is used for the time.
//
// The time is read off the screen: from just before the benchmark starts the process, the benchmark finds the
// process's window (_NET_CLIENT_LIST and _NET_WM_PID), reads the part of the screen where the rows stand through the
// X server again and again (GetImage of that rectangle of the window's client area, a millisecond apart), and takes
// the moment the first read that equals the settled picture came back. The settled pictures come from one launch of
// each program before the timed ones: the app's rectangle is its list's rows area (the app says where it is with
// ORVEK_REPORT_FIRST_PAINT, in that launch only), the peers' the same rectangle of their windows, and each picture is
// what stands there once it has not changed for a second and a half. All are read at the same size, so the reads cost
// each the same.
//
//   build/bench/bench_shell_startup         # finds build/bin/orvek and the peers in build/bench
//   ORVEK_APP=/path/to/orvek build/bench/bench_shell_startup
//   ORVEK_STARTUP_SHOTS=/tmp/shots build/bench/bench_shell_startup   # saves the settled pictures (and a failed read),
//                                                                     # and each picture a launch showed before them
//
// Counters: app_ms and minimal_ms (medians over the launches), ratio (their quotient), app_min_ms/app_max_ms and
// minimal_min_ms/minimal_max_ms (the spread), painted_ms and painted_ratio (the floor's median and its quotient with
// the minimal window's), app_over_painted (the app's median over the floor's: the goal is at most 1.10),
// painted_one_ms and app_over_painted_one (the floor launched with --one-picture, which comes on the screen in one
// picture as the app does: drawn before its window maps, so it pays the window manager's turn after its paint),
// app_pictures (the most distinct pictures of the rows area any launch of the app showed before the settled one: a
// window mapped before its picture, black; the placeholder; the empty list; any list that was not yet the final one;
// the goal is none), app_launches_with_pictures (how many launches showed any), launches (of each program) and
// load_1min (the machine's load average at the end).

#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "LaunchedAppSupport.h"
#include "TestSupport/RealDesktop.h"

namespace {

using orvek::bench::besideBench;
using orvek::bench::loadAverage;
using orvek::bench::median;

QString appPath() { return orvek::bench::shippedApp(); }
QString minimalPath() { return besideBench("ORVEK_MINIMAL_WINDOW", QStringLiteral("bench_minimal_window")); }
QString paintedPath() { return besideBench("ORVEK_PAINTED_WINDOW", QStringLiteral("bench_painted_window")); }

double monotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

void saveShot(const QImage& image, const QString& name) {
  if (const char* folder = std::getenv("ORVEK_STARTUP_SHOTS")) {
    QDir().mkpath(QString::fromLocal8Bit(folder));
    image.save(QDir(QString::fromLocal8Bit(folder)).absoluteFilePath(name + QStringLiteral(".png")));
  }
}

// One program on the desktop: started with a fresh home folder, ended (and its folder removed) with the object.
class Launched {
 public:
  Launched(testsupport::RealDesktop& desktop, const QString& program, const QStringList& arguments, bool report)
      : desktop_(desktop) {
    // Settings, data and caches of the launch stay in a private folder.
    process_.setProcessEnvironment(
        orvek::bench::privateDesktopEnvironment(desktop.display(), desktop.authority(), home_.path(), report));
    // Only the launch that reports is read; the others' output goes nowhere, so no full pipe ever holds them up.
    process_.setStandardOutputFile(QProcess::nullDevice());
    if (!report) process_.setStandardErrorFile(QProcess::nullDevice());
    started_ = monotonicMs();
    process_.start(program, arguments);
    process_.waitForStarted(30'000);
  }
  ~Launched() {
    process_.terminate();
    if (!process_.waitForFinished(10'000)) {
      process_.kill();
      process_.waitForFinished(10'000);
    }
  }

  double started() const { return started_; }
  bool running() { return process_.state() == QProcess::Running; }
  QString output() {
    process_.waitForReadyRead(1);
    output_ += QString::fromLocal8Bit(process_.readAllStandardError());
    return output_;
  }
  // The process's largest client window, 0 while it has none.
  std::uint32_t window() {
    std::uint32_t best = 0;
    int bestArea = 0;
    for (const std::uint32_t w : desktop_.clientWindowsOf(static_cast<pid_t>(process_.processId()))) {
      const QRect r = desktop_.clientGeometry(w);
      if (r.width() * r.height() > bestArea) {
        best = w;
        bestArea = r.width() * r.height();
      }
    }
    return best;
  }
  // `area` of the process's window's client area (window coordinates) as the screen shows it; null while the window
  // is not there.
  QImage read(QRect area) {
    if (!window_) window_ = window();
    if (!window_) return {};
    const QRect client = desktop_.clientGeometry(window_);
    if (client.isEmpty()) return {};
    return desktop_.grab(area.translated(client.topLeft()).intersected(client));
  }

 private:
  testsupport::RealDesktop& desktop_;
  QTemporaryDir home_;
  QProcess process_;
  QString output_;
  double started_ = 0;
  std::uint32_t window_ = 0;
};

QByteArray digest(const QImage& image) {
  return QCryptographicHash::hash(
      QByteArrayView(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()),
      QCryptographicHash::Sha1);
}

// What stands in `area` of the program's window once it has not changed for 1.5 s (at most 60 s after the launch).
QImage settledPicture(Launched& launched, QRect area, QString* problem) {
  QImage last;
  double since = 0;
  while (monotonicMs() - launched.started() < 60'000) {
    if (!launched.running()) {
      *problem = QStringLiteral("the program ended before its window settled: ") + launched.output().right(2000);
      return {};
    }
    const QImage now = launched.read(area);
    if (!now.isNull() && now.size() == area.size() && now == last) {
      if (monotonicMs() - since >= 1500) return now;
    } else {
      last = now;
      since = monotonicMs();
    }
    QThread::msleep(50);
  }
  *problem = QStringLiteral("the window did not settle within a minute");
  return {};
}

struct Timed {
  double ms = 0;
  int pictures = 0;  // distinct pictures of the area before the settled one
};

// Launches and reads `area` until it shows `settled`: the milliseconds from the launch to the read that showed it.
std::optional<Timed> timeToPicture(testsupport::RealDesktop& desktop, const QString& program,
                                   const QStringList& arguments, QRect area, const QImage& settled, QString* problem) {
  static int launchNumber = 0;
  const int launch = ++launchNumber;
  Launched launched(desktop, program, arguments, false);
  std::set<QByteArray> seen;
  QImage last;
  while (monotonicMs() - launched.started() < 30'000) {
    if (!launched.running()) {
      *problem = program + QStringLiteral(" ended before showing its picture: ") + launched.output().right(2000);
      return std::nullopt;
    }
    const QImage now = launched.read(area);
    const double read = monotonicMs();
    if (!now.isNull()) {
      if (now == settled) return Timed{read - launched.started(), int(seen.size())};
      // With ORVEK_STARTUP_SHOTS, each picture a launch shows before its settled one is saved, with the whole window
      // as it stood just after.
      if (seen.insert(digest(now)).second && std::getenv("ORVEK_STARTUP_SHOTS")) {
        const QString name = QStringLiteral("%1-launch%2-before%3-%4ms")
                                 .arg(QFileInfo(program).fileName())
                                 .arg(launch)
                                 .arg(seen.size())
                                 .arg(int(read - launched.started()));
        saveShot(now, name);
        saveShot(launched.read(QRect(0, 0, 4000, 4000)), name + QStringLiteral("-window"));
      }
      last = now;
    }
    QThread::msleep(1);
  }
  saveShot(last, QFileInfo(program).fileName() + QStringLiteral("-unsettled"));
  *problem = program + QStringLiteral(" did not show its settled picture within 30 s");
  return std::nullopt;
}

void BM_UsableWindowOnScreen(benchmark::State& state) {
  static std::unique_ptr<testsupport::RealDesktop> desktop;
  if (!desktop) desktop = std::make_unique<testsupport::RealDesktop>(testsupport::RealDesktop::Options{{1280, 800}, true});
  if (!desktop->ready()) {
    state.SkipWithError(("no private X desktop: " + desktop->error()).c_str());
    return;
  }
  // The pointer rests off every window, so no row is hovered.
  desktop->movePointer(QPoint(desktop->screenSize().width() - 1, desktop->screenSize().height() - 1));
  const QStringList appArguments{QStringLiteral("-UITestFixtureMode"), QStringLiteral("1")};

  // The settled pictures, from one launch of each.
  QString problem;
  QRect area;
  QImage appSettled, minimalSettled, paintedSettled;
  {
    Launched app(*desktop, appPath(), appArguments, true);
    const QString marker = QStringLiteral("sidebar-rows-rect ");
    while (app.running() && !app.output().contains(marker) && monotonicMs() - app.started() < 60'000) {
      QThread::msleep(20);
    }
    const QString output = app.output();
    const auto at = output.indexOf(marker);
    const QStringList numbers = at < 0 ? QStringList()
                                       : output.mid(at + marker.size()).section(QLatin1Char('\n'), 0, 0).split(
                                             QLatin1Char(' '), Qt::SkipEmptyParts);
    if (numbers.size() != 4) {
      state.SkipWithError(("the app reported no rows area: " + output.right(2000)).toStdString().c_str());
      return;
    }
    area = QRect(numbers[0].toInt(), numbers[1].toInt(), numbers[2].toInt(), numbers[3].toInt());
    appSettled = settledPicture(app, area, &problem);
  }
  if (!appSettled.isNull()) {
    Launched minimal(*desktop, minimalPath(), {}, false);
    minimalSettled = settledPicture(minimal, area, &problem);
  }
  if (!minimalSettled.isNull()) {
    Launched painted(*desktop, paintedPath(), {}, false);
    paintedSettled = settledPicture(painted, area, &problem);
  }
  if (appSettled.isNull() || minimalSettled.isNull() || paintedSettled.isNull()) {
    state.SkipWithError(problem.toStdString().c_str());
    return;
  }
  saveShot(appSettled, QStringLiteral("app-settled"));
  saveShot(minimalSettled, QStringLiteral("minimal-settled"));
  saveShot(paintedSettled, QStringLiteral("painted-settled"));

  struct Program {
    QString path;
    QStringList arguments;
    const QImage* settled;
  };
  const Program programs[] = {{appPath(), appArguments, &appSettled},
                              {minimalPath(), {}, &minimalSettled},
                              {paintedPath(), {}, &paintedSettled},
                              {paintedPath(), {QStringLiteral("--one-picture")}, &paintedSettled}};
  constexpr int kPrograms = 4;
  std::vector<double> app, minimal, painted, paintedOne, appPictures;
  int first = 0;
  for (auto _ : state) {
    // They take turns at going first, so none always finds another's pages in the cache.
    std::optional<Timed> timed[kPrograms];
    for (int k = 0; k < kPrograms; ++k) {
      const int which = (first + k) % kPrograms;
      const Program& program = programs[which];
      timed[which] = timeToPicture(*desktop, program.path, program.arguments, area, *program.settled, &problem);
      if (!timed[which]) {
        state.SkipWithError(problem.toStdString().c_str());
        return;
      }
    }
    first = (first + 1) % kPrograms;
    const Timed& a = *timed[0];
    state.SetIterationTime(a.ms / 1000.0);
    app.push_back(a.ms);
    minimal.push_back(timed[1]->ms);
    painted.push_back(timed[2]->ms);
    paintedOne.push_back(timed[3]->ms);
    appPictures.push_back(a.pictures);
    std::fprintf(stderr,
                 "app rows %.1f ms (%d pictures before), minimal window %.1f ms, painted floor %.1f ms (%d pictures "
                 "before), in one picture %.1f ms (%d before), load %.1f\n",
                 a.ms, a.pictures, timed[1]->ms, timed[2]->ms, timed[2]->pictures, timed[3]->ms, timed[3]->pictures,
                 loadAverage());
  }
  if (app.empty()) return;
  state.counters["app_ms"] = median(app);
  state.counters["minimal_ms"] = median(minimal);
  state.counters["ratio"] = median(app) / median(minimal);
  state.counters["painted_ms"] = median(painted);
  state.counters["painted_ratio"] = median(painted) / median(minimal);
  state.counters["app_over_painted"] = median(app) / median(painted);
  state.counters["painted_one_ms"] = median(paintedOne);
  state.counters["app_over_painted_one"] = median(app) / median(paintedOne);
  state.counters["app_min_ms"] = *std::min_element(app.begin(), app.end());
  state.counters["app_max_ms"] = *std::max_element(app.begin(), app.end());
  state.counters["minimal_min_ms"] = *std::min_element(minimal.begin(), minimal.end());
  state.counters["minimal_max_ms"] = *std::max_element(minimal.begin(), minimal.end());
  state.counters["app_pictures"] = *std::max_element(appPictures.begin(), appPictures.end());
  state.counters["app_launches_with_pictures"] =
      double(std::count_if(appPictures.begin(), appPictures.end(), [](double n) { return n > 0; }));
  state.counters["launches"] = double(app.size());
  state.counters["load_1min"] = loadAverage();
}
BENCHMARK(BM_UsableWindowOnScreen)->Iterations(15)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

// The profiler views' hot paths: painting a 50,000-node flame tree and one thread's timeline of a 40-thread,
// 3,000-sample capture while zooming (120 frames offscreen each, reporting the worst in wall and in CPU time), and
// one filter keystroke in the network console over 200 finished requests (with how often a keystroke's thread
// waited for another, and how often the system took the processor from it).

#include <benchmark/benchmark.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QTableView>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <random>

#include <sys/resource.h>

#include "App/Diagnostics/FlameGraphView.h"
#include "App/Diagnostics/NetConsoleWindow.h"
#include "App/Diagnostics/TimelineGraphView.h"
#include "KorrinKit/FlameTree.h"
#include "Platform/VirtualScheduler.h"

namespace {

using KorrinKit::FlameNode;
using KorrinKit::KorrinFrame;

double msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The process's CPU time in milliseconds (every thread, the painter's fill helpers too). On a loaded machine a
// frame's wall time also holds the time other processes had the CPU; its CPU time does not.
double cpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The calling thread's context switches so far: those where it waited for something (another thread, a lock, the
// disk), and those where the system gave its processor to another thread or process.
struct Switches {
  long waited = 0;
  long preempted = 0;
};
Switches threadSwitches() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return {usage.ru_nvcsw, usage.ru_nivcsw};
}

// A tree of `count` nodes: a bushy top over long narrow chains, weights adding up along the way.
std::shared_ptr<FlameNode> bigTree(int count) {
  std::mt19937 random(7);
  auto root = std::make_shared<FlameNode>();
  std::vector<FlameNode*> open{root.get()};
  int made = 0;
  while (made < count) {
    FlameNode* parent = open[random() % open.size()];
    FlameNode& child = parent->child(KorrinFrame{"Module::function" + std::to_string(made), "orvek", 0});
    child.weight = 0;
    open.push_back(&child);
    ++made;
  }
  // Leaves weigh 1..20; every parent weighs its children plus a little self time.
  std::function<std::int64_t(FlameNode&)> weigh = [&](FlameNode& n) -> std::int64_t {
    std::int64_t sum = 0;
    for (auto& c : n.children) sum += weigh(*c);
    n.weight = sum + 1 + static_cast<std::int64_t>(random() % 20);
    return n.weight;
  };
  weigh(*root);
  root->sortChildren();
  return root;
}

void BM_FlamePaint50000(benchmark::State& state) {
  orvek::FlameGraphView view(bigTree(50000));
  view.resize(900, 700);
  view.show();
  QApplication::processEvents();
  auto& model = view.model();
  auto* canvas = view.canvas();
  double worst = 0, worstCPU = 0;
  int frame = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = cpuMs();
    // Zoom in along the widest path, then back out, one step per frame.
    if (frame % 12 < 6) {
      model.tap(canvas->width() / 3.0, (model.path().size() % 4) * model.rowHeight() + 5, canvas->width());
    } else {
      model.zoomOut();
    }
    canvas->relayout();
    canvas->repaint();
    const double ms = msSince(start);
    worst = std::max(worst, ms);
    worstCPU = std::max(worstCPU, cpuMs() - cpuStart);
    state.SetIterationTime(ms / 1000.0);
    ++frame;
  }
  state.counters["worst_frame_ms"] = worst;
  state.counters["worst_frame_cpu_ms"] = worstCPU;
}
BENCHMARK(BM_FlamePaint50000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(120);

void BM_TimelinePaint40Threads(benchmark::State& state) {
  // 40 threads, 3,000 samples each, stacks 12–40 deep changing every few samples; the busiest thread is drawn.
  KorrinKit::KorrinProfile profile;
  profile.duration = 30;
  profile.sampleRateHz = 100;
  profile.mainThreadID = 1;
  std::mt19937 random(3);
  for (int i = 0; i < 3000; ++i) {
    for (std::uint64_t t = 1; t <= 40; ++t) {
      KorrinKit::KorrinSample sample{t, {}, i * 0.01};
      const int depth = 12 + static_cast<int>((i / 7 + t) % 29);
      for (int d = depth; d >= 0; --d) {
        sample.frames.push_back({"frame" + std::to_string(d) + "_" + std::to_string((i / (d + 3)) % 5), "orvek", 0});
      }
      profile.samples.push_back(std::move(sample));
    }
  }
  orvek::TimelineGraphView view(KorrinKit::timeCells(profile, 1), profile.duration, profile.sampleRateHz);
  view.resize(900, 700);
  view.show();
  QApplication::processEvents();
  auto& model = view.model();
  double worst = 0, worstCPU = 0;
  int frame = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = cpuMs();
    if (frame % 40 < 20) {
      model.zoomIn();
    } else {
      model.zoomOut();
    }
    view.relayout();
    view.canvas()->repaint();
    const double ms = msSince(start);
    worst = std::max(worst, ms);
    worstCPU = std::max(worstCPU, cpuMs() - cpuStart);
    state.SetIterationTime(ms / 1000.0);
    ++frame;
  }
  state.counters["worst_frame_ms"] = worst;
  state.counters["worst_frame_cpu_ms"] = worstCPU;
  state.counters["cells"] = static_cast<double>(model.cells().size());
}
BENCHMARK(BM_TimelinePaint40Threads)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(120);

void BM_ConsoleFilterKeystroke(benchmark::State& state) {
  platform::VirtualScheduler clock;
  platform::ScopedScheduler installed(clock);
  orvek::NetInspector log(platform::AppContext(platform::AppContext::Services{.scheduler = &clock}));
  for (int i = 0; i < 200; ++i) {
    const QUrl url(QStringLiteral("https://api.orvek.example/v1/vms/vm-%1/conversations?limit=%2").arg(i).arg(i % 50));
    const QUuid id = log.begin(platform::UrlRequest(url), orvek::NetInspector::Kind::data, std::string("feed reload"));
    log.finish(id, platform::UrlResponse::http(url, i % 9 == 0 ? 404 : 200), 4096 + i, std::nullopt);
  }
  orvek::NetConsoleWindow console(log, [&clock] { return clock.nowWall(); });
  console.resize(900, 600);
  console.show();
  QApplication::processEvents();
  auto* filter = console.findChild<QLineEdit*>(QStringLiteral("net-console-filter"));
  double worst = 0, worstCPU = 0;
  long waits = 0, preemptions = 0;
  int i = 0;
  for (auto _ : state) {
    const QString text = (i++ % 2 == 0) ? QStringLiteral("vm-1") : QStringLiteral("vm-");
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = cpuMs();
    const Switches before = threadSwitches();
    filter->setText(text);
    // The console re-filters a main-queue turn after the change, and the event loop then paints what changed.
    clock.runUntilIdle();
    QApplication::processEvents();
    const double ms = msSince(start);
    const Switches after = threadSwitches();
    waits += after.waited - before.waited;
    preemptions += after.preempted - before.preempted;
    worst = std::max(worst, ms);
    worstCPU = std::max(worstCPU, cpuMs() - cpuStart);
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["worst_ms"] = worst;
  state.counters["worst_cpu_ms"] = worstCPU;
  // Over all keystrokes: waits for another thread (the painter's helpers, say) and turns lost to other processes.
  state.counters["waits"] = static_cast<double>(waits);
  state.counters["preempted"] = static_cast<double>(preemptions);
  state.counters["rows"] = console.proxy()->rowCount();
}
BENCHMARK(BM_ConsoleFilterKeystroke)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

// The rows' part of a keystroke alone: the filter proxy applying a new rule to the 200 entries.
void BM_ConsoleFilterRule(benchmark::State& state) {
  platform::VirtualScheduler clock;
  platform::ScopedScheduler installed(clock);
  orvek::NetInspector log(platform::AppContext(platform::AppContext::Services{.scheduler = &clock}));
  for (int i = 0; i < 200; ++i) {
    const QUrl url(QStringLiteral("https://api.orvek.example/v1/vms/vm-%1/conversations?limit=%2").arg(i).arg(i % 50));
    const QUuid id = log.begin(platform::UrlRequest(url), orvek::NetInspector::Kind::data, std::string("feed reload"));
    log.finish(id, platform::UrlResponse::http(url, 200), 4096, std::nullopt);
  }
  orvek::NetConsoleModel model(log);
  orvek::NetEntriesTableModel source([] { return platform::Instant(); });
  source.setEntries(model.allEntries());
  orvek::NetConsoleFilterProxy proxy;
  proxy.setSourceModel(&source);
  int i = 0;
  for (auto _ : state) {
    proxy.setRule((i++ % 2 == 0) ? "vm-1" : "vm-", false);
    benchmark::DoNotOptimize(proxy.rowCount());
  }
}
BENCHMARK(BM_ConsoleFilterRule)->Unit(benchmark::kMicrosecond);

}  // namespace

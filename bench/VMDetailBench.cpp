// The VM screen offscreen: switching among its built modes and re-pointing it among six VMs, and a resize sweep of
// the screen from 400 to 1,400 px and back. Every step runs on the main thread; the worst step (ms, goal below 16),
// the panes built after the first round (goal 0: a built pane is never built again) and the bar's fit changes per
// sweep (one per threshold crossing) are reported.
#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtWidgets/QLabel>

#include <algorithm>
#include <chrono>

#include "App/VM/Detail/VMDetailBar.h"
#include "App/VM/Detail/VMDetailView.h"
#include "Platform/MainQueue.h"

namespace {

orvek::VMListItem benchVM(int i) {
  orvek::VMListItem vm;
  vm.vmName = "vm" + std::to_string(i);
  vm.status = "running";
  vm.hasShellAccess = true;
  vm.httpsURL = "https://" + vm.vmName + ".vm.orvek.example";
  return vm;
}

void BM_VMDetailModesAndSixVMs(benchmark::State& state) {
  orvek::VMDetailModel::Inputs in;
  in.vmName = "vm0";
  in.initialVM = benchVM(0);
  orvek::VMDetailModel model(orvek::VMDetailEnvironment{}, in);
  orvek::VMDetailPanes panes;
  // Panes with some content of their own, as a built pane has; every content made is counted.
  int contents = 0;
  auto page = [&contents](orvek::VMDetailModel& m, QWidget* parent) -> QWidget* {
    ++contents;
    auto* label = new QLabel(QString::fromStdString(m.vmName()), parent);
    label->setMinimumSize(200, 100);
    return label;
  };
  panes.chat = panes.web = panes.terminal = panes.info = panes.diff = page;
  orvek::VMDetailView view(model, panes);
  view.resize(1100, 760);
  view.show();
  const orvek::VMMode modes[] = {orvek::VMMode::chat, orvek::VMMode::web, orvek::VMMode::terminal,
                                 orvek::VMMode::info, orvek::VMMode::diff};
  const auto step = [&](auto&& action) {
    const auto start = std::chrono::steady_clock::now();
    action();
    QCoreApplication::processEvents();
    view.repaint();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  // The first round builds every pane of every VM.
  for (int i = 0; i < 6; ++i) {
    in.vmName = "vm" + std::to_string(i);
    in.initialVM = benchVM(i);
    step([&] { model.setInputs(in); });
    for (auto mode : modes) step([&] { model.selectMode(mode); });
  }
  int builtBefore = 0;
  for (auto mode : modes) builtBefore += view.paneBuilds(mode);
  const int contentsBefore = contents;
  double worst = 0;
  for (auto _ : state) {
    for (int i = 0; i < 6; ++i) {
      in.vmName = "vm" + std::to_string(i);
      in.initialVM = benchVM(i);
      worst = std::max(worst, step([&] { model.setInputs(in); }));
      for (auto mode : modes) worst = std::max(worst, step([&] { model.selectMode(mode); }));
    }
  }
  int builtAfter = 0;
  for (auto mode : modes) builtAfter += view.paneBuilds(mode);
  state.counters["worst_step_ms"] = worst;
  state.counters["panes_rebuilt"] = builtAfter - builtBefore;
  state.counters["contents_rebuilt"] = contents - contentsBefore;
}
BENCHMARK(BM_VMDetailModesAndSixVMs)->Unit(benchmark::kMillisecond)->Iterations(20);

// Widens the screen from 400 to 1,400 px and narrows it back, 10 px a frame; each frame is laid out and painted.
void BM_VMDetailBarResizeSweep(benchmark::State& state) {
  orvek::VMDetailModel::Inputs in;
  in.vmName = "vm0";
  in.initialVM = benchVM(0);
  orvek::VMDetailModel model(orvek::VMDetailEnvironment{}, in);
  orvek::VMDetailView view(model, orvek::VMDetailPanes{});
  view.resize(400, 760);
  view.show();
  QCoreApplication::processEvents();
  double worst = 0;
  int changes = 0;
  int sweeps = 0;
  auto fit = view.bar()->latch().fit;
  const auto frame = [&](int width) {
    const auto start = std::chrono::steady_clock::now();
    view.resize(width, 760);
    QCoreApplication::processEvents();
    view.repaint();
    worst = std::max(worst, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (view.bar()->latch().fit != fit) {
      fit = view.bar()->latch().fit;
      ++changes;
    }
  };
  for (auto _ : state) {
    for (int width = 400; width <= 1400; width += 10) frame(width);
    for (int width = 1400; width >= 400; width -= 10) frame(width);
    ++sweeps;
  }
  state.counters["worst_frame_ms"] = worst;
  state.counters["fit_changes_per_sweep"] = sweeps ? static_cast<double>(changes) / sweeps : 0;
}
BENCHMARK(BM_VMDetailBarResizeSweep)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

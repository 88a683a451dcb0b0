// The VM screen offscreen: switching among its built modes and re-pointing it among six VMs. Every step runs on the
// main thread; the worst step (ms, goal below 16) and the panes built after the first round (goal 0: a built pane is
// never built again) are reported.
#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtWidgets/QLabel>

#include <algorithm>
#include <chrono>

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

}  // namespace

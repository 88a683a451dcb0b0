// The working-directory picker with a folder of 10,000 entries, offscreen: the listing applied and the picker drawn
// (target: a frame under 16 ms), and one scrolled frame of the folder list.
#include <benchmark/benchmark.h>

#include <QtCore/QElapsedTimer>
#include <QtGui/QPixmap>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollBar>
#include <algorithm>
#include <memory>

#include "App/Composer/DirectoryPicker.h"

namespace {

// Drives the picker from a lister that answers at once with a made-up folder, so no disk or agent
// stands in the measured time. Each benchmark builds its own PickerBench, in which browser, model
// and view are chained together. One benchmark reloads and repaints in every iteration, the other
// loads once and then only scrolls. Both keep the slowest iteration as worst_ms, since a mean
// would hide a single late frame.
orvek::ListDirectoryResponse bigFolder(const std::string& path) {
  orvek::ListDirectoryResponse reply;
  reply.path = path;
  reply.parent = "/home/u";
  std::vector<orvek::DirectoryEntry> entries;
  entries.reserve(10000);
  for (int i = 0; i < 10000; ++i) {
    orvek::DirectoryEntry e;
    // 7919 shares no factor with 10000, so each number from 0 to 9999 appears once, out of order:
    // i = 1 gives 7919, i = 2 gives 5838. Every 50th name starts with a dot.
    e.name = (i % 50 == 0 ? "." : "") + std::string("folder-") + std::to_string(i * 7919 % 10000);
    e.isDir = true;
    if (i % 3 == 0) e.gitHeadSubject = "Change " + std::to_string(i);
    entries.push_back(std::move(e));
  }
  reply.entries = std::move(entries);
  return reply;
}

// Members are built in declaration order: the model takes the browser and the view takes the
// model, so the order must stay.
struct PickerBench {
  std::shared_ptr<orvek::DirectoryBrowser> browser = std::make_shared<orvek::DirectoryBrowser>(
      [](std::optional<std::string> path) -> QCoro::Task<orvek::ListDirectoryResponse> {
        co_return bigFolder(path.value_or("/home/u/big"));
      });
  std::shared_ptr<orvek::DirectoryPickerModel> model =
      std::make_shared<orvek::DirectoryPickerModel>(browser, std::vector<std::string>{"/srv/a"}, [] {}, [](const std::string&) {});
  orvek::DirectoryPickerView view{model};
  PickerBench() {
    view.resize(900, 560);
    view.show();
    QApplication::processEvents();
  }
};

void BM_DirectoryPickerList10000(benchmark::State& state) {
  PickerBench b;
  double worst = 0;
  int k = 0;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    // The path alternates between big-0 and big-1, so no load repeats the path before it.
    auto load = b.browser->load("/home/u/big-" + std::to_string(k++ % 2), true);
    QApplication::processEvents();  // the render turn
    b.view.repaint();
    worst = std::max(worst, timer.nsecsElapsed() / 1e6);
  }
  state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_DirectoryPickerList10000)->Unit(benchmark::kMillisecond);

void BM_DirectoryPickerScrollFrame10000(benchmark::State& state) {
  PickerBench b;
  auto load = b.browser->load("/home/u/big", true);
  QApplication::processEvents();
  auto* list = b.view.folderList();
  auto* bar = list->verticalScrollBar();
  double worst = 0;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    // Wraps at the end of the list; the lower bound of 1 avoids a remainder by zero when nothing
    // scrolls.
    bar->setValue((bar->value() + 700) % std::max(1, bar->maximum()));
    list->viewport()->repaint();
    worst = std::max(worst, timer.nsecsElapsed() / 1e6);
  }
  state.counters["worst_ms"] = worst;
  state.counters["rows"] = double(b.browser->entries.peek().size());
}
BENCHMARK(BM_DirectoryPickerScrollFrame10000)->Unit(benchmark::kMillisecond);

}  // namespace

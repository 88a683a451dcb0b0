// The open-quickly palette and the menu bar, offscreen:
// - ranking 20,000 candidates per keystroke, as the background ranker runs it (target: under 20 ms);
// - the main-thread list update after a ranking: applying 300 results and laying out the shown list (under 4 ms);
// - refreshing a window's menu bar from the menu model, as on window activation (under 4 ms).
#include <benchmark/benchmark.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QListView>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenuBar>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "App/Commands/CommandPaletteView.h"
#include "App/Commands/DiffKeys.h"
#include "App/Commands/MenuBar.h"
#include "App/Commands/MenuCommands.h"
#include "App/Commands/PaletteRanker.h"
#include "App/Shell/MainWindow.h"

namespace {

using orvek::PaletteItem;

std::vector<PaletteItem> makeItems(std::size_t count) {
  static const char* const words[] = {"api",  "server", "dev",  "prod",   "staging", "box",    "web",
                                      "worker", "db",   "cache", "queue", "fix",     "login",  "bug",
                                      "Deploy", "Build", "Test", "review", "docs",   "caf\u00e9"};
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(words) - 1);
  std::uniform_int_distribution<int> parts(2, 6);
  std::vector<PaletteItem> items;
  items.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    PaletteItem item;
    item.id = "item-" + std::to_string(i);
    for (int p = parts(rng); p > 0; --p) item.title += std::string(words[pick(rng)]) + (p > 1 ? " " : "");
    item.group = static_cast<PaletteItem::Group>(i % 7);
    if (i % 3 == 0) item.subtitle = "vm-" + std::to_string(i % 40) + " \u00b7 \x02" + words[pick(rng)] + "\x03 text";
    if (i % 7 == 2 || i % 7 == 5) item.chatKey = "vm/" + std::to_string(i % 5000);
    items.push_back(std::move(item));
  }
  return items;
}

const std::vector<PaletteItem>& items20k() {
  static const std::vector<PaletteItem> items = makeItems(20000);
  return items;
}

// One keystroke of "deploy staging", one character more per argument.
void BM_RankKeystroke20k(benchmark::State& state) {
  static const std::string typed = "deploy staging";
  const std::string query = typed.substr(0, static_cast<std::size_t>(state.range(0)));
  const auto entries = orvek::PaletteRanker::entries(items20k());
  platform::CancellationToken token;
  double worst = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto order = orvek::PaletteRanker::rank(entries, query, orvek::PaletteRanker::kLimit, &token);
    benchmark::DoNotOptimize(order);
    worst = std::max(worst, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["worst_ms"] = worst;
  state.SetLabel("query=\"" + query + "\"");
}
BENCHMARK(BM_RankKeystroke20k)->DenseRange(1, 14, 3)->Unit(benchmark::kMillisecond);

// Applying a ranking's 300 results to a shown palette.
void BM_PaletteListUpdate(benchmark::State& state) {
  QWidget host;
  host.resize(1000, 760);
  orvek::CommandPaletteModel::Sources sources;
  auto model = std::make_shared<orvek::CommandPaletteModel>(
      sources, [](std::vector<orvek::PaletteRanker::Entry>, std::string,
                  platform::CancellationToken) -> QCoro::Task<std::vector<std::size_t>> { co_return {}; });
  auto* view = new orvek::CommandPaletteView(model, &host);
  host.show();
  QApplication::processEvents();
  const auto& all = items20k();
  std::vector<std::size_t> orders[2];
  for (std::size_t i = 0; i < 300; ++i) {
    orders[0].push_back(i * 13);
    orders[1].push_back(i * 17 + 1);
  }
  int flip = 0;
  for (auto _ : state) {
    auto results = orvek::PaletteRanker::apply(all, orders[flip ^= 1]);
    model->results.setAlways(std::move(results));
    model->highlight.setAlways(0);
    QApplication::processEvents();  // the render turn
    benchmark::DoNotOptimize(view->list()->model()->rowCount());
  }
}
BENCHMARK(BM_PaletteListUpdate)->Unit(benchmark::kMillisecond);

// A full refresh of the menu bar against a router with a VM, tabs and every slot set.
void BM_MenuBarRefresh(benchmark::State& state) {
  QMainWindow window;
  orvek::CommandRouter router;
  orvek::TabsModel tabs;
  std::vector<orvek::Tab> list;
  for (int i = 0; i < 12; ++i) {
    orvek::Tab t;
    t.id = orvek::newTabID();
    t.vmName = "vm1";
    list.push_back(t);
  }
  tabs.setTabs(list);
  tabs.setSelection(list[3].id);
  router.tabs = &tabs;
  for (const auto& id : {orvek::commands::newTab, orvek::commands::newChatInWindow, orvek::commands::newVM,
                         orvek::commands::quickOpen, orvek::commands::findInSidebar, orvek::commands::newTerminal}) {
    router.setSlot(id, QUuid::createUuid(), [] {});
  }
  orvek::VMActions vm;
  vm.vmName = "vm1";
  vm.sshHost = "dev@vm1.example";
  vm.selectMode = [](orvek::VMMode) {};
  vm.webReload = [] {};
  router.vm.setAlways(vm);
  orvek::DiffKeys diff(router);
  int flip = 0;
  auto* bar = new orvek::MenuBarController(window.menuBar(), [&] {
    orvek::MenuInputs in;
    in.router = [&]() -> orvek::CommandRouter& { return router; };
    in.hasActiveWindow = true;
    in.sidebarCollapsed = (flip & 1) != 0;
    in.diffKeys = &diff;
    return in;
  });
  for (auto _ : state) {
    ++flip;  // the sidebar title changes each time, as a window switch changes titles
    bar->refresh();
  }
}
BENCHMARK(BM_MenuBarRefresh)->Unit(benchmark::kMicrosecond);

}  // namespace

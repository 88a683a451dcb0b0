// The home feed's sidebar on a long feed, offscreen: scrolling the list of 10,000 rows from top to bottom one
// frame at a time (each frame scrolls, lays out and paints the viewport; the worst frame is reported in ms, target
// under 16 ms), and rebuilding the list's rows after a change of the feed (a keystroke's work once the debounce
// has passed).

#include <benchmark/benchmark.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollBar>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "App/HomeFeed/HomeFeedSidebarListView.h"
#include "AppCore/FeedSearchQuery.h"

namespace {

using Clock = std::chrono::steady_clock;
using orvek::RecentConversation;
using orvek::RecentFeedItem;
using orvek::RecentVM;

// CPU time of the whole process (the painter's helper threads included), in ms: on a busy machine the wall time of
// a frame also counts the time the process waited for a processor.
double processCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

std::vector<RecentFeedItem> benchFeed(int count) {
  std::vector<RecentFeedItem> items;
  items.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    if (i % 25 == 0) {
      RecentVM vm;
      vm.vmName = "vm-" + std::to_string(i / 25);
      vm.searchKey = vm.vmName;
      items.push_back(RecentFeedItem::vm(vm));
      continue;
    }
    RecentConversation c;
    c.conversationID = "conv-" + std::to_string(i);
    c.vmName = "vm-" + std::to_string(i / 25);
    c.title = "Fix the flaky build step number " + std::to_string(i);
    c.snippet = "The last message of conversation " + std::to_string(i) + " says what happened next";
    c.updatedAt = platform::Instant::fromReference(800'000'000.0 - i);
    c.searchKey = (*c.title + " " + *c.snippet + " " + c.vmName);
    items.push_back(RecentFeedItem::conversation(c));
  }
  return items;
}

void BM_SidebarScroll10k(benchmark::State& state) {
  orvek::HomeFeedSidebarListView list;
  list.resize(300, 800);
  orvek::SidebarListInputs in;
  in.items = benchFeed(10'000);
  list.setContent(orvek::buildSidebarList(std::move(in)));
  list.show();
  QApplication::processEvents();
  QApplication::processEvents();

  state.counters["content_px"] = list.verticalScrollBar()->maximum();
  double worst = 0;
  double worstCpu = 0;
  double total = 0;
  std::int64_t frames = 0;
  for (auto _ : state) {
    auto* bar = list.verticalScrollBar();
    bar->setValue(0);
    list.viewport()->repaint();
    const int step = 120;  // a brisk wheel flick per frame
    for (int y = 0; y <= bar->maximum(); y += step) {
      const auto start = Clock::now();
      const double cpuStart = processCpuMs();
      bar->setValue(y);
      list.viewport()->repaint();
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      worst = std::max(worst, ms);
      worstCpu = std::max(worstCpu, processCpuMs() - cpuStart);
      total += ms;
      ++frames;
    }
  }
  state.counters["worst_frame_ms"] = worst;
  state.counters["worst_frame_cpu_ms"] = worstCpu;
  state.counters["mean_frame_ms"] = frames ? total / static_cast<double>(frames) : 0;
  state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(BM_SidebarScroll10k)->Unit(benchmark::kMillisecond)->Iterations(1);

// The list side of one keystroke: filtering 10,000 cached rows by the search text and handing the result to the
// list widget.
void BM_SidebarSearchRebuild10k(benchmark::State& state) {
  orvek::HomeFeedSidebarListView list;
  list.resize(300, 800);
  list.show();
  const auto feed = benchFeed(10'000);
  const char* queries[] = {"flaky 12", "flaky 123", "vm-7", "number 9"};
  std::size_t q = 0;
  list.setContent(orvek::buildSidebarList({}));
  QApplication::processEvents();
  double worst = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const orvek::FeedSearchQuery query(queries[q++ % 4]);
    orvek::SidebarListInputs in;
    for (const auto& item : feed) {
      const std::string& key = item.asVM() ? item.asVM()->searchKey : item.asConversation()->searchKey;
      if (query.containsAllTokens(key)) in.items.push_back(item);
    }
    list.setContent(orvek::buildSidebarList(std::move(in)));
    list.viewport()->repaint();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    worst = std::max(worst, ms);
  }
  state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_SidebarSearchRebuild10k)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setStyle(QStringLiteral("Fusion"));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

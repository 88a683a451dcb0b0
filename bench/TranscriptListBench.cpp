// The virtual transcript list on the offscreen platform, with conversations of 1,000 and 10,000 messages:
// - showing a conversation until its first frame is painted (goal: under 100 ms at 10,000);
// - paging from the top to the bottom with Page Down, the worst frame of the animation (goal: under 16 ms);
// - one streamed append measured and followed to the end (goal: under 2 ms, at most twice the cost at 1,000);
// - the live row widgets (goal: under twice the rows on screen at any length) and the resident memory.
//
// Deferred work of the list runs on the virtual scheduler, pumped here; every figure is real time.

#include <benchmark/benchmark.h>

#include <QtCore/QLoggingCategory>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "App/Transcript/CommittedRowHeightCache.h"
#include "App/Transcript/VirtualMessageList.h"
#include "App/Transcript/VirtualTranscriptList.h"
#include "ChatModel/MessageContentFingerprint.h"
#include "ChatModel/MessageSnapshot.h"
#include "Platform/VirtualScheduler.h"

using namespace orvek;
using Clock = std::chrono::steady_clock;

namespace {

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double residentMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

ChannelMessageRow benchRow(int i) {
  MessageSnapshot::Fields f;
  f.messageID = "m" + std::to_string(i);
  f.conversationID = "c";
  f.vmName = "vm";
  f.sequenceID = i;
  f.type = i % 2 ? "agent" : "user";
  f.displayText = "Message " + std::to_string(i) + " about the deploy and its cache.";
  for (int k = 0; k < i % 9; ++k) f.displayText += " Another sentence to make the paragraph wrap.";
  ChannelMessageGroup g;
  g.id = "g" + std::to_string(i);
  g.kind = i % 2 ? ChannelMessageGroupKind::Case::agentText : ChannelMessageGroupKind::Case::user;
  g.messages.push_back(MessageSnapshot(std::move(f)));
  g.fingerprints.emplace_back(g.messages.back());
  return ChannelMessageRow{g.id, g};
}

struct ListBench {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  CommittedRowHeightCache cache;
  std::unique_ptr<VirtualTranscriptList> list;
  std::vector<ChannelMessageRow> rows;
  std::int64_t generation = 0;

  explicit ListBench(int count) {
    rows.reserve(static_cast<std::size_t>(count) + 100);
    for (int i = 0; i < count; ++i) rows.push_back(benchRow(i));
    list = std::make_unique<VirtualTranscriptList>(VirtualTranscriptServices{&vs, &cache, nullptr},
                                                   TranscriptPlaceStore{}, plainTranscriptRowContent());
    list->resize(900, 700);
    list->show();
  }

  void apply() {
    VirtualTranscriptList::Input input;
    input.conversationID = "c";
    input.rows = &rows;
    input.rowsGeneration = ++generation;
    input.source = this;
    list->applyRows(std::move(input));
  }

  // One frame: the main queue's work, timers due by now, and the paint.
  void frame(double seconds) {
    vs.advance(seconds);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    list->viewport()->repaint();
  }

  void settle() {
    for (int i = 0; i < 6; ++i) frame(0.008);
  }
};

void BM_SelectToFirstFrame(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    ListBench bench(count);
    const auto start = Clock::now();
    bench.apply();
    bench.frame(0);
    state.SetIterationTime(msSince(start) / 1000.0);
  }
}
BENCHMARK(BM_SelectToFirstFrame)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PagingTopToBottomWorstFrame(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  ListBench bench(count);
  bench.apply();
  bench.settle();
  double worst = 0;
  int frames = 0;
  int over = 0;
  for (auto _ : state) {
    bench.list->perform(TranscriptScrollCommand::top);
    bench.settle();
    const auto pass = Clock::now();
    // Page Down at 10 a second until the bottom; every 8 ms step is a frame.
    for (int page = 0; page < 3000 && bench.list->scrollY() < bench.list->bottomOffset() - 0.5; ++page) {
      bench.list->perform(TranscriptScrollCommand::pageDown);
      for (int step = 0; step < 12; ++step) {
        const auto start = Clock::now();
        bench.frame(0.008);
        const double ms = msSince(start);
        worst = std::max(worst, ms);
        over += ms > 16 ? 1 : 0;
        ++frames;
      }
    }
    state.SetIterationTime(msSince(pass) / 1000.0);
  }
  state.counters["worst_frame_ms"] = worst;
  state.counters["frames"] = frames;
  state.counters["frames_over_16ms"] = over;
}
BENCHMARK(BM_PagingTopToBottomWorstFrame)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_StreamedAppendFollowed(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  ListBench bench(count);
  bench.apply();
  bench.settle();
  int next = count;
  for (auto _ : state) {
    bench.rows.push_back(benchRow(next++));
    const auto start = Clock::now();
    bench.apply();
    bench.frame(0);  // the height flush and the follow to the end
    state.SetIterationTime(msSince(start) / 1000.0);
    if (bench.list->scrollY() < bench.list->bottomOffset() - 0.5) state.SkipWithError("did not follow the tail");
  }
  state.counters["live_row_widgets"] = bench.list->liveRowWidgets();
  state.counters["rows_on_screen"] = bench.list->visibleRowWidgets();
  state.counters["resident_MiB"] = residentMiB();
}
BENCHMARK(BM_StreamedAppendFollowed)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Iterations(50);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // The scroll commands' log lines are not part of what is measured.
  QLoggingCategory::setFilterRules(QStringLiteral("dev.orvek.app.transcript-keys=false"));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// The virtual transcript list on the offscreen platform, with conversations of 1,000 and 10,000 messages shown in
// the app's rows (message group views over the Markdown caches):
// - showing a conversation until its first frame is painted (goal: under 100 ms at 10,000);
// - paging from the top to the bottom with Page Down, the worst frame of the animation (goal: under 16 ms);
// - one streamed append measured and followed to the end (goal: under 2 ms, at most twice the cost at 1,000);
// - the live row widgets (goal: under twice the rows on screen at any length) and the resident memory;
// - a 1000 x 800 viewport of a rich transcript built, measured and painted from warm Markdown caches (goal: under
//   16 ms), and one streamed message in 10,000 rebuilding exactly one group view (the count is printed; the row work,
//   goal under 2 ms, is the time spent building group views and setting rows).
//
// Deferred work of the list runs on the virtual scheduler, pumped here; every figure is real time.

#include <benchmark/benchmark.h>

#include <QtCore/QLoggingCategory>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "App/Markdown/MarkdownCaches.h"
#include "App/Transcript/CommittedRowHeightCache.h"
#include "App/Transcript/MessageGroupView.h"
#include "App/Transcript/VirtualMessageList.h"
#include "App/Transcript/VirtualTranscriptList.h"
#include "ChatModel/MessageContentFingerprint.h"
#include "ChatModel/MessageSnapshot.h"
#include "Platform/VirtualScheduler.h"
#include "Transcript/TranscriptRowChanges.h"

using namespace orvek;
using Clock = std::chrono::steady_clock;

namespace {

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Main-thread CPU time in milliseconds: on a loaded machine a frame's real time also counts the time the thread
// waited for a core, which this leaves out.
double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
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

// A rich transcript: user messages, agent Markdown, runs of tool calls, warnings and generation dividers.
ChannelMessageRow richRow(int i) {
  ChannelMessageGroup g;
  g.id = "g" + std::to_string(i);
  auto message = [&](const std::string& suffix) {
    MessageSnapshot::Fields f;
    f.messageID = "m" + std::to_string(i) + suffix;
    f.conversationID = "c";
    f.vmName = "vm";
    f.sequenceID = i;
    return f;
  };
  switch (i % 6) {
    case 0: {
      auto f = message("");
      f.type = "user";
      f.displayText = "Could you look at message " + std::to_string(i) + " and fix the cache?";
      g.kind = ChannelMessageGroupKind::Case::user;
      g.messages.emplace_back(std::move(f));
      break;
    }
    case 1:
    case 3: {
      auto f = message("");
      f.type = "agent";
      f.displayText = "## Step " + std::to_string(i) +
                      "\n\nThe deploy **reads** the cache at `start`, then:\n\n- checks the key\n- writes the "
                      "entry\n\n```go\nfunc main() {\n\tfmt.Println(\"hi\")\n}\n```\n\nSee [the docs](https://example.com).";
      g.kind = ChannelMessageGroupKind::Case::agentText;
      g.messages.emplace_back(std::move(f));
      break;
    }
    case 2:
    case 4: {
      g.kind = ChannelMessageGroupKind::Case::tools;
      for (int k = 0; k < 3; ++k) {
        auto f = message("t" + std::to_string(k));
        f.type = "agent";
        f.isToolUse = true;
        f.toolName = k == 1 ? "patch" : "bash";
        f.toolInputSummary = k == 1 ? std::string("src/cache.go") : "go test ./... -run Cache" + std::to_string(k);
        g.messages.emplace_back(std::move(f));
      }
      break;
    }
    default: {
      if (i % 12 == 5) {
        g.kind = ChannelMessageGroupKind::generationDivider(i / 12);
      } else {
        auto f = message("");
        f.type = "warning";
        f.displayText = "The build cache was cold.";
        g.kind = ChannelMessageGroupKind::Case::warning;
        g.messages.emplace_back(std::move(f));
      }
      break;
    }
  }
  for (const auto& m : g.messages) g.fingerprints.emplace_back(m);
  return ChannelMessageRow{g.id, g};
}

std::shared_ptr<MessageGroupContext> benchContext(MarkdownCaches& caches, ToolCallCaches& tools) {
  auto context = std::make_shared<MessageGroupContext>();
  context->caches = &caches;
  context->tools.caches = &tools;
  return context;
}

// What the app's rows share: the Markdown and tool-call caches of one transcript.
struct AppRows {
  platform::VirtualScheduler clock;
  MarkdownCaches caches{clock};
  ToolCallCaches tools;
  TranscriptRowContent content() { return messageGroupRowContent(benchContext(caches, tools)); }
};

struct ListBench {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  CommittedRowHeightCache cache;
  // The rows' views when the caller gives none.
  std::unique_ptr<AppRows> appRows;
  std::unique_ptr<VirtualTranscriptList> list;
  std::vector<ChannelMessageRow> rows;
  // What the conversation model's derivation keeps with its rows: how many leading rows each change left alone.
  TranscriptRowChanges changes;
  std::int64_t generation = 0;

  explicit ListBench(int count, std::optional<TranscriptRowContent> content = std::nullopt,
                     ChannelMessageRow (*row)(int) = benchRow, QSize size = QSize(900, 700)) {
    rows.reserve(static_cast<std::size_t>(count) + 100);
    for (int i = 0; i < count; ++i) rows.push_back(row(i));
    if (!content) {
      appRows = std::make_unique<AppRows>();
      content = appRows->content();
    }
    list = std::make_unique<VirtualTranscriptList>(VirtualTranscriptServices{&vs, &cache, nullptr},
                                                   TranscriptPlaceStore{}, std::move(*content));
    list->resize(size);
    list->show();
  }

  void apply() {
    VirtualTranscriptList::Input input;
    input.conversationID = "c";
    input.rows = &rows;
    input.rowsGeneration = ++generation;
    input.source = this;
    input.changes = &changes;
    list->applyRows(std::move(input));
  }

  // A streamed message at the end; every row before it stays as it was.
  void append(ChannelMessageRow row) {
    changes.record(rows.size());
    rows.push_back(std::move(row));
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
  double worstCpu = 0;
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
        const double cpu = threadCpuMs();
        bench.frame(0.008);
        const double ms = msSince(start);
        worst = std::max(worst, ms);
        worstCpu = std::max(worstCpu, threadCpuMs() - cpu);
        over += ms > 16 ? 1 : 0;
        ++frames;
      }
    }
    state.SetIterationTime(msSince(pass) / 1000.0);
  }
  state.counters["worst_frame_ms"] = worst;
  state.counters["worst_frame_cpu_ms"] = worstCpu;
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
  double applyMs = 0;
  double frameMs = 0;
  int appends = 0;
  for (auto _ : state) {
    bench.append(benchRow(next++));
    const auto start = Clock::now();
    bench.apply();
    const auto applied = Clock::now();
    bench.frame(0);  // the height flush and the follow to the end
    state.SetIterationTime(msSince(start) / 1000.0);
    applyMs += std::chrono::duration<double, std::milli>(applied - start).count();
    frameMs += msSince(applied);
    ++appends;
    if (bench.list->scrollY() < bench.list->bottomOffset() - 0.5) state.SkipWithError("did not follow the tail");
  }
  // The rows update alone, and the frame after it (height flush, follow, row widgets and paint).
  state.counters["apply_ms"] = appends ? applyMs / appends : 0;
  state.counters["frame_ms"] = appends ? frameMs / appends : 0;
  state.counters["live_row_widgets"] = bench.list->liveRowWidgets();
  state.counters["rows_on_screen"] = bench.list->visibleRowWidgets();
  state.counters["resident_MiB"] = residentMiB();
}
BENCHMARK(BM_StreamedAppendFollowed)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Iterations(50);

// The streamed append at both lengths side by side: the mean whole update (rows applied, measured, followed) at
// 1,000 and at 10,000 messages and their ratio (goal: under 2 ms at 10,000 and at most twice the 1,000 figure).
struct AppendCost {
  double ms = 0;     // real time
  double cpuMs = 0;  // main-thread CPU time
};

AppendCost meanAppend(int count, int appends) {
  ListBench bench(count);
  bench.apply();
  bench.settle();
  int next = count;
  AppendCost total;
  for (int i = 0; i < appends; ++i) {
    bench.append(benchRow(next++));
    const auto start = Clock::now();
    const double cpu = threadCpuMs();
    bench.apply();
    bench.frame(0);
    total.cpuMs += threadCpuMs() - cpu;
    total.ms += msSince(start);
  }
  return {total.ms / appends, total.cpuMs / appends};
}

void BM_StreamedAppendAtBothLengths(benchmark::State& state) {
  AppendCost small;
  AppendCost large;
  for (auto _ : state) {
    small = meanAppend(1000, 200);
    large = meanAppend(10000, 200);
    state.SetIterationTime((small.ms + large.ms) / 1000.0);
  }
  state.counters["append_1k_ms"] = small.ms;
  state.counters["append_10k_ms"] = large.ms;
  state.counters["ratio_10k_to_1k"] = small.ms > 0 ? large.ms / small.ms : 0;
  state.counters["append_1k_cpu_ms"] = small.cpuMs;
  state.counters["append_10k_cpu_ms"] = large.cpuMs;
}
BENCHMARK(BM_StreamedAppendAtBothLengths)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Group views that count their builds and the time spent building them and setting rows.
struct CountedGroups {
  int builds = 0;
  double buildMs = 0;
  std::vector<std::string> ids;
  TranscriptRowContent content(std::shared_ptr<const MessageGroupContext> context) {
    TranscriptRowContent c = messageGroupRowContent(std::move(context));
    auto make = c.group;
    c.group = [this, make](const auto& g, const auto& r, const auto& f, const auto& facts) {
      const auto start = Clock::now();
      QWidget* view = make(g, r, f, facts);
      buildMs += msSince(start);
      ++builds;
      ids.push_back(g.id);
      return view;
    };
    return c;
  }
};

void BM_RichViewportFromWarmCaches(benchmark::State& state) {
  platform::VirtualScheduler vs;
  MarkdownCaches caches{vs};
  ToolCallCaches tools;
  // Warm: every message's parse is in the caches under the key its view reads (parsed off the main thread, as the
  // app's repair does).
  std::thread warm([&caches] {
    for (int i = 0; i < 400; ++i) {
      const auto row = richRow(i);
      for (const auto& m : row.group()->messages) {
        if (!m.displayText().empty()) caches.prewarm(m.displayText(), MessageGroupRules::countedCacheKey(m));
      }
    }
  });
  warm.join();
  const auto context = benchContext(caches, tools);
  int built = 0;
  double applyMs = 0;
  double buildMs = 0;
  double frameMs = 0;
  int runs = 0;
  for (auto _ : state) {
    CountedGroups counted;
    ListBench bench(400, counted.content(context), richRow, QSize(1000, 800));
    const auto start = Clock::now();
    bench.apply();
    const double applied = msSince(start);
    bench.frame(0);
    const double total = msSince(start);
    state.SetIterationTime(total / 1000.0);
    built = counted.builds;
    applyMs += applied;
    buildMs += counted.buildMs;
    frameMs += total - applied;
    ++runs;
  }
  state.counters["group_views_built"] = built;
  // Where the time goes: applying the rows (building the shown group views among it) and the frame after.
  state.counters["apply_ms"] = runs ? applyMs / runs : 0;
  state.counters["group_build_ms"] = runs ? buildMs / runs : 0;
  state.counters["frame_ms"] = runs ? frameMs / runs : 0;
}
BENCHMARK(BM_RichViewportFromWarmCaches)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// A streamed append at the tail of 10,000 messages: the streamed message's group view is built once and no other
// shown view is rebuilt; rows that the follow scrolls into view are built too and counted apart.
void BM_StreamedMessageRebuildsOneGroupView(benchmark::State& state) {
  platform::VirtualScheduler clock;
  MarkdownCaches caches{clock};
  ToolCallCaches tools;
  CountedGroups counted;
  ListBench bench(10000, counted.content(benchContext(caches, tools)));
  bench.apply();
  bench.settle();
  int next = 10000;
  double rowWork = 0;
  int streamedBuilds = 0;
  int scrolledIn = 0;
  int appends = 0;
  for (auto _ : state) {
    bench.append(benchRow(next++));
    const std::string streamed = bench.rows.back().id;
    counted.builds = 0;
    counted.buildMs = 0;
    counted.ids.clear();
    const auto start = Clock::now();
    bench.apply();
    bench.frame(0);
    state.SetIterationTime(msSince(start) / 1000.0);
    const auto own = static_cast<int>(std::count(counted.ids.begin(), counted.ids.end(), streamed));
    streamedBuilds = std::max(streamedBuilds, own);
    scrolledIn = std::max(scrolledIn, counted.builds - own);
    std::vector<std::string> ids = counted.ids;
    std::sort(ids.begin(), ids.end());
    if (own != 1 || std::adjacent_find(ids.begin(), ids.end()) != ids.end()) {
      state.SkipWithError("a group view was rebuilt");
    }
    rowWork += counted.buildMs;
    ++appends;
  }
  state.counters["streamed_group_views_built"] = streamedBuilds;
  state.counters["rows_scrolled_into_view_max"] = scrolledIn;
  state.counters["row_work_ms_mean"] = appends ? rowWork / appends : 0;
}
BENCHMARK(BM_StreamedMessageRebuildsOneGroupView)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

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

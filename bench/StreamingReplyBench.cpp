// A reply streamed in 40-byte updates, on real Markdown (the documents under /usr/share/doc that the set-up's
// packages ship, joined): the main-thread CPU time of one update at 1,000, 10,000 and 100,000 characters, from the
// new text handed to the row (its parse is ready in the caches, as the model's background formatting leaves it)
// through the layout, the deferred deletions and the painted frame of a 900 x 700 viewport that shows the row's
// end (the frame must have painted the text), the row hosted and measured as the transcript list hosts its rows.
// Goal: under 2 ms at every length (the cost of an update must not grow with the text).
//
// Two rows are measured in the same run on the same texts, one after the other:
// - the footer's streamed reply (StreamingPreviewRow), updated in place, beside the same row made afresh for each
//   update (emptied, then shown with the new text: what every update cost when the row rebuilt its text view);
// - a transcript row (the app's message group views) whose agent message grows, given the grown row each update
//   before its parse exists (as the transcript hands a grown message over): the update keeps drawing the text parsed
//   before and asks the background repair for the new one, so its figure is the update's main-thread time with the
//   parse still on its way; the main-thread time of drawing the new parse once it lands is reported beside it
//   ("landed_cpu_ms").
// Each run checks that the last update shows the whole text.

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtWidgets/QApplication>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "App/Markdown/MarkdownCaches.h"
#include "App/Markdown/MarkdownStreaming.h"
#include "App/Transcript/FormattedTextView.h"
#include "App/Transcript/MessageGroupRules.h"
#include "App/Transcript/MessageGroupView.h"
#include "App/Transcript/QueuedMessageRows.h"
#include "App/Transcript/SelectableTextView.h"
#include "App/Transcript/TranscriptRowHosts.h"
#include "ChatModel/MessageContentFingerprint.h"
#include "ChatModel/MessageSnapshot.h"
#include "Platform/VirtualScheduler.h"
#include "StreamingReplyText.h"
#include "WidgetBenchMain.h"

using namespace orvek;

namespace {

using bench::streamingreply::kStep;
using bench::streamingreply::reply;
using bench::streamingreply::replyPrefix;
using bench::streamingreply::threadCpuMs;
constexpr int kUpdates = 20;

// Parses as the app's background formatting does: on another thread, so the main thread's time leaves it out.
void prewarmOffMain(MarkdownCaches& caches, const std::string& text, const std::string& cacheKey) {
  std::thread worker([&] { caches.prewarm(text, cacheKey); });
  worker.join();
}

// Counts the paint events that text pieces receive, to check that a frame drew the text.
struct TextPaints : QObject {
  int count = 0;
  TextPaints() { QCoreApplication::instance()->installEventFilter(this); }
  ~TextPaints() override { QCoreApplication::instance()->removeEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && qobject_cast<SelectableTextView*>(watched)) ++count;
    return false;
  }
};

// A 900 x 700 viewport showing one row at its end, hosted as the transcript list hosts its rows: the host's layout
// is activated and measured at the list's width, the host placed so that its bottom is the viewport's bottom. The
// window is exposed, so a frame paints what it shows.
struct Frame : QObject {
  QWidget viewport;
  QWidget* host = new QWidget(&viewport);
  QVBoxLayout* layout = new QVBoxLayout(host);
  double paintStart = -1;  // main-thread CPU time at which the window's paint request arrived
  Frame() {
    layout->setContentsMargins(0, 0, 0, 0);
    viewport.resize(900, 700);
    viewport.show();
    QCoreApplication::processEvents();  // the expose
    viewport.installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::UpdateRequest) paintStart = threadCpuMs();
    return false;
  }
  void add(QWidget* row) { layout->addWidget(row); }
  // What follows an update on the main thread, as one turn of the main queue: the row's layout requests, its measure
  // and placing (queued, as the list's height flush is), then the window's paint request (which comes last), and the
  // deferred deletions. The CPU time of the layout, the deletions and the paint is added to `parts`, when given.
  void finish(double* parts = nullptr) {
    const double begin = threadCpuMs();
    paintStart = -1;
    QMetaObject::invokeMethod(&viewport, [this] {
      layout->activate();
      const int height = layout->totalHeightForWidth(viewport.width());
      host->setGeometry(0, viewport.height() - height, viewport.width(), height);
    }, Qt::QueuedConnection);
    QCoreApplication::sendPostedEvents();
    const double turned = threadCpuMs();
    const double painted = paintStart < 0 ? turned : paintStart;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::sendPostedEvents();
    if (parts) {
      parts[0] += painted - begin;
      parts[1] += threadCpuMs() - turned;
      parts[2] += turned - painted;
    }
  }
};

// A virtual clock installed as the scheduler, the text caches on it, and a streamed-reply row's host over both.
struct StreamingRowHost {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  MarkdownCaches caches{vs};
  TranscriptCardHost host;
  StreamingRowHost() {
    host.markdown = &caches;
    host.scheduler = &vs;
  }
};

struct Figures {
  double meanMs = 0;
  double maxMs = 0;
  void add(double ms) {
    meanMs += ms / kUpdates;
    maxMs = std::max(maxMs, ms);
  }
};

std::string key(std::size_t length, int tick) { return MarkdownCaches::streamingKey("c1", tick, static_cast<std::int64_t>(length)); }

bool showsWholeText(QWidget* root, const std::string& text) {
  const auto* view = root->findChild<FormattedTextView*>();
  return view && view->text() == text && !root->findChildren<SelectableTextView*>().empty();
}

void BM_StreamedReplyUpdate(benchmark::State& state) {
  const auto length = static_cast<std::size_t>(state.range(0));
  if (!bench::streamingreply::hasReply()) {
    state.SkipWithError(bench::streamingreply::kReplyMissing);
    return;
  }
  Figures inPlace, rebuilt;
  double parts[4] = {0, 0, 0, 0};  // mean CPU of the row's update, the layout, the deletions and the paint
  for (auto _ : state) {
    StreamingRowHost rows;
    MarkdownCaches& caches = rows.caches;
    TranscriptCardHost& host = rows.host;
    Frame ours, fresh;
    auto* row = new StreamingPreviewRow(host);
    auto* again = new StreamingPreviewRow(host);
    ours.add(row);
    fresh.add(again);
    std::string text = replyPrefix(length);
    int tick = 0;
    auto inputs = [&](const std::string& t) {
      return StreamingPreviewInputs{.isWorking = true, .text = t, .cacheKey = key(t.size(), tick)};
    };
    prewarmOffMain(caches, text, key(text.size(), tick));
    row->setInputs(inputs(text));
    again->setInputs(inputs(text));
    ours.finish();
    fresh.finish();
    // The row's updates first, then the same updates made afresh, both on the same texts: a rebuild between two
    // updates would leave the processor's caches to the rebuild's hundreds of new widgets, which no user's row meets.
    // Each text is parsed just before its update, as the model's background formatting does (the streaming caches
    // hold a few versions only).
    std::vector<std::pair<std::string, std::string>> updates;  // text and key of each update
    for (int u = 0; u < kUpdates; ++u) {
      text = replyPrefix(text.size() + kStep);
      ++tick;
      updates.emplace_back(text, key(text.size(), tick));
    }
    TextPaints paints;
    for (const auto& [t, k] : updates) {
      prewarmOffMain(caches, t, k);
      const double begin = threadCpuMs();
      row->setInputs({.isWorking = true, .text = t, .cacheKey = k});
      parts[0] += (threadCpuMs() - begin) / kUpdates;
      double laps[3] = {0, 0, 0};
      ours.finish(laps);
      for (int i = 0; i < 3; ++i) parts[i + 1] += laps[i] / kUpdates;
      inPlace.add(threadCpuMs() - begin);
    }
    for (const auto& [t, k] : updates) {
      prewarmOffMain(caches, t, k);
      const double begin = threadCpuMs();
      again->setInputs({});
      again->setInputs({.isWorking = true, .text = t, .cacheKey = k});
      fresh.finish();
      rebuilt.add(threadCpuMs() - begin);
    }
    if (!showsWholeText(row, text) || !showsWholeText(again, text)) state.SkipWithError("the row does not show the text");
    if (paints.count == 0) state.SkipWithError("no frame painted the text");
  }
  state.counters["update_cpu_ms"] = inPlace.meanMs;
  state.counters["update_cpu_ms_max"] = inPlace.maxMs;
  state.counters["rebuilt_cpu_ms"] = rebuilt.meanMs;
  state.counters["set_ms"] = parts[0];
  state.counters["layout_ms"] = parts[1];
  state.counters["delete_ms"] = parts[2];
  state.counters["paint_ms"] = parts[3];
  widgetbench::addSummaryLine("streamed reply at " + std::to_string(length) + " characters: update " +
                              std::to_string(inPlace.meanMs) + " ms (worst " + std::to_string(inPlace.maxMs) +
                              "), rebuilt each update " + std::to_string(rebuilt.meanMs) + " ms (goal < 2 ms)");
}
BENCHMARK(BM_StreamedReplyUpdate)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

// A reply whose open tail is the last item of a flat bulleted list, growing by 40 bytes of real text (the corpus's
// words, its line breaks made spaces) an update: the main-thread CPU time of the row's update, as above.
void BM_StreamedListItemUpdate(benchmark::State& state) {
  if (!bench::streamingreply::hasReply()) {
    state.SkipWithError(bench::streamingreply::kReplyMissing);
    return;
  }
  std::string words = replyPrefix(20000);
  std::replace(words.begin(), words.end(), '\n', ' ');
  const std::string head = "Here is what I changed so far:\n\n- the cache keys\n- the parse of a grown reply\n- ";
  Figures inPlace;
  for (auto _ : state) {
    StreamingRowHost rows;
    MarkdownCaches& caches = rows.caches;
    TranscriptCardHost& host = rows.host;
    Frame ours;
    auto* row = new StreamingPreviewRow(host);
    ours.add(row);
    int tick = 0;
    std::size_t taken = 200;
    std::string text = head + words.substr(0, taken);
    prewarmOffMain(caches, text, key(text.size(), tick));
    row->setInputs({.isWorking = true, .text = text, .cacheKey = key(text.size(), tick)});
    ours.finish();
    for (int u = 0; u < kUpdates; ++u) {
      taken += kStep;
      text = head + words.substr(0, taken);
      const std::string k = key(text.size(), ++tick);
      prewarmOffMain(caches, text, k);
      const double begin = threadCpuMs();
      row->setInputs({.isWorking = true, .text = text, .cacheKey = k});
      ours.finish();
      inPlace.add(threadCpuMs() - begin);
    }
    if (!showsWholeText(row, text)) state.SkipWithError("the row does not show the text");
  }
  state.counters["update_cpu_ms"] = inPlace.meanMs;
  state.counters["update_cpu_ms_max"] = inPlace.maxMs;
  widgetbench::addSummaryLine("streamed reply growing in its last list item: update " + std::to_string(inPlace.meanMs) +
                              " ms (worst " + std::to_string(inPlace.maxMs) + ")");
}
BENCHMARK(BM_StreamedListItemUpdate)->Iterations(1)->Unit(benchmark::kMillisecond);

// The model's background step of each update (the grown reply with its open spans closed, then its parse into the
// caches under the update's streaming key), timed on the worker's clock at 1,000, 10,000 and 100,000 characters: the
// "format" share of the wall-clock benchmark (bench/StreamingReplyWallBench.cpp) without its queue hops.
void BM_StreamedReplyFormat(benchmark::State& state) {
  const auto length = static_cast<std::size_t>(state.range(0));
  if (!bench::streamingreply::hasReply()) {
    state.SkipWithError(bench::streamingreply::kReplyMissing);
    return;
  }
  Figures step;
  for (auto _ : state) {
    MarkdownCaches caches{platform::Scheduler::shared(),
                          [](std::string_view t, bool) { return 7.0 * static_cast<double>(t.size()); }};
    std::string text = replyPrefix(length);
    int tick = 0;
    caches.prewarm(MarkdownStreaming::finishOpenSpans(text), key(text.size(), tick));
    for (int u = 0; u < kUpdates; ++u) {
      text += bench::streamingreply::replyPiece(text.size(), text.size() + kStep);
      const auto begin = std::chrono::steady_clock::now();
      const std::string shown = MarkdownStreaming::finishOpenSpans(text);
      caches.prewarm(shown, key(text.size(), ++tick));
      step.add(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
    }
  }
  state.counters["format_ms"] = step.meanMs;
  state.counters["format_ms_max"] = step.maxMs;
  widgetbench::addSummaryLine("streamed reply's background step at " + std::to_string(length) + " characters: " +
                              std::to_string(step.meanMs) + " ms (worst " + std::to_string(step.maxMs) + ")");
}
BENCHMARK(BM_StreamedReplyFormat)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

ChannelMessageRow agentRow(const std::string& text) {
  MessageSnapshot::Fields f;
  f.messageID = "m1";
  f.conversationID = "c1";
  f.vmName = "vm";
  f.sequenceID = 1;
  f.type = "agent";
  f.displayText = text;
  ChannelMessageGroup g;
  g.id = "g1";
  g.kind = ChannelMessageGroupKind::Case::agentText;
  g.messages.push_back(MessageSnapshot(std::move(f)));
  g.fingerprints.emplace_back(g.messages.back());
  return ChannelMessageRow{g.id, g};
}

void BM_GrowingTranscriptRowUpdate(benchmark::State& state) {
  const auto length = static_cast<std::size_t>(state.range(0));
  if (!bench::streamingreply::hasReply()) {
    state.SkipWithError(bench::streamingreply::kReplyMissing);
    return;
  }
  Figures figures, landed;
  for (auto _ : state) {
    platform::VirtualScheduler vs;
    platform::ScopedScheduler installed{vs};
    MarkdownCaches caches{vs};
    ToolCallCaches tools;
    auto context = std::make_shared<MessageGroupContext>();
    context->caches = &caches;
    context->tools.caches = &tools;
    Frame frame;
    auto* row = new TranscriptRowView(messageGroupRowContent(context));
    frame.add(row);
    std::string text = replyPrefix(length);
    // The first text is parsed before it is shown, as a message that came into view was (the updates are not).
    ChannelMessageRow first = agentRow(text);
    prewarmOffMain(caches, text, MessageGroupRules::countedCacheKey(first.group()->messages.front()));
    row->setRow(first, {}, {}, TranscriptFacts{});
    frame.finish();
    TextPaints paints;
    bool landedEach = true;
    for (int u = 0; u < kUpdates; ++u) {
      text = replyPrefix(text.size() + kStep);
      const ChannelMessageRow next = agentRow(text);
      const std::string top =
          MarkdownCaches::topKey(text, MessageGroupRules::countedCacheKey(next.group()->messages.front()));
      const double start = threadCpuMs();
      row->setRow(next, {}, {}, TranscriptFacts{});
      frame.finish();
      figures.add(threadCpuMs() - start);
      // The parse is made on the repair's worker: the main thread waits off the processor until it is in the
      // caches, then draws it when its landing is delivered.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!caches.blocks.segmentStore.value(top) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      const double landing = threadCpuMs();
      const auto* view = row->findChild<FormattedTextView*>();
      landedEach = vs.runUntil([&] { return view && view->text() == text; }, std::chrono::milliseconds(30'000)) &&
                   landedEach;
      frame.finish();
      landed.add(threadCpuMs() - landing);
    }
    if (!landedEach) state.SkipWithError("an update's parse never landed in the row");
    if (caches.audit->mainThreadMisses() != 0) state.SkipWithError("an update parsed on the main thread");
    if (!showsWholeText(row, text)) state.SkipWithError("the row does not show the text");
    if (paints.count == 0) state.SkipWithError("no frame painted the text");
  }
  state.counters["update_cpu_ms"] = figures.meanMs;
  state.counters["update_cpu_ms_max"] = figures.maxMs;
  state.counters["landed_cpu_ms"] = landed.meanMs;
  state.counters["landed_cpu_ms_max"] = landed.maxMs;
  widgetbench::addSummaryLine("growing transcript row at " + std::to_string(length) + " characters: update " +
                              std::to_string(figures.meanMs) + " ms (worst " + std::to_string(figures.maxMs) +
                              ", goal < 2 ms), its parse drawn when it lands " + std::to_string(landed.meanMs) +
                              " ms (worst " + std::to_string(landed.maxMs) + ")");
}
BENCHMARK(BM_GrowingTranscriptRowUpdate)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

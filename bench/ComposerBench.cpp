// A keystroke into the composer beside the same keystroke into a bare text editor, in an empty field and in one that
// holds a 10,000-line paste (goal: the composer at most 1.5 times the bare editor, under 16 ms). The two take turns
// key by key in one run, each followed by the same pump (posted events, the event loop, the composer model's deferred
// work on the virtual scheduler, and the paint of every widget the key marked dirty), so neither is measured on a
// warmer cache or a lighter loop. Times are the main thread's CPU time per key (the "ratio" counter is the composer's
// mean over the bare editor's) and its wall time beside it; a run whose keys did not all land in both fields, and in
// the composer's model, fails. And the "/model " menu recomputed with 500 ready models (goal: under 1 ms).
//
// The widgets are real, on the offscreen platform.

#include <benchmark/benchmark.h>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPlainTextEdit>

#include <time.h>

#include <chrono>
#include <memory>
#include <string>

#include "App/Composer/ComposerRow.h"
#include "App/Composer/ComposerRowView.h"
#include "App/Composer/ComposerTextEditor.h"
#include "App/Conversation/ChannelViewModel.h"
#include "ConversationBenchFixture.h"

using Clock = std::chrono::steady_clock;

namespace {

QString pastedText() {
  QString text;
  for (int i = 0; i < 10'000; ++i) text += QStringLiteral("line %1 of the pasted build log: ok\n").arg(i);
  return text;
}

double threadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// What one key costs: the main thread's CPU time and the wall time from the key event until the pump is done.
struct KeyCost {
  double cpu = 0;
  double wall = 0;
  std::int64_t keys = 0;
  void add(double c, double w) {
    cpu += c;
    wall += w;
    ++keys;
  }
  double meanCpuMs() const { return keys ? cpu / static_cast<double>(keys) * 1000 : 0; }
  double meanWallMs() const { return keys ? wall / static_cast<double>(keys) * 1000 : 0; }
};

// The one pump both fields get after a key.
void pump(benchfixture::ConversationCache& bench) {
  for (int round = 0; round < 2; ++round) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    bench.vs.runUntilIdle();
  }
}

template <typename Widget>
double typeOneKey(Widget* target, benchfixture::ConversationCache& bench, KeyCost& cost) {
  const double cpu0 = threadSeconds();
  const auto wall0 = Clock::now();
  QTest::keyClick(target, Qt::Key_A);
  pump(bench);
  const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
  cost.add(threadSeconds() - cpu0, wall);
  return wall;
}

// Arguments: 1 for a field that holds the 10,000-line paste, 0 for an empty one.
void BM_KeystrokeComposerBesideBareEditor(benchmark::State& state) {
  const bool pasted = state.range(0) != 0;
  benchfixture::ConversationCache bench;
  auto model = orvek::ChannelViewModel::make("vm", std::string("http://127.0.0.1:9"), bench.api, bench.engine,
                                             std::string("open"), false, bench.services);
  orvek::AttachmentBucket bucket;
  orvek::ComposerMenuBridge menu;
  orvek::ComposerExpansion expansion;
  orvek::ComposerRow row({.model = model, .bucket = &bucket, .menu = &menu, .expansion = &expansion});
  orvek::ComposerRowView card(row);
  card.resize(700, 400);
  card.show();
  auto* editor = card.editor();

  // The bare editor draws the same font at the field's width and its tallest height (twelve lines), so the two
  // paint the same glyphs.
  QPlainTextEdit bare;
  bare.setFont(editor->font());
  bare.setFrameShape(QFrame::NoFrame);
  bare.resize(editor->width(), QFontMetrics(editor->font()).lineSpacing() * 12 + 8);
  bare.show();
  pump(bench);

  const QString start = pasted ? pastedText() : QString();
  if (pasted) {
    bare.setPlainText(start);
    editor->setPlainText(start);
  }
  bare.moveCursor(QTextCursor::End);
  editor->moveCursor(QTextCursor::End);
  bare.setFocus();
  editor->setFocus();
  pump(bench);

  // A few keys into each before timing, so the first paint of each field is no one's cost.
  KeyCost warmBare;
  KeyCost warmComposer;
  for (int i = 0; i < 5; ++i) {
    typeOneKey(&bare, bench, warmBare);
    typeOneKey(editor, bench, warmComposer);
    bench.vs.advance(platform::seconds(0.05));
  }

  KeyCost bareCost;
  KeyCost composerCost;
  for (auto _ : state) {
    typeOneKey(&bare, bench, bareCost);
    state.SetIterationTime(typeOneKey(editor, bench, composerCost));
    bench.vs.advance(platform::seconds(0.05));
  }

  // Every key landed in both fields, and the composer's model has the text the field shows.
  const auto typed = static_cast<qsizetype>(warmBare.keys + bareCost.keys);
  const QString expected = start + QString(typed, u'a');
  if (bare.toPlainText() != expected || editor->toPlainText() != expected ||
      row.fieldText() != expected.toStdString()) {
    state.SkipWithError("the keys did not all land in both fields");
    return;
  }
  state.counters["bare_cpu_ms"] = bareCost.meanCpuMs();
  state.counters["composer_cpu_ms"] = composerCost.meanCpuMs();
  state.counters["bare_wall_ms"] = bareCost.meanWallMs();
  state.counters["composer_wall_ms"] = composerCost.meanWallMs();
  if (bareCost.cpu > 0) state.counters["ratio"] = composerCost.cpu / bareCost.cpu;
}
BENCHMARK(BM_KeystrokeComposerBesideBareEditor)
    ->ArgName("pasted")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(300);

void BM_ModelMenuWith500ReadyModels(benchmark::State& state) {
  benchfixture::ConversationCache bench;
  auto model = orvek::ChannelViewModel::make("vm", std::string("http://127.0.0.1:9"), bench.api, bench.engine,
                                             std::string("open"), false, bench.services);
  std::vector<DrevanWire::DrevanModelInfo> catalog(500);
  for (int i = 0; i < 500; ++i) {
    catalog[i].id = "provider-" + std::to_string(i % 7) + "/model-" + std::to_string(i) + ".1";
    catalog[i].ready = true;
  }
  model->availableModels.set(std::move(catalog));
  orvek::AttachmentBucket bucket;
  orvek::ComposerMenuBridge menu;
  orvek::ComposerExpansion expansion;
  orvek::ComposerRow row({.model = model, .bucket = &bucket, .menu = &menu, .expansion = &expansion});
  row.editText("/model prov");
  std::size_t items = 0;
  for (auto _ : state) {
    auto current = row.currentMenu();
    items = current ? current->items.size() : 0;
    benchmark::DoNotOptimize(current);
  }
  state.counters["items"] = static_cast<double>(items);
}
BENCHMARK(BM_ModelMenuWith500ReadyModels)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// The composer while it holds a 10,000-line paste: one keystroke from the key event until the field is repainted,
// beside a bare text editor holding the same text (goal: at most 1.5 times the bare editor, under 16 ms; the
// "ratio" counter of the composer run is its mean over the bare editor's). And the "/model " menu recomputed with
// 500 ready models (goal: under 1 ms).
//
// Real time with the steady clock; the widgets are real, on the offscreen platform. The composer's model runs on
// the virtual scheduler so its deferred work is driven from here.

#include <benchmark/benchmark.h>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPlainTextEdit>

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

double bareMeanSeconds = 0;

QString pastedText() {
  QString text;
  for (int i = 0; i < 10'000; ++i) text += QStringLiteral("line %1 of the pasted build log: ok\n").arg(i);
  return text;
}

void settle(benchfixture::ConversationCache& bench) {
  for (int round = 0; round < 2; ++round) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    bench.vs.runUntilIdle();
  }
}

void BM_KeystrokeInBareEditor(benchmark::State& state) {
  QPlainTextEdit editor;
  editor.resize(700, 200);
  editor.setPlainText(pastedText());
  editor.moveCursor(QTextCursor::End);
  editor.show();
  editor.setFocus();
  QCoreApplication::processEvents();
  double total = 0;
  std::int64_t n = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    QTest::keyClick(&editor, Qt::Key_A);
    QCoreApplication::processEvents();
    editor.viewport()->repaint();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    total += seconds;
    ++n;
  }
  bareMeanSeconds = n ? total / static_cast<double>(n) : 0;
}
BENCHMARK(BM_KeystrokeInBareEditor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_KeystrokeInComposer(benchmark::State& state) {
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
  settle(bench);
  auto* editor = card.editor();
  editor->setPlainText(pastedText());
  editor->moveCursor(QTextCursor::End);
  editor->setFocus();
  settle(bench);
  double total = 0;
  std::int64_t n = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    QTest::keyClick(editor, Qt::Key_A);
    settle(bench);
    editor->viewport()->repaint();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    total += seconds;
    ++n;
    bench.vs.advance(platform::seconds(0.05));
  }
  const double mean = n ? total / static_cast<double>(n) : 0;
  state.counters["bare_ms"] = bareMeanSeconds * 1000;
  state.counters["composer_ms"] = mean * 1000;
  if (bareMeanSeconds > 0) state.counters["ratio"] = mean / bareMeanSeconds;
}
BENCHMARK(BM_KeystrokeInComposer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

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

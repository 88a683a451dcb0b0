// A key typed at the end of one long paragraph, laid out a line at a time beside the text layout of the whole
// paragraph (what every change to a paragraph costs in a field on Qt's text layout), key for key in turns: the main
// thread's time to take the key into the layout and place the cursor after it, at 250 and at 2,500 characters typed,
// in English and in Hebrew. The per-line layout's cost should not grow with the paragraph ("growth": its cost at
// 2,500 over its cost at 250).
//
// Arguments: script (0 English, 1 Hebrew).

#include <benchmark/benchmark.h>

#include <QtGui/QTextLayout>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPlainTextEdit>

#include <ctime>

#include "App/Look/PieceTextLayout.h"
#include "TypedWords.h"

namespace {

double threadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}


// The whole paragraph laid out again, as the text layout does after any change to it, and the cursor placed.
double wholeKey(const QString& text, const QFont& font, const QTextOption& option, qreal width) {
  const double cpu0 = threadSeconds();
  const auto layout = orvek::bench::wholeLayout(text, font, option, width);
  int at = static_cast<int>(text.size());
  benchmark::DoNotOptimize(layout->lineAt(layout->lineCount() - 1).cursorToX(&at));
  return threadSeconds() - cpu0;
}

double pieceKey(orvek::PieceTextLayout& layout, QChar c) {
  const double cpu0 = threadSeconds();
  const int at = static_cast<int>(layout.text().size());
  layout.replace(at, 0, QString(c));
  benchmark::DoNotOptimize(layout.cursorToX(at + 1));
  return threadSeconds() - cpu0;
}

void BM_KeyAtParagraphEndPiecesBesideWholeLayout(benchmark::State& state) {
  const int script = static_cast<int>(state.range(0));
  const QString words = orvek::bench::typedWords(script);
  QPlainTextEdit editor;
  const QTextOption option = editor.document()->defaultTextOption();
  const QFont font = editor.font();
  // The composer's width at a 900 px wide window, about.
  const qreal width = 560;
  double pieces250 = 0, whole250 = 0, pieces2500 = 0, whole2500 = 0;
  int keys250 = 0, keys2500 = 0;
  for (auto _ : state) {
    orvek::PieceTextLayout pieces(font, option);
    pieces.setLineWidth(width);
    QString typed;
    for (int i = 0; i < 2'500; ++i) {
      const QChar c = words[i];
      const double p = pieceKey(pieces, c);
      typed += c;
      const bool near250 = i >= 200 && i < 300;
      const bool near2500 = i >= 2'400;
      // The whole layout only where it is measured (it costs the length of the text at every key).
      if (!near250 && !near2500) continue;
      const double w = wholeKey(typed, font, option, width);
      if (near250) {
        pieces250 += p;
        whole250 += w;
        ++keys250;
      } else {
        pieces2500 += p;
        whole2500 += w;
        ++keys2500;
      }
    }
    benchmark::DoNotOptimize(pieces.lineCount());
  }
  state.counters["pieces_250_ms"] = pieces250 / keys250 * 1e3;
  state.counters["whole_250_ms"] = whole250 / keys250 * 1e3;
  state.counters["pieces_2500_ms"] = pieces2500 / keys2500 * 1e3;
  state.counters["whole_2500_ms"] = whole2500 / keys2500 * 1e3;
  state.counters["growth"] = (pieces2500 / keys2500) / (pieces250 / keys250);
  state.counters["whole_growth"] = (whole2500 / keys2500) / (whole250 / keys250);
  state.counters["pieces_over_whole_2500"] = pieces2500 / whole2500;
}
BENCHMARK(BM_KeyAtParagraphEndPiecesBesideWholeLayout)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// Diff rows of the highlighter benchmark's 10,000-line TypeScript and C++ files (every 40th line edited, so 250
// hunks; edits inside lines, and as a worst case lines replaced by other statements): highlighting, turning events into rows and annotating the chunks, in both layouts, beside the plain
// tokenizer on the same new text (the rows should keep at least 0.9 of its lines per second). Then scrolling a
// 20,000-line file offscreen while another 20,000-line file highlights on the thread pool: the worst frame, and the
// longest main-thread step (a scroll step with its paint and the events it lets through, including the arrival of
// the highlighted rows and showing them).

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QThreadPool>
#include <QtGui/QImage>
#include <QtWidgets/QScrollBar>

#include <algorithm>
#include <vector>

#include "App/DiffViewer/DiffBodyModel.h"
#include "App/DiffViewer/DiffRowList.h"
#include "HighlightSamples.h"
#include "TolverDiffsHighlight/resource_bundle_accessor.h"

namespace {

// How the new text differs from the old one on every 40th line: a comment appended to the line (an edit inside the
// line, as most edits are), or the line replaced by another statement (which can open or close blocks, so the old
// side's tokenizer state differs from the new side's from there on).
enum class Edit { none, appended, replaced };

// The sample repeated to `lines` lines, edited on every 40th line (250 hunks in 10,000 lines).
std::string sampleText(const char* sample, std::size_t lines, Edit edit) {
  std::string text = orvek_bench::repeatToLines(sample, lines) + "\n";
  if (edit == Edit::none) return text;
  std::string out;
  std::size_t i = 0, start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    if (i % 40 != 20) {
      out += line;
    } else if (edit == Edit::appended) {
      out += line + " // changed " + std::to_string(i);
    } else {
      out += "  const changed" + std::to_string(i) + " = compute(" + std::to_string(i) + ");";
    }
    out += '\n';
    start = end + 1;
    ++i;
  }
  return out;
}

struct File {
  const char* scope;
  std::string newText;
  std::shared_ptr<const TolverDiffs::FileDiffMetadata> meta;
};

File makeFile(const char* sample, const char* scope, const char* name, std::size_t lines, Edit edit = Edit::appended) {
  File f{scope, sampleText(sample, lines, edit), nullptr};
  f.meta = std::make_shared<const TolverDiffs::FileDiffMetadata>(
      orvek::makeFileDiffMetadata(name, sampleText(sample, lines, Edit::none), f.newText));
  return f;
}

// 0 TypeScript, 1 C++ (edits appended to lines); 2 TypeScript, 3 C++ (lines replaced).
const File& file(int which) {
  static const File files[] = {
      makeFile(orvek_bench::kTypeScriptSample, "source.ts", "bench.ts", 10000),
      makeFile(orvek_bench::kCppSample, "source.cpp", "bench.cpp", 10000),
      makeFile(orvek_bench::kTypeScriptSample, "source.ts", "bench.ts", 10000, Edit::replaced),
      makeFile(orvek_bench::kCppSample, "source.cpp", "bench.cpp", 10000, Edit::replaced),
  };
  return files[which];
}

orvek::DiffBodyInputs inputsFor(const File& f, orvek::TolverDiffLayout layout) {
  orvek::DiffBodyInputs in;
  in.meta = f.meta;
  in.registry = TolverDiffsHighlight::sharedGrammarRegistry();
  in.theme = TolverDiffsHighlight::sharedTheme("github-light");
  in.entryID = "file:" + f.meta->name;
  in.layout = layout;
  in.expandUnchanged = true;  // every line of the file becomes a row
  return in;
}

void BM_Tokenizer(benchmark::State& state, int which) {
  auto grammar = TolverDiffsHighlight::sharedGrammarRegistry()->compiledGrammar(file(which).scope);
  if (!grammar) {
    state.SkipWithError("grammar missing");
    return;
  }
  std::size_t lines = 0;
  for (auto _ : state) {
    auto tokens = grammar->tokenizeLines(file(which).newText);
    lines += tokens.size();
    benchmark::DoNotOptimize(tokens);
  }
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
}

void BM_Rows(benchmark::State& state, int which, orvek::TolverDiffLayout layout) {
  const auto inputs = inputsFor(file(which), layout);
  std::size_t lines = 0;
  std::size_t rows = 0;
  for (auto _ : state) {
    auto built = orvek::computeRowsNow(inputs);
    lines += 10000;
    rows = built.size();
    benchmark::DoNotOptimize(built);
  }
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_ScrollWhileHighlighting(benchmark::State& state, orvek::TolverDiffLayout layout) {
  const File shown = makeFile(orvek_bench::kTypeScriptSample, "source.ts", "shown.ts", 20000);
  const File next = makeFile(orvek_bench::kCppSample, "source.cpp", "next.cpp", 20000);
  const auto shownInputs = inputsFor(shown, layout);
  auto rows = std::make_shared<const orvek::AnnotatedRows>(orvek::computeRowsNow(shownInputs));
  const bool split = layout == orvek::TolverDiffLayout::split;
  orvek::DiffRowList list;
  list.resize(1000, 720);
  list.show();
  const auto contentOf = [&](const orvek::SharedRows& r, const std::string& entry) {
    return orvek::DiffRowListContent{r, entry, entry, layout, split ? orvek::lineNumberDigits(*r) : 1,
                                     split ? orvek::splitShareForRows(*r) : orvek::SplitShare::even, {}, {}};
  };
  orvek::MinimapModel minimap;
  list.setMinimap(&minimap);
  double worstFrame = 0, worstStep = 0, worstEvents = 0, swap = 0, arrival = 0;
  int frames = 0;
  std::vector<double> frameTimes, stepTimes;
  const auto rowCache = std::make_shared<orvek::RowCache>();
  auto nextInputs = inputsFor(next, layout);
  nextInputs.rowCache = rowCache;
  for (auto _ : state) {
    rowCache->clear();
    list.setContent(contentOf(rows, "file:shown.ts"));
    orvek::DiffBodyModel body(nextInputs, &minimap);
    body.evaluate();  // the other file highlights on the thread pool meanwhile
    bool swapped = false;
    auto* bar = list.verticalScrollBar();
    int y = 0;
    // Scroll down and back up until the other file's rows have arrived and been shown, at least one sweep.
    for (int step = 0; !swapped || step < 2 * bar->maximum() / (bar->pageStep() / 3); ++step) {
      QElapsedTimer t;
      t.start();
      y += bar->pageStep() / 3;
      if (y > bar->maximum()) y = 0;
      bar->setValue(y);
      QElapsedTimer f;
      f.start();
      list.viewport()->repaint();  // the frame, painted at once as the window system would
      const double frameMs = static_cast<double>(f.nsecsElapsed()) / 1e6;
      worstFrame = std::max(worstFrame, frameMs);
      frameTimes.push_back(frameMs);
      QElapsedTimer e;
      e.start();
      const bool had = body.rows() != nullptr;
      QCoreApplication::processEvents();
      const double events = static_cast<double>(e.nsecsElapsed()) / 1e6;
      if (!had && body.rows()) arrival = events; else worstEvents = std::max(worstEvents, events);
      if (!swapped && body.rows()) {
        QElapsedTimer sw;
        sw.start();
        list.setContent(contentOf(body.rows(), "file:next.cpp"));
        swapped = true;
        swap = static_cast<double>(sw.nsecsElapsed()) / 1e6;
      }
      const double stepMs = static_cast<double>(t.nsecsElapsed()) / 1e6;
      worstStep = std::max(worstStep, stepMs);
      stepTimes.push_back(stepMs);
      ++frames;
    }
  }
  state.counters["worst_frame_ms"] = worstFrame;
  state.counters["worst_main_step_ms"] = worstStep;
  state.counters["frames"] = frames;
  // On a loaded machine single frames stall for the scheduler; the 99th percentiles show the steady cost.
  const auto p99 = [](std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(static_cast<double>(v.size() - 1) * 0.99)];
  };
  state.counters["p99_frame_ms"] = p99(frameTimes);
  state.counters["p99_main_step_ms"] = p99(stepTimes);
  state.counters["worst_events_ms"] = worstEvents;
  state.counters["show_rows_ms"] = swap;
  state.counters["arrival_ms"] = arrival;
}

}  // namespace

BENCHMARK_CAPTURE(BM_Tokenizer, typescript_10k, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Rows, typescript_10k_unified, 0, orvek::TolverDiffLayout::unified)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Rows, typescript_10k_split, 0, orvek::TolverDiffLayout::split)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tokenizer, cpp_10k, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Rows, cpp_10k_unified, 1, orvek::TolverDiffLayout::unified)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Rows, cpp_10k_split, 1, orvek::TolverDiffLayout::split)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Rows, typescript_10k_replaced_unified, 2, orvek::TolverDiffLayout::unified)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Rows, cpp_10k_replaced_unified, 3, orvek::TolverDiffLayout::unified)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScrollWhileHighlighting, unified, orvek::TolverDiffLayout::unified)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScrollWhileHighlighting, split, orvek::TolverDiffLayout::split)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

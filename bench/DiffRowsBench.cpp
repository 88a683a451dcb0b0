// Diff rows of 10,000-line files: highlighting, turning events into rows and annotating the chunks, in both layouts,
// beside the plain tokenizer on the same new text (the rows should keep at least 0.9 of its lines per second); and
// scrolling a 20,000-row list offscreen, reporting the worst paint of a sweep over the whole file.

#include <benchmark/benchmark.h>

#include <QtCore/QElapsedTimer>
#include <QtGui/QImage>
#include <QtWidgets/QScrollBar>

#include <sstream>

#include "App/DiffViewer/DiffBodyModel.h"
#include "App/DiffViewer/DiffRowList.h"
#include "TolverDiffsHighlight/resource_bundle_accessor.h"

namespace {

const char* kSample = R"TS(
import type { Config, Logger } from "./types";

/** Options that control how a batch of jobs runs. */
export interface RunOptions<T extends object = {}> {
  readonly retries: number;
  timeoutMs?: number;
  tags: Array<string>;
  payload: T | null;
}

enum Status { Idle = 0, Running = 1, Done = 2, Failed = -1 }

const DEFAULT_OPTIONS: RunOptions = { retries: 3, timeoutMs: 30_000, tags: ["default"], payload: null };

export abstract class Job<TResult> {
  protected status: Status = Status.Idle;
  private static counter = 0;
  constructor(public readonly name: string, private logger?: Logger) {
    Job.counter += 1;
  }

  abstract execute(signal: AbortSignal): Promise<TResult>;

  async run(options: Partial<RunOptions> = {}): Promise<TResult | undefined> {
    const merged = { ...DEFAULT_OPTIONS, ...options };
    for (let attempt = 0; attempt <= merged.retries; attempt++) {
      const controller = new AbortController();
      const timer = setTimeout(() => controller.abort(), merged.timeoutMs ?? 1000);
      try {
        this.status = Status.Running;
        const result = await this.execute(controller.signal);
        this.status = Status.Done;
        return result;
      } catch (err: unknown) {
        this.logger?.warn(`job ${this.name} failed (attempt ${attempt + 1}): ${String(err)}`);
        if (err instanceof TypeError && /fatal/i.test(err.message)) break;
      } finally {
        clearTimeout(timer);
      }
    }
    this.status = Status.Failed;
    return undefined;
  }
}

export function parseConfig(text: string): Config {
  const raw = JSON.parse(text) as Record<string, unknown>;
  const entries = Object.entries(raw).filter(([key, value]) => key.length > 0 && value !== undefined);
  return Object.fromEntries(entries.map(([k, v]) => [k.toLowerCase(), typeof v === "number" ? v * 2 : v])) as Config;
}

export const loadConfig = async (path: string): Promise<Config> => parseConfig(await readFile(path, "utf8"));

/* A block comment that spans
   two lines. */
type Handler = (event: { type: "start" | "stop"; at: Date }) => void;
const handlers = new Map<string, Handler[]>();
export default handlers;
)TS";

std::string repeatLines(std::size_t lines, bool edited) {
  std::vector<std::string> pieces;
  std::istringstream in{std::string(kSample)};
  std::string line;
  while (std::getline(in, line)) pieces.push_back(line);
  std::string out;
  for (std::size_t i = 0; i < lines; ++i) {
    // Every 40th line differs in the edited text, so the file has 250 hunks.
    out += edited && i % 40 == 20 ? "  const changed" + std::to_string(i) + " = compute(" + std::to_string(i) + ");"
                                  : pieces[i % pieces.size()];
    out += '\n';
  }
  return out;
}

struct Files {
  std::string oldText = repeatLines(10000, false);
  std::string newText = repeatLines(10000, true);
  std::shared_ptr<const TolverDiffs::FileDiffMetadata> meta = std::make_shared<const TolverDiffs::FileDiffMetadata>(
      orvek::makeFileDiffMetadata("bench.ts", oldText, newText));
};

Files& files() {
  static Files f;
  return f;
}

orvek::DiffBodyInputs inputsFor(orvek::TolverDiffLayout layout) {
  orvek::DiffBodyInputs in;
  in.meta = files().meta;
  in.registry = TolverDiffsHighlight::sharedGrammarRegistry();
  in.theme = TolverDiffsHighlight::sharedTheme("github-light");
  in.entryID = "file:bench.ts";
  in.layout = layout;
  in.expandUnchanged = true;
  return in;
}

void BM_TokenizerBaseline(benchmark::State& state) {
  auto grammar = TolverDiffsHighlight::sharedGrammarRegistry()->compiledGrammar("source.ts");
  if (!grammar) {
    state.SkipWithError("grammar missing");
    return;
  }
  std::size_t lines = 0;
  for (auto _ : state) {
    auto tokens = grammar->tokenizeLines(files().newText);
    lines += tokens.size();
    benchmark::DoNotOptimize(tokens);
  }
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
}

void BM_Rows(benchmark::State& state, orvek::TolverDiffLayout layout) {
  const auto inputs = inputsFor(layout);
  std::size_t lines = 0;
  for (auto _ : state) {
    auto rows = orvek::computeRowsNow(inputs);
    lines += 10000;
    benchmark::DoNotOptimize(rows);
  }
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
}

void BM_ScrollRows(benchmark::State& state) {
  auto rows = std::make_shared<orvek::AnnotatedRows>();
  auto unified = orvek::computeRowsNow(inputsFor(orvek::TolverDiffLayout::unified));
  while (rows->size() < 20000) rows->insert(rows->end(), unified.begin(), unified.end());
  rows->erase(rows->begin() + 20000, rows->end());
  orvek::DiffRowList list;
  list.resize(900, 700);
  list.show();
  list.setContent({rows, "file:bench.ts", "bench.ts", orvek::TolverDiffLayout::unified, 1, orvek::SplitShare::even, {}, {}});
  double worst = 0;
  QImage frame(list.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    auto* bar = list.verticalScrollBar();
    for (int y = 0; y < bar->maximum(); y += bar->pageStep() / 2) {
      bar->setValue(y);
      QElapsedTimer t;
      t.start();
      list.viewport()->render(&frame);
      benchmark::DoNotOptimize(list.paintedRows().size());
      worst = std::max(worst, static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
  }
  state.counters["worst_frame_ms"] = worst;
  state.counters["rows_painted"] = static_cast<double>(list.paintedRows().size());
}

}  // namespace

BENCHMARK(BM_TokenizerBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Rows, unified, orvek::TolverDiffLayout::unified)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Rows, split, orvek::TolverDiffLayout::split)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollRows)->Iterations(1)->Unit(benchmark::kMillisecond);

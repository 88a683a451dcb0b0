// Markdown parse throughput on real Markdown: every Markdown document that the set-up's packages ship under
// /usr/share/doc (Node.js, espeak-ng, Google Benchmark, OpenSSL, git; bench/RealCorpus.h), each once. Our engine
// (fence split, block parse, and the inline render of every inline piece) runs side by side with md4c parsing the
// same documents to empty callbacks, pass by pass in one run, the documents one by one and then joined into one text;
// each reports MB/s, and the ratios are printed at the end. A second benchmark appends to a 20,000-character streaming reply and prewarms the new version from the
// streaming cache, as every streamed update does. The third feeds texts built against the parser's linear paths at
// sizes: 64 KB, 768 KB and 4 MB of blocks, 4, 16 and 64 KB of inline text (a view
// renders at most the head of a long paragraph, under 64 KB); a throughput that falls with the size shows a super-linear
// case, and the smallest and largest figures of each text are printed at the end. A block text is parsed as the app
// parses it, with the process's allocator (mimalloc) as it is set up there.

#include <benchmark/benchmark.h>
#include <md4c.h>

#include <QtGui/QGuiApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "App/Markdown/MarkdownBlock.h"
#include "App/Markdown/MarkdownCaches.h"
#include "App/Markdown/MarkdownInline.h"
#include "Platform/Scheduler.h"
#include "RealCorpus.h"

namespace {

// Real Markdown, each document once: what the set-up's packages ship under /usr/share/doc (bench/RealCorpus.h).
const std::vector<std::string>& corpus() { return orvek::bench::markdownDocuments(); }

// Everything a view needs of one text: segments, blocks, and the attributed text of every inline piece.
std::size_t parseOurs(const std::string& text) {
  std::size_t runs = 0;
  for (const auto& segment : orvek::FormattedTextSegment::split(text)) {
    if (segment.isCode) continue;
    const auto blocks = orvek::MarkdownBlock::parseResolved(segment.content);
    for (std::size_t j = 0; j < blocks.size(); ++j) {
      for (const auto& [id, piece] : blocks[j].inlineTexts(static_cast<std::int64_t>(j))) {
        runs += orvek::MarkdownInline::render(piece).runs.size();
      }
    }
  }
  return runs;
}

int ignoreBlock(MD_BLOCKTYPE, void*, void*) { return 0; }
int ignoreSpan(MD_SPANTYPE, void*, void*) { return 0; }
int countText(MD_TEXTTYPE, const MD_CHAR*, MD_SIZE, void* user) {
  ++*static_cast<std::size_t*>(user);
  return 0;
}

double g_oursSeparateMBs = 0, g_md4cSeparateMBs = 0;  // the documents one by one
double g_oursJoinedMBs = 0, g_md4cJoinedMBs = 0;      // the documents as one text

// Our parse and md4c's over the whole corpus, alternating pass by pass in this one run (so both meet the same
// machine), five passes each; the median of each side's throughput and their ratio are the figures. A pass that
// produced nothing (no runs, no texts) is an error.
// With the argument 1, the documents are read as one text, joined by blank lines.
void BM_ParseSideBySide(benchmark::State& state) {
  static const std::vector<std::string> joined = [] {
    std::string all;
    for (const auto& d : corpus()) {
      if (!all.empty()) all += "\n\n";
      all += d;
    }
    return std::vector<std::string>{all};
  }();
  const bool concatenated = state.range(0) != 0;
  const auto& docs = concatenated ? joined : corpus();
  if (corpus().empty()) {
    state.SkipWithError("no Markdown under /usr/share/doc (run scripts/install-deps.sh)");
    return;
  }
  MD_PARSER parser{};
  parser.abi_version = 0;
  parser.flags = MD_DIALECT_GITHUB;
  parser.enter_block = ignoreBlock;
  parser.leave_block = ignoreBlock;
  parser.enter_span = ignoreSpan;
  parser.leave_span = ignoreSpan;
  parser.text = countText;
  double bytes = 0;
  for (const auto& d : docs) bytes += static_cast<double>(d.size());
  const double megabytes = bytes / 1e6;
  std::vector<double> ours, theirs;
  auto seconds = [](auto&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  for (auto _ : state) {
    for (int pass = 0; pass < 10; ++pass) {
      std::size_t runs = 0, texts = 0;
      if (pass % 2 == 0) {
        ours.push_back(megabytes / seconds([&] { for (const auto& d : docs) runs += parseOurs(d); }));
        if (runs == 0) state.SkipWithError("our parse produced no runs");
      } else {
        theirs.push_back(megabytes / seconds([&] {
          for (const auto& d : docs) md_parse(d.data(), static_cast<MD_SIZE>(d.size()), &parser, &texts);
        }));
        if (texts == 0) state.SkipWithError("md4c produced no texts");
      }
    }
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  double& g_oursMBs = concatenated ? g_oursJoinedMBs : g_oursSeparateMBs;
  double& g_md4cMBs = concatenated ? g_md4cJoinedMBs : g_md4cSeparateMBs;
  g_oursMBs = median(ours);
  g_md4cMBs = median(theirs);
  state.counters["documents"] = static_cast<double>(docs.size());
  state.counters["corpus_MB"] = megabytes;
  state.counters["ours_MBs"] = g_oursMBs;
  state.counters["md4c_MBs"] = g_md4cMBs;
  state.counters["ratio"] = g_md4cMBs > 0 ? g_oursMBs / g_md4cMBs : 0;
}

// A 20,000-character reply cut from the corpus, one append of a few characters, and the prewarm of the new version
// under its own streaming key (every level misses, as the key holds the new length).
void BM_StreamedAppend(benchmark::State& state) {
  orvek::MarkdownCaches caches(platform::Scheduler::shared(),
                              [](std::string_view text, bool) { return 7.0 * static_cast<double>(text.size()); });
  std::string base;
  for (const auto& d : corpus()) {
    base += d;
    if (base.size() > 40000) break;
  }
  // 20,000 characters of README text (ASCII in the first part of the corpus).
  base = base.substr(0, 20000);
  std::int64_t tick = 0;
  for (auto _ : state) {
    ++tick;
    const std::string text = base + " more streamed words " + std::to_string(tick);
    const std::string key = orvek::MarkdownCaches::streamingKey("c", tick, static_cast<std::int64_t>(text.size()));
    caches.prewarm(text, std::string_view(key));
  }
}

// One repeated unit per text, or a head and a tail that meet in the middle. Inline texts go straight to the inline
// render, since a view draws only the head of a long paragraph.
struct Adversarial {
  const char* name;
  bool inlineText;
  std::string unit;
  std::string head;  // when set, the first half is head repeated and the second half one run of `tail`
  char tail = 0;
  std::string prefix = {};  // written once before the rest
};

const std::vector<Adversarial>& adversarialTexts() {
  static const std::vector<Adversarial> texts = {
      {"unclosed brackets around images", false, "[ ![a](b) [[![c](d)](", "", 0},
      {"link-wrapped images", false, "[![a](b.svg)](https://c) ![d](e) `x` ", "", 0},
      {"backtick runs among images", false, "![a](b) ` `` ``` \\` ", "", 0},
      {"addresses without an end", true, "a.b@c_d www.(www.x_y @ x@y. https://x.org/a)))))) <a@b.co ", "", 0},
      {"links, then one long e-mail domain", true, "", "https://x.org/p www.x.org a@b.co ", 'b'},
      {"raw HTML among addresses", true, "<img src=\"https://x.org/a.svg\"> <a b=\"www.x.org <!-- x@y.org ", "", 0},
      {"fences in quotes", false, "> ````\n> ```\n>> ~~~\n```\n> x\n", "", 0},
      {"indented code and blank runs", false, "- a\n\n      b\n\n\n\n    c\n\t\n", "", 0},
      {"fences inside lines", false, "a ``` b ```` c `` ~~~ d\n", "", 0},
      {"setext lines and rules", false, "a\n---\n- - -\nb\n===\n1) c\n   d | e\n", "", 0},
      {"paragraphs of images", false, "![a](b) c\n\n", "", 0},
      {"nested brackets and a reference", false, "", "[", ']', "[a]: b\n\n"},
      {"one-line paragraphs", false, "a b\n\n", "", 0},
      {"rule lines", false, "---\n", "", 0},
  };
  return texts;
}

std::string adversarialText(const Adversarial& a, std::size_t bytes) {
  std::string text = a.prefix;
  text.reserve(bytes + 64);
  if (a.head.empty()) {
    while (text.size() < bytes) text += a.unit;
    return text;
  }
  while (text.size() < bytes / 2) text += a.head;
  text += "x@";
  text.append(bytes - text.size(), a.tail);
  return text;
}

std::map<std::string, std::map<std::int64_t, double>> g_adversarialMBs;

void BM_Adversarial(benchmark::State& state, std::size_t index) {
  const Adversarial& kind = adversarialTexts()[index];
  const std::string text = adversarialText(kind, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    if (kind.inlineText) {
      benchmark::DoNotOptimize(orvek::MarkdownInline::render(text).runs.size());
    } else {
      benchmark::DoNotOptimize(parseOurs(text));
    }
  }
  const double bytes = static_cast<double>(text.size()) * static_cast<double>(state.iterations());
  state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_ParseSideBySide)->ArgName("joined")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_StreamedAppend)->Unit(benchmark::kMicrosecond);

// Records each throughput benchmark's MB/s so the ratio can be printed after the run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      auto it = run.counters.find("MB/s");
      if (it == run.counters.end()) continue;
      // With repetitions, only the median stands for the run (mean, stddev and cv rows carry other numbers).
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      const std::string name = run.benchmark_name();
      if (name.rfind("BM_Adversarial/", 0) == 0) {
        const std::size_t slash = name.rfind('/');
        g_adversarialMBs[name.substr(15, slash - 15)][std::stoll(name.substr(slash + 1))] = it->second.value;
      }
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Fonts are not needed, but the table measurement looks for a GUI application.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // The prewarms here run on the main thread on purpose; their audit lines would drown the report.
  qputenv("QT_LOGGING_RULES", "dev.orvek.app.perf*=false");
  QGuiApplication app(argc, argv);
  for (std::size_t k = 0; k < adversarialTexts().size(); ++k) {
    const bool inlineText = adversarialTexts()[k].inlineText;
    benchmark::RegisterBenchmark(("BM_Adversarial/" + std::to_string(k)).c_str(), BM_Adversarial, k)
                    ->Arg(inlineText ? 4 << 10 : 64 << 10)
                    ->Arg(inlineText ? 16 << 10 : 768 << 10)
                    ->Arg(inlineText ? 64 << 10 : 4 << 20)
                    ->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (g_oursSeparateMBs > 0 && g_md4cSeparateMBs > 0) {
    std::printf("documents one by one: ours %.1f MB/s, md4c %.1f MB/s, ratio %.2f (goal >= 0.75)\n", g_oursSeparateMBs,
                g_md4cSeparateMBs, g_oursSeparateMBs / g_md4cSeparateMBs);
  }
  if (g_oursJoinedMBs > 0 && g_md4cJoinedMBs > 0) {
    std::printf("documents as one text: ours %.1f MB/s, md4c %.1f MB/s, ratio %.2f (goal >= 0.75)\n", g_oursJoinedMBs,
                g_md4cJoinedMBs, g_oursJoinedMBs / g_md4cJoinedMBs);
  }
  for (const auto& [index, bySize] : g_adversarialMBs) {
    if (bySize.size() < 2) continue;
    const double small = bySize.begin()->second;
    const double large = bySize.rbegin()->second;
    std::printf("adversarial %-36s %7.1f MB/s at %4lld KB, %7.1f MB/s at %4lld KB (%.2f)\n",
                adversarialTexts()[std::stoul(index)].name, small, static_cast<long long>(bySize.begin()->first >> 10),
                large, static_cast<long long>(bySize.rbegin()->first >> 10), large / small);
  }
  benchmark::Shutdown();
  return 0;
}

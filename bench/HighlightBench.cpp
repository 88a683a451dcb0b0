// Tokenizes a 10,000-line TypeScript file and a 10,000-line C++ file with the shipped grammars, and compares speed
// and tokens with the reference TextMate engine on node (bench/HighlightPeer, installed by its setup.sh).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "TolverDiffsHighlight/CompiledGrammar.h"
#include "TolverDiffsHighlight/Grammar.h"
#include "TolverDiffsHighlight/resource_bundle_accessor.h"

using namespace TolverDiffsHighlight;

namespace {

const char* kTypeScriptSample = R"TS(import { readFile } from "node:fs/promises";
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

const char* kCppSample = R"CPP(#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#define CHECK(cond) do { if (!(cond)) { report(#cond, __FILE__, __LINE__); } } while (0)

namespace demo::detail {

/// A small cache with least-recently-used eviction.
template <typename Key, typename Value, std::size_t Capacity = 64>
class LruCache {
 public:
  using Entry = std::pair<Key, Value>;

  explicit LruCache(std::size_t capacity = Capacity) : capacity_(capacity) {}
  ~LruCache() = default;

  [[nodiscard]] const Value* find(const Key& key) const noexcept {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == key; });
    return it == entries_.end() ? nullptr : &it->second;
  }

  void insert(Key key, Value value) {
    if (entries_.size() >= capacity_) {
      entries_.erase(entries_.begin());
    }
    entries_.emplace_back(std::move(key), std::move(value));
  }

 private:
  std::size_t capacity_ = 0;
  std::vector<Entry> entries_;
};

struct Point { double x = 0.0, y = 0.0; };

inline double dot(const Point& a, const Point& b) { return a.x * b.x + a.y * b.y; }

}  // namespace demo::detail

static int report(const char* what, const char* file, int line) {
  std::fprintf(stderr, "check failed: %s at %s:%d\n", what, file, line);
  return -1;
}

int main(int argc, char** argv) {
  demo::detail::LruCache<std::string, int> cache(16);
  for (int i = 0; i < argc; ++i) {
    cache.insert(argv[i], i * 0x10 + 'a');
  }
  const auto* hit = cache.find("main");
  CHECK(hit == nullptr || *hit >= 0);
  /* Multi-line comment
     continues here */
  std::uint64_t total = 0ULL;
  for (auto v : {1, 2, 3}) total += static_cast<std::uint64_t>(v) << 2;
  return total > 100 ? 1 : 0;
}
)CPP";

std::string repeatToLines(const char* sample, std::size_t lines) {
  std::vector<std::string> pieces;
  std::string s(sample);
  std::istringstream in(s);
  std::string line;
  while (std::getline(in, line)) pieces.push_back(line);
  std::string out;
  for (std::size_t i = 0; i < lines; ++i) {
    out += pieces[i % pieces.size()];
    if (i + 1 < lines) out += '\n';
  }
  return out;
}

struct Case {
  const char* label;
  const char* scope;
  std::string text;
  std::filesystem::path file;
};

std::vector<Case>& cases() {
  static std::vector<Case> all = [] {
    std::vector<Case> v{{"TypeScript", "source.ts", repeatToLines(kTypeScriptSample, 10000), {}},
                        {"C++", "source.cpp", repeatToLines(kCppSample, 10000), {}}};
    auto dir = std::filesystem::temp_directory_path() / "orvek-highlight-bench";
    std::filesystem::create_directories(dir);
    for (auto& c : v) {
      c.file = dir / (std::string(c.scope) + ".txt");
      std::ofstream(c.file, std::ios::binary) << c.text;
    }
    return v;
  }();
  return all;
}

std::vector<std::vector<Token>> tokenizeOnce(CompiledGrammar& grammar, const std::string& text) {
  return grammar.tokenizeLines(text);
}

std::string runCommand(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

void compareWithPeer() {
  const std::string peerDir = ORVEK_HIGHLIGHT_PEER_DIR;
  if (std::system(("bash '" + peerDir + "/setup.sh' >/dev/null 2>&1").c_str()) != 0) {
    std::cout << "reference engine not available (bench/HighlightPeer/setup.sh failed); comparison skipped\n";
    return;
  }
  auto registry = sharedGrammarRegistry();
  for (auto& c : cases()) {
    auto grammar = registry->compiledGrammar(c.scope);
    if (!grammar) {
      std::cout << c.label << ": grammar " << c.scope << " missing\n";
      continue;
    }
    tokenizeOnce(*grammar, c.text);  // warm-up: compiles every scanner the file needs
    double best = 1e30;
    std::vector<std::vector<Token>> tokens;
    for (int r = 0; r < 3; ++r) {
      auto t0 = std::chrono::steady_clock::now();
      tokens = tokenizeOnce(*grammar, c.text);
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    const double nativeLps = static_cast<double>(tokens.size()) / best;

    std::string samples;
    std::vector<std::size_t> sampleLines;
    for (std::size_t i = 0; i < tokens.size(); i += 37) {
      sampleLines.push_back(i);
      samples += (samples.empty() ? "" : ",") + std::to_string(i);
    }
    std::string cmd = "node '" + peerDir + "/peer.js' '" + BundledResources::grammarsDirectory().string() + "' " +
                      c.scope + " '" + c.file.string() + "' " + samples;
    std::string out = runCommand(cmd);
    boost::json::error_code ec;
    auto v = boost::json::parse(out, ec);
    if (ec || !v.is_object()) {
      std::cout << c.label << ": reference engine gave no result\n";
      continue;
    }
    const double peerLps = v.at("linesPerSecond").to_number<double>();
    std::size_t same = 0;
    std::size_t differ = 0;
    const auto& peerSamples = v.at("samples").as_object();
    for (std::size_t line : sampleLines) {
      const auto* p = peerSamples.if_contains(std::to_string(line));
      if (!p) continue;
      std::vector<Token> theirs;
      for (const auto& t : p->as_array()) {
        Token tok;
        tok.startIndex = t.as_array()[0].to_number<std::int64_t>();
        tok.endIndex = t.as_array()[1].to_number<std::int64_t>();
        for (const auto& s : t.as_array()[2].as_array()) tok.scopes.emplace_back(s.as_string());
        theirs.push_back(std::move(tok));
      }
      if (theirs == tokens[line]) {
        ++same;
      } else {
        if (differ < 3) {
          std::cout << "  differs at line " << line << ":\n";
          for (const auto& t : tokens[line]) {
            std::cout << "    ours   " << t.startIndex << "-" << t.endIndex;
            for (const auto& s : t.scopes) std::cout << ' ' << s;
            std::cout << '\n';
          }
          for (const auto& t : theirs) {
            std::cout << "    theirs " << t.startIndex << "-" << t.endIndex;
            for (const auto& s : t.scopes) std::cout << ' ' << s;
            std::cout << '\n';
          }
        }
        ++differ;
      }
    }
    std::printf("%-10s native %10.0f lines/s   reference %10.0f lines/s   ratio %.2fx   sample lines same %zu/%zu\n",
                c.label, nativeLps, peerLps, nativeLps / peerLps, same, same + differ);
  }
}

void BM_Tokenize(benchmark::State& state, std::size_t which) {
  auto& c = cases()[which];
  auto grammar = sharedGrammarRegistry()->compiledGrammar(c.scope);
  if (!grammar) {
    state.SkipWithError("grammar missing");
    return;
  }
  tokenizeOnce(*grammar, c.text);
  std::size_t lines = 0;
  for (auto _ : state) {
    auto tokens = tokenizeOnce(*grammar, c.text);
    lines += tokens.size();
    benchmark::DoNotOptimize(tokens);
  }
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK_CAPTURE(BM_Tokenize, typescript_10k, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tokenize, cpp_10k, 1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!std::getenv("ORVEK_HIGHLIGHT_NO_PEER")) compareWithPeer();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

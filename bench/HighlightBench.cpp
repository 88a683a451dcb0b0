// Tokenizes a 10,000-line TypeScript file, a 10,000-line C++ file and a 1,800-line JSON schema with the shipped
// grammars, and sixteen real files that the set-up's Debian packages install (C and C++ headers, Python's standard
// library, npm's JavaScript, JSON data, a shell script, a style sheet and a Markdown document), and compares speed
// and tokens with the reference TextMate engine on node (bench/HighlightPeer, installed by its setup.sh); the goal is
// at least twice its speed on every real file, with the same tokens. Also tokenizes JSON arrays nested 10,000 levels
// deep, on one line and one level per line, and reports the peak heap that each run holds.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <malloc.h>

#include <atomic>
#include <new>

#include <boost/json.hpp>

#include "HighlightSamples.h"
#include "TolverDiffsHighlight/CompiledGrammar.h"
#include "TolverDiffsHighlight/Grammar.h"
#include "TolverDiffsHighlight/resource_bundle_accessor.h"

using namespace TolverDiffsHighlight;
using orvek_bench::kCppSample;
using orvek_bench::kTypeScriptSample;
using orvek_bench::repeatToLines;

// Heap bytes allocated minus bytes freed while counting is on, and the peak of that sum, kept by the replaced global
// allocation functions below. Counting is switched on only around the runs that report memory, so the other runs
// pay one relaxed load per allocation.
namespace {
std::atomic<bool> gCounting{false};
std::atomic<std::int64_t> gLiveBytes{0};
std::atomic<std::int64_t> gPeakBytes{0};

void* countedAlloc(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p || !gCounting.load(std::memory_order_relaxed)) return p;
  const auto bytes = static_cast<std::int64_t>(malloc_usable_size(p));
  const std::int64_t live = gLiveBytes.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  std::int64_t peak = gPeakBytes.load(std::memory_order_relaxed);
  while (live > peak && !gPeakBytes.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
  return p;
}

void countedFree(void* p) noexcept {
  if (!p) return;
  if (gCounting.load(std::memory_order_relaxed))
    gLiveBytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}

void* countedAllocOrThrow(std::size_t size) {
  if (void* p = countedAlloc(size)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return countedAllocOrThrow(size); }
void* operator new[](std::size_t size) { return countedAllocOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return countedAlloc(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return countedAlloc(size); }
void operator delete(void* p) noexcept { countedFree(p); }
void operator delete[](void* p) noexcept { countedFree(p); }
void operator delete(void* p, std::size_t) noexcept { countedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { countedFree(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { countedFree(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { countedFree(p); }

namespace {

// A JSON schema of about 1,800 lines, pretty-printed with two-space indents: definitions of objects whose
// properties have types, descriptions with escapes, formats, bounds, enumerations, defaults and references.
std::string jsonSchemaSample() {
  std::ostringstream o;
  o << "{\n  \"$schema\": \"http://json-schema.org/draft-07/schema#\",\n"
    << "  \"$id\": \"https://example.invalid/schemas/workspace.json\",\n"
    << "  \"title\": \"Workspace settings\",\n  \"type\": \"object\",\n  \"definitions\": {\n";
  const char* types[] = {"string", "integer", "number", "boolean", "array", "object"};
  const int definitions = 35;
  for (int d = 0; d < definitions; ++d) {
    o << "    \"definition" << d << "\": {\n"
      << "      \"type\": \"object\",\n"
      << "      \"description\": \"Settings of group " << d << " \\u2014 see \\\"docs/group" << d
      << ".md\\\" for details.\\nApplies to every workspace.\",\n"
      << "      \"additionalProperties\": " << (d % 2 ? "false" : "true") << ",\n"
      << "      \"required\": [\"name" << d << "\", \"enabled" << d << "\"],\n"
      << "      \"properties\": {\n";
    const int properties = 6;
    for (int p = 0; p < properties; ++p) {
      const char* type = types[(d + p) % 6];
      o << "        \"property" << d << "_" << p << "\": {\n"
        << "          \"type\": \"" << type << "\",\n"
        << "          \"description\": \"Property " << p << " of group " << d << " (tab:\\t, path: C:\\\\work).\",\n";
      switch ((d + p) % 6) {
        case 0:
          o << "          \"format\": \"uri\",\n          \"pattern\": \"^https?://[a-z0-9.-]+(/.*)?$\",\n"
            << "          \"default\": \"https://example.invalid/" << d << "\"\n";
          break;
        case 1:
          o << "          \"minimum\": -" << p << ",\n          \"maximum\": " << 1000 * (d + 1) << ",\n"
            << "          \"default\": " << d * 7 << "\n";
          break;
        case 2:
          o << "          \"minimum\": 0.5,\n          \"exclusiveMaximum\": 1.5e3,\n"
            << "          \"multipleOf\": 0.25,\n          \"default\": " << d << ".75\n";
          break;
        case 3:
          o << "          \"default\": " << (p % 2 ? "true" : "false") << "\n";
          break;
        case 4:
          o << "          \"items\": {\n            \"enum\": [\"alpha\", \"beta\", \"gamma\", null, 42],\n"
            << "            \"examples\": [[1, 2], [3, [4, 5]], {\"nested\": {\"deeper\": [true, false]}}]\n"
            << "          },\n          \"minItems\": 1,\n          \"uniqueItems\": true\n";
          break;
        default:
          o << "          \"$ref\": \"#/definitions/definition" << (d + 1) % definitions << "\",\n"
            << "          \"default\": {}\n";
          break;
      }
      o << "        }" << (p + 1 < properties ? "," : "") << "\n";
    }
    o << "      }\n    }" << (d + 1 < definitions ? "," : "") << "\n";
  }
  o << "  },\n  \"properties\": {\n";
  for (int d = 0; d < definitions; ++d) {
    o << "    \"group" << d << "\": { \"$ref\": \"#/definitions/definition" << d << "\" }"
      << (d + 1 < definitions ? "," : "") << "\n";
  }
  o << "  }\n}\n";
  return o.str();
}

// A JSON array nested `levels` deep with a number at the bottom: on one line, or one bracket per line.
std::string deeplyNestedJson(std::size_t levels, bool onePerLine) {
  std::string out;
  const char sep = onePerLine ? '\n' : ' ';
  for (std::size_t i = 0; i < levels; ++i) {
    out += '[';
    if (onePerLine) out += sep;
  }
  out += "1";
  for (std::size_t i = 0; i < levels; ++i) {
    if (onePerLine) out += sep;
    out += ']';
  }
  return out;
}

struct Case {
  std::string label;
  const char* scope;
  std::string text;
  std::filesystem::path file;
};

std::vector<Case>& cases() {
  static std::vector<Case> all = [] {
    std::vector<Case> v{{"TypeScript", "source.ts", repeatToLines(kTypeScriptSample, 10000), {}},
                        {"C++", "source.cpp", repeatToLines(kCppSample, 10000), {}},
                        {"JSON", "source.json", jsonSchemaSample(), {}}};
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

// The real files, as the packages that scripts/install-deps.sh installs leave them; a missing one is left out.
std::vector<Case>& realCases() {
  static std::vector<Case> all = [] {
    const std::vector<std::pair<const char*, const char*>> files{
        {"source.c", "/usr/include/zlib.h"},
        {"source.c", "/usr/include/sqlite3.h"},
        {"source.c", "/usr/include/stdio.h"},
        {"source.cpp", "/usr/include/c++/12/bits/stl_algo.h"},
        {"source.cpp", "/usr/include/c++/12/bits/basic_string.h"},
        {"source.cpp", "/usr/include/c++/12/bits/regex_compiler.tcc"},
        {"source.cpp", "/usr/include/benchmark/benchmark.h"},
        {"source.python", "/usr/lib/python3.11/argparse.py"},
        {"source.python", "/usr/lib/python3.11/typing.py"},
        {"source.js", "/usr/lib/node_modules/npm/node_modules/ssri/lib/index.js"},
        {"source.js", "/usr/lib/node_modules/npm/node_modules/npm-packlist/lib/index.js"},
        {"source.json", "/usr/share/cmake-3.25/Help/manual/presets/schema.json"},
        {"source.json", "/usr/share/iso-codes/json/iso_3166-1.json"},
        {"source.shell", "/usr/share/doc/git/contrib/subtree/git-subtree.sh"},
        {"source.css", "/usr/share/doc/nodejs/api/assets/style.css"},
        {"text.html.markdown", "/usr/share/doc/nodejs/README.md"},
    };
    std::vector<Case> v;
    for (const auto& [scope, path] : files) {
      std::ifstream in(path, std::ios::binary);
      if (!in) {
        std::cout << "real file missing: " << path << "\n";
        continue;
      }
      std::stringstream text;
      text << in.rdbuf();
      v.push_back({std::filesystem::path(path).filename().string(), scope, text.str(), path});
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
  std::vector<Case*> all;
  for (auto& c : cases()) all.push_back(&c);
  for (auto& c : realCases()) all.push_back(&c);
  double worstReal = 1e30;
  for (Case* each : all) {
    const Case& c = *each;
    const bool real = each >= realCases().data() && each < realCases().data() + realCases().size();
    auto grammar = registry->compiledGrammar(c.scope);
    if (!grammar) {
      std::cout << c.label << ": grammar " << c.scope << " missing\n";
      continue;
    }
    tokenizeOnce(*grammar, c.text);  // warm-up: compiles every scanner the file needs
    // Best of at least 3 runs and of at least one second of runs (the reference engine is timed the same way).
    double best = 1e30;
    double total = 0;
    std::vector<std::vector<Token>> tokens;
    for (int r = 0; r < 3 || total < 1.0; ++r) {
      auto t0 = std::chrono::steady_clock::now();
      tokens = tokenizeOnce(*grammar, c.text);
      const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      best = std::min(best, secs);
      total += secs;
    }
    const double nativeLps = static_cast<double>(tokens.size()) / best;

    std::string samples;
    std::vector<std::size_t> sampleLines;
    // ORVEK_HIGHLIGHT_ALL_LINES compares every line instead of every 37th.
    const std::size_t step = std::getenv("ORVEK_HIGHLIGHT_ALL_LINES") ? 1 : 37;
    for (std::size_t i = 0; i < tokens.size(); i += step) {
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
        std::vector<std::string> scopes;
        for (const auto& s : t.as_array()[2].as_array()) scopes.emplace_back(s.as_string());
        tok.scopes = scopes;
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
    std::printf("%-22s native %10.0f lines/s   reference %10.0f lines/s   ratio %.2fx   sample lines same %zu/%zu\n",
                c.label.c_str(), nativeLps, peerLps, nativeLps / peerLps, same, same + differ);
    if (real) worstReal = std::min(worstReal, nativeLps / peerLps);
  }
  if (worstReal < 1e30) std::printf("real files: lowest ratio %.2fx (goal: at least 2x)\n", worstReal);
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

// Deep nesting: time and the peak heap held while the tokens of the whole text exist (the tokens themselves, the
// states and the compiled scanners that the run adds). Arguments: nesting levels, 1 for one bracket per line.
void BM_DeepNesting(benchmark::State& state) {
  const auto levels = static_cast<std::size_t>(state.range(0));
  const bool onePerLine = state.range(1) != 0;
  auto grammar = sharedGrammarRegistry()->compiledGrammar("source.json");
  if (!grammar) {
    state.SkipWithError("grammar missing");
    return;
  }
  const std::string text = deeplyNestedJson(levels, onePerLine);
  std::int64_t peak = 0;
  std::size_t depth = 0;
  for (auto _ : state) {
    gLiveBytes.store(0);
    gPeakBytes.store(0);
    gCounting.store(true);
    auto tokens = tokenizeOnce(*grammar, text);
    gCounting.store(false);
    peak = std::max(peak, gPeakBytes.load());
    for (const auto& line : tokens)
      for (const auto& t : line) depth = std::max(depth, t.scopes.size());
    benchmark::DoNotOptimize(tokens);
  }
  state.counters["peak_heap_MB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
  state.counters["deepest_scopes"] = static_cast<double>(depth);
}

}  // namespace

BENCHMARK_CAPTURE(BM_Tokenize, typescript_10k, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tokenize, cpp_10k, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tokenize, json_schema_1800, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeepNesting)
    ->ArgNames({"levels", "per_line"})
    ->Args({2500, 0})
    ->Args({2500, 1})
    ->Args({5000, 0})
    ->Args({5000, 1})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// ORVEK_HIGHLIGHT_RUNS=<n>: tokenizes each real file (or only those whose name or path holds ORVEK_HIGHLIGHT_FILE, after
// the files the comparison tokenizes before them) once to warm up and n times more, and prints a hash of all its
// tokens, then exits; under callgrind the difference between two values of n gives the instructions of one warm
// tokenization.
int profileRuns(int runs) {
  const char* only = std::getenv("ORVEK_HIGHLIGHT_FILE");
  auto registry = sharedGrammarRegistry();
  // The files before the one asked for are tokenized once first, as the comparison with the reference engine
  // tokenizes them before it: grammars' scanners are shared, and what they keep from those files is kept here too.
  std::vector<const Case*> earlier;
  if (only)
    for (const auto& c : cases()) earlier.push_back(&c);
  for (const auto& c : realCases()) {
    if (only && c.label != only && c.file.string().find(only) == std::string::npos) {
      earlier.push_back(&c);
      continue;
    }
    for (const Case* e : earlier) {
      if (auto g = registry->compiledGrammar(e->scope)) tokenizeOnce(*g, e->text);
    }
    earlier.clear();
    auto grammar = registry->compiledGrammar(c.scope);
    if (!grammar) continue;
    auto tokens = tokenizeOnce(*grammar, c.text);
    for (int r = 0; r < runs; ++r) tokens = tokenizeOnce(*grammar, c.text);
    std::uint64_t hash = 1469598103934665603ull;
    auto mix = [&hash](std::string_view bytes) {
      for (unsigned char b : bytes) hash = (hash ^ b) * 1099511628211ull;
      hash = (hash ^ 0xff) * 1099511628211ull;
    };
    std::size_t count = 0;
    for (const auto& line : tokens) {
      mix("\n");
      for (const auto& t : line) {
        ++count;
        mix(std::to_string(t.startIndex) + "-" + std::to_string(t.endIndex));
        for (const auto& scope : t.scopes) mix(scope);
      }
    }
    std::printf("%-22s lines %zu tokens %zu hash %016llx\n", c.label.c_str(), tokens.size(), count,
                static_cast<unsigned long long>(hash));
  }
  return 0;
}

int main(int argc, char** argv) {
  if (const char* runs = std::getenv("ORVEK_HIGHLIGHT_RUNS")) return profileRuns(std::atoi(runs));
  // Each real file is also a benchmark of its own ("BM_TokenizeRealFile/<file>").
  for (const auto& c : realCases()) {
    benchmark::RegisterBenchmark(("BM_TokenizeRealFile/" + c.label).c_str(), [&c](benchmark::State& state) {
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
    })->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  if (!std::getenv("ORVEK_HIGHLIGHT_NO_PEER")) compareWithPeer();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// Tokenizes a 10,000-line TypeScript file, a 10,000-line C++ file and a 1,800-line JSON schema with the shipped
// grammars, and twenty-one real files that the set-up installs (C and C++ headers, Qt's among them, Python's standard
// library, npm's JavaScript, a minified JavaScript bundle and a JavaScript library from node_modules, a CMake
// find-module, JSON data, a shell script, a style sheet and a Markdown document). Each run of each file is followed by a run of the reference
// TextMate engine on node (bench/HighlightPeer, installed by its setup.sh) on the same file, so that both meet the
// same load; the benchmark reports the reference's time over ours as "peer_ratio" (the goal: at least 3 on every real
// file, the worst file named at the end) and the lines whose tokens differ from the reference's (the goal: none). Also tokenizes JSON arrays nested
// 10,000 levels deep, on one line and one level per line, and reports the peak heap that each run holds.
// ORVEK_HIGHLIGHT_NO_PEER=1 runs without the reference engine.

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

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <optional>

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
        {"source.cpp", "/usr/include/x86_64-linux-gnu/qt6/QtCore/qstring.h"},
        {"source.cpp", "/usr/include/x86_64-linux-gnu/qt6/QtCore/qvariant.h"},
        {"source.python", "/usr/lib/python3.11/argparse.py"},
        {"source.python", "/usr/lib/python3.11/typing.py"},
        {"source.js", "/usr/lib/node_modules/npm/node_modules/ssri/lib/index.js"},
        {"source.js", "/usr/lib/node_modules/npm/node_modules/npm-packlist/lib/index.js"},
        {"source.json", "/usr/share/cmake-3.25/Help/manual/presets/schema.json"},
        {"source.json", "/usr/share/iso-codes/json/iso_3166-1.json"},
        {"source.shell", "/usr/share/doc/git/contrib/subtree/git-subtree.sh"},
        {"source.css", "/usr/share/doc/nodejs/api/assets/style.css"},
        {"text.html.markdown", "/usr/share/doc/nodejs/README.md"},
        {"source.cmake", "/usr/share/cmake-3.25/Modules/FindBoost.cmake"},
        {"source.js", "/usr/lib/node_modules/npm/node_modules/diff/dist/diff.js"},
        // minified: a few lines, most of them longer than a thousand bytes
        {"source.js", ORVEK_HIGHLIGHT_PEER_DIR "/node_modules/vscode-textmate/release/main.js"},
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
      // Files of npm packages are named with their package ("ssri/index.js"), since several are index.js.
      std::string label = std::filesystem::path(path).filename().string();
      const std::string_view p(path);
      if (auto at = p.rfind("node_modules/"); at != std::string_view::npos) {
        const auto name = p.substr(at + 13, p.find('/', at + 13) - (at + 13));
        label = std::string(name) + "/" + label;
      }
      v.push_back({label, scope, text.str(), path});
    }
    return v;
  }();
  return all;
}

std::vector<std::vector<Token>> tokenizeOnce(CompiledGrammar& grammar, const std::string& text) {
  return grammar.tokenizeLines(text);
}

// Installs the reference engine's packages (bench/HighlightPeer/setup.sh, which does nothing when they are in place);
// they also hold one of the real files.
bool peerInstalled() {
  static const bool installed = [] {
    const std::string dir = ORVEK_HIGHLIGHT_PEER_DIR;
    if (std::system(("bash '" + dir + "/setup.sh' >/dev/null 2>&1").c_str()) == 0) return true;
    std::cout << "reference engine not available (bench/HighlightPeer/setup.sh failed): no comparison\n";
    return false;
  }();
  return installed;
}

// The reference engine as a node process that tokenizes files on request (bench/HighlightPeer/peer.js), started
// once for the whole run; null when it cannot be set up or ORVEK_HIGHLIGHT_NO_PEER is set.
class Peer {
 public:
  static Peer* shared() {
    static Peer* peer = []() -> Peer* {
      if (std::getenv("ORVEK_HIGHLIGHT_NO_PEER") || !peerInstalled()) return nullptr;
      const std::string dir = ORVEK_HIGHLIGHT_PEER_DIR;
      auto* p = new Peer();
      if (!p->start(dir)) {
        std::cout << "reference engine did not start: no comparison\n";
        delete p;
        return nullptr;
      }
      return p;
    }();
    return peer;
  }

  // Compiles what the file needs and returns the tokens of all its lines; nullopt on failure.
  std::optional<std::vector<std::vector<Token>>> load(const Case& c) {
    boost::json::object request{{"load", c.file.string()}, {"scope", c.scope}};
    auto reply = ask(boost::json::serialize(request));
    if (!reply || !reply->is_object() || !reply->as_object().contains("tokens")) return std::nullopt;
    std::vector<std::vector<Token>> lines;
    for (const auto& line : reply->at("tokens").as_array()) {
      auto& out = lines.emplace_back();
      for (const auto& t : line.as_array()) {
        Token tok;
        tok.startIndex = t.as_array()[0].to_number<std::int64_t>();
        tok.endIndex = t.as_array()[1].to_number<std::int64_t>();
        std::vector<std::string> scopes;
        for (const auto& sc : t.as_array()[2].as_array()) scopes.emplace_back(sc.as_string());
        tok.scopes = scopes;
        out.push_back(std::move(tok));
      }
    }
    return lines;
  }

  // Seconds of one tokenization of a loaded file; a negative value on failure.
  double run(const Case& c) {
    boost::json::object request{{"run", c.file.string()}};
    auto reply = ask(boost::json::serialize(request));
    if (!reply || !reply->is_object() || !reply->as_object().contains("seconds")) return -1;
    return reply->at("seconds").to_number<double>();
  }

 private:
  pid_t pid_ = -1;
  int toPeer_ = -1;
  FILE* fromPeer_ = nullptr;

  bool start(const std::string& dir) {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    const std::string script = dir + "/peer.js";
    const std::string grammars = BundledResources::grammarsDirectory().string();
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      execlp("node", "node", script.c_str(), grammars.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    toPeer_ = in[1];
    fromPeer_ = fdopen(out[0], "r");
    signal(SIGPIPE, SIG_IGN);
    return fromPeer_ != nullptr;
  }

  std::optional<boost::json::value> ask(const std::string& request) {
    if (!fromPeer_) return std::nullopt;
    const std::string line = request + "\n";
    for (std::size_t sent = 0; sent < line.size();) {
      const ssize_t n = write(toPeer_, line.data() + sent, line.size() - sent);
      if (n <= 0) return std::nullopt;
      sent += static_cast<std::size_t>(n);
    }
    std::string answer;
    char buf[1 << 16];
    while (answer.empty() || answer.back() != '\n') {
      if (!std::fgets(buf, sizeof buf, fromPeer_)) return std::nullopt;
      answer += buf;
    }
    boost::json::error_code ec;
    auto v = boost::json::parse(answer, ec);
    if (ec) return std::nullopt;
    return v;
  }
};

// What each file's benchmark found, printed together at the end.
struct Outcome {
  bool real = false;
  double ratio = 0;
  std::size_t lines = 0;
  std::size_t differing = 0;
};
std::map<std::string, Outcome>& outcomes() {
  static std::map<std::string, Outcome> all;
  return all;
}

void printTokens(const char* who, const std::vector<Token>& tokens) {
  for (const auto& t : tokens) {
    std::cout << "    " << who << ' ' << t.startIndex << "-" << t.endIndex;
    for (const auto& sc : t.scopes) std::cout << ' ' << sc;
    std::cout << '\n';
  }
}

// Tokenizes the case once per iteration and, after each, has the reference engine tokenize it once too (outside the
// timed part), keeping the best time of each.
void tokenizeWithPeer(benchmark::State& state, const Case& c, bool real) {
  auto grammar = sharedGrammarRegistry()->compiledGrammar(c.scope);
  if (!grammar) {
    state.SkipWithError("grammar missing");
    return;
  }
  auto tokens = tokenizeOnce(*grammar, c.text);  // warm-up: compiles every scanner the file needs
  Peer* peer = Peer::shared();
  std::optional<std::vector<std::vector<Token>>> theirs;
  if (peer) {
    theirs = peer->load(c);
    if (!theirs) {
      std::cout << c.label << ": the reference engine gave no tokens\n";
      peer = nullptr;
    }
  }
  std::size_t differing = 0;
  if (theirs) {
    if (theirs->size() != tokens.size()) std::cout << c.label << ": the reference engine has another line count\n";
    for (std::size_t line = 0; line < tokens.size(); ++line) {
      if (line < theirs->size() && (*theirs)[line] == tokens[line]) continue;
      if (differing++ >= 3) continue;
      std::cout << c.label << ": tokens differ at line " << line << ":\n";
      printTokens("ours  ", tokens[line]);
      if (line < theirs->size()) printTokens("theirs", (*theirs)[line]);
    }
  }
  double best = 1e30;
  double peerBest = 1e30;
  std::size_t lines = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    tokens = tokenizeOnce(*grammar, c.text);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    benchmark::DoNotOptimize(tokens);
    lines += tokens.size();
    if (peer) {
      state.PauseTiming();
      const double secs = peer->run(c);
      if (secs > 0) peerBest = std::min(peerBest, secs);
      state.ResumeTiming();
    }
  }
  std::size_t tokenCount = 0;
  for (const auto& line : tokens) tokenCount += line.size();
  if (tokenCount == 0) {
    state.SkipWithError("no tokens");
    return;
  }
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
  state.counters["tokens"] = static_cast<double>(tokenCount);
  if (peer && peerBest < 1e30) {
    const double ratio = peerBest / best;
    state.counters["peer_ratio"] = ratio;
    state.counters["peer_lines/s"] = static_cast<double>(tokens.size()) / peerBest;
    state.counters["lines_differing"] = static_cast<double>(differing);
    outcomes()[c.label] = Outcome{real, ratio, tokens.size(), differing};
  }
}

// Each file is tokenized for at least this long (and the reference engine as often), so that the best run of each is
// steady on a busy machine.
constexpr double kMinSeconds = 1.5;

void BM_Tokenize(benchmark::State& state, std::size_t which) { tokenizeWithPeer(state, cases()[which], false); }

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

BENCHMARK_CAPTURE(BM_Tokenize, typescript_10k, 0)->Unit(benchmark::kMillisecond)->MinTime(kMinSeconds);
BENCHMARK_CAPTURE(BM_Tokenize, cpp_10k, 1)->Unit(benchmark::kMillisecond)->MinTime(kMinSeconds);
BENCHMARK_CAPTURE(BM_Tokenize, json_schema_1800, 2)->Unit(benchmark::kMillisecond)->MinTime(kMinSeconds);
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
  peerInstalled();
  if (const char* runs = std::getenv("ORVEK_HIGHLIGHT_RUNS")) return profileRuns(std::atoi(runs));
  // Each real file is also a benchmark of its own ("BM_TokenizeRealFile/<file>").
  for (const auto& c : realCases()) {
    benchmark::RegisterBenchmark(("BM_TokenizeRealFile/" + c.label).c_str(),
                                 [&c](benchmark::State& state) { tokenizeWithPeer(state, c, true); })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(kMinSeconds);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!outcomes().empty()) {
    double lowest = 1e30;
    std::string worst;
    std::size_t identical = 0;
    std::size_t realFiles = 0;
    std::printf("\n%-22s %8s %8s %16s\n", "file", "lines", "ratio", "lines differing");
    for (const auto& [label, o] : outcomes()) {
      std::printf("%-22s %8zu %7.2fx %16zu%s\n", label.c_str(), o.lines, o.ratio, o.differing, o.real ? "" : "  (made)");
      if (!o.real) continue;
      ++realFiles;
      if (o.ratio < lowest) {
        lowest = o.ratio;
        worst = label;
      }
      identical += o.differing == 0 ? 1 : 0;
    }
    if (realFiles)
      std::printf("real files: worst %s at %.2fx (goal: at least 3x on every file), tokens identical on %zu of %zu\n",
                  worst.c_str(), lowest, identical, realFiles);
  }
  return 0;
}

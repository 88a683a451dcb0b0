/*
 * Two raw-string source texts go through one helper that turns either into text of a requested
 * line count. The helper cuts a sample at its newlines, then cycles through the pieces, so a
 * benchmark picks its size by line count and not by bytes. Nothing is cached or shared between
 * calls: each call splits the sample again and returns a fresh string, so that cost belongs in
 * setup if only the consumer of the text is to be timed.
 */
#pragma once

// The sample sources the highlighter and diff-row benchmarks share: a TypeScript and a C++ file, repeated line by
// line to any length, so the rows of a diff can be measured on exactly the files the tokenizer is measured on.

#include <sstream>
#include <string>
#include <vector>

namespace orvek_bench {

// The text starts right after the opening parenthesis, so its first line is the import and not a
// blank one. It has 59 lines, and the closing delimiter on its own line gives the last of them a
// newline too. Editing the text changes where longer inputs wrap.
inline const char* kTypeScriptSample = R"TS(import { readFile } from "node:fs/promises";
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

// Being raw, the literal keeps the \n in the fprintf format as a backslash and a letter, so that
// line is not split in two. This sample has 61 lines.
inline const char* kCppSample = R"CPP(#include <algorithm>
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

// Wraps by index: with the 59-line TypeScript sample, index 59 is the first import again, and 100
// lines are one full pass plus 41. The cut ignores syntax, so 55 lines end inside the block
// comment. The sample must be non-null and, unless lines is 0, hold at least one line, since the
// piece count is the divisor.
inline std::string repeatToLines(const char* sample, std::size_t lines) {
  std::vector<std::string> pieces;
  std::string s(sample);
  std::istringstream in(s);
  // getline drops each newline and yields no extra empty piece after the final one, so repeats
  // join without a blank line between them.
  std::string line;
  while (std::getline(in, line)) pieces.push_back(line);
  std::string out;
  for (std::size_t i = 0; i < lines; ++i) {
    out += pieces[i % pieces.size()];
    // Newlines go only between lines: 3 lines carry 2 newlines, and 0 lines give an empty string.
    if (i + 1 < lines) out += '\n';
  }
  return out;
}

}  // namespace orvek_bench

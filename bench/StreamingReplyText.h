#pragma once

// What the streaming-reply benchmarks share (StreamingReplyBench.cpp, StreamingReplyWallBench.cpp): the reply they
// stream, real Markdown long enough for 100,000 characters and the updates after them, in steps of kStep bytes, and
// the main thread's CPU clock.

#include <algorithm>
#include <cstddef>
#include <ctime>
#include <string>

#include "RealCorpus.h"

namespace orvek::bench::streamingreply {

constexpr std::size_t kStep = 40;
constexpr std::size_t kMostUpdates = 40;

inline double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

inline const std::string& reply() {
  static const std::string text = markdownText(100000 + kStep * (kMostUpdates + 2));
  return text;
}

// Whether the corpus gave the reply its length; the skip's reason when it did not.
inline bool hasReply() { return reply().size() >= 100000; }
inline constexpr const char* kReplyMissing =
    "the Markdown corpus under /usr/share/doc is missing (run scripts/install-deps.sh)";

// The reply's bytes from `from` to `to`, the end moved forward to a character boundary.
inline std::string replyPiece(std::size_t from, std::size_t to) {
  const std::string& r = reply();
  std::size_t end = std::min(to, r.size());
  while (end < r.size() && (static_cast<unsigned char>(r[end]) & 0xC0) == 0x80) ++end;
  return r.substr(from, end - from);
}

// The first `bytes` bytes of the reply, moved forward to a character boundary.
inline std::string replyPrefix(std::size_t bytes) { return replyPiece(0, bytes); }

}  // namespace orvek::bench::streamingreply

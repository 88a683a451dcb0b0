#pragma once

// Builds file diffs for tests: parses a patch and, for the full form, puts both complete texts in place.

#include "TolverDiffs/DiffModel.h"
#include "TolverDiffs/PatchParser.h"
#include "TolverDiffs/PatchTools.h"

#include <string>

namespace TolverDiffsTest {

// "<prefix>1\n" ... "<prefix>n\n".
inline std::string numberedLines(int n, const std::string& prefix = "l") {
  std::string out;
  for (int i = 1; i <= n; ++i) out += prefix + std::to_string(i) + "\n";
  return out;
}

// The full form of a parsed file diff: both complete texts, indexes equal to line numbers minus one.
inline TolverDiffs::FileDiffMetadata makeFull(TolverDiffs::FileDiffMetadata f, const std::string& oldText,
                                              const std::string& newText) {
  using namespace TolverDiffs;
  f.deletionLines = splitLinesKeepingTerminators(oldText);
  f.additionLines = splitLinesKeepingTerminators(newText);
  f.isPartial = false;
  for (auto& h : f.hunks) {
    std::int64_t di = h.deletionCount == 0 ? h.deletionStart : h.deletionStart - 1;
    std::int64_t ai = h.additionCount == 0 ? h.additionStart : h.additionStart - 1;
    h.deletionLineIndex = di;
    h.additionLineIndex = ai;
    for (auto& c : h.hunkContent) {
      if (auto* ctx = std::get_if<ContextContent>(&c)) {
        ctx->deletionLineIndex = di;
        ctx->additionLineIndex = ai;
        di += ctx->lines;
        ai += ctx->lines;
      } else {
        auto& ch = std::get<ChangeContent>(c);
        ch.deletionLineIndex = di;
        ch.additionLineIndex = ai;
        di += ch.deletions;
        ai += ch.additions;
      }
    }
  }
  return f;
}

inline TolverDiffs::FileDiffMetadata fullDiff(const std::string& hunks, const std::string& oldText, const std::string& newText) {
  return makeFull(TolverDiffs::parseSingleFileDiff("diff --git a/f b/f\n--- a/f\n+++ b/f\n" + hunks), oldText, newText);
}

}  // namespace TolverDiffsTest

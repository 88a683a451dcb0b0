#pragma once

// One file's diff as display rows: highlighted lines (unified), old/new pairs (split) and separators standing for
// folded unchanged lines, annotated with the runs of changed rows ("chunks") that change navigation jumps between.
// Finished row lists are kept in a small cache keyed by everything that shapes them, one per app (its composition
// owns it and hands it to the viewers it opens).
//
//   auto rows = annotateChunks(rowsFromEvents(highlightDiffUnified(meta, registry, theme, options)), "file:a.c");
//   rowCache->store(rows, key);
//
// Row building runs off the main thread; the cache may be used from any thread.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "AppCore/Git/DiffViewerPreferences.h"
#include "TolverDiffs/DiffModel.h"
#include "TolverDiffsHighlight/HighlightedDiff.h"

namespace orvek {

using TolverDiffsHighlight::StyledLine;

struct AnnotatedRow {
  struct Separator {
    std::int64_t hunkIndex = 0;  // the hunk whose leading unchanged lines are folded; the hunk count after the last
    std::int64_t folded = 0;
  };
  struct Pair {
    std::optional<StyledLine> left;
    std::optional<StyledLine> right;
  };
  using Kind = std::variant<Separator, StyledLine, Pair>;

  Kind kind;
  std::optional<std::string> chunkAnchorID;  // entry id + "#chunk-" + k on at most one row per chunk
  std::optional<std::int64_t> chunkLabel;    // k + 1 on the first row of chunk k
  std::optional<std::int64_t> chunk;         // k on every changed row of chunk k
  // The texts' sizes, measured with the rows off the main thread (`measureRowTexts`): each side's length without
  // its line ending in UTF-16 units (what the row list wraps) and the longer side in user-perceived characters (what
  // the minimap estimates). Rows without it are measured where they are used.
  struct Measure {
    std::int32_t utf16[2] = {0, 0};
    std::int64_t characters = 0;
    // Where each side's text may go on to a new wrapped line (UTF-16 offsets, increasing): after a run of blanks
    // and after ",", ";" and opening brackets, so that wrapping keeps words whole.
    std::vector<std::int32_t> breaks[2];
  };
  std::optional<Measure> measure;

  const Separator* separator() const { return std::get_if<Separator>(&kind); }
  const StyledLine* line() const { return std::get_if<StyledLine>(&kind); }
  const Pair* pair() const { return std::get_if<Pair>(&kind); }
  // An addition or deletion line, or a pair with a deleted left or an added right line.
  bool isChanged() const;
};

using AnnotatedRows = std::vector<AnnotatedRow>;
// Row lists are shared, never copied, between the cache, the bodies and the minimap.
using SharedRows = std::shared_ptr<const AnnotatedRows>;

// How the columns of split rows share the width.
enum class SplitShare { even, oldEmpty, newEmpty };

AnnotatedRows rowsFromEvents(const std::vector<TolverDiffsHighlight::HighlightedDiffEvent>& events);
AnnotatedRows rowsFromEvents(const std::vector<TolverDiffsHighlight::HighlightedDiffSplitEvent>& events);
// Fills chunk, label and anchor: anchors sit up to six rows above their chunk and strictly increase.
AnnotatedRows annotateChunks(AnnotatedRows rows, const std::string& entryID);
// Digits of the larger of the last old and last new line number of the pairs; at least 1.
int lineNumberDigits(const AnnotatedRows& rows);
SplitShare splitShareForRows(const AnnotatedRows& rows);
// The diff of one file between two texts with both full texts in place (so folds can be unfolded); an empty,
// partial record when the texts are equal or the patch cannot be read.
TolverDiffs::FileDiffMetadata makeFileDiffMetadata(const std::string& path, std::string_view oldText,
                                                   std::string_view newText);
// The hash of every line of both sides; `makeFileDiffMetadata` stores it in the metadata's cache key
// (kLinesHashPrefix + 16 hex digits) so fingerprints read it instead of walking the lines again.
inline constexpr const char* kLinesHashPrefix = "lines:";
std::uint64_t linesHashOf(const TolverDiffs::FileDiffMetadata& meta);
// The row id: the chunk anchor when the row has one, else entry id + "#row-" + index.
std::string rowID(const AnnotatedRow& row, const std::string& entryID, std::size_t index);

// A cheap stand-in for a whole file diff inside cache keys: counts, name, four edge lines per side and a hash of
// every line of both sides, so two diffs with equal counts and edges never share rows.
struct MetaFingerprint {
  std::string name;
  std::int64_t additionCount = 0;
  std::int64_t deletionCount = 0;
  std::int64_t hunkCount = 0;
  std::vector<std::string> edges;
  std::uint64_t linesHash = 0;

  static MetaFingerprint of(const TolverDiffs::FileDiffMetadata& meta);
  friend bool operator==(const MetaFingerprint&, const MetaFingerprint&) = default;
};

struct RowCacheKey {
  std::string entryID;
  TolverDiffLayout layout = TolverDiffLayout::unified;
  MetaFingerprint fingerprint;
  bool expandUnchanged = false;
  std::string expansion;        // this entry's expanded separator ids, sorted, joined with ","
  const void* themeKey = nullptr;  // the identity of the theme instance

  friend bool operator==(const RowCacheKey&, const RowCacheKey&) = default;
  std::size_t hash() const;
};

struct RowCacheKeyHash {
  std::size_t operator()(const RowCacheKey& key) const { return key.hash(); }
};

// Finished row lists, at most `limit`, evicted first in first out by first storage. One mutex guards it.
class RowCache {
 public:
  static constexpr std::size_t limit = 24;

  // The rows of the key, or null. A lookup never changes the order.
  SharedRows lookup(const RowCacheKey& key) const;
  // Inserts or replaces (a replaced entry keeps its place), then drops the oldest key beyond the limit.
  void store(SharedRows rows, const RowCacheKey& key);
  std::size_t size() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::unordered_map<RowCacheKey, SharedRows, RowCacheKeyHash> store_;
  std::deque<RowCacheKey> order_;
};

}  // namespace orvek
